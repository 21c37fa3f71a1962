/*
 * Runs the device-sharing screen, where a segmented control switches between two forms laid over
 * one another: sharing with typed account names, and sharing through a password-protected QR code.
 * init_views builds both forms and the overlays, init_listener wires the segment and the text
 * delegates, and load_data fills the device name, a default end date and the list of device users.
 * Both forms read one end date and one permission user, mirrored into their fields by
 * datePickerTureWithTimeString and setPermission. The QR path asks the service for an id, draws
 * and writes the picture under that id, and swaps the device's stored record. Every network and
 * sheet callback holds only a weak pointer, so a closed screen just drops the reply.
 */
#include "app/account/share/zt_share_device_view_controller.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/account/share/qr_code_generator.h"
#include "app/account/share/zt_device_qr_code_record_view_controller.h"
#include "app/account/share/zt_qr_code_model.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/dates/zt_date.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_title_column.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/qrcode/zt_qr_code.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "app/foundation/verify/zt_verify_input_util.h"
#include "platform/media/image/image_io.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace {

// The height of every row and main button; the forms step their y by it.
constexpr double kRowHeight = 44;
// The side inset; fields and buttons fill the width less twice this.
constexpr double kMargin = 15;
// The tint of the form switch.
const ui::Color kTint = ui::Color{74 / 255.0, 150 / 255.0, 225 / 255.0, 1};

// The rows' title column: as wide as its widest title needs in the desktop's
// language ("Sharing rights" more than "共享权限"), in the labels' font.
double titleWidth() {
  std::vector<std::string> titles;
  for (const char* key : {"有效期", "共享权限", "共享用户", "共享密码"}) titles.push_back(ui::localized(key));
  return titleColumnWidth(ui::Font(), titles, 90, ui::Screen::bounds().width() * 0.4);
}

std::shared_ptr<ui::Label> titleLabel(ui::View& parent, double y, const std::string& text) {
  // Two lines let a long localized title wrap inside the fixed row height.
  auto l = std::make_shared<ui::Label>(ui::Rect{kMargin, y, titleWidth(), kRowHeight});
  l->set_text(text);
  l->set_number_of_lines(2);
  parent.add_subview(l);
  return l;
}

// Shows text only; the row button added later over the same frame takes the taps.
std::shared_ptr<ui::TextField> readOnlyField(ui::View& parent, double y, double width) {
  auto f = std::make_shared<ui::TextField>(ui::Rect{kMargin + titleWidth(), y, width - 2 * kMargin - titleWidth(), kRowHeight});
  f->set_user_interaction_enabled(false);
  parent.add_subview(f);
  return f;
}

// Same frame as readOnlyField, so the whole value area of a row opens its chooser.
std::shared_ptr<ui::Button> rowButton(ui::View& parent, double y, double width, int tag, std::function<void()> action) {
  auto b = std::make_shared<ui::Button>(ui::Rect{kMargin + titleWidth(), y, width - 2 * kMargin - titleWidth(), kRowHeight});
  b->set_tag(tag);
  b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  parent.add_subview(b);
  return b;
}

std::shared_ptr<ui::Button> mainButton(ui::View& parent, double y, double width, const std::string& title, int tag,
                                       std::function<void()> action) {
  auto b = std::make_shared<ui::Button>(ui::Rect{kMargin, y, width - 2 * kMargin, kRowHeight});
  b->set_title(title);
  b->set_title_color(theme::mainButtonTitleColor());
  b->set_tag(tag);
  b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  parent.add_subview(b);
  return b;
}

