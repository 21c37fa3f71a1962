// Live streams of the simulated recorder (pelora-vmp-sim) decoded at once
// through the device SDK's play ports, in real time, 720p25 and 1080p25.
// Prints per resolution: streams, pictures per second per stream, the
// process's CPU per stream, resident memory per stream, and the picture
// copies per decoded frame (the picture queue's one copy).
//
//   devsdk_live_bench [--streams N] [--seconds S] [--link 0|1]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/src/play/xp_port.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"
#include "devsdk/src/vmp_live/vmp_live.h"
#include "bench/testing/usage.h"

namespace {

using namespace std::chrono_literals;

std::atomic<uint64_t> g_pictures[256];

int32_t OnPicture(int32_t, XP_PICTURE_DATA_S*, uint32_t user, uint32_t) {
  g_pictures[user & 255].fetch_add(1, std::memory_order_relaxed);
  return 0;
}

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Sim {
  pelora::testing::TempDir dir;
  std::unique_ptr<pelora::testing::Process> proc;
  uint16_t port = 0;
  explicit Sim(const std::string& size, int channels) {
    {
      std::ofstream cfg(dir.file("sim.conf"));
      cfg << "user admin\npassword admin\n";
      for (int i = 0; i < channels; ++i) cfg << "channel " << size << " 25 Bench " << i << "\n";
    }
    const char* bin = std::getenv("PELORA_BINARY_DIR");
    const std::string path = bin != nullptr ? std::string(bin) + "/tools/vmp_sim/pelora-vmp-sim" : PELORA_VMP_SIM;
    proc = std::make_unique<pelora::testing::Process>(
        std::vector<std::string>{path, "--port", "0", "--control-port", "0", "--config", dir.file("sim.conf")},
        dir.file("out.log"));
    pelora::testing::wait_until(
        [&] { return pelora::testing::read_file(dir.file("out.log")).find("listening on") != std::string::npos; }, 10s);
    const std::string out = pelora::testing::read_file(dir.file("out.log"));
    unsigned p = 0;
    const auto at = out.find("listening on 127.0.0.1:");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "listening on 127.0.0.1:%u", &p);
    port = static_cast<uint16_t>(p);
  }
};

void run(const std::string& size, int streams, int seconds, uint32_t link) {
  Sim sim(size, streams);
  if (sim.port == 0) {
    std::printf("%s: simulator did not start\n", size.c_str());
    return;
  }
  SDK_AllocContext();
  SDK_InitCommon();
  SDK_StartMsgRecv();
  tagSYRVEXDeviceInfo info{};
  const int32_t uid = SDK_VMPLoginDevice("127.0.0.1", sim.port, "admin", "admin", &info);
  UserCB* user = nullptr;
  if (uid <= 0 || SDK_FindUserCB(uid, &user) != 0) {
    std::printf("%s: login failed\n", size.c_str());
    return;
  }
  const long rss0 = rss_kib();
  std::vector<LiveNode*> lives;
  for (int i = 0; i < streams; ++i) {
    g_pictures[i].store(0);
    LiveNode* live = nullptr;
    if (SDK_AddLiveCB(user, &live) != 0) break;
    live->u32Channel = static_cast<uint32_t>(i + 1);
    live->u32StreamType = 1;
    live->u32LinkMode = link;
    live->astCB[SDK_LIVE_CB_VIDEO].pfnCallBack = reinterpret_cast<void*>(OnPicture);
    XPlayer_SetBufferParam(live->u32PlayPort, 500, 300);
    XPlayer_SetDecodeVideoMediaDataCB(live->u32PlayPort, SDK_LiveDecodeVideoCB, 1, i);
    int32_t handle = -1;
    if (VMP_RealPlay(user, live, user->szDevIp, static_cast<uint16_t>(user->u32LoginPort), &handle) != 0) {
      std::printf("%s: start %d failed\n", size.c_str(), i);
      SDK_ReleaseLiveCB(live);
      break;
    }
    lives.push_back(live);
  }
  // Every stream is decoding before the measurement starts.
  pelora::testing::wait_until(
      [&] {
        for (size_t i = 0; i < lives.size(); ++i)
          if (g_pictures[i].load() < 25) return false;
        return true;
      },
      30s);
  std::vector<uint64_t> p0(lives.size()), d0(lives.size()), c0(lives.size());
  for (size_t i = 0; i < lives.size(); ++i) {
    p0[i] = g_pictures[i].load();
    XP_PORT_S* port = XXPlayer_GetPortInfo(lives[i]->u32PlayPort);
    d0[i] = port->ullDecoded.load();
    c0[i] = port->ullPictureCopies.load();
  }
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  const long rss1 = rss_kib();
  uint64_t pics = 0, decoded = 0, copies = 0;
  for (size_t i = 0; i < lives.size(); ++i) {
    pics += g_pictures[i].load() - p0[i];
    XP_PORT_S* port = XXPlayer_GetPortInfo(lives[i]->u32PlayPort);
    decoded += port->ullDecoded.load() - d0[i];
    copies += port->ullPictureCopies.load() - c0[i];
  }
  const double n = lives.empty() ? 1 : static_cast<double>(lives.size());
  std::printf("%-9s link %u  streams %zu  pictures/s per stream %.1f  CPU per stream %.1f%%  RSS per stream %.1f MiB"
              "  picture copies per decoded frame %.2f\n",
              size.c_str(), link, lives.size(), pics / wall / n, 100.0 * cpu / wall / n, (rss1 - rss0) / 1024.0 / n,
              decoded ? static_cast<double>(copies) / decoded : 0.0);
  for (LiveNode* live : lives) {
    VMP_StopRealPlay(user, live);
    const int32_t h = live->lPlayHandle;
    SDK_ReleaseLiveCB(live);
    SDK_DelLiveCB(h);
  }
  SDK_CloseAlarmConn(user);
  SDK_ReleaseUserCB(user);
  SDK_StopMsgRecv();
  SDK_DestroyContext();
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[--streams N (2)] [--seconds S (10)] [--link MODE (0)]",
                             "Live streams of the simulated recorder decoded at once through the device SDK's play "
                             "ports: pictures per second, CPU and memory per stream.");
  int streams = 2, seconds = 10;
  uint32_t link = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--streams")) streams = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--link")) link = static_cast<uint32_t>(std::atoi(argv[i + 1]));
  }
  if (streams < 1 || streams > 64) streams = 2;
  XPlayer_Init();
  SDK_VmpLiveInit();
  for (const char* size : {"1280x720", "1920x1080"}) run(size, streams, seconds, link);
  return 0;
}
