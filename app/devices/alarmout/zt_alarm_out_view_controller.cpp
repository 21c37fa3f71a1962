/*
 * Reads a device's alarm outputs into shared records and answers the table from them. init_data
 * fills alarmOutArray and channelArray. Every table answer maps a section through groupOffset to a
 * group and asks getChannelAlarmOutBeanWithSection for that group's outputs, so section numbers
 * shift by one when the recorder has no own outputs. Folding keeps open sections in showArray and
 * reloads the table. A switch goes straight to the device and is undone when refused.
 */
#include "app/devices/alarmout/zt_alarm_out_view_controller.h"

#include <algorithm>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace {

constexpr int32_t kRecorder = 1;
constexpr int32_t kOwnOutput = 16;  // `deviceType` of a recorder's own output

// Returns the channel's index, or -1 when the channel or its details are missing; such a channel
// only gets a section if some output names index -1.
int32_t channelIndexOf(const ZTChannelInfoRef& c) {
  const auto d = c ? c->channelDetailInfo() : nullptr;
  return d ? d->channelIndex.load() : -1;
}

}  // namespace

// A weak reference to this page seen as T, so headers and rows point back to it without keeping it
// alive; the page must be owned by a shared_ptr.
template <class T>
std::weak_ptr<T> ZTAlarmOutViewController::self() {
  return std::shared_ptr<T>(std::static_pointer_cast<ZTAlarmOutViewController>(shared_from_this()));
}

void ZTAlarmOutViewController::setDeviceInfo(const ZTDeviceInfoRef& device) { deviceInfo = device; }

// ---- reading --------------------------------------------------------------------------

void ZTAlarmOutViewController::init_data() {
  ZTHeadBarViewController::init_data();
  // A registry a test set beforehand is kept.
  if (!channels) channels = &ZTChannelInfoManger::sharedInstance();
  isNVR = deviceInfo && deviceInfo->DVRType() == kRecorder;
  // Everything is cleared and readOk_ reset first, so a page with no device or a failed read shows
  // no sections and no empty-page label.
  alarmOutArray.clear();
  channelArray.clear();
  showArray.clear();
  readOk_ = false;
  if (!deviceInfo) return;
  const auto id = deviceInfo->deviceId();
  const auto deviceChannels = id ? channels->channelInfoListByDeviceId(*id) : std::vector<ZTChannelInfoRef>{};

  std::vector<ZTAlarmOutBean> read;
  if (!ZTSDK::getAlarmOutCfgWithDev(deviceInfo, read)) {
    // An empty page would say "no outputs"; the device said something else.
    KLORToast::showWithText(ZTCodeManager::errorStringByCode(deviceInfo->lastErrorCode.load()));
    return;
  }
  readOk_ = true;
  // Each output becomes its own shared record, the one rows switch and refusals flip back.
  for (const auto& b : read) alarmOutArray.push_back(std::make_shared<ZTAlarmOutBean>(b));
  // A channel gets a section only when some output carries its index, each channel once, in the
  // registry's order.
  for (const auto& c : deviceChannels) {
    const int32_t index = channelIndexOf(c);
    const bool has = std::any_of(alarmOutArray.begin(), alarmOutArray.end(),
                                 [&](const ZTAlarmOutRef& b) { return b->chlIndex == index; });
    if (has && std::find(channelArray.begin(), channelArray.end(), c) == channelArray.end()) channelArray.push_back(c);
  }
}

std::vector<ZTAlarmOutRef> ZTAlarmOutViewController::getChannelAlarmOutBeanWithSection(int64_t k) const {
  std::vector<ZTAlarmOutRef> out;
  if (k == 0) {
    for (const auto& b : alarmOutArray)
      if (b->deviceType == kOwnOutput) out.push_back(b);
    return out;
  }
  // Negative groups, or groups past the last channel, have no outputs.
  if (k < 1 || k > static_cast<int64_t>(channelArray.size())) return out;
  const int32_t index = channelIndexOf(channelArray[static_cast<size_t>(k - 1)]);
  for (const auto& b : alarmOutArray)
    if (b->chlIndex == index) out.push_back(b);
  return out;
}

