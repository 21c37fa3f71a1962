// The home page of device management: every local, cloud and shared device
// in one table with its kind and state, the action panel of a row's "more"
// button, delete, cloud upgrade and the cloud reload of pull-to-refresh.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/devices/add/zt_choose_add_device_type_view.h"
#include "app/devices/list/zt_device_manager_list_view.h"
#include "app/devices/nettest/zt_device_network_test.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/refresh_control.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

class ZTDeviceInfoManager;
class ZTAlarmEventDao;
class ZTFavoritesChannelDao;
class ZTQRCodeDao;

inline constexpr const char* kEventModifyDevice = "EVENT_MODIFY_DEVICE";
inline constexpr const char* kEventAddShareDevice = "EVENT_ADD_SHARE_DEVICE";

// What a page the list opens for one device implements to receive it.
class ZTDeviceInfoPage {
 public:
  virtual ~ZTDeviceInfoPage() = default;
  virtual void setDeviceInfo(const ZTDeviceInfoRef& device) = 0;
};

class ZTVideoListTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "videoCameraTableViewCell";
  ZTVideoListTableViewCell();
  std::shared_ptr<ui::ImageView> dmLogo;
  std::shared_ptr<ui::Label> dmLabel;
  std::shared_ptr<ui::Label> dmType;
  std::shared_ptr<ui::Button> dmMoreButton;

 protected:
  void layout_subviews() override;
};

// A device's look in its row: the logo image's name, the name and type
// texts and their colours.
struct ZTDeviceRowLook {
  std::string logo;
  std::string name;
  std::string type;
  std::string nameColor;
  std::string typeColor;
};
ZTDeviceRowLook deviceRowLook(const ZTDeviceInfoBean& device);

class ZTDevicesManagerViewController : public ZTBaseHomeViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate,
                                       public ZTDeviceManagerListViewDelegate,
                                       public ZTChooseAddDeviceTypeHost {
 public:
  // The title bar's add button: shows or hides the add-way pop-up.
  static constexpr int kAddDeviceButtonTag = 4710;
  static constexpr double kRowHeight = 57;
  static constexpr double kBackdropAlpha = 0.4;
  static constexpr double kCloseSeconds = 0.3;
  static constexpr int kDeleteAlertTag = 1;
  static constexpr int kUpgradeAlertTag = 2;

  // The manager and the stores it works on (the app's shared ones
  // unless a test gives its own before the view loads).
  ZTDeviceInfoManager* manager = nullptr;
  ZTAlarmEventDao* alarmEvents = nullptr;
  ZTFavoritesChannelDao* favoritesChannels = nullptr;
  ZTQRCodeDao* qrCodes = nullptr;

  ~ZTDevicesManagerViewController() override;

  std::vector<ZTDeviceInfoRef> deviceInfoList;
  bool onlyShowMyDevice = false;
  ZTDeviceInfoRef deleteDeviceInfo;
  ZTDeviceInfoRef upgradeDeviceInfo;
  std::shared_ptr<ZTDeviceManagerListView> deviceManagerView;
  std::shared_ptr<ui::View> deviceManagerListBgView;
  std::shared_ptr<ui::TapGestureRecognizer> tap;
  std::shared_ptr<ui::TableView> deviceMangerTableView;
  std::shared_ptr<ui::Button> addCloudDeviceButton;
  std::shared_ptr<ui::Button> addDeviceButton;
  std::shared_ptr<ui::RefreshControl> refreshHeader;
  // The network test's overlay and its figures, made at its first use.
  std::unique_ptr<ZTDeviceNetworkTest> networkTest;

  std::vector<ZTDeviceInfoRef> filterDeviceInfoList() const;
  void showListClickAction(ui::View& sender);
  void removeManagerListAction(ui::GestureRecognizer& recognizer);
  void removeDeviceManagerListView();
  void onAddCloudDeviceButtonClick();
  void btnClick();
  void headerRereshing();
  void reloadDeviceListAndChannelListWithErrorHandler(KLORHttpResponseBlock errorHandler,
                                                      KLORHttpResponseBlock successHandler);
  void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index);
  void deleteDevice();
  void clearDevice();
  void upgradeDevice();

  void onEditButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) override;
  void onDeleteButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) override;
  void onNetworkTestButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) override;
  void onUpgradeButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) override;
  void onAlarmOutButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) override;
  void onShareButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) override;

  int number_of_rows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView&, ui::IndexPath ip) override;
  double height_for_row(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  void view_will_appear(bool) override {}
  // Leaving the page ends a network test on it.
  void view_did_disappear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;
  void addMenuGestureRecognizer() override {}

 private:
  void reloadTable();
  void pushScene(const std::string& identifier, const ZTDeviceInfoRef& device);
  ZTDeviceInfoManager& deviceManager() const;
  platform::Observation addObserver_, modifyObserver_, loginObserver_, shareObserver_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Registers the section "DevicesManagerNavigationController".
void registerDevicesScenes();

}  // namespace pelora::app
