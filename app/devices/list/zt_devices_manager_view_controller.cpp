/*
 * Builds and drives the device list page: a table whose row looks come from deviceRowLook, a
 * bottom button for adding cloud devices, and a per-row action panel over a dimming backdrop. The
 * table shows a snapshot, deviceInfoList, which filterDeviceInfoList copies from the device
 * manager in load_data and on each reloadTable; notifications trigger these reloads on the main
 * queue. Panel items close the panel, then push a scene, show a toast or ask through an alert
 * whose "yes" reaches deleteDevice or upgradeDevice. Deleting a cloud device first asks the
 * service, and only success runs clearDevice, which removes the device and its stored traces in
 * the background before reloading. Deferred callbacks check the shared alive_ flag, which the
 * destructor clears, before touching the page.
 */
#include "app/devices/list/zt_devices_manager_view_controller.h"

#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/qrcode/zt_qr_code.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Text and type colour for offline devices that are not demos.
constexpr const char* kGrey = "#B2B2B2";
// Toast text shown when an offline device is asked to upgrade or drive alarm outputs.
constexpr const char* kOfflineText = "请确认设备是否正常在线";

// The three kinds of record, by their cloud record's share flag. A flag
// that is neither "true" nor "false" counts as the account's own device,
// as the action panel already treats it.
bool isShared(const ZTDeviceInfoBean& d) { return !d.localDeviceInfo() && d.isShareDevice(); }

}  // namespace

// ---- row -------------------------------------------------------------------------

ZTVideoListTableViewCell::ZTVideoListTableViewCell() : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  dmLogo = std::make_shared<ui::ImageView>();
  dmLogo->set_content_mode(ui::ContentMode::AspectFit);
  content_view().add_subview(dmLogo);
  dmLabel = std::make_shared<ui::Label>();
  dmLabel->set_font(ui::Font::system(16));
  content_view().add_subview(dmLabel);
  dmType = std::make_shared<ui::Label>();
  dmType->set_font(ui::Font::system(12));
  content_view().add_subview(dmType);
  dmMoreButton = std::make_shared<ui::Button>();
  dmMoreButton->set_title("⋯");
  dmMoreButton->set_title_color(ui::Color::from_hex("#707070"));
  content_view().add_subview(dmMoreButton);
  set_selection_style(ui::CellSelectionStyle::None);
}

void ZTVideoListTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = bounds();
  // The 36-point logo is centred vertically; in a 57-point row it sits at y = 10.5. Both labels
  // start at x = 60 and stop short of the 56-wide button on the right.
  dmLogo->set_frame({12, (b.height() - 36) / 2, 36, 36});
  dmLabel->set_frame({60, 6, b.width() - 120, 24});
  dmType->set_frame({60, 30, b.width() - 120, 20});
  dmMoreButton->set_frame({b.width() - 56, 0, 56, b.height()});
}

ZTDeviceRowLook deviceRowLook(const ZTDeviceInfoBean& device) {
  ZTDeviceRowLook look;
  const bool online = device.isDeviceOnLine();
  const bool demo = device.isDemoDevice();
  const bool local = device.localDeviceInfo() != nullptr;
  look.name = device.getDeviceName().value_or("");
  // Demo devices keep the online colours even when offline.
  look.nameColor = demo || online ? "#000000" : kGrey;
  look.typeColor = demo || online ? "#707070" : kGrey;
  std::string word;
  // DVRType values 0, 1 and 2 give IPC, NVR and VMS; any other value, such as 9, gives the
  // localized "未知".
  switch (device.DVRType()) {
    case 0: word = "IPC"; break;
    case 1: word = "NVR"; break;
    case 2: word = "VMS"; break;
    default: word = ui::localized("未知"); break;
  }
  // An offline cloud record hides its kind, so an offline cloud NVR reads "类型:未知". Local records
  // keep their kind.
  if (!local && !online) word = ui::localized("未知");
  look.type = ui::localized("类型") + ":" + word;
  // Local records are checked first, then shared cloud records, then the account's own cloud
  // records. The grey icon marks offline, except that a demo local device keeps the coloured icon.
  if (local)
    look.logo = online || demo ? "本地设备" : "本地设备灰";
  else if (isShared(device))
    look.logo = online ? "共享设备" : "共享设备灰";
  else
    look.logo = online ? "云设备" : "云设备灰";
  return look;
}

