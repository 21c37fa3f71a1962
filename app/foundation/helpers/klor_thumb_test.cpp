#include "app/foundation/helpers/klor_thumb.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/testing/driver.h"
#include "player/mp4/mp4_test_media.h"

namespace pelora::app {
namespace {

// A 4000 x 3000 snapshot-like picture: gradients with fine texture, so the
// full-size JPEG is megabytes and the size rule has to scale it.
ui::Image snapshot() {
  const int w = 4000, h = 3000;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Texture at every scale from 1 to 256 pixels, as a scene has: the
      // file shrinks about with the area when scaled, as the rule expects.
      uint32_t sum = 0;
      for (uint32_t k = 0; k <= 8; ++k) {
        uint32_t seed = (static_cast<uint32_t>(y >> k) * 8191u + static_cast<uint32_t>(x >> k) + k * 131071u) * 2654435761u;
        seed ^= seed >> 15;
        sum += (seed >> 8) & 0x0f;
      }
      const uint8_t noise = static_cast<uint8_t>(sum);
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 100 / w + noise);
      p[1] = static_cast<uint8_t>(y * 100 / h + noise);
      p[2] = noise;
    }
  return ui::Image::from_rgb(w, h, w * 3, px.data());
}

TEST(Thumbnail, ALargeSnapshotLandsNearFiftyKiBWrittenOffTheMainThread) {
  ui::Driver driver;  // the headless application the image code draws with
  char dir[] = "/tmp/pelora_thumb_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string big = std::string(dir) + "/big.jpg", small = std::string(dir) + "/small.jpg";
  const ui::Image image = snapshot();
  bool ok = false, okSmall = false;
  std::thread worker([&] {
    ok = UIImageKLOR::writeThumbToPath(image, big);
    okSmall = UIImageKLOR::writeThumbToPath(UIImageKLOR::imageWithColor({0.5, 0.2, 0.1, 1}, {64, 48}), small);
  });
  worker.join();
  ASSERT_TRUE(ok);
  const auto size = std::filesystem::file_size(big);
  EXPECT_GE(size, 40u * 1024);
  EXPECT_LE(size, 60u * 1024);
  const ui::Image thumb = ui::Image::from_file(big);
  EXPECT_LT(thumb.pixel_width(), 4000);
  EXPECT_GT(thumb.pixel_width(), 0);
  // A small picture is written as it is.
  ASSERT_TRUE(okSmall);
  EXPECT_EQ(ui::Image::from_file(small).pixel_width(), 64);
  std::filesystem::remove_all(dir);
}

// Mean difference per channel (0..255) of two pictures of one size.
double mean_difference(const ui::Image& a, const ui::Image& b) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < a.pixel_height(); y += 3)
    for (int x = 0; x < a.pixel_width(); x += 3) {
      const ui::Color p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      n += 3;
    }
  return n ? sum * 255 / n : 1e9;
}

// The first picture as ffmpeg shows it: decoded and turned by the display
// matrix (ffmpeg turns by default).
ui::Image ffmpeg_first_frame(const std::string& mp4, const std::string& png) {
  if (pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-i", mp4, "-frames:v", "1", png}) != 0) return {};
  return ui::Image::from_file(png);
}

TEST(VideoImage, FirstPictureOfTheWritersRecordingMatchesFfmpeg) {
  ui::Driver driver;
  pelora::testing::TempDir dir;
  for (bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "H.265" : "H.264");
    const auto aus = mp4test::split_access_units(mp4test::make_es(dir.path(), hevc, 10, 25, 25, "320x240"), hevc);
    ASSERT_FALSE(aus.empty());
    const std::string mp4 = dir.file(hevc ? "w265.mp4" : "w264.mp4");
    ASSERT_EQ(mp4test::write_mp4(mp4, aus, hevc, 25, 320, 240), 0);
    const ui::Image ours = UIImageKLOR::getVideoImage(mp4);
    const ui::Image theirs = ffmpeg_first_frame(mp4, dir.file("w.png"));
    ASSERT_EQ(ours.pixel_width(), 320);
    ASSERT_EQ(ours.pixel_height(), 240);
    ASSERT_EQ(theirs.pixel_width(), 320);
    EXPECT_LT(mean_difference(ours, theirs), 4.0);
  }
}

