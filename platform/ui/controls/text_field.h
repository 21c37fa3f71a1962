// A one-line text field over a QLineEdit: placeholder, secure entry, clear
// button, a keyboard kind whose characters are the only ones accepted, and
// the delegate's say on every change (the range replaced, in UTF-16 units,
// and the replacement text), on return and on begin and end of editing.
#pragma once

#include <string>

#include "platform/ui/controls/control.h"
#include "platform/ui/view/font.h"

namespace pelora::ui {

class TextField;

struct TextRange {
  size_t location = 0;
  size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

enum class KeyboardKind { Default, AsciiCapable, NumberPad, DecimalPad, PhonePad, Email, Url };
// Whether a typed character fits the keyboard kind (the pads accept only
// their keys; an ASCII keyboard no other characters).
bool keyboard_accepts(KeyboardKind k, char32_t ch);

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool should_begin_editing(TextField&) { return true; }
  virtual void did_begin_editing(TextField&) {}
  virtual bool should_end_editing(TextField&) { return true; }
  virtual void did_end_editing(TextField&) {}
  virtual bool should_change(TextField&, TextRange range, const std::string& replacement) { return true; }
  virtual bool should_clear(TextField&) { return true; }
  virtual bool should_return(TextField&) { return true; }
};

class TextField : public Control {
 public:
  TextField();
  explicit TextField(const Rect& frame);

  std::string text() const;
  void set_text(const std::string& t);  // by code: no delegate question
  std::string placeholder() const;
  void set_placeholder(const std::string& p);
  bool secure() const;
  void set_secure(bool s);
  void set_clear_button(bool shown);
  KeyboardKind keyboard() const { return keyboard_; }
  void set_keyboard(KeyboardKind k) { keyboard_ = k; }
  void set_font(const Font& f);
  const Font& font() const { return font_; }
  void set_text_color(Color c);
  void set_alignment(TextAlignment a);
  void set_max_length(int n);
  // Assigned, not owned.
  void set_delegate(TextFieldDelegate* d) { delegate_ = d; }
  TextFieldDelegate* delegate() const { return delegate_; }

  bool become_first_responder();
  bool resign_first_responder();
  bool is_first_responder() const;
  // What typing does: `s` inserted at the cursor (replacing a selection),
  // through the keyboard filter and the delegate.
  void insert_text(const std::string& s);
  void delete_backward();
  // The return key.
  void press_return();
  // The clear button (shown while there is text): asks should_clear only.
  void press_clear();
  bool clear_button_shown() const;
  // An input method's composition is under way (its text not yet committed).
  bool has_marked_text() const;

  std::string text_content() const override;

 private:
  friend class TextFieldWidget;
  KeyboardKind keyboard_ = KeyboardKind::Default;
  TextFieldDelegate* delegate_ = nullptr;
  Font font_;
};

}  // namespace pelora::ui
