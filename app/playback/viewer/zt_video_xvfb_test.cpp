// The local video page in a real window on a private X server, photographed
// through X a second apart: the picture area shows the recording moving on,
// and the slider's thumb has moved.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/playback/files/testing/files_fixture.h"
#include "app/playback/mp4/testing/mp4_clips.h"
#include "app/playback/viewer/zt_picture_view_controller.h"
#include "app/playback/viewer/zt_video_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/files/file_attributes.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "player/core/player_sdk_func.h"

namespace pelora::app {
namespace {

double distance(ui::Color a, ui::Color b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST(VideoPageOnX, ThePictureAndTheSliderMoveWithinASecond) {
  static auto* server = new media::testing::Xvfb();  // lives as long as Qt's connection
  if (!server->ok()) GTEST_SKIP() << "Xvfb did not start";
  if (!pelora::testing::have_program("import") || !pelora::testing::have_program("ffmpeg"))
    GTEST_SKIP() << "no ImageMagick or ffmpeg";
  SNPlayer_Init();
  pelora::testing::TempDir dir;
  platform::set_paths_root(dir.path());
  ui::Screen::configure({320, 568}, 1);
  ui::Driver driver;
  ASSERT_TRUE(mp4clips::recorderClip(filestest::saveFolder() + "/r.mp4", dir.path(), 250, 25, 25));
  registerFilesScenes();
  registerFileViewerScenes();
  registerShellScenes();
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("FilesManagerNavigationController"));
  ASSERT_NE(nav, nullptr);
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  auto* files = dynamic_cast<ZTFilesManagerViewController*>(nav->view_controllers().front().get());
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    driver.advance(20);
    return files->loaded();
  }));
  driver.advance(600);

  // Steps the clock as the port's two threads park on it, running the page.
  auto run = [&](int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
      while (driver.clock().sleepers() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      driver.settle();
      driver.clock().advance(1);
    }
    driver.settle();
  };
  driver.tap(files->timeColloectionView->cell_for_item({0, 0}));
  run(1200);
  auto* page = dynamic_cast<ZTVideoViewController*>(nav->top());
  ASSERT_NE(page, nullptr);
  ASSERT_GT(page->picturesTaken(), 0);
  auto* gl = dynamic_cast<ZTAirPlayerView*>(page->playerView.get());
  ASSERT_NE(gl, nullptr);
  ASSERT_GT(gl->framesUploaded(), 0);

  const ui::Rect win = window->frame();
  auto pixel = [&](const ui::Image& img, const ui::View& v, ui::Point p) {
    const ui::Point w = v.convert_point_to(p, nullptr);
    return img.pixel(ui::Screen::to_pixels(win.x() + w.x), ui::Screen::to_pixels(win.y() + w.y));
  };
  // The picture area on a grid, and the slider's middle row.
  auto pictureGrid = [&](const ui::Image& img) {
    std::vector<ui::Color> out;
    const ui::Rect b = page->playerView->bounds();
    for (int gy = 1; gy < 12; ++gy)
      for (int gx = 1; gx < 12; ++gx) out.push_back(pixel(img, *page->playerView, {b.width() * gx / 12, b.height() * gy / 12}));
    return out;
  };
  auto sliderRow = [&](const ui::Image& img) {
    std::vector<ui::Color> out;
    const ui::Rect b = page->slider->bounds();
    for (double x = 2; x < b.width() - 2; x += 1) out.push_back(pixel(img, *page->slider, {x, b.height() / 2}));
    return out;
  };
  auto changed = [](const std::vector<ui::Color>& a, const std::vector<ui::Color>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += distance(a[i], b[i]);
    return sum;
  };

  std::vector<ui::Color> firstPicture, firstSlider;
  const double firstValue = page->slider->value();
  EXPECT_EQ(server->photograph_until(dir.file("first.png"), [&] { run(5); },
                                     [&](const ui::Image& img) {
                                       firstPicture = pictureGrid(img);
                                       firstSlider = sliderRow(img);
                                       // A picture, not the empty grey or black.
                                       double spread = 0;
                                       for (const auto& c : firstPicture) spread += distance(c, firstPicture[0]);
                                       return spread > 1.0 ? "" : " picture";
                                     }),
            "");
  run(1000);
  EXPECT_GE(page->slider->value(), firstValue + 1);
  EXPECT_EQ(server->photograph_until(dir.file("second.png"), [&] { driver.settle(); },
                                     [&](const ui::Image& img) {
                                       std::string out;
                                       if (changed(pictureGrid(img), firstPicture) < 1.0) out += " picture-unchanged";
                                       if (changed(sliderRow(img), firstSlider) < 0.5) out += " thumb-unmoved";
                                       return out;
                                     }),
            "");

  mp4clips::withClockRunning(driver.clock(), [&] {
    ui::set_root_view_controller(*window, nullptr);
    window->set_hidden(true);
    nav.reset();
  });
  ui::SceneRegistry::clear();
}

}  // namespace
}  // namespace pelora::app