// Example: no own outputs and two channels give offset 1, so sections 0 and 1 show groups 1 and 2,
// that is channelArray[0] and channelArray[1].
int64_t ZTAlarmOutViewController::groupOffset() const { return getChannelAlarmOutBeanWithSection(0).empty() ? 1 : 0; }

bool ZTAlarmOutViewController::isOpen(int64_t section) const {
  return std::find(showArray.begin(), showArray.end(), std::to_string(section)) != showArray.end();
}

// ---- table ----------------------------------------------------------------------------

int ZTAlarmOutViewController::number_of_sections(ui::TableView&) {
  // Any other device gets one flat section, or none when it has no outputs.
  if (!isNVR) return alarmOutArray.empty() ? 0 : 1;
  // With own outputs, two channels make three sections, group 0 first.
  return static_cast<int>(channelArray.size()) + (groupOffset() == 0 ? 1 : 0);
}

int ZTAlarmOutViewController::number_of_rows(ui::TableView&, int section) {
  if (!isNVR) return static_cast<int>(alarmOutArray.size());
  // Folding works through this line: a closed section reports no rows.
  if (!isOpen(section)) return 0;
  return static_cast<int>(getChannelAlarmOutBeanWithSection(section + groupOffset()).size());
}

std::shared_ptr<ui::View> ZTAlarmOutViewController::view_for_header(ui::TableView&, int section) {
  if (!isNVR) return nullptr;
  const double W = ui::Screen::bounds().width();
  auto header = std::make_shared<ZTAlarmOutHeaderView>(ui::Rect(0, 0, W, kHeaderHeight));
  header->set_background_color(ui::Color::white());
  header->delegate = self<ZTAlarmOutHeaderViewDelegate>();
  header->section = section;
  const int64_t k = section + groupOffset();
  // isNVR is true only with a device set, so deviceInfo needs no check here.
  const std::string name = deviceInfo->getDeviceName().value_or("");
  if (k == 0) {
    header->deviceNameLabel->set_text(name);
  } else if (k <= static_cast<int64_t>(channelArray.size())) {
    const auto detail = channelArray[static_cast<size_t>(k - 1)]->channelDetailInfo();
    header->deviceNameLabel->set_text(name + "-" + (detail ? detail->channelName().value_or("") : ""));
  }
  header->arrowImageView->set_image(ui::Image::named(isOpen(section) ? "unfold_two" : "fold_two"));
  return header;
}

std::shared_ptr<ui::View> ZTAlarmOutViewController::view_for_footer(ui::TableView&, int) {
  if (!isNVR) return nullptr;
  auto footer = std::make_shared<ui::View>(ui::Rect(0, 0, ui::Screen::bounds().width(), kFooterHeight));
  footer->set_background_color(UIColorKLOR::colorWithHexString("#f4f4f4"));
  return footer;
}

std::shared_ptr<ui::TableViewCell> ZTAlarmOutViewController::cell_for_row(ui::TableView& table, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<ZTAlarmOutTableViewCell>(table.dequeue_reusable_cell(kReuseIdentifier));
  // A row past its group's list gets a null record, which fillAlarmOutRow shows as an off switch
  // that nothing writes.
  const auto rows = isNVR ? getChannelAlarmOutBeanWithSection(ip.section + groupOffset()) : alarmOutArray;
  const ZTAlarmOutRef bean = ip.row < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(ip.row)] : nullptr;
  fillAlarmOutRow(*cell, bean, ip.row, self<ZTAlarmOutTableViewCellDelegate>());
  return cell;
}

void ZTAlarmOutViewController::will_display_cell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath) {
  zeroAlarmOutRowInsets(cell);
}

// ---- folding and switching ------------------------------------------------------------

void ZTAlarmOutViewController::headerViewActionWithSection(int64_t section) {
  // Each header tap toggles its section's key: "2" is added if absent and removed if present.
  const std::string key = std::to_string(section);
  const auto it = std::find(showArray.begin(), showArray.end(), key);
  if (it != showArray.end())
    showArray.erase(it);
  else
    showArray.push_back(key);
  // The reload comes first so the scroll below sees the section's new row count.
  alarmOutTableView->reload_data();
  scrollToHeader(section);
}

