/*
 * The sign-up and password-reset pages, built on one base that adds a password field with a
 * show/hide toggle and a main button below the check-code page's account field and code row. The
 * sign-up page adds an agreement line and refuses to send anything until the agreement is ticked.
 * Both pages send the code check first and chain the next request from its success: registration,
 * or the password reset. That request's success stores the user and leaves for nextViewController.
 * Failures of either request go to the shared progress-HUD error handler.
 */
#include "app/account/profile/zt_cloud_sign_up_view_controller.h"

#include "app/account/login/zt_account_controls.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/zt_verify_input_util.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

constexpr double kRowHeight = 44;
constexpr double kFormTop = 80;

}  // namespace

// Detaches the page from the password field, so the field cannot call back into a destroyed page.
ZTCloudCodePasswordPage::~ZTCloudCodePasswordPage() {
  if (passwordTextField) passwordTextField->set_delegate(nullptr);
}

// Rows stack down from y = 80, each 44 high with 10 between: account at 80, code at 134, password
// at 188. That gives formBottom = 188 + 44 + 16 = 248.
void ZTCloudCodePasswordPage::init_views() {
  ZTCheckCodePage::init_views();
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = root.bounds().width();
  const bool mobile = isMobileArea();
  double y = kFormTop;
  accountTextField = app::accountTextField(root, {20, y, w - 40, kRowHeight}, kCheckCodeAccountFieldTag);
  accountTextField->set_placeholder(ui::localized(mobile ? "请输入手机号码" : "请输入电子邮箱"));
  y += kRowHeight + 10;
  addCodeRow(y);
  y += kRowHeight + 10;
  // The field is 44 narrower to leave a square at its right for the show button.
  passwordTextField = app::accountTextField(root, {20, y, w - 40 - kRowHeight, kRowHeight}, kCheckCodePasswordFieldTag);
  passwordTextField->set_placeholder(ui::localized("请输入密码"));
  passwordTextField->set_secure(true);
  showButton = accountTextButton(root, {w - 20 - kRowHeight, y, kRowHeight, kRowHeight}, "◎", kCheckCodeShowButtonTag,
                      [this] { onShowPasswordButtonClick(); });
  showButton->set_title("◉", ui::kStateSelected);
  formBottom = y + kRowHeight + 16;
}

void ZTCloudCodePasswordPage::init_listener() {
  ZTCheckCodePage::init_listener();
  // Makes this page the password field's delegate, so should_change below also sees password
  // edits.
  passwordTextField->set_delegate(this);
}

std::shared_ptr<ui::Button> ZTCloudCodePasswordPage::addMainButton(double y, const std::string& title,
                                                                   std::function<void()> action) {
  return accountMainButton(*view(), {20, y, view()->bounds().width() - 40, kRowHeight}, title,
                           kCheckCodeMainButtonTag, std::move(action));
}

bool ZTCloudCodePasswordPage::should_change(ui::TextField& f, ui::TextRange range, const std::string& replacement) {
  // Any password edit, deletions included, is refused once it starts at or beyond
  // kNewPasswordEditLimit. Edits in the other fields go to the check-code page's rules.
  if (&f == passwordTextField.get()) return range.location < kNewPasswordEditLimit;
  return ZTCheckCodePage::should_change(f, range, replacement);
}

void ZTCloudCodePasswordPage::onShowPasswordButtonClick() {
  // Selected means visible: the button shows ◉ and the field stops masking.
  showButton->set_selected(!showButton->selected());
  passwordTextField->set_secure(!showButton->selected());
  passwordTextField->resign_first_responder();
}

void ZTCloudCodePasswordPage::onGetCodeButtonClick() { requestCode(accountTextField->text(), mobileExisted()); }

// After the base handles the sent code, focus moves to the code field, ready for typing.
void ZTCloudCodePasswordPage::codeSent() {
  ZTCheckCodePage::codeSent();
  codeTextField->become_first_responder();
}

// The user is written before leaving, so the next page already sees a logged-in user.
void ZTCloudCodePasswordPage::finish(std::shared_ptr<ZTUserInfoBean> user) {
  ZTAppStorage::sharedInstance().writeUserInfo(std::move(user));
  finishAtNextViewController(*this, nextViewController);
}

// ---- sign-up -------------------------------------------------------------------

void ZTCloudSignUpViewController::init_views() {
  ZTCloudCodePasswordPage::init_views();
  set_title(ui::localized("注册账号"));
  AgreementLine a = addAgreementLine(formBottom, [this] { onAgreeButtonClick(); },
                                     [this] { onServiceAgreementButtonClick(); });
  agreeLine = a.line;
  agreeButton = a.agreeButton;
  agreeLabel = a.agreeLabel;
  agreementButton = a.agreementButton;
  // The sign-up button goes below the agreement line, 45 for the line plus 16: at 309 with the
  // default rows.
  signUpButton = addMainButton(formBottom + 45 + 16, ui::localized("注册"), [this] { onSignUpButtonClick(); });
}

