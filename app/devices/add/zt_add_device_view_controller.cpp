/*
 * The add-device page lays out three forms under a way row: one for cloud binding by serial, one
 * for an address and port, and one for a DDNS name. It shows one form at a time, matching the way
 * chosen on an action sheet. Save and start-live validate the shown form. The address and DDNS
 * ways build a local record in localParamCheck, and the cloud way binds over HTTP and then looks
 * the device up. Both end in addDeviceOnQueue, which adds the device on a background queue and
 * reports back on the main queue. Start-live then opens either the live page or a camera chooser.
 * Every deferred callback checks the shared alive_ flag through a weak pointer, so work that
 * finishes after the page is gone is dropped. init_views must run before init_listener, load_data
 * and view_will_appear, because all of them use the views it creates.
 */
#include "app/devices/add/zt_add_device_view_controller.h"

#include <algorithm>

#include "app/devices/add/zt_choose_add_device_type_view.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_title_column.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/zt_verify_input_util.h"
#include "app/live/page/zt_live_view_controller.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/settings/settings.h"
#include "app/foundation/helpers/klor_thumb.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Posted after every successful add, whichever way was used, before the caller's block runs.
constexpr const char* kAddNewDeviceEvent = "EVENT_ADD_NEW_DEVICE";
constexpr const char* kStartNormal = "#8abff5";
constexpr const char* kStartHighlighted = "#4a96e5";
// Layout in points: side margin, the title column's floor, the title font size, and the y where
// every form starts, below the way row and its grey band.
constexpr double kMargin = 15;
constexpr double kTitleWidth = 80;  // the least: the Chinese titles' room
constexpr double kTitleSize = 15;
constexpr double kFormTop = 54;

// Where an edit may start in each limited field (one past the last place).
constexpr size_t kAddressLimit = 255;
// Only the edit's start position is checked (see should_change), so when typing one character at a
// time a port takes at most five digits. An insert at position 5 is refused.
constexpr size_t kPortLimit = 5;
constexpr size_t kSerialLimit = 30;
constexpr size_t kUserLimit = 20;

// An empty replacement, such as a deletion, passes because all_of is true on an empty range.
// Colons, spaces and non-ASCII characters are refused, so "host:port" cannot be typed here.
bool addressCharacters(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t n) {
  // The step is read from the lead byte: under 0x80 takes 1, under 0xE0 takes 2, under 0xF0 takes
  // 3, otherwise 4. For "设备A" with n = 2, each Chinese character moves i by 3, so i reaches 6 and
  // the first 6 bytes are returned. The min keeps a cut-off final sequence from reading past the
  // end.
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return text.substr(0, std::min(i, text.size()));
}

// Counts every byte that is not a continuation byte (10xxxxxx), so "设备A" (7 bytes) counts as 3.
size_t characterCount(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Reads leading decimal digits only and stops at the first other character, so "8080x" gives 8080,
// while "" and "abc" give 0. Each step clamps at 1<<20 (1048576), so long digit runs cannot
// overflow; the range check itself is left to verifyPort.
int32_t portValue(const std::string& text) {
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = std::min<int64_t>(v * 10 + (c - '0'), 1 << 20);
  }
  return static_cast<int32_t>(v);
}

}  // namespace

// Callbacks from sheets, alerts, HTTP and the add queue hold only a weak pointer to this flag.
// Once the page is destroyed, they find it gone or false and return.
ZTAddDeviceViewController::~ZTAddDeviceViewController() { *alive_ = false; }

// Falls back to the shared manager when none was injected, including before init_data runs.
ZTDeviceInfoManager& ZTAddDeviceViewController::deviceManager() const {
  return manager ? *manager : ZTDeviceInfoManager::sharedInstance();
}

// The label shows the way as the desktop's language names it ("IP/Domain"
// reads "IP/域名" on a Chinese desktop), so the way is read back the same way.
bool ZTAddDeviceViewController::isDeviceType(const std::string& text) const {
  // False until init_views has created the label, so no way matches that early.
  return addDeviceMethodLabel && addDeviceMethodLabel->text() == ui::localized(text);
}

std::string ZTAddDeviceViewController::ddnsHost(int32_t appModel) { return ZTPublicUtil::hostNameForAppModel(appModel); }

// ---- set-up ----------------------------------------------------------------------

void ZTAddDeviceViewController::init_data() {
  // A manager or channel list injected beforehand is kept. All four stream types start at 3, which
  // matches the third sheet row (流畅), since a sheet pick stores index + 1.
  ZTBaseViewController::init_data();
  if (!manager) manager = &ZTDeviceInfoManager::sharedInstance();
  if (!channels) channels = &ZTChannelInfoManger::sharedInstance();
  cloudLiveStreamType = cloudRecordingStreamType = 3;
  localLiveStreamType = localRecordingStreamType = 3;
}

// The page's place under the title bar (its view is laid out before the
// navigation stack gives it that frame).
static ui::Rect contentBounds() {
  // The screen height minus the navigation bar's height, with the origin at 0,0.
  const ui::Rect s = ui::Screen::bounds();
  return {0, 0, s.width(), s.height() - ui::NavigationController::kBarHeight};
}