// Keeps empty pieces: "u1;u2" gives two items, "u1;" gives "u1" and "", and an empty text gives
// one empty item.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == sep) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// A text's truth as the reply means it: "true", "yes" or a number other
// than 0, after leading blanks.
bool textBoolValue(const std::string& text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return false;
  const char c = text[i];
  if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
  // A sign is skipped, then leading zeros: "-007" is true, "+000" and "0" are false, and "no" or
  // "false" are false.
  if (c == '+' || c == '-') ++i;
  while (i < text.size() && text[i] == '0') ++i;
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace

// The text encoded in the QR picture; qrid "ab12" gives {"type":"share","qrid":"ab12"}. The id is
// put in unescaped, and saveQRCode checks it with isValidQRCodeId before drawing.
std::string shareQRCodeText(const std::string& qrid) { return R"({"type":"share","qrid":")" + qrid + R"("})"; }

// ---- set-up --------------------------------------------------------------------

void ZTShareDeviceViewController::init_data() { ZTBaseViewController::init_data(); }

// Must run before init_listener and load_data, which use the views and fields made here.
void ZTShareDeviceViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("设备共享"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = root.bounds().width();

  deviceNameLabel = std::make_shared<ui::Label>(ui::Rect{kMargin, 10, w - 2 * kMargin, 30});
  root.add_subview(deviceNameLabel);
  switchViewControl = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"共享给用户", "共享二维码"});
  switchViewControl->set_frame({kMargin, 45, w - 2 * kMargin, 32});
  switchViewControl->set_tag(kShareSwitchControlTag);
  root.add_subview(switchViewControl);

  shareView = buildShareForm(w);
  QRCodeView = buildQRCodeForm(w);
  // Both forms share one frame; only the visibility set by showShareView or showQRCodeView tells
  // them apart.
  root.add_subview(shareView);
  root.add_subview(QRCodeView);
  // The overlays are added after the forms, so they lie above them when shown.
  buildOverlays();

  // Step 2 of the set-up: the main buttons, the segments, the account form.
  UIButtonKLOR::setMainButtonBackgroundImages(*shareButton);
  UIButtonKLOR::setMainButtonBackgroundImages(*generateButton);
  // The first segment is selected and its form shown, so control and form agree at start.
  switchViewControl->set_selected_index(0);
  switchViewControl->set_tint(kTint);
  showShareView();
}

// The rows both forms have: the end date and the device user, each a
// read-only field under a button that opens its chooser.
void ZTShareDeviceViewController::addExpiryAndPermissionRows(ui::View& form, double& y, double w, int expiryTag,
                                                             int permissionTag,
                                                             std::shared_ptr<ui::TextField>& expiry,
                                                             std::shared_ptr<ui::TextField>& permission,
                                                             std::shared_ptr<ZTBaseItemButton>& button,
                                                             std::shared_ptr<ui::ImageView>& guide) {
  // Leaves y two rows further down, so the caller places its next row right under these.
  titleLabel(form, y, "有效期");
  expiry = readOnlyField(form, y, w);
  rowButton(form, y, w, expiryTag, [this] { onChangeExpirationTimeButtonClick(); });
  y += kRowHeight;
  titleLabel(form, y, "共享权限");
  permission = readOnlyField(form, y, w);
  button = rowButton(form, y, w, permissionTag, [this] { onChangePermissionButtonClick(); });
  // Right edge of the permission row, 16 points down, so the 12-point arrow sits centred in the
  // 44-point row.
  guide = std::make_shared<ui::ImageView>(ui::Rect{w - kMargin - 12, y + 16, 12, 12});
  // The grey arrow of a list row ("right_arrow" is white, for the live tool bar).
  guide->set_image(ui::Image::named("箭头右"));
  form.add_subview(guide);
  y += kRowHeight;
}

