// The alarm-output rows and section header, shared by the device's
// alarm-output page and the live page's alarm-output panel.
#pragma once

#include <cstdint>
#include <memory>

#include "app/foundation/controls/zt_base_switch.h"
#include "app/foundation/device/zt_device_records.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/table_view.h"

namespace pelora::app {

// One output as the rows show and switch it: the page's list and the row
// hold the same record, so a switch is seen by both.
using ZTAlarmOutRef = std::shared_ptr<ZTAlarmOutBean>;

class ZTAlarmOutHeaderViewDelegate {
 public:
  virtual ~ZTAlarmOutHeaderViewDelegate() = default;
  virtual void headerViewActionWithSection(int64_t section) = 0;
};

// A foldable section's header: the name, the fold arrow, a rule at the
// bottom, and a transparent button over all of it.
class ZTAlarmOutHeaderView : public ui::View {
 public:
  explicit ZTAlarmOutHeaderView(const ui::Rect& frame);
  void onHeaderButtonClick();

  std::shared_ptr<ui::Label> deviceNameLabel;
  std::shared_ptr<ui::ImageView> arrowImageView;
  std::shared_ptr<ui::Button> selectButton;
  std::weak_ptr<ZTAlarmOutHeaderViewDelegate> delegate;
  int64_t section = 0;
};

class ZTAlarmOutTableViewCellDelegate {
 public:
  virtual ~ZTAlarmOutTableViewCellDelegate() = default;
  // The row's switch was turned: the output already holds the new state.
  virtual void alarmOutButtonWithBean(const ZTAlarmOutRef& bean) = 0;
};

// A row: the output's name and its switch. Owners fill the label, the
// switch, the listener and the output themselves.
class ZTAlarmOutTableViewCell : public ui::TableViewCell {
 public:
  explicit ZTAlarmOutTableViewCell(const std::string& reuseIdentifier);
  void setAlarmOutButtonClick();

  std::shared_ptr<ui::Label> alarmOutNameLabel;
  std::shared_ptr<ZTBaseSwitch> alarmOutSwitch;
  std::weak_ptr<ZTAlarmOutTableViewCellDelegate> delegate;
  ZTAlarmOutRef alarmOutBean;

 protected:
  void layout_subviews() override;

 private:
  void initSubViews();
};

// A row as the page and the panel fill it: no highlight, "告警输出" with the
// row's number counting from 1, the switch off and then the output's state
// with its knob coloured for it, the listener and the output.
void fillAlarmOutRow(ZTAlarmOutTableViewCell& cell, const ZTAlarmOutRef& bean, int64_t row,
                     std::weak_ptr<ZTAlarmOutTableViewCellDelegate> delegate);

// What every alarm-output row gets before it shows: no separator inset.
// (Layout margins are not a setting of our tables.)
void zeroAlarmOutRowInsets(ui::TableViewCell& cell);

// After a refused switch: the output and the visible rows showing it go
// back to the state before the tap, knobs coloured for it.
void revertAlarmOutSwitch(ui::TableView* table, const ZTAlarmOutRef& bean);

}  // namespace pelora::app
