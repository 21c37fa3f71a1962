// Text to a square QR code picture: the matrix from libqrencode (smallest
// version, level L, 8-bit, case-sensitive), drawn with a quiet zone of three
// modules on every side, module side size / (width + 6), as one path filled
// once in an opaque colour over a transparent bitmap of size x size pixels.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/view/geometry.h"
#include "platform/ui/view/image.h"

namespace pelora::app {

// One encoded matrix: `width` modules per side, one byte per module row
// after row, bit 0 set for a dark module (libqrencode's layout).
struct QRMatrix {
  int width = 0;
  const unsigned char* data = nullptr;
};

class QRCodeGenerator {
 public:
  // Module shapes: 0 squares, 1 circles inscribed in the module square.
  static constexpr int kPointSquare = 0;
  static constexpr int kPointCircle = 1;
  // 0 every module takes the point shape; 1 the three finder corners stay
  // square whatever the point shape.
  static constexpr int kPositionNormal = 0;
  static constexpr int kPositionSquareFinders = 1;

  // Empty for an empty text, a failed encoding or a size under one pixel.
  // The fill is the colour's red, green and blue at alpha 1 (black when
  // none); an unknown point or position type draws no module at all.
  static ui::Image qrImageForString(const std::string& string, double imageSize, int pointType, int positionType,
                                    const std::optional<ui::Color>& color);
  // Square modules in black.
  static ui::Image qrImageForString(const std::string& string, double imageSize);

  // The drawing steps of the two above, for a given matrix.
  static ui::Image drawQRCode(const QRMatrix& code, double size, int pointType, int positionType,
                              const std::optional<ui::Color>& color);
  static ui::Image drawQRCode(const QRMatrix& code, double size);

  // Inside one of the three finder corners of a `width`-module matrix: the
  // upper-left 7 x 7, the right and bottom ones 8 wide with their separator.
  static bool isFinderModule(int row, int column, int width);
};

}  // namespace pelora::app
