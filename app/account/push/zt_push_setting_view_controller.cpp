/*
 * Shows one push switch per device of the manager's list, leaving out demo devices and cloud
 * devices shared with the account. A tap flips the stored state for that device: local devices,
 * and devices without cloud info, are stored at once; cloud devices first send the new state with
 * the stored push token and serial number, and are stored only when the service succeeds. Failure
 * shows a toast instead. Every outcome reloads the table, so each switch is redrawn from the
 * stored state. Rows report taps to the page through a weak delegate and the index path they were
 * last given.
 */
#include "app/account/push/zt_push_setting_view_controller.h"

#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

// ---- row -------------------------------------------------------------------------

ZTVideoRowTableViewCell::ZTVideoRowTableViewCell() : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  logoImageView = std::make_shared<ui::ImageView>();
  logoImageView->set_content_mode(ui::ContentMode::AspectFit);
  content_view().add_subview(logoImageView);
  deviceNameLabel = std::make_shared<ui::Label>();
  deviceNameLabel->set_font(ui::Font::system(16));
  content_view().add_subview(deviceNameLabel);
  switchButton = std::make_shared<ZTBaseSwitch>();
  switchButton->add_target(ui::ControlEvent::ValueChanged, [this](ui::Control&) {
    // The knob takes the new state's colour at once, also while a cloud
    // device's answer is awaited.
    switchButton->updateColor();
    // A row whose page is gone only changes colour; the index path is the one set by the last
    // setCellWithDelegate, so reused cells report their current row.
    if (auto d = delegate_.lock()) d->switchButtonChangeWithIndexPath(indexPath);
  });
  content_view().add_subview(switchButton);
  set_selection_style(ui::CellSelectionStyle::None);
}

void ZTVideoRowTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = bounds();
  // The logo is a 36-point square centred vertically: a 60-high row puts it at y 12.
  logoImageView->set_frame({12, (b.height() - 36) / 2, 36, 36});
  const ui::Size s = switchButton->bounds().size;
  // The switch keeps its own size, 15 points from the right edge; the label runs from x 60 to 10
  // points short of it. A 375-wide row with a 51-wide switch gives the switch x 309 and the label
  // width 239.
  switchButton->set_frame({b.width() - s.width - 15, (b.height() - s.height) / 2, s.width, s.height});
  deviceNameLabel->set_frame({60, 0, b.width() - 60 - s.width - 25, b.height()});
}

std::string ZTVideoRowTableViewCell::logoNameOf(const ZTDeviceInfoBean& bean) {
  return bean.isCloudDevice() ? "云设备" : "本地设备";
}

void ZTVideoRowTableViewCell::setCellWithDelegate(const std::shared_ptr<ZTVideoRowTableViewCellDelegate>& delegate,
                                                  bool isSwitch, ui::IndexPath path, const ZTDeviceInfoBean& bean) {
  delegate_ = delegate;
  indexPath = path;
  std::string name;
  // Cloud devices take their cloud name and others their local name; the name is empty when the
  // matching info is missing.
  if (bean.isCloudDevice()) {
    if (const auto cloud = bean.cloudDeviceInfo()) name = cloud->deviceName;
  } else if (const auto local = bean.localDeviceInfo()) {
    name = local->deviceName.value_or("");
  }
  deviceNameLabel->set_text(name);
  logoImageView->set_image(media::icon(logoNameOf(bean)));
  switchButton->set_on(isSwitch);
  // The colour is refreshed explicitly after set_on, as the ValueChanged handler does for taps.
  switchButton->updateColor();
}

// ---- page ------------------------------------------------------------------------

std::vector<ZTDeviceInfoRef> ZTPushSettingViewController::pushDevicesOf(const std::vector<ZTDeviceInfoRef>& devices) {
  std::vector<ZTDeviceInfoRef> out;
  for (const auto& d : devices) {
    if (!d) continue;
    // The demo check comes first; then a cloud device is dropped only when its share flag is
    // exactly "true". The order of the list is kept.
    if (const auto local = d->localDeviceInfo(); local && local->isDemo) continue;
    if (const auto cloud = d->cloudDeviceInfo(); cloud && cloud->shareDeviceFlag == "true") continue;
    out.push_back(d);
  }
  return out;
}

void ZTPushSettingViewController::init_data() {
  ZTBaseHomeViewController::init_data();
  // A manager set before the page loads is kept; the shared one is used only when none was given.
  if (!manager) manager = &ZTDeviceInfoManager::sharedInstance();
}

void ZTPushSettingViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  set_title(ui::localized("推送设置"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::white());
  const ui::Rect screen = ui::Screen::bounds();
  // The table fills the screen below the navigation bar.
  const double w = screen.width(), h = screen.height() - ui::NavigationController::kBarHeight;
  tableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, w, h});
  tableView->set_data_source(this);
  tableView->set_delegate(this);
  tableView->set_row_height(kRowHeight);
  tableView->register_cell(ZTVideoRowTableViewCell::kReuseIdentifier,
                           [] { return std::make_shared<ZTVideoRowTableViewCell>(); });
  root.add_subview(tableView);
  noPushDevicesView = std::make_shared<ui::ImageView>(ui::Rect{(w - 100) / 2, h / 2 - 120, 100, 100});
  noPushDevicesView->set_content_mode(ui::ContentMode::AspectFit);
  noPushDevicesView->set_image(media::icon("本地设备灰"));
  noPushDevicesView->set_hidden(true);
  root.add_subview(noPushDevicesView);
  noPushDevicesLabel = std::make_shared<ui::Label>(ui::Rect{20, h / 2 - 10, w - 40, 40});
  noPushDevicesLabel->set_text(ui::localized("暂无可设置推送的设备"));
  noPushDevicesLabel->set_alignment(ui::TextAlignment::Center);
  noPushDevicesLabel->set_text_color(ui::Color::from_hex("#707070"));
  noPushDevicesLabel->set_hidden(true);
  root.add_subview(noPushDevicesLabel);
}

void ZTPushSettingViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  // The list is filtered afresh on each load, so devices added since show up.
  deviceInfoList = pushDevicesOf(manager->deviceInfoList());
  tableView->reload_data();
}

void ZTPushSettingViewController::view_will_appear(bool animated) {
  ZTBaseHomeViewController::view_will_appear(animated);
  // Empty-list artwork is shown or hidden at each appearance, from the list as loaded.
  const bool empty = deviceInfoList.empty();
  noPushDevicesView->set_hidden(!empty);
  noPushDevicesLabel->set_hidden(!empty);
}

int ZTPushSettingViewController::number_of_rows(ui::TableView&, int) { return static_cast<int>(deviceInfoList.size()); }

std::shared_ptr<ui::TableViewCell> ZTPushSettingViewController::cell_for_row(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<ZTVideoRowTableViewCell>(
      tv.dequeue_reusable_cell(ZTVideoRowTableViewCell::kReuseIdentifier));
  // The page must be owned by a shared_ptr; the cell keeps it only weakly.
  auto self = std::dynamic_pointer_cast<ZTVideoRowTableViewCellDelegate>(shared_from_this());
  cell->setCellWithDelegate(self, isPushStateWithIndex(ip.row), ip, *deviceInfoList.at(ip.row));
  return cell;
}

void ZTPushSettingViewController::did_select_row(ui::TableView&, ui::IndexPath ip) {
  PELORA_LOG_INFO("didSelect------->%d,%d", ip.section, ip.row);
}

bool ZTPushSettingViewController::isPushStateWithIndex(int index) const {
  // Rows out of range, and devices without an id, read as off.
  if (index < 0 || index >= static_cast<int>(deviceInfoList.size())) return false;
  const auto id = deviceInfoList[index]->deviceId();
  return id && ZTAppStorage::sharedInstance().readPushStatusByDeviceId(*id);
}

void ZTPushSettingViewController::switchButtonChangeWithIndexPath(ui::IndexPath indexPath) {
  setPushStateWithIndex(indexPath.row);
}

// The dictionary is read afresh when a switch is stored, not when it was
// tapped: a cloud answer arriving after another switch was stored keeps
// that one. Each write replaces the whole dictionary under the settings
// store's lock, so the device manager's readers on other threads see either
// the old or the new one.
void ZTPushSettingViewController::storePushState(const std::string& deviceId, bool on) {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  const platform::Value stored = storage.readPushDictionary();
  platform::Value::Dict switches = stored.dict() ? *stored.dict() : platform::Value::Dict{};
  switches[deviceId] = platform::Value(on);
  storage.writePushDictionary(std::move(switches));
}

void ZTPushSettingViewController::setPushStateWithIndex(int index) {
  if (index < 0 || index >= static_cast<int>(deviceInfoList.size())) return;
  const ZTDeviceInfoRef device = deviceInfoList[index];
  const auto id = device->deviceId();
  // A device without an id stores nothing; the reload puts back the switch the user flipped.
  if (!id) {
    tableView->reload_data();
    return;
  }
  // The new state is the negation of the stored one, not of what the switch shows.
  const bool on = !ZTAppStorage::sharedInstance().readPushStatusByDeviceId(*id);
  const auto cloud = device->cloudDeviceInfo();
  if (device->localDeviceInfo() || !cloud) {
    storePushState(*id, on);
    tableView->reload_data();
    return;
  }
  KLORProgressHUD::showLoading();
  // Callbacks hold the page weakly: after it has gone, a success still stores the state and only
  // the reload is skipped.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  const std::string deviceId = *id;
  ZTHttpApi::setDeviceAlarmWithMobileId(
      ZTAppStorage::sharedInstance().readPushToken(), cloud->serialNumber, on,
      [weak](const KLORHttpResponse&) {
        // Nothing is stored on failure; the reload returns the switch to the stored state.
        KLORToast::showErrorWithText(ui::localized(kPushSettingFailedText));
        KLORProgressHUD::dismiss();
        if (auto page = std::dynamic_pointer_cast<ZTPushSettingViewController>(weak.lock()))
          page->tableView->reload_data();
      },
      [weak, deviceId, on](const KLORHttpResponse&) {
        KLORProgressHUD::dismiss();
        storePushState(deviceId, on);
        if (auto page = std::dynamic_pointer_cast<ZTPushSettingViewController>(weak.lock()))
          page->tableView->reload_data();
      });
}

void registerPushSettingScenes() {
  const std::string id = kPushSettingScene;
  // Each instantiation of the scene builds a fresh page inside its own navigation controller,
  // under the same id.
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id, [id] {
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTPushSettingViewController>(), id);
  });
}

}  // namespace pelora::app