// ---- page ------------------------------------------------------------------------

ZTDevicesManagerViewController::~ZTDevicesManagerViewController() { *alive_ = false; }

ZTDeviceInfoManager& ZTDevicesManagerViewController::deviceManager() const {
  // The manager pointer is unset until init_data runs, so earlier calls use the shared instance.
  return manager ? *manager : ZTDeviceInfoManager::sharedInstance();
}

void ZTDevicesManagerViewController::init_data() {
  ZTBaseHomeViewController::init_data();
  // Collaborators set before init_data are kept; only unset ones fall back to the shared
  // instances.
  if (!manager) manager = &ZTDeviceInfoManager::sharedInstance();
  if (!alarmEvents) alarmEvents = &ZTAlarmEventDao::sharedInstance();
  if (!favoritesChannels) favoritesChannels = &ZTFavoritesChannelDao::sharedInstance();
  if (!qrCodes) qrCodes = &ZTQRCodeDao::sharedInstance();
}

void ZTDevicesManagerViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  set_title(ui::localized("设备管理"));
  // The page's place under the title bar: its view is laid out before the
  // navigation stack gives it that frame, so the bottom button stays on screen.
  const ui::Rect screen = ui::Screen::bounds();
  const ui::Rect b{0, 0, screen.width(), screen.height() - ui::NavigationController::kBarHeight};
  view()->set_background_color(ui::Color::white());
  constexpr double kButtonHeight = 44;
  // The table fills the area above the 44-point button at the bottom.
  deviceMangerTableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, b.width(), b.height() - kButtonHeight});
  deviceMangerTableView->set_data_source(this);
  deviceMangerTableView->set_delegate(this);
  deviceMangerTableView->set_row_height(kRowHeight);
  deviceMangerTableView->register_cell(ZTVideoListTableViewCell::kReuseIdentifier,
                                       [] { return std::make_shared<ZTVideoListTableViewCell>(); });
  view()->add_subview(deviceMangerTableView);
  addCloudDeviceButton = std::make_shared<ui::Button>(ui::Rect{0, b.height() - kButtonHeight, b.width(), kButtonHeight});
  addCloudDeviceButton->set_title(ui::localized("添加云设备"));
  addCloudDeviceButton->set_title_color(theme::mainButtonTitleColor());
  const ui::Size size = addCloudDeviceButton->bounds().size;
  // Normal and highlighted backgrounds are solid images sized to the button.
  addCloudDeviceButton->set_background_image(ui::Image::filled(size, UIColorKLOR::colorWithHexString("#8abff5")));
  addCloudDeviceButton->set_background_image(ui::Image::filled(size, UIColorKLOR::colorWithHexString("#4a96e5")),
                                             ui::kStateHighlighted);
  addCloudDeviceButton->add_target(ui::ControlEvent::TouchUpInside,
                                   [this](ui::Control&) { onAddCloudDeviceButtonClick(); });
  view()->add_subview(addCloudDeviceButton);
  // The add-way pop-up covers the page below the title bar.
  installChooseAddDeviceTypeView(*this, {0, 0, b.width(), b.height()});
  addDeviceButton = addBarButton([this] { onSwitchDeviceAddModeClick(); }, kAddDeviceButtonTag);
  set_right_bar_item(addDeviceButton);
}

void ZTDevicesManagerViewController::init_listener() {
  ZTBaseHomeViewController::init_listener();
  auto& center = platform::NotificationCenter::default_center();
  // Posted from any thread; the snapshot is only ever replaced on the main one.
  auto onMain = [this](std::function<void()> step) {
    std::weak_ptr<bool> alive = alive_;
    platform::main_queue_async([alive, step] {
      if (auto a = alive.lock(); a && *a) step();
    });
  };
  // Added and modified devices both rebuild the snapshot from the manager.
  addObserver_ = center.observe(kEventAddNewDevice, [onMain, this](const platform::Notification&) {
    onMain([this] { reloadTable(); });
  });
  modifyObserver_ = center.observe(kEventModifyDevice, [onMain, this](const platform::Notification&) {
    onMain([this] { reloadTable(); });
  });
  // The login event changes nothing here; a login's devices reach the page through
  // kEventAddNewDevice.
  loginObserver_ = center.observe(kEventLoginAccount, [](const platform::Notification&) {});
  // A new share triggers a full cloud fetch with no-op handlers; that fetch posts
  // kEventAddNewDevice when it succeeds, which reloads the table.
  shareObserver_ = center.observe(kEventAddShareDevice, [onMain, this](const platform::Notification&) {
    onMain([this] { reloadDeviceListAndChannelListWithErrorHandler([](const KLORHttpResponse&) {},
                                                                    [](const KLORHttpResponse&) {}); });
  });
  // Pulling the table's header runs headerRereshing.
  refreshHeader = ui::RefreshControl::attach(*deviceMangerTableView, ui::RefreshControl::Edge::Header,
                                             [this] { headerRereshing(); });
  KLORTableViewRefresh::initPrompt(refreshHeader.get(), nullptr);
}

void ZTDevicesManagerViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  deviceInfoList = filterDeviceInfoList();
  deviceMangerTableView->reload_data();
}

void ZTDevicesManagerViewController::reloadTable() {
  deviceInfoList = filterDeviceInfoList();
  // The null check lets a notification-driven reload update the snapshot even before the table
  // exists.
  if (deviceMangerTableView) deviceMangerTableView->reload_data();
}

std::vector<ZTDeviceInfoRef> ZTDevicesManagerViewController::filterDeviceInfoList() const {
  std::vector<ZTDeviceInfoRef> out;
  for (const auto& d : deviceManager().deviceInfoList()) {
    // Only a share flag of exactly "true" is hidden; any other value, including empty, counts as
    // the account's own device.
    if (onlyShowMyDevice) {
      const auto cloud = d->cloudDeviceInfo();
      if (cloud && cloud->shareDeviceFlag == "true") continue;
    }
    out.push_back(d);
  }
  return out;
}

int ZTDevicesManagerViewController::number_of_rows(ui::TableView&, int) {
  return static_cast<int>(deviceInfoList.size());
}

std::shared_ptr<ui::TableViewCell> ZTDevicesManagerViewController::cell_for_row(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<ZTVideoListTableViewCell>(
      tv.dequeue_reusable_cell(ZTVideoListTableViewCell::kReuseIdentifier));
  // at() throws instead of reading past a snapshot shorter than the table's row count.
  const ZTDeviceRowLook look = deviceRowLook(*deviceInfoList.at(ip.row));
  cell->dmLabel->set_text(look.name);
  cell->dmLabel->set_text_color(UIColorKLOR::colorWithHexString(look.nameColor));
  cell->dmType->set_text(look.type);
  cell->dmType->set_text_color(UIColorKLOR::colorWithHexString(look.typeColor));
  cell->dmLogo->set_image(media::icon(look.logo));
  // Cells are reused, so the old target is removed first; otherwise each reuse would add another
  // handler, and one tap would open several panels.
  cell->dmMoreButton->remove_targets(ui::ControlEvent::TouchUpInside);
  cell->dmMoreButton->add_target(ui::ControlEvent::TouchUpInside,
                                 [this](ui::Control& sender) { showListClickAction(sender); });
  return cell;
}

// ---- the action panel ----------------------------------------------------------

void ZTDevicesManagerViewController::showListClickAction(ui::View& sender) {
  // The row is found from the tapped button's enclosing cell. The method gives up if no cell is
  // found, the table no longer knows that cell, or the row lies past the current snapshot.
  auto* cell = UIViewKLOR::superviewWithSuperviewClass<ui::TableViewCell>(sender);
  ui::IndexPath ip;
  if (!cell || !deviceMangerTableView->index_path_for_cell(cell, &ip) || ip.row >= static_cast<int>(deviceInfoList.size()))
    return;
  const ZTDeviceInfoRef device = deviceInfoList[ip.row];
  // Any earlier backdrop is detached, so at most one panel shows.
  if (deviceManagerListBgView) deviceManagerListBgView->remove_from_superview();
  deviceManagerView = ZTDeviceManagerListView::initWithDeviceInfo(device);
  deviceManagerView->set_background_color(ui::Color::white());
  deviceManagerView->delegate = this;
  deviceManagerView->deviceNameLabel->set_text(device->getDeviceName().value_or(""));
  // The backdrop covers the whole screen; in window coordinates the page
  // may start below the title bar.
  const ui::Rect screen = ui::Screen::bounds();
  // This is the window's origin expressed in the page's coordinates; for a page below a title bar,
  // y is negative, so the backdrop starts at the top of the screen.
  const ui::Point origin = view()->convert_point_from({0, 0}, nullptr);
  deviceManagerListBgView = std::make_shared<ui::View>(ui::Rect{origin.x, origin.y, screen.width(), screen.height()});
  deviceManagerListBgView->set_background_color(ui::Color::black().with_alpha(kBackdropAlpha));
  tap = std::make_shared<ui::TapGestureRecognizer>();
  // Taps anywhere on the backdrop reach this recognizer, including taps on the panel inside it;
  // removeManagerListAction filters those out.
  tap->add_target([this](ui::GestureRecognizer& g) { removeManagerListAction(g); });
  deviceManagerListBgView->add_gesture_recognizer(tap);
  deviceManagerListBgView->add_subview(deviceManagerView);
  view()->add_subview(deviceManagerListBgView);
}

