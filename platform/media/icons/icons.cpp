/*
 * Finds SVG drawings in the table the build writes, matching a name with its extension and any
 * "@2x" or "@3x" stripped, and renders them with Qt at a size in points times the screen scale.
 * The shared find() lookup feeds icon(), which does all the rendering. Both ways of feeding
 * ui::Image::named go through icon(): an in-memory cache installed as the built-in source, or PNG
 * files written to a folder that named() is then pointed at.
 */
#include "platform/media/icons/icons.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/media/icons/icon_table.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::media {

namespace {
std::string base_name(std::string name) {
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot + 5 >= name.size()) name.resize(dot);
  // Strips a trailing "@2x" or "@3x", and only from a name longer than the suffix, so "btn@2x"
  // becomes "btn".
  for (const char* s : {"@2x", "@3x"})
    if (name.size() > 3 && name.compare(name.size() - 3, 3, s) == 0) name.resize(name.size() - 3);
  return name;
}
const IconEntry* find(const std::string& name) {
  const std::string base = base_name(name);
  // Linear scan of the table comparing against the stripped name; the first entry that matches
  // wins.
  for (size_t i = 0; i < kIconCount; ++i)
    if (base == kIcons[i].name) return &kIcons[i];
  return nullptr;
}
}  // namespace

bool has_icon(const std::string& name) { return find(name) != nullptr; }

std::vector<std::string> icon_names() {
  std::vector<std::string> out;
  // Names come out in table order.
  for (size_t i = 0; i < kIconCount; ++i) out.emplace_back(kIcons[i].name);
  return out;
}

ui::Image icon(const std::string& name, ui::Size points) {
  const IconEntry* e = find(name);
  if (!e) {
    PELORA_LOG_ERROR("image %s has no drawing", name.c_str());
    return ui::Image();
  }
  // The table's drawing is a NUL-terminated string, so strlen gives the byte count handed to the
  // renderer.
  QSvgRenderer svg(QByteArray(e->svg, static_cast<qsizetype>(std::strlen(e->svg))));
  // A drawing that fails to parse gives an empty image without the error logged for an unknown
  // name.
  if (!svg.isValid()) return ui::Image();
  // If either dimension is zero, negative or NaN, both are replaced by the drawing's own size.
  if (!(points.width > 0) || !(points.height > 0))
    points = ui::Size{static_cast<double>(svg.defaultSize().width()), static_cast<double>(svg.defaultSize().height())};
  const double scale = ui::Screen::scale();
  // Pixels are points times scale, rounded, never below 1. For example 24 points at scale 2 gives
  // 48 pixels, and 0.2 points at scale 1 rounds to 0 and becomes 1.
  QImage img(std::max(1, static_cast<int>(std::lround(points.width * scale))),
             std::max(1, static_cast<int>(std::lround(points.height * scale))), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before drawing.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p);
  p.end();
  // Tagged with the table's name rather than the asked one, and with the scale, so the image's
  // point size is its pixels divided by scale.
  return ui::qt::image(std::move(img), scale, e->name);
}

void serve_icon_images() {
  // The mutex and map are function-local statics of the lambda, so they live for the program and
  // are shared by every lookup. The key is the table name plus the current scale: "play.png" and
  // "play@2x" share one entry, and a scale change renders anew.
  ui::Image::set_built_in_source([](const std::string& name) {
    // One rendering per drawing and scale: pages ask for the same pictures
    // again with every cell they fill.
    static std::mutex mu;
    static std::map<std::pair<std::string, double>, ui::Image> rendered;
    const IconEntry* e = find(name);
    if (!e) return ui::Image();
    const auto key = std::make_pair(std::string(e->name), ui::Screen::scale());
    {
      std::lock_guard<std::mutex> lock(mu);
      // The lock is dropped while rendering, so two threads may render the same key at once.
      // emplace keeps whichever entry landed first, and both callers return that one.
      if (auto it = rendered.find(key); it != rendered.end()) return it->second;
    }
    // Rendered at the drawing's own size.
    ui::Image img = icon(e->name);
    std::lock_guard<std::mutex> lock(mu);
    return rendered.emplace(key, std::move(img)).first->second;
  });
}

bool install_icon_images(const std::string& dir) {
  if (!QDir().mkpath(QString::fromStdString(dir))) return false;
  const double scale = ui::Screen::scale();
  // Rounds the scale to a file factor: 1.25 gives 1, 1.5 gives 2, 2.5 and above give 3. The pixels
  // themselves come from icon() at the exact scale.
  const int s = scale >= 2.5 ? 3 : scale >= 1.5 ? 2 : 1;
  const std::string suffix = s == 1 ? ".png" : "@" + std::to_string(s) + "x.png";
  for (size_t i = 0; i < kIconCount; ++i) {
    ui::Image img = icon(kIcons[i].name);
    // The first failed write stops the loop; files already written stay, and the image folder is
    // left unchanged.
    if (!ui::qt::image(img).save(QString::fromStdString(dir + "/" + kIcons[i].name + suffix), "PNG")) return false;
  }
  // The folder is set only after every file is written.
  ui::Image::set_image_dir(dir);
  return true;
}

}  // namespace pelora::media
