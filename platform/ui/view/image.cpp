/*
 * Wraps a QImage shared by copies, with its pixels-per-point scale and a source label. named asks
 * an installed built-in source first, then the image folder for the variant matching the screen's
 * scale; the other factories decode files or bytes, copy raw RGB or fill a colour. Point sizes are
 * pixel sizes divided by the scale, and the qt helpers expose the QImage and build Qt fonts sized
 * in pixels.
 */
#include "platform/ui/view/image.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {

// One instance is shared by every copy of an Image; scale is pixels per point.
struct Image::Data {
  QImage img;
  double scale = 1;
  std::string source;
};

namespace {
std::string& image_dir() {
  static std::string d;
  return d;
}
Image::BuiltInSource& built_in_source() {
  static Image::BuiltInSource s;
  return s;
}
}  // namespace

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;
Image::Image(std::shared_ptr<Data> d) : d_(std::move(d)) {}

void Image::set_image_dir(const std::string& dir) { image_dir() = dir; }
void Image::set_built_in_source(BuiltInSource source) { built_in_source() = std::move(source); }

Image Image::named(const std::string& name) {
  if (name.empty()) return Image();
  std::string base = name;
  std::string ext = ".png";
  auto dot = name.rfind('.');
  // A dot counts as an extension only with at most four characters after it, e.g. "icon.png"
  // splits into "icon" and ".png"; otherwise ".png" is added.
  if (dot != std::string::npos && dot + 5 >= name.size()) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
  if (built_in_source()) {
    // The source is asked by the name without extension and without a trailing "@2x" or "@3x".
    std::string bare = base;
    for (const char* s : {"@2x", "@3x"})
      if (bare.size() > 3 && bare.compare(bare.size() - 3, 3, s) == 0) bare.resize(bare.size() - 3);
    // Known by the name asked for, as a picture read from the folder is.
    if (Image img = built_in_source()(bare); !img.empty())
      return Image(std::make_shared<Data>(Data{img.d_->img, img.d_->scale, name}));
  }
  if (image_dir().empty()) return Image();
  // The variant that matches the screen's scale first, then the others.
  const int want = Screen::scale() >= 2.5 ? 3 : Screen::scale() >= 1.5 ? 2 : 1;
  // A scale of 2.5 and above wants @3x, 1.5 and above @2x, else the plain file; at scale 2 the
  // tries are @2x, @3x, then plain.
  std::vector<std::pair<std::string, double>> tries;
  auto add = [&](int s) { tries.emplace_back(s == 1 ? base + ext : base + "@" + std::to_string(s) + "x" + ext, s); };
  add(want);
  for (int s : {2, 3, 1})
    if (s != want) add(s);
  for (auto& [file, scale] : tries) {
    QImage img;
    // The first file that loads wins, with that variant's scale, so an @3x file read on a 2x
    // screen still reports a third of its pixels as points.
    if (img.load(QString::fromStdString(image_dir() + "/" + file))) {
      return Image(std::make_shared<Data>(Data{std::move(img), scale, name}));
    }
  }
  return Image();
}

Image Image::from_file(const std::string& path) {
  QImage img;
  if (!img.load(QString::fromStdString(path))) return Image();
  return Image(std::make_shared<Data>(Data{std::move(img), 1, path}));
}

Image Image::from_data(const std::vector<uint8_t>& bytes) {
  QImage img;
  if (bytes.empty() || !img.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return Image();
  return Image(std::make_shared<Data>(Data{std::move(img), 1, "data"}));
}

Image Image::from_rgb(int width, int height, int stride, const uint8_t* pixels) {
  if (width <= 0 || height <= 0 || !pixels || stride < width * 3) return Image();
  QImage img(pixels, width, height, stride, QImage::Format_RGB888);
  // copy() makes the image own its pixels; the QImage built over the caller's buffer only borrows
  // it.
  return Image(std::make_shared<Data>(Data{img.copy(), 1, "rgb"}));
}

Image Image::filled(Size points, Color c) {
  // At least one pixel each way; with the screen's scale, size() gives back the requested points
  // up to rounding.
  QImage img(std::max(1, Screen::to_pixels(points.width)), std::max(1, Screen::to_pixels(points.height)),
             QImage::Format_ARGB32);
  img.fill(qt::color(c));
  return Image(std::make_shared<Data>(Data{std::move(img), Screen::scale(), "filled"}));
}

bool Image::empty() const { return !d_ || d_->img.isNull(); }
Size Image::size() const {
  if (empty()) return Size{};
  // A 60×40-pixel image at scale 2 is 30×20 points.
  return Size{d_->img.width() / d_->scale, d_->img.height() / d_->scale};
}
int Image::pixel_width() const { return empty() ? 0 : d_->img.width(); }
int Image::pixel_height() const { return empty() ? 0 : d_->img.height(); }
Color Image::pixel(int x, int y) const {
  if (empty() || x < 0 || y < 0 || x >= d_->img.width() || y >= d_->img.height()) return Color::clear();
  return qt::color(d_->img.pixelColor(x, y));
}
bool Image::save_png(const std::string& path) const {
  return !empty() && d_->img.save(QString::fromStdString(path), "PNG");
}
const std::string& Image::source() const {
  static const std::string none;
  return d_ ? d_->source : none;
}

namespace qt {
const QImage& image(const Image& img) {
  static const QImage none;
  return img.data() ? img.data()->img : none;
}
Image image(QImage img, double scale, std::string source) {
  return Image(std::make_shared<Image::Data>(Image::Data{std::move(img), scale, std::move(source)}));
}
QFont font(const Font& f) {
  QFont q = QApplication::font();
  if (!f.family.empty()) q.setFamily(QString::fromStdString(f.family));
  // Points become pixels at the screen's scale, at least 1, so a size of 0 still gives a usable
  // font.
  q.setPixelSize(std::max(1, Screen::to_pixels(f.size)));
  q.setBold(f.bold);
  return q;
}
}  // namespace qt

}  // namespace pelora::ui
