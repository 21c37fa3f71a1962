// A row of segments, one selected; a tap on another segment selects it and
// sends value-changed.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/control.h"
#include "platform/ui/view/font.h"

namespace pelora::ui {

class SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;
  explicit SegmentedControl(std::vector<std::string> titles = {});
  int count() const { return static_cast<int>(titles_.size()); }
  const std::string& title(int i) const;
  void set_title(int i, const std::string& t);
  void insert_segment(int i, const std::string& t);
  int selected_index() const { return selected_; }
  void set_selected_index(int i);  // by code: no action
  void set_tint(Color c);
  Color tint() const { return tint_; }
  // A tap on segment `i`, as a finger does it.
  void tap_segment(int i);
  std::string text_content() const override;

 private:
  std::vector<std::string> titles_;
  int selected_ = kNoSegment;
  Color tint_ = Color::rgb(0, 122, 255);
};

}  // namespace pelora::ui
