// The window recorder against ffprobe: what reaches the file, with which
// times and which track.
#include "app/live/media/zt_mp4.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/testing/test_support.h"
#include "player/mp4/mp4_test_media.h"

namespace pelora::app {
namespace {

using mp4test::AccessUnit;

std::string probe(const std::string& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file);
  std::string out;
  pelora::testing::run(argv, &out);
  return out;
}

// Packet times (ms) and key flags of the video stream.
struct Packet {
  long ms;
  bool key;
};
std::vector<Packet> packets(const std::string& file) {
  std::istringstream in(probe(file, {"-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of",
                                     "csv=p=0"}));
  std::vector<Packet> out;
  std::string line;
  while (std::getline(in, line)) {
    auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.push_back({std::lround(std::stod(line.substr(0, comma)) * 1000), line.find('K', comma) != std::string::npos});
  }
  return out;
}

class Recorder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static pelora::testing::TempDir media;
    h264_ = mp4test::split_access_units(mp4test::make_es(media.path(), false, 30, 25, 10), false);
    h265_ = mp4test::split_access_units(mp4test::make_es(media.path(), true, 30, 25, 10), true);
  }
  void SetUp() override {
    if (h264_.size() < 20 || h265_.size() < 20) GTEST_SKIP() << "ffmpeg made no test streams";
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // Writes units [first, last) at 40 ms (3600 ticks) apart from `start`.
  static void feed(ZTMp4& mp4, const std::vector<AccessUnit>& units, size_t first, size_t last, int64_t start,
                   int32_t format) {
    for (size_t i = first; i < last; ++i)
      mp4.writeMP4Data(units[i].bytes.data(), uint32_t(units[i].bytes.size()), format, units[i].key,
                       start + int64_t(i - first) * 3600);
  }
  static inline std::vector<AccessUnit> h264_, h265_;
  pelora::testing::TempDir dir_;
};