std::shared_ptr<ui::View> ZTShareDeviceViewController::buildShareForm(double w) {
  // Rows at y 0, 44 and 88; after the 30-point gap the share button sits at 162 and ends at 206,
  // inside the 320 height.
  auto form = std::make_shared<ui::View>(ui::Rect{0, 90, w, 320});
  double y = 0;
  titleLabel(*form, y, "共享用户");
  shareUserNameLabel = std::make_shared<ui::Label>(ui::Rect{kMargin + titleWidth(), y, w - 2 * kMargin - titleWidth(), kRowHeight});
  form->add_subview(shareUserNameLabel);
  rowButton(*form, y, w, kShareAddUsersButtonTag, [this] { onAddSharedUsersButtonClick(); });
  y += kRowHeight;
  addExpiryAndPermissionRows(*form, y, w, kShareExpirationButtonTag, kSharePermissionButtonTag, expirationTimeTextField,
                             permissionTextField, permissionButton, permissionGuideImage);
  // The gap between the last row and the main button.
  y += 30;
  shareButton = mainButton(*form, y, w, "共享", kShareShareButtonTag, [this] { onShareButtonClick(); });
  return form;
}

std::shared_ptr<ui::View> ZTShareDeviceViewController::buildQRCodeForm(double w) {
  auto form = std::make_shared<ui::View>(ui::Rect{0, 90, w, 320});
  double y = 0;
  addExpiryAndPermissionRows(*form, y, w, kShareQRExpirationButtonTag, kShareQRPermissionButtonTag,
                             QRExpirationTimeTextField, QRPermissionTextField, QRPermissionButton,
                             QRPermissionGuideImage);
  titleLabel(*form, y, "共享密码");
  // Narrower by one row height to leave a square for the show button at the row's right end.
  confirmPasswordTextField =
      std::make_shared<ui::TextField>(ui::Rect{kMargin + titleWidth(), y, w - 2 * kMargin - titleWidth() - kRowHeight, kRowHeight});
  confirmPasswordTextField->set_tag(kSharePasswordFieldTag);
  confirmPasswordTextField->set_placeholder("请输入共享密码");
  confirmPasswordTextField->set_secure(true);
  form->add_subview(confirmPasswordTextField);
  // Its normal title reads "显示" and its selected title "隐藏", so selected means the password is in
  // plain text.
  showButton = std::make_shared<ui::Button>(ui::Rect{w - kMargin - kRowHeight, y, kRowHeight, kRowHeight});
  showButton->set_title("显示");
  showButton->set_title("隐藏", ui::kStateSelected);
  showButton->set_tag(kShareShowButtonTag);
  showButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onShowPasswordButtonClick(); });
  form->add_subview(showButton);
  // The password row is at 88, so the generate button lands at 162, as in the share form.
  y += kRowHeight + 30;
  generateButton = mainButton(*form, y, w, "生成二维码", kShareGenerateButtonTag, [this] { onGenerateButtonClick(); });
  return form;
}

void ZTShareDeviceViewController::buildOverlays() {
  ui::View& root = *view();
  const ui::Rect all = root.bounds();
  // A half-black cover over the whole screen; it is hidden until onAddSharedUsersButtonClick shows
  // it.
  shareBgView = std::make_shared<ui::View>(all);
  shareBgView->set_background_color(ui::Color::black().with_alpha(0.5));
  shareTextView = std::make_shared<ui::TextView>(ui::Rect{kMargin, 80, all.width() - 2 * kMargin, 120});
  shareBgView->add_subview(shareTextView);
  // Cancel and OK each take half of the inner width, side by side at y 210.
  auto cancel = std::make_shared<ui::Button>(ui::Rect{kMargin, 210, (all.width() - 2 * kMargin) / 2, kRowHeight});
  cancel->set_title("取消");
  cancel->set_title_color(ui::Color::white());
  cancel->set_tag(kShareUsersCancelButtonTag);
  cancel->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onShareCancelButtonClick(); });
  shareBgView->add_subview(cancel);
  auto ok = std::make_shared<ui::Button>(
      ui::Rect{kMargin + (all.width() - 2 * kMargin) / 2, 210, (all.width() - 2 * kMargin) / 2, kRowHeight});
  ok->set_title("确定");
  ok->set_title_color(ui::Color::white());
  ok->set_tag(kShareUsersTrueButtonTag);
  ok->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onTureButtonClick(); });
  shareBgView->add_subview(ok);
  shareBgView->set_hidden(true);
  root.add_subview(shareBgView);

  // Step 1 of the set-up: the date picker in its container on a dimmed backdrop.
  datePickerBgView = std::make_shared<ui::View>(all);
  datePickerBgView->set_background_color(ui::Color::black().with_alpha(0.5));
  // The picker container is pinned to the bottom 260 points; the picker keeps a fixed 320-point
  // width.
  datePickerView = std::make_shared<ui::View>(ui::Rect{0, all.height() - 260, all.width(), 260});
  datePicker = ZTDatePickerView::instanceView();
  datePicker->delegate = this;
  datePicker->set_background_color(ui::Color::white());
  datePicker->set_frame({0, 0, 320, 260});
  datePickerView->add_subview(datePicker);
  datePickerBgView->add_subview(datePickerView);
  datePickerBgView->set_hidden(true);
  root.add_subview(datePickerBgView);
}

