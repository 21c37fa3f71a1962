// WS-Discovery answers as the LAN search receives them: each input is one
// UDP datagram sent to the running search on loopback. "$ID" in the input
// stands for the search's own message id, so that answers can name it in
// RelatesTo and reach the ProbeMatches reader. The process clock is frozen,
// so a receive wait ends only when a datagram was served: the next wait
// beginning says this input is done.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "common/clock.h"
#include "vmssdk/discovery/discovery.h"
#include "vmssdk/include/discovery.h"

using namespace ns_NetSDK;

namespace {

void on_device(const DISCOVERY_DEVICE_INFO*, uintptr_t) {}

struct Env {
  pelora::ManualClock clock;
  pelora::ScopedClock scoped{clock};
  CDiscovery* search = nullptr;
  int fd = -1;
  sockaddr_in to{};
  Env() {
    if (Discovery_Start() != 0 || (search = CurrentDiscovery()) == nullptr || search->Port() == 0) std::abort();
    Discovery_SetCallBack(&on_device, 0);
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(search->Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The thread's first wait has begun once the counter shows it.
    while (search->WaitsBegun() == 0) std::this_thread::yield();
  }
  // The search's thread ends before the process does, as the app stops it.
  ~Env() {
    Discovery_Stop();
    ::close(fd);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string id = env.search->MessageId();
  for (size_t at = 0; (at = text.find("$ID", at)) != std::string::npos; at += id.size()) text.replace(at, 3, id);
  if (text.empty() || text.size() > 65000) return 0;
  const uint64_t before = env.search->WaitsBegun();
  if (::sendto(env.fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&env.to), sizeof env.to) !=
      static_cast<ssize_t>(text.size()))
    std::abort();
  while (env.search->WaitsBegun() == before) std::this_thread::yield();
  return 0;
}
