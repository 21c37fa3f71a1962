#include "platform/ui/controls/label.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {

namespace {

// A one-line text that does not fit ends in "…" where it is cut, as phone
// labels do, so a cut name reads as cut rather than as a shorter name.
class TailTruncatingLabel : public QLabel {
 protected:
  void paintEvent(QPaintEvent* e) override {
    const QString full = text();
    const QRect area = contentsRect();
    if (wordWrap()) {
      // A word wider than the line breaks inside rather than run off.
      if (qt::wrap_flags(QFontMetricsF(font()), full, area.width()) == Qt::TextWordWrap) {
        QLabel::paintEvent(e);
        return;
      }
      QPainter p(this);
      p.setFont(font());
      p.setPen(palette().color(foregroundRole()));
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
}

Size Label::size_that_fits(Size s) const {
  if (lines_ == 1) return font_.measure(text_);
  double width = s.width > 0 ? s.width : bounds().width();
  Size m = font_.measure_wrapped(text_, width);
  if (lines_ > 1) m.height = std::min(m.height, lines_ * font_.line_height());
  return m;
}

}  // namespace pelora::ui