void ZTShareDeviceViewController::init_listener() {
  ZTBaseViewController::init_listener();
  // Passes the new segment index; only 0 and 1 switch forms.
  switchViewControl->add_target(ui::ControlEvent::ValueChanged, [this](ui::Control&) {
    onSwitchShowViewControlClick(switchViewControl->selected_index());
  });
  // Routes typing in the recipient text view through should_change.
  confirmPasswordTextField->set_delegate(this);
  shareTextView->set_delegate(this);
}

void ZTShareDeviceViewController::load_data() {
  ZTBaseViewController::load_data();
  // With no device info or cloud record, the name label stays empty and the share and QR requests
  // send an empty device name.
  const auto cloud = deviceInfo ? deviceInfo->cloudDeviceInfo() : nullptr;
  if (cloud) deviceNameLabel->set_text(cloud->deviceName);
  // The default end: 30 days from now, cut to the minute.
  const tagSYRVEXTime t =
      ZTPublicUtil::getGregorianTimeStructWithDate(ZTDate(ZTDate::now().timeIntervalSince1970() + kDefaultShareSeconds));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", static_cast<int>(t.dwYear), static_cast<int>(t.dwMonth),
                static_cast<int>(t.dwDay), static_cast<int>(t.dwHour), static_cast<int>(t.dwMinute));
  expirationTimeTextField->set_text(text);
  QRExpirationTimeTextField->set_text(text);

  // Device users come as one text split on ";".
  const std::string users = cloud ? cloud->deviceUserName : "";
  // With no device user, both permission fields are empty, both choosers ignore taps and their
  // arrows are hidden.
  if (users.empty()) {
    setPermission("");
    for (const auto& b : {permissionButton, QRPermissionButton}) b->set_user_interaction_enabled(false);
    for (const auto& g : {permissionGuideImage, QRPermissionGuideImage}) g->set_hidden(true);
  } else {
    // "u1;u2" gives the list u1, u2, and u1 becomes the default permission.
    permissionArray = split(users, ';');
    setPermission(permissionArray.front());
  }
}

// An injected store wins over the shared one; finishQRCode passes the same pointer to the records
// screen.
ZTQRCodeDao& ZTShareDeviceViewController::qrCodeDao() const {
  return qrCodes ? *qrCodes : ZTQRCodeDao::sharedInstance();
}

// ---- forms and overlays -------------------------------------------------------

void ZTShareDeviceViewController::onSwitchShowViewControlClick(int segment) {
  // Any other index leaves the current form as it is.
  if (segment == 0)
    showShareView();
  else if (segment == 1)
    showQRCodeView();
}

void ZTShareDeviceViewController::showShareView() {
  shareView->set_hidden(false);
  QRCodeView->set_hidden(true);
}

void ZTShareDeviceViewController::showQRCodeView() {
  shareView->set_hidden(true);
  QRCodeView->set_hidden(false);
}

