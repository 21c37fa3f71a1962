/*
 * Runs the LAN device search page and the batch account page it pushes. A search starts the
 * discovery library, gathers the callback's answers into the page's collector for a fixed wait,
 * then hands a sorted copy to the main queue as the table's rows. The collector is shared between
 * the discovery thread, which reaches it through a process-wide weak pointer that the newest page
 * sets, and the page, which reads it after Discovery_Stop. Ticked rows gather in checkArray. The
 * account page logs each ticked device in with one user name and password on a background queue,
 * then writes each outcome back into the same shared records, which the search page shows when it
 * reappears. Both pages hold an alive flag that their destructors clear, so work that finishes
 * after a page has closed skips that page.
 */
#include "app/devices/search/zt_auto_search_device_view_controller.h"

#include <algorithm>

#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "common/clock.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Texts shown in a row's result label for a device already added, or one whose add failed;
// kBatchTitle is the add button's base title, before a count is appended.
constexpr const char* kAddedText = "设备已添加";
constexpr const char* kFailedText = "设备添加失败";
constexpr const char* kBatchTitle = "批量添加";

// The newest search page's collector, for the discovery thread.
std::mutex g_currentLock;
// Weak, so a closed page's collector is not kept alive by the global. The callback then finds it
// expired and drops the answer.
std::weak_ptr<ZTDiscoveryCollector> g_current;

// Returns null when no page has set a collector, or when the last one set has been freed.
std::shared_ptr<ZTDiscoveryCollector> currentCollector() {
  std::lock_guard<std::mutex> g(g_currentLock);
  return g_current.lock();
}

// The images are filled to the button's current bounds size, so the frame must already be set when
// this is called.
void setBlueButtonImages(ui::Button& button) {
  const ui::Size size = button.bounds().size;
  button.set_background_image(ui::Image::filled(size, UIColorKLOR::colorWithHexString("#8abff5")), ui::kStateNormal);
  button.set_background_image(ui::Image::filled(size, UIColorKLOR::colorWithHexString("#4a96e5")),
                              ui::kStateHighlighted);
}

// The normal image is the empty box and the selected image the ticked one, so set_selected alone
// switches what the box shows.
std::shared_ptr<ui::Button> checkBox(const ui::Rect& frame) {
  auto b = std::make_shared<ui::Button>(frame);
  b->set_image(media::icon("勾选框"), ui::kStateNormal);
  b->set_image(media::icon("勾选"), ui::kStateSelected);
  return b;
}

}  // namespace

// ---- the answers ------------------------------------------------------------------

void ZTDiscoveryCollector::setCurrent(const std::shared_ptr<ZTDiscoveryCollector>& collector) {
  // Replaces the previous page's collector. Answers arriving after this go only to the newest
  // page.
  std::lock_guard<std::mutex> g(g_currentLock);
  g_current = collector;
}

// Called at the start of each search, so a refresh never shows answers from an earlier probe.
void ZTDiscoveryCollector::clear() {
  std::lock_guard<std::mutex> g(lock_);
  found_.clear();
}

// Drops duplicates by isSame. The lock is released while the local store is asked whether this IP
// is already added, and taken again afterwards.
void ZTDiscoveryCollector::addDiscoveryDevice(ZTDiscoveryDeviceInfoBean record) {
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& f : found_)
      if (f->isSame(record)) return;
  }
  // The store is asked outside the lock; only this thread appends.
  record.isAdd = localDevices_.existLocalDeviceInfo(record.ip);
  std::lock_guard<std::mutex> g(lock_);
  // Checked a second time because found_ may have changed while the lock was released.
  for (const auto& f : found_)
    if (f->isSame(record)) return;
  found_.push_back(std::make_shared<ZTDiscoveryDeviceInfoBean>(std::move(record)));
}

// Copies the list under the lock and sorts outside it, so the discovery thread is blocked only for
// the copy. The records themselves are shared with the collector, not duplicated.
std::vector<ZTDiscoveryDeviceInfoRef> ZTDiscoveryCollector::sortedCopy() const {
  std::vector<ZTDiscoveryDeviceInfoRef> out;
  {
    std::lock_guard<std::mutex> g(lock_);
    out = found_;
  }
  sortByAddress(out);
  return out;
}

