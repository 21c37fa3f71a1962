/*
 * Builds and drives the Wi-Fi provisioning page. init_views lays out fixed frames, load_data fills
 * in the current network and its remembered password, and loadLabelText then sizes the
 * instructions and moves the state views and start button below them. Start checks the fields,
 * switches the page to its sending state, remembers the password and hands the payload to the
 * sender. Stop, leaving the page and destruction all go through stopConfig, which sets stopAsked_
 * and waits in the main loop for the sender to end. sendStop turns an end the page did not ask for
 * into the idle state and a failure toast.
 */
#include "app/devices/wifi/zt_wifi_configuration_view_controller.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/secrets/secret_box.h"
#include "platform/runtime/wifi/wifi_info.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

constexpr const char* kTypeWPA = "WPA/WPA2";
constexpr const char* kTypeNone = "无";
constexpr const char* kStart = "开始";
constexpr const char* kStop = "停止";

// The text is localised now and captured by value, but the toast shows from the main queue later,
// after the current handler returns.
void toast(const char* key) {
  const std::string text = ui::localized(key);
  platform::main_queue_async([text] { KLORToast::showWithText(text); });
}

std::shared_ptr<ui::Label> label(ui::View& parent, const ui::Rect& frame, const std::string& text) {
  auto l = std::make_shared<ui::Label>(frame);
  l->set_text(text);
  l->set_font(ui::Font::system(14));
  parent.add_subview(l);
  return l;
}

std::shared_ptr<ui::Button> button(ui::View& parent, const ui::Rect& frame, const std::string& title, int tag,
                                   std::function<void()> action) {
  // Each helper adds its control to parent before returning it, so callers keep only the controls
  // they change later.
  auto b = std::make_shared<ui::Button>(frame);
  b->set_title(title);
  b->set_title_color(ui::Color::black());
  b->set_tag(tag);
  b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  parent.add_subview(b);
  return b;
}

}  // namespace

ZTWiFiConfigurationViewController::ZTWiFiConfigurationViewController() = default;

ZTWiFiConfigurationViewController::~ZTWiFiConfigurationViewController() {
  // The delegate is cleared first, so neither this stop nor any later end of the send reaches
  // sendStop on a page being destroyed.
  if (zlink) {
    zlink->setDelegate(nullptr);
    stopConfig();
  }
}

std::optional<std::string> ZTWiFiConfigurationViewController::fetchSSIDInfo() { return platform::current_wifi_ssid(); }