// All three forms start at the same top and fill the rest of the content area; they overlap and
// showForm hides all but one.
std::shared_ptr<ui::View> ZTAddDeviceViewController::makeForm(double top) {
  const ui::Rect b = contentBounds();
  auto form = std::make_shared<ui::View>(ui::Rect{0, top, b.width(), b.height() - top});
  view()->add_subview(form);
  return form;
}

// Two lines let a long localized title wrap inside titleWidth_. init_views must set titleWidth_
// before any row is built.
std::shared_ptr<ui::Label> ZTAddDeviceViewController::titleLabel(double y, const std::string& title) const {
  auto label = std::make_shared<ui::Label>(ui::Rect{kMargin, y, titleWidth_, kRowHeight});
  label->set_text(title);
  label->set_font(ui::Font::system(kTitleSize));
  label->set_number_of_lines(2);
  return label;
}

// Builds a title, a field inset 4 points top and bottom, and a 1-point separator at the row's
// foot, then advances y by one row. Setting the delegate to this routes typing through
// should_change.
std::shared_ptr<ui::TextField> ZTAddDeviceViewController::addField(ui::View& form, double& y, const std::string& title,
                                                                   const std::string& placeholder) {
  const double w = form.bounds().width();
  form.add_subview(titleLabel(y, title));
  auto field = std::make_shared<ui::TextField>(ui::Rect{kMargin + titleWidth_, y + 4, w - 2 * kMargin - titleWidth_,
                                                        kRowHeight - 8});
  field->set_placeholder(placeholder);
  field->set_delegate(this);
  form.add_subview(field);
  auto line = std::make_shared<ui::View>(ui::Rect{kMargin, y + kRowHeight - 1, w - 2 * kMargin, 1});
  line->set_background_color(ui::Color::from_hex("#E5E5E5"));
  form.add_subview(line);
  y += kRowHeight;
  return field;
}

// The full-row button is added last so it sits above the label and arrow and takes the tap. `live`
// picks the live or the playback sheet.
std::shared_ptr<ui::Label> ZTAddDeviceViewController::addStreamRow(ui::View& form, double& y, const std::string& title,
                                                                   bool live) {
  const double w = form.bounds().width();
  form.add_subview(titleLabel(y, title));
  auto value = std::make_shared<ui::Label>(ui::Rect{kMargin + titleWidth_, y, w - 2 * kMargin - titleWidth_ - 20,
                                                    kRowHeight});
  value->set_font(ui::Font::system(15));
  value->set_text_color(ui::Color::from_hex("#707070"));
  form.add_subview(value);
  auto arrow = std::make_shared<ui::ImageView>(ui::Rect{w - kMargin - 14, y + 15, 14, 14});
  // The grey arrow of a list row; "right_arrow" is the live tool bar's,
  // drawn white for its dark ground.
  arrow->set_image(media::icon("箭头右"));
  form.add_subview(arrow);
  auto row = std::make_shared<ui::Button>(ui::Rect{kMargin, y, w - 2 * kMargin, kRowHeight});
  row->add_target(ui::ControlEvent::TouchUpInside, [this, live](ui::Control&) {
    if (live)
      onLiveButtonClick();
    else
      onPlaybackButtonClick();
  });
  form.add_subview(row);
  y += kRowHeight;
  return value;
}

// Leaves 14 points above the 40-point button and advances y by 54. Both background images are
// solid colours sized to the button's bounds.
std::shared_ptr<ui::Button> ZTAddDeviceViewController::addStartButton(ui::View& form, double& y,
                                                                      std::function<void()> action) {
  const double w = form.bounds().width();
  auto button = std::make_shared<ui::Button>(ui::Rect{kMargin, y + 14, w - 2 * kMargin, 40});
  button->set_title(ui::localized("开始预览"));
  button->set_title_color(theme::mainButtonTitleColor());
  const ui::Size size = button->bounds().size;
  button->set_background_image(UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString(kStartNormal), size));
  button->set_background_image(UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString(kStartHighlighted), size),
                               ui::kStateHighlighted);
  button->add_target(ui::ControlEvent::TouchUpInside, [action](ui::Control&) { action(); });
  form.add_subview(button);
  y += 54;
  return button;
}