// Runs on the discovery thread for each answer. The second argument is the context value passed to
// Discovery_SetCallBack, which is always 0 here, so it is ignored.
void ZTAutoSearchDiscoveryCallBack(const DISCOVERY_DEVICE_INFO* info, uintptr_t) {
  if (!info) return;
  auto record = ZTDiscoveryDeviceInfoBean::fromDiscovery(*info);
  // fromDiscovery yields nothing for an answer without a dotted IPv4 address. The log prints at
  // most DISCOVERY_FIELD_LEN - 1 characters of szIP, so a field without a terminator is not read
  // past its end.
  if (!record) {
    PELORA_LOG_WARN("LAN search: an answer without a dotted IPv4 address skipped: \"%.*s\"", DISCOVERY_FIELD_LEN - 1,
                    info->szIP);
    return;
  }
  // With no current collector the answer is dropped.
  if (auto collector = currentCollector()) collector->addDiscoveryDevice(std::move(*record));
}

// ---- head bar -----------------------------------------------------------------------

void ZTHeadBarViewController::initHeadBar(const std::string& title) {
  const double w = ui::Screen::bounds().width();
  headView = std::make_shared<ui::View>(ui::Rect{0, 0, w, kHeadBarHeight});
  headView->set_background_color(theme::barColor());
  leftBarButton = std::make_shared<ui::Button>(ui::Rect{0, 20, 44, 44});
  leftBarButton->set_image(media::icon("btn_navigation_back.png"));
  leftBarButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onLeftBarButtonClick(); });
  headView->add_subview(leftBarButton);
  const ui::Rect bar = headView->frame();
  // Centres a 180-point label on the bar. For example, with a 375-point-wide bar at x 0, it spans
  // x 97.5 to 277.5.
  titleLabel = std::make_shared<ui::Label>(ui::Rect{bar.width() / 2 + bar.x() - 90, 20, 180, 44});
  titleLabel->set_text(ui::localized(title));
  titleLabel->set_text_color(ui::Color::white());
  titleLabel->set_font(ui::Font::bold_system(14));
  titleLabel->set_alignment(ui::TextAlignment::Center);
  titleLabel->set_background_color(ui::Color::clear());
  headView->add_subview(titleLabel);
  view()->add_subview(headView);
}

void ZTHeadBarViewController::view_will_appear(bool animated) {
  ZTBaseViewController::view_will_appear(animated);
  if (auto* nav = navigation_controller()) {
    // Remembers whether the navigation bar was hidden before this page, so view_will_disappear can
    // restore that state for the page underneath.
    barWasHidden_ = nav->bar_hidden();
    nav->set_bar_hidden(true);
  }
}

void ZTHeadBarViewController::view_will_disappear(bool animated) {
  ZTBaseViewController::view_will_disappear(animated);
  if (auto* nav = navigation_controller()) nav->set_bar_hidden(barWasHidden_);
}

void ZTHeadBarViewController::onLeftBarButtonClick() {
  if (auto* nav = navigation_controller()) nav->pop(true);
}

// ---- row ------------------------------------------------------------------------------

ZTAutoSearchTableViewCell::ZTAutoSearchTableViewCell() : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  // The subviews are built once per cell. Frames are set in layout_subviews, because the cell's
  // bounds are known only then.
  deviceImageView = std::make_shared<ui::ImageView>(media::icon("本地设备"));
  deviceImageView->set_content_mode(ui::ContentMode::AspectFit);
  content_view().add_subview(deviceImageView);
  deviceIPLabel = std::make_shared<ui::Label>();
  deviceIPLabel->set_font(ui::Font::system(15));
  content_view().add_subview(deviceIPLabel);
  deviceAddResult = std::make_shared<ui::Label>();
  deviceAddResult->set_font(ui::Font::system(12));
  content_view().add_subview(deviceAddResult);
  deviceAddError = std::make_shared<ui::Label>();
  deviceAddError->set_font(ui::Font::system(12));
  content_view().add_subview(deviceAddError);
  selectButton = checkBox({0, 0, 30, 30});
  content_view().add_subview(selectButton);
}

void ZTAutoSearchTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = bounds();
  // Centres the icon and the check box vertically. For example, a 60-point row puts the 36-point
  // icon at y 12 and the 30-point box at y 15.
  deviceImageView->set_frame({12, (b.height() - 36) / 2, 36, 36});
  deviceIPLabel->set_frame({60, 6, b.width() - 110, 24});
  deviceAddResult->set_frame({60, 30, 90, 20});
  deviceAddError->set_frame({150, 30, b.width() - 200, 20});
  selectButton->set_frame({b.width() - 50, (b.height() - 30) / 2, 30, 30});
}

// ---- the search page ----------------------------------------------------------------

ZTAutoSearchDeviceViewController::~ZTAutoSearchDeviceViewController() { *alive_ = false; }

// Falls back to the shared manager and store only when none was injected before the page loads.
// Each page makes its own collector and makes it current.
void ZTAutoSearchDeviceViewController::init_data() {
  ZTHeadBarViewController::init_data();
  if (!manager) manager = &ZTDeviceInfoManager::sharedInstance();
  if (!localDevices) localDevices = &ZTLocalDeviceInfoDao::sharedInstance();
  collector_ = std::make_shared<ZTDiscoveryCollector>(*localDevices);
  ZTDiscoveryCollector::setCurrent(collector_);
}

void ZTAutoSearchDeviceViewController::init_views() {
  ZTHeadBarViewController::init_views();
  initMainViews();
}

void ZTAutoSearchDeviceViewController::initMainViews() {
  view()->set_background_color(UIColorKLOR::colorWithHexString("#f0f0f0"));
  initHeadBar("设备列表");
  const ui::Rect screen = ui::Screen::bounds();

  // Stacks the head bar, then the select-all bar, then the table, with the add button held 22
  // points above the bottom of the view.
  selectAllView = std::make_shared<ui::View>(ui::Rect{0, kHeadBarHeight, screen.width(), kSelectAllHeight});
  selectAllView->set_background_color(ui::Color::rgb(213, 213, 213));
  const double barWidth = selectAllView->bounds().width();
  selectAllButton = checkBox({barWidth - 50, 0, 30, 30});
  selectAllButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { selectAllDeviceAciton(); });
  selectAllView->add_subview(selectAllButton);
  selectTitleLabel = std::make_shared<ui::Label>(ui::Rect{20, 0, barWidth - 40 - 30, kSelectAllHeight});
  selectTitleLabel->set_text(ui::localized("全选"));
  selectTitleLabel->set_font(ui::Font::system(14));
  selectTitleLabel->set_alignment(ui::TextAlignment::Left);
  selectAllView->add_subview(selectTitleLabel);
  view()->add_subview(selectAllView);

  addDeviceButton = std::make_shared<ui::Button>(
      ui::Rect{10, view()->bounds().height() - 22 - kAddButtonHeight, screen.width() - 20, kAddButtonHeight});
  setBlueButtonImages(*addDeviceButton);
  addDeviceButton->set_title_color(theme::mainButtonTitleColor());
  addDeviceButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { addDeviceAction(); });
  view()->add_subview(addDeviceButton);

  const double top = kSelectAllHeight + kHeadBarHeight;
  // The table fills the space between the select-all bar and the add button. For example, with top
  // 108, a 50-point button and a 667-point screen, its height is 667 - (108 + 50 + 22) = 487.
  deviceListTableView = std::make_shared<ui::TableView>(
      ui::Rect{0, top, screen.width(), screen.height() - (top + kAddButtonHeight + 22)});
  deviceListTableView->set_data_source(this);
  deviceListTableView->set_delegate(this);
  deviceListTableView->set_row_height(kRowHeight);
  deviceListTableView->set_table_footer_view(std::make_shared<ui::View>());
  deviceListTableView->register_cell(ZTAutoSearchTableViewCell::kReuseIdentifier,
                                     [] { return std::make_shared<ZTAutoSearchTableViewCell>(); });
  view()->add_subview(deviceListTableView);

  // Centred vertically on the table's area, and starts hidden until a search returns no rows.
  noDeviceLabel = std::make_shared<ui::Label>(
      ui::Rect{20, top + deviceListTableView->frame().height() / 2 - 20, screen.width() - 40, 40});
  noDeviceLabel->set_text(ui::localized("未搜索到设备"));
  noDeviceLabel->set_alignment(ui::TextAlignment::Center);
  noDeviceLabel->set_text_color(ui::Color::from_hex("#707070"));
  noDeviceLabel->set_user_interaction_enabled(false);
  noDeviceLabel->set_hidden(true);
  view()->add_subview(noDeviceLabel);
}

