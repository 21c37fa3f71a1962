/*
 * Tests image_io under a headless driver, mostly with a synthetic four-quadrant picture. It checks
 * that a PNG round trip is exact and that JPEG quality changes size, clamps out-of-range values
 * and flattens transparency onto white. It also checks the sizes and crops of the three scaling
 * modes, the colours and text placement in a rendered page, and that save_async writes a readable
 * file and calls back once. That callback runs on the test's own thread, which drains the main
 * queue.
 */
#include "platform/media/image/image_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>

#include "common/testing/test_support.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::media {
namespace {

// The largest channel difference on a 0–255 scale. For example red channels of 1.0 and 0.9 give
// 25.5.
double distance(ui::Color a, ui::Color b) {
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)}) * 255;
}

// Four coloured quadrants: a picture whose layout shows flips and crops.
ui::Image quadrants(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[static_cast<size_t>((y * w + x) * 3)];
      // The right half starts at w / 2, rounded down: for a width of 9 that is column 4.
      const bool right = x >= w / 2, bottom = y >= h / 2;
      // Top left comes out black, top right red, bottom left green and bottom right white.
      p[0] = right ? 255 : 0;
      p[1] = bottom ? 255 : 0;
      p[2] = right && bottom ? 255 : 0;
    }
  return ui::Image::from_rgb(w, h, w * 3, rgb.data());
}

class ImageIo : public ::testing::Test {
 protected:
  ui::Driver driver_;  // the headless application
};

TEST_F(ImageIo, PngRoundTripKeepsEveryPixel) {
  // Odd sizes give quadrants of unequal size.
  ui::Image src = quadrants(9, 7);
  std::vector<uint8_t> png = encode_png(src);
  ASSERT_GT(png.size(), 8u);
  // Byte 1 is the 'P' of the PNG signature.
  EXPECT_EQ(png[1], 'P');
  ui::Image back = ui::Image::from_data(png);
  ASSERT_EQ(back.pixel_width(), 9);
  ASSERT_EQ(back.pixel_height(), 7);
  // Exact equality for every pixel: PNG is lossless.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(distance(back.pixel(x, y), src.pixel(x, y)), 0) << x << "," << y;
}

TEST_F(ImageIo, JpegQualityTradesSizeForFidelity) {
  ui::Image src = quadrants(64, 48);
  // Qualities 10 and 100 after mapping.
  std::vector<uint8_t> low = encode_jpeg(src, 0.1), high = encode_jpeg(src, 1.0);
  ASSERT_FALSE(low.empty());
  // Every JPEG stream starts with the bytes FF D8.
  ASSERT_EQ(low[0], 0xFF);
  ASSERT_EQ(low[1], 0xD8);
  EXPECT_LT(low.size(), high.size());
  ui::Image back = ui::Image::from_data(high);
  ASSERT_EQ(back.pixel_width(), 64);
  // The first point lies in the black quadrant and the second in the white one; quality 100 keeps
  // each within 8 of 255.
  EXPECT_LT(distance(back.pixel(10, 10), src.pixel(10, 10)), 8);
  EXPECT_LT(distance(back.pixel(50, 40), src.pixel(50, 40)), 8);
  // Out-of-range qualities are clamped, not refused.
  EXPECT_FALSE(encode_jpeg(src, -3).empty());
  // 7 clamps to quality 100, so the bytes must equal those of quality 1.
  EXPECT_EQ(encode_jpeg(src, 7), high);
  // A transparent picture becomes white, not black.
  ui::Image clear = ui::Image::filled(ui::Size{4, 4}, ui::Color::clear());
  ui::Image flat = ui::Image::from_data(encode_jpeg(clear, 0.9));
  EXPECT_LT(distance(flat.pixel(1, 1), ui::Color::white()), 8);
  EXPECT_TRUE(encode_jpeg(ui::Image(), 0.5).empty());
  EXPECT_TRUE(encode_png(ui::Image()).empty());
}

TEST_F(ImageIo, ScalingModes) {
  // 2:1, so fit and fill differ on a square target.
  ui::Image src = quadrants(40, 20);  // 2:1
  struct Case {
    ScaleMode mode;
    ui::Size size;
    int w, h;
    // A pixel well inside the top-left quadrant of the result, and its expected colour.
    int x, y;
    ui::Color c;
  } cases[] = {
      {ScaleMode::fill, {10, 10}, 10, 10, 2, 2, ui::Color::black()},
      {ScaleMode::aspect_fit, {10, 10}, 10, 5, 1, 1, ui::Color::black()},
      // Filling a square from a wide picture crops the sides: the centre
      // column splits the result in its middle.
      {ScaleMode::aspect_fill, {10, 10}, 10, 10, 7, 7, ui::Color::white()},
      {ScaleMode::fill, {80, 40}, 80, 40, 79, 0, ui::Color::red()},
  };
  // The first case fills 10×10, so the top-left quadrant is 5×5 and black at 2,2. The aspect-fit
  // case gives 10×5, black at 1,1. The aspect-fill case expands to 20×10 and keeps columns 5 to
  // 14, so 7,7 falls in the white quadrant. The last case fills 80×40, and its top-right corner is
  // red.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << " " << c.size.width);
    ui::Image out = scaled(src, c.size, c.mode);
    ASSERT_EQ(out.pixel_width(), c.w);
    ASSERT_EQ(out.pixel_height(), c.h);
    // The tolerance of 40 leaves room for smooth filtering near quadrant edges.
    EXPECT_LT(distance(out.pixel(c.x, c.y), c.c), 40);
  }
  // A zero width and an empty source both yield empty images.
  EXPECT_TRUE(scaled(src, ui::Size{0, 5}).empty());
  EXPECT_TRUE(scaled(ui::Image(), ui::Size{5, 5}).empty());
}