void ZTDevicesManagerViewController::removeManagerListAction(ui::GestureRecognizer& recognizer) {
  if (!deviceManagerView || !deviceManagerListBgView) return;
  const ui::Point p = recognizer.location_in(deviceManagerListBgView.get());
  // The panel's frame is in backdrop coordinates, matching the tap's location, so a tap inside the
  // panel keeps it open.
  if (deviceManagerView->frame().contains(p)) return;
  removeDeviceManagerListView();
}

void ZTDevicesManagerViewController::removeDeviceManagerListView() {
  if (!deviceManagerView) return;
  // The panel and backdrop being closed are captured, so the completion removes exactly these,
  // even if another row's panel opened during the animation.
  auto panel = deviceManagerView;
  auto backdrop = deviceManagerListBgView;
  std::weak_ptr<bool> alive = alive_;
  ui::View::animate(
      kCloseSeconds, [panel] { panel->dismissManagerListView(); },
      [this, alive, panel, backdrop](bool) {
        // The backdrop is detached even when the page has gone, since the captured pointer still
        // holds it.
        if (backdrop) backdrop->remove_from_superview();
        auto a = alive.lock();
        if (!a || !*a) return;
        // The members are cleared only if they still point at the closing panel, leaving any newer
        // panel in place.
        if (deviceManagerView == panel) {
          deviceManagerView.reset();
          deviceManagerListBgView.reset();
        }
      });
}

void ZTDevicesManagerViewController::pushScene(const std::string& identifier, const ZTDeviceInfoRef& device) {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(identifier);
  if (!page) return;
  // Only pages that accept a device receive it; the add-device pushes pass none.
  if (auto* receiver = dynamic_cast<ZTDeviceInfoPage*>(page.get()); receiver && device)
    receiver->setDeviceInfo(device);
  // Without a navigation controller, nothing is pushed.
  if (auto* nav = navigation_controller()) nav->push(page, true);
}

void ZTDevicesManagerViewController::onEditButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) {
  removeDeviceManagerListView();
  // Local records open the local editor; everything else opens the cloud editor.
  pushScene(d->localDeviceInfo() ? "ZTModifyLocalDeviceViewController" : "ZTModifyCloudDeviceViewController", d);
}

void ZTDevicesManagerViewController::onDeleteButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) {
  removeDeviceManagerListView();
  // Kept in a member, so the alert's answer can find the device after the panel has closed.
  deleteDeviceInfo = d;
  // The question names the device: the row's panel has closed by now.
  std::string question = ui::localized("确认删除设备“%s”？");
  // Only the first "%s" is replaced; if the localized text lacks one, the question is shown
  // unchanged.
  if (const auto at = question.find("%s"); at != std::string::npos) question.replace(at, 2, d->getDeviceName().value_or(""));
  auto alert = std::make_shared<ui::AlertView>(
      "", question, ui::localized("否"), std::vector<std::string>{ui::localized("是")},
      [this, alive = std::weak_ptr<bool>(alive_)](ui::AlertView& a, int index) {
        // An answer arriving after the page is gone is dropped.
        if (auto l = alive.lock(); l && *l) alertViewClickedButtonAtIndex(a, index);
      });
  alert->tag = kDeleteAlertTag;
  alert->show();
}