// Starting two frames before a key frame: those two are left out and the
// file begins with its first picture, the key frame, at 0 ms; so does a
// recording whose first frame is a key frame, at either time base.
TEST_F(Recorder, TheFileBeginsAtItsFirstPictureAndFramesBeforeAKeyFrameAreDropped) {
  ASSERT_TRUE(h264_[10].key);
  ZTMp4 mp4;
  ASSERT_EQ(mp4.openMP4File(path("a.mp4"), 320, 240, 25), 1);
  feed(mp4, h264_, 8, 20, 900000, 2);
  mp4.closeMP4File();
  auto p = packets(path("a.mp4"));
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p[0].ms, 0);
  EXPECT_TRUE(p[0].key);
  EXPECT_EQ(p[9].ms, 9 * 40);
  for (int32_t rate : {25, 0}) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(mp4.openMP4File(path("k.mp4"), 320, 240, rate), 1);
    feed(mp4, h264_, 10, 20, 900000, 2);
    mp4.closeMP4File();
    p = packets(path("k.mp4"));
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(p[0].ms, 0);
    EXPECT_EQ(p[9].ms, 9 * 40);
  }
  struct stat st {};
  ASSERT_EQ(stat(path("a.mp4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A recording started right after a swipe opens before the new stream's
// frame rate is known (0). It still lasts as long as the stream's stamps
// say, at the stream's rate: 30 frames 100 ms apart are 3 s at 10 fps, also
// on a recorder that wrote a recording before.
TEST_F(Recorder, ARecordingOpenedBeforeTheRateIsKnownFollowsTheStamps) {
  ZTMp4 mp4;
  ASSERT_EQ(mp4.openMP4File(path("before.mp4"), 320, 240, 25), 1);
  feed(mp4, h264_, 0, 10, 0, 2);
  mp4.closeMP4File();
  ASSERT_EQ(mp4.openMP4File(path("swiped.mp4"), 320, 240, 0), 1);
  for (size_t i = 0; i < 30; ++i)
    mp4.writeMP4Data(h264_[i].bytes.data(), uint32_t(h264_[i].bytes.size()), 2, h264_[i].key,
                     1'000'000 + int64_t(i) * 9000);
  mp4.closeMP4File();
  const std::string seconds = probe(path("swiped.mp4"), {"-show_entries", "format=duration", "-of", "csv=p=0"});
  EXPECT_NEAR(std::atof(seconds.c_str()), 3.0, 0.15) << seconds;
  const std::string rate = probe(path("swiped.mp4"), {"-select_streams", "v:0", "-show_entries",
                                                      "stream=avg_frame_rate", "-of", "csv=p=0"});
  const auto slash = rate.find('/');
  ASSERT_NE(slash, std::string::npos) << rate;
  EXPECT_NEAR(std::atof(rate.c_str()) / std::atof(rate.c_str() + slash + 1), 10.0, 0.5) << rate;
}

TEST_F(Recorder, TheFirstFramesFormatChoosesTheTrack) {
  struct Case {
    int32_t format;
    const std::vector<AccessUnit>* units;
    const char* tag;
  } cases[] = {{4, &h265_, "hev1"}, {2, &h264_, "avc1"}, {0, &h264_, "avc1"}, {1, &h264_, "avc1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string file = path("f" + std::to_string(c.format) + ".mp4");
    ZTMp4 mp4;
    ASSERT_EQ(mp4.openMP4File(file, 320, 240, 25), 1);
    feed(mp4, *c.units, 0, 12, 0, c.format);
    mp4.closeMP4File();
    EXPECT_EQ(probe(file, {"-show_entries", "stream=codec_tag_string", "-of", "csv=p=0"}),
              std::string(c.tag) + "\n");
  }
}

TEST_F(Recorder, OpeningAgainFinishesTheFirstFileAndAFailedOpenWritesNothing) {
  ZTMp4 mp4;
  ASSERT_EQ(mp4.openMP4File(path("first.mp4"), 320, 240, 25), 1);
  feed(mp4, h264_, 0, 10, 0, 2);
  ASSERT_EQ(mp4.openMP4File(path("second.mp4"), 320, 240, 25), 1);
  feed(mp4, h264_, 10, 15, 0, 2);
  mp4.closeMP4File();
  EXPECT_EQ(packets(path("first.mp4")).size(), 10u);
  EXPECT_EQ(packets(path("second.mp4")).size(), 5u);

  EXPECT_EQ(mp4.openMP4File(path("no/such/folder.mp4"), 320, 240, 25), 0);
  EXPECT_FALSE(mp4.isOpen());
  const int64_t before = mp4.dlVideoSequence();
  feed(mp4, h264_, 0, 10, 0, 2);
  EXPECT_FALSE(mp4.hasEncoder());
  EXPECT_EQ(mp4.dlVideoSequence(), before);
  mp4.closeMP4File();
}

// Frames from one thread while another closes and opens: every file that
// results is whole.
TEST_F(Recorder, FramesWhileTheRecordingClosesNeverReachAClosedWriter) {
  ZTMp4 mp4;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int64_t ts = 0;
    while (!stop) {
      for (size_t i = 0; i < 20 && !stop; ++i, ts += 3600)
        mp4.writeMP4Data(h264_[i].bytes.data(), uint32_t(h264_[i].bytes.size()), 2, h264_[i].key, ts);
    }
  });
  for (int i = 0; i < 5; ++i) {
    const std::string file = path("r" + std::to_string(i) + ".mp4");
    ASSERT_EQ(mp4.openMP4File(file, 320, 240, 25), 1);
    ASSERT_TRUE(pelora::testing::wait_until([&] { return mp4.saveKeyFrame(); }, std::chrono::seconds(20)));
    mp4.closeMP4File();
    EXPECT_NE(probe(file, {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}), "") << file;
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace pelora::app
