// A scrollable multi-line text over a QPlainTextEdit, editable or not.
#pragma once

#include <string>

#include "platform/ui/controls/control.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/view/font.h"

namespace pelora::ui {

class TextView;

// Asked about every edit a user makes (typed keys, the return key as "\n",
// pastes as one replacement); a refused edit leaves the text as it was.
class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool should_change(TextView&, TextRange range, const std::string& replacement) { return true; }
  virtual bool should_end_editing(TextView&) { return true; }
  virtual void did_end_editing(TextView&) {}
};

class TextView : public Control {
 public:
  TextView();
  explicit TextView(const Rect& frame);
  std::string text() const;
  void set_text(const std::string& t);
  bool editable() const;
  void set_editable(bool e);
  void set_font(const Font& f);
  void set_text_color(Color c);
  std::string text_content() const override { return text(); }
  // Assigned, not owned.
  void set_delegate(TextViewDelegate* d) { delegate_ = d; }
  TextViewDelegate* delegate() const { return delegate_; }

  bool become_first_responder();
  bool resign_first_responder();
  bool is_first_responder() const;
  // What typing or pasting does: `s` at the cursor (replacing a selection),
  // through the delegate; false when refused.
  bool insert_text(const std::string& s);

 private:
  TextViewDelegate* delegate_ = nullptr;
};

}  // namespace pelora::ui
