/*
 * Builds the cloud account page (a user-name row, an address row, a password row, rows for
 * devices, QR code records and share records, and a log-out button) and the password change page.
 * The account page fills its labels from the stored user and the service area in load_data, and
 * updateUsername and updatePhoneNumberOrEmail let other pages change those labels later. Log-out
 * clears the stored digest at once, deletes the cloud devices and both favourites groups on a
 * background queue, and then swaps in the login navigation on the main queue. The password page
 * runs its checks in a fixed order before it sends the new digest, and then writes that digest
 * into the stored user and into each remembered account name. registerCloudAccountScenes makes
 * these pages available by identifier.
 */
#include "app/account/profile/zt_cloud_account_view_controller.h"

#include "app/account/login/zt_account_controls.h"
#include "app/account/login/zt_account_model.h"
#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/account/profile/zt_cloud_sign_up_view_controller.h"
#include "app/account/share/zt_device_qr_code_record_view_controller.h"
#include "app/account/shares/zt_device_share_record_view_controller.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/zt_verify_input_util.h"
#include "app/live/model/zt_live_model.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// Height of every row, field and button on both pages; the layouts step y by it, plus gaps of 10,
// 16, 30 or 40 between groups.
constexpr double kRowHeight = 44;

// A white row across the page; a tap anywhere on it runs `action`.
std::shared_ptr<ui::Button> row(ui::View& parent, double y, const std::string& title, int tag,
                                std::function<void()> action) {
  // The button has no title of its own. The title and the arrow are labels inside it with
  // interaction turned off, so a tap on them still reaches the button's action.
  auto b = accountTextButton(parent, {0, y, parent.bounds().width(), kRowHeight}, "", tag, std::move(action));
  b->set_background_color(ui::Color::white());
  b->set_border(0.5, ui::Color::rgb(225, 225, 225));
  // The title takes the row up to its arrow ("Change password" needs more
  // than "修改密码").
  auto l = accountLabel(*b, {15, 0, parent.bounds().width() - 50, kRowHeight}, title);
  l->set_user_interaction_enabled(false);
  auto arrow = accountLabel(*b, {parent.bounds().width() - 30, 0, 20, kRowHeight}, "›");
  arrow->set_user_interaction_enabled(false);
  return b;
}

// A secure account field inset 20 points on each side and one row high, e.g. 335 wide on a
// 375-wide screen.
std::shared_ptr<ui::TextField> passwordField(ui::View& parent, double y, const std::string& placeholder, int tag) {
  auto f = app::accountTextField(parent, {20, y, parent.bounds().width() - 40, kRowHeight}, tag);
  f->set_placeholder(placeholder);
  f->set_secure(true);
  return f;
}

}  // namespace

// ---- the account page ---------------------------------------------------------------

void ZTCloudAccountViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  set_title(ui::localized("云账号"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = root.bounds().width();
  double y = 16;
  // The value label runs from x 110 to 40 points short of the right edge, e.g. 110 to 335 on a
  // 375-wide screen.
  auto nameRow = row(root, y, ui::localized("用户名"), kCloudAccountUserNameRowTag, [this] { onModifyUserNameButtonClick(); });
  usernameLabel = accountLabel(*nameRow, {110, 0, w - 150, kRowHeight}, "");
  usernameLabel->set_user_interaction_enabled(false);
  y += kRowHeight;
  // The address row gets no title here because the title depends on the area; load_data sets it.
  auto mobileRow = row(root, y, "", kCloudAccountMobileRowTag, [this] { onModifyPhonenumberOrEmailButtonClick(); });
  mobileTitleLabel = accountLabel(*mobileRow, {15, 0, 95, kRowHeight}, "");
  mobileTitleLabel->set_user_interaction_enabled(false);
  mobileLabel = accountLabel(*mobileRow, {110, 0, w - 150, kRowHeight}, "");
  mobileLabel->set_user_interaction_enabled(false);
  y += kRowHeight + 16;
  row(root, y, ui::localized("修改密码"), kCloudAccountPasswordRowTag, [this] { onModifyPasswordButtonClick(); });
  y += kRowHeight + 16;
  row(root, y, ui::localized("我的设备"), kCloudAccountDevicesRowTag, [this] { onMyDeviceButtonClick(); });
  y += kRowHeight;
  row(root, y, ui::localized("分享记录"), kCloudAccountQRCodeRowTag, [this] { onMyQRCodeRecordButtonClick(); });
  y += kRowHeight;
  row(root, y, ui::localized("共享记录"), kCloudAccountShareRecordRowTag, [this] { onMyShareRecordButtonClick(); });
  y += kRowHeight + 40;
  // changeAccountButton holds the log-out button. Its title colour follows the theme here, and
  // load_data gives it the main button's background images.
  changeAccountButton = accountTextButton(root, {20, y, w - 40, kRowHeight}, ui::localized("退出登录"),
                               kCloudAccountLogoutButtonTag, [this] { onLogoutButtonClick(); });
  changeAccountButton->set_title_color(theme::mainButtonTitleColor());
}

void ZTCloudAccountViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  // The labels are filled here rather than in init_views, so a page built again shows the stored
  // user and area as they are now. With no stored user, both labels are empty.
  const auto user = ZTAppStorage::sharedInstance().readUserInfo();
  usernameLabel->set_text(user ? user->username : "");
  UIButtonKLOR::setMainButtonBackgroundImages(*changeAccountButton);
  // The China area shows the mobile number under "手机号码"; any other area shows the e-mail under
  // "电子邮箱".
  const bool mobile = ZTAppStorage::sharedInstance().readAppModel() == kAppModelChina;
  mobileTitleLabel->set_text(ui::localized(mobile ? "手机号码" : "电子邮箱"));
  mobileLabel->set_text(user ? (mobile ? user->mobile : user->email) : "");
}