void ZTShareDeviceViewController::onAddSharedUsersButtonClick() {
  // Hides the date picker so only one overlay is visible, and puts the keyboard on the recipient
  // text.
  shareBgView->set_hidden(false);
  datePickerBgView->set_hidden(true);
  shareTextView->become_first_responder();
}

// Commits the typed recipients; an empty text keeps the overlay open with an error.
void ZTShareDeviceViewController::onTureButtonClick() {
  const std::string text = shareTextView->text();
  if (NSStringVerify::isEmpty(text)) {
    KLORToast::showErrorWithText(ui::localized("请添加共享用户"));
    return;
  }
  shareUserNameLabel->set_text(text);
  sharedUser = text;
  shareTextView->resign_first_responder();
  shareBgView->set_hidden(true);
}

// Restores the last committed recipients, so edits since the overlay opened are dropped.
void ZTShareDeviceViewController::onShareCancelButtonClick() {
  shareTextView->set_text(sharedUser);
  shareTextView->resign_first_responder();
  shareBgView->set_hidden(true);
}

// Opened from either form; the chosen date goes to both.
void ZTShareDeviceViewController::onChangeExpirationTimeButtonClick() {
  datePickerBgView->set_hidden(false);
  shareBgView->set_hidden(true);
}

// Writes both forms' fields, so the share and QR forms always carry the same end date.
void ZTShareDeviceViewController::datePickerTureWithTimeString(const std::string& text) {
  expirationTimeTextField->set_text(text);
  QRExpirationTimeTextField->set_text(text);
  datePickerBgView->set_hidden(true);
}

void ZTShareDeviceViewController::datePickerCancel() { datePickerBgView->set_hidden(true); }

// Both forms always show the same permission user.
void ZTShareDeviceViewController::setPermission(const std::string& user) {
  permissionTextField->set_text(user);
  QRPermissionTextField->set_text(user);
}

void ZTShareDeviceViewController::onChangePermissionButtonClick() {
  // No device users means no sheet.
  if (permissionArray.empty()) return;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The platform's sheet counts its other buttons from 0 and puts cancel
  // last; the page counts cancel as 0 and the users from 1.
  const int64_t users = static_cast<int64_t>(permissionArray.size());
  // The sheet is held in a member while it is shown.
  permissionSheet = std::make_shared<ui::ActionSheet>(
      ui::localized("共享权限"), ui::localized("取消"), "", permissionArray, [weak, users](ui::AlertView&, int index) {
        auto self = std::dynamic_pointer_cast<ZTShareDeviceViewController>(weak.lock());
        if (!self) return;
        // With three users, tapping the second gives sheet index 1 and page index 2, which picks
        // permissionArray[1]; cancel, at sheet index 3, maps to 0 and is ignored.
        self->actionSheetClickedButtonAtIndex(index >= 0 && index < users ? index + 1 : 0);
      });
  permissionSheet->show();
}

// Takes 1-based indexes; 0 (cancel) and anything past the list change nothing.
void ZTShareDeviceViewController::actionSheetClickedButtonAtIndex(int64_t index) {
  if (index <= 0 || index > static_cast<int64_t>(permissionArray.size())) return;
  setPermission(permissionArray[static_cast<size_t>(index - 1)]);
}

// Takes 0-based rows, unlike actionSheetClickedButtonAtIndex; rows out of range are ignored.
void ZTShareDeviceViewController::didSelectRow(int64_t row) {
  if (row < 0 || row >= static_cast<int64_t>(permissionArray.size())) return;
  setPermission(permissionArray[static_cast<size_t>(row)]);
}

