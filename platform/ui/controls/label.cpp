#include "platform/ui/controls/label.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {

namespace {

// Draws `text` wrapped into `area` when it needs more than `max_lines`
// lines, the block centred in the height. False when the text fits.
bool draw_capped_lines(QPainter& p, const QRect& area, const QString& text, const QFont& font, int max_lines,
                       Qt::Alignment align) {
  if (max_lines < 1) return false;
  const QStringList shown = qt::wrapped_lines(font, text, area.width(), max_lines);
  if (shown.size() < max_lines || !shown.back().endsWith(QChar(0x2026))) return false;
  // A text of exactly that many lines whose last ends in "…" itself draws
  // the same either way.
  const QFontMetricsF metrics(font);
  const double height = metrics.height();
  const double top = area.top() + (area.height() - shown.size() * height) / 2;
  p.setFont(font);
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const double width = metrics.horizontalAdvance(shown[i]);
    double x = area.left();
    if (align & Qt::AlignHCenter) x += (area.width() - width) / 2;
    else if (align & Qt::AlignRight) x += area.width() - width;
    p.drawText(QPointF(x, top + static_cast<double>(i) * height + metrics.ascent()), shown[i]);
  }
  return true;
}

// A one-line text that does not fit ends in "…" where it is cut, as phone
// labels do, so a cut name reads as cut rather than as a shorter name; so
// does the last line of a wrapped text with more lines than the label allows.
class TailTruncatingLabel : public QLabel {
 public:
  int max_lines = 1;  // 0: as many as the text needs

 protected:
  void paintEvent(QPaintEvent* e) override {
    const QString full = text();
    const QRect area = contentsRect();
    if (wordWrap()) {
      // A word wider than the line breaks inside rather than run off.
      const int wrap = qt::wrap_flags(QFontMetricsF(font()), full, area.width());
      QPainter p(this);
      p.setPen(palette().color(foregroundRole()));
      if (draw_capped_lines(p, area, full, font(), max_lines, alignment())) return;
      if (wrap == Qt::TextWordWrap) {
        p.end();
        QLabel::paintEvent(e);
        return;
      }
      p.setFont(font());
      p.drawText(QRectF(area), static_cast<int>(alignment()) | Qt::TextWrapAnywhere, full);
      return;
    }
    if (full.contains(QLatin1Char('\n')) || fontMetrics().horizontalAdvance(full) <= area.width()) {
      QLabel::paintEvent(e);
      return;
    }
    QPainter p(this);
    style()->drawItemText(&p, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          fontMetrics().elidedText(full, Qt::ElideRight, area.width()), foregroundRole());
  }
};

}  // namespace

Label::Label() : Label(Rect()) {}

Label::Label(const Rect& frame) : View(frame) {
  auto* l = new TailTruncatingLabel;
  l->setTextFormat(Qt::PlainText);
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  qt::set_content(*this, l);
  set_user_interaction_enabled(false);
  refresh();
}

void Label::set_text(const std::string& t) {
  if (t == text_) return;
  text_ = t;
  refresh();
  if (on_text_change_) on_text_change_();
}
void Label::set_font(const Font& f) {
  font_ = f;
  refresh();
}
void Label::set_text_color(Color c) {
  color_ = c;
  refresh();
}
void Label::set_alignment(TextAlignment a) {
  align_ = a;
  refresh();
}
void Label::set_number_of_lines(int n) {
  lines_ = n;
  refresh();
}

void Label::refresh() {
  auto* l = static_cast<QLabel*>(impl().content);
  l->setText(lines_ != 1 ? qt::wrappable_text(text_) : QString::fromStdString(text_));
  l->setFont(qt::font(font_));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, qt::color(color_));
  l->setPalette(p);
  Qt::Alignment a = Qt::AlignVCenter;
  a |= align_ == TextAlignment::Center ? Qt::AlignHCenter : align_ == TextAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
  l->setAlignment(a);
  l->setWordWrap(lines_ != 1);
  static_cast<TailTruncatingLabel*>(l)->max_lines = lines_;
}

Size Label::size_that_fits(Size s) const {
  if (lines_ == 1) return font_.measure(text_);
  double width = s.width > 0 ? s.width : bounds().width();
  Size m = font_.measure_wrapped(text_, width);
  if (lines_ > 1) m.height = std::min(m.height, lines_ * font_.line_height());
  return m;
}

}  // namespace pelora::ui
