// The playback model's media callbacks called directly, as the SDKs' threads
// call them: which pictures reach the holder, snapshot pacing on a driven
// clock, sound and the traffic count, clip writes racing a stop, and no
// allocation per picture. The run against the simulated recorder and the
// simulated VMS is in zt_record_model_e2e_test.cpp.
#include "app/playback/record/zt_record_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "common/clock.h"
#include "common/testing/allocation_counter.h"
#include "common/testing/test_support.h"
#include "platform/media/sound/audio_output.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/log/testing/log_lines.h"
#include "platform/runtime/paths/paths.h"


namespace pelora::app {
namespace {

namespace fs = std::filesystem;
using pelora::testing::wait_until;
using namespace std::chrono_literals;

constexpr int32_t kHandle = 301;      // the played channel's device SDK handle
constexpr ZTVmsHandle kVms = 0x5000;  // ... and its VMS handle

// An I420 picture with padded rows, as decoders hand them out, in both SDKs' records.
struct TestPicture {
  TestPicture(uint32_t w, uint32_t h, uint32_t pad, uint8_t seed) : w(w), h(h) {
    stride[0] = w + pad;
    stride[1] = stride[2] = w / 2 + pad;
    for (int c = 0; c < 3; ++c) {
      const uint32_t rows = c ? h / 2 : h;
      bytes[c].resize(size_t(stride[c]) * rows);
      for (size_t i = 0; i < bytes[c].size(); ++i) bytes[c][i] = uint8_t(seed + c * 50 + i * 7);
      device.apucData[c] = bytes[c].data();
      device.aulLineSize[c] = stride[c];
      vms.plane[c] = bytes[c].data();
      vms.line_size[c] = stride[c];
    }
    device.ulWidth = vms.width = w;
    device.ulHeight = vms.height = h;
  }
  uint32_t w, h, stride[3];
  std::vector<uint8_t> bytes[3];
  XP_PICTURE_DATA_S device{};
  tagSURVMSPictureData vms{};
};

using platform::log::testing::LogLines;

class RecordCallBacks : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_paths_root(root_.path());
    fs::create_directories(save());
    resetRecordSnapshotTimes();
    ZTRecordModel::setSoundDeviceMaker([this] { return std::make_unique<media::RecordingAudioDevice>(sound_); });
    model_ = ZTRecordModel::initRecordModel();
    channel_ = std::make_shared<ZTChannelInfoBean>();
    channel_->setDeviceId("9");
    channel_->previewInfoBean()->streamHandle = kHandle;
    channel_->previewInfoBean()->streamHandle2 = kVms;
    model_->recordingViewData().setChannelInfo(channel_);
  }
  void TearDown() override {
    ZTRecordModel::clearCurrentModel();
    model_.reset();
    ZTRecordModel::setSoundDeviceMaker(nullptr);
  }
  static std::string save() { return KLORFileUtil::documentsPath() + "/Save"; }
  static std::vector<fs::path> files(const std::string& extension) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(save()))
      if (e.path().extension() == extension) out.push_back(e.path());
    return out;
  }
  // Hands the picture to the device (false) or VMS (true) picture function.
  static void deliver(bool vms, intptr_t handle, TestPicture& p) {
    if (vms)
      recordVmsDecodeVideoCallBack(static_cast<SURVMS_PlayHandle>(handle), &p.vms, nullptr);
    else
      recordDecodeVideoCallBack(static_cast<int32_t>(handle), &p.device, 0, 0);
  }

  std::shared_ptr<media::RecordingAudioDevice::Record> sound_ = std::make_shared<media::RecordingAudioDevice::Record>();
  pelora::testing::TempDir root_;
  std::shared_ptr<ZTRecordModel> model_;
  ZTChannelInfoRef channel_;
};

