/*
 * Tests GlSurfaceView under a headless X server. A test pattern drawn through the resolved GLES 2
 * functions is read back and compared quadrant by quadrant, both at the first size and after a
 * resize. X screenshots check a surface added after the window is shown. Other tests post redraw
 * requests from another thread and check that they coalesce, are drawn on the main thread, and are
 * dropped once the view is released. The suite skips when Xvfb cannot start.
 */
#include "platform/media/gl/gl_surface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"

namespace pelora::media {
namespace {

// A 2x2 luminance texture drawn over the whole surface with nearest
// filtering: the four quadrants show its four grey levels. This goes through
// the same calls a YUV renderer makes (shaders, a luminance texture updated
// in place, a vertex buffer).
struct Pattern {
  // These stay zero until the set-up hook runs with a context current.
  GLuint program = 0, texture = 0, buffer = 0;
  uint8_t levels[4] = {0x20, 0x60, 0xa0, 0xe0};  // bottom-left, bottom-right, top-left, top-right
  // Recorded on each draw so a test can check which thread drew.
  std::thread::id draw_thread;
  // The pixel size of each draw in order, newest last, used to check that a resize reached the
  // draw hook.
  std::vector<std::pair<int, int>> sizes;

  // A compile failure is flagged through EXPECT, but the shader is still returned, so the link
  // check further on also fails.
  static GLuint shader(const Gles2& gl, GLenum type, const char* src) {
    GLuint s = gl.glCreateShader(type);
    gl.glShaderSource(s, 1, &src, nullptr);
    gl.glCompileShader(s);
    GLint ok = 0;
    gl.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok);
    return s;
  }
  void set_up(const Gles2& gl) {
    program = gl.glCreateProgram();
    // The vertex shader maps pos in -1..1 to uv in 0..1. For example, pos (-1,-1) gives uv (0,0),
    // which is the bottom-left texel, levels[0].
    gl.glAttachShader(program, shader(gl, GL_VERTEX_SHADER,
                                      "attribute vec2 pos; varying vec2 uv;\n"
                                      "void main() { uv = pos * 0.5 + 0.5; gl_Position = vec4(pos, 0.0, 1.0); }"));
    gl.glAttachShader(program, shader(gl, GL_FRAGMENT_SHADER,
                                      "precision mediump float; varying vec2 uv; uniform sampler2D y;\n"
                                      "void main() { float l = texture2D(y, uv).r; gl_FragColor = vec4(l, l, l, 1.0); }"));
    // Bound before linking so attribute 0 is pos, matching the index that draw passes to
    // glVertexAttribPointer.
    gl.glBindAttribLocation(program, 0, "pos");
    gl.glLinkProgram(program);
    GLint ok = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // Nearest filtering gives each quadrant exactly one texel's value, with no blending across the
    // middle lines. Clamping keeps the edges from wrapping to the opposite texel.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A row of this texture is 2 bytes, which is not 4-aligned, so alignment 1 makes the 2x2
    // upload read as tightly packed.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // This only allocates storage. The data is uploaded on every draw with glTexSubImage2D, as a
    // video renderer does frame by frame.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 2, 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    // Four corners drawn as a triangle strip, which covers the whole clip space.
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    gl.glGenBuffers(1, &buffer);
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  }
  void draw(const Gles2& gl, int w, int h) {
    draw_thread = std::this_thread::get_id();
    sizes.emplace_back(w, h);
    // Red clear: any pixel the quad misses stays red and fails the grey checks.
    gl.glClearColor(1, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glUseProgram(program);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // Uploading levels on every draw makes a change to levels show on the next draw.
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, levels);
    gl.glUniform1i(gl.glGetUniformLocation(program, "y"), 0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
};

class GlSurface : public ::testing::Test {
 protected:
  // Runs once for the suite, and the headless application is set up only when the X server
  // started.
  static void SetUpTestSuite() {
    auto* server = &testing::Xvfb::shared();
    ok_ = server->ok();
    if (ok_) ui::Application::ensure_headless();
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "Xvfb did not start";
    window_ = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 240});
    surface_ = std::make_shared<GlSurfaceView>(ui::Rect{0, 0, 200, 100});
    window_->set_root_view(std::make_shared<ui::View>());
    window_->root_view()->add_subview(surface_);
    // The hooks are set before the window is shown, so set_up runs when the context is first made.
    surface_->set_set_up_hook([this](const Gles2& gl) { pattern_.set_up(gl); });
    surface_->set_gl_draw_hook([this](const Gles2& gl, int w, int h) { pattern_.draw(gl, w, h); });
    window_->make_key_and_visible();
  }
  // Expects the four quadrants of `img` to show the pattern's levels.
  void expect_quadrants(const ui::Image& img, int w, int h) {
    ASSERT_EQ(img.pixel_width(), w);
    ASSERT_EQ(img.pixel_height(), h);
    // Image rows count from the top while GL counts from the bottom, so y = h*3/4 samples the
    // bottom texels. At 200x100, (50,75) expects 0x20 and (150,25) expects 0xe0.
    struct Case {
      int x, y, level;
    } cases[] = {{w / 4, h * 3 / 4, pattern_.levels[0]},
                 {w * 3 / 4, h * 3 / 4, pattern_.levels[1]},
                 {w / 4, h / 4, pattern_.levels[2]},
                 {w * 3 / 4, h / 4, pattern_.levels[3]}};
    for (const auto& c : cases) {
      ui::Color px = img.pixel(c.x, c.y);
      SCOPED_TRACE(::testing::Message() << "at " << c.x << "," << c.y);
      // A tolerance of 2 absorbs rounding through floating-point colour channels.
      EXPECT_NEAR(px.r * 255, c.level, 2);
      EXPECT_NEAR(px.g * 255, c.level, 2);
      EXPECT_NEAR(px.b * 255, c.level, 2);
    }
  }

