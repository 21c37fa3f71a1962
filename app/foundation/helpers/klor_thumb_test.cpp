#include "app/foundation/helpers/klor_thumb.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/ui/testing/driver.h"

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

}  // namespace
}  // namespace pelora::app
