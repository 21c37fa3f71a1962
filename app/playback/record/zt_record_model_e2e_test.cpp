// The playback model through the real SDKs: the device SDK against the
// simulated recorder (given recordings on channel 1, 640 x 360 H.264 or
// H.265 with G.711 sound) and the VMS SDK against the simulated VMS, whose
// record stream is GStreamer's RTSP server (H.264 with G.711). Pictures,
// snapshots read by djpeg, clips read by ffprobe, sound into the platform's
// recording output, the traffic count and the controls on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/playback/record/zt_record_model.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/sound/audio_output.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/log/testing/log_lines.h"
#include "platform/runtime/paths/paths.h"
#include "player/rm/rm_test_util.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace pelora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelora::testing::wait_until;

constexpr int kVodOpen = 202;  // the recorder's message types
constexpr int kVodPlay = 204;
constexpr int kVodClose = 205;

std::string run(const std::vector<std::string>& argv) {
  std::string out;
  pelora::testing::run(argv, &out);
  return out;
}

std::string probe(const std::string& entries, const std::string& file) {
  return run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", file});
}

using platform::log::testing::LogLines;

using sdktest::wordOf;

class RecordEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"ffmpeg", "ffprobe", "djpeg"})
      if (!pelora::testing::have_program(p)) GTEST_SKIP() << p << " missing";
    platform::set_paths_root(root_.path());
    fs::create_directories(save());
    resetRecordSnapshotTimes();
    ZTRecordModel::setSoundDeviceMaker([this] { return std::make_unique<media::RecordingAudioDevice>(sound_); });
    ZTRecordModel::setDeviceLookup([this](const std::string& id) { return device_ && device_->deviceId() == id ? device_ : nullptr; });
    model_ = ZTRecordModel::initRecordModel();
  }
  void TearDown() override {
    ZTRecordModel::clearCurrentModel();
    model_.reset();
    ZTRecordModel::setSoundDeviceMaker(nullptr);
    ZTRecordModel::setDeviceLookup(nullptr);
    if (channel_ && channel_->deviceId()) ZTChannelInfoManger::sharedInstance().deleteChannelInfoListByDeviceId(*channel_->deviceId());
  }
  static std::string save() { return KLORFileUtil::documentsPath() + "/Save"; }
  static std::vector<std::string> files(const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(save()))
      if (e.path().extension() == extension) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t played() {
    std::lock_guard<std::mutex> g(sound_->mu);
    return sound_->played.size();
  }
  void waitForPicture() {
    ASSERT_TRUE(wait_until(
        [&] {
          auto& h = model_->recordingViewData();
          return h.hasVideoData && h.picWith == 640 && h.picHeight == 360;
        },
        30s));
  }
  // A clip of about `seconds` of the stream, checked by ffprobe: one video
  // stream of the codec and sample entry, starting with a key frame.
  void clip(int seconds, const std::string& codec, const std::string& tag) {
    const size_t before = files(".mp4").size();
    ASSERT_TRUE(model_->startRecording());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the clip's length, not a wait for a condition
    model_->stopRecording();
    const auto mp4s = files(".mp4");
    ASSERT_EQ(mp4s.size(), before + 1);
    const std::string& mp4 = mp4s.back();
    EXPECT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", mp4}), "video\n");
    EXPECT_EQ(probe("stream=codec_name,codec_tag_string,width,height", mp4), codec + "," + tag + ",640,360\n");
    const double length = std::stod(run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mp4}));
    // The clip starts at the first key frame (one every 2 s) after the start;
    // a loaded machine delivers frames late and then in a burst, so more of
    // the stream's time may arrive than the wall clock's.
    EXPECT_GT(length, seconds - 2.5);
    EXPECT_LT(length, seconds + 3.0);
    EXPECT_EQ(run({"sh", "-c", "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + mp4 +
                                   "' | head -c 1"}),
              "K");
  }
  // One snapshot: a JPEG of the picture's size.
  void capture() {
    const size_t before = files(".jpg").size();
    ASSERT_TRUE(model_->captureWithNum(1));
    ASSERT_TRUE(wait_until([&] { return model_->captureNum == 0; }, 20s));
    // The count drops before the file is written.
    std::vector<std::string> jpgs;
    ASSERT_TRUE(wait_until([&] {
      jpgs = files(".jpg");
      return jpgs.size() == before + 1 && fs::file_size(jpgs.back()) > 0 &&
             run({"sh", "-c", "djpeg -pnm '" + jpgs.back() + "' >/dev/null 2>&1 && echo ok"}) == "ok\n";
    }, 10s));
    EXPECT_EQ(run({"sh", "-c", "djpeg -pnm '" + jpgs.back() + "' | head -c 15 | sed -n 2p"}), "640 360\n");
  }
  // Sound on: blocks reach the output at 8000 Hz and the counter grows by
  // exactly what was played. Off (or another handle): only the counter grows.
  void sound(const ZTChannelInfoRef& other) {
    auto& traffic = ZTNetworkTrafficDao::sharedInstance();
    model_->initPCMPlayer();
    model_->startAudio();
    ASSERT_TRUE(wait_until([&] { return played() >= 8000; }, 20s));
    {
      std::lock_guard<std::mutex> g(sound_->mu);
      ASSERT_FALSE(sound_->opened.empty());
      EXPECT_EQ(sound_->opened.back().sample_rate, 8000);
    }
    // Played and counted alike, from one moment to another with sound on.
    traffic.setTempByteSize(0);
    const size_t from = played();
    ASSERT_TRUE(wait_until([&] { return played() >= from + 8000; }, 20s));
    model_->stopAudio();
    const int64_t counted = traffic.tempByteSize();
    const size_t heard = played() - from;
    // Blocks in the output's hands when the counter was cleared or read
    // differ by at most one 20 ms block at each end.
    EXPECT_NEAR(double(counted), double(heard), 2 * 2000.0) << counted << " vs " << heard;

    // Off: the counter grows, nothing more is played.
    const size_t silent = played();
    traffic.setTempByteSize(0);
    ASSERT_TRUE(wait_until([&] { return traffic.tempByteSize() >= 16000; }, 20s));
    EXPECT_EQ(played(), silent);
    // On for another channel: counted, refused, not played.
    LogLines lines(platform::log::Level::debug);
    model_->recordingViewData().setChannelInfo(other);
    model_->startAudio();
    ASSERT_TRUE(wait_until([&] { return lines.count(kRecordSoundRefused) > 0; }, 20s));
    model_->stopAudio();
    EXPECT_EQ(played(), silent);
    model_->recordingViewData().setChannelInfo(channel_);
  }

  std::shared_ptr<media::RecordingAudioDevice::Record> sound_ = std::make_shared<media::RecordingAudioDevice::Record>();
  pelora::testing::TempDir root_;
  std::shared_ptr<ZTRecordModel> model_;
  ZTDeviceInfoRef device_;
  ZTChannelInfoRef channel_;
};

