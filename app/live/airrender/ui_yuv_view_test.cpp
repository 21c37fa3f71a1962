// The raw YUV file player against files ffmpeg writes, on a driven clock:
// which frames each timer tick shows, and the commands around them.
#include "app/live/airrender/ui_yuv_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/view/application.h"

namespace pelora::app {
namespace {

// Records every frame shown, with the clock time it was shown at.
class RecordingYuvView : public UIYUVView {
 public:
  using UIYUVView::UIYUVView;
  // One present call: the frame index, a copy of its bytes, and the pelora::clock() time in
  // milliseconds.
  struct Shown {
    int64_t index;
    std::vector<uint8_t> bytes;
    int64_t atMs;
  };
  std::vector<Shown> shown;
  std::vector<int64_t> indices() const {
    std::vector<int64_t> out;
    for (const auto& s : shown) out.push_back(s.index);
    return out;
  }

 protected:
  void present(const std::vector<uint8_t>& frame, int64_t index) override {
    // Records the frame before passing it on, so the base view still draws it.
    shown.push_back({index, frame, pelora::clock().now_ms()});
    UIYUVView::present(frame, index);
  }
};

class YuvFileView : public ::testing::Test {
 protected:
  // Runs the UI headless on Qt's offscreen platform, once for the whole suite.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::Application::ensure_headless();
  }
  void SetUp() override {
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    // Three 4 x 4 frames of ffmpeg's test pattern, cut to 2.5 frames.
    const std::string full = dir_.file("full.yuv");
    // yuv420p at 4 x 4 is 24 bytes a frame, so three frames make the 72 bytes checked next.
    ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=4x4:rate=10",
                                    "-frames:v", "3", "-pix_fmt", "yuv420p", "-f", "rawvideo", full}),
              0);
    bytes_ = pelora::testing::read_file(full);
    ASSERT_EQ(bytes_.size(), 72u);
    // 60 bytes is two whole frames and half of a third, so the player counts 2 frames yet shows a
    // zero-padded third.
    bytes_.resize(60);
    path_ = dir_.file("two_and_a_half.yuv");
    std::ofstream(path_, std::ios::binary) << bytes_;
  }
  // The frame the file holds at `index`, zero past its end.
  std::vector<uint8_t> fileFrame(int64_t index) const {
    std::vector<uint8_t> f(24, 0);
    // Copies bytes_[index * 24 + i] while it lies within the file and leaves zeros past its end,
    // matching what the player reads.
    for (size_t i = 0; i < 24 && index * 24 + i < bytes_.size(); ++i) f[i] = static_cast<uint8_t>(bytes_[index * 24 + i]);
    return f;
  }
  // Moves clock_ on by `seconds` while running the main loop, so the view's timer ticks fall at
  // exact times.
  void advance(double seconds) { platform::advance_main_loop(clock_, seconds); }

  pelora::ManualClock clock_;
  // Declared after clock_ because it takes clock_ in its constructor, and members are built in
  // declaration order.
  pelora::ScopedClock scoped_{clock_};
  pelora::testing::TempDir dir_;
  std::string bytes_;
  std::string path_;
};