TEST_F(ImageIo, RenderedPageShowsColoursAndTextInTheirBoxes) {
  auto page = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 120});
  page->set_background_color(ui::Color::white());
  auto bar = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 40});
  bar->set_background_color(ui::Color::rgb(0x20, 0x60, 0xc0));
  auto label = std::make_shared<ui::Label>(ui::Rect{10, 60, 180, 40});
  label->set_text("Live");
  label->set_text_color(ui::Color::black());
  page->add_subview(bar);
  page->add_subview(label);
  // The page is placed in a shown window so its widgets are laid out before capture.
  auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 480});
  auto root = std::make_shared<ui::View>();
  window->set_root_view(root);
  root->add_subview(page);
  window->make_key_and_visible();
  // Runs pending layout and drawing before the grab.
  driver_.settle();

  ui::Image shot = render_view(*page);
  const double s = ui::Screen::scale();
  // The grab comes out at the screen's scale: 200 points become to_pixels(200) pixels.
  ASSERT_EQ(shot.pixel_width(), ui::Screen::to_pixels(200));
  ASSERT_EQ(shot.pixel_height(), ui::Screen::to_pixels(120));
  // 100,20 lies inside the blue bar; 100,50 lies in the white gap between bar and label.
  EXPECT_LT(distance(shot.pixel(static_cast<int>(100 * s), static_cast<int>(20 * s)), ui::Color::rgb(0x20, 0x60, 0xc0)), 2);
  EXPECT_LT(distance(shot.pixel(static_cast<int>(100 * s), static_cast<int>(50 * s)), ui::Color::white()), 2);
  // The text leaves dark pixels inside the label's box and nowhere below it.
  auto dark_in = [&](double x0, double y0, double x1, double y1) {
    int n = 0;
    for (int y = static_cast<int>(y0 * s); y < static_cast<int>(y1 * s); ++y)
      for (int x = static_cast<int>(x0 * s); x < static_cast<int>(x1 * s); ++x)
        if (shot.pixel(x, y).r < 0.4) ++n;
    return n;
  };
  // Text must darken more than 10 pixels inside the label's box, and none in the strip below it.
  EXPECT_GT(dark_in(10, 60, 190, 100), 10);
  EXPECT_EQ(dark_in(0, 100, 200, 120), 0);

  // The same picture survives the PNG a test or a user would look at.
  ui::Image back = ui::Image::from_data(encode_png(shot));
  EXPECT_EQ(back.pixel_width(), shot.pixel_width());
}

TEST_F(ImageIo, SaveAsyncWritesTheWholeFileAndReportsOnTheMainThread) {
  pelora::testing::TempDir dir;
  // The missing "snap" folder is expected not to stop the write; the path under /proc is expected
  // to fail.
  struct Case {
    std::string path;
    ImageFormat format;
    bool ok;
  } cases[] = {
      {dir.file("snap/a.jpg"), ImageFormat::jpeg, true},
      {dir.file("b.png"), ImageFormat::png, true},
      {"/proc/no/such/place.png", ImageFormat::png, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int calls = 0;
    // Starts opposite to the expected result, so a callback that never sets it fails.
    bool ok = !c.ok;
    std::thread::id where;
    save_async(quadrants(32, 32), c.path, c.format, 0.8, [&](bool r) {
      ++calls;
      ok = r;
      where = std::this_thread::get_id();
    });
    // Drains the main queue on this thread until the callback has run, so the callback runs here.
    ASSERT_TRUE(pelora::testing::wait_until([&] {
      platform::drain_main_queue();
      return calls > 0;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ok, c.ok);
    // Same thread as the test, which is the one draining the main queue.
    EXPECT_EQ(where, std::this_thread::get_id());
    if (c.ok) {
      // The written file decodes back to the 32-pixel width.
      EXPECT_EQ(ui::Image::from_file(c.path).pixel_width(), 32);
    }
  }
}

}  // namespace
}  // namespace pelora::media
