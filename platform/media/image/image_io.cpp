/*
 * Turns ui::Image into JPEG or PNG bytes through Qt's image writers and resamples pictures in
 * three fit modes while keeping their scale. It also captures views through their Qt widgets and
 * writes encoded files atomically on the global queue. Every crossing into Qt goes through
 * ui::qt::image or ui::qt::widget. encode() serves both encoders, and save_async reuses those
 * encoders off the main thread before reporting back on the main queue.
 */
#include "platform/media/image/image_io.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::media {

namespace {
// Quality goes straight to QImage::save, where -1 means the writer's default. A null image or a
// failed write yields an empty vector.
std::vector<uint8_t> encode(const ui::Image& img, const char* format, int quality) {
  const QImage& q = ui::qt::image(img);
  if (q.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // JPEG has no alpha: flatten onto white rather than let Qt pick black.
  if (std::string(format) == "JPG" && q.hasAlphaChannel()) {
    // RGB32 carries no alpha, so whatever is drawn onto it is opaque.
    QImage flat(q.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    // Drawn source-over onto white, so a half-transparent pixel ends up halfway between its colour
    // and white.
    p.drawImage(0, 0, q);
    p.end();
    if (!flat.save(&buffer, format, quality)) return {};
  } else if (!q.save(&buffer, format, quality)) {
    return {};
  }
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
}  // namespace

std::vector<uint8_t> encode_jpeg(const ui::Image& img, double quality) {
  // The negated comparison is also true for NaN, so negatives and NaN become 0.
  if (!(quality >= 0)) quality = 0;  // NaN too
  // Clamped to 1, then mapped to 0–100. For example 0.8 gives 80, 7 gives 100 and -3 gives 0.
  return encode(img, "JPG", static_cast<int>(std::lround(std::min(quality, 1.0) * 100)));
}

std::vector<uint8_t> encode_png(const ui::Image& img) { return encode(img, "PNG", -1); }

ui::Image scaled(const ui::Image& img, ui::Size size, ScaleMode mode) {
  const QImage& q = ui::qt::image(img);
  if (q.isNull() || !(size.width > 0) || !(size.height > 0)) return ui::Image();
  // Pixels per point of the source. For example an 80-pixel-wide image of 40 points gives 2, and
  // the result keeps that ratio.
  const double scale = img.pixel_width() / img.size().width;
  // The target in pixels, at least 1 each way. For example 10 points at scale 2 gives 20 pixels.
  const QSize want(std::max(1L, std::lround(size.width * scale)), std::max(1L, std::lround(size.height * scale)));
  QImage out;
  switch (mode) {
    case ScaleMode::fill:
      out = q.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      break;
    case ScaleMode::aspect_fit:
      // May come out smaller on one side. For example 40×20 pixels fitted into 10×10 gives 10×5.
      out = q.scaled(want, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      break;
    case ScaleMode::aspect_fill: {
      QImage big = q.scaled(want, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      // Crops the centre. For example 40×20 into 10×10 expands to 20×10, then takes columns 5 to
      // 14.
      out = big.copy((big.width() - want.width()) / 2, (big.height() - want.height()) / 2, want.width(), want.height());
      break;
    }
  }
  return ui::qt::image(std::move(out), scale, img.source());
}

ui::Image render_view(const ui::View& v) {
  QWidget* w = ui::qt::widget(v);
  if (!w) return ui::Image();
  // The widget as it is currently drawn, at the pixmap's own device pixel ratio rather than the
  // screen's.
  QPixmap shot = w->grab();
  return ui::qt::image(shot.toImage(), shot.devicePixelRatio(), "render");
}

ui::Image render_view(const ui::View& v, ui::Rect clip, ui::Color background) {
  QWidget* w = ui::qt::widget(v);
  // The view's own size: a view outside any window has not passed it to
  // its widget. Widgets are laid out in pixels.
  const ui::Size size = v.bounds().size;
  // Empty for a view without a widget, or with a zero, negative or NaN size.
  if (!w || !(size.width > 0) || !(size.height > 0)) return ui::Image();
  const double scale = ui::Screen::scale();
  const QRect whole(0, 0, static_cast<int>(std::lround(size.width * scale)),
                    static_cast<int>(std::lround(size.height * scale)));
  QImage out(std::max(1, whole.width()), std::max(1, whole.height()), QImage::Format_ARGB32_Premultiplied);
  // Filled first, so everything outside the clip stays the background.
  out.fill(ui::qt::color(background));
  // QRect built from two points includes both corners, hence the minus one. For example a clip of
  // 10,10,20,20 at scale 2 gives pixels 20 to 59, a width of 40. Intersecting with the whole
  // picture cuts a clip that overhangs the view.
  const QRect area = QRect(QPoint(static_cast<int>(std::lround(clip.x() * scale)),
                                  static_cast<int>(std::lround(clip.y() * scale))),
                           QPoint(static_cast<int>(std::lround(clip.max_x() * scale)) - 1,
                                  static_cast<int>(std::lround(clip.max_y() * scale)) - 1))
                         .intersected(whole);
  // A clip entirely outside the view leaves only the background.
  if (!area.isEmpty()) {
    QPainter p(&out);
    // Drawn at the clip's own position. Without the DrawWindowBackground flag, the chosen
    // background shows wherever the widget paints nothing.
    w->render(&p, area.topLeft(), QRegion(area), QWidget::DrawChildren);
  }
  return ui::qt::image(std::move(out), scale, "render");
}

void save_async(ui::Image img, std::string path, ImageFormat format, double jpeg_quality,
                std::function<void(bool ok)> done) {
  platform::global_queue()->async([img = std::move(img), path = std::move(path), format, jpeg_quality,
                                   done = std::move(done)]() mutable {
    // Encoding runs on the global queue, not the caller's thread.
    std::vector<uint8_t> bytes = format == ImageFormat::jpeg ? encode_jpeg(img, jpeg_quality) : encode_png(img);
    // An empty encoding (empty image or encoder failure) reports false without touching the file.
    const bool ok = !bytes.empty() && platform::atomic_write_file(path, std::string(bytes.begin(), bytes.end()));
    // The picture is released here, off the main thread, with the work.
    img = ui::Image();
    // The result is posted back to the main queue; with no callback, nothing is posted.
    if (done) platform::main_queue_async([done = std::move(done), ok] { done(ok); });
  });
}

}  // namespace pelora::media
