// Inside the cloud client: the state of a tunnel attempt, the client's
// locks, the log macro and the HTTP requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tunnel/cloud/libcloud.h"
#include "tunnel/cloud/push_text.h"
#include "tunnel/t2u/t2u.h"

namespace pelora::cloud {

bool log_enabled(int level);
void log_line(int level, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

// The STUN threads' tick in milliseconds.
int64_t tick_ms();

// Joinable threads that end on their own (the UDP test streams); the owner
// stops and joins what is left.
class ThreadSet {
 public:
  ~ThreadSet() { stop_and_join(); }
  // Starts `body(stop)`; false when the thread could not be started.
  bool start(std::function<void(const std::atomic<bool>& stop)> body);
  void stop_and_join();

 private:
  void reap_locked();
  struct Item {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mu_;
  std::atomic<bool> stop_{false};
  std::list<Item> items_;
};

// Sleeps `ms` of the process clock or until `stop` is set (checked every
// real slice); true when it slept the whole time.
bool sleep_unless(const std::atomic<bool>& stop, int64_t ms);

}  // namespace pelora::cloud

struct CloudState {
  std::atomic<int32_t> natType{0};

  // Written by the keep-alive thread, read by the callbacks it calls.
  std::mutex probedMu;
  char probedIp1[16] = {};
  char probedIp2[16] = {};
  int32_t probedPort1 = 0;
  int32_t probedPort2 = 0;

  // t2u session (at most one).
  std::mutex t2uMu;
  char t2uSession[64] = {};
  T2uContext* t2u = nullptr;
  int sessionSocket = -1;
  int64_t lastTraffic = 0;

  std::mutex cbMu;
  StunInfoChangedCallBack infoChanged = nullptr;
  void* infoChangedUser = nullptr;
  StunTunnelOpenedCallBack opened = nullptr;
  void* openedUser = nullptr;
  LibcloudTrafficCallBack traffic = nullptr;
  void* trafficUser = nullptr;

  std::atomic<bool> quit{false};
  std::mutex quitMu;
  std::condition_variable quitCv;
  int wakeFd = -1;  // eventfd: makes the keep-alive loop's wait end at once on quit

  std::string stunServer;
  // Addresses pushes may come from: the rendezvous host and the STUN server.
  uint32_t rendezvousIp = 0;
  uint32_t stunIp = 0;
  uint16_t stunPort = 0;

  std::thread keepAlive;
  std::thread natThread;

  // The peer thread's registration; cleared by whichever of the peer thread
  // (when it ends by itself) and the clean-up comes first.
  std::mutex peerMu;
  char peerSession[64] = {};
  std::thread peer;

  // TryDetect streams started by pushes.
  pelora::cloud::ThreadSet forwards;
  // Values of the previous TryDetect push.
  pelora::cloud::TryDetectPush detect;

  // Detection used by the threads (tests replace it).
  std::function<int(const char*)> detectNat;

  // Info callback helpers.
  void report_info();
};

#define CLOUD_LOG(level, ...)                                                   \
  do {                                                                          \
    if (::pelora::cloud::log_enabled(level))                                    \
      ::pelora::cloud::log_line((level), __FILE__, __LINE__, __VA_ARGS__);      \
  } while (0)

namespace pelora::cloud {

// Blocking requests over libcurl (http and https only, certificates
// verified), timed on the process clock; the reply is kept up to 1 MiB.
// GET with Basic credentials "user:password": the HTTP status, 1 when the
// transfer failed. POST of an XML body: the status, -1 on failure, 0 when no
// request could be made.
int32_t http_get(const std::string& url, const std::string& cred, std::string* reply);
int32_t http_post(const std::string& url, const std::string& body, std::string* reply);

// The host of a URL resolved to an IPv4 address in host order (0 when none).
uint32_t resolve_url_host(const std::string& url);

}  // namespace pelora::cloud
