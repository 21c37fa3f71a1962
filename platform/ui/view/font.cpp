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
  const QString laid = qt::wrappable_text(text);
  QRectF r = m.boundingRect(QRectF(0, 0, width * s, 1e6), qt::wrap_flags(m, laid, width * s), laid);
  return Size{std::ceil(r.width() / s), std::ceil(r.height() / s)};
}

double Font::line_height() const {
  QFontMetricsF m(qt::font(*this));
  return std::ceil(m.height() / Screen::scale());
}

namespace qt {

QString wrappable_text(const std::string& text) {
  QString out = QString::fromStdString(text);
  static const QChar kBreak(0x200B);  // zero-width space: a line may end here
  for (qsizetype i = out.size() - 1; i > 0; --i) {
    const QChar c = out.at(i);
    if ((c == QLatin1Char('(') || c == QChar(0xFF08)) && !out.at(i - 1).isSpace() && out.at(i - 1) != kBreak)
      out.insert(i, kBreak);
  }
  return out;
}

int wrap_flags(const QFontMetricsF& m, const QString& text, double width) {
  // Breaking anywhere is the last resort: words stay whole while each fits.
  const QRectF words = m.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text);
  return words.width() <= width ? Qt::TextWordWrap : Qt::TextWrapAnywhere;
}

}  // namespace qt

std::string Font::resolved_family() const { return QFontInfo(qt::font(*this)).family().toStdString(); }

}  // namespace pelora::ui