TEST_F(RecordEndToEnd, RecorderSearchStartPicturesSnapshotClipSoundAndControls) {
  sdktest::DeviceSdk sdk;
  ASSERT_TRUE(sdk.start());
  sdktest::LoggedIn session;
  ASSERT_TRUE(session.rec.ok());
  ASSERT_TRUE(session.ok());
  auto& rec = session.rec;
  device_ = session.device;

  // A day with three recordings on channel 1.
  const int32_t day = ZTPublicUtil::getTimestampWithTimeStruct(tagSYRVEXTime{2023, 11, 15, 0, 0, 0});
  const auto at = [&](int h, int m) { return day + h * 3600 + m * 60; };
  const int32_t spans[3][2] = {{at(6, 30), at(7, 10)}, {at(9, 0), at(9, 30)}, {at(9, 40), at(11, 0)}};
  std::string command = "spans 1";
  for (const auto& s : spans) command += " " + std::to_string(s[0]) + "-" + std::to_string(s[1]);
  ASSERT_EQ(rec.sim.control(command), "ok\n");
  ASSERT_EQ(rec.sim.control("media h264 g711"), "ok\n");

  channel_ = std::make_shared<ZTChannelInfoBean>();
  channel_->setDeviceId(device_->deviceId());
  channel_->channelDetailInfo()->channelIndex = 1;
  channel_->channelDetailInfo()->DVRType = 1;
  channel_->previewInfoBean()->recordingStreamType = 1;
  ZTChannelInfoManger::sharedInstance().addChannelInfoList({channel_});
  const auto p = channel_->previewInfoBean();

  // The search finds the three in the recorder's order.
  auto found = model_->getRecordListWithChannelInfoBean(channel_, device_, ZTPublicUtil::getTimeStructWithTimestamp(at(6, 0)),
                                                        ZTPublicUtil::getTimeStructWithTimestamp(at(14, 0)));
  EXPECT_EQ(p->lastErrorCode.load(), 0);
  ASSERT_EQ(found.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ZTPublicUtil::getTimestampWithTimeStruct(found[i].startTime), spans[i][0]) << i;
    EXPECT_EQ(ZTPublicUtil::getTimestampWithTimeStruct(found[i].stopTime), spans[i][1]) << i;
  }

  // A refused start: no block, the reason answered.
  int blocks = 0;
  ASSERT_EQ(rec.sim.control("refuse 50301 202"), "ok\n");
  EXPECT_NE(model_->startRecordWithFindData(&found[2], channel_, [&] { ++blocks; }), 0);
  EXPECT_EQ(blocks, 0);
  EXPECT_NE(p->lastErrorCode.load(), 0);
  ASSERT_EQ(rec.sim.control("refuse off"), "ok\n");

  // Another channel in the holder: pictures flow but are refused.
  auto other = std::make_shared<ZTChannelInfoBean>();
  other->previewInfoBean()->streamHandle = 12345;
  model_->recordingViewData().setChannelInfo(other);
  LogLines lines(platform::log::Level::debug);
  rec.sim.control("clear");
  found[2].selectTime = ZTPublicUtil::getTimeStructWithTimestamp(at(10, 0));
  ASSERT_EQ(model_->startRecordWithFindData(&found[2], channel_, [&] { ++blocks; }), 0);
  EXPECT_EQ(blocks, 1);
  const auto opens = rec.sim.requests(kVodOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(wordOf(opens[0], 510, 68), uint32_t(at(10, 0))) << opens[0];
  EXPECT_EQ(wordOf(opens[0], 510, 72), uint32_t(spans[2][1])) << opens[0];
  ASSERT_TRUE(wait_until([&] { return lines.count(kRecordPictureRefused) > 0; }, 30s)) << rec.sim.out();
  EXPECT_FALSE(model_->recordingViewData().hasVideoData.load());

  model_->recordingViewData().setChannelInfo(channel_);
  waitForPicture();
  capture();
  clip(5, "h264", "avc1");
  sound(other);

  // The controls on the wire, and the play time read back.
  const int32_t h = p->streamHandle.load();
  rec.sim.control("clear");
  model_->playbackControl_Pause(channel_);
  model_->playbackControl_Resume(channel_);
  model_->playbackControl_SetSpeed(channel_, ZTPlaybackSpeedFourTimes);
  EXPECT_TRUE(model_->playbackControl_SetProgress(channel_, ZTPublicUtil::getTimeStructWithTimestamp(at(10, 30))));
  std::vector<std::pair<uint32_t, uint32_t>> sent;
  for (const auto& line : rec.sim.requests(kVodPlay)) sent.emplace_back(wordOf(line, 511, 4), wordOf(line, 511, 0));
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {100, 0xFFFFFFFFu}, {101, 0xFFFFFFFFu}, {11, 0xFFFFFFFFu}, {104, uint32_t(at(10, 30))}};
  EXPECT_EQ(sent, want);
  bool read = false;
  int32_t now = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        now = ZTPublicUtil::getTimestampWithTimeStruct(model_->playbackControl_GetProgess(channel_, [&](bool ok) { read = ok; }));
        return read && now >= at(10, 30);
      },
      20s))
      << now;
  EXPECT_LT(now, at(10, 30) + 120);
  EXPECT_EQ(model_->playbackControl(channel_, ZTPlaybackControlGetTime, 0, 0, nullptr), 0);
  EXPECT_TRUE(model_->playbackControl_Stop(channel_));
  EXPECT_EQ(rec.sim.count(kVodClose), 1u);
  EXPECT_EQ(p->streamHandle.load(), h);
  EXPECT_FALSE(model_->playbackControl_Stop(channel_));
}