void ZTCloudAccountViewController::updateUsername(const std::string& username) { usernameLabel->set_text(username); }

void ZTCloudAccountViewController::updatePhoneNumberOrEmail(const std::string& text) { mobileLabel->set_text(text); }

void ZTCloudAccountViewController::onModifyUserNameButtonClick() {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTModifyUserNameViewController");
  auto* names = dynamic_cast<ZTModifyUserNameViewController*>(page.get());
  if (!names || !navigation_controller()) return;
  // The rename page is pushed only when the scene really is that page and a navigation controller
  // exists. This page becomes its delegate so the rename can update the name label.
  names->delegate = std::dynamic_pointer_cast<ZTCloudAccountViewController>(shared_from_this());
  navigation_controller()->push(std::move(page), true);
}

void ZTCloudAccountViewController::onModifyPhonenumberOrEmailButtonClick() {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTModifyPhonenumberOrEmailViewController");
  if (page && navigation_controller()) navigation_controller()->push(std::move(page), true);
}

void ZTCloudAccountViewController::onModifyPasswordButtonClick() {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTModifyCloudPasswordViewController");
  if (page && navigation_controller()) navigation_controller()->push(std::move(page), true);
}

void ZTCloudAccountViewController::onMyDeviceButtonClick() {
  // The tap does something only if the scene is a navigation controller whose first page is the
  // devices manager; in any other case it returns without a change.
  auto devices = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("DevicesManagerNavigationController");
  auto* nav = dynamic_cast<ui::NavigationController*>(devices.get());
  if (!nav || nav->view_controllers().empty() ||
      !dynamic_cast<ZTDevicesManagerViewController*>(nav->view_controllers().front().get()))
    return;
  // The devices navigation replaces the current one only through the base navigation controller's
  // jump; a plain navigation controller does nothing.
  if (auto* own = dynamic_cast<ZTBaseNavigationController*>(navigation_controller()))
    own->jumpToNextViewController(std::move(devices));
}

void ZTCloudAccountViewController::onMyQRCodeRecordButtonClick() {
  if (auto* nav = navigation_controller()) nav->push(std::make_shared<ZTDeviceQRCodeRecordViewController>(), true);
}

void ZTCloudAccountViewController::onMyShareRecordButtonClick() {
  if (auto* nav = navigation_controller()) nav->push(std::make_shared<ZTDeviceShareRecordViewController>(), true);
}