TEST_F(YuvFileView, EitherTickShowsEveryFrameOfTheFileThenStops) {
  struct Case {
    const char* name;
    bool rateChange;
  } cases[] = {{"started by play", false}, {"after a rate change while playing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingYuvView view(ui::Rect{0, 0, 40, 40});
    view.initWithFile(path_, 10, 4, 4);
    ASSERT_TRUE(view.initSuccess());
    // 60 bytes / 24 per frame = 2 whole frames.
    EXPECT_EQ(view.frameCount(), 2);
    view.play();
    if (c.rateChange) {
      advance(0.1);
      ASSERT_EQ(view.getState(), UIYUVView::kPlaying);
      view.setFPS(20);
    }
    // Two seconds covers three frames and the stopping tick at either rate.
    advance(2.0);
    EXPECT_EQ(view.indices(), (std::vector<int64_t>{0, 1, 2}));
    for (const auto& s : view.shown) EXPECT_EQ(s.bytes, fileFrame(s.index)) << "frame " << s.index;
    EXPECT_EQ(view.getState(), UIYUVView::kStopped);
    EXPECT_EQ(view.currentFrame(), 0);
    EXPECT_TRUE(view.openGLView()->hidden());
    EXPECT_EQ(platform::next_timer_deadline_us(), -1) << "the timer must be gone";
  }
  // The last frame is half the file's and half zero.
  EXPECT_EQ(fileFrame(2)[11], static_cast<uint8_t>(bytes_[59]));
  // Index 12 of frame 2 is byte 48 + 12 = 60, the file's length, so it reads as zero.
  EXPECT_EQ(fileFrame(2)[12], 0);
}

TEST_F(YuvFileView, PauseKeepsThePlaceAndARateSetMeanwhileIsOnlyStored) {
  RecordingYuvView view(ui::Rect{0, 0, 40, 40});
  view.initWithFile(path_, 10, 4, 4);
  view.play();
  advance(0.1);
  ASSERT_EQ(view.indices(), (std::vector<int64_t>{0}));
  view.pause();
  EXPECT_EQ(view.getState(), UIYUVView::kPaused);
  // The view is paused, so setFPS only stores 4 fps and nothing restarts.
  view.setFPS(4);
  EXPECT_FLOAT_EQ(view.getFPS(), 4);
  advance(1.0);
  EXPECT_EQ(view.indices(), (std::vector<int64_t>{0})) << "a paused view shows nothing";
  EXPECT_EQ(view.getState(), UIYUVView::kPaused);

  const int64_t resumed = clock_.now_ms();
  view.play();
  // At 4 fps the first tick after resuming comes at 250 ms, so 200 ms shows nothing new.
  advance(0.2);
  EXPECT_EQ(view.shown.size(), 1u) << "the new rate paces the frames";
  advance(0.05);
  ASSERT_EQ(view.indices(), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(view.shown.back().atMs - resumed, 250);

  // Play while playing changes nothing.
  view.play();
  // The state was kPlaying after frame 1, so that play kept the timer. This tick shows frame 2 and
  // leaves the position at 3.
  advance(0.25);
  EXPECT_EQ(view.indices(), (std::vector<int64_t>{0, 1, 2}));
  // Paused past the last frame, play starts over.
  view.pause();
  // Position 3 is past the 2 counted frames, so play rewinds to 0.
  view.play();
  advance(0.25);
  EXPECT_EQ(view.indices(), (std::vector<int64_t>{0, 1, 2, 0}));
  view.stop();
  EXPECT_EQ(view.getState(), UIYUVView::kStopped);
  EXPECT_EQ(view.currentFrame(), 0);
  EXPECT_EQ(platform::next_timer_deadline_us(), -1);
}

TEST_F(YuvFileView, StopRightAfterPlayStopsBeforeTheFirstFrame) {
  RecordingYuvView view(ui::Rect{0, 0, 40, 40});
  view.initWithFile(path_, 10, 4, 4);
  view.play();
  // The state is still kStopped before the first tick; stop goes ahead because the timer runs.
  view.stop();
  advance(1.0);
  EXPECT_TRUE(view.shown.empty());
  view.play();
  // Likewise, pause acts on the running timer and sets kPaused with nothing shown.
  view.pause();
  advance(1.0);
  EXPECT_TRUE(view.shown.empty());
  EXPECT_EQ(view.getState(), UIYUVView::kPaused);
}

TEST_F(YuvFileView, WithoutAUsableFileEveryCommandOnlyLogs) {
  std::ofstream(dir_.file("empty.yuv")).close();
  // 23 bytes is one short of a 4 x 4 frame, so the file counts 0 frames.
  std::ofstream(dir_.file("short.yuv"), std::ios::binary) << std::string(23, 'x');
  struct Case {
    std::string name, path;
    int32_t width, height;
  } cases[] = {
      {"missing", dir_.file("missing.yuv"), 4, 4},
      {"empty", dir_.file("empty.yuv"), 4, 4},
      {"shorter than one frame", dir_.file("short.yuv"), 4, 4},
      {"no frame size", path_, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    // Collects every log line, at any level, until remove_sink.
    const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& line) { lines.push_back(line); });
    RecordingYuvView view(ui::Rect{0, 0, 40, 40});
    view.initWithFile(c.path, 10, c.width, c.height);
    EXPECT_FALSE(view.initSuccess());
    // The child view is created only after a successful count.
    EXPECT_EQ(view.openGLView(), nullptr);
    // Drops the init logs so that only the four commands' messages are counted.
    lines.clear();
    view.play();
    view.setFPS(30);
    view.pause();
    view.stop();
    advance(1.0);
    platform::log::remove_sink(sink);
    EXPECT_TRUE(view.shown.empty());
    EXPECT_EQ(view.getState(), UIYUVView::kStopped);
    // setFPS returned before storing 30, so the rate from init remains.
    EXPECT_FLOAT_EQ(view.getFPS(), 10);
    int notInit = 0;
    for (const auto& l : lines) notInit += l.find("UIYUVView Not Init SUCCESS , Please Init UIYUVView...") != std::string::npos;
    EXPECT_EQ(notInit, 4);
  }
}

TEST_F(YuvFileView, InitLogsTheFileAndItsFrameCount) {
  std::vector<std::string> lines;
  const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& line) { lines.push_back(line); });
  {
    // Both views live in this block so their destructors run while the sink still collects.
    UIYUVView ok(ui::Rect{0, 0, 40, 40});
    ok.initWithFile(path_, 10, 4, 4);
    UIYUVView missing(ui::Rect{0, 0, 40, 40});
    missing.initWithFile(dir_.file("nothing.yuv"), 10, 4, 4);
  }
  platform::log::remove_sink(sink);
  auto logged = [&](const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  // The count line shows the path and 2, from 60 bytes in 24-byte frames.
  EXPECT_TRUE(logged("YUV视频:" + path_ + ",总帧数:2"));
  EXPECT_TRUE(logged("UIYUVView Init SUCCESS..."));
  EXPECT_TRUE(logged("readYUVFrameCount Open YUV File ERROR..."));
  EXPECT_TRUE(logged("UIYUVView Init FAIL..."));
}

}  // namespace
}  // namespace pelora::app
