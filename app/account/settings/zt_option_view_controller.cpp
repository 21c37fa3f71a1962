/*
 * Builds and runs the options page as a scrolling column of rows laid out from top to bottom.
 * Three rows each show a stored number and open a shared choice list; the others are the app lock
 * row, a rotation-lock switch, an explanatory alert and rows that push further scenes. Values are
 * read from ZTAppStorage when the page loads and on each appearance, and every choice or switch
 * flip is written back at once. The choice list reports through didSelectRow, which uses the
 * currentSelectType set by openSelectList to know which setting the row belongs to. The lock check
 * pages report through the two result callbacks, and a successful check pushes the protection
 * page.
 */
#include "app/account/settings/zt_option_view_controller.h"

#include <functional>

#include "app/account/settings/zt_help_view_controller.h"
#include "app/account/settings/zt_settings_views.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// Every row is 44 points tall. Groups are separated by 16 points of empty space, and the same gap
// sits above the first row.
constexpr double kRowHeight = 44;
constexpr double kGroupGap = 16;
// The traffic statistics page's scene.
constexpr const char* kTrafficScene = "ZTTrafficStatisticsViewController";

// Spans the full width of `parent` at height y. The tag lets the test driver find the row, and
// `action` runs when the row is tapped.
std::shared_ptr<ui::Button> row(ui::View& parent, double y, int tag, std::function<void()> action) {
  return settingsRow(parent, {0, y, parent.bounds().width(), kRowHeight}, tag, std::move(action));
}

// The value at the row's right end, before its arrow.
std::shared_ptr<ui::Label> rowValue(ui::View& row) {
  // The label runs from w - 200 to w - 30, which leaves the last 30 points for the arrow. With w =
  // 320 it spans x 120 to 290.
  const double w = row.bounds().width();
  return settingsLabel(row, {w - 200, 0, 170, kRowHeight}, "", kSettingsHintColor, ui::TextAlignment::Right);
}

int32_t choiceAt(const std::vector<std::string>& choices, int64_t row) {
  // An out-of-range row yields 0, which didSelectRow treats as no choice, so its later index into
  // the vector only happens for rows inside the list.
  if (row < 0 || row >= static_cast<int64_t>(choices.size())) return 0;
  return ZTOptionViewController::valueOfChoice(choices[static_cast<size_t>(row)]);
}

}  // namespace

int32_t ZTOptionViewController::valueOfChoice(const std::string& choice) {
  // The lookup is a linear scan where the first matching text wins. Both "1x" and "1" map to 1,
  // and any text not in the table yields 0, which callers use as the no-value marker.
  static const std::vector<std::pair<std::string, int32_t>> table = {
      {"1x", 1}, {"15s", 15}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}, {"9", 9},
  };
  for (const auto& [text, value] : table)
    if (text == choice) return value;
  return 0;
}

int32_t ZTOptionViewController::indexOfValue(const std::vector<std::string>& choices, int32_t value) {
  // Returns the first position whose text maps to `value`, so a stored value the list doesn't
  // offer opens the list at row 0. For example, 6 in the PTZ list gives index 5.
  for (size_t i = 0; i < choices.size(); ++i)
    if (valueOfChoice(choices[i]) == value) return static_cast<int32_t>(i);
  return 0;
}

std::string ZTOptionViewController::passwordStatusText(int64_t passwordType) {
  // Any type other than the two lock types, including an unknown number, falls through to the
  // no-protection text.
  if (passwordType == kPasswordTypeText) return ui::localized("状态：数字密码保护中");
  if (passwordType == kPasswordTypeGesture) return ui::localized("状态：手势密码保护中");
  return ui::localized("状态：无密码保护");
}

void ZTOptionViewController::init_data() {
  ZTBaseHomeViewController::init_data();
  // The capture and instant-playback lists hold one choice each, so those rows can only ever be
  // set to 1 and 15.
  captureModeData = {"1x"};
  instantPlaybackTimeData = {"15s"};
  PTZRevolutionData = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
}

void ZTOptionViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  set_title(ui::localized("设置"));
  ui::View& root = *view();
  root.set_background_color(kSettingsGroundColor);
  const double w = root.bounds().width();
  auto rows = addSettingsRowList(root);

  double y = kGroupGap;
  // The lambda advances y by reference, so rows stack in call order, and it fills the member
  // labels through its reference parameters. load_data, didSelectRow and openSelectList
  // dereference those labels, so init_views must run first.
  auto valueRow = [&](int tag, const char* title, void (ZTOptionViewController::*action)(),
                      std::shared_ptr<ui::Label>& titleLabel, std::shared_ptr<ui::Label>& valueLabel) {
    auto r = row(*rows, y, tag, [this, action] { (this->*action)(); });
    titleLabel = settingsRowTitle(*r, ui::localized(title));
    valueLabel = rowValue(*r);
    settingsRowArrow(*r);
    y += kRowHeight;
    return r;
  };
  valueRow(kOptionCaptureModeRowTag, "抓拍张数", &ZTOptionViewController::onCaptureModeButtonClick,
           captureModeTitleLabel, captureModeLabel);
  valueRow(kOptionInstantPlaybackRowTag, "即时回放时间", &ZTOptionViewController::onInstantPlaybackTimeButtonClick,
           instantPlaybackTimeTitleLabel, instantPlaybackTimeLabel);
  valueRow(kOptionPTZRevolutionsRowTag, "云台速度", &ZTOptionViewController::onPTZRevolutionsButtonClick,
           PTZRevolutionsTitleLabel, PTZRevolutions);
  // y is 16 + 3 × 44 = 148 after the value rows, and the gap starts the lock group at 164.
  y += kGroupGap;

  std::shared_ptr<ui::Label> passwordTitle;
  valueRow(kOptionPasswordRowTag, "密码保护", &ZTOptionViewController::onPasswordProtectionClick, passwordTitle,
           passwordLabel);

  // Tag 0 and no action: only the switch on this row reacts to touches.
  auto rotateRow = row(*rows, y, 0, nullptr);
  settingsRowTitle(*rotateRow, ui::localized("锁定屏幕旋转"));
  // The switch is centred vertically at (44 - 31) / 2 = 6.5. With w = 320 it spans x 254 to 305.
  rotateSwitch = std::make_shared<ZTBaseSwitch>(ui::Rect{w - 66, (kRowHeight - 31) / 2, 51, 31});
  rotateSwitch->set_tag(kOptionRotateSwitchTag);
  rotateRow->add_subview(rotateSwitch);
  y += kRowHeight;

  // Rows that open something: a hint or a further page.
  auto linkRow = [&](int tag, const char* title, void (ZTOptionViewController::*action)(), double gapAfter) {
    auto r = row(*rows, y, tag, [this, action] { (this->*action)(); });
    auto label = settingsRowTitle(*r, ui::localized(title));
    settingsRowArrow(*r);
    // gapAfter opens a new group below this row; 0 keeps the next row flush.
    y += kRowHeight + gapAfter;
    return std::make_pair(r, label);
  };
  messagesNoDisturbView =
      linkRow(kOptionNoDisturbRowTag, "消息免打扰", &ZTOptionViewController::onMessagesNoDisturbClick, 0).first;
  WiFiConfigurationLabel =
      linkRow(kOptionWiFiRowTag, "Wi-Fi配置", &ZTOptionViewController::onWiFiConfigurationClick, kGroupGap).second;
  linkRow(kOptionTrafficRowTag, "流量统计", &ZTOptionViewController::onTrafficStatisticsClick, 0);
  linkRow(kOptionAboutRowTag, "关于", &ZTOptionViewController::onAboutClick, kGroupGap);
  // The rows start at no-disturb 252, Wi-Fi 296, traffic 356 and About 400, so the content ends at
  // y = 460.
  rows->set_content_size({w, y});
}

