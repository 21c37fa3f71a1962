/*
 * Hosts a QLineEdit whose validator sees every user edit before it lands. The validator diffs the
 * edit against the last accepted text, filters the inserted characters by keyboard kind, asks the
 * delegate's should_change, and records the accepted text that text() returns. set_text raises
 * by_code so code changes skip those checks. Focus events drive the delegate's begin and end
 * callbacks and the EditingDidBegin/EditingDidEnd actions, and the return key goes to
 * press_return.
 */
#include "platform/ui/controls/text_field.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QValidator>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {

// Default takes anything. The ASCII-like kinds take printable ASCII 0x20–0x7e, and the pads take
// digits plus their own keys. The trailing true covers values outside the listed kinds.
bool keyboard_accepts(KeyboardKind k, char32_t ch) {
  auto digit = [&] { return ch >= U'0' && ch <= U'9'; };
  switch (k) {
    case KeyboardKind::Default: return true;
    case KeyboardKind::AsciiCapable:
    case KeyboardKind::Email:
    case KeyboardKind::Url: return ch >= 0x20 && ch < 0x7f;
    case KeyboardKind::NumberPad: return digit();
    case KeyboardKind::DecimalPad: return digit() || ch == U'.';
    case KeyboardKind::PhonePad: return digit() || ch == U'+' || ch == U'*' || ch == U'#';
  }
  return true;
}

namespace {

// Every edit a user makes (typing, deleting, pasting, the clear button)
// reaches the validator with the proposed text; the difference to the
// current text is the range and replacement the delegate is asked about.
class ChangeGate : public QValidator {
 public:
  ChangeGate(TextField* f, QLineEdit* e) : QValidator(e), f_(f) {}
  bool by_code = false;

  // The longest common prefix and suffix leave the replaced range, counted in UTF-16 units.
  // Example: "abcd" → "abXd" gives pre 2, suf 1, replacement "X", range {2,1}. "abc" → "ac" gives
  // pre 1, suf 1, replacement "", range {1,1}.
  State validate(QString& proposed, int&) const override {
    // set_text path: record without filtering or asking the delegate.
    if (by_code) {
      accepted = proposed;
      return Acceptable;
    }
    // The control already holds the proposed text; the last accepted one is ours.
    const QString old = accepted;
    if (proposed == old) return Acceptable;
    qsizetype pre = 0;
    while (pre < old.size() && pre < proposed.size() && old[pre] == proposed[pre]) ++pre;
    qsizetype suf = 0;
    // The suffix is bounded by what is left after the prefix, so the two never overlap. Example:
    // "aa" → "aaa" gives pre 2, suf 0, range {2,0}, replacement "a".
    while (suf < old.size() - pre && suf < proposed.size() - pre &&
           old[old.size() - 1 - suf] == proposed[proposed.size() - 1 - suf])
      ++suf;
    QString replacement = proposed.mid(pre, proposed.size() - pre - suf);
    // A single rejected code point refuses the whole edit; Invalid makes the line edit drop it and
    // keep the old text.
    for (char32_t ch : replacement.toUcs4())
      if (!keyboard_accepts(f_->keyboard(), ch)) return Invalid;
    TextRange range{static_cast<size_t>(pre), static_cast<size_t>(old.size() - pre - suf)};
    // The delegate gets the replacement as UTF-8 but the range in UTF-16 positions.
    if (auto* d = f_->delegate(); d && !d->should_change(*f_, range, replacement.toStdString())) return Invalid;
    accepted = proposed;
    return Acceptable;
  }
  // Mutable because validate is const; set_text and text() read and write it directly.
  mutable QString accepted;

 private:
  TextField* f_;
};

}  // namespace

class TextFieldWidget : public QLineEdit {
 public:
  explicit TextFieldWidget(TextField* f) : f_(f) {
    gate = new ChangeGate(f, this);
    setValidator(gate);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // textEdited fires for user edits only, not for setText, so code changes send no
    // EditingChanged.
    connect(this, &QLineEdit::textEdited, [this] { f_->send_actions(ControlEvent::EditingChanged); });
    connect(this, &QLineEdit::returnPressed, [this] { f_->press_return(); });
  }
  ChangeGate* gate;
  QAction* clear_action = nullptr;
  bool marked = false;

 protected:
  void inputMethodEvent(QInputMethodEvent* e) override {
    // A non-empty preedit string means an input method composition is still open.
    marked = !e->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    // A refused begin drops focus and skips the base handler, so neither did_begin_editing nor
    // EditingDidBegin follow.
    if (auto* d = f_->delegate(); d && !d->should_begin_editing(*f_)) {
      clearFocus();
      return;
    }
    QLineEdit::focusInEvent(e);
    if (auto* d = f_->delegate()) d->did_begin_editing(*f_);
    f_->send_actions(ControlEvent::EditingDidBegin);
  }
  void focusOutEvent(QFocusEvent* e) override {
    // Every focus loss reports the end. Only resign_first_responder asks should_end_editing first.
    QLineEdit::focusOutEvent(e);
    if (auto* d = f_->delegate()) d->did_end_editing(*f_);
    f_->send_actions(ControlEvent::EditingDidEnd);
  }

