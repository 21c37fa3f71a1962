// The alarm push switches: one row per own device (the demo device and
// devices shared with this account left out) with its switch. A local
// device's switch is stored at once; a cloud device's goes to the cloud
// service first (its alarm flag for this phone's push id) and is stored only
// when the service took it. The stored switches decide which devices the
// device manager asks for alarm events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/foundation/controls/zt_base_switch.h"
#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/table_view.h"

namespace pelora::app {

class ZTDeviceInfoManager;

inline constexpr const char* kPushSettingScene = "PushSettingNavigationController";
// The toast of a switch the cloud service did not take.
inline constexpr const char* kPushSettingFailedText = "设置失败";

class ZTVideoRowTableViewCellDelegate {
 public:
  virtual ~ZTVideoRowTableViewCellDelegate() = default;
  virtual void switchButtonChangeWithIndexPath(ui::IndexPath indexPath) = 0;
};

class ZTVideoRowTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "PushSettingTableViewCell";
  ZTVideoRowTableViewCell();

  std::shared_ptr<ui::Label> deviceNameLabel;
  std::shared_ptr<ui::ImageView> logoImageView;
  std::shared_ptr<ZTBaseSwitch> switchButton;
  ui::IndexPath indexPath;

  void setCellWithDelegate(const std::shared_ptr<ZTVideoRowTableViewCellDelegate>& delegate, bool isSwitch,
                           ui::IndexPath path, const ZTDeviceInfoBean& bean);
  // The logo image's name of a device's row.
  static std::string logoNameOf(const ZTDeviceInfoBean& bean);

 protected:
  void layout_subviews() override;

 private:
  // The row tells its page only while the page exists.
  std::weak_ptr<ZTVideoRowTableViewCellDelegate> delegate_;
};

class ZTPushSettingViewController : public ZTBaseHomeViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public ZTVideoRowTableViewCellDelegate {
 public:
  static constexpr double kRowHeight = 57;

  // The device list the page shows (the app's unless a test gives its own
  // before the view loads).
  ZTDeviceInfoManager* manager = nullptr;

  std::vector<ZTDeviceInfoRef> deviceInfoList;
  std::shared_ptr<ui::TableView> tableView;
  std::shared_ptr<ui::ImageView> noPushDevicesView;
  std::shared_ptr<ui::Label> noPushDevicesLabel;

  // The devices of the list that get a row, in list order.
  static std::vector<ZTDeviceInfoRef> pushDevicesOf(const std::vector<ZTDeviceInfoRef>& devices);
  bool isPushStateWithIndex(int index) const;
  void setPushStateWithIndex(int index);
  void switchButtonChangeWithIndexPath(ui::IndexPath indexPath) override;

  int number_of_rows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView&, ui::IndexPath ip) override;
  double height_for_row(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  void did_select_row(ui::TableView&, ui::IndexPath ip) override;
  void view_will_appear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;
  void load_data() override;

 private:
  // Stores one device's switch, the rest of the dictionary as it is now.
  static void storePushState(const std::string& deviceId, bool on);
};

// Registers the section "PushSettingNavigationController".
void registerPushSettingScenes();

}  // namespace pelora::app
