// The local MP4 player on clips muxed by ffmpeg and written by the live
// recorder (as playback clips are): the length against ffprobe, pictures at
// the file's rate on the pacing clock, pause, resume, seeks (also past the
// end), closing, the missing-handle answers, and pictures too large for the
// frame holder.
#include "app/playback/mp4/zt_mp4_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "app/playback/mp4/testing/mp4_clips.h"
#include "common/testing/test_support.h"
#include "player/mp4/mp4_test_media.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/log/testing/log_lines.h"

namespace pelora::app {
namespace {

using platform::log::testing::LogLines;

class Mp4Model : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SNPlayer_Init();
    static pelora::testing::TempDir media;
    dir_ = media.path();
    if (!pelora::testing::have_program("ffmpeg") || !pelora::testing::have_program("ffprobe")) return;
    // libx264's defaults (B-frames) with a key frame every second, so a
    // seek has somewhere to land.
    made_ = mp4clips::ffmpegClip(media.file("ffmpeg.mp4"), "320x240", 25, 5.0, "-g 25") &&
            mp4clips::recorderClip(media.file("recorder.mp4"), dir_, 125, 25, 25) &&
            mp4clips::ffmpegClip(media.file("huge.mp4"), "4112x3088", 25, 0.12, "-preset ultrafast");
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "ffmpeg and ffprobe made no clips";
  }
  static std::string clip(const std::string& name) { return dir_ + "/" + name; }
  // Closing joins the port's threads, which may sleep on the test's clock.
  int32_t close(ZTMp4Model& model) {
    int32_t ret = 0;
    mp4clips::withClockRunning(clock_, [&] { ret = model.closeFile(); });
    return ret;
  }
  void release(std::shared_ptr<ZTMp4Model>& model) {
    mp4clips::withClockRunning(clock_, [&] { model.reset(); });
  }

  // Runs the clock, reading the holder at every step as the page's refresh
  // does; returns how many pictures were read.
  int run(ZTMp4Model& model, int64_t ms, int parked = 2) {
    int pictures = 0;
    EXPECT_TRUE(mp4clips::stepClock(clock_, ms, parked, [&] {
      pictures += model.PlayData().readPicture([](const ZTYUVPicture&) {});
    }));
    return pictures;
  }
  // Steps until the holder has a picture; false after `ms`.
  bool runUntilPicture(ZTMp4Model& model, int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      if (model.PlayData().hasVideoData) return true;
      if (!mp4clips::stepClock(clock_, 1, 2)) return false;
    }
    return model.PlayData().hasVideoData;
  }

  static inline std::string dir_;
  static inline bool made_ = false;
  ManualClock clock_;
  ScopedClock scoped_{clock_};
};

TEST_F(Mp4Model, PlaysAtTheFileRatePausesResumesSeeksAndCloses) {
  for (const char* name : {"recorder.mp4", "ffmpeg.mp4"}) {
    SCOPED_TRACE(name);
    LogLines log;
    auto model = ZTMp4Model::init();
    EXPECT_EQ(model->mediaFileHandle(), -1);
    ASSERT_EQ(model->openFile(clip(name)), 1);
    const int32_t port = model->mediaFileHandle();
    EXPECT_GE(port, 0);
    EXPECT_LE(port, 255);
    EXPECT_FALSE(model->filePlayStarted());
    const double probed = mp4clips::probeDuration(clip(name));
    ASSERT_GT(probed, 0);
    EXPECT_EQ(model->getTotalTime(), static_cast<int32_t>(std::floor(probed)));
    EXPECT_EQ(model->getPlayTime(), 0);

    // Opened paused; a pause before the first start has nothing to do.
    EXPECT_EQ(model->play(false), 1);
    EXPECT_FALSE(model->filePlayStarted());
    EXPECT_TRUE(mp4clips::stepClock(clock_, 200, 0));
    EXPECT_FALSE(model->PlayData().hasVideoData) << "nothing is read before play";

    ASSERT_EQ(model->play(true), 1);
    EXPECT_TRUE(model->filePlayStarted());
    EXPECT_EQ(log.count("SNPlayer_StartPlay " + std::to_string(port) + ", ret 1"), 1u);
    ASSERT_TRUE(runUntilPicture(*model, 500));
    EXPECT_EQ(model->PlayData().picWith.load(), 320);
    EXPECT_EQ(model->PlayData().picHeight.load(), 240);
    const int perSecond = run(*model, 1000);
    EXPECT_NEAR(perSecond, 25, 1) << "pictures in one second of the pacing clock";

    // A pause stops the pictures; the next play resumes where it stood.
    EXPECT_EQ(model->play(false), 1);
    run(*model, 60, 1);
    EXPECT_EQ(run(*model, 400, 1), 0) << "paused";
    const int32_t stoodAt = model->getPlayTime();
    EXPECT_GE(stoodAt, 1);
    EXPECT_EQ(model->play(true), 1);
    EXPECT_GE(run(*model, 400), 9);
    EXPECT_GE(model->getPlayTime(), stoodAt) << "resumed, not restarted";

    // A seek is carried out by the file thread soon after.
    EXPECT_EQ(model->setPlayTime(2), 1);
    for (int i = 0; i < 100 && model->getPlayTime() < 2; ++i) run(*model, 10);
    EXPECT_GE(model->getPlayTime(), 2);

    // A second past the end is accepted, refused inside, and play goes on
    // from where it stood (just after the key frame of second 2), without
    // skipping to the next key frame.
    const int32_t before = model->getPlayTime();
    EXPECT_EQ(model->setPlayTime(model->getTotalTime() + 1), 1);
    EXPECT_GE(run(*model, 400), 9) << "pictures go on after a refused seek";
    EXPECT_EQ(model->getPlayTime(), before);

    // Closing gives the port back.
    EXPECT_EQ(close(*model), 1);
    EXPECT_EQ(model->mediaFileHandle(), -1);
    uint32_t secs = 0;
    EXPECT_EQ(SNPlayer_GetFileTime(static_cast<SN_PORT>(port), &secs), 0);
    EXPECT_EQ(SNPlayer_GetLastError(), 259u) << "the port is free again";

    // Without a file every call says so.
    const size_t missing = log.count("invalid handle, return");
    EXPECT_EQ(model->play(true), 0);
    EXPECT_EQ(model->play(false), 0);
    EXPECT_EQ(model->closeFile(), 0);
    EXPECT_EQ(model->getTotalTime(), 0);
    EXPECT_EQ(model->getPlayTime(), 0);
    EXPECT_EQ(model->setPlayTime(1), 0);
    EXPECT_EQ(log.count("invalid handle, return"), missing + 6);

    // The same model opens the file again on a new port.
    ASSERT_EQ(model->openFile(clip(name)), 1);
    EXPECT_FALSE(model->filePlayStarted());
    EXPECT_EQ(close(*model), 1);
  }
}