void ZTOptionViewController::init_listener() {
  ZTBaseHomeViewController::init_listener();
  // Dereferences rotateSwitch, which init_views creates, so init_views must have run before this.
  rotateSwitch->add_target(ui::ControlEvent::ValueChanged, [this](ui::Control&) { rotateSwitchBtnClicked(); });
}

void ZTOptionViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // The storage reads get the same suffixes the choice texts carry, so a stored 1 shows as "1x"
  // and 15 as "15s", matching the list entries.
  captureModeLabel->set_text(std::to_string(storage.readCaptureNum()) + "x");
  instantPlaybackTimeLabel->set_text(std::to_string(storage.readInstantPlaybackTime()) + "s");
  PTZRevolutions->set_text(std::to_string(storage.readPTZRevolutions()));
}

void ZTOptionViewController::view_will_appear(bool animated) {
  ZTBaseHomeViewController::view_will_appear(animated);
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // The lock status and switch are refreshed on each appearance rather than in load_data. That
  // way, coming back from the lock pages or any pushed page shows the current lock type and
  // rotation flag.
  passwordLabel->set_text(passwordStatusText(storage.store().integer(kPasswordType)));
  rotateSwitch->set_on(storage.readRotateFlag());
  // Called after set_on so the knob colour follows the state restored from storage.
  rotateSwitch->updateColor();
}

// ---- choice lists ----------------------------------------------------------

void ZTOptionViewController::onCaptureModeButtonClick() {
  openSelectList(kOptionSelectCaptureMode, captureModeData, ZTAppStorage::sharedInstance().readCaptureNum(),
                 *captureModeTitleLabel);
}

void ZTOptionViewController::onInstantPlaybackTimeButtonClick() {
  openSelectList(kOptionSelectInstantPlaybackTime, instantPlaybackTimeData,
                 ZTAppStorage::sharedInstance().readInstantPlaybackTime(), *instantPlaybackTimeTitleLabel);
}

void ZTOptionViewController::onPTZRevolutionsButtonClick() {
  openSelectList(kOptionSelectPTZRevolutions, PTZRevolutionData, ZTAppStorage::sharedInstance().readPTZRevolutions(),
                 *PTZRevolutionsTitleLabel);
}

void ZTOptionViewController::openSelectList(uint64_t type, const std::vector<std::string>& choices, int32_t stored,
                                            const ui::Label& title) {
  // Recorded before the list opens, because didSelectRow reads it to choose the list, label and
  // storage write for the tapped row.
  currentSelectType = type;
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("BaseSelectViewController");
  auto* select = dynamic_cast<ZTBaseSelectViewController*>(page.get());
  // Nothing opens if the scene is not a select page or the page has no navigation controller.
  if (!select || !navigation_controller()) return;
  select->stringList = choices;
  // The list opens at the stored value's position, or at row 0 when the list lacks that value.
  select->selectedIndex = indexOfValue(choices, stored);
  select->delegate = this;
  // The list takes its title from the row's title label.
  select->navigationTitle = title.text();
  navigation_controller()->push(std::move(page), true);
}

void ZTOptionViewController::didSelectRow(int64_t row) {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // A row beyond the list (none the list offers) changes nothing.
  auto pick = [row](const std::vector<std::string>& choices, ui::Label& label, auto write) {
    const int32_t value = choiceAt(choices, row);
    // A 0 here covers both an out-of-range row and an unknown text; in either case neither the
    // label nor the store changes.
    if (value == 0) return;
    label.set_text(choices[static_cast<size_t>(row)]);
    write(value);
  };
  // Any type other than the three lists reaches default and changes nothing.
  switch (currentSelectType) {
    case kOptionSelectPTZRevolutions:
      pick(PTZRevolutionData, *PTZRevolutions, [&](int32_t v) { storage.writePTZRevolutions(v); });
      break;
    case kOptionSelectInstantPlaybackTime:
      pick(instantPlaybackTimeData, *instantPlaybackTimeLabel, [&](int32_t v) { storage.writeInstantPlaybackTime(v); });
      break;
    case kOptionSelectCaptureMode:
      pick(captureModeData, *captureModeLabel, [&](int32_t v) { storage.writeCaptureNum(v); });
      break;
    default:
      break;
  }
}