// titleWidth_ is measured over every title used on any form, so all three forms share one column.
// It is bounded by kTitleWidth and by 40% of the content width.
void ZTAddDeviceViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("添加设备"));
  view()->set_background_color(ui::Color::white());
  const ui::Rect b = contentBounds();
  titleWidth_ = titleColumnWidth(ui::Font::system(kTitleSize),
                                 {ui::localized("添加方式"), ui::localized("设备名称"), ui::localized("序列号"),
                                  ui::localized("预览码流"), ui::localized("回放码流"), ui::localized("地址"),
                                  ui::localized("端口"), ui::localized("用户名"), ui::localized("密码"),
                                  ui::localized("服务器"), ui::localized("域名")},
                                 kTitleWidth, b.width() * 0.4);

  // The way row: its label names the current way; tapping the row switches.
  view()->add_subview(titleLabel(5, ui::localized("添加方式")));
  // Starts on the cloud way. isDeviceType reads this label's text back to decide which branch save
  // and start take.
  addDeviceMethodLabel = std::make_shared<ui::Label>(ui::Rect{kMargin + titleWidth_, 5, 150, kRowHeight});
  addDeviceMethodLabel->set_text(ui::localized(kAddWayCloud));
  addDeviceMethodLabel->set_font(ui::Font::system(15));
  addDeviceMethodLabel->set_text_color(ui::Color::from_hex(kStartHighlighted));
  view()->add_subview(addDeviceMethodLabel);
  auto arrow = std::make_shared<ui::ImageView>(ui::Rect{b.width() - kMargin - 14, 20, 14, 14});
  arrow->set_image(media::icon("箭头右"));
  view()->add_subview(arrow);
  // A transparent button over the whole way row; tapping it resets the fields and offers the way
  // sheet.
  switchButton = std::make_shared<ui::Button>(ui::Rect{kMargin, 5, b.width() - 2 * kMargin, kRowHeight});
  switchButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSwitchButtonClick(); });
  view()->add_subview(switchButton);
  // A 4-point grey band whose bottom edge is exactly kFormTop.
  auto line = std::make_shared<ui::View>(ui::Rect{0, kFormTop - 4, b.width(), 4});
  line->set_background_color(ui::Color::from_hex("#F0F0F0"));
  view()->add_subview(line);

  // y is relative to each form and restarts at 0 for each one.
  double y = 0;
  cloudDeviceView = makeForm(kFormTop);
  cloudDeviceNameTextField = addField(*cloudDeviceView, y, ui::localized("设备名称"), ui::localized("请输入设备名称"));
  QrCodeTextField = addField(*cloudDeviceView, y, ui::localized("序列号"), ui::localized("请输入序列号"));
  QrCodeTextField->set_keyboard(ui::KeyboardKind::AsciiCapable);
  {
    // The serial field gives up 40 points on its right for a 36-point scan button of the same
    // height.
    ui::Rect f = QrCodeTextField->frame();
    QrCodeTextField->set_frame({f.origin.x, f.origin.y, f.width() - 40, f.height()});
    qrCodeButton = std::make_shared<ui::Button>(ui::Rect{f.origin.x + f.width() - 36, f.origin.y, 36, f.height()});
    qrCodeButton->set_image(media::icon("qrcode_scan_unselected"));
    qrCodeButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onQrCodeButtonClick(); });
    cloudDeviceView->add_subview(qrCodeButton);
  }
  cloudLiveLabel = addStreamRow(*cloudDeviceView, y, ui::localized("预览码流"), true);
  cloudPlaybackLabel = addStreamRow(*cloudDeviceView, y, ui::localized("回放码流"), false);
  startCloudLiveButton = addStartButton(*cloudDeviceView, y, [this] { onStartCloudLiveButtonClick(); });

  y = 0;
  localDeviceView = makeForm(kFormTop);
  localDeviceNameTextField = addField(*localDeviceView, y, ui::localized("设备名称"), ui::localized("请输入设备名称"));
  localDeviceAddressTextField = addField(*localDeviceView, y, ui::localized("地址"), ui::localized("IP地址或域名"));
  localDeviceAddressTextField->set_keyboard(ui::KeyboardKind::Url);
  localDevicePortTextField = addField(*localDeviceView, y, ui::localized("端口"), "");
  localDevicePortTextField->set_keyboard(ui::KeyboardKind::NumberPad);
  localDeviceUserNameTextField = addField(*localDeviceView, y, ui::localized("用户名"), "");
  localPasswordTextField = addField(*localDeviceView, y, ui::localized("密码"), "");
  localPasswordTextField->set_secure(true);
  localLiveLabel = addStreamRow(*localDeviceView, y, ui::localized("预览码流"), true);
  localPlaybackLabel = addStreamRow(*localDeviceView, y, ui::localized("回放码流"), false);
  startLocalLiveButton = addStartButton(*localDeviceView, y, [this] { onStartLocalLiveButtonClick(); });

  y = 0;
  reRIDODeviceView = makeForm(kFormTop);
  reRIDODeviceNameTextField = addField(*reRIDODeviceView, y, ui::localized("设备名称"), ui::localized("请输入设备名称"));
  {
    // The server row is built by hand like a stream row, but its value comes from updateArea or
    // the server sheet, and a tap opens the server sheet.
    const double w = reRIDODeviceView->bounds().width();
    reRIDODeviceView->add_subview(titleLabel(y, ui::localized("服务器")));
    reRIDOServerAddressLabel =
        std::make_shared<ui::Label>(ui::Rect{kMargin + titleWidth_, y, w - 2 * kMargin - titleWidth_ - 20, kRowHeight});
    reRIDOServerAddressLabel->set_font(ui::Font::system(15));
    reRIDODeviceView->add_subview(reRIDOServerAddressLabel);
    reRIDOSelectArrowView = std::make_shared<ui::ImageView>(ui::Rect{w - kMargin - 14, y + 15, 14, 14});
    reRIDOSelectArrowView->set_image(media::icon("箭头右"));
    reRIDODeviceView->add_subview(reRIDOSelectArrowView);
    reRIDOServiceButton = std::make_shared<ui::Button>(ui::Rect{kMargin, y, w - 2 * kMargin, kRowHeight});
    reRIDOServiceButton->add_target(ui::ControlEvent::TouchUpInside,
                                    [this](ui::Control&) { onSwitchServerButtonClick(); });
    reRIDODeviceView->add_subview(reRIDOServiceButton);
    y += kRowHeight;
  }
  reRIDODeviceDomainNameTextField = addField(*reRIDODeviceView, y, ui::localized("域名"), "");
  reRIDODeviceDomainNameTextField->set_keyboard(ui::KeyboardKind::AsciiCapable);
  reRIDODeviceUserNameTextField = addField(*reRIDODeviceView, y, ui::localized("用户名"), "");
  reRIDOPasswordTextField = addField(*reRIDODeviceView, y, ui::localized("密码"), "");
  reRIDOPasswordTextField->set_secure(true);
  reRIDOLiveLabel = addStreamRow(*reRIDODeviceView, y, ui::localized("预览码流"), true);
  reRIDOPlaybackLabel = addStreamRow(*reRIDODeviceView, y, ui::localized("回放码流"), false);
  // The DDNS form shares the address form's start path; localParamCheck branches on the current
  // way.
  startRERIDOLiveButton = addStartButton(*reRIDODeviceView, y, [this] { onStartLocalLiveButtonClick(); });

  // The two show-password buttons at the right end of their fields.
  auto showButton = [this](const std::shared_ptr<ui::TextField>& field, ui::View& form) {
    // The field gives up 50 points for a 48-point toggle that reads 显示 normally and 隐藏 when
    // selected.
    ui::Rect f = field->frame();
    field->set_frame({f.origin.x, f.origin.y, f.width() - 50, f.height()});
    auto button = std::make_shared<ui::Button>(ui::Rect{f.origin.x + f.width() - 48, f.origin.y, 48, f.height()});
    button->set_title(ui::localized("显示"));
    button->set_title(ui::localized("隐藏"), ui::kStateSelected);
    button->set_font(ui::Font::system(13));
    button->set_title_color(ui::Color::from_hex(kStartHighlighted));
    button->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) {
      if (auto* b = dynamic_cast<ui::Button*>(&c)) onShowPasswordButtonClick(*b);
    });
    form.add_subview(button);
    return button;
  };
  localPasswordShowButton = showButton(localPasswordTextField, *localDeviceView);
  reRIDOPasswordShowButton = showButton(reRIDOPasswordTextField, *reRIDODeviceView);

  // One save button 74 points above the content's foot serves all three forms; onSaveButtonClick
  // branches on the way.
  saveButton = std::make_shared<ui::Button>(ui::Rect{kMargin, b.height() - 74, b.width() - 2 * kMargin, 40});
  saveButton->set_title(ui::localized("保存"));
  saveButton->set_title_color(ui::Color::from_hex(kStartHighlighted));
  saveButton->set_border(1, ui::Color::from_hex(kStartHighlighted));
  saveButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSaveButtonClick(); });
  view()->add_subview(saveButton);

  // The page opens on the cloud form, matching the label's initial text.
  showForm(kAddWayCloud);
}

