// Snapshots read back by libjpeg's own djpeg and by ffprobe.
#include "app/live/media/vexo_jpeg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/testing/test_support.h"

namespace pelora::app {
namespace {

// Builds a packed picture: Y rows, then U, then V, with odd sizes rounded down for chroma. For 5x3
// that is 15 + 2*2*1 = 19 bytes. The luma steps by 23 for each 8-pixel block across and 41 for
// each block down, wrapped into 16..235. For example, (8,0) gives 39 and (8,8) gives 80. The
// chroma repeats 96..159.
std::vector<uint8_t> i420(int w, int h) {
  std::vector<uint8_t> f(size_t(w) * h + 2 * size_t(w / 2) * (h / 2));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = uint8_t(16 + ((x / 8) * 23 + (y / 8) * 41) % 220);
  for (size_t i = size_t(w) * h; i < f.size(); ++i) f[i] = uint8_t(96 + i % 64);
  return f;
}

// djpeg's greyscale decode: width, height and the luma it shows.
struct Grey {
  int w = 0, h = 0;
  std::vector<uint8_t> pixels;
};
// Runs djpeg through the shell and reads the binary PGM header. A wrong magic or a pixel count
// that differs from w*h gives an empty 0x0 result, so the size asserts fail instead of the loop
// reading past the data.
Grey djpegGrey(const std::string& jpeg, const std::string& pgm) {
  pelora::testing::run({"sh", "-c", "djpeg -grayscale -pnm -outfile '" + pgm + "' '" + jpeg + "'"});
  std::ifstream in(pgm, std::ios::binary);
  Grey g;
  std::string magic;
  int maxval = 0;
  in >> magic >> g.w >> g.h >> maxval;
  // Skips the single whitespace byte between maxval and the binary pixels. Without it the first
  // pixel would be lost and every row shifted.
  in.get();
  g.pixels.assign(std::istreambuf_iterator<char>(in), {});
  if (magic != "P5" || g.pixels.size() != size_t(g.w) * g.h) return {};
  return g;
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelora::testing::have_program("djpeg")) GTEST_SKIP() << "djpeg is missing";
  }
  pelora::testing::TempDir dir_;
};

// The expected groups are the height rounded up to whole 16-row groups. 360/16 = 22.5 gives 23,
// 1080 gives 68, 288 gives 18, 75 gives 5, and 3 gives 1.
TEST_F(Snapshot, PicturesOfEverySizeDecodeAs420WithTheirLuma) {
  struct Case {
    int w, h, groups;
  } cases[] = {{640, 360, 23}, {1920, 1080, 68}, {352, 288, 18}, {100, 75, 5}, {5, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    const auto picture = i420(c.w, c.h);
    int groups = 0;
    EXPECT_FALSE(vexoCompressI420(picture.data(), 100, c.w, c.h, &groups).empty());
    EXPECT_EQ(groups, c.groups);

    const std::string jpeg = dir_.file("s.jpg");
    ASSERT_EQ(vexo_write_JPEG_file(jpeg.c_str(), picture.data(), 100, c.w, c.h), 1);
    Grey g = djpegGrey(jpeg, dir_.file("s.pgm"));
    ASSERT_EQ(g.w, c.w);
    ASSERT_EQ(g.h, c.h);
    int worst = 0;
    // Index i of the grey pixels is compared with picture[i], which is only valid because the
    // first w*h bytes of the picture are its luma in the same row order.
    for (size_t i = 0; i < g.pixels.size(); ++i) worst = std::max(worst, std::abs(int(g.pixels[i]) - picture[i]));
    EXPECT_LE(worst, 3);
    std::string fmt;
    pelora::testing::run({"ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0", jpeg}, &fmt);
    EXPECT_EQ(fmt, "yuvj420p\n");
  }
}

// Each case must fail before any output survives, including the case where libjpeg rejects a width
// it cannot encode. The stat check shows that no partial file is left behind.
TEST_F(Snapshot, FailuresAnswerMinusOneAndLeaveNoFile) {
  const auto picture = i420(64, 48);
  struct Case {
    const char* what;
    std::string path;
    const uint8_t* data;
    int w, h;
  } cases[] = {
      {"folder missing", dir_.file("none/s.jpg"), picture.data(), 64, 48},
      {"no picture", dir_.file("a.jpg"), nullptr, 64, 48},
      {"zero width", dir_.file("b.jpg"), picture.data(), 0, 48},
      {"libjpeg refuses the size (its error answers, the process goes on)", dir_.file("c.jpg"), picture.data(), 70000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vexo_write_JPEG_file(c.path.c_str(), c.data, 100, c.w, c.h), -1);
    struct stat st {};
    EXPECT_NE(stat(c.path.c_str(), &st), 0);
  }
}

}  // namespace
}  // namespace pelora::app
