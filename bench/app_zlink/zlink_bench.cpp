// Datagrams per second and CPU of the provisioning sender over a span (10 s
// by default), beside a bare sendto loop of the same datagrams in the same
// run. Runs itself inside a user and network namespace whose only interface
// is loopback, with 239.0.0.0/8 routed to it, so nothing leaves the machine.
//
//   app_zlink_bench [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/devices/zlink/zlink_sender.h"
#include "platform/runtime/loop/run_loop.h"
#include "bench/testing/usage.h"

namespace {

double cpu_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[seconds, default 10]",
                             "Datagrams per second and CPU of the provisioning sender beside a bare sendto loop, in "
                             "a private user and network namespace.");
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!std::getenv("PELORA_ZLINK_NETNS")) {
    const std::string cmd = "unshare --user --map-root-user --net sh -c 'ip link set lo up && ip link set lo multicast on && "
                            "ip route add 239.0.0.0/8 dev lo && PELORA_ZLINK_NETNS=1 exec \"$0\" \"$1\"' '" +
                            std::string(argv[0]) + "' " + std::to_string(seconds);
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
  }
  // The provisioning page's payload for a 16-byte network name and a 16-byte password.
  std::vector<uint8_t> payload = {0x01, 0x10};
  for (int i = 0; i < 16; ++i) payload.push_back(static_cast<uint8_t>('a' + i));
  payload.push_back(0x10);
  for (int i = 0; i < 16; ++i) payload.push_back(static_cast<uint8_t>('A' + i));
  const size_t per_cycle = 1 + (payload.size() + 1) / 2;

  pelora::app::ZlinkSender sender;
  const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto t0 = std::chrono::steady_clock::now();
  sender.send(payload);
  pelora::platform::run_loop_for(seconds);
  sender.stop();
  while (sender.isRunning()) pelora::platform::run_loop_for(0.01);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  const double sent = static_cast<double>(sender.cycles() * per_cycle);

  // The same datagrams from a bare loop: header, 3 ms, the pairs.
  std::atomic<bool> stop{false};
  double bare_sent = 0, bare_cpu = 0;
  std::thread bare([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(pelora::app::ZlinkSender::kPort);
    const uint8_t x = 0x78;
    const double c0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    uint64_t n = 0;
    while (!stop) {
      to.sin_addr.s_addr = htonl(0xEF000000u | (static_cast<uint32_t>(payload.size()) << 8));
      ::sendto(fd, &x, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::microseconds(3000));
      for (size_t i = 0; i < payload.size(); i += 2) {
        to.sin_addr.s_addr = htonl(0xEF000000u | static_cast<uint32_t>((i / 2 + 1) << 16) | (payload[i] << 8) |
                                   (i + 1 < payload.size() ? payload[i + 1] : 0));
        ::sendto(fd, &x, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      n += per_cycle;
    }
    bare_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
    bare_sent = static_cast<double>(n);
    ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  bare.join();

  std::printf("payload %zu bytes, %zu datagrams a cycle, %.1f s each\n", payload.size(), per_cycle, seconds);
  std::printf("%-16s %14s %12s\n", "", "datagrams/s", "CPU share");
  std::printf("%-16s %14.0f %11.1f%%\n", "ZlinkSender", sent / wall, 100.0 * cpu / wall);
  std::printf("%-16s %14.0f %11.1f%%\n", "bare sendto", bare_sent / seconds, 100.0 * bare_cpu / seconds);
  return 0;
}
