#include "platform/ui/view/stretch.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {

Image stretched_keeping_caps(const Image& image, EdgeInsets caps, Size size) {
  if (image.empty() || size.width <= 0 || size.height <= 0) return Image();
  const QImage& source = qt::image(image);
  // Picture pixels per point, and pixels of the result.
  const double from = source.width() / std::max(1e-9, image.size().width);
  const double to = Screen::scale();
  const int outW = std::max(1, static_cast<int>(std::lround(size.width * to)));
  const int outH = std::max(1, static_cast<int>(std::lround(size.height * to)));
  QImage out(outW, outH, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  // Caps in points, no more than half of the target, and leaving at least one
  // pixel of the picture between them: that pixel is what fills the middle,
  // and with none the middle would stay empty.
  const double onePixel = 1 / from;
  const double halfW = std::max(0.0, (image.size().width - onePixel) / 2);
  const double halfH = std::max(0.0, (image.size().height - onePixel) / 2);
  const double left = std::min({caps.left, halfW, size.width / 2});
  const double right = std::min({caps.right, halfW, size.width / 2});
  const double top = std::min({caps.top, halfH, size.height / 2});
  const double bottom = std::min({caps.bottom, halfH, size.height / 2});
  // Column and row edges in points, of the picture and of the target.
  const double sx[4] = {0, left, image.size().width - right, image.size().width};
  const double sy[4] = {0, top, image.size().height - bottom, image.size().height};
  const double dx[4] = {0, left, size.width - right, size.width};
  const double dy[4] = {0, top, size.height - bottom, size.height};
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const QRectF src(sx[c] * from, sy[r] * from, (sx[c + 1] - sx[c]) * from, (sy[r + 1] - sy[r]) * from);
      const QRectF dst(dx[c] * to, dy[r] * to, (dx[c + 1] - dx[c]) * to, (dy[r + 1] - dy[r]) * to);
      if (src.width() > 0 && src.height() > 0 && dst.width() > 0 && dst.height() > 0) p.drawImage(dst, source, src);
    }
  p.end();
  return qt::image(std::move(out), to, image.source());
}

}  // namespace pelora::ui
