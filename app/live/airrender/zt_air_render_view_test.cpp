// The render view's ownership of the frames it is given and its size
// limits, on Qt's offscreen platform (no OpenGL needed); its drawing is
// checked under Xvfb in zt_air_render_view_gl_test.cpp.
#include "app/live/airrender/zt_air_render_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// An allocator that knows which of its buffers are still out.
struct CountingAllocator {
  // Every buffer handed out and not yet released. SetUp empties it before each test, so each test
  // checks only its own buffers.
  static inline std::set<void*> live;
  static ZTAirRenderView::Buffer allocate(size_t bytes) {
    void* p = std::malloc(bytes);
    // Filled so that any read of the buffer sees set bytes.
    std::memset(p, 0x80, bytes);
    live.insert(p);
    // Installs release as the deleter, so each free done by the view shows up as a removal from
    // live.
    return ZTAirRenderView::Buffer(static_cast<uint8_t*>(p), ZTAirRenderView::Release{&release});
  }
  static void release(void* p) {
    live.erase(p);
    std::free(p);
  }
};

class AirRenderHeadless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::Application::ensure_headless();
  }
  void SetUp() override { CountingAllocator::live.clear(); }
};

TEST_F(AirRenderHeadless, EveryFrameHandedInIsFreedWhetherDrawnOrDropped) {
  // Never added to a window, so its frames take the "in no window" drop.
  auto loose = std::make_shared<ZTAirRenderView>(ui::Rect{0, 0, 160, 90});
  ui::Window window(ui::Rect{0, 0, 320, 240});
  window.set_root_view(std::make_shared<ui::View>());
  auto shown = std::make_shared<ZTAirRenderView>(ui::Rect{0, 0, 160, 90});
  window.root_view()->add_subview(shown);
  // The window is shown, but the offscreen platform has no OpenGL, so this view never completes
  // set-up and drops its frames too.
  window.make_key_and_visible();

  struct Case {
    const char* name;
    ZTAirRenderView* view;
    int64_t width, height;
  } cases[] = {
      {"in no window", loose.get(), 352, 288},
      {"in a window without OpenGL", shown.get(), 352, 288},
      {"width past the limit", shown.get(), 4097, 16},
      {"area past the limit", shown.get(), 4096, 3073},
      {"no width", shown.get(), 0, 288},
      {"negative height", shown.get(), 352, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The size only has to be allocatable. Plausible sizes get a real I420 length (352x288 gives
    // 152064 bytes) and the rest get 16 bytes.
    const size_t bytes = c.width > 0 && c.height > 0 && c.width * c.height <= 4096 * 4096
                             ? static_cast<size_t>(c.width * c.height * 3 / 2)
                             : 16;
    c.view->displayYUV420pData(CountingAllocator::allocate(bytes), c.width, c.height);
    EXPECT_TRUE(CountingAllocator::live.empty());
    // Each plane gets a quarter of that plus one, so no plane is empty. The 16-byte case gives 5
    // bytes per plane.
    const size_t plane = bytes / 4 + 1;
    c.view->displayYUV420pDataY(CountingAllocator::allocate(plane), CountingAllocator::allocate(plane),
                                CountingAllocator::allocate(plane), c.width, c.height);
    EXPECT_TRUE(CountingAllocator::live.empty());
    // Nothing reaches the GPU in any case, yet every buffer above was freed.
    EXPECT_EQ(c.view->framesUploaded(), 0);
  }
  // A missing plane: the other two are still freed.
  shown->displayYUV420pDataY(CountingAllocator::allocate(64), nullptr, CountingAllocator::allocate(16), 8, 8);
  EXPECT_TRUE(CountingAllocator::live.empty());
  // clearFrame must also return on views that never set up, one of them in no window.
  shown->clearFrame();
  loose->clearFrame();
  // No frame was drawn and no size accepted, so the recorded width is still zero.
  EXPECT_EQ(shown->videoW(), 0u);
}

TEST_F(AirRenderHeadless, SizesStopAtWhatTheLiveWindowsHold) {
  struct Case {
    int64_t width, height;
    bool accepted;
  } cases[] = {
      {1, 1, true},        {4096, 3072, true},  {3072, 4096, true}, {4096, 3073, false},
      {4097, 1, false},    {1, 4097, false},    {0, 10, false},     {10, -1, false},
      {65536, 65536, false},  // the product would wrap 32 bits
      {INT64_MAX, 2, false},
  };
  ZTAirRenderView view(ui::Rect{0, 0, 16, 16});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    // 3072x4096 is accepted because its area equals kMaxArea and its width is within kMaxWidth.
    // 4096x3073 is one row of 4096 past that area.
    EXPECT_EQ(ZTAirRenderView::sizeAccepted(c.width, c.height), c.accepted);
    // setVideoSize takes uint32_t, so sizes that would not survive the cast are checked through
    // sizeAccepted only.
    if (c.width < 0 || c.height < 0 || c.width > UINT32_MAX || c.height > UINT32_MAX) continue;
    // For sizes that fit, setVideoSize accepts exactly what sizeAccepted accepts, and only an
    // accepted size changes the recorded width.
    EXPECT_EQ(view.setVideoSize(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height)), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(view.videoW(), static_cast<uint32_t>(c.width));
    }
  }
}

}  // namespace
}  // namespace pelora::app

