/*
 * Builds and runs the profile pages: the user-name change and the two-step change of the account's
 * phone number or e-mail address. Each page lays out its form in init_views from the fixed row
 * metrics below. Its button handler checks the input, shows the loading indicator and calls the
 * HTTP service, with success callbacks wrapped in onPage, which hands each callback the page. The
 * stored user is changed only inside those success callbacks, through updateStoredUser. The
 * address change verifies a code for the current address, pushes the new-address page, then
 * verifies a second code before binding the new address.
 */
#include "app/account/profile/zt_profile_pages.h"

#include "app/account/login/zt_account_controls.h"
#include "app/account/profile/zt_cloud_account_view_controller.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/zt_verify_input_util.h"
#include "platform/runtime/text/text.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

constexpr double kRowHeight = 44;
constexpr double kFormTop = 80;

// Full-width main button with a 20-point margin on each side; a 375-wide root gives x 20 and width
// 335.
std::shared_ptr<ui::Button> mainButton(ui::View& parent, double y, const std::string& title, int tag,
                                       std::function<void()> action) {
  return accountMainButton(parent, {20, y, parent.bounds().width() - 40, kRowHeight}, title, tag, std::move(action));
}

// The stored user with `change` applied, stored again.
void updateStoredUser(const std::function<void(ZTUserInfoBean&)>& change) {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  const auto current = storage.readUserInfo();
  // Works on a copy of the stored user, or on a fresh bean when none is stored, so the change
  // reaches storage only through the write below.
  auto user = current ? std::make_shared<ZTUserInfoBean>(*current) : std::make_shared<ZTUserInfoBean>();
  change(*user);
  storage.writeUserInfo(std::move(user));
}

}  // namespace

// ---- user name -------------------------------------------------------------------

ZTModifyUserNameViewController::~ZTModifyUserNameViewController() {
  // Unhooks this page from the field, which the view tree may still hold after the page is gone.
  if (userNameTextField) userNameTextField->set_delegate(nullptr);
}

void ZTModifyUserNameViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("修改用户名"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  userNameTextField = app::accountTextField(root, {20, kFormTop, root.bounds().width() - 40, kRowHeight}, kProfileUserNameFieldTag);
  userNameTextField->set_placeholder(ui::localized("请输入用户名"));
  okButton = mainButton(root, kFormTop + kRowHeight + 30, ui::localized("确定"), kProfileOkButtonTag,
                        [this] { onOkButtonClick(); });
}

void ZTModifyUserNameViewController::init_listener() {
  ZTBaseViewController::init_listener();
  userNameTextField->set_delegate(this);
}

bool ZTModifyUserNameViewController::validateUserName(const std::string& name) {
  // Compiled once, on the first call, and shared by every later check.
  static const platform::Regex rule(kUserNameRule);
  return rule.matches(name);
}

bool ZTModifyUserNameViewController::should_change(ui::TextField& f, ui::TextRange range, const std::string&) {
  // Only the user-name field is limited, and only by where an edit starts: with 20 characters,
  // typing at location 20 is refused, but an edit at location 5 is accepted. A longer pasted name
  // is then rejected by validateUserName when OK is tapped.
  return &f != userNameTextField.get() || range.location < kUserNameEditLimit;
}

void ZTModifyUserNameViewController::onOkButtonClick() {
  const std::string name = userNameTextField->text();
  // A name failing the general check stops here, before the rule check and before any request.
  if (!ZTVerifyInputUtil::verifyUsername(name)) return;
  if (!validateUserName(name)) {
    KLORToast::showErrorWithText(ui::localized("用户名修改错误"));
    return;
  }
  KLORProgressHUD::showLoading();
  // The name goes with empty mobile and email strings.
  ZTHttpApi::modifyUserInfoWithNewMobile(
      "", "", name, progressHudErrorHandler, onPage<ZTModifyUserNameViewController>(*this, [name](auto& p, const KLORHttpResponse&) {
        KLORProgressHUD::dismiss();
        // Storage, the delegate and the navigation change only after the service accepted the
        // name; the weak delegate is skipped if it is gone.
        updateStoredUser([&](ZTUserInfoBean& u) { u.username = name; });
        if (auto d = p.delegate.lock()) d->updateUsername(name);
        if (p.navigation_controller()) p.navigation_controller()->pop(true);
      }));
}

// ---- the current address's code --------------------------------------------------------

void ZTModifyPhonenumberOrEmailViewController::init_views() {
  ZTCheckCodePage::init_views();
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = root.bounds().width();
  // The area picks phone-number or e-mail wording for every label on the page.
  const bool mobile = isMobileArea();
  set_title(ui::localized(mobile ? "修改手机号码" : "修改邮箱"));
  titleLabel = app::accountLabel(root, {20, kFormTop - 10, w - 40, 30}, ui::localized(mobile ? "修改手机号码" : "修改邮箱"));
  accountTitleLabel = app::accountLabel(root, {20, kFormTop + 20, 90, kRowHeight}, ui::localized(mobile ? "手机号码" : "电子邮箱"));
  const auto user = ZTAppStorage::sharedInstance().readUserInfo();
  // Shows the stored user's current address for the area, or an empty label when no user is
  // stored.
  accountLabel = app::accountLabel(root, {110, kFormTop + 20, w - 130, kRowHeight}, user ? (mobile ? user->mobile : user->email) : "");
  accountLabel->set_tag(kProfileAccountLabelTag);
  // With kFormTop 80 the code row sits at y 154 and the next button at 80 + 20 + 88 + 40 = 228.
  addCodeRow(kFormTop + 20 + kRowHeight + 10);
  nextButton = mainButton(root, kFormTop + 20 + 2 * kRowHeight + 40, ui::localized("下一步"), kProfileNextButtonTag,
                          [this] { onNextButtonClick(); });
}