// Only the held channel's handle of each SDK fills the holder, with the
// decoder's padding removed; another handle is refused and logged, and a
// picture that would not fit is dropped and logged. The holder keeps showing
// its picture to every read.
TEST_F(RecordCallBacks, PicturesOfTheHeldChannelFillTheHolderOthersAreRefused) {
  LogLines lines(platform::log::Level::debug);
  ZTRecordingViewDataBean& holder = model_->recordingViewData();
  TestPicture good(64, 36, 16, 3);
  struct Case {
    const char* what;
    bool vms;
    intptr_t handle;
    uint32_t w, h, pad;
    int32_t yStride;  // 0: the picture's own
    bool held;
    const char* logged;
  } cases[] = {
      {"device handle", false, kHandle, 64, 36, 16, 0, true, nullptr},
      {"VMS handle", true, kVms, 48, 20, 0, 0, true, nullptr},
      {"another device handle", false, kHandle + 1, 64, 36, 0, 0, false, kRecordPictureRefused},
      {"the device handle through the VMS path", true, kHandle, 64, 36, 0, 0, false, kRecordPictureRefused},
      {"luma rows shorter than the width", false, kHandle, 64, 36, 0, 60, false, "dropped"},
      {"larger than 4096 x 3072", false, kHandle, 4098, 3072, 0, 0, false, "dropped"},
      {"an empty picture", true, kVms, 0, 0, 0, 0, false, "dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The holder first shows a known picture of another size.
    recordDecodeVideoCallBack(kHandle, &good.device, 0, 0);
    ASSERT_EQ(holder.picWith.load(), 64);
    TestPicture p(c.w, c.h, c.pad, 40);
    if (c.yStride) p.device.aulLineSize[0] = uint32_t(c.yStride);
    const size_t before = c.logged ? lines.count(c.logged) : 0;
    deliver(c.vms, c.handle, p);
    if (c.logged) {
      EXPECT_EQ(lines.count(c.logged), before + 1);
    }
    const TestPicture& want = c.held ? p : good;
    EXPECT_EQ(holder.picWith.load(), int32_t(want.w));
    EXPECT_EQ(holder.picHeight.load(), int32_t(want.h));
    EXPECT_EQ(model_->streamDataWidth.load(), int32_t(want.w));
    for (int read = 0; read < 2; ++read) {
      ASSERT_TRUE(holder.readPicture([&](const ZTYUVPicture& got) {
        for (uint32_t r = 0; r < want.h; ++r) {
          ASSERT_EQ(0, std::memcmp(got.y + r * want.w, want.bytes[0].data() + r * want.stride[0], want.w)) << r;
        }
        for (uint32_t r = 0; r < want.h / 2; ++r) {
          ASSERT_EQ(0, std::memcmp(got.u + r * (want.w / 2), want.bytes[1].data() + r * want.stride[1], want.w / 2));
          ASSERT_EQ(0, std::memcmp(got.v + r * (want.w / 2), want.bytes[2].data() + r * want.stride[2], want.w / 2));
        }
      }));
      EXPECT_TRUE(holder.hasVideoData.load());
    }
  }

  // Without a channel in the holder nothing is taken, not even a snapshot.
  holder.setChannelInfo(nullptr);
  model_->captureNum = 1;
  recordDecodeVideoCallBack(kHandle, &good.device, 0, 0);
  EXPECT_EQ(model_->captureNum.load(), 1);
  EXPECT_TRUE(files(".jpg").empty());
}

// A busy holder (the screen copying) drops the picture without waiting, but
// a pending snapshot is still taken from it.
TEST_F(RecordCallBacks, ABusyHolderDropsThePictureButNotTheSnapshot) {
  TestPicture first(64, 36, 0, 1), second(32, 18, 0, 2);
  recordDecodeVideoCallBack(kHandle, &first.device, 0, 0);
  ASSERT_TRUE(model_->captureWithNum(1));
  std::unique_lock<std::mutex> busy(model_->recordingViewData().lock());
  recordDecodeVideoCallBack(kHandle, &second.device, 0, 0);
  busy.unlock();
  EXPECT_EQ(model_->recordingViewData().picWith.load(), 64);
  EXPECT_EQ(model_->captureNum.load(), 0);
  EXPECT_EQ(files(".jpg").size(), 1u);
}

// Snapshots: a count is set only when none is pending; pictures 0.3 s apart
// give the second JPEG 0.5 s after the first; each SDK path keeps its own
// moment; the file is named by local time with milliseconds and holds the
// picture's size.
TEST_F(RecordCallBacks, SnapshotsComeHalfASecondApartPerPath) {
  pelora::ManualClock clock(1'000'000, 1'700'000'000'123);
  pelora::ScopedClock use(clock);
  TestPicture pic(64, 48, 8, 9);
  EXPECT_TRUE(model_->captureWithNum(2));
  EXPECT_FALSE(model_->captureWithNum(5));
  EXPECT_EQ(model_->captureNum.load(), 2);

  std::vector<int> takenAt;
  for (int t = 0; t <= 600; t += 300) {
    const int before = model_->captureNum;
    recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);
    if (model_->captureNum < before) takenAt.push_back(t);
    clock.advance(300);
  }
  EXPECT_EQ(takenAt, (std::vector<int>{0, 600}));
  EXPECT_EQ(model_->captureNum.load(), 0);
  auto jpgs = files(".jpg");
  ASSERT_EQ(jpgs.size(), 2u);
  std::sort(jpgs.begin(), jpgs.end());
  const std::regex name(R"(\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}-\d{3}\.jpg)");
  EXPECT_TRUE(std::regex_match(jpgs[0].filename().string(), name)) << jpgs[0];
  EXPECT_TRUE(jpgs[0].filename().string().ends_with("-123.jpg")) << jpgs[0];
  EXPECT_TRUE(jpgs[1].filename().string().ends_with("-723.jpg")) << jpgs[1];
  // The frame header of the baseline JPEG carries the picture's size.
  std::ifstream in(jpgs[0], std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  ASSERT_GT(jpeg.size(), sof + 9);
  const auto u16 = [&](size_t at) { return (uint8_t(jpeg[at]) << 8) | uint8_t(jpeg[at + 1]); };
  EXPECT_EQ(u16(sof + 5), 48);
  EXPECT_EQ(u16(sof + 7), 64);

  // The VMS path's first snapshot does not wait for the device path's moment.
  ASSERT_TRUE(model_->captureWithNum(2));
  recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);  // 0.3 s after the device path's last
  EXPECT_EQ(model_->captureNum.load(), 2);
  recordVmsDecodeVideoCallBack(static_cast<SURVMS_PlayHandle>(kVms), &pic.vms, nullptr);
  EXPECT_EQ(model_->captureNum.load(), 1);
  // Another handle never takes one.
  clock.advance(1000);
  recordDecodeVideoCallBack(kHandle + 1, &pic.device, 0, 0);
  EXPECT_EQ(model_->captureNum.load(), 1);
}

