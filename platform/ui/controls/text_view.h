// A scrollable multi-line text over a QPlainTextEdit, editable or not.
#pragma once

#include <string>

#include "platform/ui/controls/control.h"
#include "platform/ui/view/font.h"

namespace pelora::ui {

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
};

}  // namespace pelora::ui