void ZTAddDeviceViewController::init_listener() {
  ZTBaseViewController::init_listener();
  // Every field reports edits, but textFieldDidChange acts only on the three name fields.
  for (const auto& f : {cloudDeviceNameTextField, localDeviceNameTextField, reRIDODeviceNameTextField, QrCodeTextField,
                        localDeviceAddressTextField, localDevicePortTextField, localDeviceUserNameTextField,
                        localPasswordTextField, reRIDODeviceDomainNameTextField, reRIDODeviceUserNameTextField,
                        reRIDOPasswordTextField}) {
    f->add_target(ui::ControlEvent::EditingChanged, [this](ui::Control& c) {
      if (auto* field = dynamic_cast<ui::TextField*>(&c)) textFieldDidChange(*field);
    });
  }
}

// Fills the server label and the six stream labels; both need the views from init_views.
void ZTAddDeviceViewController::load_data() {
  ZTBaseViewController::load_data();
  updateArea();
  updateStreamType();
}

void ZTAddDeviceViewController::updateArea() {
  const int32_t model = ZTAppStorage::sharedInstance().readAppModel();
  // Any stored model other than China shows the international host.
  reRIDOServerAddressLabel->set_text(ddnsHost(model == kAppModelChina ? kAppModelChina : kAppModelInternational));
}

// The address and DDNS forms both show the local stream types, so a pick on either changes both
// forms' labels.
void ZTAddDeviceViewController::updateStreamType() {
  auto text = [](int32_t type) { return ZTCodeManager::streamTypeStringByCode(type); };
  cloudLiveLabel->set_text(text(cloudLiveStreamType));
  cloudPlaybackLabel->set_text(text(cloudRecordingStreamType));
  for (const auto& [live, playback] : {std::pair{localLiveLabel, localPlaybackLabel},
                                       std::pair{reRIDOLiveLabel, reRIDOPlaybackLabel}}) {
    live->set_text(text(localLiveStreamType));
    playback->set_text(text(localRecordingStreamType));
  }
}

void ZTAddDeviceViewController::view_will_appear(bool animated) {
  ZTBaseViewController::view_will_appear(animated);
  // A scanned serial number replaces whatever was typed, once.
  auto& store = ZTAppStorage::sharedInstance().store();
  // Removing the key after reading it means a later appearance does not apply the same scan again.
  QrCodeTextField->set_text(store.string(kQrCodeData));
  store.remove(kQrCodeData);
}

