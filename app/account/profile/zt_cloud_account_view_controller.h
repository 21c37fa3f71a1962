// The side-menu page of a logged-in cloud user: its user name and, by
// service area, its phone number or e-mail address, the ways to change them,
// its cloud devices, its share QR code records, the shares it gave and the
// password change; and the log-out, which keeps the user record without its password, removes the
// cloud devices and the live page's automatic and temporary layouts, and
// puts the login page in the side menu.
#pragma once

#include <memory>
#include <string>

#include "app/account/profile/zt_profile_pages.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"

namespace pelora::app {

class ZTDeviceInfoManager;

class ZTCloudAccountViewController : public ZTBaseHomeViewController,
                                     public ZTModifyUserNameViewControllerDelegate,
                                     public ZTAddNewPhonenumberOrEmailViewControllerDelegate {
 public:
  // The device list a log-out empties of cloud devices; nullptr: the app's shared one.
  ZTDeviceInfoManager* manager = nullptr;

  std::shared_ptr<ui::Label> usernameLabel, mobileTitleLabel, mobileLabel;
  std::shared_ptr<ui::Button> changeAccountButton;

  void onLogoutButtonClick();
  void onMyDeviceButtonClick();
  void onMyQRCodeRecordButtonClick();
  // The shares this account gave, with their cancellation.
  void onMyShareRecordButtonClick();
  void onModifyUserNameButtonClick();
  void onModifyPhonenumberOrEmailButtonClick();
  void onModifyPasswordButtonClick();
  void updateUsername(const std::string& username) override;
  void updatePhoneNumberOrEmail(const std::string& text) override;

 protected:
  void init_views() override;
  void load_data() override;
};

// Old-password edits that start at or beyond this position are refused; the
// new password and its confirmation take kNewPasswordEditLimit.
inline constexpr size_t kOldPasswordEditLimit = 20;

class ZTModifyCloudPasswordViewController : public ZTBaseViewController, public ui::TextFieldDelegate {
 public:
  ~ZTModifyCloudPasswordViewController() override;
  std::shared_ptr<ui::TextField> oldPasswordTextField, passwordTextField, confirmPasswordTextField;
  std::shared_ptr<ui::Button> showButton, okButton;

  void onOkButtonClick();
  void onShowPasswordButtonClick();
  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;

 protected:
  void init_views() override;
  void init_listener() override;
};

// Tags of the account page's and password page's controls.
enum ZTCloudAccountTag {
  kCloudAccountUserNameRowTag = 9652,
  kCloudAccountMobileRowTag,
  kCloudAccountPasswordRowTag,
  kCloudAccountDevicesRowTag,
  kCloudAccountQRCodeRowTag,
  kCloudAccountLogoutButtonTag,
  kCloudPasswordOldFieldTag,
  kCloudPasswordNewFieldTag,
  kCloudPasswordConfirmFieldTag,
  kCloudPasswordShowButtonTag,
  kCloudPasswordOkButtonTag,
  kCloudAccountShareRecordRowTag,
};

// Registers the account page under "CloudAccountNavigationController", the
// password page, the sign-up and reset pages and the three profile pages.
// Runs before the shell registers its stand-ins.
void registerCloudAccountScenes();

}  // namespace pelora::app
