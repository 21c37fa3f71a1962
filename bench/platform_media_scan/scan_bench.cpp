// Code reading figures, side by side with zbarimg on the same pictures:
//  1. our scanner per camera frame (1280 x 720 and 1920 x 1080, a QR code in
//     the middle, and an empty frame) through the scanning page's crop (the
//     whole width, 81 % of the height on a 320 x 568 screen) and whole;
//  2. zbarimg per picture (process start, decoding and scan) on the
//     same frames written as PGM, and our picture path (decode and scan).
//
// Usage: platform_media_scan_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/media/scan/scanner.h"
#include "bench/testing/usage.h"

using namespace pelora;
using SteadyClock = std::chrono::steady_clock;

namespace {

media::GreyFrame frame_with(const media::GreyFrame& picture, int width, int height) {
  media::GreyFrame f{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 255)};
  const int x0 = (width - picture.width) / 2, y0 = (height - picture.height) / 2;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      f.pixels[static_cast<size_t>(y0 + y) * width + x0 + x] = picture.pixels[static_cast<size_t>(y) * picture.width + x];
  return f;
}

bool write_pgm(const std::string& path, const media::GreyFrame& f) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::fprintf(out, "P5\n%d %d\n255\n", f.width, f.height);
  std::fwrite(f.pixels.data(), 1, f.pixels.size(), out);
  return std::fclose(out) == 0;
}

template <class F>
double ms_per(int rounds, F&& f) {
  const auto t0 = SteadyClock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[rounds=20]",
                             "Our code scanner per camera frame beside zbarimg on the same pictures.");
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  testing::TempDir dir;
  const std::string code_png = dir.file("code.png");
  if (testing::run({"qrencode", "-o", code_png, "-s", "6", "--", "http://d.example/add?SN0123456789"}) != 0) {
    std::fprintf(stderr, "qrencode failed\n");
    return 1;
  }
  const auto code = media::grey_from_file(code_png);
  if (!code) return 1;
  const media::CropRect crop{-70.0 / 320, 54.0 / 568, 460.0 / 320, 460.0 / 568};
  media::ImageScanner scanner;
  scanner.set_config(media::kSymbologyI25, media::kConfigEnable, 0);
  std::printf("%-24s %12s %12s %14s %14s\n", "frame", "crop ms", "whole ms", "zbarimg ms", "our file ms");
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1280, 720}, {1920, 1080}}) {
    for (bool with_code : {true, false}) {
      const media::GreyFrame frame = frame_with(with_code ? *code : media::GreyFrame{}, w, h);
      const double cropped = ms_per(rounds, [&] { scanner.scan(frame, crop); });
      const double whole = ms_per(rounds, [&] { scanner.scan(frame); });
      // The same frame as a picture file for zbarimg and for our picture path.
      const std::string pgm = dir.file("frame.pgm");
      write_pgm(pgm, frame);
      const double peer = ms_per(std::max(1, rounds / 4), [&] { testing::run({"zbarimg", "-q", "--raw", pgm}); });
      const double ours = ms_per(std::max(1, rounds / 4), [&] {
        if (auto g = media::grey_from_file(pgm)) scanner.scan(*g);
      });
      char name[64];
      std::snprintf(name, sizeof name, "%dx%d %s", w, h, with_code ? "QR" : "empty");
      std::printf("%-24s %12.2f %12.2f %14.2f %14.2f\n", name, cropped, whole, peer, ours);
    }
  }
  return 0;
}