TEST_F(RecordEndToEnd, RecorderH265ClipIsHev1) {
  sdktest::DeviceSdk sdk;
  ASSERT_TRUE(sdk.start());
  sdktest::LoggedIn session;
  ASSERT_TRUE(session.rec.ok());
  ASSERT_TRUE(session.ok());
  auto& rec = session.rec;
  device_ = session.device;
  ASSERT_EQ(rec.sim.control("media h265"), "ok\n");
  channel_ = std::make_shared<ZTChannelInfoBean>();
  channel_->setDeviceId(device_->deviceId());
  channel_->channelDetailInfo()->channelIndex = 1;
  channel_->previewInfoBean()->recordingStreamType = 1;
  ZTChannelInfoManger::sharedInstance().addChannelInfoList({channel_});
  const int32_t day = ZTPublicUtil::getTimestampWithTimeStruct(tagSYRVEXTime{2023, 11, 15, 0, 0, 0});
  auto found = model_->getRecordListWithChannelInfoBean(channel_, device_, ZTPublicUtil::getTimeStructWithTimestamp(day),
                                                        ZTPublicUtil::getTimeStructWithTimestamp(day + 86399));
  ASSERT_FALSE(found.empty());
  model_->recordingViewData().setChannelInfo(channel_);
  ASSERT_EQ(model_->startRecordWithFindData(&found[0], channel_, nullptr), 0);
  waitForPicture();
  clip(4, "hevc", "hev1");
  EXPECT_TRUE(model_->playbackControl_Stop(channel_));
}

