// The media callbacks called directly, as the libraries' threads call them:
// which window a picture reaches, snapshot pacing on a driven clock, and no
// allocation per picture. The end-to-end run against the simulated recorder
// is in zt_live_media_e2e_test.cpp.
#include "app/live/model/testing/zt_no_device_directory.h"
#include "app/live/media/zt_live_media_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/live/model/zt_live_model.h"
#include "common/clock.h"
#include "common/testing/allocation_counter.h"
#include "common/testing/test_support.h"
#include "platform/media/sound/audio_output.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/paths/paths.h"


namespace pelora::app {
namespace {

namespace fs = std::filesystem;

// An I420 picture with padded rows, as decoders hand them out.
struct TestPicture {
  TestPicture(uint32_t w, uint32_t h, uint32_t pad, uint8_t seed) : w(w), h(h) {
    stride[0] = w + pad;
    stride[1] = stride[2] = w / 2 + pad;
    for (int c = 0; c < 3; ++c) {
      const uint32_t rows = c ? h / 2 : h;
      bytes[c].resize(size_t(stride[c]) * rows);
      for (size_t i = 0; i < bytes[c].size(); ++i) bytes[c][i] = uint8_t(seed + c * 50 + i * 7);
    }
    for (int c = 0; c < 3; ++c) {
      record.apucData[c] = bytes[c].data();
      record.aulLineSize[c] = stride[c];
    }
    record.ulWidth = w;
    record.ulHeight = h;
  }
  uint32_t w, h, stride[3];
  std::vector<uint8_t> bytes[3];
  XP_PICTURE_DATA_S record{};
};

using NoDevice = livetest::NoDeviceDirectory;

class LiveCallBacks : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_paths_root(root_.path());
    fs::create_directories(KLORFileUtil::documentsPath() + "/Save");
    ZTLiveModel::setDeviceDirectory(std::make_shared<NoDevice>());
    resetLiveSnapshotTimes();
    ZTLiveModel::setSoundDeviceMaker([this] { return std::make_unique<media::RecordingAudioDevice>(sound_); });
    // Eight windows, four a page; window k's stream has handle 100 + k (VMS: 200 + k).
    model_ = ZTLiveModel::initWithScreenModel(4);
    std::vector<ZTChannelInfoRef> channels;
    for (int32_t i = 0; i < 8; ++i) {
      auto c = std::make_shared<ZTChannelInfoBean>();
      c->setDeviceId("absent");
      c->channelDetailInfo()->channelIndex = i;
      channels.push_back(c);
    }
    model_->addLiveCellListWithChannelInfoList(channels);
    ASSERT_TRUE(pelora::testing::wait_until(
        [&] { return !model_->liveStartThreadRunning() && !model_->liveStopThreadRunning(); },
        std::chrono::seconds(20)));
    cells_ = model_->getLiveCellList();
    ASSERT_EQ(cells_.size(), 8u);
    for (size_t k = 0; k < cells_.size(); ++k) {
      auto preview = cells_[k]->channelInfo()->previewInfoBean();
      preview->streamHandle = int32_t(100 + k);
      preview->streamHandle2 = ZTVmsHandle(200 + k);
    }
    ASSERT_TRUE(model_->selectLiveCellWithIndex(1));
  }
  void TearDown() override {
    model_.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    ZTLiveModel::setSoundDeviceMaker(nullptr);
  }
  size_t snapshots() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(KLORFileUtil::documentsPath() + "/Save"))
      n += e.path().extension() == ".jpg";
    return n;
  }

  std::shared_ptr<media::RecordingAudioDevice::Record> sound_ = std::make_shared<media::RecordingAudioDevice::Record>();
  pelora::platform::ScopedHeldGlobalQueue held_;
  pelora::testing::TempDir root_;
  std::shared_ptr<ZTLiveModel> model_;
  std::vector<ZTLiveCellRef> cells_;
};

TEST_F(LiveCallBacks, PicturesReachTheirWindowOnTheCurrentPageOnly) {
  TestPicture pic(64, 36, 16, 3);
  struct Case {
    const char* what;
    int32_t handle;
    int window;  // -1: none
  } cases[] = {
      {"a window of the current page", 102, 2},
      {"the selected window", 101, 1},
      {"a window of the second page", 105, -1},
      {"no window's stream", 999, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& cell : cells_) cell->hasVideoData = false;
    liveDecodeVideoCallBack(c.handle, &pic.record, 0, 0);
    for (size_t k = 0; k < cells_.size(); ++k) {
      EXPECT_EQ(cells_[k]->hasVideoData.load(), int(k) == c.window) << "window " << k;
    }
    if (c.window < 0) continue;
    // The rows arrive packed, without the decoder's padding.
    ZTLiveCellBean& cell = *cells_[size_t(c.window)];
    EXPECT_EQ(cell.picWith.load(), 64);
    EXPECT_EQ(cell.picHeight.load(), 36);
    EXPECT_TRUE(cell.readPicture([&](const ZTYUVPicture& p) {
      for (uint32_t r = 0; r < 36; ++r) EXPECT_EQ(0, std::memcmp(p.y + r * 64, pic.bytes[0].data() + r * pic.stride[0], 64));
      for (uint32_t r = 0; r < 18; ++r) {
        EXPECT_EQ(0, std::memcmp(p.u + r * 32, pic.bytes[1].data() + r * pic.stride[1], 32));
        EXPECT_EQ(0, std::memcmp(p.v + r * 32, pic.bytes[2].data() + r * pic.stride[2], 32));
      }
    }));
  }
  EXPECT_EQ(model_->selectedStreamDataWidth.load(), 64);

  // Pictures that cannot be copied are dropped.
  TestPicture narrow(64, 36, 0, 5);
  narrow.record.aulLineSize[0] = 60;
  liveDecodeVideoCallBack(102, &narrow.record, 0, 0);
  EXPECT_FALSE(cells_[2]->hasVideoData.load());
}

