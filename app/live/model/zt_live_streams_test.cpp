// The live model's stream settings and alarm outputs through the real
// device SDK bridge against the simulated recorder, whose stream capability
// and configuration (with or without a user-defined stream) the tests set.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/live/model/testing/zt_one_device_directory.h"
#include "app/live/model/zt_live_model.h"
#include "devsdk/src/api/sdk_api.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/log/testing/log_lines.h"

namespace pelora::app {
namespace {

constexpr int kStreamCapType = 506;  // VMP message types
constexpr int kSetStreamType = 707;
constexpr int kOutputStatusType = 1005;

using platform::log::testing::LogLines;

TEST(ZTLiveStreamCapacity, MacroblocksPerSecondRoundEachSideUp) {
  struct Case {
    int64_t w, h, f, want;
  } cases[] = {
      {1920, 1080, 25, 204000},   // 120 x 68 x 25
      {1280, 720, 30, 108000},    // 80 x 45 x 30
      {1281, 720, 30, 109350},    // 81 x 45 x 30
      {720, 576, 25, 40500},      // 45 x 36 x 25
      {1, 1, 1, 1},
      {0, 1080, 25, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.f));
    EXPECT_EQ(ZTLiveModel::calculatorEncodeAbilityWithWidth(c.w, c.h, c.f), c.want);
  }
}

// A model with one window on channel 1 of the logged-in recorder, selected.
class LiveStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sdk.start());
    r = std::make_unique<sdktest::LoggedIn>(std::vector<std::string>{"--no-media"});
    ASSERT_TRUE(r->ok());
    ZTLiveModel::setDeviceDirectory(std::make_shared<livetest::OneDeviceDirectory>(r->device));
    model = ZTLiveModel::initWithScreenModel(4);
    channel = sdktest::channelOf(*r->device, 1);
    model->bindLiveCellWithChannelInfo(channel, 0);
    ASSERT_TRUE(model->selectLiveCellWithIndex(0));
  }
  void TearDown() override {
    model.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    r.reset();
    sdk.stop();
  }
  void control(const std::string& line) { ASSERT_EQ(r->rec.sim.control(line), "ok\n") << line; }
  // Main 1080p at 25 (204,000) and second 640 x 360 at 25 (23,000) beside
  // the user-defined entry.
  void profile(const std::string& userDefined, int vinFps = 25) {
    control("stream-profile " + std::to_string(vinFps) + " 0:1920x1080:25:4096 1:640x360:25:512" +
            (userDefined.empty() ? "" : " 3:" + userDefined));
  }
  tagSYRVEXStreamCfg entryAtRecorder(uint8_t index) {
    tagSYRVEXVideoCfg cfg{};
    EXPECT_TRUE(ZTSDK::getStreamCfgWithDev(r->device, 1, &cfg));
    for (int i = 0; i < cfg.iStreamCnt && i < 5; ++i)
      if (cfg.astStreamInfo[i].byIndex == index) return cfg.astStreamInfo[i];
    ADD_FAILURE() << "no entry " << int(index);
    return {};
  }

  sdktest::DeviceSdk sdk;
  std::unique_ptr<sdktest::LoggedIn> r;
  std::shared_ptr<ZTLiveModel> model;
  ZTChannelInfoRef channel;
  LogLines log;
};

TEST_F(LiveStreams, ReadingFillsTheChannelsFiguresAndTheUserDefinedValues) {
  control("stream-cap 300000");
  profile("720x576:30:1024");
  EXPECT_TRUE(model->getAllstreamInfoWithDevice(r->device, channel));
  EXPECT_TRUE(channel->isNvrStreamCapSupport);
  EXPECT_TRUE(channel->isIpcStreamCapSupport);
  EXPECT_TRUE(channel->isThirdStreamSupport);
  EXPECT_EQ(channel->totalStreamCap.load(), 300000);
  EXPECT_EQ(channel->mainStreamCap.load(), 204000);
  EXPECT_EQ(channel->secondStreamCap.load(), 23000);
  EXPECT_EQ(channel->remainStreamCap.load(), 73000);
  EXPECT_EQ(channel->allStreamInfo().iStreamCnt, 3);
  EXPECT_EQ(model->userDefinedWidth.load(), 720);
  EXPECT_EQ(model->userDefinedHeight.load(), 576);
  EXPECT_EQ(model->userDefinedBitRate.load(), 1024);
  // The input runs at 25: the entry's 30 comes down to it.
  EXPECT_EQ(model->userDefinedMaxFrameRate.load(), 25);
  EXPECT_EQ(model->userDefinedFrameRate.load(), 25);
  EXPECT_EQ(r->device->lastErrorCode.load(), 0);
  EXPECT_EQ(log.count("remainStreamCap < 0 !!"), 0u);
}