  static inline bool ok_ = false;
  Pattern pattern_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<GlSurfaceView> surface_;
};

TEST_F(GlSurface, DrawnPatternIsReadBackAtFirstSizeAndAfterResize) {
  ui::Image first = surface_->read_pixels();
  ASSERT_TRUE(surface_->has_context());
  expect_quadrants(first, 200, 100);

  surface_->set_frame(ui::Rect{0, 0, 64, 160});
  // Only the top-right level changes; it must show because draw re-uploads the texture.
  pattern_.levels[3] = 0x10;  // the texture is updated in place
  ui::Image second = surface_->read_pixels();
  expect_quadrants(second, 64, 160);
  ASSERT_FALSE(pattern_.sizes.empty());
  // The last draw saw the new pixel size, so the resize reached the draw hook.
  EXPECT_EQ(pattern_.sizes.back(), std::make_pair(64, 160));
}

// A surface whose page joins the window once the window is on the screen, as
// a page opened later does, shows its picture there as the first one does:
// X's own screenshots, as the window composes its surfaces.
TEST_F(GlSurface, ASurfaceAddedToTheWindowOnTheScreenShowsItsPictureThere) {
  // Each quadrant's grey as the screen shows it, the surface's top at `top`;
  // the window lies at the screen's origin at scale 1.
  const auto wrong = [](const ui::Image& img, int top, const Pattern& p) {
    // Sample points at the quarter positions of a 200x100 surface, in the same order as levels;
    // top shifts them down to where the surface sits on the screen.
    const int at[4][2] = {{50, 75}, {150, 75}, {50, 25}, {150, 25}};
    std::string out;
    for (int i = 0; i < 4; ++i) {
      const ui::Color c = img.pixel(at[i][0], top + at[i][1]);
      // Compares the green channel with a tolerance of 3 and collects a description of every
      // mismatch; empty text means all four quadrants match.
      if (std::abs(c.g * 255 - p.levels[i]) > 3)
        out += " " + std::to_string(int(c.g * 255)) + " for " + std::to_string(p.levels[i]) + " at " +
               std::to_string(at[i][0]) + "," + std::to_string(top + at[i][1]);
    }
    return out;
  };
  pelora::testing::TempDir dir;
  // Lets the loop run 50 ms between screenshots so the window can compose its surfaces.
  const auto settle = [] { platform::run_loop_for(0.05); };
  ASSERT_EQ(testing::Xvfb::shared().photograph_until(dir.file("first.png"), settle,
                                                     [&](const ui::Image& img) { return wrong(img, 0, pattern_); }),
            "");

  Pattern later_pattern;
  // A different bottom-left level tells the second surface's picture apart from the first one's.
  later_pattern.levels[0] = 0x40;
  // The surface is laid out in its page before the page joins the window.
  auto page = std::make_shared<ui::View>(ui::Rect{0, 120, 200, 100});
  auto later = std::make_shared<GlSurfaceView>(ui::Rect{0, 0, 200, 100});
  later->set_set_up_hook([&](const Gles2& gl) { later_pattern.set_up(gl); });
  later->set_gl_draw_hook([&](const Gles2& gl, int w, int h) { later_pattern.draw(gl, w, h); });
  page->add_subview(later);
  window_->root_view()->add_subview(page);
  EXPECT_EQ(testing::Xvfb::shared().photograph_until(dir.file("both.png"), settle,
                                                     [&](const ui::Image& img) {
                                                       const std::string first = wrong(img, 0, pattern_),
                                                                         second = wrong(img, 120, later_pattern);
                                                       return first.empty() && second.empty()
                                                                  ? std::string()
                                                                  : "first:" + first + "; added later:" + second;
                                                     }),
            "");
  // Removing the page drops the surface's context, which runs the tear-down path.
  page->remove_from_superview();
}

TEST_F(GlSurface, RequestsFromAnotherThreadCoalesceIntoOneQueuedRedraw) {
  (void)surface_->read_pixels();
  platform::drain_main_queue();
  // Many requests while the main thread is busy leave one redraw queued.
  std::thread producer([&] {
    // The main thread is blocked in join while these run, so no request is served; only the first
    // one posts a redraw.
    for (int i = 0; i < 1000; ++i) surface_->request_redraw();
  });
  producer.join();
  EXPECT_EQ(surface_->pending_redraws(), 1);
  // drain_main_queue returns the number of tasks it ran, so 1 shows the requests coalesced into
  // one.
  EXPECT_EQ(platform::drain_main_queue(), 1u);
  EXPECT_EQ(surface_->pending_redraws(), 0);
}

TEST_F(GlSurface, RedrawsAskedAt25HzFromAnotherThreadAreDrawnOnTheMainThread) {
  (void)surface_->read_pixels();
  // Baseline taken after the first draw so only redraws requested from the producer thread are
  // counted.
  const long before = surface_->draws();
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < 25; ++i) {
      surface_->request_redraw();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the picture rate, not a wait
    }
    done = true;
  });
  // Pumps the loop in 10 ms slices for up to 20 s, until the producer is done, nothing is pending,
  // and more than one draw has happened.
  ASSERT_TRUE(pelora::testing::wait_until(
      [&] {
        platform::run_loop_for(0.01);
        return done && surface_->pending_redraws() == 0 && surface_->draws() > before + 1;
      },
      std::chrono::seconds(20)));
  producer.join();
  // The draw hook ran on this test's thread, the one that pumps the main loop.
  EXPECT_EQ(pattern_.draw_thread, std::this_thread::get_id());
  // At most one draw per request plus one, since coalescing can merge requests but the count of
  // draws must stay within that bound.
  EXPECT_LE(surface_->draws() - before, 25 + 1);
}

TEST_F(GlSurface, ViewGoneBeforeAQueuedRedrawIsServed) {
  // The redraw is queued and the view released before the queue is drained; the expired weak
  // pointer makes the task return without touching the widget.
  surface_->request_redraw();
  surface_->remove_from_superview();
  surface_.reset();
  platform::drain_main_queue();  // must not touch the released view
}

}  // namespace
}  // namespace pelora::media
