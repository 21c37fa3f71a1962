// The main thread's wait per alarm-output request on the simulated recorder
// reporting 256 outputs (every fourth on channel 1).
//
// BM_PanelRead/0 reads the list straight through SYRVEX_GetAlarmOutTrigger;
// BM_PanelRead/1 is the live panel's reload: ZTLiveModel::getAlarmOutList
// for the selected window, then the outputs of its channel picked out.
// BM_Switch/0 switches one output through SYRVEX_SetAlarmOutTrigger;
// BM_Switch/1 through ZTLiveModel::setAlarmOutWithAlarmBean, as a row's
// switch does. Times are wall-clock per request (the main thread is blocked
// for all of it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/live/model/zt_live_model.h"
#include "bench/testing/vmp_recorder.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"

namespace {

using pelora::app::ZTAlarmOutBean;
using pelora::app::ZTDeviceInfoRef;
using pelora::app::ZTLiveModel;
using pelora::app::ZTSDK;

constexpr int kOutputs = 256;

class OneDevice final : public pelora::app::ZTLiveDeviceDirectory {
 public:
  explicit OneDevice(ZTDeviceInfoRef d) : device_(std::move(d)) {}
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override {
    return id == device_->deviceId() ? device_ : nullptr;
  }
  void loginPlayingChannelList(const std::vector<pelora::app::ZTChannelInfoRef>&) override {}
  void playingChannelList(const std::vector<pelora::app::ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<pelora::app::ZTChannelInfoRef>&) override {}
  void loginChannelDevices(const std::vector<pelora::app::ZTChannelInfoRef>&) override {}
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }

 private:
  ZTDeviceInfoRef device_;
};

// The recorder with its 256 outputs, logged in through the bridge, and a
// live model whose selected window shows its channel 1.
struct Setup {
  Setup() : rec(PELORA_VMP_SIM, {"--no-media", "--channels", "4"}) {
    if (!rec.ok) return;
    std::string codes = "alarm-output-codes";
    for (int i = 0; i < kOutputs; ++i) {
      char code[24];
      // Device type, device index, channel (1..4), reserved, type, slot, port, id.
      std::snprintf(code, sizeof code, " 20000%d000300%02x%02x", i % 4 + 1, i / 256, i % 256);
      codes += code;
    }
    if (rec.sim.control(codes) != "ok\n") return;
    auto record = std::make_shared<pelora::app::ZTLocalDeviceInfoBean>();
    record->rowid = 1;
    record->ip = "127.0.0.1";
    record->port = rec.web->port();
    record->deviceUserName = "admin";
    record->password = "admin";
    device = std::make_shared<pelora::app::ZTDeviceInfoBean>();
    device->setLocalDeviceInfo(record);
    ZTSDK::localLogin(device);
    if (device->userId.load() < 0) return;
    ZTLiveModel::setDeviceDirectory(std::make_shared<OneDevice>(device));
    model = ZTLiveModel::initWithScreenModel(4);
    auto channel = std::make_shared<pelora::app::ZTChannelInfoBean>();
    channel->setDeviceId(device->deviceId());
    channel->channelDetailInfo()->channelIndex = 1;
    model->bindLiveCellWithChannelInfo(channel, 0);
    ok = model->selectLiveCellWithIndex(0);
  }
  ~Setup() {
    model.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    if (device && device->userId.load() >= 0) ZTSDK::logout(device);
  }
  pelora::benchpeers::VmpRecorder rec;
  ZTDeviceInfoRef device;
  std::shared_ptr<ZTLiveModel> model;
  bool ok = false;
};

Setup* setup() {
  static const bool started = [] {
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    return ZTSDK::init() == 0;
  }();
  static Setup* s = started ? new Setup() : nullptr;  // lives to the end: the SDK's threads read it
  return s && s->ok ? s : nullptr;
}

void BM_PanelRead(benchmark::State& state) {
  Setup* s = setup();
  if (!s) {
    state.SkipWithError("no SDK or no recorder");
    return;
  }
  const bool model = state.range(0) == 1;
  auto list = std::make_unique<tagSYRVEXAlarmOutList>();
  size_t rows = 0;
  for (auto _ : state) {
    if (model) {
      int32_t code = 0;
      const auto all = s->model->getAlarmOutList(&code);
      if (code != 0 || all.size() != kOutputs) {
        state.SkipWithError("read refused");
        break;
      }
      std::vector<std::shared_ptr<ZTAlarmOutBean>> shown;
      for (const auto& b : all)
        if (b.chlIndex == 1) shown.push_back(std::make_shared<ZTAlarmOutBean>(b));
      rows = shown.size();
    } else {
      if (SYRVEX_GetAlarmOutTrigger(s->device->userId.load(), list.get()) != 1 || list->dwSize != kOutputs) {
        state.SkipWithError("read refused");
        break;
      }
    }
  }
  state.counters["outputs"] = kOutputs;
  if (model) state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PanelRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Switch(benchmark::State& state) {
  Setup* s = setup();
  if (!s) {
    state.SkipWithError("no SDK or no recorder");
    return;
  }
  const bool model = state.range(0) == 1;
  ZTAlarmOutBean bean;
  bean.deviceType = 0x20;
  bean.chlIndex = 1;
  bean.resType = 3;
  bean.chlID = 0;  // the first output (id 0 on channel 1)
  bool on = false;
  for (auto _ : state) {
    on = !on;
    bean.isActive = on;
    bool ok = false;
    if (model) {
      ok = s->model->setAlarmOutWithAlarmBean(bean) == 0;
    } else {
      tagSYRVEXResCode code{};
      code.deviceType = 0x20;
      code.chlIndex = 1;
      code.resType = 3;
      ok = SYRVEX_SetAlarmOutTrigger(s->device->userId.load(), &code, on ? 1 : 0) == 1;
    }
    if (!ok) {
      state.SkipWithError("switch refused");
      break;
    }
  }
}
BENCHMARK(BM_Switch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
