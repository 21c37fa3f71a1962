// The cloud login's tunnel across two NATs built with network namespaces
// (the same lab as the end-to-end test), printed:
//   - SYRVEX_LoginCloud of a device with no LAN path and no forwarded port,
//     and from its start to the first decoded picture of SYRVEX_RealPlay;
//   - bulk TCP throughput to a sink on the device through the tunnel beside
//     plain TCP to the same sink through a port forwarded on the device's
//     router, across the same namespaces in the same run, and their ratio.
// Usage (as root): devsdk_cloud_tunnel_bench [MiB per transfer, default 64]
// Run from the build tree (or with PELORA_BINARY_DIR and PELORA_SOURCE_DIR).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/port_range.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/api/test/nat_lab.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "devsdk/src/t2u/sdk_t2u.h"
#include "bench/testing/usage.h"

namespace {

using namespace pelora::natlab;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kSinkPort = 45000;  // in the device's namespace, forwarded on its router
// The local port the phone side reaches the device's sink on through the tunnel, fixed by the
// one-port t2u.httpmap range in phone_side.
constexpr uint16_t kTunnelSinkPort = 4444;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Reads an 8-byte count, then that many bytes, then answers one byte.
void sink(std::atomic<bool>& stop) {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kSinkPort);
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 8) != 0) {
    std::perror("sink");
    ::close(l);
    return;
  }
  std::vector<char> buf(1 << 16);
  while (!stop) {
    pollfd p{l, POLLIN, 0};
    // A 50 ms poll timeout instead of a blocking accept lets the loop check stop about 20 times a
    // second.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    uint64_t want = 0, got = 0;
    size_t head = 0;
    // The 8-byte count can arrive in pieces, so recv repeats until all 8 bytes are in or the peer
    // closes. The count is taken in host byte order, just as throughput sends it.
    while (head < sizeof want) {
      const ssize_t n = ::recv(c, reinterpret_cast<char*>(&want) + head, sizeof want - head, 0);
      if (n <= 0) break;
      head += static_cast<size_t>(n);
    }
    // The data is only counted, never kept, and the 64 KiB buffer is reused for every recv.
    while (head == sizeof want && got < want) {
      const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
    // The 'k' is sent only when the whole count and every promised byte arrived, so the sender's
    // clock stops at delivery to the sink, not when its own send buffer drains.
    if (got == want && head == sizeof want) ::send(c, "k", 1, MSG_NOSIGNAL);
    ::close(c);
  }
  ::close(l);
}

// Mbit/s of `bytes` to ip:port until the sink confirms them; < 0 on failure.
double throughput(const char* ip, uint16_t port, uint64_t bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // t0 is taken after connect, so the TCP handshake is outside the measured time.
  const auto t0 = Clock::now();
  bool ok = ::send(fd, &bytes, sizeof bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof bytes);
  std::vector<char> buf(1 << 16, 'x');
  for (uint64_t sent = 0; ok && sent < bytes;) {
    // Each chunk is the smaller of 64 KiB and what is left, so 64 MiB goes out as 1024 full
    // chunks. A partial send adds only the n bytes it took.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(buf.size(), bytes - sent));
    const ssize_t n = ::send(fd, buf.data(), chunk, MSG_NOSIGNAL);
    if (n <= 0) ok = false;
    else sent += static_cast<uint64_t>(n);
  }
  char k = 0;
  pollfd p{fd, POLLIN, 0};
  // Waits up to 120 s for the sink's 'k'. The result is bytes*8/s/1e6, so 67108864 bytes in 2 s
  // gives about 268.4 Mbit/s.
  ok = ok && ::poll(&p, 1, 120000) == 1 && ::recv(fd, &k, 1, 0) == 1 && k == 'k';
  const double s = ms_since(t0) / 1000.0;
  ::close(fd);
  return ok ? bytes * 8.0 / s / 1e6 : -1;
}

// Runs the sink on its own thread while serve_device runs with the sink's local address;
// afterwards it stops and joins the sink before returning.
int device_side(const char* push, const char* stop) {
  std::atomic<bool> stop_sink{false};
  std::thread sink_thread([&] { sink(stop_sink); });
  const bool ok = serve_device(push, stop, "127.0.0.1:" + std::to_string(kSinkPort));
  stop_sink = true;
  sink_thread.join();
  return ok ? 0 : 1;
}

// g_first_picture and g_have_picture are shared between on_picture and the wait in phone_side, and
// g_mu guards both.
std::mutex g_mu;
Clock::time_point g_first_picture;
bool g_have_picture = false;

int32_t on_picture(int32_t, XP_PICTURE_DATA_S* picture, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> l(g_mu);
  // Only the first picture with a nonzero width is timed; later calls leave the time unchanged.
  if (picture->ulWidth > 0 && !g_have_picture) {
    g_have_picture = true;
    g_first_picture = Clock::now();
  }
  return 0;
}

