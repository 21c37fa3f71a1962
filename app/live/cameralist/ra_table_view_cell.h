// One row of the camera trees: fold arrow, kind icon, name, type line and
// the tri-state check box, indented by the node's depth. The row only shows
// its node (held weakly: the page's trees own the nodes) and hands check box
// taps to whoever installed the tap action.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/foundation/tree/ra_data_object.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/table_view.h"

namespace pelora::app {

// The check box's class: a plain button whose hit testing is the platform's.
class RAButton : public ui::Button {
 public:
  using ui::Button::Button;
};

class RATableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kNibName = "RATableViewCell";
  static constexpr const char* kReuseIdentifier = "RATableViewCellId";
  // Points of indentation per tree level.
  static constexpr double kLevelIndent = 10;

  // The row as its layout file describes it.
  static std::shared_ptr<RATableViewCell> loadFromNib();
  RATableViewCell();

  std::shared_ptr<ui::ImageView> arrow;
  std::shared_ptr<ui::ImageView> deviceIcon;
  std::shared_ptr<ui::Label> deviceName;
  std::shared_ptr<ui::Label> deviceType;
  std::shared_ptr<RAButton> selectBtn;
  // The content's leading offset (level × 10 points).
  double cellLeading = 0;

  std::weak_ptr<RADataObject> data;
  std::function<void(RAButton&)> additionButtonTapAction;

  void setupWithData(const RADataObjectRef& node);
  // network kind: 0 local, 1 own cloud device, 2 shared; any other keeps the icon.
  void divceIconWithType(uint64_t netType, bool statue);
  // The check box's tap: flips its ticked state, then tells the action.
  void additionButtonTapped(RAButton& sender);

 protected:
  void layout_subviews() override;
};

}  // namespace pelora::app