void ZTModifyPhonenumberOrEmailViewController::onGetCodeButtonClick() { requestCode(accountLabel->text(), true); }

void ZTModifyPhonenumberOrEmailViewController::onNextButtonClick() {
  const std::string code = codeTextField->text();
  if (!ZTVerifyInputUtil::verifyCode(code)) return;
  const std::string address = accountLabel->text();
  KLORProgressHUD::showLoading();
  // mobileOf and emailOf split the one address into the request's two fields.
  ZTHttpApi::verifyCodeWithMobile(
      mobileOf(address), emailOf(address), code, progressHudErrorHandler,
      onPage<ZTModifyPhonenumberOrEmailViewController>(*this, [](auto& p, const KLORHttpResponse&) {
        KLORProgressHUD::dismiss();
        // The HUD is already dismissed; if the next page can't be made or there is no navigation
        // controller, the page simply stays.
        auto next = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTAddNewPhonenumberOrEmailViewController");
        if (next && p.navigation_controller()) p.navigation_controller()->push(std::move(next), true);
      }));
}

// ---- the new address --------------------------------------------------------------------

void ZTAddNewPhonenumberOrEmailViewController::init_views() {
  ZTCheckCodePage::init_views();
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = root.bounds().width();
  const bool mobile = isMobileArea();
  set_title(ui::localized(mobile ? "修改手机号码" : "修改邮箱"));
  titleLabel = app::accountLabel(root, {20, kFormTop - 10, w - 40, 30}, ui::localized(mobile ? "修改手机号码" : "修改邮箱"));
  // Rows stack down from y 100: code row at 154, agreement line at 214, OK button at 214 + 45 + 16
  // = 275.
  double y = kFormTop + 20;
  accountTextField = app::accountTextField(root, {20, y, w - 40, kRowHeight}, kCheckCodeAccountFieldTag);
  accountTextField->set_placeholder(ui::localized(mobile ? "请输入新手机号码" : "请输入新邮箱"));
  y += kRowHeight + 10;
  addCodeRow(y);
  y += kRowHeight + 16;
  AgreementLine a = addAgreementLine(y, [this] { onAgreeButtonClick(); }, [this] { onServiceAgreementButtonClick(); });
  agreeLine = a.line;
  agreeButton = a.agreeButton;
  agreeLabel = a.agreeLabel;
  agreementButton = a.agreementButton;
  okButton = mainButton(root, y + 45 + 16, ui::localized("确定"), kProfileOkButtonTag, [this] { onOkButtonClick(); });
}

void ZTAddNewPhonenumberOrEmailViewController::view_did_appear(bool animated) {
  ZTCheckCodePage::view_did_appear(animated);
  // Lays the agreement label and button out again once the page has appeared.
  layoutAgreementLine(*agreeLabel, *agreeButton);
}

void ZTAddNewPhonenumberOrEmailViewController::onAgreeButtonClick() {
  agreeButton->set_selected(!agreeButton->selected());
}

void ZTAddNewPhonenumberOrEmailViewController::onServiceAgreementButtonClick() { openServiceAgreement(); }

void ZTAddNewPhonenumberOrEmailViewController::onGetCodeButtonClick() {
  requestCode(accountTextField->text(), false);
}

void ZTAddNewPhonenumberOrEmailViewController::onOkButtonClick() {
  // The agreement is checked before any input check, so an unticked box is reported first.
  if (!agreeButton->selected()) {
    KLORToast::showWithText(ui::localized("您未同意服务协议"));
    return;
  }
  const std::string address = accountTextField->text();
  const std::string code = codeTextField->text();
  if (!verifyAccountText(address)) return;
  if (!ZTVerifyInputUtil::verifyCode(code)) return;
  const std::string m = mobileOf(address), e = emailOf(address);
  // One error handler is shared by both requests below.
  auto failed = progressHudErrorHandler;
  ZTHttpApi::verifyCodeWithMobile(
      m, e, code, failed, onPage<ZTAddNewPhonenumberOrEmailViewController>(*this, [m, e, address, failed](auto& p, const KLORHttpResponse&) {
        // The loading indicator appears only once the code check passed; the check itself runs
        // without it.
        KLORProgressHUD::showLoading();
        ZTHttpApi::modifyUserInfoWithNewMobile(
            m, e, "", failed, onPage<ZTAddNewPhonenumberOrEmailViewController>(p, [address](auto& p, const KLORHttpResponse&) {
              KLORProgressHUD::dismiss();
              p.bound(address);
            }));
      }));
}

void ZTAddNewPhonenumberOrEmailViewController::bound(const std::string& address) {
  const bool mobile = isMobileArea();
  // Writes the address to the stored user's mobile or email field, picked by the current area.
  updateStoredUser([&](ZTUserInfoBean& u) { (mobile ? u.mobile : u.email) = address; });
  ui::NavigationController* nav = navigation_controller();
  if (!nav) return;
  const auto& stack = nav->view_controllers();
  // Searches the stack from the top for the nearest account page; it becomes the delegate, learns
  // the new value and is popped to. Without one the page stays, with only storage changed.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    auto account = std::dynamic_pointer_cast<ZTCloudAccountViewController>(*it);
    if (!account) continue;
    delegate = account;
    if (auto d = delegate.lock()) d->updatePhoneNumberOrEmail(accountTextField->text());
    nav->pop_to(account.get(), true);
    return;
  }
}

}  // namespace pelora::app