// Allows ASCII letters, digits and . ; @ _ - +, so several accounts can be typed split by ";". An
// empty text passes, which lets deletions through.
bool ZTShareDeviceViewController::isRecipientText(const std::string& text) {
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == ';' || c == '@' || c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Return closes the keyboard instead of adding a line break; a pasted text with any other
// character is refused whole.
bool ZTShareDeviceViewController::should_change(ui::TextView& view, ui::TextRange, const std::string& replacement) {
  if (replacement == "\n") {
    view.resign_first_responder();
    return false;
  }
  return isRecipientText(replacement);
}

void ZTShareDeviceViewController::did_end_editing(ui::TextView&) {}

// Flips the selected state and sets secure entry to its opposite, so the field's text shows
// exactly when the button reads "隐藏".
void ZTShareDeviceViewController::onShowPasswordButtonClick() {
  showButton->set_selected(!showButton->selected());
  confirmPasswordTextField->set_secure(!showButton->selected());
  confirmPasswordTextField->resign_first_responder();
}

// ---- expiry --------------------------------------------------------------------

std::optional<int32_t> ZTShareDeviceViewController::secondsUntil(const std::string& dateText, double now) {
  // The field text must parse in kShareExpirationFormat; text that does not parse gives no value.
  const platform::DateFormatter formatter(kShareExpirationFormat);
  const std::optional<double> end = formatter.parse(dateText);
  if (!end) return std::nullopt;
  // Truncates toward zero: an end 90.7 seconds away gives 90, and one 0.5 seconds past gives 0,
  // which checkedExpiry still accepts.
  const double seconds = std::trunc(*end - now);
  // Values beyond int32 are clamped to its ends, so a far date becomes the int32 maximum instead
  // of overflowing.
  if (seconds > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (seconds < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(seconds);
}

std::optional<int32_t> ZTShareDeviceViewController::checkedExpiry(const ui::TextField& field) {
  const std::optional<int32_t> seconds = secondsUntil(field.text(), ZTDate::now().timeIntervalSince1970());
  // A moment equal to now passes; one before it, or no date at all, does not.
  if (!seconds || *seconds < 0) {
    KLORToast::showWithText(ui::localized("有效期须晚于当前时间"));
    return std::nullopt;
  }
  return seconds;
}

// ---- share to accounts -------------------------------------------------------------

void ZTShareDeviceViewController::onShareButtonClick() {
  // sharedUser is set only by onTureButtonClick, so the overlay must have been confirmed first.
  if (sharedUser.empty()) {
    KLORToast::showErrorWithText(ui::localized("请添加共享用户"));
    return;
  }
  // Shows its own toast on a bad date, so this just stops.
  const std::optional<int32_t> seconds = checkedExpiry(*expirationTimeTextField);
  if (!seconds) return;
  const auto cloud = deviceInfo ? deviceInfo->cloudDeviceInfo() : nullptr;
  // Dismissed at the start of the reply handler.
  KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTHttpApi::shareDeviceWithDeviceName(
      cloud ? cloud->deviceWqName : "", sharedUser, *seconds, permissionTextField->text(), "",
      progressHudErrorHandler, [weak](const KLORHttpResponse& r) {
        KLORProgressHUD::dismiss();
        auto self = std::dynamic_pointer_cast<ZTShareDeviceViewController>(weak.lock());
        // On "Ok" the toast shows even if the screen has closed, and the pop happens only while it
        // is still on a stack. Other info values only dismiss the loading indicator.
        if (r.info == "Ok") {
          KLORToast::showWithText(ui::localized("共享成功"));
          if (self && self->navigation_controller()) self->navigation_controller()->pop(true);
        } else if (r.info == "POk") {
          // One line per recipient that failed, in the reply's order.
          std::vector<ZTShareCloudDeviceBean> failed;
          // The reply may carry a list or a single record; both become the same list.
          if (const auto* list = r.records<ZTShareCloudDeviceBean>())
            failed = *list;
          else if (const auto* one = r.record<ZTShareCloudDeviceBean>())
            failed.push_back(*one);
          std::string lines;
          for (const auto& f : failed) {
            // Codes 15 and 24 get their own messages, and any other code the general failure text.
            const char* reason = f.errorCode == 15   ? "该用户名未注册"
                                 : f.errorCode == 24 ? "共享对象和设备所有者不能相同"
                                                     : "共享失败";
            lines += ui::localized("分享至") + ":" + f.dest + " " + ui::localized("失败") + ":" +
                     ui::localized(reason) + "\n";
          }
          KLORToast::showWithText(lines);
        }
      });
}

// ---- share QR code -------------------------------------------------------------------

void ZTShareDeviceViewController::onGenerateButtonClick() {
  // The password is checked before the date; either failing stops before any request.
  if (!ZTVerifyInputUtil::verifyNewPassword(confirmPasswordTextField->text(), std::nullopt)) return;
  if (!checkedExpiry(*QRExpirationTimeTextField)) return;
  generateAndSaveQRCodeWithAlertView(false);
}

void ZTShareDeviceViewController::generateAndSaveQRCodeWithAlertView(bool afterQuestion) {
  // Computed again from the current time, so the second request after the cover question sends a
  // fresh count. A date that does not parse sends "0".
  const std::optional<int32_t> seconds =
      secondsUntil(QRExpirationTimeTextField->text(), ZTDate::now().timeIntervalSince1970());
  const auto cloud = deviceInfo ? deviceInfo->cloudDeviceInfo() : nullptr;
  // The second round comes from the cover alert and shows no loading indicator, so it dismisses
  // none either.
  if (!afterQuestion) KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTHttpApi::generateQRCodeWithDeviceName(
      cloud ? cloud->deviceWqName : "", QRPermissionTextField->text(), std::to_string(seconds.value_or(0)),
      NSStringCoding::md5String32(confirmPasswordTextField->text()), coverFlag ? "true" : "false",
      progressHudErrorHandler, [weak, afterQuestion](const KLORHttpResponse& r) {
        if (!afterQuestion) KLORProgressHUD::dismiss();
        auto self = std::dynamic_pointer_cast<ZTShareDeviceViewController>(weak.lock());
        if (!self) return;
        const auto* reply = r.record<ZTCreateQRCodeBean>();
        // A reply with no record leaves qrid empty, and saveQRCode then checks it with
        // isValidQRCodeId.
        self->qrid = reply ? reply->qrid : "";
        self->existFlag = reply && textBoolValue(reply->exist);
        // The picture and record are saved before the cover question, so they exist whether or not
        // the user confirms.
        if (!self->saveQRCode()) return;
        // The second round always finishes, so the question is asked at most once per tap.
        if (afterQuestion || !self->existFlag)
          self->finishQRCode();
        else
          self->askToCover();
      });
}

// Returns false after its own error toast; on true, qrid has a picture file and a stored record.
bool ZTShareDeviceViewController::saveQRCode() {
  const auto cloud = deviceInfo ? deviceInfo->cloudDeviceInfo() : nullptr;
  const std::string serial = cloud ? cloud->serialNumber : "";
  // The qrid names a file: one the store would refuse is never used as a path.
  if (!isValidQRCodeId(qrid)) {
    PELORA_LOG_WARN("share QR code: the service's id is no file name");
    KLORToast::showErrorWithText(ui::localized("二维码生成失败"));
    return false;
  }
  const std::string folder = ZTQRCodeModel::folderPath();
  const std::string fileName = qrid + ".png";
  // The file is named after the service's id, e.g. qrid "ab12" gives "ab12.png" in the model's
  // folder.
  const std::string path = (std::filesystem::path(folder) / fileName).string();
  const ui::Image image = QRCodeGenerator::qrImageForString(shareQRCodeText(qrid), kShareQRImageSize,
                                                            QRCodeGenerator::kPointSquare,
                                                            QRCodeGenerator::kPositionNormal, ui::Color::black());
  // An empty picture skips encoding, and the empty result is reported below as a drawing failure.
  const std::vector<uint8_t> png = image.empty() ? std::vector<uint8_t>() : media::encode_png(image);
  std::error_code ec;
  // Errors are kept in ec and not checked; a folder that could not be made shows up as a failed
  // write.
  std::filesystem::create_directories(folder, ec);
  // The write goes through atomic_write_file, so the path holds a whole old file or a whole new
  // one.
  if (png.empty() || !platform::atomic_write_file(path, std::string(png.begin(), png.end()))) {
    PELORA_LOG_WARN("share QR code: the picture could not be %s", png.empty() ? "drawn" : "written");
    KLORToast::showErrorWithText(ui::localized("二维码生成失败"));
    return false;
  }

  // The device's earlier code goes, with the picture its record names
  // (unless that is the one just written).
  ZTQRCodeDao& dao = qrCodeDao();
  if (dao.existQRCodeDeviceSerialNumber(serial)) {
    // The old picture is deleted only when its name differs from the new one and is exactly its
    // own valid qrid plus ".png", so no path is built from an unchecked name.
    if (const auto old = dao.queryQRCodeWithSerialNumber(serial);
        old && old->fileName && *old->fileName != fileName && old->qrid && isValidQRCodeId(*old->qrid) &&
        *old->fileName == *old->qrid + ".png") {
      std::filesystem::remove(std::filesystem::path(folder) / *old->fileName, ec);
    }
    // The old record goes even when its picture is kept, so a device has one stored code at a
    // time.
    dao.deleteQRCodeWithDeviceSerialNumber(serial);
  }
  ZTQRCodeBean code;
  code.deviceName = deviceNameLabel->text();
  code.expirationTime = QRExpirationTimeTextField->text();
  code.serialNumber = serial;
  code.creationDate = ZTPublicUtil::getDateStringWithDate(ZTDate::now());
  code.fileName = fileName;
  code.size = static_cast<int64_t>(png.size());
  code.qrid = qrid;
  // If the record cannot be stored, the new picture is removed so no file is left without a
  // record.
  if (!dao.insertQRCode(code)) {
    std::filesystem::remove(path, ec);
    KLORToast::showErrorWithText(ui::localized("二维码生成失败"));
    return false;
  }
  return true;
}

void ZTShareDeviceViewController::finishQRCode() {
  // The toast is queued on the main queue rather than shown here.
  platform::main_queue_async([] { KLORToast::showWithText(ui::localized("二维码生成成功")); });
  auto records = std::make_shared<ZTDeviceQRCodeRecordViewController>();
  // The records screen gets the same injected store, so it lists what was just saved.
  records->qrCodes = qrCodes;
  if (auto* nav = navigation_controller()) nav->push(records, true);
}

void ZTShareDeviceViewController::askToCover() {
  // Closes the keyboard so it does not cover the alert.
  confirmPasswordTextField->resign_first_responder();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  coverAlert = std::make_shared<ui::AlertView>(
      ui::localized("二维码覆盖"), ui::localized("该设备共享二维码已存在，是否覆盖？"), ui::localized("取消"),
      std::vector<std::string>{ui::localized("确认")}, [weak](ui::AlertView&, int index) {
        if (auto self = std::dynamic_pointer_cast<ZTShareDeviceViewController>(weak.lock()))
          self->alertViewClickedButtonAtIndex(index);
      });
  coverAlert->show();
}

// Only index 1 (confirm) goes on; cancel and any other index leave the saved code as it is.
void ZTShareDeviceViewController::alertViewClickedButtonAtIndex(int64_t index) {
  if (index != 1) return;
  // Stays set, so later requests from this screen also ask the service to cover.
  coverFlag = true;
  generateAndSaveQRCodeWithAlertView(true);
}

// Registers a factory under the "Device" group that makes a new controller on each call.
void registerShareDeviceScenes() {
  ui::SceneRegistry::add("Device", "ZTShareDeviceViewController",
                         [] { return std::make_shared<ZTShareDeviceViewController>(); });
}

}  // namespace pelora::app
