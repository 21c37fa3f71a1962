// The renderer drawing through Mesa under a private Xvfb: pictures read back
// from the surface against the conversion the shader promises.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/live/render/open_gl_view20.h"
#include "app/live/render/xvfb_window_test.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

struct Yuv {
  uint8_t y, u, v;
};

// One 8-bit channel as the shader's matrix gives it (Y as read, U and V
// centred on 0.5).
struct Rgb {
  int r, g, b;
};
Rgb expectedRgb(Yuv p) {
  const double y = p.y / 255.0, u = p.u / 255.0 - 0.5, v = p.v / 255.0 - 0.5;
  auto px = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
  return {px(y + 1.13983 * v), px(y - 0.39465 * u - 0.58060 * v), px(y + 2.03211 * u)};
}

// An I420 frame built from a function of the luma position and one of the
// chroma position, V at width x height x 5 / 4 as the view reads it (for
// odd sizes that is not right after U).
template <class LumaFn, class ChromaFn>
std::vector<uint8_t> makeFrame(int w, int h, LumaFn luma, ChromaFn chroma) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 5 / 4 + static_cast<size_t>(w / 2) * (h / 2));
  uint8_t* u = f.data() + w * h;
  uint8_t* v = f.data() + w * h * 5 / 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[y * w + x] = luma(x, y);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      Yuv c = chroma(x, y);
      u[y * (w / 2) + x] = c.u;
      v[y * (w / 2) + x] = c.v;
    }
  return f;
}

class RendererGl : public testing::XvfbWindowTest {
 protected:
  // A view showing `w` x `h` picture pixels 1:1 inside its one-pixel border.
  std::shared_ptr<OpenGLView20> shownView(int w, int h, OpenGLView20::Shaders shaders = OpenGLView20::defaultShaders()) {
    auto view = std::make_shared<OpenGLView20>(ui::Rect{0, 0, double(w + 2), double(h + 2)}, shaders);
    window_->root_view()->add_subview(view);
    (void)view->read_pixels();  // the context and the set-up
    return view;
  }
  ui::Image draw(OpenGLView20& view, const std::vector<uint8_t>& frame, int w, int h) {
    view.displayYUV420pData(frame.data(), w, h);
    return view.read_pixels();
  }
  static void expectPixel(const ui::Image& img, int x, int y, Rgb want) {
    ui::Color c = img.pixel(x, y);
    SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
    EXPECT_NEAR(std::lround(c.r * 255), want.r, 1);
    EXPECT_NEAR(std::lround(c.g * 255), want.g, 1);
    EXPECT_NEAR(std::lround(c.b * 255), want.b, 1);
  }

};

TEST_F(RendererGl, ColourBarsMatchTheShaderMatrix) {
  const Yuv bars[] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  const int w = 320, h = 32, bar = w / 8;
  auto frame = makeFrame(
      w, h, [&](int x, int) { return bars[x / bar].y; }, [&](int x, int) { return bars[x * 2 / bar]; });
  auto view = shownView(w, h);
  ASSERT_TRUE(view->setUpDone());
  ASSERT_FALSE(view->setUpFailed());
  ui::Image img = draw(*view, frame, w, h);
  ASSERT_EQ(img.pixel_width(), w + 2);
  for (int i = 0; i < 8; ++i) expectPixel(img, 1 + i * bar + bar / 2, 1 + h / 2, expectedRgb(bars[i]));
}

// Distinct luma per pixel and chroma per 16 x 16 block, read at points all
// over the picture: planes taken from the wrong offset, rows read with the
// wrong stride or the picture upside down all show.
TEST_F(RendererGl, FramesOfAnySizeDrawRightAndTexturesAreReusedWhileTheSizeStays) {
  auto luma = [](int x, int y) { return static_cast<uint8_t>(16 + (x * 7 + y * 13) % 220); };
  auto chroma = [](int cx, int cy) {
    return Yuv{0, static_cast<uint8_t>(64 + (cx / 8) * 37 % 128), static_cast<uint8_t>(64 + (cy / 8) * 53 % 128)};
  };
  auto view = shownView(352, 288);
  const auto big = makeFrame(352, 288, luma, chroma);
  for (int round = 0; round < 2; ++round) {
    ui::Image img = draw(*view, big, 352, 288);
    for (int y : {8, 136, 280})
      for (int x : {8, 168, 344}) {
        Yuv c = chroma(x / 2, y / 2);
        expectPixel(img, 1 + x, 1 + y, expectedRgb({luma(x, y), c.u, c.v}));
      }
  }
  EXPECT_EQ(view->textureAllocations(), 1);

  // 5 x 3: rows of 5 luma and 2 chroma bytes, packed. Each picture pixel
  // covers 21 x 21 view pixels whose centre is the texel's centre.
  const int cell = 21;
  view->set_frame(ui::Rect{0, 0, 5 * cell + 2, 3 * cell + 2});
  const auto odd = makeFrame(5, 3, luma, [](int, int) { return Yuv{0, 128, 128}; });
  ui::Image img = draw(*view, odd, 5, 3);
  EXPECT_EQ(view->videoW(), 5u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) expectPixel(img, 1 + x * cell + cell / 2, 1 + y * cell + cell / 2,
                                            expectedRgb({luma(x, y), 128, 128}));
  EXPECT_EQ(view->textureAllocations(), 2);
}