// Exactly one form is visible for each of the three known ways. The label is set to the localized
// name so that isDeviceType matches it.
void ZTAddDeviceViewController::showForm(const std::string& way) {
  addDeviceMethodLabel->set_text(ui::localized(way));
  cloudDeviceView->set_hidden(way != kAddWayCloud);
  localDeviceView->set_hidden(way != kAddWayAddress);
  reRIDODeviceView->set_hidden(way != kAddWayDDNS);
}

// ---- sheets ----------------------------------------------------------------------

std::shared_ptr<ui::ActionSheet> ZTAddDeviceViewController::sheet(const std::string& title,
                                                                  std::vector<std::string> buttons) {
  // The returned sheet is kept in a member so that actionSheetClickedButtonAtIndex can tell sheets
  // apart by address. The callback is dropped if the page has gone.
  auto s = std::make_shared<ui::ActionSheet>(
      title, ui::localized("取消"), "", std::move(buttons),
      [this, alive = std::weak_ptr<bool>(alive_)](ui::AlertView& a, int index) {
        if (auto l = alive.lock(); l && *l) actionSheetClickedButtonAtIndex(a, index);
      });
  s->show();
  return s;
}

// Fields are reset before the sheet appears, so even a cancelled switch clears names, address,
// serial and domain. It also restores port 80, user "admin" and the stored default password.
void ZTAddDeviceViewController::onSwitchButtonClick() {
  for (const auto& f : {cloudDeviceNameTextField, QrCodeTextField, localDeviceNameTextField, localDeviceAddressTextField,
                        reRIDODeviceNameTextField, reRIDODeviceDomainNameTextField})
    f->set_text("");
  localDevicePortTextField->set_text("80");
  localDeviceUserNameTextField->set_text("admin");
  reRIDODeviceUserNameTextField->set_text("admin");
  const std::string password = ZTAppStorage::sharedInstance().readDefaultDevicePassword();
  localPasswordTextField->set_text(password);
  reRIDOPasswordTextField->set_text(password);
  // Button order here fixes the index mapping in actionSheetClickedButtonAtIndex: 0 is cloud, 1 is
  // address, 2 is DDNS.
  deviceViewSheet = sheet(ui::localized("选择加入方式"), {ui::localized(kAddWayCloud), ui::localized(kAddWayAddress),
                                                          ui::localized(kAddWayDDNS)});
}

void ZTAddDeviceViewController::onSwitchServerButtonClick() {
  // Index 0 is the China host and index 1 the international one.
  serverSheet = sheet(ui::localized("选择服务器地址"), {ddnsHost(kAppModelChina), ddnsHost(kAppModelInternational)});
}

void ZTAddDeviceViewController::onLiveButtonClick() {
  // Both stream sheets list the same three rows; only the member they are stored in tells live
  // from playback.
  liveSheet = sheet(ui::localized("请选择码流"), {ui::localized("清晰"), ui::localized("均衡"), ui::localized("流畅")});
}

void ZTAddDeviceViewController::onPlaybackButtonClick() {
  playbackSheet =
      sheet(ui::localized("请选择码流"), {ui::localized("清晰"), ui::localized("均衡"), ui::localized("流畅")});
}

void ZTAddDeviceViewController::actionSheetClickedButtonAtIndex(ui::AlertView& s, int index) {
  // Indices 0 to 2 are the listed buttons; anything else, including cancel, is ignored.
  if (index < 0 || index > 2) return;  // the cancel button comes last
  if (&s == deviceViewSheet.get()) {
    showForm(index == 0 ? kAddWayCloud : index == 1 ? kAddWayAddress : kAddWayDDNS);
    updateStreamType();
  } else if (&s == serverSheet.get()) {
    // The server sheet has only two buttons, so index 2 cannot name a server.
    if (index > 1) return;
    reRIDOServerAddressLabel->set_text(ddnsHost(index == 0 ? kAppModelChina : kAppModelInternational));
    updateStreamType();
  } else if (&s == liveSheet.get() || &s == playbackSheet.get()) {
    const bool live = &s == liveSheet.get();
    // Maps 清晰, 均衡 and 流畅 to 1, 2 and 3. For example, tapping 均衡 on the live sheet while the
    // address form shows sets localLiveStreamType to 2.
    const int32_t type = index + 1;
    if (isDeviceType(kAddWayCloud))
      (live ? cloudLiveStreamType : cloudRecordingStreamType) = type;
    else
      (live ? localLiveStreamType : localRecordingStreamType) = type;
    updateStreamType();
  }
}

// Only the two known toggles act; any other sender is ignored.
void ZTAddDeviceViewController::onShowPasswordButtonClick(ui::Button& sender) {
  std::shared_ptr<ui::TextField> field;
  if (&sender == localPasswordShowButton.get()) field = localPasswordTextField;
  if (&sender == reRIDOPasswordShowButton.get()) field = reRIDOPasswordTextField;
  if (!field) return;
  sender.set_selected(!sender.selected());
  // Selected means the password is shown, so secure text is the opposite of the selection.
  // Resigning ends editing so the change takes effect.
  field->set_secure(!sender.selected());
  field->resign_first_responder();
}