int phone_side(const char* sim, const char* stun, const char* dev_public, uint64_t bytes) {
  // The live port range starts at a free port pair found now and spans 64 ports.
  pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
  // One port for the sink's rule, so this side knows where it is.
  pelora::set_port_range("t2u.httpmap", {kTunnelSinkPort, 1});
  // The default scramble settings are set before SYRVEX_Init runs.
  const MW_SDK_SCRAMBLE_S scramble = MW_SDK_DefaultScrambleSettings();
  MW_SDK_SetScrambleSettings(&scramble);
  if (SYRVEX_Init() != TRUE) return 1;
  // nginx serves the device record for "yard": its public address is dev_public, its LAN address
  // is kDevice, and its NAT ports are all zero, matching the header's device with no forwarded
  // port.
  pelora::cloudtest::Nginx account(
      {{"m/yard", R"({"pl":"http;sdk;live","lp":"80;6060;7070","np":"0;0;0","ip":")" + std::string(dev_public) +
                      R"(","li":")" + kDevice + R"(","du":"admin","dp":")" + pelora::apitest::kPasswordMd5 +
                      R"(","n":"yard","sn":"SN0001","sip":"","os":"true"})"}},
      {{"owner", "secret"}});
  int rc = 1;
  // If any setup step fails, rc stays 1 and only SDK_Cleanup runs.
  if (account.ok() && SDK_CLOUD_SetServerURL(account.base().c_str()) == 0 && SDK_T2U_SetCloudURL(sim) == 0 &&
      SDK_T2U_SetStunHost(stun) == 0) {
    tagSYRVEXCloudLoginInfo login{};
    snprintf(login.szUserName, sizeof(login.szUserName), "owner");
    snprintf(login.szPassword, sizeof(login.szPassword), "secret");
    snprintf(login.szDeviceName, sizeof(login.szDeviceName), "yard");
    login.dwT2UTimeout = 20;
    tagSYRVEXDeviceInfo info{};
    // Both printed figures count from this t0, so the first-picture time includes the login time.
    const auto t0 = Clock::now();
    const int32_t id = SYRVEX_LoginCloud(&login, &info);
    const double login_ms = ms_since(t0);
    if (id > 0) {
      tagSYRVEXPreviewInfo p{};
      p.dwChannelID = 1;
      p.dwStreamType = 1;
      p.dwLinkMode = 1;
      p.dwStartDelay = 300;
      p.dwPacketBufNum = 500;
      const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
      if (handle > 0) SYRVEX_SetDecodeVideoMediaDataCB(handle, on_picture, 1);
      // Waits up to 30 s for on_picture to record a picture, reading the flag under g_mu.
      const bool pictured = wait_until(
          [] {
            std::lock_guard<std::mutex> l(g_mu);
            return g_have_picture;
          },
          30s);
      if (pictured) {
        std::lock_guard<std::mutex> l(g_mu);
        std::printf("RESULT SYRVEX_LoginCloud through the tunnel %8.1f ms; to the first decoded picture %8.1f ms\n",
                    login_ms, std::chrono::duration<double, std::milli>(g_first_picture - t0).count());
      }
      if (handle > 0) SYRVEX_StopRealPlay(handle);
      const double tunnel = throughput("127.0.0.1", kTunnelSinkPort, bytes);
      const double plain = throughput(kRouterBOutside, kSinkPort, bytes);
      // bytes >> 20 turns the byte count back into MiB (67108864 >> 20 = 64). The ratio prints 0
      // when the plain transfer failed.
      std::printf("RESULT %llu MiB to the device's sink: through the tunnel %8.1f Mbit/s, plain TCP %8.1f Mbit/s, "
                  "ratio %.3f\n",
                  static_cast<unsigned long long>(bytes >> 20), tunnel, plain, plain > 0 ? tunnel / plain : 0.0);
      SYRVEX_Logout(id);
      // The phone side exits 0 only when a picture arrived and both transfers succeeded.
      rc = pictured && tunnel > 0 && plain > 0 ? 0 : 1;
    } else {
      std::printf("RESULT SYRVEX_LoginCloud failed (%u)\n", SYRVEX_GetLastError());
    }
  }
  SDK_Cleanup();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[MiB, default 64]   (as root)",
                             "The cloud login's tunnel across two NATs in network namespaces: login to the first "
                             "picture, and bulk TCP through the tunnel beside a forwarded port.");
  // The same program also serves as the device and phone sides: main relaunches itself inside the
  // lab with --device or --phone plus their arguments.
  if (argc == 4 && std::strcmp(argv[1], "--device") == 0) return device_side(argv[2], argv[3]);
  if (argc == 6 && std::strcmp(argv[1], "--phone") == 0)
    return phone_side(argv[2], argv[3], argv[4], std::strtoull(argv[5], nullptr, 10));
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  Lab lab("cb", kSinkPort);
  if (!lab.ok()) {
    std::fprintf(stderr, "no lab: %s\n", lab.why().c_str());
    return 1;
  }
  PublicSide pub(lab);
  if (!pub.ok()) {
    std::fprintf(stderr, "public side did not start\n%s\n%s\n", pub.sim_log().c_str(), pub.turn_log().c_str());
    return 1;
  }
  std::string out;
  bool ok = false;
  {
    // The device child lives only inside this block, so it is torn down after the phone side
    // returns and before the phone side's output is parsed.
    DeviceChild device(lab, [&](const std::string& stop) {
      return std::vector<std::string>{self_exe(), "--device", pub.push, stop};
    });
    // The device has to register with the public side before the phone logs in; otherwise the run
    // stops here with the device's log.
    if (!device.registered()) {
      std::fprintf(stderr, "device did not register\n%s\n", device.log().c_str());
      return 1;
    }
    // The phone side runs in the phone's namespace and its output lands in out; mib << 20 turns 64
    // MiB into 67108864 bytes.
    ok = lab.in(lab.phone(), {self_exe(), "--phone", pub.base, pub.stun(), kRouterBOutside, std::to_string(mib << 20)},
                &out);
  }
  size_t at = 0;
  // Only lines tagged "RESULT " are printed, with the seven-character tag cut off; the phone
  // side's full output is shown only when the run failed.
  while ((at = out.find("RESULT ", at)) != std::string::npos) {
    const size_t nl = out.find('\n', at);
    std::printf("%s\n", out.substr(at + 7, nl - at - 7).c_str());
    at = nl;
  }
  if (!ok) std::fprintf(stderr, "%s\n", out.c_str());
  return ok ? 0 : 1;
}
