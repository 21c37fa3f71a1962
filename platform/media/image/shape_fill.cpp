#include "platform/media/image/shape_fill.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/ui/view/qt_view.h"

namespace pelora::media {

ui::Image fill_shape_path(int width, int height, const ShapePath& path, ui::Color fill) {
  if (width < 1 || height < 1) return ui::Image();
  // The coverage of the whole path first, then the colour: a partly covered
  // pixel keeps the fill's colour with the coverage as alpha, and an
  // uncovered one stays white at alpha 0 (a premultiplied canvas would
  // store it black).
  QImage coverage(width, height, QImage::Format_Grayscale8);
  if (coverage.isNull()) return ui::Image();
  coverage.fill(0);
  if (!path.empty()) {
    QPainterPath qpath;
    qpath.setFillRule(Qt::WindingFill);  // overlaps add up, never cancel
    for (const auto& s : path.shapes()) {
      const QRectF r(s.rect.x(), s.rect.y(), s.rect.width(), s.rect.height());
      if (s.ellipse)
        qpath.addEllipse(r);
      else
        qpath.addRect(r);
    }
    QPainter p(&coverage);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(qpath, Qt::white);
  }
  auto channel = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  const uint32_t rgb = (channel(fill.r) << 16) | (channel(fill.g) << 8) | channel(fill.b);
  QImage out(width, height, QImage::Format_ARGB32);
  if (out.isNull()) return ui::Image();
  for (int y = 0; y < height; ++y) {
    const uchar* in = coverage.constScanLine(y);
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) row[x] = in[x] ? (static_cast<uint32_t>(in[x]) << 24) | rgb : 0x00FFFFFFu;
  }
  return ui::qt::image(std::move(out), 1, "path");
}

}  // namespace pelora::media
