#include "platform/ui/controls/label.h"

#include <QLabel>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {

Label::Label() : Label(Rect()) {}

Label::Label(const Rect& frame) : View(frame) {
  auto* l = new QLabel;
  l->setTextFormat(Qt::PlainText);
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  qt::set_content(*this, l);
  set_user_interaction_enabled(false);
  refresh();
}

void Label::set_text(const std::string& t) {
  text_ = t;
  refresh();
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
  l->setText(QString::fromStdString(text_));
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