void ZTAutoSearchDeviceViewController::showSearchOutcome() {
  // The label is shown only when the finished search produced no rows.
  if (noDeviceLabel) noDeviceLabel->set_hidden(!deviceInfoArray.empty());
}

void ZTAutoSearchDeviceViewController::init_listener() {
  ZTHeadBarViewController::init_listener();
  // A pull on the table's header starts a fresh search through headerRereshing.
  refreshHeader = ui::RefreshControl::attach(*deviceListTableView, ui::RefreshControl::Edge::Header,
                                             [this] { headerRereshing(); });
  KLORTableViewRefresh::initPrompt(refreshHeader.get(), nullptr);
}

// Runs the first search as the page loads. The progress indicator stays up until the search's
// completion reloads the table.
void ZTAutoSearchDeviceViewController::load_data() {
  ZTHeadBarViewController::load_data();
  refreshAddDeviceButton();
  KLORProgressHUD::showLoading();
  search([this] {
    deviceListTableView->reload_data();
    showSearchOutcome();
    KLORProgressHUD::dismiss();
  });
}

// Clears the selection and the rows before the search starts. The table is not reloaded until done
// runs, so it keeps showing the old cells until then.
void ZTAutoSearchDeviceViewController::search(std::function<void()> done) {
  checkArray.clear();
  deviceInfoArray.clear();
  if (noDeviceLabel) noDeviceLabel->set_hidden(true);
  std::weak_ptr<ZTDiscoveryCollector> collector = collector_;
  std::weak_ptr<bool> alive = alive_;
  // The blocking wait happens on the global queue. The page is captured raw, but its rows are
  // touched only on the main queue, and only after alive has been checked.
  platform::global_queue()->async([this, collector, alive, done = std::move(done)] {
    auto found = discoveryDevice(collector);
    platform::main_queue_async([this, alive, found = std::move(found), done] {
      // The indicator is the app's, not the page's: it goes whatever became of the page.
      auto a = alive.lock();
      // An expired or false flag means the page has been destroyed. In that case done, which
      // touches the page's views, is never called.
      if (!a || !*a) {
        KLORProgressHUD::dismiss();
        return;
      }
      deviceInfoArray = found;
      done();
    });
  });
}

std::vector<ZTDiscoveryDeviceInfoRef> ZTAutoSearchDeviceViewController::discoveryDevice(
    const std::weak_ptr<ZTDiscoveryCollector>& collector) {
  // An expired collector means the page has gone. The probe still runs, but its answers are
  // dropped.
  if (auto c = collector.lock()) c->clear();
  Discovery_Start();
  Discovery_SetCallBack(&ZTAutoSearchDiscoveryCallBack, 0);
  Discovery_Probe(0, 0);
  // Waits kSearchMs on the app's clock while answers arrive through the callback. A controllable
  // clock can shorten or stretch this wait.
  pelora::clock().sleep_ms(kSearchMs);
  // Joins the discovery thread: no answer comes after this.
  Discovery_Stop();
  auto c = collector.lock();
  // Returns no rows if the page's collector was freed during the wait.
  return c ? c->sortedCopy() : std::vector<ZTDiscoveryDeviceInfoRef>{};
}

void ZTAutoSearchDeviceViewController::headerRereshing() {
  // A network status of 0 ends the refresh, queues a toast and leaves the page instead of
  // searching.
  if (KLORNetworkUtil::currentNetworkStatus() == 0) {
    const std::string text = ui::localized("网络不可用，请检查网络设置");
    platform::main_queue_async([text] { KLORToast::showWithText(text); });
    refreshHeader->end_refreshing();
    if (auto* nav = navigation_controller()) nav->pop(true);
    return;
  }
  KLORProgressHUD::showLoading();
  // Unlike load_data, this completion also clears the select-all box and retitles the add button,
  // because search emptied checkArray.
  search([this] {
    refreshHeader->end_refreshing();
    selectAllButton->set_selected(false);
    deviceListTableView->reload_data();
    showSearchOutcome();
    refreshAddDeviceButton();
    KLORProgressHUD::dismiss();
  });
}

void ZTAutoSearchDeviceViewController::view_will_appear(bool animated) {
  ZTHeadBarViewController::view_will_appear(animated);
  // Back from the account page: each row shows its add's outcome.
  if (deviceListTableView) deviceListTableView->reload_data();
}

