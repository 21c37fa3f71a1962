#include "platform/ui/controls/text_view.h"

#include <QPlainTextEdit>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {
namespace {
QPlainTextEdit* edit(const TextView* v) { return static_cast<QPlainTextEdit*>(v->impl().content); }
}  // namespace

TextView::TextView() : TextView(Rect()) {}
TextView::TextView(const Rect& frame) : Control(frame) {
  auto* e = new QPlainTextEdit;
  e->setFrameShape(QFrame::NoFrame);
  qt::set_content(*this, e);
  QObject::connect(e, &QPlainTextEdit::textChanged, [this] { send_actions(ControlEvent::EditingChanged); });
  set_font(Font::system(15));
}
std::string TextView::text() const { return edit(this)->toPlainText().toStdString(); }
void TextView::set_text(const std::string& t) {
  QSignalBlocker quiet(edit(this));
  edit(this)->setPlainText(QString::fromStdString(t));
}
bool TextView::editable() const { return !edit(this)->isReadOnly(); }
void TextView::set_editable(bool e) { edit(this)->setReadOnly(!e); }
void TextView::set_font(const Font& f) { edit(this)->setFont(qt::font(f)); }
void TextView::set_text_color(Color c) {
  QPalette p = edit(this)->palette();
  p.setColor(QPalette::Text, qt::color(c));
  edit(this)->setPalette(p);
}

}  // namespace pelora::ui
