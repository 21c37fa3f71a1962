// ZTSDK's cost over the device SDK it wraps, and the channel manager's
// linear lookups.
//
// BM_FirstPicture/0 logs in and starts channel 1 of the simulated recorder
// (behind nginx serving its probe pages) the way pelora-live does, straight
// through SYRVEX_Login, SYRVEX_RealPlay and the picture setter;
// BM_FirstPicture/1 does the same through ZTSDK::localLogin and
// ZTSDK::startLive. Each iteration ends at the first decoded picture, then
// stops and logs out. BM_ChannelLookup finds the last channel, a device's 8
// channels and its on-line ones among 1,024.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "bench/testing/vmp_recorder.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using pelora::app::ZTSDK;

// Holds the handle of the newest picture callback. It is reset to -1 before each iteration so that
// waitPicture matches only the stream just started.
std::atomic<int32_t> g_pictureHandle{-1};

// Ignores the picture and its sizes. It only records which stream delivered it.
int32_t OnPicture(int32_t handle, XP_PICTURE_DATA_S*, uint32_t, uint32_t) {
  g_pictureHandle = handle;
  return 0;
}

// Returns false if no picture from this handle came within 20 s.
bool waitPicture(int32_t handle) {
  return pelora::testing::wait_until([&] { return g_pictureHandle.load() == handle; }, 20s);
}

void BM_FirstPicture(benchmark::State& state) {
  // Runs once per process. Both arguments share the port range and the one ZTSDK::init.
  static const bool started = [] {
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    return ZTSDK::init() == 0;
  }();
  // Each call of the function starts its own simulated recorder with 4 channels and stops it on
  // return.
  pelora::benchpeers::VmpRecorder rec(PELORA_VMP_SIM, {"--channels", "4"});
  if (!started || !rec.ok) {
    state.SkipWithError("no SDK or no recorder");
    return;
  }
  const bool bridge = state.range(0) == 1;
  for (auto _ : state) {
    g_pictureHandle = -1;
    if (bridge) {
      auto record = std::make_shared<pelora::app::ZTLocalDeviceInfoBean>();
      record->rowid = 1;
      record->ip = "127.0.0.1";
      record->port = rec.web->port();
      record->deviceUserName = "admin";
      record->password = "admin";
      auto device = std::make_shared<pelora::app::ZTDeviceInfoBean>();
      device->setLocalDeviceInfo(record);
      ZTSDK::localLogin(device);
      auto channel = std::make_shared<pelora::app::ZTChannelInfoBean>();
      channel->setDeviceId(device->deviceId());
      channel->channelDetailInfo()->channelIndex = 1;
      channel->previewInfoBean()->liveStreamType = 1;
      ZTSDK::startLive(channel, device, OnPicture, nullptr, nullptr, nullptr);
      // A negative userId means the login failed. streamHandle is read only after startLive has
      // set it.
      if (device->userId.load() < 0 || !waitPicture(channel->previewInfoBean()->streamHandle.load())) {
        state.SkipWithError("no picture through ZTSDK");
        break;
      }
      // Stopping and logging out sit outside the timing, so each iteration measures login up to
      // the first picture.
      state.PauseTiming();
      ZTSDK::stopLive(channel);
      ZTSDK::logout(device);
      state.ResumeTiming();
    } else {
      tagSYRVEXDeviceInfo info{};
      const int32_t id = SYRVEX_Login("127.0.0.1", rec.web->port(), "admin", "admin", &info);
      tagSYRVEXPreviewInfo p{};
      p.dwChannelID = 1;
      p.dwStreamType = 1;
      p.dwLinkMode = 1;
      p.dwStartDelay = 300;
      p.dwPacketBufNum = 500;
      // A failed login gives -1 here, so it is reported like a failed start. The picture setter
      // goes on only after RealPlay returns a handle.
      const int32_t h = id < 0 ? -1 : SYRVEX_RealPlay(id, &p, nullptr, nullptr);
      if (h >= 0) SYRVEX_SetDecodeVideoMediaDataCB(h, OnPicture, 0);
      if (h < 0 || !waitPicture(h)) {
        state.SkipWithError("no picture through the SDK");
        break;
      }
      state.PauseTiming();
      SYRVEX_StopRealPlay(h);
      SYRVEX_Logout(id);
      state.ResumeTiming();
    }
  }
}
// Real time is used because the wait happens on other threads while this one sleeps.
BENCHMARK(BM_FirstPicture)->Arg(0)->Arg(1)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChannelLookup(benchmark::State& state) {
  pelora::app::ZTChannelInfoManger m;
  std::vector<pelora::app::ZTChannelInfoRef> all;
  // Builds 128 devices of 8 channels each, 1,024 in all. statusCode is 1 on the odd indexes, four
  // per device.
  for (int d = 0; d < 128; ++d) {
    for (int c = 1; c <= 8; ++c) {
      auto ch = std::make_shared<pelora::app::ZTChannelInfoBean>();
      ch->setDeviceId(std::to_string(d));
      ch->channelDetailInfo()->channelIndex = c;
      ch->channelDetailInfo()->statusCode = c % 2;
      all.push_back(ch);
    }
  }
  m.addChannelInfoList(all);
  const int which = static_cast<int>(state.range(0));
  size_t found = 0;
  for (auto _ : state) {
    // Device "127" channel 8 is the last one added, so each lookup walks the whole list.
    if (which == 0) found += m.channelInfoWithDeviceId("127", 8) != nullptr;
    if (which == 1) found += m.channelInfoListByDeviceId("127").size();
    if (which == 2) found += m.onlineChannelInfoListByDeviceId("127").size();
  }
  benchmark::DoNotOptimize(found);
  state.SetLabel(which == 0 ? "last channel" : which == 1 ? "a device's 8" : "a device's on-line 4");
}
BENCHMARK(BM_ChannelLookup)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