// ---- typing ----------------------------------------------------------------------

bool ZTAddDeviceViewController::should_change(ui::TextField& f, ui::TextRange range, const std::string& replacement) {
  // Only the edit's start position is compared with each limit, not the resulting length. A port
  // holding "8080" accepts a fifth digit at position 4 but refuses a sixth at position 5. The
  // local password field is not listed and so is never limited here.
  const size_t at = range.location;
  if (&f == cloudDeviceNameTextField.get() || &f == localDeviceNameTextField.get() ||
      &f == reRIDODeviceNameTextField.get())
    return at < static_cast<size_t>(kNameLimit);
  if (&f == localDeviceAddressTextField.get()) return at < kAddressLimit && addressCharacters(replacement);
  if (&f == localDevicePortTextField.get()) return at < kPortLimit;
  if (&f == QrCodeTextField.get()) return at < kSerialLimit;
  if (&f == localDeviceUserNameTextField.get() || &f == reRIDODeviceUserNameTextField.get() ||
      &f == reRIDOPasswordTextField.get())
    return at < kUserLimit;
  return true;
}

// Runs after every edit of the three name fields. It cuts a name longer than kNameLimit
// characters, counted as UTF-8 characters, down to its first kNameLimit.
void ZTAddDeviceViewController::textFieldDidChange(ui::TextField& f) {
  if (&f != cloudDeviceNameTextField.get() && &f != localDeviceNameTextField.get() &&
      &f != reRIDODeviceNameTextField.get())
    return;
  // A composition under way is left alone until the text is committed.
  if (f.has_marked_text()) return;
  const std::string text = f.text();
  if (characterCount(text) > static_cast<size_t>(kNameLimit)) f.set_text(firstCharacters(text, kNameLimit));
}

// ---- local add -----------------------------------------------------------------

std::shared_ptr<ZTLocalDeviceInfoBean> ZTAddDeviceViewController::localParamCheck() {
  // Returns a record for the address or DDNS way. It returns null when the cloud way is shown or
  // any check fails, and then nothing further happens.
  auto record = std::make_shared<ZTLocalDeviceInfoBean>();
  if (isDeviceType(kAddWayDDNS)) {
    const std::string name = ZTPublicUtil::modifyDeviceName(reRIDODeviceNameTextField->text());
    const std::string domain = reRIDODeviceDomainNameTextField->text();
    // The domain passes the same check as an address first; only the legal-domain test below has
    // its own toast here.
    if (!ZTVerifyInputUtil::verifyDeviceName(name) || !ZTVerifyInputUtil::verifyIpAddress(domain) ||
        !ZTVerifyInputUtil::verifyDeviceUserName(reRIDODeviceUserNameTextField->text()))
      return nullptr;
    if (!ZTPublicUtil::isLegalDomainName(domain)) {
      // The toast is queued on the main queue rather than shown inline.
      platform::main_queue_async([] { KLORToast::showWithText(ui::localized("域名不存在")); });
      return nullptr;
    }
    record->deviceName = name;
    record->ip = domain + "/" + reRIDOServerAddressLabel->text();
    record->port = 0;
    record->deviceUserName = reRIDODeviceUserNameTextField->text();
    record->password = reRIDOPasswordTextField->text();
    return record;
  }
  if (isDeviceType(kAddWayAddress)) {
    const std::string name = ZTPublicUtil::modifyDeviceName(localDeviceNameTextField->text());
    if (!ZTVerifyInputUtil::verifyDeviceName(name) ||
        !ZTVerifyInputUtil::verifyIpAddress(localDeviceAddressTextField->text()) ||
        !ZTVerifyInputUtil::verifyPort(localDevicePortTextField->text()) ||
        !ZTVerifyInputUtil::verifyDeviceUserName(localDeviceUserNameTextField->text()))
      return nullptr;
    record->deviceName = name;
    record->ip = localDeviceAddressTextField->text();
    // portValue keeps only the leading digits, which verifyPort has already checked.
    record->port = portValue(localDevicePortTextField->text());
    record->deviceUserName = localDeviceUserNameTextField->text();
    record->password = localPasswordTextField->text();
    return record;
  }
  return nullptr;
}

// `before` and addDevice run on the global queue, in that order. The result is handled on the main
// queue: the progress HUD the callers showed is always dismissed. A non-zero error code shows its
// message and skips both the event and the block; success posts the event and then calls the
// block. The manager is captured by pointer, so it must outlive the queued work.
void ZTAddDeviceViewController::addDeviceOnQueue(const ZTDeviceInfoRef& device, std::function<void()> before,
                                                 DeviceBlock block) {
  ZTDeviceInfoManager* m = &deviceManager();
  platform::global_queue()->async([device, m, before, block] {
    if (before) before();
    auto error = std::make_shared<ZTError>();
    m->addDevice(device, error.get());
    platform::main_queue_async([device, error, block] {
      KLORProgressHUD::dismiss();
      if (error->code != 0) {
        KLORToast::showErrorWithText(error->message.value_or(""));
        return;
      }
      platform::NotificationCenter::default_center().post(kAddNewDeviceEvent);
      if (block) block(device);
    });
  });
}

