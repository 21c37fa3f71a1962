// Figures side by side, one line each: ours, the reference, the ratio.
//
// A start at a moment of a 720p25 recording (the simulated recorder serving
// it from a file, copied as stored) to the first picture in the playback
// model's holder, and a new start 30 min later, beside
// `ffmpeg -ss T -i FILE -frames:v 1 -f null -` and `ffplay -ss T -autoexit`
// (under Xvfb, 0.04 s of play) on that file; the holder's hand-over of a
// 1080p picture beside one memcpy of its bytes; allocations per picture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/playback/record/zt_record_model.h"
#include "bench/testing/playback_recording.h"
#include "common/port_range.h"
#include "common/testing/allocation_counter.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/paths/paths.h"
#include "bench/testing/usage.h"


using namespace pelora;
using namespace pelora::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kFileSeconds = 1900;  // 31 min 40 s: room for a start 30 min in
constexpr int kRuns = 5;

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void line(const char* what, double ours, const char* ref, double theirs) {
  std::printf("%-40s %9.3f ms   %-40s %9.3f ms   x%.2f\n", what, ours, ref, theirs, theirs > 0 ? ours / theirs : 0);
}

double runMs(const std::vector<std::string>& argv) {
  const auto t0 = std::chrono::steady_clock::now();
  pelora::testing::run(argv, nullptr);
  return msSince(t0);
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "(no options)",
                             "A start at a moment of a 720p25 recording to the first picture, and a new start 30 min"
                             " later, beside ffmpeg -ss and ffplay -ss.");
  static media::testing::Xvfb xvfb;  // for ffplay's window
  pelora::testing::TempDir root;
  platform::set_paths_root(root.path());
  fs::create_directories(KLORFileUtil::documentsPath() + "/Save");
  const std::string file = pelora::benchpeers::recording720p25("record_bench_720p25_rh.mp4", kFileSeconds);

  // The recorder with one recording of the file's length, from the file.
  pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
  if (ZTSDK::init() != 0) return 1;
  pelora::benchpeers::VmpRecorder rec(PELORA_VMP_SIM, {"--channels", "1"});
  if (!rec.ok) return 1;
  const int32_t day = 1700006400;
  rec.sim.control("spans 1 " + std::to_string(day) + "-" + std::to_string(day + kFileSeconds - 1));
  rec.sim.control("media file " + file + " " + std::to_string(kFileSeconds));
  const auto device = pelora::benchpeers::loggedInRecorder(rec);
  if (!device) return 1;
  ZTRecordModel::setDeviceLookup([device](const std::string&) { return device; });
  auto model = ZTRecordModel::initRecordModel();
  auto channel = std::make_shared<ZTChannelInfoBean>();
  channel->setDeviceId(device->deviceId());
  channel->channelDetailInfo()->channelIndex = 1;
  channel->previewInfoBean()->recordingStreamType = 1;
  model->recordingViewData().setChannelInfo(channel);
  auto found = model->getRecordListWithChannelInfoBean(channel, device, ZTPublicUtil::getTimeStructWithTimestamp(day),
                                                       ZTPublicUtil::getTimeStructWithTimestamp(day + 86399));
  if (found.size() != 1) return 1;

  // Start at T, stop, start at T + 30 min: each to the first picture.
  std::vector<double> first, later;
  const int t = 60;
  for (int i = 0; i < kRuns; ++i) {
    for (int offset : {t, t + 1800}) {
      model->recordingViewData().hasVideoData = false;
      found[0].selectTime = ZTPublicUtil::getTimeStructWithTimestamp(day + offset);
      const auto t0 = std::chrono::steady_clock::now();
      if (model->startRecordWithFindData(&found[0], channel, nullptr) != 0) return 1;
      if (!pelora::testing::wait_until([&] { return model->recordingViewData().hasVideoData.load(); }, 20s,
                                       std::chrono::milliseconds(1)))
        return 1;
      (offset == t ? first : later).push_back(msSince(t0));
      model->playbackControl_Stop(channel);
    }
  }
  std::vector<double> ffmpegMs, ffplayMs;
  for (int i = 0; i < kRuns; ++i) {
    for (int offset : {t, t + 1800}) {
      ffmpegMs.push_back(runMs({"ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", std::to_string(offset), "-i",
                                file, "-frames:v", "1", "-f", "null", "-"}));
      if (xvfb.ok())
        ffplayMs.push_back(runMs({"ffplay", "-hide_banner", "-loglevel", "error", "-ss", std::to_string(offset), "-t",
                                  "0.04", "-autoexit", file}));
    }
  }
  std::printf("720p25 recording of %d s, median of %d runs each\n", kFileSeconds, kRuns);
  line("start at T=60 s to first picture", median(first), "ffmpeg -ss T -frames:v 1 -f null", median(ffmpegMs));
  line("new start at T+30 min to first picture", median(later), "ffmpeg -ss T -frames:v 1 -f null", median(ffmpegMs));
  if (!ffplayMs.empty()) line("start at T=60 s to first picture", median(first), "ffplay -ss T -autoexit (-t 0.04)", median(ffplayMs));
  ZTSDK::logout(device);

  // The hand-over of a 1080p picture with padded rows beside one memcpy.
  const int w = 1920, h = 1080, pad = 64;
  std::vector<uint8_t> planes[3];
  XP_PICTURE_DATA_S pic{};
  for (int c = 0; c < 3; ++c) {
    const int stride = (c ? w / 2 : w) + pad;
    planes[c].assign(size_t(stride) * (c ? h / 2 : h), uint8_t(c * 40 + 1));
    pic.apucData[c] = planes[c].data();
    pic.aulLineSize[c] = uint32_t(stride);
  }
  pic.ulWidth = w;
  pic.ulHeight = h;
  const int32_t handle = 4242;
  channel->previewInfoBean()->streamHandle = handle;
  const int n = 500;
  recordDecodeVideoCallBack(handle, &pic, 0, 0);
  pelora::testing::AllocationCount counted;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) recordDecodeVideoCallBack(handle, &pic, 0, 0);
  const double ours = msSince(t0) / n;
  const long perPicture = counted.count();
  std::vector<uint8_t> dst(size_t(w) * h * 3 / 2);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    std::memcpy(dst.data(), planes[0].data(), size_t(w) * h);
    std::memcpy(dst.data() + size_t(w) * h, planes[1].data(), dst.size() - size_t(w) * h);
    asm volatile("" : : "r"(dst.data()) : "memory");
  }
  line("1080p picture into the holder", ours, "memcpy of its 3,110,400 bytes", msSince(t0) / n);
  model->captureWithNum(1);
  pelora::testing::AllocationCount withSnapshot;
  recordDecodeVideoCallBack(handle, &pic, 0, 0);
  std::printf("allocations: %ld in %d pictures; %ld for one picture with a snapshot pending\n", perPicture, n,
              withSnapshot.count());
  ZTRecordModel::clearCurrentModel();
  return 0;
}