TEST(VideoImage, TurnedClipsComeOutUprightAsFfmpegShowsThem) {
  ui::Driver driver;
  pelora::testing::TempDir dir;
  // A picture with no symmetry (testsrc2's moving pattern and text), stored
  // 160 x 96; the display matrix turns it by the rotation given.
  const std::string plain = dir.file("plain.mp4");
  ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=160x96:rate=25", "-frames:v", "5", "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p", plain}),
            0);
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const std::string turned = dir.file("turned" + std::to_string(rotation) + ".mp4");
    ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                                    "rotate=" + std::to_string(rotation), turned}),
              0);
    const ui::Image ours = UIImageKLOR::getVideoImage(turned);
    const ui::Image theirs = ffmpeg_first_frame(turned, dir.file("t.png"));
    const bool quarter = rotation % 180 != 0;
    ASSERT_EQ(theirs.pixel_width(), quarter ? 96 : 160);
    ASSERT_EQ(ours.pixel_width(), theirs.pixel_width());
    ASSERT_EQ(ours.pixel_height(), theirs.pixel_height());
    EXPECT_LT(mean_difference(ours, theirs), 4.0);
  }
}

TEST(VideoImage, NoPictureFromWhatIsNoRecording) {
  pelora::testing::TempDir dir;
  ASSERT_TRUE(mp4test::write_file(dir.file("text.mp4"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'm', 'p', '4'}));
  EXPECT_TRUE(UIImageKLOR::getVideoImage(dir.file("text.mp4")).empty());
  EXPECT_TRUE(UIImageKLOR::getVideoImage(dir.file("missing.mp4")).empty());
}

// The file lists' loader: the placeholder at once, the thumbnail written off
// the main thread and shown when the write is done.
TEST(ThumbLoader, ShowsThePlaceholderThenTheWrittenThumbnail) {
  ui::Driver driver;
  platform::ScopedHeldGlobalQueue held;
  pelora::testing::TempDir dir;
  const ui::Image placeholder = UIImageKLOR::imageWithColor(ui::Color::gray(), {20, 20});
  ASSERT_TRUE(UIImageKLOR::writeThumbToPath(UIImageKLOR::imageWithColor(ui::Color::red(), {64, 48}),
                                            dir.file("shot.jpg")));
  const auto aus = mp4test::split_access_units(mp4test::make_es(dir.path(), false, 5, 25, 25, "320x240"), false);
  ASSERT_EQ(mp4test::write_mp4(dir.file("rec.mp4"), aus, false, 25), 0);

  struct Case {
    std::string source;
    bool video;
    int width;  // of the thumbnail shown in the end; 0: the placeholder stays
  };
  const Case cases[] = {{"shot.jpg", false, 64}, {"rec.mp4", true, 320}, {"missing.jpg", false, 0},
                        {"missing.mp4", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string thumb = dir.file("thumb_" + c.source + ".jpg");
    auto view = std::make_shared<ui::ImageView>();
    UIImageViewKLOR::loadThumbWithThumbPath(view, thumb, dir.file(c.source), c.video, placeholder);
    EXPECT_EQ(view->image().pixel_width(), placeholder.pixel_width());
    platform::run_global_queue();
    EXPECT_EQ(std::filesystem::exists(thumb), c.width != 0);
    EXPECT_EQ(view->image().pixel_width(), placeholder.pixel_width());  // not before the main queue runs
    platform::drain_main_queue();
    EXPECT_EQ(view->image().pixel_width(), c.width ? c.width : placeholder.pixel_width());
    if (!c.width) continue;
    // Once the file exists it is shown at once, with nothing written.
    auto again = std::make_shared<ui::ImageView>();
    UIImageViewKLOR::loadThumbWithThumbPath(again, thumb, dir.file(c.source), c.video, placeholder);
    EXPECT_EQ(again->image().pixel_width(), c.width);
    EXPECT_EQ(platform::run_global_queue(), 0u);
  }
  // A view gone before the write finished is left alone.
  auto gone = std::make_shared<ui::ImageView>();
  UIImageViewKLOR::loadThumbWithThumbPath(gone, dir.file("late.jpg"), dir.file("shot.jpg"), false, {});
  gone.reset();
  platform::run_global_queue();
  platform::drain_main_queue();
  EXPECT_TRUE(std::filesystem::exists(dir.file("late.jpg")));
}

}  // namespace
}  // namespace pelora::app