void ZTCloudAccountViewController::onLogoutButtonClick() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // Built now, while the stored user still carries its digest; the answer
  // does not matter.
  const std::string token = storage.readPushToken();
  // The MobileInfo request goes out only when a push token is stored, with both flags false and
  // empty handlers. It is sent before the digest is cleared below.
  if (!token.empty()) ZTHttpApi::setMobileInfoWithMobileId(token, false, false, {}, {});
  if (const auto current = storage.readUserInfo()) {
    auto user = std::make_shared<ZTUserInfoBean>(*current);
    // The copy keeps the user name, mobile and e-mail, so the login page can still offer the name.
    // Only the digest is dropped.
    user->password.clear();
    storage.writeUserInfo(std::move(user));
  }
  KLORProgressHUD::showLoading();
  // Uses the page's own manager when one was set, otherwise the shared manager.
  ZTDeviceInfoManager* devices = manager ? manager : &ZTDeviceInfoManager::sharedInstance();
  // The page is held until the login page has replaced it.
  auto self = std::static_pointer_cast<ZTCloudAccountViewController>(shared_from_this());
  // The deletions run off the main queue. The page change is posted back to the main queue only
  // after both deletions and the favourites clean-up are done, so the loading HUD covers all of
  // it.
  platform::global_queue()->async([self, devices] {
    devices->deleteAllCloudDevice();
    ZTLiveModel::clearAutoFavorites();
    ZTLiveModel::clearTempFavorites();
    platform::main_queue_async([self] {
      KLORProgressHUD::dismiss();
      auto login = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("CloudLoginNavigationController");
      // If the login scene cannot be made, the HUD is already gone and the account page stays on
      // top.
      if (!login) return;
      // The login page's next page is set to the live navigation, so a later login leads to the
      // live view rather than back to this page.
      if (auto* nav = dynamic_cast<ui::NavigationController*>(login.get()); nav && !nav->view_controllers().empty())
        if (auto* page = dynamic_cast<ZTCloudLoginPage*>(nav->view_controllers().front().get()))
          page->nextViewController =
              ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("LiveNavigationController");
      if (auto* own = dynamic_cast<ZTBaseNavigationController*>(self->navigation_controller()))
        own->jumpToNextViewController(std::move(login));
    });
  });
}

// ---- the password change ------------------------------------------------------------------

ZTModifyCloudPasswordViewController::~ZTModifyCloudPasswordViewController() {
  // Detaches the page from its fields so they stop calling should_change on it after it is gone.
  for (const auto& f : {oldPasswordTextField, passwordTextField, confirmPasswordTextField})
    if (f) f->set_delegate(nullptr);
}

void ZTModifyCloudPasswordViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("修改密码"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = root.bounds().width();
  double y = 16;
  oldPasswordTextField = passwordField(root, y, ui::localized("请输入旧密码"), kCloudPasswordOldFieldTag);
  y += kRowHeight + 10;
  passwordTextField = passwordField(root, y, ui::localized("请输入新密码"), kCloudPasswordNewFieldTag);
  y += kRowHeight + 10;
  confirmPasswordTextField = passwordField(root, y, ui::localized("请确认新密码"), kCloudPasswordConfirmFieldTag);
  // The confirmation field is narrowed by one row width to leave room for the show button at its
  // right end.
  confirmPasswordTextField->set_frame({20, y, w - 40 - kRowHeight, kRowHeight});
  showButton = accountTextButton(root, {w - 20 - kRowHeight, y, kRowHeight, kRowHeight}, "◎", kCloudPasswordShowButtonTag,
                      [this] { onShowPasswordButtonClick(); });
  showButton->set_title("◉", ui::kStateSelected);
  y += kRowHeight + 30;
  okButton = accountMainButton(root, {20, y, w - 40, kRowHeight}, ui::localized("确定"), kCloudPasswordOkButtonTag,
                               [this] { onOkButtonClick(); });
}

void ZTModifyCloudPasswordViewController::init_listener() {
  ZTBaseViewController::init_listener();
  // All three fields report their edits to should_change.
  for (const auto& f : {oldPasswordTextField, passwordTextField, confirmPasswordTextField}) f->set_delegate(this);
}

bool ZTModifyCloudPasswordViewController::should_change(ui::TextField& f, ui::TextRange range, const std::string&) {
  // The limit is checked on the edit's start position, not on the resulting length. For example,
  // the new password field takes an edit at 29 and refuses one at 30. Fields not named here are
  // not limited.
  if (&f == oldPasswordTextField.get()) return range.location < kOldPasswordEditLimit;
  if (&f == passwordTextField.get() || &f == confirmPasswordTextField.get())
    return range.location < kNewPasswordEditLimit;
  return true;
}

void ZTModifyCloudPasswordViewController::onShowPasswordButtonClick() {
  showButton->set_selected(!showButton->selected());
  // The confirmation text becomes visible while the button is selected and hidden otherwise; the
  // other two fields stay hidden.
  confirmPasswordTextField->set_secure(!showButton->selected());
  confirmPasswordTextField->resign_first_responder();
}

