// A text label over a QLabel: font, colour, alignment, line count (0: as
// many as the text needs) and size-to-fit. Touches pass through to the view
// beneath unless user interaction is switched on.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/view/font.h"
#include "platform/ui/view/view.h"

namespace pelora::ui {

class Label : public View {
 public:
  Label();
  explicit Label(const Rect& frame);

  const std::string& text() const { return text_; }
  void set_text(const std::string& t);
  // Called after set_text changed the text: for a container whose layout
  // follows how many lines the text takes.
  void set_on_text_change(std::function<void()> f) { on_text_change_ = std::move(f); }
  const Font& font() const { return font_; }
  void set_font(const Font& f);
  Color text_color() const { return color_; }
  void set_text_color(Color c);
  TextAlignment alignment() const { return align_; }
  void set_alignment(TextAlignment a);
  int number_of_lines() const { return lines_; }
  void set_number_of_lines(int n);

  Size size_that_fits(Size s) const override;
  std::string text_content() const override { return text_; }

 private:
  void refresh();
  std::string text_;
  Font font_;
  Color color_ = Color::black();
  TextAlignment align_ = TextAlignment::Left;
  int lines_ = 1;
  std::function<void()> on_text_change_;
};

}  // namespace pelora::ui
