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
  const QString in = QString::fromStdString(text);
  static const QChar kBreak(0x200B);  // zero-width space: a line may end here
  static const QChar kJoin(0x2060);   // word joiner: a line may not end here
  auto opening = [](QChar c) { return c == QLatin1Char('(') || c == QChar(0xFF08); };
  auto closing = [](QChar c) { return c == QLatin1Char(')') || c == QChar(0xFF09); };
  QString out;
  out.reserve(in.size() + 8);
  bool inside = false;
  for (qsizetype i = 0; i < in.size(); ++i) {
    const QChar c = in.at(i);
    const QChar before = i > 0 ? in.at(i - 1) : QChar();
    if (opening(c) && i > 0 && !before.isSpace()) out += kBreak;
    // Chinese letters may end a line between any two: a bracketed stream
    // name ("(流畅)") stays on one line instead.
    else if (inside && !c.isSpace() && !before.isSpace() && !c.isLowSurrogate()) out += kJoin;
    out += c;
    if (opening(c)) inside = true;
    else if (closing(c)) inside = false;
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