// The simulated VMS logged in through the VMS SDK with its recordings
// served by GStreamer's RTSP server (H.264, or H.265), and its first channel.
struct VmsRecordings {
  explicit VmsRecordings(bool h265) : rtsp("", "", 60, "none", false, false, 640, 360, true, h265) {}
  static bool sdkReady() {
    static const bool ready = [] {
      pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
      return ZTVmsSDK::init() == 0;
    }();
    return ready;
  }
  // Logs `device` in and answers the channel, or null.
  ZTChannelInfoRef login(ZTDeviceInfoRef& device) {
    if (!rtsp.ready() || !sim.ready() ||
        !sim.Configure(R"({"inventory": {"record_url": ")" + rtsp.url("") + R"("}})"))
      return nullptr;
    auto local = std::make_shared<ZTLocalDeviceInfoBean>();
    local->rowid = 9;
    local->ip = "127.0.0.1";
    local->port = sim.port();
    local->deviceUserName = "admin";
    local->password = "vms-pass";
    device = std::make_shared<ZTDeviceInfoBean>();
    device->setLocalDeviceInfo(local);
    ZTVmsSDK::localLogin(device);
    if (device->userId2.load() == 0) return nullptr;
    loggedIn = device;
    auto channel = std::make_shared<ZTChannelInfoBean>();
    channel->setDeviceId(device->deviceId());
    channel->channelDetailInfo()->channelIndex = 1;
    channel->channelDetailInfo()->DVRType = 2;
    channel->previewInfoBean()->linkMode = 1;
    ZTChannelInfoManger::sharedInstance().addChannelInfoList({channel});
    return channel;
  }
  ~VmsRecordings() {
    if (loggedIn) ZTVmsSDK::logout(loggedIn);
  }
  rmtest::GstServer rtsp;
  ns_NetSDK::testing::VmsSim sim{{"--password", "vms-pass"}};
  ZTDeviceInfoRef loggedIn;
};

TEST_F(RecordEndToEnd, VmsSearchStartPicturesSnapshotClipAndSound) {
  if (!rmtest::gst_available()) GTEST_SKIP() << "GStreamer RTSP server missing";
  ASSERT_TRUE(VmsRecordings::sdkReady());
  VmsRecordings vms(false);
  channel_ = vms.login(device_);
  ASSERT_NE(channel_, nullptr) << vms.rtsp.log() << (device_ ? device_->lastErrorCode.load() : 0);
  EXPECT_EQ(device_->DVRType(), 2);
  const auto p = channel_->previewInfoBean();

  // The search's two recordings, logged with the end-of-list code.
  LogLines lines(platform::log::Level::debug);
  auto found = model_->getRecordListWithChannelInfoBean(channel_, device_,
                                                        ZTPublicUtil::getTimeStructWithTimestamp(1699999000),
                                                        ZTPublicUtil::getTimeStructWithTimestamp(1700005000));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(p->lastErrorCode.load(), SURVMS_ERR_LIST_END);
  EXPECT_EQ(lines.count("获取回放录像失败，错误码:" + std::to_string(SURVMS_ERR_LIST_END)), 1u);

  model_->recordingViewData().setChannelInfo(channel_);
  int blocks = 0;
  ASSERT_EQ(model_->startRecordWithFindData(&found[0], channel_, [&] { ++blocks; }), 0);
  EXPECT_EQ(blocks, 1);
  EXPECT_NE(p->streamHandle2.load(), 0);
  waitForPicture();
  capture();
  clip(5, "h264", "avc1");
  auto other = std::make_shared<ZTChannelInfoBean>();
  other->previewInfoBean()->streamHandle2 = 777;
  sound(other);
  EXPECT_TRUE(model_->playbackControl_Stop(channel_));
}

TEST_F(RecordEndToEnd, VmsH265ClipIsHev1) {
  if (!rmtest::gst_available()) GTEST_SKIP() << "GStreamer RTSP server missing";
  ASSERT_TRUE(VmsRecordings::sdkReady());
  VmsRecordings vms(true);
  channel_ = vms.login(device_);
  ASSERT_NE(channel_, nullptr) << vms.rtsp.log();
  auto found = model_->getRecordListWithChannelInfoBean(channel_, device_,
                                                        ZTPublicUtil::getTimeStructWithTimestamp(1699999000),
                                                        ZTPublicUtil::getTimeStructWithTimestamp(1700005000));
  ASSERT_FALSE(found.empty());
  model_->recordingViewData().setChannelInfo(channel_);
  ASSERT_EQ(model_->startRecordWithFindData(&found[0], channel_, nullptr), 0);
  waitForPicture();
  clip(4, "hevc", "hev1");
  EXPECT_TRUE(model_->playbackControl_Stop(channel_));
}

}  // namespace
}  // namespace pelora::app
