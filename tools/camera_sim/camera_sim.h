// The simulated camera: the cameras' own SOAP device interface (login with
// the scrambled password, sessions, keep-alive, capability, PTZ, stream and
// talk stop), ONVIF Media and PTZ (profiles media_profile1..3, stream URIs,
// presets) behind a UsernameToken digest check, and the ONVIF device-service
// calls a generic ONVIF client needs; misbehaves on command from its control
// port (faults, silence, split replies).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim_common/sim_server.h"
#include "tools/sim_common/sim_setup.h"

namespace pelora::camsim {

struct Profile {
  std::string name;
  std::string token;
  bool fixed = true;
};

// The address, ports, account, log and session limit (16) are the common ones.
struct Config : pelora::tools::SimConfig {
  std::string reported_address;  // szServerIP of the login reply; default: the bind address
  std::string capability = "<Capability><PTZ>1</PTZ><Audio>1</Audio></Capability>";
  // Stream URI of every profile; "{token}" is replaced by the profile token.
  std::string stream_uri = "rtsp://127.0.0.1:554/{token}";
  std::vector<Profile> profiles;
  // Answer WS-Discovery probes (UDP 3702, group 239.255.255.250 on the bind
  // address). Only for private network namespaces such as the tests'.
  bool discovery = false;
};

void default_profiles(Config& c);
bool parse_args(const std::vector<std::string>& args, Config& c, bool& help, std::string& error);
std::string usage();

class Simulator {
 public:
  explicit Simulator(Config config);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool start(std::string& error);
  void stop();
  uint16_t port() const { return server_.port(); }
  uint16_t control_port() const { return server_.control_port(); }

  // One control command (without its newline); the answer ends in '\n'.
  std::string command(const std::string& line);
  // The HTTP reply (status line, headers, body) to one SOAP request body.
  struct Reply {
    int status = 200;
    int version = 1;
    std::string body;
    bool silent = false;  // hold the connection without answering
  };
  // `path` is the request target (the subscription's address for an
  // Unsubscribe).
  Reply handle(const std::string& body, const std::string& path = "/");

 private:
  struct FaultMode {
    int version = 0;  // 0: the request's
    std::string text;
  };

  void discovery_loop();
  void serve(const std::shared_ptr<pelora::tools::SimConnection>& conn);
  void send_reply(pelora::tools::SimConnection& conn, const Reply& r);
  void record(const std::string& line);
  bool check_token(const std::string& xml, std::string& why);
  Reply sdk_operation(const std::string& op, const std::string& xml, int version);
  Reply onvif_operation(const std::string& op, const std::string& xml, int version, const std::string& path);
  // The "notify" and "notify-envelope" commands (caller holds mu_): the
  // envelope for the subscription, or an error text in `error`.
  int post_notify(const std::string& consumer, const std::string& body);
  std::string notify_command(const std::vector<std::string>& words, std::string& consumer, std::string& error);
  bool session_known(const std::string& id);

  Config cfg_;
  std::atomic<bool> stopping_{false};
  pelora::tools::SimServer server_;
  int discovery_fd_ = -1;
  std::thread discovery_thread_;

  std::mutex mu_;  // everything below
  std::condition_variable silence_cv_;
  uint64_t mode_epoch_ = 0;  // advanced by "clear": releases held connections
  std::map<std::string, FaultMode> faults_;  // operation (or "*") -> fault
  std::string silent_op_;                    // operation or "*"; empty: off
  size_t split_ = 0;
  int split_pause_ms_ = 20;
  std::map<std::string, std::string> sessions_;  // user ID -> user name
  uint64_t next_session_ = 1;
  std::map<std::string, std::string> presets_;   // token -> name
  std::map<uint64_t, std::string> subscriptions_;  // id -> consumer address
  uint64_t next_subscription_ = 1;
  pelora::tools::RequestLog requests_;
};

}  // namespace pelora::camsim
