#include "app/account/settings/zt_option_view_controller.h"

#include <functional>

#include "app/account/settings/zt_help_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "platform/ui/lists/scroll_view.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

constexpr double kMenuBand = 44;
constexpr double kRowHeight = 44;
constexpr double kGroupGap = 16;

const ui::Color kRowTitleColor = ui::Color::rgb(0x33, 0x33, 0x33);
const ui::Color kRowValueColor = ui::Color::rgb(0x99, 0x99, 0x99);

std::shared_ptr<ui::Label> rowLabel(ui::View& row, const ui::Rect& frame, const std::string& text, ui::Color colour,
                                    ui::TextAlignment alignment) {
  auto label = std::make_shared<ui::Label>(frame);
  label->set_text(text);
  label->set_text_color(colour);
  label->set_alignment(alignment);
  label->set_font(ui::Font::system(15));
  label->set_user_interaction_enabled(false);
  row.add_subview(label);
  return label;
}

// A white row across the page with its title on the left; a tap anywhere on
// it runs `action` (none: the row only holds what is put on it).
std::shared_ptr<ui::Button> row(ui::View& parent, double y, int tag, std::function<void()> action) {
  auto b = std::make_shared<ui::Button>(ui::Rect{0, y, parent.bounds().width(), kRowHeight});
  b->set_background_color(ui::Color::white());
  b->set_border(0.5, ui::Color::rgb(225, 225, 225));
  b->set_tag(tag);
  if (action) b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  parent.add_subview(b);
  return b;
}

std::shared_ptr<ui::Label> rowTitle(ui::View& row, const std::string& text) {
  return rowLabel(row, {15, 0, 150, kRowHeight}, ui::localized(text), kRowTitleColor, ui::TextAlignment::Left);
}

// The value at the row's right end, before its arrow.
std::shared_ptr<ui::Label> rowValue(ui::View& row) {
  const double w = row.bounds().width();
  return rowLabel(row, {w - 200, 0, 170, kRowHeight}, "", kRowValueColor, ui::TextAlignment::Right);
}

void rowArrow(ui::View& row) {
  rowLabel(row, {row.bounds().width() - 25, 0, 15, kRowHeight}, "›", kRowValueColor, ui::TextAlignment::Right);
}

int32_t choiceAt(const std::vector<std::string>& choices, int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(choices.size())) return 0;
  return ZTOptionViewController::valueOfChoice(choices[static_cast<size_t>(row)]);
}

}  // namespace

int32_t ZTOptionViewController::valueOfChoice(const std::string& choice) {
  static const std::vector<std::pair<std::string, int32_t>> table = {
      {"1x", 1}, {"15s", 15}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}, {"9", 9},
  };
  for (const auto& [text, value] : table)
    if (text == choice) return value;
  return 0;
}

int32_t ZTOptionViewController::indexOfValue(const std::vector<std::string>& choices, int32_t value) {
  for (size_t i = 0; i < choices.size(); ++i)
    if (valueOfChoice(choices[i]) == value) return static_cast<int32_t>(i);
  return 0;
}

std::string ZTOptionViewController::passwordStatusText(int64_t passwordType) {
  if (passwordType == kPasswordTypeText) return ui::localized("状态：数字密码保护中");
  if (passwordType == kPasswordTypeGesture) return ui::localized("状态：手势密码保护中");
  return ui::localized("状态：无密码保护");
}

void ZTOptionViewController::init_data() {
  ZTBaseHomeViewController::init_data();
  captureModeData = {"1x"};
  instantPlaybackTimeData = {"15s"};
  PTZRevolutionData = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
}

void ZTOptionViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  set_title(ui::localized("设置"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = root.bounds().width();

  auto menu = std::make_shared<ui::Button>(ui::Rect{4, 4, 44, 36});
  menu->set_image(ui::Image::named("btn_navigation_menu"));
  menu->set_tag(kOptionMenuButtonTag);
  menu->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onNavigationMenuButtonClick(); });
  root.add_subview(menu);
  // The rows scroll where the screen is too short for them all.
  auto rows = std::make_shared<ui::ScrollView>(ui::Rect{0, kMenuBand, w, root.bounds().height() - kMenuBand});
  root.add_subview(rows);

  double y = kGroupGap;
  auto valueRow = [&](int tag, const char* title, void (ZTOptionViewController::*action)(),
                      std::shared_ptr<ui::Label>& titleLabel, std::shared_ptr<ui::Label>& valueLabel) {
    auto r = row(*rows, y, tag, [this, action] { (this->*action)(); });
    titleLabel = rowTitle(*r, title);
    valueLabel = rowValue(*r);
    rowArrow(*r);
    y += kRowHeight;
    return r;
  };
  valueRow(kOptionCaptureModeRowTag, "抓拍张数", &ZTOptionViewController::onCaptureModeButtonClick,
           captureModeTitleLabel, captureModeLabel);
  valueRow(kOptionInstantPlaybackRowTag, "即时回放时间", &ZTOptionViewController::onInstantPlaybackTimeButtonClick,
           instantPlaybackTimeTitleLabel, instantPlaybackTimeLabel);
  valueRow(kOptionPTZRevolutionsRowTag, "云台速度", &ZTOptionViewController::onPTZRevolutionsButtonClick,
           PTZRevolutionsTitleLabel, PTZRevolutions);
  y += kGroupGap;

  std::shared_ptr<ui::Label> passwordTitle;
  valueRow(kOptionPasswordRowTag, "密码保护", &ZTOptionViewController::onPasswordProtectionClick, passwordTitle,
           passwordLabel);

  auto rotateRow = row(*rows, y, 0, nullptr);
  rowTitle(*rotateRow, "锁定屏幕旋转");
  rotateSwitch = std::make_shared<ZTBaseSwitch>(ui::Rect{w - 66, (kRowHeight - 31) / 2, 51, 31});
  rotateSwitch->set_tag(kOptionRotateSwitchTag);
  rotateRow->add_subview(rotateSwitch);
  y += kRowHeight;

  auto quiet = row(*rows, y, kOptionNoDisturbRowTag, [this] { onMessagesNoDisturbClick(); });
  rowTitle(*quiet, "消息免打扰");
  rowArrow(*quiet);
  messagesNoDisturbView = quiet;
  y += kRowHeight;

  auto wifi = row(*rows, y, kOptionWiFiRowTag, [this] { onWiFiConfigurationClick(); });
  WiFiConfigurationLabel = rowTitle(*wifi, "Wi-Fi配置");
  rowArrow(*wifi);
  y += kRowHeight + kGroupGap;

  auto traffic = row(*rows, y, kOptionTrafficRowTag, [this] { onTrafficStatisticsClick(); });
  rowTitle(*traffic, "流量统计");
  rowArrow(*traffic);
  y += kRowHeight;
  auto about = row(*rows, y, kOptionAboutRowTag, [this] { onAboutClick(); });
  rowTitle(*about, "关于");
  rowArrow(*about);
  y += kRowHeight + kGroupGap;
  rows->set_content_size({w, y});
}

void ZTOptionViewController::init_listener() {
  ZTBaseHomeViewController::init_listener();
  rotateSwitch->add_target(ui::ControlEvent::ValueChanged, [this](ui::Control&) { rotateSwitchBtnClicked(); });
}

void ZTOptionViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  captureModeLabel->set_text(std::to_string(storage.readCaptureNum()) + "x");
  instantPlaybackTimeLabel->set_text(std::to_string(storage.readInstantPlaybackTime()) + "s");
  PTZRevolutions->set_text(std::to_string(storage.readPTZRevolutions()));
}

void ZTOptionViewController::view_will_appear(bool animated) {
  ZTBaseHomeViewController::view_will_appear(animated);
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  passwordLabel->set_text(passwordStatusText(storage.store().integer(kPasswordType)));
  rotateSwitch->set_on(storage.readRotateFlag());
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
  currentSelectType = type;
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("BaseSelectViewController");
  auto* select = dynamic_cast<ZTBaseSelectViewController*>(page.get());
  if (!select || !navigation_controller()) return;
  select->stringList = choices;
  select->selectedIndex = indexOfValue(choices, stored);
  select->delegate = this;
  select->navigationTitle = title.text();
  navigation_controller()->push(std::move(page), true);
}

void ZTOptionViewController::didSelectRow(int64_t row) {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // A row beyond the list (none the list offers) changes nothing.
  auto pick = [row](const std::vector<std::string>& choices, ui::Label& label, auto write) {
    const int32_t value = choiceAt(choices, row);
    if (value == 0) return;
    label.set_text(choices[static_cast<size_t>(row)]);
    write(value);
  };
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
  ZTAppStorage::sharedInstance().writeRotateFlag(rotateSwitch->is_on());
}

void ZTOptionViewController::onPasswordProtectionClick() {
  auto* nav = navigation_controller();
  if (!nav) return;
  const int64_t type = ZTAppStorage::sharedInstance().store().integer(kPasswordType);
  std::shared_ptr<ui::ViewController> page;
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
  noDisturbAlert = std::make_shared<ui::AlertView>(ui::localized("系统提示"),
                                                   ui::localized("ENABLE-DISABLE-NOTIFICATIONS"),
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
  pushScene("ZTWiFiConfigurationViewController", WiFiConfigurationLabel->text());
}

void ZTOptionViewController::onTrafficStatisticsClick() { pushScene(kTrafficStatisticsScene, ui::localized("流量统计")); }

void ZTOptionViewController::onAboutClick() { pushScene(kAboutScene, ui::localized("关于")); }

void registerOptionScenes() {
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier("OptionNavigationController"),
                         "OptionNavigationController", [] {
                           return std::make_shared<ZTBaseNavigationController>(
                               std::make_shared<ZTOptionViewController>(), "OptionNavigationController");
                         });
}

}  // namespace pelora::app