 private:
  TextField* f_;
};

namespace {
TextFieldWidget* edit(const TextField* f) { return static_cast<TextFieldWidget*>(f->impl().content); }
}  // namespace

TextField::TextField() : TextField(Rect()) {}

TextField::TextField(const Rect& frame) : Control(frame) {
  auto* e = new TextFieldWidget(this);
  qt::set_content(*this, e);
  // Default font for the field, kept in font_ as well as applied to the widget.
  set_font(Font::system(15));
}

// The accepted text: while the delegate is asked about a change, the old one.
std::string TextField::text() const { return edit(this)->gate->accepted.toStdString(); }
// by_code must be set around setText so the validator accepts without asking. accepted is then
// taken from the widget, so it matches what the widget actually holds, for instance after
// max-length truncation.
void TextField::set_text(const std::string& t) {
  auto* e = edit(this);
  e->gate->by_code = true;
  e->setText(QString::fromStdString(t));
  e->gate->accepted = e->text();
  e->gate->by_code = false;
}
std::string TextField::placeholder() const { return edit(this)->placeholderText().toStdString(); }
void TextField::set_placeholder(const std::string& p) { edit(this)->setPlaceholderText(QString::fromStdString(p)); }
bool TextField::has_marked_text() const { return edit(this)->marked; }
bool TextField::secure() const { return edit(this)->echoMode() == QLineEdit::Password; }
void TextField::set_secure(bool s) { edit(this)->setEchoMode(s ? QLineEdit::Password : QLineEdit::Normal); }
void TextField::set_clear_button(bool shown) {
  auto* e = edit(this);
  if (shown && !e->clear_action) {
    // Added once as a trailing action. Its visibility then follows the text: hidden whenever the
    // text is empty.
    e->clear_action = e->addAction(e->style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
    QObject::connect(e->clear_action, &QAction::triggered, [this] { press_clear(); });
    QObject::connect(e, &QLineEdit::textChanged, [e] { e->clear_action->setVisible(!e->text().isEmpty()); });
    e->clear_action->setVisible(!e->text().isEmpty());
  } else if (!shown && e->clear_action) {
    e->removeAction(e->clear_action);
    delete e->clear_action;
    e->clear_action = nullptr;
  }
}

bool TextField::clear_button_shown() const {
  auto* e = edit(this);
  // Reports shown only when the action exists and is currently visible.
  return e->clear_action && e->clear_action->isVisible();
}

void TextField::press_clear() {
  // Only should_clear is asked. set_text bypasses should_change, and EditingChanged is sent
  // explicitly because setText does not emit textEdited.
  if (delegate_ && !delegate_->should_clear(*this)) return;
  set_text("");
  send_actions(ControlEvent::EditingChanged);
}
void TextField::set_font(const Font& f) {
  font_ = f;
  edit(this)->setFont(qt::font(f));
}
void TextField::set_text_color(Color c) {
  auto* e = edit(this);
  QPalette p = e->palette();
  p.setColor(QPalette::Text, qt::color(c));
  e->setPalette(p);
}
void TextField::set_alignment(TextAlignment a) {
  // Center centres on both axes. Right and any other value are vertically centred against their
  // edge.
  edit(this)->setAlignment(a == TextAlignment::Center ? Qt::AlignCenter
                           : a == TextAlignment::Right ? (Qt::AlignRight | Qt::AlignVCenter)
                                                       : (Qt::AlignLeft | Qt::AlignVCenter));
}
void TextField::set_max_length(int n) { edit(this)->setMaxLength(n); }

// The window is activated only when visible. Returns true even when the delegate refused the
// begin.
bool TextField::become_first_responder() {
  auto* e = edit(this);
  if (e->window()->isVisible()) e->window()->activateWindow();
  e->setFocus(Qt::OtherFocusReason);
  // Offscreen or hidden windows never get focus events; report the begin anyway.
  if (!e->hasFocus() && QApplication::focusWidget() != e) {
    QFocusEvent ev(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(e, &ev);
  }
  return true;
}

bool TextField::resign_first_responder() {
  // A veto keeps focus. Otherwise clearFocus triggers focusOutEvent, which reports did_end_editing
  // and EditingDidEnd.
  if (delegate_ && !delegate_->should_end_editing(*this)) return false;
  edit(this)->clearFocus();
  return true;
}

bool TextField::is_first_responder() const { return edit(this)->hasFocus(); }

// Goes through the validator like typing, so the keyboard filter and should_change apply.
void TextField::insert_text(const std::string& s) { edit(this)->insert(QString::fromStdString(s)); }

void TextField::delete_backward() { edit(this)->backspace(); }

void TextField::press_return() {
  // Focus is not changed here. A delegate that wants editing to end must resign itself.
  if (delegate_ && !delegate_->should_return(*this)) return;
  send_actions(ControlEvent::EditingDidEndOnExit);
}

std::string TextField::text_content() const {
  std::string t = text();
  // Empty text shows the placeholder. Secure text shows one '*' per UTF-16 unit of the widget's
  // text.
  if (t.empty()) return placeholder();
  return secure() ? std::string(edit(this)->text().size(), '*') : t;
}

}  // namespace pelora::ui
