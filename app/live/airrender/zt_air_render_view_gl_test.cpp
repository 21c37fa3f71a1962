// The render view and the raw YUV file player drawing through Mesa under a
// private Xvfb, against the app's video view drawing the same frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/live/airrender/ui_yuv_view.h"
#include "app/live/airrender/zt_air_render_view.h"
#include "app/live/render/open_gl_view20.h"
#include "app/live/render/xvfb_window_test.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// Copies the frame into a block from malloc, so the view's default Release (std::free) can take
// and free it. The string keeps its own bytes for the reference view.
ZTAirRenderView::Buffer copyOf(const uint8_t* data, size_t bytes) {
  auto* p = static_cast<uint8_t*>(std::malloc(bytes));
  std::memcpy(p, data, bytes);
  return ZTAirRenderView::Buffer(p);
}

// Draws into the Xvfb fixture's window. SetUp also skips when the fixture skipped, because every
// test frame is made by ffmpeg.
class AirRenderGl : public testing::XvfbWindowTest {
 protected:
  void SetUp() override {
    XvfbWindowTest::SetUp();
    if (IsSkipped()) return;
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  }
  // One I420 frame of ffmpeg's colour bars.
  std::string colourBars(int w, int h) {
    // The file is named by its size, so frames of different sizes in one test do not overwrite
    // each other in the temp dir.
    const std::string out = dir_.file("bars_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv");
    // A non-zero exit is recorded as a failure but does not stop the test. A yuv420p frame is
    // w*h*3/2 bytes, for 320x240 that is 115200.
    EXPECT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "smptebars=size=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1",
                                    "-pix_fmt", "yuv420p", "-f", "rawvideo", out}),
              0);
    return pelora::testing::read_file(out);
  }
  template <class View>
  std::shared_ptr<View> shown(int w, int h) {
    // Both views are built the same way, so their read_pixels images have equal sizes and can be
    // compared pixel by pixel.
    auto view = std::make_shared<View>(ui::Rect{0, 0, double(w + 2), double(h + 2)});
    window_->root_view()->add_subview(view);
    (void)view->read_pixels();  // the context and the set-up
    // The set-up must have run and succeeded here, or the view drops the frames drawn below.
    EXPECT_TRUE(view->setUpDone());
    EXPECT_FALSE(view->setUpFailed());
    return view;
  }
  // Largest difference of any channel of any pixel.
  static int maxDifference(const ui::Image& a, const ui::Image& b) {
    EXPECT_EQ(a.pixel_width(), b.pixel_width());
    EXPECT_EQ(a.pixel_height(), b.pixel_height());
    int worst = 0;
    for (int y = 0; y < a.pixel_height(); ++y)
      for (int x = 0; x < a.pixel_width(); ++x) {
        const ui::Color p = a.pixel(x, y), q = b.pixel(x, y);
        for (double d : {p.r - q.r, p.g - q.g, p.b - q.b})
          worst = std::max(worst, static_cast<int>(std::lround(std::fabs(d) * 255)));
      }
    return worst;
  }

  pelora::testing::TempDir dir_;
};

// Odd sizes too: rows of 5 or 45 chroma bytes are packed, not padded to 4.
TEST_F(AirRenderGl, DrawsColourBarsAsTheAppsVideoViewDoes) {
  struct Size {
    int w, h;
  } sizes[] = {{320, 240}, {90, 50}, {10, 6}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h);
    const std::string bars = colourBars(s.w, s.h);
    // For 90x50 this is 4500 luma bytes plus two chroma planes of 1125 bytes each, 6750 in all.
    ASSERT_EQ(bars.size(), size_t(s.w) * s.h * 3 / 2);
    const auto* data = reinterpret_cast<const uint8_t*>(bars.data());
    // The app's video view draws the same bytes from the string, and its image is the reference.
    auto reference = shown<OpenGLView20>(s.w, s.h);
    reference->displayYUV420pData(data, s.w, s.h);
    const ui::Image want = reference->read_pixels();

    auto air = shown<ZTAirRenderView>(s.w, s.h);
    air->displayYUV420pData(copyOf(data, bars.size()), s.w, s.h);
    // One 8-bit step of tolerance absorbs rounding differences between the two drawing paths.
    EXPECT_LE(maxDifference(air->read_pixels(), want), 1);

    // The same frame from three plane buffers.
    const size_t luma = size_t(s.w) * s.h, chroma = luma / 4;
    // For 320x240, U starts at 76800 and V at 76800*5/4 = 96000, and each chroma plane is 19200
    // bytes.
    air->displayYUV420pDataY(copyOf(data, luma), copyOf(data + luma, chroma), copyOf(data + luma * 5 / 4, chroma),
                             s.w, s.h);
    EXPECT_LE(maxDifference(air->read_pixels(), want), 1);
    // One upload per frame drawn: the contiguous draw and the three-plane draw.
    EXPECT_EQ(air->framesUploaded(), 2);
    reference->remove_from_superview();
    air->remove_from_superview();
  }
}

