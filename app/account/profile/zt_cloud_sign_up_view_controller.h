// The sign-up and password-reset pages the login page leads to: the account
// by area, a verification code checked by the service before the sign-up or
// reset request, the new password sent only as its MD5 digest. Both end
// where a login would have ended. The code button's count-down resumes from
// the stored time of the last request, so it is shared by both pages and
// survives leaving them.
#pragma once

#include <memory>

#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/account/profile/zt_check_code_page.h"

namespace pelora::app {

struct ZTUserInfoBean;

// The form both pages share: account, code with its button, new password
// with its show button, and the page's main button.
class ZTCloudCodePasswordPage : public ZTCheckCodePage, public ZTCloudLoginFollowingPage {
 public:
  ~ZTCloudCodePasswordPage() override;
  std::shared_ptr<ui::TextField> passwordTextField;
  std::shared_ptr<ui::Button> showButton;

  void onGetCodeButtonClick() override;
  void onShowPasswordButtonClick();
  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;

 protected:
  void init_views() override;
  void init_listener() override;
  bool resumesStoredCountdown() const override { return true; }
  // The main button at `y` with its two colours.
  std::shared_ptr<ui::Button> addMainButton(double y, const std::string& title, std::function<void()> action);
  // The reset page asks for a code of a registered account.
  virtual bool mobileExisted() const = 0;
  // The code field takes the input focus once a code went out.
  void codeSent() override;
  // Stores the user as the current one and goes on where the login would.
  void finish(std::shared_ptr<ZTUserInfoBean> user);
  // The y below the form.
  double formBottom = 0;
};

class ZTCloudSignUpViewController : public ZTCloudCodePasswordPage {
 public:
  std::shared_ptr<ui::Label> agreeLabel;
  std::shared_ptr<ui::Button> agreeButton, agreementButton, signUpButton;
  std::shared_ptr<ui::View> agreeLine;

  void onSignUpButtonClick();
  void onAgreeButtonClick();
  void onServiceAgreementButtonClick();
  void view_did_appear(bool animated) override;

 protected:
  void init_views() override;
  bool mobileExisted() const override { return false; }
};

class ZTCloudForgotPasswordViewController : public ZTCloudCodePasswordPage {
 public:
  std::shared_ptr<ui::Button> okButton;
  void onOkButtonClick();

 protected:
  void init_views() override;
  bool mobileExisted() const override { return true; }
};

}  // namespace pelora::app
