/*
 * Measures and wraps text in view points, using Qt font metrics in device pixels divided by
 * Screen::scale() and rounded up. wrappable_text marks where a line may and may not end,
 * wrap_flags chooses word or anywhere breaking, and qt::wrapped_lines lays the marked text out
 * with QTextLayout, eliding the last kept line. Font::wrapped_lines joins these steps and strips
 * the marks from the lines it returns.
 */
#include "platform/ui/view/font.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextLayout>
#include <utility>
#include <vector>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {

Size Font::measure(const std::string& text) const {
  QFontMetricsF m(qt::font(*this));
  const double s = Screen::scale();
  // Rounding up keeps a label big enough: 101 pixels at scale 2 is 50.5 points, reported as 51.
  return Size{std::ceil(m.horizontalAdvance(QString::fromStdString(text)) / s), std::ceil(m.height() / s)};
}

Size Font::measure_wrapped(const std::string& text, double width) const {
  // A width of zero or less means no wrapping: the text is measured as one line.
  if (width <= 0) return measure(text);
  QFontMetricsF m(qt::font(*this));
  const double s = Screen::scale();
  const QString laid = qt::wrappable_text(text);
  // The 1e6 height leaves the box unbounded, so only the width limits the layout.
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
    // A break is allowed before a bracket that follows a non-space, so in "流畅(" a line may end
    // before "(".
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
  // If the word-wrapped box is wider than the line, some word alone is longer than the width.
  return words.width() <= width ? Qt::TextWordWrap : Qt::TextWrapAnywhere;
}

QStringList wrapped_lines(const QFont& font, const QString& text, double width, int max_lines) {
  const QFontMetricsF metrics(font);
  QString laid = text;
  laid.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));  // the layout's own hard break
  QTextLayout layout(laid, font);
  QTextOption option;
  option.setWrapMode(wrap_flags(metrics, laid, width) == Qt::TextWordWrap ? QTextOption::WordWrap
                                                                          : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  std::vector<std::pair<int, int>> spans;  // start and length in `text`
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    spans.emplace_back(line.textStart(), line.textLength());
    // One line beyond max_lines is laid out so `cut` can tell the text was longer: with max_lines
    // 2 and three lines, the result is cut.
    if (max_lines > 0 && static_cast<int>(spans.size()) > max_lines) break;
  }
  layout.endLayout();
  QStringList out;
  const bool cut = max_lines > 0 && static_cast<int>(spans.size()) > max_lines;
  for (size_t i = 0; i < spans.size() && (!cut || static_cast<int>(i) < max_lines); ++i) {
    // The last kept line is elided from its start through the end of the whole text, so its
    // ellipsis stands for everything dropped.
    QString piece = cut && static_cast<int>(i) + 1 == max_lines
                        ? metrics.elidedText(laid.mid(spans[i].first), Qt::ElideRight, width)
                        : laid.mid(spans[i].first, spans[i].second);
    while (!piece.isEmpty() && piece.back().isSpace()) piece.chop(1);
    out << piece;
  }
  return out;
}

}  // namespace qt

std::vector<std::string> Font::wrapped_lines(const std::string& text, double width, int max_lines) const {
  const double s = Screen::scale();
  std::vector<std::string> out;
  // The width is converted to pixels for the layout, and the marks wrappable_text inserted are
  // removed from each line.
  for (QString line : qt::wrapped_lines(qt::font(*this), qt::wrappable_text(text), width * s, max_lines)) {
    line.remove(QChar(0x200B));
    line.remove(QChar(0x2060));
    out.push_back(line.toStdString());
  }
  return out;
}

// QFontInfo reports the family actually matched, which can differ from the one requested.
std::string Font::resolved_family() const { return QFontInfo(qt::font(*this)).family().toStdString(); }

}  // namespace pelora::ui