TEST_F(AirRenderGl, TexturesAreAllocatedOncePerSizeAndClearingShowsBlack) {
  const std::string small = colourBars(64, 32), large = colourBars(128, 64);
  auto air = shown<ZTAirRenderView>(128, 64);
  auto draw = [&](const std::string& f, int w, int h) {
    air->displayYUV420pData(copyOf(reinterpret_cast<const uint8_t*>(f.data()), f.size()), w, h);
  };
  struct Step {
    const std::string* frame;
    int w, h;
    long allocations;
  } steps[] = {{&small, 64, 32, 1}, {&small, 64, 32, 1}, {&large, 128, 64, 2},
               {&large, 128, 64, 2}, {&small, 64, 32, 3}};
  // The count grows only when the size changes: 64x32 allocates (1), its repeat reuses, 128x64
  // allocates (2), its repeat reuses, and going back to 64x32 allocates again (3).
  for (const auto& s : steps) {
    draw(*s.frame, s.w, s.h);
    EXPECT_EQ(air->textureAllocations(), s.allocations) << s.w << " x " << s.h;
    EXPECT_EQ(air->videoW(), uint32_t(s.w));
  }
  // A size given ahead allocates then, not again with the first frame.
  ASSERT_TRUE(air->setVideoSize(128, 64));
  // The last frame was 64x32, so giving 128x64 ahead is a change and allocates a fourth time. The
  // following 128x64 frame then finds the textures already sized.
  EXPECT_EQ(air->textureAllocations(), 4);
  draw(large, 128, 64);
  EXPECT_EQ(air->textureAllocations(), 4);

  air->clearFrame();
  // The main queue is drained before reading, so any work clearFrame left on it has run.
  platform::drain_main_queue();
  const ui::Image cleared = air->read_pixels();
  // The centre of the 128x64 view. Opaque black reads as r+g+b of zero with alpha one.
  const ui::Color c = cleared.pixel(64, 32);
  EXPECT_NEAR(c.r + c.g + c.b, 0.0, 1e-6);
  EXPECT_NEAR(c.a, 1.0, 1e-6);
}

TEST_F(AirRenderGl, TheFilePlayerDrawsEachFrameThroughTheVideoView) {
  const std::string bars = colourBars(16, 8);
  const std::string path = dir_.file("one.yuv");
  // The file holds exactly one frame.
  std::ofstream(path, std::ios::binary) << bars;
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  auto player = std::make_shared<UIYUVView>(ui::Rect{0, 0, 18, 10});
  window_->root_view()->add_subview(player);
  player->initWithFile(path, 25, 16, 8);
  ASSERT_TRUE(player->initSuccess());
  (void)player->openGLView()->read_pixels();
  player->play();
  // The clock is manual: advancing the main loop by 0.04 s of it lets exactly one frame be
  // uploaded, which the next line checks.
  platform::advance_main_loop(clock, 0.04);
  EXPECT_EQ(player->openGLView()->framesUploaded(), 1);

  auto reference = shown<OpenGLView20>(16, 8);
  reference->displayYUV420pData(bars.data(), 16, 8);
  EXPECT_LE(maxDifference(player->openGLView()->read_pixels(), reference->read_pixels()), 1);
}

}  // namespace
}  // namespace pelora::app