// Both paths racing for the last pending snapshot: exactly one file.
TEST_F(RecordCallBacks, TwoPathsNeverBothTakeTheLastSnapshot) {
  TestPicture pic(32, 16, 0, 4);
  for (int round = 0; round < 20; ++round) {
    resetRecordSnapshotTimes();
    model_->captureNum = 1;
    std::atomic<bool> go{false};
    std::thread vms([&] {
      while (!go) std::this_thread::yield();
      recordVmsDecodeVideoCallBack(static_cast<SURVMS_PlayHandle>(kVms), &pic.vms, nullptr);
    });
    go = true;
    recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);
    vms.join();
    ASSERT_EQ(model_->captureNum.load(), 0) << round;
    // Same millisecond names would hide a second file: count what was written.
    ASSERT_EQ(files(".jpg").size(), 1u) << round;
    for (const auto& f : files(".jpg")) fs::remove(f);
  }
}

// Every block of decoded sound counts as traffic; it is played only with
// sound on and for the held channel's handle; blocks over 2000 bytes are
// played whole in pieces.
TEST_F(RecordCallBacks, SoundCountsAlwaysAndPlaysOnlyForTheHeldChannel) {
  LogLines lines(platform::log::Level::debug);
  auto& traffic = ZTNetworkTrafficDao::sharedInstance();
  traffic.setTempByteSize(0);
  std::vector<uint8_t> quiet(320, 0x11);
  XP_WAVE_DATA_S wave{quiet.data(), 320, 0};
  tagSURVMSWaveData vmsWave{quiet.data(), 320, 0};
  struct Case {
    const char* what;
    bool soundOn;
    bool vms;
    intptr_t handle;
    bool refusedLine;
  } silent[] = {
      {"sound off", false, false, kHandle, false},
      {"sound off, VMS", false, true, kVms, false},
      {"another handle", true, false, kHandle + 1, true},
      {"another VMS handle", true, true, kVms + 1, true},
  };
  int64_t counted = 0;
  for (const auto& c : silent) {
    SCOPED_TRACE(c.what);
    c.soundOn ? model_->startAudio() : model_->stopAudio();
    const size_t refused = lines.count(kRecordSoundRefused);
    if (c.vms)
      recordVmsDecodeAudioCallBack(static_cast<SURVMS_PlayHandle>(c.handle), &vmsWave, nullptr);
    else
      recordDecodeAudioCallBack(static_cast<int32_t>(c.handle), &wave, 0, 0);
    counted += 320;
    EXPECT_EQ(traffic.tempByteSize(), counted);
    EXPECT_EQ(lines.count(kRecordSoundRefused), refused + (c.refusedLine ? 1 : 0));
  }
  {
    std::lock_guard<std::mutex> g(sound_->mu);
    EXPECT_TRUE(sound_->played.empty());
  }

  model_->initPCMPlayer();
  model_->startAudio();
  std::vector<uint8_t> big(4500);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13);
  XP_WAVE_DATA_S bigWave{big.data(), uint32_t(big.size()), 0};
  recordDecodeAudioCallBack(kHandle, &bigWave, 0, 0);
  tagSURVMSWaveData vmsHeard{quiet.data(), 320, 0};
  recordVmsDecodeAudioCallBack(static_cast<SURVMS_PlayHandle>(kVms), &vmsHeard, nullptr);
  // Raw data counts too.
  recordRealDataCallBack(kHandle, big.data(), 1000, 0, nullptr, nullptr);
  recordVmsRealDataCallBack(static_cast<SURVMS_PlayHandle>(kVms), big.data(), 24, 0, nullptr);
  EXPECT_EQ(traffic.tempByteSize(), counted + 4500 + 320 + 1000 + 24);
  std::vector<uint8_t> want(big);
  want.insert(want.end(), quiet.begin(), quiet.end());
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard<std::mutex> g(sound_->mu);
        return sound_->played.size() >= want.size();
      },
      10s));
  std::lock_guard<std::mutex> g(sound_->mu);
  EXPECT_EQ(sound_->played, want);
  ASSERT_FALSE(sound_->opened.empty());
  EXPECT_EQ(sound_->opened.front().sample_rate, 8000);
}