void ZTDevicesManagerViewController::onNetworkTestButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) {
  removeDeviceManagerListView();
  // Created on first use, then reused for later tests of the same page.
  if (!networkTest) networkTest = std::make_unique<ZTDeviceNetworkTest>(view_ptr(), deviceManager());
  networkTest->onNetworkTestButtonClickWithDeviceInfo(d);
}

void ZTDevicesManagerViewController::view_did_disappear(bool animated) {
  ZTBaseHomeViewController::view_did_disappear(animated);
  // Leaving the page ends any network test still running.
  if (networkTest) networkTest->backAction();
}

void ZTDevicesManagerViewController::onUpgradeButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) {
  removeDeviceManagerListView();
  // The device is recorded before the online check, so an offline device still replaces the
  // previous upgrade target.
  upgradeDeviceInfo = d;
  if (!d->isDeviceOnLine()) {
    KLORToast::showWithText(ui::localized(kOfflineText));
    return;
  }
  auto alert = std::make_shared<ui::AlertView>(
      ui::localized("云升级"), ui::localized("确定要升级设备？"), ui::localized("取消"),
      std::vector<std::string>{ui::localized("确定")},
      [this, alive = std::weak_ptr<bool>(alive_)](ui::AlertView& a, int index) {
        if (auto l = alive.lock(); l && *l) alertViewClickedButtonAtIndex(a, index);
      });
  alert->tag = kUpgradeAlertTag;
  alert->show();
}

void ZTDevicesManagerViewController::onAlarmOutButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) {
  removeDeviceManagerListView();
  if (!d->isDeviceOnLine()) {
    KLORToast::showWithText(ui::localized(kOfflineText));
    return;
  }
  pushScene("ZTAlarmOutViewController", d);
}

void ZTDevicesManagerViewController::onShareButtonClickWithDeviceInfo(const ZTDeviceInfoRef& d) {
  removeDeviceManagerListView();
  // Share only acts on cloud devices.
  if (d->isCloudDevice()) pushScene("ZTShareDeviceViewController", d);
}

void ZTDevicesManagerViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) {
  // Index 0 is the cancel button; only index 1 confirms.
  if (index != 1) return;
  if (alert.tag == kDeleteAlertTag) deleteDevice();
  if (alert.tag == kUpgradeAlertTag) upgradeDevice();
}

// ---- delete and upgrade ---------------------------------------------------------