TEST_F(LiveStreams, ReadingAnswersFalseWithTheFlagThatSaysWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    bool nvr, ipc, third;
    bool logged;      // "remainStreamCap < 0 !!"
    bool deviceCode;  // the device's refusal left its code
  } cases[] = {
      // Total equal to main plus second: nothing remains.
      {"no capacity left", {"stream-cap 227000"}, true, true, true, true, false},
      {"no user-defined entry", {"stream-cap 300000", "stream-profile 25 0:1920x1080:25:4096 1:640x360:25:512"},
       true, true, false, false, false},
      {"capability 0", {"stream-cap 0"}, true, false, true, false, false},
      {"capability refused", {"stream-cap 300000", "refuse 50300 506"}, false, true, true, false, true},
      {"configuration refused", {"stream-cap 300000", "refuse 50300 706"}, false, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control("normal");
    profile("720x576:25:1024");
    for (const auto& line : c.setup) control(line);
    log.clear();
    EXPECT_FALSE(model->getAllstreamInfoWithDevice(r->device, channel));
    EXPECT_EQ(channel->isNvrStreamCapSupport.load(), c.nvr);
    EXPECT_EQ(channel->isIpcStreamCapSupport.load(), c.ipc);
    EXPECT_EQ(channel->isThirdStreamSupport.load(), c.third);
    EXPECT_EQ(log.count("remainStreamCap < 0 !!"), c.logged ? 1u : 0u);
    EXPECT_EQ(r->device->lastErrorCode.load() != 0, c.deviceCode) << r->device->lastErrorCode.load();
  }
  EXPECT_EQ(r->rec.sim.count(kStreamCapType), 5u);
}

TEST_F(LiveStreams, WritingPutsTheValuesIntoTheUserDefinedEntryAndChecksThemReadBack) {
  control("stream-cap 300000");
  profile("352x288:10:256");
  ASSERT_TRUE(model->getAllstreamInfoWithDevice(r->device, channel));

  // D1, 25 frames, 1024 kbit/s: the device keeps them; the other streams stay.
  const ZTLiveModel::UserDefinedStream d1{720, 576, 25, 1024};
  EXPECT_TRUE(ZTLiveModel::setAllstreamInfoWithDevice(r->device, channel, d1));
  EXPECT_EQ(log.count("setStream ok"), 1u);
  EXPECT_EQ(r->device->lastErrorCode.load(), 0);
  const auto entry = entryAtRecorder(3);
  EXPECT_EQ(entry.iWidth, 720);
  EXPECT_EQ(entry.iHeight, 576);
  EXPECT_EQ(entry.iFrameRate, 25);
  EXPECT_EQ(entry.iBitRate, 1024);
  EXPECT_EQ(entryAtRecorder(0).iWidth, 1920);
  EXPECT_EQ(entryAtRecorder(1).iBitRate, 512);

  // Without values of its own the model writes what it holds.
  model->userDefinedWidth = 704;
  model->userDefinedHeight = 288;
  model->userDefinedFrameRate = 12;
  model->userDefinedBitRate = 384;
  EXPECT_TRUE(model->setAllstreamInfoWithDevice(r->device, channel));
  EXPECT_EQ(entryAtRecorder(3).iWidth, 704);
  EXPECT_EQ(entryAtRecorder(3).iBitRate, 384);

  // A recorder that alters the bit rate it was given: the check fails.
  control("alter-bitrate");
  log.clear();
  EXPECT_FALSE(ZTLiveModel::setAllstreamInfoWithDevice(r->device, channel, d1));
  EXPECT_EQ(log.count("setStream error"), 1u);
  EXPECT_EQ(log.count("setStream ok"), 0u);
  EXPECT_EQ(entryAtRecorder(3).iBitRate, 512);
  control("alter-bitrate off");

  // A refused write answers false with the device's code and reads nothing back.
  control("refuse 50300 707");
  EXPECT_FALSE(ZTLiveModel::setAllstreamInfoWithDevice(r->device, channel, d1));
  EXPECT_EQ(r->device->lastErrorCode.load(), 150);
  control("refuse off");

  // A configuration without a user-defined entry is written unchanged, then false.
  profile("");
  ASSERT_FALSE(model->getAllstreamInfoWithDevice(r->device, channel));
  const size_t writes = r->rec.sim.count(kSetStreamType);
  log.clear();
  EXPECT_FALSE(ZTLiveModel::setAllstreamInfoWithDevice(r->device, channel, d1));
  EXPECT_EQ(r->rec.sim.count(kSetStreamType), writes + 1);
  EXPECT_EQ(r->device->lastErrorCode.load(), 0);
  EXPECT_EQ(entryAtRecorder(0).iWidth, 1920);
  EXPECT_EQ(entryAtRecorder(1).iWidth, 640);
}

TEST_F(LiveStreams, AlarmOutputsOfTheSelectedWindowsDeviceAreListedAndSwitched) {
  auto outputs = model->getAlarmOutList();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_FALSE(outputs[1].isActive);
  outputs[1].isActive = true;
  model->setAlarmOutWithAlarmBean(outputs[1]);
  EXPECT_EQ(r->device->lastErrorCode.load(), 0);
  const auto after = model->getAlarmOutList();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_FALSE(after[0].isActive);
  EXPECT_TRUE(after[1].isActive);

  // A refusal: an empty list, the reason in the device.
  control("refuse 50300 1005");
  EXPECT_TRUE(model->getAlarmOutList().empty());
  EXPECT_EQ(r->device->lastErrorCode.load(), 150);
  control("refuse off");

  // No window selected that holds a device: nothing is asked.
  const size_t asked = r->rec.sim.count(kOutputStatusType);
  model->deleteVideoCellWithIndex(0);
  EXPECT_TRUE(model->getAlarmOutList().empty());
  EXPECT_EQ(r->rec.sim.count(kOutputStatusType), asked);
}

}  // namespace
}  // namespace pelora::app