TEST_F(Mp4Model, AFileThatDoesNotOpenLeavesNoPortBehind) {
  pelora::testing::TempDir dir;
  ASSERT_TRUE(mp4test::write_file(dir.file("text.mp4"), {'n', 'o', 't', ' ', 'm', 'p', '4'}));
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"missing", dir.file("none.mp4")}, {"not a media file", dir.file("text.mp4")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = ZTMp4Model::init();
    // Every port taken and given back would show as a leak by the 256th.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(model->openFile(c.path), 0);
    EXPECT_EQ(model->mediaFileHandle(), -1);
  }
  auto model = ZTMp4Model::init();
  EXPECT_EQ(model->openFile(clip("ffmpeg.mp4")), 1);
  release(model);
}

// Pictures reach the newest model only, and none after it is gone; a model
// released with its file open closes it.
TEST_F(Mp4Model, PicturesGoToTheNewestModelOnly) {
  auto first = ZTMp4Model::init();
  ASSERT_EQ(first->openFile(clip("recorder.mp4")), 1);
  auto second = ZTMp4Model::init();
  ASSERT_EQ(first->play(true), 1);
  ASSERT_TRUE(runUntilPicture(*second, 500)) << "the first model's port feeds the newest model's holder";
  EXPECT_FALSE(first->PlayData().hasVideoData);
  const SN_PORT port = static_cast<SN_PORT>(first->mediaFileHandle());
  release(second);
  run(*first, 200);
  EXPECT_FALSE(first->PlayData().hasVideoData) << "a released model's pictures go nowhere";
  release(first);
  uint32_t secs = 0;
  EXPECT_EQ(SNPlayer_GetFileTime(port, &secs), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 259u) << "the released model closed its port";
}

// A 4112 x 3088 picture does not fit the 4096 x 3072 planes: dropped, with one log line.
TEST_F(Mp4Model, PicturesLargerThanTheHolderAreDroppedAndLogged) {
  LogLines log;
  auto model = ZTMp4Model::init();
  ASSERT_EQ(model->openFile(clip("huge.mp4")), 1);
  ASSERT_EQ(model->play(true), 1);
  const auto deadline = std::chrono::steady_clock::now() + pelora::testing::scaled(std::chrono::seconds(60));
  while (log.count("4112x3088") == 0 && std::chrono::steady_clock::now() < deadline)
    mp4clips::stepClock(clock_, 1, 1);
  EXPECT_EQ(log.count("picture 4112x3088"), 1u);
  run(*model, 200, 1);
  EXPECT_FALSE(model->PlayData().hasVideoData);
  EXPECT_EQ(close(*model), 1);
}

// Rows shorter than the width (a broken decoder's answer) are refused too.
TEST_F(Mp4Model, PicturesWithShortRowsAreDropped) {
  LogLines log;
  auto model = ZTMp4Model::init();
  std::vector<uint8_t> y(64 * 16, 1), u(32 * 8, 2), v(32 * 8, 3);
  struct Case {
    const char* name;
    uint32_t ys, us, vs;
    bool stored;
  } cases[] = {{"packed", 64, 32, 32, true},
               {"short luma rows", 60, 32, 32, false},
               {"short chroma rows", 64, 32, 31, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->PlayData().hasVideoData = false;
    SN_PICTURE_DATA_S pic{};
    pic.plane[0] = y.data();
    pic.plane[1] = u.data();
    pic.plane[2] = v.data();
    pic.linesize[0] = c.ys;
    pic.linesize[1] = c.us;
    pic.linesize[2] = c.vs;
    pic.width = 64;
    pic.height = 16;
    ZTMp4Model::localFileDecodeVideoCallBack(0, &pic, nullptr, 0);
    EXPECT_EQ(model->PlayData().hasVideoData.load(), c.stored);
  }
  EXPECT_EQ(log.count("rows shorter than the width"), 2u);
}

}  // namespace
}  // namespace pelora::app
