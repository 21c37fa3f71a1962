// What the pages that prove an account by a verification code share: the
// account kind by service area (phone number in the China area, e-mail
// address elsewhere), the code button's one-second count-down after a code
// was sent, the typing limits of the account and code fields, and the
// agreement line with its terms page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"

namespace pelora::app {

inline constexpr double kCheckCodeWaitSeconds = 60;
// Edits that start at or beyond these positions (UTF-16 units) are refused.
inline constexpr size_t kCodeEditLimit = 6;
inline constexpr size_t kCodeAccountEditLimit = 64;
inline constexpr size_t kNewPasswordEditLimit = 30;
inline constexpr const char* kTermsOfServicePath = "/doc/termsofservice.html";

class ZTCheckCodePage : public ZTBaseViewController, public ui::TextFieldDelegate {
 public:
  ~ZTCheckCodePage() override;

  // Absent on a page that shows the account in a label.
  std::shared_ptr<ui::TextField> accountTextField;
  std::shared_ptr<ui::TextField> codeTextField;
  std::shared_ptr<ui::Button> codeButton;
  // Ticks left before the next code request, less one; negative: a code
  // may be asked for.
  int64_t sendCheckCodeWaitTime = -1;
  // The label the latest tick laid over the code button.
  std::shared_ptr<ui::Label> countdownLabel;

  // One tick: the label over the code button shows the count or "获取验证码";
  // the next tick follows 1 s later while the page exists.
  void checkCanSendCheckCode();

  // The service area asks for a phone number (else an e-mail address).
  static bool isMobileArea();
  // The account's check by area, with its warning toast.
  static bool verifyAccountText(const std::string& account);
  // "m" and "e" of a request for `account`: the other one is empty.
  static std::string mobileOf(const std::string& account) { return isMobileArea() ? account : ""; }
  static std::string emailOf(const std::string& account) { return isMobileArea() ? "" : account; }
  // The terms page of the site the first preferred language chooses.
  static std::string termsOfServiceURL();

  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;
  // The code button's action.
  virtual void onGetCodeButtonClick() = 0;

 protected:
  // The fields' keyboards by area, the page as their delegate.
  void init_listener() override;
  // The count-down starts; its first tick runs once the set-up returned.
  void load_data() override;
  // Whether the count-down goes on from the stored time of the last code
  // request (shared by the sign-up and reset pages, kept across launches)
  // rather than starting ready.
  virtual bool resumesStoredCountdown() const { return false; }
  // Asks the service for a code to `address` once it passed its check by
  // area; `mobileExisted`: the address is registered ("cf" "false").
  void requestCode(const std::string& address, bool mobileExisted);
  // A code went out: the toast, the wait of 60 ticks, the stored time, and
  // the account field (if any) disabled until the count-down ends.
  virtual void codeSent();
  // The code field and its button on one row at `y`.
  void addCodeRow(double y);
  // The agreement line at `y`: a check box (ticked), its label and the link
  // to the terms page.
  struct AgreementLine {
    std::shared_ptr<ui::View> line;
    std::shared_ptr<ui::Button> agreeButton, agreementButton;
    std::shared_ptr<ui::Label> agreeLabel;
  };
  AgreementLine addAgreementLine(double y, std::function<void()> onAgree, std::function<void()> onTerms);
  // The agreement check box and label on one line centred on the screen.
  static void layoutAgreementLine(ui::Label& agreeLabel, ui::Button& agreeButton);
  void openServiceAgreement();
};

// Tags of the code pages' controls, for the test driver.
enum ZTCheckCodeTag {
  kCheckCodeAccountFieldTag = 9611,
  kCheckCodeCodeFieldTag,
  kCheckCodeCodeButtonTag,
  kCheckCodePasswordFieldTag,
  kCheckCodeShowButtonTag,
  kCheckCodeMainButtonTag,
  kCheckCodeAgreeButtonTag,
  kCheckCodeAgreementTag,
};

}  // namespace pelora::app
