// One row of the user-defined stream sheet: the option's text, a select
// button over the row and a check mark button, selected for the chosen
// option. The select button tells the delegate which row was chosen.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/table_view.h"

namespace pelora::app {

class ZTStreamDefineTableViewCellDelegate {
 public:
  virtual ~ZTStreamDefineTableViewCellDelegate() = default;
  virtual void selectCellWithIndexPath(ui::IndexPath indexPath) = 0;
};

class ZTStreamDefineTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kNibName = "ZTStreamDefineTableViewCell";
  static constexpr const char* kReuseIdentifier = "streamDefineCellIdentifier";

  // The row as its layout file describes it.
  static std::shared_ptr<ZTStreamDefineTableViewCell> loadFromNib();
  ZTStreamDefineTableViewCell();

  std::shared_ptr<ui::Label> detailLabel;
  std::shared_ptr<ui::Button> selectButton;
  std::shared_ptr<ui::Button> checkImageButton;

  std::weak_ptr<ZTStreamDefineTableViewCellDelegate> delegate;
  ui::IndexPath indexPath{0, 0};
  bool isSelected = false;

  void setCellWithDelegate(std::weak_ptr<ZTStreamDefineTableViewCellDelegate> d, ui::IndexPath ip,
                           const std::string& labelText);
  void onSelectButtonClick();
  // The row and its check mark chosen or not.
  void setChosen(bool chosen);

 protected:
  void layout_subviews() override;
};

}  // namespace pelora::app