int ZTAutoSearchDeviceViewController::number_of_rows(ui::TableView&, int) {
  return static_cast<int>(deviceInfoArray.size());
}

// Cells are reused, so the select button's state and targets are reset on each call. Without
// remove_targets, one tap would call selectAction once for every time the cell had been reused.
std::shared_ptr<ui::TableViewCell> ZTAutoSearchDeviceViewController::cell_for_row(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<ZTAutoSearchTableViewCell>(
      tv.dequeue_reusable_cell(ZTAutoSearchTableViewCell::kReuseIdentifier));
  cell->selectButton->set_selected(false);
  cell->selectButton->remove_targets(ui::ControlEvent::TouchUpInside);
  cell->selectButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) { selectAction(c); });
  cell->set_selection_style(ui::CellSelectionStyle::None);
  if (ip.row < 0 || ip.row >= static_cast<int>(deviceInfoArray.size())) return cell;

  cell->deviceIPLabel->set_text("");
  cell->deviceAddResult->set_text("");
  cell->deviceAddError->set_text("");
  const ZTDiscoveryDeviceInfoRef& d = deviceInfoArray[ip.row];
  cell->deviceInfoBean = d;
  cell->deviceIPLabel->set_text(d->ip + "(" + d->deviceType + ")");
  // An added device has no check box. An add error overrides the added text with the failure text
  // and its message, in different colours.
  cell->selectButton->set_hidden(d->isAdd);
  cell->deviceAddResult->set_text(d->isAdd ? ui::localized(kAddedText) : "");
  cell->deviceAddResult->set_text_color(d->isAdd ? UIColorKLOR::colorWithHexString("#4a96e5") : ui::Color::black());
  if (d->deviceAddError) {
    cell->deviceAddResult->set_text(ui::localized(kFailedText));
    cell->deviceAddResult->set_text_color(UIColorKLOR::colorWithHexString("#ffdc143c"));
    cell->deviceAddError->set_text(*d->deviceAddError);
    cell->deviceAddError->set_text_color(UIColorKLOR::colorWithHexString("#778899"));
  }
  cell->selectButton->set_selected(d->isSelected);
  return cell;
}

void ZTAutoSearchDeviceViewController::will_display_cell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath) {
  cell.set_separator_insets({0, 0, 0, 0});
}

void ZTAutoSearchDeviceViewController::selectAction(ui::View& sender) {
  // Walks up from the tapped button to its cell, so the record comes from the cell rather than
  // from a row index.
  auto* cell = UIViewKLOR::superviewWithSuperviewClass<ZTAutoSearchTableViewCell>(sender);
  if (!cell || !cell->deviceInfoBean) return;
  const ZTDiscoveryDeviceInfoRef d = cell->deviceInfoBean;
  if (cell->selectButton->selected()) {
    cell->selectButton->set_selected(false);
    d->isSelected = false;
    checkArray.erase(std::remove(checkArray.begin(), checkArray.end(), d), checkArray.end());
    selectAllButton->set_selected(false);
  } else {
    cell->selectButton->set_selected(true);
    d->isSelected = true;
    checkArray.push_back(d);
    // Turns select-all on only when every row is selected. For example, with 3 rows and 2 already
    // ticked, ticking the third sets it.
    const bool all = std::all_of(deviceInfoArray.begin(), deviceInfoArray.end(),
                                 [](const ZTDiscoveryDeviceInfoRef& r) { return r->isSelected; });
    if (all) selectAllButton->set_selected(true);
  }
  refreshAddDeviceButton();
}

// Rebuilds checkArray from scratch. Already-added devices are marked selected but are not counted.
// For example, 3 rows with 1 already added give checkArray 2 entries and the title count (2).
void ZTAutoSearchDeviceViewController::selectAllDeviceAciton() {
  checkArray.clear();
  const bool selected = !selectAllButton->selected();
  selectAllButton->set_selected(selected);
  for (const auto& d : deviceInfoArray) {
    d->isSelected = selected;
    if (selected && !d->isAdd) checkArray.push_back(d);
  }
  deviceListTableView->reload_data();
  refreshAddDeviceButton();
}

