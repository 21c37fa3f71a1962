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
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelora::camsim {

struct Profile {
  std::string name;
  std::string token;
  bool fixed = true;
};

struct Config {
  std::string bind = "127.0.0.1";
  uint16_t port = 0;
  uint16_t control_port = 0;
  std::string user = "admin";
  std::string password = "admin";
  std::string reported_address;  // szServerIP of the login reply; default: the bind address
  std::string capability = "<Capability><PTZ>1</PTZ><Audio>1</Audio></Capability>";
  // Stream URI of every profile; "{token}" is replaced by the profile token.
  std::string stream_uri = "rtsp://127.0.0.1:554/{token}";
  std::vector<Profile> profiles;
  size_t max_sessions = 16;
  std::string log_path;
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
  uint16_t port() const { return port_; }
  uint16_t control_port() const { return control_port_; }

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

  void accept_loop();
  void discovery_loop();
  void control_loop();
  void serve(int fd, std::atomic<bool>* done);
  void send_reply(int fd, const Reply& r);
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
  int listen_fd_ = -1;
  int control_fd_ = -1;
  uint16_t port_ = 0;
  uint16_t control_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::thread control_thread_;
  int discovery_fd_ = -1;
  std::thread discovery_thread_;

  struct Conn {
    std::thread thread;
    int fd = -1;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex conns_mu_;
  std::vector<Conn> conns_;  // finished ones are joined at the next accept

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
  std::deque<std::string> requests_;
  FILE* log_ = nullptr;
};

}  // namespace pelora::camsim