void ZTAddDeviceViewController::addLocalDeviceWithBlock(DeviceBlock block) {
  const auto record = localParamCheck();
  if (!record) return;
  // Shown only after the checks pass; addDeviceOnQueue dismisses it on both outcomes.
  KLORProgressHUD::showLoading();
  auto device = std::make_shared<ZTDeviceInfoBean>();
  // The stream types are written both to the device and to its local record.
  device->setLiveStreamType(localLiveStreamType);
  device->setRecordingStreamType(localRecordingStreamType);
  record->liveStreamType = localLiveStreamType;
  record->recordingStreamType = localRecordingStreamType;
  device->setLocalDeviceInfo(record);
  addDeviceOnQueue(device, nullptr, std::move(block));
}

// ---- cloud add -----------------------------------------------------------------

void ZTAddDeviceViewController::showLoginAccountAlertView() {
  auto alert = std::make_shared<ui::AlertView>(
      "", ui::localized("添加该设备需要先登录云账号，是否继续？"), ui::localized("否"),
      std::vector<std::string>{ui::localized("是")},
      [this, alive = std::weak_ptr<bool>(alive_)](ui::AlertView&, int index) {
        auto l = alive.lock();
        // Index 1 is 是; 否, the cancel button, and a gone page do nothing.
        if (!l || !*l || index != 1) return;
        if (auto* nav = navigation_controller())
          nav->push(ZTChooseAddDeviceTypeHost::pageForScene("CloudLoginViewController"), true);
      });
  alert->show();
}

void ZTAddDeviceViewController::bindCloundDeviceWithBlock(DeviceBlock block) {
  const std::string name = ZTPublicUtil::modifyDeviceName(cloudDeviceNameTextField->text());
  const std::string serial = QrCodeTextField->text();
  // Nothing is shown when a check fails, and no HUD is started.
  if (!ZTVerifyInputUtil::verifyDeviceName(name) || !ZTVerifyInputUtil::verifySerialNumber(serial)) return;
  KLORProgressHUD::showLoading();
  std::weak_ptr<bool> alive = alive_;
  ZTHttpApi::bindDeviceWithSerialNumber(serial, name, progressHudErrorHandler,
                                        [this, alive, block](const KLORHttpResponse& r) {
                                          auto l = alive.lock();
                                          const auto* bean = r.record<ZTCloudDeviceBean>();
                                          // Without a live page or a decoded record, only the HUD
                                          // is dismissed.
                                          if (!l || !*l || !bean) {
                                            KLORProgressHUD::dismiss();
                                            return;
                                          }
                                          getCloudDevicePassword(*bean, block);
                                        });
}

// Looks the bound device up by its deviceWqName so that the full cloud record can be added.
void ZTAddDeviceViewController::getCloudDevicePassword(const ZTCloudDeviceBean& bound, DeviceBlock block) {
  std::weak_ptr<bool> alive = alive_;
  ZTHttpApi::getDeviceInfoListWithDeviceName(
      bound.deviceWqName, progressHudErrorHandler, [this, alive, block](const KLORHttpResponse& r) {
        // A query by name may answer the one record itself rather than a
        // list holding it; both name the device.
        const auto* records = r.records<ZTCloudDeviceInfoBean>();
        // Takes the front of a list, null for an empty list, or the single record when no list
        // came back.
        const ZTCloudDeviceInfoBean* first =
            records ? (records->empty() ? nullptr : &records->front()) : r.record<ZTCloudDeviceInfoBean>();
        auto l = alive.lock();
        if (!first || !l || !*l) {
          // The binding stays: the next cloud reload lists the device.
          KLORProgressHUD::dismiss();
          KLORToast::showErrorWithText(ui::localized("添加失败"));
          return;
        }
        addCloudDevice(*first, block);
      });
}

// The cloud record is copied into a new const bean, so the device does not depend on the caller's
// reference.
void ZTAddDeviceViewController::addCloudDevice(const ZTCloudDeviceInfoBean& cloud, DeviceBlock block) {
  auto device = std::make_shared<ZTDeviceInfoBean>();
  device->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(cloud));
  device->setLiveStreamType(cloudLiveStreamType);
  device->setRecordingStreamType(cloudRecordingStreamType);
  const int32_t live = cloudLiveStreamType, recording = cloudRecordingStreamType;
  const std::string serial = cloud.serialNumber;
  addDeviceOnQueue(
      device,
      [live, recording, serial] {
        auto& storage = ZTAppStorage::sharedInstance();
        storage.writeCloudDeviceLiveStreamType(live, serial);
        storage.writeCloudDeviceRecordStreamType(recording, serial);
      },
      std::move(block));
}

// ---- actions ---------------------------------------------------------------------

void ZTAddDeviceViewController::onSaveButtonClick() {
  // Goes back only when the page still exists and a device was added.
  std::weak_ptr<bool> alive = alive_;
  auto back = [this, alive](const ZTDeviceInfoRef& device) {
    if (auto l = alive.lock(); l && *l && device) onNavigationBackButtonClick();
  };
  // The address and DDNS ways add locally with no cloud login; the cloud way needs a login first.
  if (isDeviceType(kAddWayAddress) || isDeviceType(kAddWayDDNS)) {
    addLocalDeviceWithBlock(back);
    return;
  }
  if (!ZTAppStorage::sharedInstance().isLogin()) {
    showLoginAccountAlertView();
    return;
  }
  bindCloundDeviceWithBlock(back);
}