// Parsed frames: without a clip they only set the frame rate (the device
// SDK's, or 25 for the VMS); with one, frames of the played channel's handle
// go into the file, others are dropped, also when the app's channel list
// holds another record of the channel. A clip whose file cannot open is
// not started; one that got no frame is not saved and leaves no file.
TEST_F(RecordCallBacks, ParsedFramesSetTheRateOrGoIntoTheClip) {
  // A key frame with its parameter sets, as a stream's starts.
  std::vector<uint8_t> key = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80,
                              0, 0, 0, 1, 0x65, 1,    2, 3};
  XP_PARSE_VIDEO_DATA_S frame{};
  frame.pucData = key.data();
  frame.ulDataLen = uint32_t(key.size());
  frame.ulFrameAttr = 0;
  frame.ulVideoFormat = 2;
  frame.ulFrameRate = 15;
  recordParseVideoCallBack(kHandle, &frame, 0, 0);
  EXPECT_EQ(model_->frameRate.load(), 15);
  tagSURVMSParseVideoData vmsFrame{};
  vmsFrame.data = key.data();
  vmsFrame.length = uint32_t(key.size());
  recordVmsParseVideoCallBack(static_cast<SURVMS_PlayHandle>(kVms), &vmsFrame, nullptr);
  EXPECT_EQ(model_->frameRate.load(), 25);

  TestPicture pic(64, 36, 0, 1);
  recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);
  ASSERT_TRUE(model_->startRecording());
  EXPECT_TRUE(model_->isStartRecording.load());
  ASSERT_EQ(files(".mp4").size(), 1u);
  // The app's list holds a record of the played channel's handle, but
  // another one's frames stay out.
  auto listed = std::make_shared<ZTChannelInfoBean>();
  listed->setDeviceId("9");
  listed->previewInfoBean()->streamHandle = kHandle + 1;
  ZTChannelInfoManger::sharedInstance().addChannelInfoList({listed});
  recordParseVideoCallBack(kHandle + 1, &frame, 0, 0);
  EXPECT_FALSE(model_->mp4Util().hasEncoder());
  // Nothing written: the clip is not saved and its file goes.
  EXPECT_FALSE(model_->stopRecording());
  EXPECT_TRUE(files(".mp4").empty());
  ASSERT_TRUE(model_->startRecording());
  recordParseVideoCallBack(kHandle, &frame, 0, 0);
  EXPECT_TRUE(model_->mp4Util().hasEncoder());
  const int64_t written = model_->mp4Util().dlVideoSequence();
  recordVmsParseVideoCallBack(static_cast<SURVMS_PlayHandle>(kVms), &vmsFrame, nullptr);
  EXPECT_EQ(model_->mp4Util().dlVideoSequence(), written + 1);
  EXPECT_TRUE(model_->stopRecording());
  EXPECT_FALSE(model_->mp4Util().isOpen());
  EXPECT_EQ(files(".mp4").size(), 1u);
  recordParseVideoCallBack(kHandle, &frame, 0, 0);
  EXPECT_EQ(model_->mp4Util().dlVideoSequence(), written + 1);
  // Stopping again changes nothing.
  EXPECT_FALSE(model_->stopRecording());
  EXPECT_EQ(files(".mp4").size(), 1u);

  // A folder that cannot take the file: no clip.
  fs::remove_all(save());
  EXPECT_FALSE(model_->startRecording());
  EXPECT_FALSE(model_->isStartRecording.load());
  ZTChannelInfoManger::sharedInstance().deleteChannelInfoListByDeviceId("9");
}

