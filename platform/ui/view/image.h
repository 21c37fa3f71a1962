// A picture: by name from the application's image folder (with the "@2x" and
// "@3x" variants the scale asks for), from a file, from encoded bytes or from
// RGB pixels. Copies share the pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view/geometry.h"

namespace pelora::ui {

class Image {
 public:
  Image();
  ~Image();
  Image(const Image&);
  Image& operator=(const Image&);

  // The folder names are looked up in (the app's bundled images).
  static void set_image_dir(const std::string& dir);
  // Pictures the program carries itself, asked before the folder: the source
  // answers a bare name (no extension, no "@2x") with its picture at the
  // screen's scale, or an empty picture for a name it does not know.
  using BuiltInSource = std::function<Image(const std::string& name)>;
  static void set_built_in_source(BuiltInSource source);
  static Image named(const std::string& name);
  static Image from_file(const std::string& path);
  static Image from_data(const std::vector<uint8_t>& bytes);
  // Packed RGB888 rows of `stride` bytes.
  static Image from_rgb(int width, int height, int stride, const uint8_t* pixels);
  static Image filled(Size points, Color c);

  bool empty() const;
  Size size() const;  // points
  int pixel_width() const;
  int pixel_height() const;
  // The colour of one pixel (for tests and thumbnails).
  Color pixel(int x, int y) const;
  bool save_png(const std::string& path) const;
  // A short identity used by tests and the driver (the name or file it came from).
  const std::string& source() const;

  struct Data;
  const Data* data() const { return d_.get(); }
  explicit Image(std::shared_ptr<Data> d);

 private:
  std::shared_ptr<Data> d_;
};

}  // namespace pelora::ui
