/*
 * Turns text into a QR picture. encodeAndDraw gets the matrix from libqrencode and lends it to a
 * drawing step. draw puts every dark module on one path as a square or a circle, offset by a
 * three-module margin, and then fills that path into a bitmap. The public overloads only pick
 * defaults (black, square points, normal position) before calling these helpers.
 */
#include "app/account/share/qr_code_generator.h"

#include <qrencode.h>

#include <functional>
#include <memory>

#include "platform/media/image/shape_fill.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {

namespace {

struct QRcodeFree {
  // Lets unique_ptr release the matrix with libqrencode's own free function.
  void operator()(QRcode* c) const { QRcode_free(c); }
};

// The bitmap's side: the size in points as whole pixels, fraction dropped.
int pixelSide(double size) {
  // The negated test also maps NaN to 0. A size of 0.5 gives 0, and 120.9 gives 120.
  if (!(size >= 1) || size > 16384) return 0;
  return static_cast<int>(size);
}

ui::Image draw(const QRMatrix& code, double size, int pointType, int positionType, ui::Color fill) {
  const int side = pixelSide(size);
  // Returns an empty image, not a blank bitmap, when there are no pixels or no matrix.
  if (side == 0 || code.width <= 0 || !code.data) return ui::Image();
  // The module side in single precision, as are the corner products below,
  // so that every module lands on the same pixels on every platform.
  const float m = static_cast<float>(size / (code.width + 6));
  media::ShapePath path;
  const int w = code.width;
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < w; ++j) {
      // Only bit 0 marks a dark module; the other bits libqrencode sets are ignored.
      if (!(code.data[i * w + j] & 1)) continue;
      // Module (i, j) starts three modules in from the top-left. With width 29 and size 300, m =
      // 300/35 ≈ 8.571, so module (0, 0) spans about 25.7 to 34.3.
      const ui::Rect r(static_cast<double>(m * static_cast<float>(j + 3)), static_cast<double>(m * static_cast<float>(i + 3)),
                       m, m);
      bool circle;
      if (positionType == QRCodeGenerator::kPositionNormal && pointType == QRCodeGenerator::kPointSquare)
        circle = false;
      else if (positionType == QRCodeGenerator::kPositionNormal && pointType == QRCodeGenerator::kPointCircle)
        circle = true;
      else if (positionType == QRCodeGenerator::kPositionSquareFinders && pointType == QRCodeGenerator::kPointSquare)
        circle = false;
      else if (positionType == QRCodeGenerator::kPositionSquareFinders && pointType == QRCodeGenerator::kPointCircle)
        circle = !QRCodeGenerator::isFinderModule(i, j, w);
      else
        continue;  // an unknown type draws nothing
      // The ellipse is inscribed in the module square, so a circle leaves that square's corners
      // empty.
      if (circle)
        path.add_ellipse(r);
      else
        path.add_rect(r);
    }
  }
  return media::fill_shape_path(side, side, path, fill.with_alpha(1));
}

// The matrix lives only while it is drawn.
ui::Image encodeAndDraw(const std::string& string, const std::function<ui::Image(const QRMatrix&)>& drawStep) {
  if (string.empty()) return ui::Image();
  // Version 0 lets libqrencode choose the smallest version that fits, and the final 1 keeps the
  // text case-sensitive.
  std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeString(string.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  if (!code) {
    PELORA_LOG_WARN("QR code: the text of %zu bytes could not be encoded", string.size());
    return ui::Image();
  }
  // The matrix only borrows the encoder's buffer, which is freed when this function returns, so
  // drawStep must not keep it.
  return drawStep(QRMatrix{code->width, code->data});
}

}  // namespace

bool QRCodeGenerator::isFinderModule(int row, int column, int width) {
  // For width 29, the right and bottom corners start at index 21: (0, 28) is a finder module and
  // (6, 8) is not.
  return (row < 7 && (column < 7 || column >= width - 8)) || (column < 7 && row >= width - 8);
}

ui::Image QRCodeGenerator::drawQRCode(const QRMatrix& code, double size, int pointType, int positionType,
                                      const std::optional<ui::Color>& color) {
  const ui::Color fill = color.value_or(ui::Color::black());
  PELORA_LOG_DEBUG("aad :%f  bbd :%f   ccd:%f", fill.r, fill.g, fill.b);
  return draw(code, size, pointType, positionType, fill);
}

ui::Image QRCodeGenerator::drawQRCode(const QRMatrix& code, double size) {
  return draw(code, size, kPointSquare, kPositionNormal, ui::Color::black());
}

ui::Image QRCodeGenerator::qrImageForString(const std::string& string, double imageSize, int pointType,
                                            int positionType, const std::optional<ui::Color>& color) {
  return encodeAndDraw(string, [&](const QRMatrix& m) {
    return drawQRCode(m, imageSize, pointType, positionType, color);
  });
}

ui::Image QRCodeGenerator::qrImageForString(const std::string& string, double imageSize) {
  return encodeAndDraw(string, [&](const QRMatrix& m) { return drawQRCode(m, imageSize); });
}

}  // namespace pelora::app
