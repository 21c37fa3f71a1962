// Page dots: the number of pages and the current one; a tap on the right or
// left half moves one page and sends value-changed.
#pragma once

#include "platform/ui/controls/control.h"

namespace pelora::ui {

class PageControl : public Control {
 public:
  PageControl();
  explicit PageControl(const Rect& frame);
  int number_of_pages() const { return pages_; }
  void set_number_of_pages(int n);
  int current_page() const { return current_; }
  void set_current_page(int p);  // by code: no action; clamped
  void set_hides_for_single_page(bool h);
  void set_indicator_colors(Color page, Color current);
  // The dots' diameter and the space between two dots, in points.
  void set_dot_metrics(double spacing, double diameter);
  double dot_spacing() const { return dot_spacing_; }
  double dot_diameter() const { return dot_diameter_; }
  Color page_color() const { return page_; }
  Color current_color() const { return cur_color_; }
  // A tap at `x` points from the control's left edge.
  void tap_at(double x);

 private:
  void refresh();
  int pages_ = 0;
  int current_ = 0;
  bool hides_single_ = false;
  Color page_ = Color::white().with_alpha(0.4);
  Color cur_color_ = Color::white();
  double dot_spacing_ = 9;
  double dot_diameter_ = 7;
};

}  // namespace pelora::ui
