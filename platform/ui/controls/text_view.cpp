/*
 * Hosts a QPlainTextEdit whose printable key presses and pastes are checked by allowed() before
 * the base class applies them. textChanged is forwarded as EditingChanged, except during set_text,
 * which blocks signals. Losing focus reports did_end_editing and EditingDidEnd.
 */
#include "platform/ui/controls/text_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {

// Every user edit asks the delegate first: a key's text (return as "\n")
// or a paste, as the replacement of the current selection.
class TextViewWidget : public QPlainTextEdit {
 public:
  explicit TextViewWidget(TextView* v) : v_(v) {}

  // With no delegate everything passes. The range is the current selection in document positions,
  // empty at a bare cursor.
  bool allowed(const QString& replacement) const {
    auto* d = v_->delegate();
    if (!d) return true;
    const QTextCursor c = textCursor();
    const TextRange range{static_cast<size_t>(c.selectionStart()),
                          static_cast<size_t>(c.selectionEnd() - c.selectionStart())};
    return d->should_change(*v_, range, replacement.toStdString());
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Read-only views skip the check. Keys without printable text, such as Backspace or arrows,
    // reach the base class unasked.
    if (!isReadOnly()) {
      QString typed = e->text();
      if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) typed = QStringLiteral("\n");
      const bool printable = !typed.isEmpty() && (typed == QStringLiteral("\n") || typed.at(0).isPrint());
      if (printable && !allowed(typed)) {
        // Accepting the refused key stops it from propagating to parent widgets.
        e->accept();
        return;
      }
    }
    QPlainTextEdit::keyPressEvent(e);
  }
  void insertFromMimeData(const QMimeData* source) override {
    // Only text payloads are checked; other data goes straight to the base class.
    if (source && source->hasText() && !allowed(source->text())) return;
    QPlainTextEdit::insertFromMimeData(source);
  }
  void focusOutEvent(QFocusEvent* e) override {
    QPlainTextEdit::focusOutEvent(e);
    if (auto* d = v_->delegate()) d->did_end_editing(*v_);
    v_->send_actions(ControlEvent::EditingDidEnd);
  }

 private:
  TextView* v_;
};

namespace {
TextViewWidget* edit(const TextView* v) { return static_cast<TextViewWidget*>(v->impl().content); }
}  // namespace

TextView::TextView() : TextView(Rect()) {}
TextView::TextView(const Rect& frame) : Control(frame) {
  auto* e = new TextViewWidget(this);
  e->setFrameShape(QFrame::NoFrame);
  qt::set_content(*this, e);
  QObject::connect(e, &QPlainTextEdit::textChanged, [this] { send_actions(ControlEvent::EditingChanged); });
  set_font(Font::system(15));
}
std::string TextView::text() const { return edit(this)->toPlainText().toStdString(); }
void TextView::set_text(const std::string& t) {
  // Blocking signals keeps code-set text from sending EditingChanged.
  QSignalBlocker quiet(edit(this));
  edit(this)->setPlainText(QString::fromStdString(t));
}
bool TextView::editable() const { return !edit(this)->isReadOnly(); }
void TextView::set_editable(bool e) { edit(this)->setReadOnly(!e); }
void TextView::set_font(const Font& f) { edit(this)->setFont(qt::font(f)); }
// Unlike the text field, there is no delegate begin check and no synthetic focus event.
bool TextView::become_first_responder() {
  auto* e = edit(this);
  if (e->window()->isVisible()) e->window()->activateWindow();
  e->setFocus(Qt::OtherFocusReason);
  return true;
}

bool TextView::resign_first_responder() {
  if (delegate_ && !delegate_->should_end_editing(*this)) return false;
  auto* e = edit(this);
  // A focused view ends through focusOutEvent. An unfocused one calls only did_end_editing,
  // without the EditingDidEnd action.
  if (e->hasFocus()) {
    e->clearFocus();
  } else if (delegate_) {
    // Offscreen windows never focus; the end is reported all the same.
    delegate_->did_end_editing(*this);
  }
  return true;
}

bool TextView::is_first_responder() const { return edit(this)->hasFocus(); }

bool TextView::insert_text(const std::string& s) {
  auto* e = edit(this);
  const QString text = QString::fromStdString(s);
  // insertPlainText bypasses keyPressEvent, so the delegate is asked exactly once here.
  if (!e->allowed(text)) return false;
  e->insertPlainText(text);
  return true;
}

void TextView::set_text_color(Color c) {
  QPalette p = edit(this)->palette();
  p.setColor(QPalette::Text, qt::color(c));
  edit(this)->setPalette(p);
}

}  // namespace pelora::ui