// ---- rotation lock, app lock, hint ------------------------------------------

void ZTOptionViewController::rotateSwitchBtnClicked() {
  // The colour is refreshed first, then the switch's current state is stored. The tests expect a
  // tap from off to store true.
  rotateSwitch->updateColor();
  ZTAppStorage::sharedInstance().writeRotateFlag(rotateSwitch->is_on());
}

void ZTOptionViewController::onPasswordProtectionClick() {
  auto* nav = navigation_controller();
  if (!nav) return;
  // The lock type is read fresh on each tap, so a lock set or cleared elsewhere decides which page
  // opens.
  const int64_t type = ZTAppStorage::sharedInstance().store().integer(kPasswordType);
  std::shared_ptr<ui::ViewController> page;
  // A set lock must be passed first. Its check page shows a back button and reports to this page,
  // and only a successful check pushes the protection page.
  if (type == kPasswordTypeGesture) {
    page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTGeustruePWDCheckViewController");
    auto* check = dynamic_cast<ZTGeustruePWDCheckPage*>(page.get());
    if (!check) return;
    check->isShowBackButton = true;
    check->delegate = this;
  } else if (type == kPasswordTypeText) {
    page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTTextPWDCheckViewController");
    auto* check = dynamic_cast<ZTTextPWDCheckPage*>(page.get());
    if (!check) return;
    check->isShowBackButton = true;
    check->delegate = this;
  } else {
    page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTPasswordProtectionViewController");
  }
  if (page) nav->push(std::move(page), true);
}

void ZTOptionViewController::onTextPWDCheckResult(bool result, ZTTextPWDCheckPage&) {
  // A failed check pushes nothing, so the check page stays on top.
  if (result) pushProtectionPage();
}

void ZTOptionViewController::onGeustruePWDCheckResult(bool result, ZTGeustruePWDCheckPage&) {
  if (result) pushProtectionPage();
}

void ZTOptionViewController::pushProtectionPage() {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTPasswordProtectionViewController");
  if (page && navigation_controller()) navigation_controller()->push(std::move(page), true);
}

void ZTOptionViewController::onMessagesNoDisturbClick() {
  // The alert is kept in a member so it stays alive while shown; a later tap replaces the previous
  // one.
  noDisturbAlert = std::make_shared<ui::AlertView>(ui::localized("系统提示"),
                                                   ui::localized(kNoDisturbHint),
                                                   ui::localized("确定"));
  noDisturbAlert->show();
}

// ---- further pages ------------------------------------------------------------

void ZTOptionViewController::pushScene(const std::string& identifier, const std::string& title) {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(identifier);
  if (!page || !navigation_controller()) return;
  page->set_title(title);
  navigation_controller()->push(std::move(page), true);
}

void ZTOptionViewController::onWiFiConfigurationClick() {
  // The Wi-Fi page takes its title from the row label, which already holds the localized text.
  pushScene("ZTWiFiConfigurationViewController", WiFiConfigurationLabel->text());
}

void ZTOptionViewController::onTrafficStatisticsClick() { pushScene(kTrafficScene, ui::localized("流量统计")); }

void ZTOptionViewController::onAboutClick() { pushScene(kAboutScene, ui::localized("关于")); }

void registerOptionScenes() {
  // Each instantiation builds a new navigation controller around a new options page.
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier("OptionNavigationController"),
                         "OptionNavigationController", [] {
                           return std::make_shared<ZTBaseNavigationController>(
                               std::make_shared<ZTOptionViewController>(), "OptionNavigationController");
                         });
}

}  // namespace pelora::app
