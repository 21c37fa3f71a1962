/*
 * Tests the built-in drawings under a headless driver. Every name in names.txt must render
 * something visible at 24 points, and chosen names at chosen sizes must show expected colours at
 * sampled points. Installing to a folder and serving from memory must both make ui::Image::named
 * answer, including for a folder that cannot be created. Finally, the build's check script must
 * accept code that names only existing drawings and refuse other code.
 */
#include "platform/media/icons/icons.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/test_support.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"

namespace pelora::media {
namespace {

class Icons : public ::testing::Test {
 protected:
  ui::Driver driver_;  // the headless application
};

TEST_F(Icons, EveryListedNameHasADrawingThatRenders) {
  // If the list cannot be opened, the loop reads nothing and the count check at the end fails the
  // test.
  std::ifstream list(pelora::testing::source_dir() + "/platform/media/icons/names.txt");
  std::string name;
  int listed = 0;
  while (std::getline(list, name)) {
    if (name.empty()) continue;
    ++listed;
    SCOPED_TRACE(name);
    ui::Image img = icon(name);
    ASSERT_FALSE(img.empty());
    // Expects each listed drawing's own width to be 24 points, compared through to_pixels so the
    // test holds at any screen scale.
    EXPECT_EQ(img.pixel_width(), ui::Screen::to_pixels(24));
    // Something is drawn: not every pixel is transparent.
    bool drawn = false;
    // Needs alpha above one half, so faint antialiased edges alone do not count as drawn.
    for (int y = 0; y < img.pixel_height() && !drawn; ++y)
      for (int x = 0; x < img.pixel_width() && !drawn; ++x) drawn = img.pixel(x, y).a > 0.5;
    EXPECT_TRUE(drawn);
  }
  EXPECT_GT(listed, 0);
}

TEST_F(Icons, SizeScaleAndStateColours) {
  struct Case {
    std::string name;
    ui::Size size;
    double x, y;  // a point (fraction of the size) on the drawing
    ui::Color colour;
  } cases[] = {
      {"slider_thumb", {}, 0.5, 0.5, ui::Color::rgb(0x6b, 0x6b, 0x6b)},
      {"slider_thumb.png", {40, 40}, 0.5, 0.5, ui::Color::rgb(0x6b, 0x6b, 0x6b)},
      // The dark tool bars' buttons: white, and light blue when selected,
      // also when the name ends in a number.
      {"live_tabBar_1_selected", {30, 30}, 0.8, 0.5, ui::Color::rgb(0x6b, 0xa9, 0xe8)},
      {"live_tabBar_2", {30, 30}, 0.3, 0.5, ui::Color::white()},
      {"live_tabBar_2_selected", {30, 30}, 0.3, 0.5, ui::Color::rgb(0x6b, 0xa9, 0xe8)},
      // A light bar's button keeps its grey, and its selected image the app's blue.
      {"record_slow", {30, 30}, 0.4, 0.5, ui::Color::rgb(0x6b, 0x6b, 0x6b)},
      {"record_slow_selected", {30, 30}, 0.4, 0.5, ui::Color::rgb(0x4a, 0x96, 0xe5)},
      {"play", {44, 44}, 0.5, 0.5, ui::Color::rgb(0x6b, 0x6b, 0x6b)},
      {"btn_navigation_menu@2x.png", {44, 44}, 0.5, 0.5, ui::Color::white()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Image img = icon(c.name, c.size);
    ASSERT_FALSE(img.empty());
    // A default size falls back to 24, the drawings' own width.
    const double w = c.size.width > 0 ? c.size.width : 24;
    EXPECT_EQ(img.pixel_width(), ui::Screen::to_pixels(w));
    // The point size equals the size asked, whatever the screen scale.
    EXPECT_DOUBLE_EQ(img.size().width, w);
    // The sample point is the fraction times the pixel size, truncated. For example 0.8 of 60
    // pixels gives column 48.
    ui::Color px = img.pixel(static_cast<int>(img.pixel_width() * c.x), static_cast<int>(img.pixel_height() * c.y));
    // A tolerance of 0.02 per channel is about 5 of 255, which leaves room for antialiasing.
    EXPECT_NEAR(px.r, c.colour.r, 0.02);
    EXPECT_NEAR(px.g, c.colour.g, 0.02);
    EXPECT_NEAR(px.b, c.colour.b, 0.02);
  }
  EXPECT_TRUE(icon("no_such_picture").empty());
  EXPECT_FALSE(has_icon("no_such_picture"));
}

TEST_F(Icons, InstalledImagesAreFoundByName) {
  pelora::testing::TempDir dir;
  // The folder does not exist yet; installing must create it.
  ASSERT_TRUE(install_icon_images(dir.file("images")));
  // Asked without an extension, yet found among files named with the scale's suffix.
  ui::Image img = ui::Image::named("live_tabBar_0_selected");
  ASSERT_FALSE(img.empty());
  EXPECT_DOUBLE_EQ(img.size().width, 24);
  EXPECT_FALSE(ui::Image::named("laggy_hint_close.png").empty());
}

// A data folder the app cannot write (here one whose parent is a file) must
// not cost the app its pictures: they are served from the program itself.
TEST_F(Icons, ServedImagesNeedNoWritableFolder) {
  pelora::testing::TempDir dir;
  // A plain file here means the path below it can never become a folder.
  std::ofstream(dir.file("not_a_folder")) << "x";
  // Points named() at that unusable folder, so the pictures can only come from the served source.
  ui::Image::set_image_dir(dir.file("not_a_folder/images"));
  serve_icon_images();
  // Suffixed and extension-carrying names resolve to the same stripped drawings as bare names.
  for (const char* name : {"btn_navigation_menu", "live_tabBar_0_selected.png", "laggy_hint_close@2x.png"}) {
    SCOPED_TRACE(name);
    const ui::Image img = ui::Image::named(name);
    ASSERT_FALSE(img.empty());
    EXPECT_DOUBLE_EQ(img.size().width, 24);
    // A served picture matches a direct rendering at the same scale.
    EXPECT_EQ(img.pixel_width(), icon(name).pixel_width());
  }
  EXPECT_TRUE(ui::Image::named("no_such_picture").empty());
  // Only the folder is reset; the built-in source installed above stays in place for later tests.
  ui::Image::set_image_dir("");
}

// Runs the check script in CMake script mode over a temporary folder holding one source file per
// case.
TEST_F(Icons, BuildRefusesANameWithoutADrawing) {
  pelora::testing::TempDir dir;
  const std::string svg = pelora::testing::source_dir() + "/platform/media/icons/svg";
  const std::string script = pelora::testing::source_dir() + "/platform/media/icons/check_icons.cmake";
  struct Case {
    std::string code;
    bool ok;
  } cases[] = {
      {"auto a = ui::Image::named(\"live_tabBar_0\");", true},
      {"auto a = media::icon(\"laggy_hint_close.png\", {20, 20});", true},
      {"b->set_image(ui::Image::named(\"not_drawn_yet\"));", false},
      {"auto a = media::icon(\"not_drawn_either@2x.png\");", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The file is overwritten for each case, so each run scans a single line.
    std::ofstream(dir.file("page.cpp")) << c.code << "\n";
    std::string out;
    int rc = pelora::testing::run({"cmake", "-DICON_SVG_DIR=" + svg, "-DICON_SCAN_DIRS=" + dir.path(), "-P", script},
                                  &out, true);
    // Both ui::Image::named and media::icon calls are scanned, suffixes included. Success is
    // expected exactly when the named drawing exists, and the script's output is printed on a
    // mismatch.
    EXPECT_EQ(rc == 0, c.ok) << out;
  }
}

}  // namespace
}  // namespace pelora::media