void ZTDevicesManagerViewController::deleteDevice() {
  const ZTDeviceInfoRef d = deleteDeviceInfo;
  if (!d) return;
  // The loading indicator is shown before branching. Local records dismiss it through clearDevice,
  // and a device without a record dismisses it here.
  KLORProgressHUD::showLoading();
  const auto local = d->localDeviceInfo();
  // Local records are deleted without contacting the service.
  if (local) {
    clearDevice();
    return;
  }
  const auto cloud = d->cloudDeviceInfo();
  if (!cloud) {
    KLORProgressHUD::dismiss();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  auto onSuccess = [this, alive](const KLORHttpResponse&) {
    if (auto a = alive.lock(); a && *a) clearDevice();
  };
  // A flag of exactly "true" cancels the share by cloud name with owner flag false and an empty
  // third argument; any other flag unbinds by serial. On failure, clearDevice never runs and the
  // row stays.
  if (cloud->shareDeviceFlag == "true")
    ZTHttpApi::cancelShareDeviceWithOwnerFlag(false, cloud->deviceWqName, "", progressHudErrorHandler, onSuccess);
  else
    ZTHttpApi::unbindDeviceWithSerialNumber(cloud->serialNumber, progressHudErrorHandler, onSuccess);
}

void ZTDevicesManagerViewController::clearDevice() {
  const ZTDeviceInfoRef d = deleteDeviceInfo;
  // The collaborators are copied into locals, so the background block never reads the page's
  // members; the page itself is used only on the main queue after the alive check.
  ZTDeviceInfoManager* m = &deviceManager();
  ZTAlarmEventDao* events = alarmEvents;
  ZTFavoritesChannelDao* favorites = favoritesChannels;
  ZTQRCodeDao* codes = qrCodes;
  std::weak_ptr<bool> alive = alive_;
  platform::global_queue()->async([this, d, m, events, favorites, codes, alive] {
    // The id is read before the manager deletes the device.
    const std::string id = d->deviceId().value_or("");
    // The manager deletes the stored local record with the device.
    m->deleteDevice(d);
    // An empty id skips the per-id deletions, so no alarm events or favourites are deleted under
    // an empty id.
    if (!id.empty()) {
      events->deleteAlarmEventListWithDeviceId(id);
      favorites->deleteFavoritesChannelWithDeviceId(id);
    }
    if (auto cloud = d->cloudDeviceInfo()) codes->deleteQRCodeWithDeviceSerialNumber(cloud->serialNumber);
    platform::main_queue_async([this, alive] {
      // The indicator is dismissed even if the page has gone; only the reload needs the page.
      KLORProgressHUD::dismiss();
      if (auto a = alive.lock(); a && *a) reloadTable();
    });
  });
}

void ZTDevicesManagerViewController::upgradeDevice() {
  const ZTDeviceInfoRef d = upgradeDeviceInfo;
  // Local devices and a missing target are never upgraded.
  if (!d || d->localDeviceInfo()) return;
  deviceManager().upgradeCloudDevice(d, std::make_shared<ZTError>());
}

// ---- cloud reload --------------------------------------------------------------

void ZTDevicesManagerViewController::reloadDeviceListAndChannelListWithErrorHandler(
    KLORHttpResponseBlock errorHandler, KLORHttpResponseBlock successHandler) {
  ZTDeviceInfoManager* m = &deviceManager();
  // Local devices' channel lists are refreshed before the cloud request goes out.
  m->updateChannelListOfAllLocalDevice();
  ZTHttpApi::getDeviceInfoListWithDeviceName("", errorHandler, [m, successHandler](const KLORHttpResponse& r) {
    // On success, each returned cloud record becomes a new device carrying its stored live and
    // recording stream types. A response without records hands the manager an empty list.
    std::vector<ZTDeviceInfoRef> list;
    if (const auto* records = r.records<ZTCloudDeviceInfoBean>()) {
      auto& storage = ZTAppStorage::sharedInstance();
      for (const auto& record : *records) {
        auto d = std::make_shared<ZTDeviceInfoBean>();
        d->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(record));
        d->setLiveStreamType(storage.readCloudDeviceLiveStreamWithSerialNumber(record.serialNumber));
        d->setRecordingStreamType(storage.readCloudDeviceRecordStreamWithSerialNumber(record.serialNumber));
        list.push_back(d);
      }
    }
    m->reloadCloudDeviceListAndChannelListWithDeviceList(list);
    // This post reaches the page's own observer, which rebuilds the snapshot on the main queue.
    platform::NotificationCenter::default_center().post(kEventAddNewDevice);
    if (successHandler) successHandler(r);
  });
}

void ZTDevicesManagerViewController::headerRereshing() {
  // Logged out, the refresh ends at once and no request is made.
  if (!ZTAppStorage::sharedInstance().isLogin()) {
    refreshHeader->end_refreshing();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  auto toast = toastErrorHandler;
  reloadDeviceListAndChannelListWithErrorHandler(
      [this, alive, toast](const KLORHttpResponse& r) {
        if (toast) toast(r);
        // Both paths end the refresh, but only while the page is alive; the toast shows either
        // way.
        if (auto a = alive.lock(); a && *a) refreshHeader->end_refreshing();
      },
      [this, alive](const KLORHttpResponse&) {
        if (auto a = alive.lock(); a && *a) refreshHeader->end_refreshing();
      });
}

void ZTDevicesManagerViewController::onAddCloudDeviceButtonClick() {
  // Logged-in users go to adding a device; otherwise they go to the cloud login page.
  pushScene(ZTAppStorage::sharedInstance().isLogin() ? "ZTAddDeviceViewController" : "CloudLoginViewController",
            nullptr);
}

void ZTDevicesManagerViewController::btnClick() {
  if (auto* nav = navigation_controller()) nav->pop(true);
}

void registerDevicesScenes() {
  const std::string id = "DevicesManagerNavigationController";
  // Each instantiation of this identifier builds a new page inside a base navigation controller.
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id, [id] {
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTDevicesManagerViewController>(), id);
  });
}

}  // namespace pelora::app
