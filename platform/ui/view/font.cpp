#include "platform/ui/view/font.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {

Size Font::measure(const std::string& text) const {
  QFontMetricsF m(qt::font(*this));
  const double s = Screen::scale();
  return Size{std::ceil(m.horizontalAdvance(QString::fromStdString(text)) / s), std::ceil(m.height() / s)};
}

Size Font::measure_wrapped(const std::string& text, double width) const {
  if (width <= 0) return measure(text);
  QFontMetricsF m(qt::font(*this));
  const double s = Screen::scale();
  QRectF r = m.boundingRect(QRectF(0, 0, width * s, 1e6), Qt::TextWordWrap, QString::fromStdString(text));
  return Size{std::ceil(r.width() / s), std::ceil(r.height() / s)};
}

double Font::line_height() const {
  QFontMetricsF m(qt::font(*this));
  return std::ceil(m.height() / Screen::scale());
}

std::string Font::resolved_family() const { return QFontInfo(qt::font(*this)).family().toStdString(); }

}  // namespace pelora::ui