void ZTCloudSignUpViewController::view_did_appear(bool animated) {
  ZTCloudCodePasswordPage::view_did_appear(animated);
  layoutAgreementLine(*agreeLabel, *agreeButton);
}

void ZTCloudSignUpViewController::onAgreeButtonClick() { agreeButton->set_selected(!agreeButton->selected()); }

void ZTCloudSignUpViewController::onServiceAgreementButtonClick() { openServiceAgreement(); }

void ZTCloudSignUpViewController::onSignUpButtonClick() {
  // The agreement is checked before anything else, so an unticked box sends nothing. The account,
  // code and password checks that follow return silently on failure and leave any warning to the
  // check.
  if (!agreeButton->selected()) {
    KLORToast::showWithText(ui::localized("您未同意服务协议"));
    return;
  }
  const std::string account = accountTextField->text();
  const std::string code = codeTextField->text();
  const std::string password = passwordTextField->text();
  if (!verifyAccountText(account)) return;
  if (!ZTVerifyInputUtil::verifyCode(code)) return;
  if (!ZTVerifyInputUtil::verifyNewPassword(password, std::nullopt)) return;
  const std::string digest = NSStringCoding::md5String32(password);
  const std::string m = mobileOf(account), e = emailOf(account);
  KLORProgressHUD::showLoading();
  auto failed = progressHudErrorHandler;
  ZTHttpApi::verifyCodeWithMobile(
      m, e, code, failed,
      onPage<ZTCloudSignUpViewController>(*this, [m, e, digest, failed](ZTCloudSignUpViewController& p,
                                                                        const KLORHttpResponse&) {
        ZTHttpApi::signUpWithMobile(
            m, e, digest, failed,
            onPage<ZTCloudSignUpViewController>(p, [m, e, digest](ZTCloudSignUpViewController& p,
                                                                  const KLORHttpResponse& r) {
              KLORProgressHUD::dismiss();
              auto user = std::make_shared<ZTUserInfoBean>();
              if (const auto* reply = r.record<ZTSignUpBean>()) {
                user->username = reply->username;
                // Kept so that what this account stores before the next
                // launch falls in its own scope.
                user->uid = reply->uid;
              }
              user->password = digest;
              user->mobile = m;
              user->email = e;
              // The count-down is reset before finishing, so the next code page starts idle.
              p.sendCheckCodeWaitTime = -1;
              p.finish(std::move(user));
            }));
      }));
}

// ---- reset -----------------------------------------------------------------------

void ZTCloudForgotPasswordViewController::init_views() {
  ZTCloudCodePasswordPage::init_views();
  set_title(ui::localized("忘记密码"));
  okButton = addMainButton(formBottom, ui::localized("确定"), [this] { onOkButtonClick(); });
}

// Unlike sign-up, the password is not checked before the code check goes out.
void ZTCloudForgotPasswordViewController::onOkButtonClick() {
  const std::string account = accountTextField->text();
  const std::string code = codeTextField->text();
  if (!verifyAccountText(account)) return;
  if (!ZTVerifyInputUtil::verifyCode(code)) return;
  const std::string m = mobileOf(account), e = emailOf(account);
  KLORProgressHUD::showLoading();
  auto failed = progressHudErrorHandler;
  ZTHttpApi::verifyCodeWithMobile(
      m, e, code, failed,
      onPage<ZTCloudForgotPasswordViewController>(*this, [m, e, failed](ZTCloudForgotPasswordViewController& p,
                                                                        const KLORHttpResponse&) {
        KLORProgressHUD::dismiss();
        // A passed code resets the count-down even if the password is then refused.
        p.sendCheckCodeWaitTime = -1;
        // The password is checked only once the code passed: a refused
        // password leaves the next press to check the code again.
        const std::string password = p.passwordTextField->text();
        if (!ZTVerifyInputUtil::verifyNewPassword(password, std::nullopt)) return;
        const std::string digest = NSStringCoding::md5String32(password);
        KLORProgressHUD::showLoading();
        ZTHttpApi::resetPasswordWithMobile(
            m, e, digest, failed,
            onPage<ZTCloudForgotPasswordViewController>(p, [digest](ZTCloudForgotPasswordViewController& p,
                                                                    const KLORHttpResponse& r) {
              KLORProgressHUD::dismiss();
              auto user = std::make_shared<ZTUserInfoBean>();
              // The reply's user is copied whole, then given the locally computed digest as its
              // password.
              if (const auto* reply = r.record<ZTUserInfoBean>()) *user = *reply;
              user->password = digest;
              p.finish(std::move(user));
            }));
      }));
}

}  // namespace pelora::app
