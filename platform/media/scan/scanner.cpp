/*
 * Wraps one ZBar image scanner per ImageScanner and feeds it grey frames. scan() copies the
 * cropped region into its own buffer and hands it to ZBar as an 8-bit grey image. It then turns
 * each decoded symbol into a Symbol. grey_from_file and grey_from_data decode a picture with Qt
 * and turn it into a tightly packed grey frame.
 */
#include "platform/media/scan/scanner.h"

#include <zbar.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelora::media {

// zbar.h declares its C interface in namespace zbar when compiled as C++.
using namespace zbar;

struct ImageScanner::Impl {
  zbar_image_scanner_t* scanner = nullptr;
};

ImageScanner::ImageScanner() : impl_(std::make_unique<Impl>()) {
  impl_->scanner = zbar_image_scanner_create();
}

ImageScanner::~ImageScanner() {
  if (impl_->scanner) zbar_image_scanner_destroy(impl_->scanner);
}

bool ImageScanner::set_config(int symbology, int config, int value) {
  return zbar_image_scanner_set_config(impl_->scanner, static_cast<zbar_symbol_type_t>(symbology),
                                       static_cast<zbar_config_t>(config), value) == 0;
}

std::vector<Symbol> ImageScanner::scan(const GreyFrame& frame, const CropRect& crop) {
  std::vector<Symbol> out;
  // A frame with a side of zero or less, or with fewer pixels than width × height, is treated as
  // holding nothing.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.pixels.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height))
    return out;
  // The crop in whole pixels, inside the picture.
  const auto edge = [](double fraction, int size) {
    // Example: a crop with x 0.25 and width 0.5 on a frame 1280 wide gives columns 320 to 960. A
    // fraction of -0.5 clamps to 0, and 2.5 clamps to 1280.
    return static_cast<int>(std::clamp(std::lround(fraction * size), 0L, static_cast<long>(size)));
  };
  const int x0 = edge(crop.x, frame.width), x1 = edge(crop.x + crop.width, frame.width);
  const int y0 = edge(crop.y, frame.height), y1 = edge(crop.y + crop.height, frame.height);
  if (x1 <= x0 || y1 <= y0) return out;
  const int w = x1 - x0, h = y1 - y0;
  // ZBar sees a copy of the part alone: nothing outside it can be read.
  std::vector<uint8_t> part(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    std::memcpy(part.data() + static_cast<size_t>(y) * w,
                frame.pixels.data() + static_cast<size_t>(y0 + y) * frame.width + x0, static_cast<size_t>(w));

  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
  // No cleanup handler is passed, so ZBar does not free part; part lives on until after the image
  // is destroyed below.
  zbar_image_set_data(image, part.data(), part.size(), nullptr);
  // A count above zero means symbols were found. Zero means none, and a negative count means an
  // error; both give an empty result.
  if (zbar_scan_image(impl_->scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
      Symbol symbol;
      symbol.type = zbar_symbol_get_type(s);
      symbol.type_name = zbar_get_symbol_name(zbar_symbol_get_type(s));
      // The data is assigned with its length, so data that contains zero bytes is kept whole.
      symbol.data.assign(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
      out.push_back(std::move(symbol));
    }
  }
  zbar_image_destroy(image);
  return out;
}

namespace {

std::optional<GreyFrame> grey_of(const QImage& loaded) {
  if (loaded.isNull()) return std::nullopt;
  const QImage grey = loaded.convertToFormat(QImage::Format_Grayscale8);
  GreyFrame frame;
  frame.width = grey.width();
  frame.height = grey.height();
  frame.pixels.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  // The copy goes row by row because QImage pads rows to 32-bit boundaries: a row 5 pixels wide
  // takes 8 bytes.
  for (int y = 0; y < frame.height; ++y)
    std::memcpy(frame.pixels.data() + static_cast<size_t>(y) * frame.width, grey.constScanLine(y),
                static_cast<size_t>(frame.width));
  return frame;
}

}  // namespace

std::optional<GreyFrame> grey_from_file(const std::string& path) {
  return grey_of(QImage(QString::fromStdString(path)));
}

std::optional<GreyFrame> grey_from_data(const uint8_t* bytes, size_t size) {
  // The size must fit in the int passed to QImage::fromData.
  if (!bytes || size == 0 || size > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  return grey_of(QImage::fromData(bytes, static_cast<int>(size)));
}

}  // namespace pelora::media
