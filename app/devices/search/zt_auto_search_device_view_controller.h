// The LAN search page and the account page of its batch add.
//
// The search page finds cameras and recorders on the local network with one
// WS-Discovery broadcast, waits 3 s for the answers, lists them by address,
// marks those whose address is already stored as a local device, and lets
// the user tick any number of the others; the account page then adds the
// ticked ones one after another with one user name and password and reports
// the counts.
//
// Threads: the answers arrive on the discovery's own thread and are appended
// under the collector's lock; the page reaches them only through a copy that
// the search task publishes on the main queue once the discovery has stopped.
// The discovery callback finds the collector through a process-wide guarded
// weak reference, so answers for a page that went away meanwhile are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/devices/search/zt_discovery_device_info_bean.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/lists/refresh_control.h"
#include "platform/ui/lists/table_view.h"

namespace pelora::app {

class ZTDeviceInfoManager;
class ZTLocalDeviceInfoDao;

// The answers of one search, as the discovery thread hands them in.
class ZTDiscoveryCollector {
 public:
  explicit ZTDiscoveryCollector(ZTLocalDeviceInfoDao& localDevices) : localDevices_(localDevices) {}
  // The collector the discovery callback hands answers to (held weakly: a
  // collector gone drops them).
  static void setCurrent(const std::shared_ptr<ZTDiscoveryCollector>& collector);
  void clear();
  // Keeps the first answer of an address; marks a stored address as added.
  void addDiscoveryDevice(ZTDiscoveryDeviceInfoBean record);
  // A copy of what was collected, by address.
  std::vector<ZTDiscoveryDeviceInfoRef> sortedCopy() const;

 private:
  ZTLocalDeviceInfoDao& localDevices_;
  mutable std::mutex lock_;
  std::vector<ZTDiscoveryDeviceInfoRef> found_;
};

// The discovery's callback: one record per answer, on the discovery thread.
void ZTAutoSearchDiscoveryCallBack(const DISCOVERY_DEVICE_INFO* info, uintptr_t userData);

// A page with the search pages' own head bar in place of the section's
// title bar: the blue bar, its back button and the centred title.
class ZTHeadBarViewController : public ZTBaseViewController {
 public:
  static constexpr double kHeadBarHeight = 64;
  std::shared_ptr<ui::View> headView;
  std::shared_ptr<ui::Button> leftBarButton;
  std::shared_ptr<ui::Label> titleLabel;

  void view_will_appear(bool animated) override;
  void view_will_disappear(bool animated) override;
  // Back: one page back, animated, unless a page goes elsewhere.
  virtual void onLeftBarButtonClick();

 protected:
  void initHeadBar(const std::string& title);

 private:
  bool barWasHidden_ = false;
};

class ZTAutoSearchTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "autoSearchDeviceViewCell";
  ZTAutoSearchTableViewCell();
  std::shared_ptr<ui::ImageView> deviceImageView;
  std::shared_ptr<ui::Button> selectButton;
  std::shared_ptr<ui::Label> deviceIPLabel;
  std::shared_ptr<ui::Label> deviceAddResult;
  std::shared_ptr<ui::Label> deviceAddError;
  ZTDiscoveryDeviceInfoRef deviceInfoBean;

 protected:
  void layout_subviews() override;
};

class ZTAutoSearchDeviceViewController : public ZTHeadBarViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 57;
  static constexpr double kSelectAllHeight = 30;
  static constexpr double kAddButtonHeight = 41;
  static constexpr int64_t kSearchMs = 3000;

  // The manager the account page adds through and the store that tells
  // stored addresses (the app's shared ones unless a test sets its own
  // before the view loads).
  ZTDeviceInfoManager* manager = nullptr;
  ZTLocalDeviceInfoDao* localDevices = nullptr;

  ~ZTAutoSearchDeviceViewController() override;

  // Read and written on the main thread only.
  std::vector<ZTDiscoveryDeviceInfoRef> deviceInfoArray;
  std::vector<ZTDiscoveryDeviceInfoRef> checkArray;

  std::shared_ptr<ui::View> selectAllView;
  std::shared_ptr<ui::Button> selectAllButton;
  std::shared_ptr<ui::Label> selectTitleLabel;
  std::shared_ptr<ui::Button> addDeviceButton;
  std::shared_ptr<ui::TableView> deviceListTableView;
  std::shared_ptr<ui::RefreshControl> refreshHeader;
  // Over the empty list once a search got no answer: an empty list alone
  // reads as "still searching" or "broken".
  std::shared_ptr<ui::Label> noDeviceLabel;

  // One whole search on the calling (background) thread: the broadcast, the
  // 3 s of answers, the stop; the answers by address. Empty when the
  // collector went away meanwhile.
  static std::vector<ZTDiscoveryDeviceInfoRef> discoveryDevice(const std::weak_ptr<ZTDiscoveryCollector>& collector);
  void refreshAddDeviceButton();
  void selectAction(ui::View& sender);
  void selectAllDeviceAciton();
  void addDeviceAction();
  void headerRereshing();
  // Shows whether the last search found nothing.
  void showSearchOutcome();

  int number_of_rows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView&, ui::IndexPath ip) override;
  double height_for_row(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  void will_display_cell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath) override;
  void view_will_appear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  void initMainViews();
  // Empties the lists and runs one search on the global queue; `done` runs
  // on the main queue after the new list is in place, while the page lives.
  void search(std::function<void()> done);

  std::shared_ptr<ZTDiscoveryCollector> collector_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ZTDeviceAccountViewController : public ZTHeadBarViewController {
 public:
  static constexpr int32_t kPort = 80;
  static constexpr int32_t kStreamType = 3;

  ZTDeviceInfoManager* manager = nullptr;
  ~ZTDeviceAccountViewController() override;

  void setDeviceInfoList(std::vector<ZTDiscoveryDeviceInfoRef> list) { deviceInfoList = std::move(list); }
  std::vector<ZTDiscoveryDeviceInfoRef> deviceInfoList;

  std::shared_ptr<ui::View> accountView, passwordView;
  std::shared_ptr<ui::ImageView> accountImageView, passwordImageView;
  std::shared_ptr<ui::TextField> accountTextField, passwordTextField;
  std::shared_ptr<ui::Button> showButton, addButton;

  void showPasswordAction();
  void addDeviceAction();
  void batchLoginDevices();

 protected:
  void init_data() override;
  void init_views() override;

 private:
  void initMainViews();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Registers "ZTAutoSearchDeviceViewController", the page the add-way pop-up opens.
void registerDeviceSearchScenes();

}  // namespace pelora::app