// Clips started and stopped while a library thread writes frames: no write
// reaches a closing writer (ASan would see it).
TEST_F(RecordCallBacks, StopNeverRacesAClipWrite) {
  TestPicture pic(64, 36, 0, 1);
  recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);
  std::vector<uint8_t> key = {0, 0, 0, 1, 0x65, 9, 9, 9, 9};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    XP_PARSE_VIDEO_DATA_S frame{};
    frame.pucData = key.data();
    frame.ulDataLen = uint32_t(key.size());
    frame.ulVideoFormat = 2;
    frame.ulFrameRate = 25;
    for (uint64_t ts = 0; !stop; ts += 3600) {
      frame.ullTimeStamp = ts;
      recordParseVideoCallBack(kHandle, &frame, 0, 0);
      std::this_thread::yield();
    }
  });
  pelora::ManualClock clock;
  pelora::ScopedClock use(clock);
  size_t saved = 0;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(model_->startRecording());
    std::this_thread::yield();
    if (model_->stopRecording()) ++saved;
    clock.advance(7);  // a new name for every clip
  }
  stop = true;
  writer.join();
  // Clips the writer reached in time stay; the others leave no file.
  EXPECT_EQ(files(".mp4").size(), saved);
}

// After the first picture, 250 pictures of 1920 x 1080 cost no allocation;
// a pending snapshot costs its packed picture and name.
TEST_F(RecordCallBacks, PicturesAllocateNothingButASnapshot) {
  TestPicture pic(1920, 1080, 64, 1);
  recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);
  pelora::testing::AllocationCount pictures;
  for (int i = 0; i < 250; ++i) {
    if (i % 2)
      recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);
    else
      recordVmsDecodeVideoCallBack(static_cast<SURVMS_PlayHandle>(kVms), &pic.vms, nullptr);
  }
  EXPECT_EQ(pictures.count(), 0);

  ASSERT_TRUE(model_->captureWithNum(1));
  pelora::testing::AllocationCount snapshot;
  recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);
  EXPECT_GT(snapshot.count(), 0);
  EXPECT_EQ(model_->captureNum.load(), 0);
}

// The newest model is the one the callbacks reach, until another is made.
TEST_F(RecordCallBacks, TheNewestModelWins) {
  EXPECT_EQ(ZTRecordModel::currentModel(), model_);
  auto newer = ZTRecordModel::initRecordModel();
  EXPECT_EQ(ZTRecordModel::currentModel(), newer);
  newer->recordingViewData().setChannelInfo(channel_);
  TestPicture pic(16, 8, 0, 2);
  recordDecodeVideoCallBack(kHandle, &pic.device, 0, 0);
  EXPECT_TRUE(newer->recordingViewData().hasVideoData.load());
  EXPECT_FALSE(model_->recordingViewData().hasVideoData.load());
  EXPECT_EQ(newer->frameRate.load(), 25);
  EXPECT_FALSE(newer->isStartRecording.load());
  EXPECT_EQ(ZTRecordModel::formatStruDate(tagSYRVEXTime{2026, 3, 7, 9, 5, 0}), "2026-3-7 9:5:0");
}

}  // namespace
}  // namespace pelora::app
