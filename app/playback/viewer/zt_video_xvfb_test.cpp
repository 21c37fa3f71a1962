// The local video page in a real window on a private X server, photographed
// through X a second apart: the picture area shows the recording moving on,
// and the slider's thumb has moved.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/playback/viewer/testing/viewer_fixture.h"
#include "app/playback/viewer/zt_video_view_controller.h"
#include "platform/media/testing/xvfb.h"
#include "player/core/player_sdk_func.h"

namespace pelora::app {
namespace {

// Sums the absolute differences of the three channels; for example (10, 20, 30) against (12, 18,
// 30) gives 2 + 2 + 0 = 4.
double distance(ui::Color a, ui::Color b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

class VideoPageOnX : public viewertest::FilesBeneath {
 protected:
  // Starts the shared X server once for the suite and keeps it so each test's SetUp can skip when
  // it failed; the player library is set up before any page opens a model.
  static void SetUpTestSuite() {
    auto* server = &media::testing::Xvfb::shared();
    server_ = server;
    SNPlayer_Init();
  }
  void SetUp() override {
    if (!server_->ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pelora::testing::have_program("import") || !pelora::testing::have_program("ffmpeg"))
      GTEST_SKIP() << "no ImageMagick or ffmpeg";
  }
  static inline media::testing::Xvfb* server_ = nullptr;
};

TEST_F(VideoPageOnX, ThePictureAndTheSliderMoveWithinASecond) {
  // 250 pictures at 25 a second make a ten-second recording, so the two or so seconds played here
  // never reach its end.
  ASSERT_TRUE(mp4clips::recorderClip(filestest::saveFolder() + "/r.mp4", dir_.path(), 250, 25, 25));
  ZTFilesManagerViewController& files = openFiles();
  auto* page = openFrom<ZTVideoViewController>(*files.timeColloectionView, {0, 0}, [this](int64_t ms) { run(ms); });
  run(700);
  ASSERT_NE(page, nullptr);
  ASSERT_GT(page->picturesTaken(), 0);
  // No player view maker is installed here, so the page makes its default view; a failed cast
  // means a plain view, with nothing drawn.
  auto* gl = dynamic_cast<ZTAirPlayerView*>(page->playerView.get());
  ASSERT_NE(gl, nullptr);
  ASSERT_GT(gl->framesUploaded(), 0);

  const ui::Rect win = window_->frame();
  // Converts a point in the view to window coordinates, moves it by the window's origin and scales
  // it to pixels before reading the photograph.
  auto pixel = [&](const ui::Image& img, const ui::View& v, ui::Point p) {
    const ui::Point w = v.convert_point_to(p, nullptr);
    return img.pixel(ui::Screen::to_pixels(win.x() + w.x), ui::Screen::to_pixels(win.y() + w.y));
  };
  // The picture area on a grid, and the slider's middle row.
  auto pictureGrid = [&](const ui::Image& img) {
    // An 11 x 11 grid at twelfths of the view's size, 121 samples, which leaves out the edges.
    std::vector<ui::Color> out;
    const ui::Rect b = page->playerView->bounds();
    for (int gy = 1; gy < 12; ++gy)
      for (int gx = 1; gx < 12; ++gx) out.push_back(pixel(img, *page->playerView, {b.width() * gx / 12, b.height() * gy / 12}));
    return out;
  };
  auto sliderRow = [&](const ui::Image& img) {
    std::vector<ui::Color> out;
    const ui::Rect b = page->slider->bounds();
    // One sample per point from 2 in from each end, on the middle row where the thumb passes.
    for (double x = 2; x < b.width() - 2; x += 1) out.push_back(pixel(img, *page->slider, {x, b.height() / 2}));
    return out;
  };
  auto changed = [](const std::vector<ui::Color>& a, const std::vector<ui::Color>& b) {
    // Compares only up to the shorter list, so two photographs of different sizes still give a
    // sum.
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += distance(a[i], b[i]);
    return sum;
  };

  std::vector<ui::Color> firstPicture, firstSlider;
  const double firstValue = page->slider->value();
  // The check is run on each photograph; its string names what is still wrong, and an empty string
  // ends the retries, which is the expected result.
  EXPECT_EQ(server_->photograph_until(dir_.file("first.png"), [&] { run(5); },
                                     [&](const ui::Image& img) {
                                       firstPicture = pictureGrid(img);
                                       firstSlider = sliderRow(img);
                                       // A picture, not the empty grey or black.
                                       double spread = 0;
                                       // Summed distance to the first sample; a uniform area
                                       // scores 0 and is refused.
                                       for (const auto& c : firstPicture) spread += distance(c, firstPicture[0]);
                                       return spread > 1.0 ? "" : " picture";
                                     }),
            "");
  run(1000);
  // The slider timer steps once a second, so one second of running moves the value by about 1.
  EXPECT_GE(page->slider->value(), firstValue + 0.99);
  EXPECT_EQ(server_->photograph_until(dir_.file("second.png"), [&] { driver_.settle(); },
                                     [&](const ui::Image& img) {
                                       std::string out;
                                       // Either failure is added to the text, so one message
                                       // reports both a still picture and an unmoved thumb.
                                       if (changed(pictureGrid(img), firstPicture) < 1.0) out += " picture-unchanged";
                                       if (changed(sliderRow(img), firstSlider) < 0.5) out += " thumb-unmoved";
                                       return out;
                                     }),
            "");
}

}  // namespace
}  // namespace pelora::app