void ZTAutoSearchDeviceViewController::refreshAddDeviceButton() {
  std::string title = ui::localized(kBatchTitle);
  // The count is appended only when something is ticked. For example, 2 ticked rows give the batch
  // title followed by (2).
  if (!checkArray.empty()) title += "(" + std::to_string(checkArray.size()) + ")";
  addDeviceButton->set_title(title, ui::kStateNormal);
  addDeviceButton->set_title(title, ui::kStateHighlighted);
}

void ZTAutoSearchDeviceViewController::addDeviceAction() {
  // With nothing ticked, the page shows a toast and stays put.
  if (checkArray.empty()) {
    KLORToast::showWithText(ui::localized("请选择通道"));
    return;
  }
  auto page = std::make_shared<ZTDeviceAccountViewController>();
  page->manager = manager;
  // The account page receives the same shared records, so the outcomes it writes are seen by this
  // page's rows.
  page->setDeviceInfoList(checkArray);
  if (auto* nav = navigation_controller()) nav->push(page, true);
}

// ---- the account page ---------------------------------------------------------------

ZTDeviceAccountViewController::~ZTDeviceAccountViewController() { *alive_ = false; }

void ZTDeviceAccountViewController::init_data() {
  ZTHeadBarViewController::init_data();
  // Uses the shared manager unless the search page passed its own.
  if (!manager) manager = &ZTDeviceInfoManager::sharedInstance();
}

void ZTDeviceAccountViewController::init_views() {
  ZTHeadBarViewController::init_views();
  initMainViews();
}

void ZTDeviceAccountViewController::initMainViews() {
  view()->set_background_color(UIColorKLOR::colorWithHexString("#f0f0f0"));
  initHeadBar("设备账号");
  const double w = ui::Screen::bounds().width();
  constexpr double kRow = 44;

  // The user-name row starts at y 88 and is 44 points tall, with admin prefilled.
  accountView = std::make_shared<ui::View>(ui::Rect{5, 88, w - 10, kRow});
  accountImageView = std::make_shared<ui::ImageView>(accountView->bounds());
  accountImageView->set_image(media::icon("bg_common_default_item.png"));
  accountView->add_subview(accountImageView);
  accountTextField = std::make_shared<ui::TextField>(ui::Rect{15, 0, accountView->bounds().width() - 22, kRow});
  accountTextField->set_placeholder(ui::localized("请输入设备用户名"));
  accountTextField->set_text("admin");
  accountTextField->set_clear_button(true);
  accountTextField->set_font(ui::Font::system(14));
  accountView->add_subview(accountTextField);
  view()->add_subview(accountView);

  const ui::Rect a = accountView->frame();
  // The password row overlaps the row above it by 1 point. For example, it starts at 88 + 44 - 1 =
  // 131, and the add button at 131 + 44 + 10 = 185.
  passwordView = std::make_shared<ui::View>(ui::Rect{5, a.y() + a.height() - 1, w - 10, kRow});
  passwordImageView = std::make_shared<ui::ImageView>(passwordView->bounds());
  passwordImageView->set_image(media::icon("bg_common_default_item.png"));
  passwordView->add_subview(passwordImageView);
  const ui::Rect pv = passwordView->bounds();
  showButton = std::make_shared<ui::Button>(ui::Rect{pv.width() - 47, (pv.height() - 40) / 2, 40, 40});
  showButton->set_image(media::icon("asterisk_display.png"), ui::kStateNormal);
  showButton->set_image(media::icon("text_display.png"), ui::kStateSelected);
  showButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { showPasswordAction(); });
  passwordView->add_subview(showButton);
  passwordTextField =
      std::make_shared<ui::TextField>(ui::Rect{15, 0, pv.width() - showButton->bounds().width() - 22, kRow});
  passwordTextField->set_placeholder(ui::localized("请输入设备密码"));
  // The batch's default, a field default like the add-device page's.
  passwordTextField->set_text(ZTAppStorage::sharedInstance().readDefaultDevicePassword());
  passwordTextField->set_clear_button(true);
  passwordTextField->set_font(ui::Font::system(14));
  passwordTextField->set_secure(true);
  passwordView->add_subview(passwordTextField);
  view()->add_subview(passwordView);

  const ui::Rect p = passwordView->frame();
  addButton = std::make_shared<ui::Button>(ui::Rect{10, p.y() + p.height() + 10, w - 20, 41});
  setBlueButtonImages(*addButton);
  addButton->set_title(ui::localized("添加"), ui::kStateNormal);
  addButton->set_title(ui::localized("添加"), ui::kStateHighlighted);
  addButton->set_title_color(theme::mainButtonTitleColor());
  addButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { addDeviceAction(); });
  view()->add_subview(addButton);
}