void ZTAlarmOutViewController::scrollToHeader(int64_t section) {
  const int s = static_cast<int>(section);
  // A closed section has no row to scroll to, so a computed strip is used instead: section 2
  // brings y 116 to 166 into view. An open section puts its first row at the top.
  if (alarmOutTableView->number_of_rows(s) == 0)
    alarmOutTableView->scroll_rect_to_visible(
        ui::Rect(0, kClosedSectionStride * static_cast<double>(section), alarmOutTableView->frame().width(), kHeaderHeight),
        true);
  else
    alarmOutTableView->scroll_to_row(ui::IndexPath{s, 0}, ui::ScrollPosition::Top, true);
}

void ZTAlarmOutViewController::alarmOutButtonWithBean(const ZTAlarmOutRef& bean) {
  if (!bean || !deviceInfo) return;
  // On success the record and switch stay as the user set them.
  if (ZTSDK::setAlarmOutCfgWithDev(deviceInfo, *bean)) return;
  // The device kept the old state: so does the switch.
  revertAlarmOutSwitch(alarmOutTableView.get(), bean);
  KLORToast::showWithText(ZTCodeManager::errorStringByCode(deviceInfo->lastErrorCode.load()));
}

// ---- views ----------------------------------------------------------------------------

void ZTAlarmOutViewController::init_views() {
  ZTHeadBarViewController::init_views();
  initMainView();
}

void ZTAlarmOutViewController::initMainView() {
  view()->set_background_color(UIColorKLOR::colorWithHexString("#f0f0f0"));
  initHeadBar("");
  // A device's name is shown as it is, never looked up as a text key.
  titleLabel->set_text(deviceInfo ? deviceInfo->getDeviceName().value_or("") : "");
  const ui::Rect screen = ui::Screen::bounds();
  // The table fills the screen below the head bar.
  alarmOutTableView = std::make_shared<ui::TableView>(
      ui::Rect(0, kHeadBarHeight, screen.width(), screen.height() - kHeadBarHeight));
  alarmOutTableView->register_cell(kReuseIdentifier,
                                   [] { return std::make_shared<ZTAlarmOutTableViewCell>(kReuseIdentifier); });
  alarmOutTableView->set_data_source(this);
  alarmOutTableView->set_delegate(this);
  alarmOutTableView->set_table_footer_view(std::make_shared<ui::View>(ui::Rect(0, 0, screen.width(), 0)));
  alarmOutTableView->set_background_color(UIColorKLOR::colorWithHexString("#f4f4f4"));
  view()->add_subview(alarmOutTableView);
  alarmOutTableView->reload_data();

  // The label is 40 points high and starts 20 points above the middle of the table's area,
  // centring it there.
  noAlarmOutLabel = std::make_shared<ui::Label>(
      ui::Rect(20, kHeadBarHeight + (screen.height() - kHeadBarHeight) / 2 - 20, screen.width() - 40, 40));
  noAlarmOutLabel->set_text(ui::localized("暂无告警输出"));
  noAlarmOutLabel->set_alignment(ui::TextAlignment::Center);
  noAlarmOutLabel->set_text_color(ui::Color::from_hex("#707070"));
  // Shown only when the read succeeded and there is nothing to list; a failed read leaves it
  // hidden, and the error is told by toast instead.
  noAlarmOutLabel->set_hidden(!readOk_ || number_of_sections(*alarmOutTableView) > 0);
  view()->add_subview(noAlarmOutLabel);
}

void registerAlarmOutScenes() {
  const std::string scene = "ZTAlarmOutViewController";
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(scene), scene,
                         []() -> std::shared_ptr<ui::ViewController> {
                           // Pages made here have no registry set, so init_data falls back to the
                           // shared one.
                           return std::make_shared<ZTAlarmOutViewController>();
                         });
}

}  // namespace pelora::app