TEST_F(RendererGl, ZoomShowsThePartOfThePictureAroundThePoint) {
  // 6 x 6 texels of distinct grey; a zoom of 1.5 shows 4 x 4 of them.
  const int cell = 21;
  auto luma = [](int x, int y) { return static_cast<uint8_t>(20 + x * 30 + y * 5); };
  const auto frame = makeFrame(6, 6, luma, [](int, int) { return Yuv{0, 128, 128}; });
  struct Case {
    float x, y;
    int firstColumn, firstRow;
  } cases[] = {{0.5f, 0.5f, 1, 1}, {0.9f, 0.5f, 2, 1}, {0.5f, 0.95f, 1, 0}};
  auto view = shownView(4 * cell, 4 * cell);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "zoom at " << c.x << "," << c.y);
    view->scaleWithScaleRatio(1.5f, c.x, c.y);
    ui::Image img = draw(*view, frame, 6, 6);
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col) {
        uint8_t g = luma(c.firstColumn + col, c.firstRow + row);
        expectPixel(img, 1 + col * cell + cell / 2, 1 + row * cell + cell / 2, expectedRgb({g, 128, 128}));
      }
  }
}

TEST_F(RendererGl, ClearFrameShowsLightGreyUntilTheNextFrame) {
  auto view = shownView(16, 16);
  const auto frame = makeFrame(16, 16, [](int, int) { return uint8_t{30}; }, [](int, int) { return Yuv{0, 128, 128}; });
  draw(*view, frame, 16, 16);
  view->clearFrame();
  platform::drain_main_queue();
  expectPixel(view->read_pixels(), 8, 8, {219, 219, 219});
  expectPixel(draw(*view, frame, 16, 16), 8, 8, {30, 30, 30});
}

// The video views of one window share their GL objects (textures and
// programs live as long as any context of the window), so a view that goes,
// or leaves its window and with it its context, must delete its own: a page
// that is left and made again would otherwise keep the textures of every
// view it ever showed.
TEST_F(RendererGl, AViewThatGoesOrLeavesItsWindowDeletesItsTexturesAndProgram) {
  // A view that stays, to look at the shared objects after the other went.
  auto keeper = shownView(16, 16);
  const auto objects = [&] {
    int n = 0;
    keeper->with_context([&](const media::Gles2& gl) {
      for (GLuint id = 1; id < 512; ++id) n += (gl.glIsTexture(id) ? 1 : 0) + (gl.glIsProgram(id) ? 1 : 0);
    });
    return n;
  };
  const int before = objects();
  const int w = 64, h = 36;
  const auto frame = makeFrame(w, h, [](int, int) { return uint8_t{90}; }, [](int, int) { return Yuv{0, 128, 128}; });
  for (const bool released : {true, false, true, false}) {
    SCOPED_TRACE(released ? "view released" : "view out of its window and back");
    auto view = shownView(w, h);
    draw(*view, frame, w, h);
    // Its textures and program (and the surface's own), seen from the other view.
    ASSERT_GE(objects(), before + 4);
    view->remove_from_superview();
    if (released) view.reset();
    platform::drain_main_queue();
    EXPECT_EQ(objects(), before);
    if (released) continue;
    // Shown again, it sets up afresh and draws.
    window_->root_view()->add_subview(view);
    expectPixel(draw(*view, frame, w, h), 1 + w / 2, 1 + h / 2, expectedRgb({90, 128, 128}));
    view->remove_from_superview();
  }
  platform::drain_main_queue();
  EXPECT_EQ(objects(), before);
}

TEST_F(RendererGl, AShaderThatDoesNotBuildFailsTheViewWithoutEndingTheProcess) {
  struct Case {
    const char* name;
    OpenGLView20::Shaders shaders;
  } cases[] = {
      {"fragment does not compile", {OpenGLView20::defaultShaders().vertex, "void main(void) { nonsense; }"}},
      {"vertex missing", {nullptr, OpenGLView20::defaultShaders().fragment}},
      {"does not link", {OpenGLView20::defaultShaders().vertex,
                         "varying lowp vec2 Elsewhere; void main(void) { gl_FragColor = vec4(Elsewhere, 0.0, 1.0); }"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = shownView(16, 16, c.shaders);
    EXPECT_TRUE(view->setUpDone());
    EXPECT_TRUE(view->setUpFailed());
    std::vector<uint8_t> frame(16 * 16 * 3 / 2, 0x80);
    view->displayYUV420pData(frame.data(), 16, 16);
    EXPECT_EQ(view->framesUploaded(), 0);
    view->remove_from_superview();
  }
}

}  // namespace
}  // namespace pelora::app
