// Bar and QR codes read by ZBar from 8-bit grey pictures: camera frames and
// the pictures a user picks. A scanner starts with ZBar's own settings
// (every symbology it knows switched on); its owner switches off what it
// does not want. One scanner serves one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelora::media {

// ZBar's numbers for the settings the app uses.
inline constexpr int kSymbologyNone = 0;
inline constexpr int kSymbologyI25 = 25;
inline constexpr int kSymbologyQrCode = 64;
inline constexpr int kConfigEnable = 0;

struct Symbol {
  int type = 0;          // ZBar's symbology number
  std::string type_name;  // ZBar's name of it ("QR-Code", "EAN-13", ...)
  std::string data;       // the text as read, bytes unchanged
};

// One grey picture, rows packed (stride = width).
struct GreyFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// A part of a picture in fractions of its width and height; parts outside
// 0..1 are cut off at the picture's edges.
struct CropRect {
  double x = 0, y = 0, width = 1, height = 1;
  bool operator==(const CropRect&) const = default;
};

class ImageScanner {
 public:
  ImageScanner();
  ~ImageScanner();
  ImageScanner(const ImageScanner&) = delete;
  ImageScanner& operator=(const ImageScanner&) = delete;

  // ZBar's zbar_image_scanner_set_config: `symbology` 0 for all of them.
  bool set_config(int symbology, int config, int value);
  // The codes in `crop` of the picture; only that part is looked at.
  std::vector<Symbol> scan(const GreyFrame& frame, const CropRect& crop = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The picture of a file (PNG, JPEG and whatever else Qt reads) in grey;
// nothing when it cannot be read.
std::optional<GreyFrame> grey_from_file(const std::string& path);
// The same from bytes in memory (a camera's JPEG frame, say).
std::optional<GreyFrame> grey_from_data(const uint8_t* bytes, size_t size);

}  // namespace pelora::media