// Sound is played only for the selected window when sound is on and the
// window wants it; every block counts as traffic, as does raw data.
TEST_F(LiveCallBacks, OnlyTheSelectedWindowsSoundPlaysAndAllSoundAndRawBytesCount) {
  auto& traffic = ZTNetworkTrafficDao::sharedInstance();
  traffic.setTempByteSize(0);
  std::vector<uint8_t> block(320, 0x11);
  XP_WAVE_DATA_S wave{block.data(), 320, 0};
  struct Case {
    const char* what;
    bool soundOn, wanted;
    int32_t handle;
  } silent[] = {
      {"sound off", false, true, 101},
      {"the window does not want sound", true, false, 101},
      {"another window's stream", true, true, 102},
  };
  for (const auto& c : silent) {
    SCOPED_TRACE(c.what);
    c.soundOn ? model_->startAudio() : model_->stopAudio();
    cells_[1]->isPlayAudio = c.wanted;
    liveDecodeAudioCallBack(c.handle, &wave, 0, 0);
  }
  model_->startAudio();
  cells_[1]->isPlayAudio = true;
  std::vector<uint8_t> heard(480, 0x22);
  XP_WAVE_DATA_S selected{heard.data(), 480, 0};
  liveDecodeAudioCallBack(101, &selected, 0, 0);
  tagSURVMSWaveData vms{block.data(), 320, 0};
  liveVmsDecodeAudioCallBack(201, &vms, nullptr);  // the selected window's VMS handle: played too
  liveRealDataCallBack(103, block.data(), 1000, 0, nullptr, nullptr);
  EXPECT_EQ(traffic.tempByteSize(), 3 * 320 + 480 + 320 + 1000);
  std::vector<uint8_t> want(heard);
  want.insert(want.end(), block.begin(), block.end());
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    std::lock_guard<std::mutex> g(sound_->mu);
    return sound_->played.size() >= want.size();
  }, std::chrono::seconds(10)));
  std::lock_guard<std::mutex> g(sound_->mu);
  EXPECT_EQ(sound_->played, want);
  ASSERT_FALSE(sound_->opened.empty());
  EXPECT_EQ(sound_->opened.front().sample_rate, 8000);
}

// A picture every 40 ms of the driven clock with three snapshots wanted:
// they come 0.5 s apart; the device and the VMS stream keep their own times.
TEST_F(LiveCallBacks, SnapshotsComeHalfASecondApartPerKindFromTheSelectedWindowOnly) {
  pelora::ManualClock clock;
  pelora::ScopedClock use(clock);
  TestPicture pic(64, 48, 0, 9);
  model_->captureNum = 3;
  for (int i = 0; i < 40; ++i) liveDecodeVideoCallBack(102, &pic.record, 0, 0);  // not the selected window
  EXPECT_EQ(model_->captureNum.load(), 3);
  EXPECT_EQ(snapshots(), 0u);

  std::vector<int> takenAt;
  for (int t = 0; t <= 1500; t += 40) {
    const int before = model_->captureNum;
    liveDecodeVideoCallBack(101, &pic.record, 0, 0);
    if (model_->captureNum < before) takenAt.push_back(t);
    clock.advance(40);
  }
  EXPECT_EQ(takenAt, (std::vector<int>{0, 520, 1040}));
  EXPECT_EQ(snapshots(), 3u);

  // A VMS stream's first snapshot does not wait for the device stream's time.
  model_->captureNum = 2;
  tagSURVMSPictureData vms{};
  for (int c = 0; c < 3; ++c) {
    vms.plane[c] = pic.bytes[c].data();
    vms.line_size[c] = pic.stride[c];
  }
  vms.width = 64;
  vms.height = 48;
  liveDecodeVideoCallBack(101, &pic.record, 0, 0);  // device: its last snapshot is only 40 ms old
  EXPECT_EQ(model_->captureNum.load(), 2);
  liveVmsDecodeVideoCallBack(201, &vms, nullptr);
  EXPECT_EQ(model_->captureNum.load(), 1);
  clock.advance(500);
  liveDecodeVideoCallBack(101, &pic.record, 0, 0);
  EXPECT_EQ(model_->captureNum.load(), 0);
}

// After warm-up (the windows' buffers exist), 250 pictures of 1280 x 720
// cost no allocation; a snapshot costs its packed picture and name only.
TEST_F(LiveCallBacks, PicturesAllocateNothingButASnapshot) {
  TestPicture pic(1280, 720, 64, 1);
  for (int32_t h : {100, 101, 102, 103}) liveDecodeVideoCallBack(h, &pic.record, 0, 0);
  for (auto& cell : cells_) cell->readPicture([](const ZTYUVPicture&) {});

  pelora::testing::AllocationCount pictures;
  for (int i = 0; i < 250; ++i) {
    liveDecodeVideoCallBack(100 + i % 4, &pic.record, 0, 0);
    cells_[size_t(i % 4)]->hasVideoData = false;
  }
  EXPECT_EQ(pictures.count(), 0);

  model_->captureNum = 1;
  pelora::testing::AllocationCount snapshot;
  liveDecodeVideoCallBack(101, &pic.record, 0, 0);
  EXPECT_GT(snapshot.count(), 0);
  EXPECT_EQ(model_->captureNum.load(), 0);
}

}  // namespace
}  // namespace pelora::app
