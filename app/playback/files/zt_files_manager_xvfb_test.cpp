// The files page in a real window on an X server, photographed through X:
// the by-time grid shows the thumbnails in its cells, the recording mark on
// the recording and the "today" mark in the header of today's section; the
// view in front is all the page shows, the one behind it adds no pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/playback/files/testing/files_fixture.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/files/file_attributes.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

bool near(ui::Color a, ui::Color b, double tolerance) {
  return std::abs(a.r - b.r) < tolerance && std::abs(a.g - b.g) < tolerance && std::abs(a.b - b.b) < tolerance;
}

TEST(FilesPageOnX, TheTimeGridShowsThumbnailsTheRecordingMarkAndToday) {
  auto* server = &media::testing::Xvfb::shared();
  if (!server->ok()) GTEST_SKIP() << "Xvfb did not start";
  if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
  pelora::testing::TempDir dir;
  platform::set_paths_root(dir.path());
  ui::Screen::configure({320, 568}, 1);
  ui::Driver driver;
  // Today's files by the app's day (four hours back from now).
  const double today = driver.clock().wall_ms() / 1000.0 - 4 * 3600;
  ASSERT_TRUE(filestest::writeRecording("2026-01-01 10-00-00-000.mp4", today));
  ASSERT_TRUE(filestest::writeSnapshot("2026-01-01-10-00-01-000.jpg", today - 1));
  registerFilesScenes();
  registerShellScenes();
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("FilesManagerNavigationController"));
  ASSERT_NE(nav, nullptr);
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  auto* page = dynamic_cast<ZTFilesManagerViewController*>(nav->view_controllers().front().get());
  ASSERT_NE(page, nullptr);
  const std::string thumb = filestest::thumbFolder() + "/2026-01-01-10-00-01-000.jpg";
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    driver.advance(20);
    return page->loaded() && std::filesystem::exists(thumb) &&
           std::filesystem::exists(filestest::thumbFolder() + "/2026-01-01 10-00-00-000.jpg");
  }));
  driver.advance(300);

  auto* video = dynamic_cast<ZTFileMangerCollectionViewCell*>(page->timeColloectionView->cell_for_item({0, 0}));
  auto* picture = dynamic_cast<ZTFileMangerCollectionViewCell*>(page->timeColloectionView->cell_for_item({0, 1}));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(video->fileBean->isVideo);
  EXPECT_TRUE(picture->playImageView->hidden());
  auto* header = dynamic_cast<ZTCollectionHeaderReusableView*>(
      page->timeColloectionView->supplementary_for(ui::SupplementaryKind::Header, 0));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->todayLabel->text_content(), "今天");
  const ui::Image small = ui::Image::from_file(thumb);
  const ui::Color middle = small.pixel(small.pixel_width() / 2, small.pixel_height() / 2);

  // What the screen must show; empty when it all does.
  const ui::Rect win = window->frame();
  auto missing = [&](const ui::Image& img) {
    std::string out;
    auto pixel = [&](const ui::View& v, ui::Point p) {
      const ui::Point w = v.convert_point_to(p, nullptr);
      return img.pixel(ui::Screen::to_pixels(win.x() + w.x), ui::Screen::to_pixels(win.y() + w.y));
    };
    // The snapshot's cell shows its thumbnail: the middle of the picture.
    const ui::Rect pic = picture->pictureImageView->bounds();
    if (!near(pixel(*picture->pictureImageView, {pic.mid_x(), pic.mid_y()}), middle, 0.12)) out += " thumbnail";
    // The recording's mark: the grey triangle over its picture.
    const ui::Rect mark = video->playImageView->bounds();
    if (!near(pixel(*video->playImageView, {mark.mid_x() + 1, mark.mid_y()}), ui::Color::from_hex("#6b6b6b"), 0.08))
      out += " recording-mark";
    if (near(pixel(*video->pictureImageView, {4, 4}), ui::Color::black(), 0.05)) out += " recording-thumbnail";
    // "今天" in the section's header, drawn in its blue.
    bool blue = false;
    const ui::Rect label = header->todayLabel->bounds();
    for (double y = 0; y < label.height() && !blue; y += 0.5)
      for (double x = 0; x < 40 && !blue; x += 0.5)
        blue = near(pixel(*header->todayLabel, {x, y}), ui::Color::from_hex("#4a96e5"), 0.12);
    if (!blue) out += " today";
    return out;
  };
  EXPECT_EQ(server->photograph_until(dir.file("grid.png"), [&] { driver.settle(); }, missing), "");

  ui::set_root_view_controller(*window, nullptr);
  window->set_hidden(true);
  ui::SceneRegistry::clear();
  platform::clear_creation_date_overrides();
}