bool ZTWiFiConfigurationViewController::isASCIICode(const std::string& text) {
  // Any byte of 0x80 or more fails, as every byte of a multi-byte UTF-8 character does; an empty
  // string passes.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::vector<uint8_t> ZTWiFiConfigurationViewController::payload(const std::string& name, const std::string& password) {
  // Example: name "ab" with password "xy" gives 01 03 02 61 62 02 78 79 00, and with no password
  // the tail is 00 00. Each length is cast to one octet, so callers keep both within the byte
  // limits.
  std::vector<uint8_t> out = {0x01, 0x03, static_cast<uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(static_cast<uint8_t>(password.size()));
  out.insert(out.end(), password.begin(), password.end());
  out.push_back(0x00);
  return out;
}

void ZTWiFiConfigurationViewController::init_data() {
  ZTBaseViewController::init_data();
  isStart = false;
  // Each page gets its own sender, and sendStop compares the ending sender against this one.
  zlink = std::make_shared<ZlinkSender>();
  // Told when a send ends by itself, so the page never shows sending for ever.
  zlink->setDelegate(this);
}

void ZTWiFiConfigurationViewController::init_views() {
  ZTBaseViewController::init_views();
  ui::View& root = *view();
  root.set_background_color(ui::Color::white());
  const double w = root.bounds().width();

  label(root, {16, 20, 90, 36}, "Wi-Fi");
  WFNameTextField = std::make_shared<ui::TextField>(ui::Rect{100, 20, w - 116, 36});
  WFNameTextField->set_tag(kWiFiNameFieldTag);
  WFNameTextField->set_placeholder("请输入Wi-Fi名称");
  root.add_subview(WFNameTextField);

  label(root, {16, 64, 90, 36}, "加密类型");
  // Starts as WPA, unlocalised; isTypeNone compares this label's text with the localised none
  // text, so the label itself holds the chosen type.
  passwordTypeLabel = label(root, {100, 64, w - 180, 36}, kTypeWPA);
  typeButton = button(root, {w - 76, 64, 60, 36}, "选择", kWiFiTypeButtonTag, [this] { onSwitchPasswordTypeButtonClick(); });

  label(root, {16, 108, 90, 36}, "密码");
  WFPasswordTextField = std::make_shared<ui::TextField>(ui::Rect{100, 108, w - 180, 36});
  WFPasswordTextField->set_tag(kWiFiPasswordFieldTag);
  WFPasswordTextField->set_placeholder("请输入Wi-Fi密码");
  WFPasswordTextField->set_secure(true);
  root.add_subview(WFPasswordTextField);
  showButton = button(root, {w - 76, 108, 60, 36}, "显示", kWiFiShowButtonTag, [this] { onShowPasswordButtonClick(); });

  // The frames of the instructions, the state views and the start button are placeholders;
  // loadLabelText moves them to fit the instruction text.
  remindLabel = std::make_shared<ui::View>(ui::Rect{16, 156, w - 32, 90});
  root.add_subview(remindLabel);

  stopStateView = std::make_shared<ui::View>(ui::Rect{0, 256, w, 120});
  startStateView = std::make_shared<ui::View>(ui::Rect{0, 256, w, 120});
  // Two lines where the English hint needs them.
  label(*stopStateView, {16, 36, w - 32, 48}, "请点击开始，将Wi-Fi信息发送给设备")->set_number_of_lines(2);
  label(*startStateView, {16, 36, w - 32, 48}, "正在配置，请稍候……")->set_number_of_lines(2);
  root.add_subview(stopStateView);
  root.add_subview(startStateView);
  stopStateView->set_hidden(false);
  startStateView->set_hidden(true);

  startOrStopButton = button(root, {16, 390, w - 32, 44}, kStart, kWiFiStartButtonTag,
                             [this] { onSwitchStartOrStopButtonClick(); });
  startOrStopButton->set_title_color(theme::mainButtonTitleColor());
  UIButtonKLOR::setMainButtonBackgroundImages(*startOrStopButton);
}

void ZTWiFiConfigurationViewController::load_data() {
  ZTBaseViewController::load_data();
  // The name goes into the field before readWiFiPassword runs, because that lookup reads the
  // field's text; with no network the field is left empty.
  ssidString = fetchSSIDInfo().value_or("");
  WFNameTextField->set_text(ssidString);
  loadLabelText();
  if (auto remembered = readWiFiPassword()) {
    WFPasswordTextField->set_text(*remembered);
    passwordString = *remembered;
  }
}

void ZTWiFiConfigurationViewController::loadLabelText() {
  // Earlier lines are removed first, so a second call does not stack them.
  for (const auto& v : remindLabel->subviews()) v->remove_from_superview();
  const char* lines[] = {"设备需要接入网络，接入前请先确认：", "1、您的设备处于初始状态。(指示灯快速闪烁)",
                         "2、选择智能设备需要连接的Wi-Fi，并输入正确Wi-Fi信息"};
  // Each line takes the height its wrapped text needs (most need two on a
  // narrow phone, and more in English); what follows moves down under them.
  const double w = remindLabel->bounds().width();
  double y = 0;
  for (int i = 0; i < 3; ++i) {
    auto l = label(*remindLabel, {0, y, w, 30}, ui::localized(lines[i]));
    l->set_number_of_lines(0);
    l->set_text_color(i == 0 ? ui::Color::rgb(74, 150, 225) : ui::Color::gray());
    // Example: a fit height of 33.4 gives ceil 34 + 6 = 40, while 17 gives 23, which is raised to
    // the 30 minimum.
    const double h = std::max(30.0, std::ceil(l->size_that_fits({w, 10000}).height) + 6);
    l->set_frame({0, y, w, h});
    y += h;
  }
  // Example: instructions at y 156 with lines of 40, 30 and 40 end at 266, so both state views
  // move to 276; at 120 high they put the button at 396 + 14 = 410.
  const ui::Rect r = remindLabel->frame();
  remindLabel->set_frame({r.x(), r.y(), r.width(), y});
  for (auto* state : {&stopStateView, &startStateView}) {
    const ui::Rect f = (*state)->frame();
    (*state)->set_frame({f.x(), r.y() + y + 10, f.width(), f.height()});
  }
  const ui::Rect b = startOrStopButton->frame();
  startOrStopButton->set_frame({b.x(), stopStateView->frame().max_y() + 14, b.width(), b.height()});
}

bool ZTWiFiConfigurationViewController::isTypeNone() const {
  return passwordTypeLabel->text() == ui::localized(kTypeNone);
}

void ZTWiFiConfigurationViewController::onSwitchPasswordTypeButtonClick() {
  passwordTypeSheet = std::make_shared<ui::ActionSheet>(
      ui::localized("选择加密类型"), ui::localized("取消"), "",
      std::vector<std::string>{ui::localized(kTypeWPA), ui::localized(kTypeNone)},
      // A shown sheet outlives its page: an answer after the page went reaches nothing.
      [weak = weak_from_this()](ui::AlertView&, int index) {
        auto self = std::dynamic_pointer_cast<ZTWiFiConfigurationViewController>(weak.lock());
        if (self) self->actionSheetClickedButtonAtIndex(index);
      });
  passwordTypeSheet->show();
}

void ZTWiFiConfigurationViewController::actionSheetClickedButtonAtIndex(int index) {
  // Indices 0 and 1 follow the order of the options given to the sheet; any other index changes
  // nothing.
  if (index == 0) {
    passwordTypeLabel->set_text(ui::localized(kTypeWPA));
    WFPasswordTextField->set_hidden(false);
    showButton->set_hidden(false);
    // Switching back to WPA restores the password remembered for the name now in the field, or
    // clears the field.
    WFPasswordTextField->set_text(readWiFiPassword().value_or(""));
  } else if (index == 1) {
    passwordTypeLabel->set_text(ui::localized(kTypeNone));
    WFPasswordTextField->set_hidden(true);
    showButton->set_hidden(true);
    WFPasswordTextField->set_text("");
  } else {
    return;  // cancel
  }
}

void ZTWiFiConfigurationViewController::onShowPasswordButtonClick() {
  showButton->set_selected(!showButton->selected());
  // Selected means shown: the field is secure only while the button is not selected.
  WFPasswordTextField->set_secure(!showButton->selected());
  WFPasswordTextField->resign_first_responder();
}

void ZTWiFiConfigurationViewController::setUserInteractionEnabled(bool enabled) {
  WFNameTextField->set_user_interaction_enabled(enabled);
  WFPasswordTextField->set_user_interaction_enabled(enabled);
  typeButton->set_user_interaction_enabled(enabled);
  showButton->set_user_interaction_enabled(enabled);
}

void ZTWiFiConfigurationViewController::onSwitchStartOrStopButtonClick() {
  // The checks run in order: a name, a password unless the type is none, an ASCII name, then byte
  // lengths. The first failure shows a toast and leaves the page idle.
  if (!isStart) {
    const std::string name = WFNameTextField->text();
    const std::string password = isTypeNone() ? std::string() : WFPasswordTextField->text();
    // The button always takes a press, so that a missing field is named
    // rather than the press doing nothing.
    if (name.empty()) {
      toast("请输入Wi-Fi名称");
      return;
    }
    if (!isTypeNone() && password.empty()) {
      toast("请输入Wi-Fi密码");
      return;
    }
    if (!isASCIICode(name)) {
      toast("配置失败，设备仅支持名称为英文、数字、符号的Wi-Fi");
      return;
    }
    // The payload carries each length in one octet; the standard limits
    // (32-byte names, 64-byte keys) keep both well inside it.
    if (name.size() > kWiFiNameMaxBytes || password.size() > kWiFiPasswordMaxBytes) {
      // Example: a 33-byte name or a 65-byte password is refused here; the name is already known
      // to be ASCII, so its bytes equal its characters.
      toast("名称或密码过长");
      return;
    }
    // The page shows sending before the send starts, so isStart is already true when sendStop
    // checks it.
    isStart = true;
    startOrStopButton->set_title(ui::localized(kStop));
    stopStateView->set_hidden(true);
    startStateView->set_hidden(false);
    ssidString = name;
    passwordString = password;
    // The password is saved under the name being sent; with the none type nothing is saved, and
    // any earlier entry for that name stays.
    if (!isTypeNone()) saveWiFiPassword();
    setUserInteractionEnabled(false);
    startConfig();
  } else {
    // Idle is shown first, so the page already reads as stopped while stopConfig waits; the asked
    // stop keeps sendStop from showing a toast.
    showIdle();
    stopConfig();
  }
}

void ZTWiFiConfigurationViewController::showIdle() {
  isStart = false;
  startOrStopButton->set_title(ui::localized(kStart));
  stopStateView->set_hidden(false);
  startStateView->set_hidden(true);
  setUserInteractionEnabled(true);
}

void ZTWiFiConfigurationViewController::waitForSenderToEnd() {
  while (zlink->isRunning()) platform::run_loop_for(0.1);
}

void ZTWiFiConfigurationViewController::sendWifiByZlink(const std::string& ssid, const std::string& pass) {
  // A send that is already running is stopped and awaited first, marked as asked so its end is not
  // reported as a failure. The flag is cleared before the new send, so an end that comes from that
  // send by itself is reported.
  const std::vector<uint8_t> data = payload(ssid, pass);
  if (zlink->isRunning()) {
    stopAsked_ = true;
    zlink->stop();
    waitForSenderToEnd();
  }
  stopAsked_ = false;
  zlink->send(data);
}

void ZTWiFiConfigurationViewController::startConfig() { sendWifiByZlink(ssidString, passwordString); }

void ZTWiFiConfigurationViewController::stopConfig() {
  // Returns at once when there is no sender or no running send, so the destructor,
  // view_did_disappear and the stop button can each call it after the others.
  if (!zlink || !zlink->isRunning()) return;
  stopAsked_ = true;
  zlink->stop();
  waitForSenderToEnd();
}

void ZTWiFiConfigurationViewController::sendStop(ZlinkSender* sender) {
  // An end the page asked for is expected; one that comes while the page
  // still shows sending means the sender gave up.
  if (sender != zlink.get() || stopAsked_ || !isStart) return;
  showIdle();
  toast("配置失败");
}

std::string ZTWiFiConfigurationViewController::getPlistPath() {
  return platform::documents_path() + "/wifiInfoList.plist";
}

void ZTWiFiConfigurationViewController::saveWiFiPassword() {
  // An empty sealed result means sealing failed, and then nothing is written at all.
  const std::string sealed = platform::SecretBox::standard().seal(passwordString);
  if (sealed.empty()) {
    PELORA_LOG_ERROR("Wi-Fi page: the password cannot be sealed; it is not remembered");
    return;
  }
  platform::Value::Dict dict;
  // Entries already stored for other networks are read first and kept; only this name's entry is
  // replaced.
  if (auto old = platform::plist_read_file(getPlistPath()); old && old->dict()) dict = *old->dict();
  dict[ssidString] = platform::Value(sealed);
  if (!platform::atomic_write_file(getPlistPath(), platform::plist_xml(platform::Value(std::move(dict))), true))
    PELORA_LOG_WARN("Wi-Fi page: the remembered passwords could not be written");
}

std::optional<std::string> ZTWiFiConfigurationViewController::readWiFiPassword() const {
  auto dict = platform::plist_read_file(getPlistPath());
  if (!dict) return std::nullopt;
  // The key is the name field's text, not ssidString, so the lookup follows what the user typed; a
  // missing entry or one that is not a string gives none.
  const std::string* sealed = (*dict)[WFNameTextField->text()].string();
  if (!sealed) return std::nullopt;
  platform::Unsealed u = platform::SecretBox::standard().unseal(*sealed);
  if (!u.ok) return std::nullopt;
  return u.value;
}

void ZTWiFiConfigurationViewController::onNavigationBackButtonClick() {
  // With no running send the page leaves at once; otherwise the user confirms first.
  if (!zlink->isRunning()) {
    popToOptionViewController();
    return;
  }
  checkAlertView = std::make_shared<ui::AlertView>(
      "", ui::localized("确定停止配置？"), ui::localized("取消"), std::vector<std::string>{ui::localized("确定")},
      [weak = weak_from_this()](ui::AlertView&, int index) {
        auto self = std::dynamic_pointer_cast<ZTWiFiConfigurationViewController>(weak.lock());
        if (self) self->alertViewClickedButtonAtIndex(index);
      });
  checkAlertView->show();
}

void ZTWiFiConfigurationViewController::alertViewClickedButtonAtIndex(int index) {
  // Only index 1 leaves; any other answer keeps the page and its send.
  if (index == 1) popToOptionViewController();
}

void ZTWiFiConfigurationViewController::popToOptionViewController() {
  ui::NavigationController* nav = navigation_controller();
  if (!nav) return;
  // Pops to the root rather than to the option page itself, and only when an option page is
  // somewhere in the stack; otherwise the page stays.
  for (const auto& vc : nav->view_controllers()) {
    if (dynamic_cast<ZTOptionPageBase*>(vc.get())) {
      nav->pop_to_root(true);
      return;
    }
  }
}

void ZTWiFiConfigurationViewController::view_did_disappear(bool animated) {
  ZTBaseViewController::view_did_disappear(animated);
  // A running send ends whenever the page leaves the screen, including the exits through the back
  // button.
  stopConfig();
}

void registerWiFiScenes() {
  // The factory makes a new page each time this identifier is instantiated.
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier("ZTWiFiConfigurationViewController"),
                         "ZTWiFiConfigurationViewController",
                         [] { return std::make_shared<ZTWiFiConfigurationViewController>(); });
}

}  // namespace pelora::app
