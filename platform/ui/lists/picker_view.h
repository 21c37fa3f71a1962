// A picker: one or more wheels of rows; the row under the middle line is
// the selected one. A drag on a wheel settles on the nearest row and reports
// it. Rows show the delegate's title or a view of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/lists/scroll_view.h"

namespace pelora::ui {

class PickerView;

class PickerViewDataSource {
 public:
  virtual ~PickerViewDataSource() = default;
  virtual int number_of_components(PickerView&) { return 1; }
  virtual int number_of_rows(PickerView&, int component) = 0;
};

class PickerViewDelegate {
 public:
  virtual ~PickerViewDelegate() = default;
  virtual std::string title_for_row(PickerView&, int row, int component) { return {}; }
  // A custom row view; `reusing` is a view this wheel made before, or nullptr.
  virtual std::shared_ptr<View> view_for_row(PickerView&, int row, int component, std::shared_ptr<View> reusing) {
    return nullptr;
  }
  virtual double row_height(PickerView&, int component) { return 36; }
  virtual double width_for_component(PickerView&, int component) { return -1; }
  virtual void did_select_row(PickerView&, int row, int component) {}
};

class PickerView : public View {
 public:
  explicit PickerView(const Rect& frame = Rect(0, 0, 320, 216));
  ~PickerView() override;
  void set_data_source(PickerViewDataSource* d) { source_ = d; }
  void set_delegate(PickerViewDelegate* d) { delegate_ = d; }
  void reload_all_components();
  void reload_component(int component);
  int number_of_components() const { return static_cast<int>(wheels_.size()); }
  int selected_row(int component) const;
  void select_row(int row, int component, bool animated);
  // The view shown for a row (nullptr when it has none yet).
  View* view_for_row(int row, int component) const;

 protected:
  void layout_subviews() override;

 private:
  class Wheel;
  void build();
  PickerViewDataSource* source_ = nullptr;
  PickerViewDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<Wheel>> wheels_;
};

}  // namespace pelora::ui