// The page with `files` in its folder, the by-time view in front or (after a
// tap on the switch) the by-type view. The view behind must add nothing to
// the screen: it is photographed once with that view taken off the screen
// and then as the page draws itself, and the two pictures must be the same.
struct FrontCase {
  const char* name;
  bool files;
  bool byType;
};

class FilesPageFront : public ::testing::TestWithParam<FrontCase> {};

TEST_P(FilesPageFront, TheViewBehindAddsNothingToTheScreen) {
  const FrontCase& c = GetParam();
  auto* server = &media::testing::Xvfb::shared();
  if (!server->ok()) GTEST_SKIP() << "Xvfb did not start";
  if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
  pelora::testing::TempDir dir;
  platform::set_paths_root(dir.path());
  ui::Screen::configure({320, 568}, 1);
  ui::Driver driver;
  const double today = driver.clock().wall_ms() / 1000.0 - 4 * 3600;
  if (c.files) {
    ASSERT_TRUE(filestest::writeRecording("2026-01-01 10-00-00-000.mp4", today));
    ASSERT_TRUE(filestest::writeSnapshot("2026-01-01-10-00-01-000.jpg", today - 1));
  }
  registerFilesScenes();
  registerShellScenes();
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("FilesManagerNavigationController"));
  ASSERT_NE(nav, nullptr);
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  auto* page = dynamic_cast<ZTFilesManagerViewController*>(nav->view_controllers().front().get());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    driver.advance(20);
    return page->loaded() &&
           (!c.files || std::filesystem::exists(filestest::thumbFolder() + "/2026-01-01-10-00-01-000.jpg"));
  }));
  if (c.byType) page->onSequenceStyleButtonClick();
  driver.advance(300);
  ASSERT_EQ(page->isSequenceByStyle, c.byType);
  ui::View& behind = c.byType ? *page->sequenceByTime : *page->sequenceByStyle;

  const ui::Rect win = window->frame();
  const ui::Rect content = page->contentView->convert_rect_to(page->contentView->bounds(), nullptr);
  const int x0 = ui::Screen::to_pixels(win.x() + content.x()), y0 = ui::Screen::to_pixels(win.y() + content.y());
  const int w = ui::Screen::to_pixels(content.width()), h = ui::Screen::to_pixels(content.height());
  // Two shots in a row that agree: X shows the page's last frame.
  ui::Image previous;
  auto sameAs = [&](const ui::Image& want, const ui::Image& img) {
    if (want.empty()) return std::string(" no earlier shot");
    int differ = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        if (!near(img.pixel(x, y), want.pixel(x, y), 0.1)) ++differ;
    return differ > 8 ? " " + std::to_string(differ) + " pixels differ" : std::string();
  };
  const bool wasHidden = behind.hidden();
  behind.set_hidden(true);
  ASSERT_EQ(server->photograph_until(dir.file("alone.png"), [&] { driver.settle(); },
                                     [&](const ui::Image& img) {
                                       std::string out = sameAs(previous, img);
                                       previous = img;
                                       return out;
                                     }),
            "");
  const ui::Image alone = previous;
  behind.set_hidden(wasHidden);
  EXPECT_EQ(server->photograph_until(dir.file("page.png"), [&] { driver.settle(); },
                                     [&](const ui::Image& img) { return sameAs(alone, img); }),
            "")
      << "the " << (c.byType ? "by-time" : "by-type") << " view shows through";

  ui::set_root_view_controller(*window, nullptr);
  window->set_hidden(true);
  ui::SceneRegistry::clear();
  platform::clear_creation_date_overrides();
}

INSTANTIATE_TEST_SUITE_P(Views, FilesPageFront,
                         ::testing::Values(FrontCase{"EmptyByTime", false, false},
                                           FrontCase{"EmptyByType", false, true},
                                           FrontCase{"FilesByTime", true, false},
                                           FrontCase{"FilesByType", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelora::app
