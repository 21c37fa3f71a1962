// The renderer's own arithmetic and its refusals, on Qt's offscreen platform
// (no OpenGL needed); the drawing itself is checked under Xvfb in
// open_gl_view20_gl_test.cpp.
#include "app/live/render/open_gl_view20.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

class RendererHeadless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::Application::ensure_headless();
  }
};

// Texture coordinates as stored: (s, t downwards) for top-left, top-right,
// bottom-left, bottom-right.
TEST_F(RendererHeadless, ZoomMovesTheVisibleWindowAndKeepsItInsideThePicture) {
  struct Case {
    float ratio, x, y;
    float s0, s1, tTop, tBottom;
  } cases[] = {
      {1.5f, 0.5f, 0.5f, 1 / 6.f, 5 / 6.f, 1 / 6.f, 5 / 6.f},  // the middle two thirds
      {1.5f, 0.9f, 0.5f, 1 / 3.f, 1.f, 1 / 6.f, 5 / 6.f},      // pushed back from the right edge
      {1.5f, 0.1f, 0.5f, 0.f, 2 / 3.f, 1 / 6.f, 5 / 6.f},      // and from the left edge
      {2.0f, 0.5f, 0.9f, 0.25f, 0.75f, 0.f, 0.5f},             // top edge (y counts from the bottom)
      {2.0f, 0.5f, 0.1f, 0.25f, 0.75f, 0.5f, 1.f},             // bottom edge
      {4.0f, 0.25f, 0.75f, 0.125f, 0.375f, 0.125f, 0.375f},
      {1.0f, 0.9f, 0.9f, 0.f, 1.f, 0.f, 1.f},                  // 1 or less: the whole picture
      {0.5f, 0.2f, 0.2f, 0.f, 1.f, 0.f, 1.f},
  };
  OpenGLView20 view(ui::Rect{0, 0, 160, 90});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ratio " << c.ratio << " at " << c.x << "," << c.y);
    view.scaleWithScaleRatio(3.0f, 0.3f, 0.3f);  // something else first
    view.scaleWithScaleRatio(c.ratio, c.x, c.y);
    const auto v = view.coordVertices();
    const float expected[8] = {c.s0, c.tTop, c.s1, c.tTop, c.s0, c.tBottom, c.s1, c.tBottom};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[i], expected[i], 1e-5) << "value " << i;
  }
}

TEST_F(RendererHeadless, PositionsAreStoredWithTFlippedAndNullKeepsThem) {
  OpenGLView20 view(ui::Rect{0, 0, 160, 90});
  const float corners[8] = {0.1f, 0.9f, 0.7f, 0.9f, 0.1f, 0.2f, 0.7f, 0.2f};
  view.setPositionWithCoord(corners);
  const std::array<float, 8> stored{0.1f, 0.1f, 0.7f, 0.1f, 0.1f, 0.8f, 0.7f, 0.8f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(view.coordVertices()[i], stored[i], 1e-6);
  view.setPositionWithCoord(nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(view.coordVertices()[i], stored[i], 1e-6);
}

TEST_F(RendererHeadless, FramesOutsideAWindowOrWithoutAContextAreDropped) {
  auto view = std::make_shared<OpenGLView20>(ui::Rect{0, 0, 160, 90});
  std::vector<uint8_t> frame(352 * 288 * 3 / 2, 0x80);
  view->displayYUV420pData(frame.data(), 352, 288);  // in no window
  view->clearFrame();
  EXPECT_EQ(view->framesUploaded(), 0);
  EXPECT_EQ(view->videoW(), 0u);

  ui::Window window(ui::Rect{0, 0, 320, 240});
  window.set_root_view(std::make_shared<ui::View>());
  window.root_view()->add_subview(view);
  window.make_key_and_visible();
  view->displayYUV420pData(frame.data(), 352, 288);  // no OpenGL on this platform
  view->displayYUV420pData(nullptr, 352, 288);
  view->displayYUV420pData(frame.data(), 0, 288);
  EXPECT_EQ(view->framesUploaded(), 0);
}

TEST_F(RendererHeadless, FollowsTheFrameOfTheSiblingTaggedForIt) {
  auto parent = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 240});
  auto placeholder = std::make_shared<ui::View>(ui::Rect{10, 20, 100, 60});
  placeholder->set_tag(OpenGLView20::kLayoutTag);
  auto view = std::make_shared<OpenGLView20>(ui::Rect{0, 0, 50, 50});
  parent->add_subview(placeholder);
  parent->add_subview(view);
  view->layout_subviews();
  EXPECT_EQ(view->frame(), (ui::Rect{10, 20, 100, 60}));

  auto lone = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 240});
  auto other = std::make_shared<OpenGLView20>(ui::Rect{0, 0, 50, 50});
  lone->add_subview(other);
  other->layout_subviews();
  EXPECT_EQ(other->frame(), (ui::Rect{0, 0, 50, 50}));
}

}  // namespace
}  // namespace pelora::app