void ZTAddDeviceViewController::onStartLocalLiveButtonClick() {
  std::weak_ptr<bool> alive = alive_;
  addLocalDeviceWithBlock([this, alive](const ZTDeviceInfoRef& device) {
    auto l = alive.lock();
    if (!l || !*l) return;
    // DVRType 2 opens the camera chooser for that device; any other type opens the live page on
    // its channels.
    if (device->DVRType() == 2)
      jumpCameraListViewControllerWithDevice(device);
    else
      jumpLiveViewControllerWithDevice(device);
  });
}

void ZTAddDeviceViewController::onStartCloudLiveButtonClick() {
  if (!ZTAppStorage::sharedInstance().isLogin()) {
    showLoginAccountAlertView();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  bindCloundDeviceWithBlock([this, alive](const ZTDeviceInfoRef& device) {
    auto l = alive.lock();
    if (!l || !*l) return;
    // A DVRType 2 cloud device only logs here and navigates nowhere.
    if (device->DVRType() == 2) {
      PELORA_LOG_INFO("need jump to devielist");
      return;
    }
    jumpLiveViewControllerWithDevice(device);
  });
}

void ZTAddDeviceViewController::onQrCodeButtonClick() {
  auto scan = ZTChooseAddDeviceTypeHost::pageForScene(kScanQRCodeScene);
  // The scan page is set to type 1 only when it is the expected page type.
  if (auto* typed = dynamic_cast<ZTScanQRCodeTypePage*>(scan.get())) typed->initWithType(1);
  if (auto* nav = navigation_controller()) nav->push(scan, true);
}

void ZTAddDeviceViewController::onNavigationBackButtonClick() {
  auto* nav = navigation_controller();
  if (!nav) return;
  // Pops to the first add-type host found from the bottom of the stack; with none, the page stays.
  for (const auto& page : nav->view_controllers()) {
    if (dynamic_cast<ZTChooseAddDeviceTypeHost*>(page.get())) {
      nav->pop_to(page.get(), true);
      return;
    }
  }
}

// ---- start live ------------------------------------------------------------------

void ZTAddDeviceViewController::jumpLiveViewControllerWithDevice(const ZTDeviceInfoRef& device) {
  // A device without an id asks for the channels of an empty id.
  auto list = channels->onlineChannelInfoListByDeviceId(device->deviceId().value_or(""));
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTLiveViewController");
  auto* live = dynamic_cast<ZTLiveViewController*>(page.get());
  if (!live) return;
  live->initialList = std::move(list);
  // The live page is given the full screen frame before it is pushed.
  live->view()->set_frame(ui::Screen::bounds());
  if (auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller()))
    nav->jumpToNextViewController(page);
}

void ZTAddDeviceViewController::jumpCameraListViewControllerWithDevice(const ZTDeviceInfoRef& device) {
  auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller());
  if (!nav) return;
  // An existing live page in this stack is reused. Otherwise, a new live section is instantiated
  // with an empty initial list and pushed, and its own stack is used from then on.
  ZTLiveViewController* live = nav->getViewControllerWithClass<ZTLiveViewController>();
  ui::NavigationController* liveNav = nav;
  if (!live) {
    auto section = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("LiveNavigationController"));
    if (!section) return;
    live = section->getViewControllerWithClass<ZTLiveViewController>();
    if (live) {
      live->initialList.clear();
      live->view()->set_frame(ui::Screen::bounds());
    }
    nav->jumpToNextViewController(section);
    liveNav = section.get();
  }
  // Each call builds a new chooser bound to the live page as its delegate, in mode 1.
  auto chooser = [live] {
    auto page = ZTChooseAddDeviceTypeHost::pageForScene("ZTLiveCameraListViewController");
    if (auto* list = dynamic_cast<ZTCameraListForDevice*>(page.get())) {
      list->setLiveDelegate(live);
      list->setCameraListMode(1);
    }
    return page;
  };
  // The live section's camera chooser, then one on this server alone above it.
  std::shared_ptr<ui::ViewController> first;
  // The loop keeps the last matching page, so the pop goes to the topmost chooser in the stack. If
  // there is none, a new chooser is pushed without animation.
  for (const auto& page : liveNav->view_controllers())
    if (dynamic_cast<ZTCameraListForDevice*>(page.get())) first = page;
  if (first) {
    liveNav->pop_to(first.get(), false);
  } else {
    liveNav->push(chooser(), false);
  }
  // This device's chooser goes on top in local VMS callback mode and is the only animated push.
  auto mine = chooser();
  if (auto* list = dynamic_cast<ZTCameraListForDevice*>(mine.get())) {
    list->setIsLocalVMSCallBack(true);
    list->resetCamerListViewControllerWithDevideInfo(device);
  }
  liveNav->push(mine, true);
}

void registerAddDeviceScenes() {
  // Registers a factory that builds a new page for kAddDeviceScene under that identifier's
  // storyboard.
  const std::string id = kAddDeviceScene;
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id,
                         [] { return std::make_shared<ZTAddDeviceViewController>(); });
}

}  // namespace pelora::app
