#include "tools/vmp_sim/test_pattern.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace pelora::vmpsim {

namespace {

// Digits 0-9 of five columns by seven rows, a row a byte (bit 4 leftmost).
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

}  // namespace

void draw_digits(AVFrame* f, const std::string& text) {
  const int w = f->width, h = f->height;
  const int cell = std::max(1, std::min(h / 120, w / (static_cast<int>(text.size()) * 6 + 4)));
  const int x0 = std::min(8, w / 20) & ~1, y0 = std::min(8, h / 20) & ~1;
  const int box_w = std::min((static_cast<int>(text.size()) * 6 + 2) * cell, w - x0) & ~1;
  const int box_h = std::min(9 * cell, h - y0) & ~1;
  for (int y = y0; y < y0 + box_h; ++y)
    std::memset(f->data[0] + y * f->linesize[0] + x0, 16, static_cast<size_t>(box_w));
  for (int y = y0 / 2; y < (y0 + box_h) / 2; ++y)
    for (int plane = 1; plane <= 2; ++plane)
      std::memset(f->data[plane] + y * f->linesize[plane] + x0 / 2, 128, static_cast<size_t>(box_w / 2));
  for (size_t i = 0; i < text.size(); ++i) {
    const auto& glyph = kDigits[text[i] - '0'];
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        if (!(glyph[row] & (0x10 >> col))) continue;
        const int px = x0 + (static_cast<int>(i) * 6 + 1 + col) * cell, py = y0 + (row + 1) * cell;
        if (px >= w) continue;
        for (int y = py; y < py + cell && y < h; ++y)
          std::memset(f->data[0] + y * f->linesize[0] + px, 235, static_cast<size_t>(std::min(cell, w - px)));
      }
  }
}

void draw_test_pattern(AVFrame* f, int64_t n) {
  // Bars at three quarters of full level, as broadcast test bars are: no
  // part of the picture is as white as the page's own white drawings
  // (marks, flashes) laid over it.
  static const uint8_t kY[8] = {180, 162, 131, 112, 84, 65, 35, 16};
  static const uint8_t kU[8] = {128, 16, 166, 54, 202, 90, 240, 128};
  static const uint8_t kV[8] = {128, 146, 16, 34, 222, 240, 110, 128};
  const int w = f->width, h = f->height;
  const int shift = static_cast<int>((n * 4) % w);
  // Each plane's first row is drawn, then copied down the picture.
  uint8_t* y0 = f->data[0];
  for (int x = 0; x < w; ++x) y0[x] = kY[((x + shift) % w) * 8 / w];
  for (int y = 1; y < h; ++y) std::memcpy(y0 + y * f->linesize[0], y0, static_cast<size_t>(w));
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* u0 = f->data[1];
  uint8_t* v0 = f->data[2];
  for (int x = 0; x < cw; ++x) {
    const int bar = ((2 * x + shift) % w) * 8 / w;
    u0[x] = kU[bar];
    v0[x] = kV[bar];
  }
  for (int y = 1; y < ch; ++y) {
    std::memcpy(u0 + y * f->linesize[1], u0, static_cast<size_t>(cw));
    std::memcpy(v0 + y * f->linesize[2], v0, static_cast<size_t>(cw));
  }
  const int side = std::max(2, h / 4);
  const int bx = static_cast<int>((n * 6) % std::max(1, w - side));
  const int by = (h - side) / 2;
  for (int y = by; y < by + side && y < h; ++y) std::memset(f->data[0] + y * f->linesize[0] + bx, 180, side);
  // No colour under the square, so it shows light grey over every bar.
  for (int y = by / 2; y < (by + side) / 2 && y < ch; ++y)
    for (int plane = 1; plane <= 2; ++plane)
      std::memset(f->data[plane] + y * f->linesize[plane] + bx / 2, 128,
                  static_cast<size_t>(std::min(side / 2, cw - bx / 2)));
}

}  // namespace pelora::vmpsim
