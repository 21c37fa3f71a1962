// What the live model's workers cost over the device SDK they drive.
//
// BM_SixteenWindows/0 starts channels 1..16 of the simulated recorder (one
// login, outside the timing) with 16 SYRVEX_RealPlay calls in a row, then
// stops them with 16 SYRVEX_StopRealPlay calls. BM_SixteenWindows/1 binds
// the same 16 channels to a 16-window page of a ZTLiveModel and asks it to
// start the page, waits until "liveStartThread" and "liveStopThread" have
// ended with all 16 playing, then asks it to stop the page and waits until
// both have ended again. Each iteration is one start and stop of all 16.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/sdk/zt_sdk.h"
#include "app/live/model/testing/zt_one_device_directory.h"
#include "app/live/model/zt_live_model.h"
#include "bench/testing/vmp_recorder.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace pelora::app;

constexpr int kWindows = 16;

void BM_SixteenWindows(benchmark::State& state) {
  static const bool started = [] {
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    return ZTSDK::init() == 0;
  }();
  pelora::benchpeers::VmpRecorder rec(PELORA_VMP_SIM, {"--channels", std::to_string(kWindows)});
  if (started && rec.ok) rec.sim.control("streams " + std::to_string(kWindows));
  if (!started || !rec.ok) {
    state.SkipWithError("no SDK or no recorder");
    return;
  }
  auto record = std::make_shared<ZTLocalDeviceInfoBean>();
  record->rowid = 1;
  record->ip = "127.0.0.1";
  record->port = rec.web->port();
  record->deviceUserName = "admin";
  record->password = "admin";
  auto device = std::make_shared<ZTDeviceInfoBean>();
  device->setLocalDeviceInfo(record);
  ZTSDK::localLogin(device);
  if (device->userId.load() < 0) {
    state.SkipWithError("no login");
    return;
  }
  std::vector<ZTChannelInfoRef> channels;
  for (int i = 1; i <= kWindows; ++i) {
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(device->deviceId());
    c->channelDetailInfo()->channelIndex = i;
    c->previewInfoBean()->liveStreamType = 1;
    channels.push_back(c);
  }
  ZTLiveModel::setDeviceDirectory(std::make_shared<pelora::app::livetest::OneDeviceDirectory>(device));
  const bool throughModel = state.range(0) == 1;
  auto model = ZTLiveModel::initWithScreenModel(kWindows);
  model->addLiveCellListWithChannelInfoList(channels);
  const auto idle = [&] {
    return pelora::testing::wait_until(
        [&] { return !model->liveStartThreadRunning() && !model->liveStopThreadRunning(); }, 60s, 1ms);
  };
  for (auto _ : state) {
    if (throughModel) {
      model->startCurrentPageCell();
      if (!idle() || model->livingCellList().count() != kWindows) {
        state.SkipWithError("the page did not start");
        break;
      }
      model->stopCurrentPageCell();
      if (!idle() || model->livingCellList().count() != 0) {
        state.SkipWithError("the page did not stop");
        break;
      }
    } else {
      std::vector<int32_t> handles;
      for (int i = 1; i <= kWindows; ++i) {
        tagSYRVEXPreviewInfo p{};
        p.dwChannelID = static_cast<uint32_t>(i);
        p.dwStreamType = 1;
        p.dwLinkMode = 1;
        p.dwStartDelay = 300;
        p.dwPacketBufNum = 500;
        handles.push_back(SYRVEX_RealPlay(device->userId.load(), &p, nullptr, nullptr));
      }
      bool ok = true;
      for (int32_t h : handles) ok = SYRVEX_StopRealPlay(h) == TRUE && ok;
      if (!ok) {
        state.SkipWithError("a direct start or stop failed");
        break;
      }
    }
  }
  state.SetLabel(throughModel ? "ZTLiveModel workers" : "SYRVEX_ calls in a row");
  model.reset();
  ZTLiveModel::setDeviceDirectory(nullptr);
  ZTSDK::logout(device);
}
BENCHMARK(BM_SixteenWindows)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
