// Pictures with codes for the readers' tests: QR codes written by Debian's
// qrencode and read back by zbarimg (the oracle), frames with a picture
// placed where a test wants it, and bar codes drawn from their symbology's
// rules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/media/scan/frame_source.h"
#include "platform/media/scan/scanner.h"

namespace pelora::media::scantest {

// While it lives, every new reader's camera is a source the test feeds.
class InjectedCamera {
 public:
  InjectedCamera() {
    set_frame_source_maker([this] {
      auto source = std::make_unique<InjectedFrameSource>();
      latest_ = source.get();
      return source;
    });
  }
  ~InjectedCamera() { set_frame_source_maker(nullptr); }
  InjectedCamera(const InjectedCamera&) = delete;
  InjectedCamera& operator=(const InjectedCamera&) = delete;
  // The source of the reader made last (owned by that reader).
  InjectedFrameSource* latest() const { return latest_; }

 private:
  InjectedFrameSource* latest_ = nullptr;
};

// A PNG of `text` made by qrencode: `scale` pixels a module, `margin` modules around.
inline std::string qrencode_png(const pelora::testing::TempDir& dir, const std::string& name,
                                const std::string& text, int scale = 4, int margin = 4) {
  const std::string path = dir.file(name);
  const int rc = pelora::testing::run({"qrencode", "-o", path, "-s", std::to_string(scale), "-m",
                                       std::to_string(margin), "--", text});
  EXPECT_EQ(rc, 0) << "qrencode " << text;
  return path;
}

// What zbarimg reads in a picture (its raw text, the last newline dropped).
inline std::string zbarimg_raw(const std::string& path) {
  std::string out;
  pelora::testing::run({"zbarimg", "-q", "--raw", path}, &out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A white frame with `picture` at (x, y) (cut at the frame's edges).
inline GreyFrame frame_with(const GreyFrame& picture, int width, int height, int x, int y) {
  GreyFrame f;
  f.width = width;
  f.height = height;
  f.pixels.assign(static_cast<size_t>(width) * height, 255);
  for (int py = 0; py < picture.height; ++py)
    for (int px = 0; px < picture.width; ++px) {
      const int fx = x + px, fy = y + py;
      if (fx < 0 || fy < 0 || fx >= width || fy >= height) continue;
      f.pixels[static_cast<size_t>(fy) * width + fx] = picture.pixels[static_cast<size_t>(py) * picture.width + px];
    }
  return f;
}

// A bar code from its modules ('1' dark, '0' light), `unit` pixels each,
// `height` rows, ten modules of quiet zone on each side.
inline GreyFrame bars(const std::string& modules, int unit = 3, int height = 80) {
  GreyFrame f;
  f.width = static_cast<int>(modules.size() + 20) * unit;
  f.height = height;
  f.pixels.assign(static_cast<size_t>(f.width) * height, 255);
  for (int y = 0; y < height; ++y)
    for (size_t m = 0; m < modules.size(); ++m)
      if (modules[m] == '1')
        for (int u = 0; u < unit; ++u) f.pixels[static_cast<size_t>(y) * f.width + (10 + m) * unit + u] = 0;
  return f;
}

// Interleaved 2 of 5 of an even number of digits (wide = 3 narrow).
inline GreyFrame interleaved_2_of_5(const std::string& digits) {
  static const char* const kWidths[10] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw",
                                          "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
  auto run = [](char w, char colour) { return std::string(w == 'w' ? 3 : 1, colour); };
  std::string m = "1010";  // start: narrow bar, space, bar, space
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const char* b = kWidths[digits[i] - '0'];
    const char* s = kWidths[digits[i + 1] - '0'];
    for (int k = 0; k < 5; ++k) m += run(b[k], '1') + run(s[k], '0');
  }
  m += "111" "0" "1";  // stop: wide bar, narrow space, narrow bar
  return bars(m);
}

// EAN-13 of twelve digits (the check digit is added).
inline GreyFrame ean13(const std::string& twelve, std::string* full = nullptr) {
  static const char* const kL[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                     "0110001", "0101111", "0111011", "0110111", "0001011"};
  static const char* const kParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                          "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 ? 3 : 1);
  const std::string digits = twelve + std::to_string((10 - sum % 10) % 10);
  if (full) *full = digits;
  auto right = [](const char* l) {  // R: L with light and dark swapped
    std::string r(l);
    for (char& c : r) c = c == '1' ? '0' : '1';
    return r;
  };
  auto g = [&](const char* l) {  // G: R reversed
    std::string r = right(l);
    return std::string(r.rbegin(), r.rend());
  };
  std::string m = "101";
  for (int i = 1; i <= 6; ++i) {
    const char* l = kL[digits[i] - '0'];
    m += kParity[digits[0] - '0'][i - 1] == 'L' ? std::string(l) : g(l);
  }
  m += "01010";
  for (int i = 7; i <= 12; ++i) m += right(kL[digits[i] - '0']);
  m += "101";
  return bars(m);
}

}  // namespace pelora::media::scantest
