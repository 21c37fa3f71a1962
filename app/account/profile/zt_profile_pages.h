// The pages that change the logged-in cloud account's profile: its user
// name; and its phone number (China area) or e-mail address (elsewhere) in
// two steps, a code to the current address proving control of it, then the
// new address proven by a second code and bound to the account. The stored
// user changes only once the service confirmed; the account page learns the
// new values through its delegate calls.
#pragma once

#include <memory>
#include <string>

#include "app/account/profile/zt_check_code_page.h"

namespace pelora::app {

// 1 to 20 characters from A-Z, a-z, 0-9 and "_", with at least one letter.
inline constexpr const char* kUserNameRule = "^(?![0-9]+$)(?![_]+$)(?![0-9_]+$)[0-9A-Za-z_]{1,20}$";
inline constexpr size_t kUserNameEditLimit = 20;

class ZTModifyUserNameViewControllerDelegate {
 public:
  virtual ~ZTModifyUserNameViewControllerDelegate() = default;
  virtual void updateUsername(const std::string& username) = 0;
};

class ZTAddNewPhonenumberOrEmailViewControllerDelegate {
 public:
  virtual ~ZTAddNewPhonenumberOrEmailViewControllerDelegate() = default;
  virtual void updatePhoneNumberOrEmail(const std::string& text) = 0;
};

class ZTModifyUserNameViewController : public ZTBaseViewController, public ui::TextFieldDelegate {
 public:
  ~ZTModifyUserNameViewController() override;
  std::shared_ptr<ui::TextField> userNameTextField;
  std::shared_ptr<ui::Button> okButton;
  std::weak_ptr<ZTModifyUserNameViewControllerDelegate> delegate;

  static bool validateUserName(const std::string& name);
  void onOkButtonClick();
  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;

 protected:
  void init_views() override;
  void init_listener() override;
};

// Proves control of the account's current phone number or e-mail address.
class ZTModifyPhonenumberOrEmailViewController : public ZTCheckCodePage {
 public:
  std::shared_ptr<ui::Label> titleLabel, accountTitleLabel, accountLabel;
  std::shared_ptr<ui::Button> nextButton;

  void onGetCodeButtonClick() override;
  void onNextButtonClick();

 protected:
  void init_views() override;
};

// Takes the new phone number or e-mail address and binds it.
class ZTAddNewPhonenumberOrEmailViewController : public ZTCheckCodePage {
 public:
  std::shared_ptr<ui::Label> titleLabel, agreeLabel;
  std::shared_ptr<ui::Button> okButton, agreeButton, agreementButton;
  std::shared_ptr<ui::View> agreeLine;
  std::weak_ptr<ZTAddNewPhonenumberOrEmailViewControllerDelegate> delegate;

  void onGetCodeButtonClick() override;
  void onOkButtonClick();
  void onAgreeButtonClick();
  void onServiceAgreementButtonClick();
  void view_did_appear(bool animated) override;

 protected:
  void init_views() override;

 private:
  void bound(const std::string& address);
};

// Tags of the profile pages' controls beyond the code pages' own.
enum ZTProfileTag {
  kProfileUserNameFieldTag = 9631,
  kProfileOkButtonTag,
  kProfileNextButtonTag,
  kProfileAccountLabelTag,
};

}  // namespace pelora::app
