// Four live windows started through the live model and the real device SDK
// against the simulated recorder (640 x 360 H.264): the windows' planes,
// snapshots read by djpeg, a recording read by ffprobe and the traffic
// counter. (The simulated recorder sends no sound; the sound path is
// driven directly in zt_live_media_callbacks_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/model/testing/zt_one_device_directory.h"
#include "app/live/model/zt_live_model.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelora::testing::wait_until;

// What the sound and raw-data callbacks were handed, beside the counter.
std::atomic<int64_t> g_handedBytes{0};
ZTLiveMediaCallBacks g_real;
int32_t countedAudio(int32_t h, XP_WAVE_DATA_S* w, uint32_t u, uint32_t r) {
  if (w) g_handedBytes += w->ulDataLen;
  return g_real.liveDecodeAudioCallBack(h, w, u, r);
}
int32_t countedRaw(int32_t h, uint8_t* d, uint32_t n, uint32_t t, void* u, void* r) {
  g_handedBytes += n;
  return g_real.liveRealDataCallBack(h, d, n, t, u, r);
}

std::string run(const std::vector<std::string>& argv) {
  std::string out;
  pelora::testing::run(argv, &out);
  return out;
}

TEST(LiveMediaEndToEnd, FourWindowsFillSnapshotRecordAndCountTraffic) {
  if (!pelora::testing::have_program("ffmpeg") || !pelora::testing::have_program("djpeg"))
    GTEST_SKIP() << "ffmpeg or djpeg missing";
  pelora::testing::TempDir root;
  platform::set_paths_root(root.path());
  const std::string save = KLORFileUtil::documentsPath() + "/Save";
  fs::create_directories(save);
  sdktest::DeviceSdk sdk;
  ASSERT_TRUE(sdk.start());
  // The windows go before the SDK's threads, whichever way the test ends.
  struct Cleanup {
    ~Cleanup() {
      if (model) model.reset();
      ZTLiveModel::setDeviceDirectory(nullptr);
      ZTLiveModel::setSoundDeviceMaker(nullptr);
    }
    std::shared_ptr<ZTLiveModel> model;
  } cleanup;

  pelora::apitest::Recorder rec;
  ASSERT_TRUE(rec.ok());
  auto device = sdktest::localDevice(rec.http_port(), "admin");
  ZTSDK::localLogin(device);
  ASSERT_GE(device->userId.load(), 0);

  installLiveMediaCallBacks();
  g_real = ZTLiveModel::mediaCallBacks();
  ZTLiveMediaCallBacks counted = g_real;
  counted.liveDecodeAudioCallBack = countedAudio;
  counted.liveRealDataCallBack = countedRaw;
  ZTLiveModel::setMediaCallBacks(counted);
  ZTLiveModel::setDeviceDirectory(std::make_shared<livetest::OneDeviceDirectory>(device));
  ZTNetworkTrafficDao::sharedInstance().setTempByteSize(0);

  auto model = ZTLiveModel::initWithScreenModel(4);
  std::vector<ZTChannelInfoRef> channels;
  cleanup.model = model;
  for (int32_t i = 1; i <= 4; ++i) {  // the recorder's channels count from 1
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(device->deviceId());
    c->channelDetailInfo()->channelIndex = i;
    c->previewInfoBean()->liveStreamType = 1;
    channels.push_back(c);
  }
  model->addLiveCellListWithChannelInfoList(channels);
  ASSERT_TRUE(model->selectLiveCellWithIndex(0));
  model->startCurrentPageCell();
  const auto cells = model->getCurrentPageCellList();
  ASSERT_EQ(cells.size(), 4u);

  // Every window's planes fill with the recorder's 640 x 360 pictures.
  for (size_t k = 0; k < cells.size(); ++k) {
    SCOPED_TRACE(k);
    ZTLiveCellBean& cell = *cells[k];
    ASSERT_TRUE(wait_until([&] { return cell.hasVideoData && cell.picWith == 640 && cell.picHeight == 360; }, 30s))
        << rec.sim.out();
    bool varied = false;
    ASSERT_TRUE(wait_until([&] {
      cell.readPicture([&](const ZTYUVPicture& p) {
        varied = std::any_of(p.y, p.y + 640 * 360, [&](uint8_t b) { return b != p.y[0]; });
      });
      return varied;
    }, 10s));
  }

  // Three snapshots of the selected window, 0.5 s apart at least.
  model->captureNum = 3;
  ASSERT_TRUE(wait_until([&] { return model->captureNum == 0; }, 20s));
  std::vector<std::string> jpegs;
  ASSERT_TRUE(wait_until([&] {
    jpegs.clear();
    for (const auto& e : fs::directory_iterator(save))
      if (e.path().extension() == ".jpg" && fs::file_size(e.path()) > 0) jpegs.push_back(e.path().string());
    return jpegs.size() == 3;
  }, 10s));
  std::sort(jpegs.begin(), jpegs.end());
  int64_t lastMs = -1;
  for (const auto& j : jpegs) {
    SCOPED_TRACE(j);
    // "yyyy-MM-dd-HH-mm-ss-SSS.jpg": the same minute, seconds and milliseconds at the end.
    const std::string name = fs::path(j).stem().string();
    ASSERT_EQ(name.size(), 23u);
    const int64_t ms = std::stoll(name.substr(14, 2)) * 60000 + std::stoll(name.substr(17, 2)) * 1000 +
                       std::stoll(name.substr(20, 3));
    // Names are cut to whole milliseconds of a time read just after the decision.
    if (lastMs >= 0 && ms > lastMs) {
      EXPECT_GE(ms - lastMs, 499);
    }
    lastMs = ms;
    EXPECT_EQ(run({"sh", "-c", "djpeg -pnm '" + j + "' | head -c 15 | sed -n 2p"}), "640 360\n");
    EXPECT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0", j}), "yuvj420p\n");
  }

  // A recording of 5 s.
  ASSERT_TRUE(model->startRecording());
  std::this_thread::sleep_for(5s);  // the recording's length, not a wait for a condition
  model->stopRecording();
  std::vector<std::string> mp4s;
  for (const auto& e : fs::directory_iterator(save))
    if (e.path().extension() == ".mp4") mp4s.push_back(e.path().string());
  ASSERT_EQ(mp4s.size(), 1u);
  EXPECT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", mp4s[0]}), "h264\n");
  const double seconds =
      std::stod(run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mp4s[0]}));
  // The file begins at its first picture, the first key frame (one every
  // 2 s) after the start; a loaded machine delivers frames late and then in
  // a burst, so more of the stream's time may arrive than the wall clock's.
  EXPECT_GT(seconds, 5 - 2.5);
  EXPECT_LT(seconds, 8.0);
  const std::string first = run({"sh", "-c", "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags "
                                              "-of csv=p=0 '" + mp4s[0] + "' | head -n 1"});
  EXPECT_EQ(first.rfind("0.000000,K", 0), 0u) << first;

  // Stopped: the counter holds exactly the sound and raw bytes handed over.
  model->stopCurrentPageCell();
  ASSERT_TRUE(wait_until([&] {
    return model->livingCellList().count() == 0 && !model->liveStopThreadRunning() &&
           rec.sim.control("status").find("streams=0") != std::string::npos;
  }, 30s)) << rec.sim.control("status");
  EXPECT_GT(g_handedBytes.load(), 0);
  EXPECT_TRUE(wait_until([&] { return ZTNetworkTrafficDao::sharedInstance().tempByteSize() == g_handedBytes.load(); }, 5s))
      << ZTNetworkTrafficDao::sharedInstance().tempByteSize() << " vs " << g_handedBytes.load();

  ZTSDK::logout(device);
}

}  // namespace
}  // namespace pelora::app