void ZTModifyCloudPasswordViewController::onOkButtonClick() {
  const std::string oldPassword = oldPasswordTextField->text();
  const std::string password = passwordTextField->text();
  const std::string confirm = confirmPasswordTextField->text();
  const auto user = ZTAppStorage::sharedInstance().readUserInfo();
  const std::string stored = user ? user->password : "";
  // The checks stop at the first failure, each showing its own warning. The order is: the old
  // password is present, its digest matches the stored one, the new password passes its rule, the
  // confirmation is present, the two match, and the new digest differs from the stored one.
  if (!ZTVerifyInputUtil::verifyOldPassword(oldPassword, ui::localized("旧密码"))) return;
  // The stored user holds a digest, not the text, so the typed old password is hashed before the
  // comparison.
  if (NSStringCoding::md5String32(oldPassword) != stored) {
    KLORToast::showWarnWithText(ui::localized("用户密码错误"));
    return;
  }
  if (!ZTVerifyInputUtil::verifyNewPassword(password, ui::localized("新密码"))) return;
  if (!ZTVerifyInputUtil::verifyOldPassword(confirm, ui::localized("确认密码"))) return;
  if (password != confirm) {
    KLORToast::showWarnWithText(ui::localized("新密码和确认密码不一致"));
    return;
  }
  const std::string digest = NSStringCoding::md5String32(password);
  // Comparing digests catches a new password that equals the current one, even after the old
  // password check passed.
  if (digest == stored) {
    KLORToast::showWarnWithText(ui::localized("新密码和旧密码一致"));
    return;
  }
  KLORProgressHUD::showLoading();
  // The request does not keep the page alive. If the page is gone when the answer comes, the
  // storage updates and toast still happen, and only the pop is skipped.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTHttpApi::modifyPasswordWithNewPassword(digest, progressHudErrorHandler, [weak, digest](const KLORHttpResponse&) {
    ZTAppStorage& storage = ZTAppStorage::sharedInstance();
    if (const auto current = storage.readUserInfo()) {
      auto changed = std::make_shared<ZTUserInfoBean>(*current);
      changed->password = digest;
      storage.writeUserInfo(changed);
      // A remembered account would otherwise offer the stale digest,
      // which the service now refuses.
      ZTAccountModel accounts;
      // Only names that are non-empty and already remembered get the new digest; no new account
      // entry is added.
      for (const std::string& name : {changed->username, changed->mobile, changed->email})
        if (!name.empty() && accounts.existAccount(name)) accounts.saveAccount(name, digest);
    }
    KLORProgressHUD::dismiss();
    KLORToast::showWithText(ui::localized("修改密码成功"));
    if (auto self = weak.lock())
      if (self->navigation_controller()) self->navigation_controller()->pop(true);
  });
}

// ---- scenes ------------------------------------------------------------------------------

void registerCloudAccountScenes() {
  using ui::SceneRegistry;
  // The pages the login and account pages reach by segue live in "Main".
  SceneRegistry::add("Account", "CloudAccountNavigationController", [] {
    // The account scene is a base navigation controller holding a fresh account page, and it
    // carries its own identifier.
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTCloudAccountViewController>(),
                                                        "CloudAccountNavigationController");
  });
  SceneRegistry::add("Main", "ZTModifyCloudPasswordViewController",
                     [] { return std::make_shared<ZTModifyCloudPasswordViewController>(); });
  SceneRegistry::add("Main", "ZTCloudSignUpViewController",
                     [] { return std::make_shared<ZTCloudSignUpViewController>(); });
  SceneRegistry::add("Main", "ZTCloudForgotPasswordViewController",
                     [] { return std::make_shared<ZTCloudForgotPasswordViewController>(); });
  // The profile pages are found under "Account"; the password, sign-up and forgot-password pages
  // are found under "Main".
  SceneRegistry::add("Account", "ZTModifyUserNameViewController",
                     [] { return std::make_shared<ZTModifyUserNameViewController>(); });
  SceneRegistry::add("Account", "ZTModifyPhonenumberOrEmailViewController",
                     [] { return std::make_shared<ZTModifyPhonenumberOrEmailViewController>(); });
  SceneRegistry::add("Account", "ZTAddNewPhonenumberOrEmailViewController",
                     [] { return std::make_shared<ZTAddNewPhonenumberOrEmailViewController>(); });
}

}  // namespace pelora::app