void ZTDeviceAccountViewController::showPasswordAction() {
  // Selecting the show button turns secure entry off, and deselecting it turns secure entry back
  // on.
  showButton->set_selected(!showButton->selected());
  passwordTextField->set_secure(!showButton->selected());
  passwordTextField->resign_first_responder();
}

void ZTDeviceAccountViewController::addDeviceAction() {
  accountTextField->resign_first_responder();
  passwordTextField->resign_first_responder();
  batchLoginDevices();
}

// Snapshots the fields, the list and the manager before leaving the main thread. The worker then
// reads only these copies.
void ZTDeviceAccountViewController::batchLoginDevices() {
  KLORProgressHUD::showLoading();
  // The fields cannot change while the indicator covers the page.
  const std::string user = accountTextField->text();
  const std::string password = passwordTextField->text();
  const std::vector<ZTDiscoveryDeviceInfoRef> list = deviceInfoList;
  ZTDeviceInfoManager* m = manager;
  std::weak_ptr<bool> alive = alive_;
  // Logs the devices in one by one. outcomes[i] always belongs to list[i], because each device
  // pushes exactly one outcome.
  platform::global_queue()->async([this, user, password, list, m, alive] {
    struct Outcome {
      bool added = false;
      std::optional<std::string> error;
    };
    std::vector<Outcome> outcomes;
    int64_t succeeded = 0, failed = 0;
    for (const auto& found : list) {
      // Every device is added with the fixed kPort and stream types, whatever port the search
      // reported.
      auto local = std::make_shared<ZTLocalDeviceInfoBean>();
      local->deviceName = found->deviceName;
      local->ip = found->ip;
      local->port = kPort;
      local->deviceUserName = user;
      local->password = password;
      auto device = std::make_shared<ZTDeviceInfoBean>();
      device->setLocalDeviceInfo(local);
      device->setLiveStreamType(kStreamType);
      device->setRecordingStreamType(kStreamType);
      ZTError error;
      m->addDevice(device, &error);
      // Any non-zero error code counts as a failure and stores the message for that code, which
      // the search page's row then shows.
      if (error.code != 0) {
        outcomes.push_back({false, ZTCodeManager::errorStringByCode(error.code)});
        ++failed;
      } else {
        outcomes.push_back({true, std::nullopt});
        ++succeeded;
      }
    }
    // Runs on the main queue. The write-back, the notification and the toast happen even if the
    // page has gone, but the pop happens only while it is alive.
    platform::main_queue_async([this, list, outcomes, succeeded, failed, alive] {
      KLORProgressHUD::dismiss();
      // The records are the search page's; it reads them on this thread only.
      for (size_t i = 0; i < list.size(); ++i) {
        list[i]->isAdd = outcomes[i].added;
        list[i]->deviceAddError = outcomes[i].error;
      }
      // Posts kEventAddNewDevice on every batch, even one where all devices failed.
      platform::NotificationCenter::default_center().post(kEventAddNewDevice);
      // Replaces each % in turn, first with the success count and then with the failure count. Any
      // further % becomes empty. For example, 2 successes and 1 failure fill the template as 2,
      // then 1.
      std::string text = ui::localized("%台成功，%台失败");
      const std::string counts[] = {std::to_string(succeeded), std::to_string(failed)};
      size_t next = 0, at = 0;
      while ((at = text.find('%', at)) != std::string::npos) {
        const std::string value = next < 2 ? counts[next++] : "";
        text.replace(at, 1, value);
        at += value.size();
      }
      KLORToast::showWithText(text);
      if (auto a = alive.lock(); a && *a)
        if (auto* nav = navigation_controller()) nav->pop(true);
    });
  });
}

// Registers a factory for the search page under its identifier and the storyboard that identifier
// names.
void registerDeviceSearchScenes() {
  const std::string id = "ZTAutoSearchDeviceViewController";
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id,
                         [] { return std::make_shared<ZTAutoSearchDeviceViewController>(); });
}

}  // namespace pelora::app
