// The preset picker: a title, three wheels of the digits 0 to 9 read as one
// number from 0 to 999, and OK and cancel. It reports the chosen number, or
// the cancel, to its delegate (the live page).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/picker_view.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

class ZTPTZPresetViewDelegate {
 public:
  virtual ~ZTPTZPresetViewDelegate() = default;
  virtual void getPresetWithNumber(int64_t presetNumber) = 0;
  virtual void ptzCancelBtnClicked() = 0;
};

class ZTPTZPresetView : public ui::View, public ui::PickerViewDataSource, public ui::PickerViewDelegate {
 public:
  // The picker with its texts, colours and actions set.
  static std::shared_ptr<ZTPTZPresetView> instanceView();
  ZTPTZPresetView();

  std::weak_ptr<ZTPTZPresetViewDelegate> delegate;

  std::shared_ptr<ui::Label> presetTitleLabel;
  std::shared_ptr<ui::Button> trueButton;
  std::shared_ptr<ui::Button> cancelButton;
  std::shared_ptr<ui::PickerView> pickerView;
  std::shared_ptr<ui::ImageView> imageView1, imageView2, imageView3;

  // The wheels' rows a, b and c as the number "abc" (000 is 0, 042 is 42).
  void onClickOk();
  void onClickCancel();

  int number_of_components(ui::PickerView&) override { return 3; }
  int number_of_rows(ui::PickerView&, int) override { return 10; }
  std::string title_for_row(ui::PickerView&, int row, int component) override;
  double row_height(ui::PickerView&, int) override { return 39; }

 protected:
  void layout_subviews() override;
  void bounds_size_changed() override { layout_subviews(); }

 private:
  void awakeFromNib();
};

}  // namespace pelora::app
