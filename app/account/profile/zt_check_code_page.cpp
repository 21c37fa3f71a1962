/*
 * Shared behaviour for pages that send a verification code to a phone or mail address: input
 * filters, a code button with a count-down, and an agreement line with a terms link. load_data
 * derives the remaining wait from the send time kept in ZTAppStorage. checkCanSendCheckCode then
 * ticks once a second for the page's life. requestCode checks the address and asks the service for
 * a code. codeSent starts the wait and stores the send time, so a reopened page resumes it.
 */
#include "app/account/profile/zt_check_code_page.h"

#include <algorithm>

#include "app/account/login/zt_account_controls.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_user_defaults_save.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/zt_verify_input_util.h"
#include "common/clock.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

constexpr double kCodeRowHeight = 44;

// This is true on an empty string, so deletions, whose replacement is empty, are always accepted.
bool digitsOnly(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t nowSeconds() { return pelora::clock().wall_ms() / 1000; }

}  // namespace

// Clears the delegate so a field outliving the page no longer calls back into it.
ZTCheckCodePage::~ZTCheckCodePage() {
  for (const auto& field : {accountTextField, codeTextField})
    if (field) field->set_delegate(nullptr);
}

bool ZTCheckCodePage::isMobileArea() { return ZTAppStorage::sharedInstance().readAppModel() == kAppModelChina; }

bool ZTCheckCodePage::verifyAccountText(const std::string& account) {
  return isMobileArea() ? ZTVerifyInputUtil::verifyMobile(account) : ZTVerifyInputUtil::verifyEmail(account);
}

std::string ZTCheckCodePage::termsOfServiceURL() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // The terms site follows the display language, not the app model: any language containing
  // zh-Hans gets the China site.
  const bool simplified = currentLanguage(storage.store()).find("zh-Hans") != std::string::npos;
  return storage.readCloudSiteURL(simplified ? kAppModelChina : kAppModelInternational) + kTermsOfServicePath;
}

void ZTCheckCodePage::init_listener() {
  ZTBaseViewController::init_listener();
  const bool mobile = isMobileArea();
  if (accountTextField) {
    accountTextField->set_keyboard(mobile ? ui::KeyboardKind::NumberPad : ui::KeyboardKind::Email);
    accountTextField->set_delegate(this);
  }
  if (codeTextField) {
    codeTextField->set_keyboard(ui::KeyboardKind::NumberPad);
    codeTextField->set_delegate(this);
  }
}

// Edits starting at or past a field's limit are refused, as are non-digits, except that the
// account field in the mail area takes any text.
bool ZTCheckCodePage::should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) {
  if (&field == codeTextField.get()) return range.location < kCodeEditLimit && digitsOnly(replacement);
  if (&field == accountTextField.get())
    return range.location < kCodeAccountEditLimit && (!isMobileArea() || digitsOnly(replacement));
  return true;
}

// ---- the count-down ------------------------------------------------------------

void ZTCheckCodePage::load_data() {
  ZTBaseViewController::load_data();
  sendCheckCodeWaitTime = -1;
  const platform::Value stored = ZTAppStorage::sharedInstance().readLastSendSmsCodeTime();
  if (resumesStoredCountdown() && !stored.is_null()) {
    // A time ahead of now (the clock was set back) counts as now: the wait
    // never exceeds the full count-down.
    const int64_t now = nowSeconds();
    const int64_t sent = std::min(stored.to_int(), now);
    // Were kCheckCodeWaitSeconds 60 and the code sent 10 s ago, this gives 49, so the first tick
    // shows 50s. A send older than the full wait gives a negative value, and the button is ready
    // at once.
    sendCheckCodeWaitTime = sent + static_cast<int64_t>(kCheckCodeWaitSeconds) - 1 - now;
  }
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The first tick runs later on the main queue; a page gone by then does nothing.
  platform::main_queue_async([weak] {
    if (auto self = weak.lock()) static_cast<ZTCheckCodePage*>(self.get())->checkCanSendCheckCode();
  });
}

void ZTCheckCodePage::checkCanSendCheckCode() {
  if (!codeButton) return;
  auto label = std::make_shared<ui::Label>(ui::Rect{0, 0, codeButton->frame().width(), codeButton->frame().height()});
  label->set_number_of_lines(0);
  label->set_font(ui::Font::system(14));
  label->set_text_color(ui::Color::rgb(74, 74, 74));
  label->set_alignment(ui::TextAlignment::Center);
  label->set_background_color(ui::Color::clear());
  label->set_user_interaction_enabled(false);
  if (sendCheckCodeWaitTime < 0) {
    label->set_text(ui::localized("获取验证码"));
    if (accountTextField) accountTextField->set_enabled(true);
    codeButton->set_user_interaction_enabled(true);
  } else {
    // The label shows one more than the wait: at 0 it reads 1s, and the next tick, seeing -1,
    // re-enables the button.
    label->set_text(std::to_string(sendCheckCodeWaitTime + 1) + "s");
    codeButton->set_user_interaction_enabled(false);
    --sendCheckCodeWaitTime;
  }
  // Each tick stacks a new label over the button; its own timer takes the older one away one
  // second later.
  codeButton->add_subview(label);
  countdownLabel = label;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  std::weak_ptr<ui::Label> shown = label;
  // The tick reschedules itself even when no count-down runs, and stops only once the page is
  // released.
  platform::dispatch_after(1.0, platform::main_queue(), [weak, shown] {
    if (auto l = shown.lock()) l->remove_from_superview();
    if (auto self = weak.lock()) static_cast<ZTCheckCodePage*>(self.get())->checkCanSendCheckCode();
  });
}

void ZTCheckCodePage::requestCode(const std::string& address, bool mobileExisted) {
  // An address rejected by the area's check ends here, with no loading indicator and no message.
  if (!verifyAccountText(address)) return;
  KLORProgressHUD::showLoading();
  ZTHttpApi::getCodeWithMobile(mobileOf(address), mobileExisted, emailOf(address), progressHudErrorHandler,
                               onPage<ZTCheckCodePage>(*this, [](ZTCheckCodePage& p, const KLORHttpResponse&) {
                                 KLORProgressHUD::dismiss();
                                 p.codeSent();
                               }));
}

void ZTCheckCodePage::codeSent() {
  KLORToast::showWithText(ui::localized("验证码已发送"));
  // The account stays locked during the wait, until a tick finds the wait below zero.
  if (accountTextField) accountTextField->set_enabled(false);
  // This matches load_data's formula with the send time equal to now, so a reopened page continues
  // the same count.
  sendCheckCodeWaitTime = static_cast<int64_t>(kCheckCodeWaitSeconds) - 1;
  ZTAppStorage::sharedInstance().saveLastSendSmsCodeTime(platform::Value(nowSeconds()));
}

// ---- the form -------------------------------------------------------------------------

void ZTCheckCodePage::addCodeRow(double y) {
  ui::View& root = *view();
  const double w = root.bounds().width();
  codeTextField = app::accountTextField(root, {20, y, w - 150, kCodeRowHeight}, kCheckCodeCodeFieldTag);
  codeTextField->set_placeholder(ui::localized("请输入验证码"));
  codeButton = accountTextButton(root, {w - 120, y, 100, kCodeRowHeight}, "", kCheckCodeCodeButtonTag,
                                 [this] { onGetCodeButtonClick(); });
  codeButton->set_border(0.5, ui::Color::rgb(225, 225, 225));
}

ZTCheckCodePage::AgreementLine ZTCheckCodePage::addAgreementLine(double y, std::function<void()> onAgree,
                                                                  std::function<void()> onTerms) {
  const double w = view()->bounds().width();
  const ui::Font arial{"Arial", 12, false};
  AgreementLine a;
  a.line = std::make_shared<ui::View>(ui::Rect{0, y, w, 45});
  view()->add_subview(a.line);
  a.agreeButton = accountTextButton(*a.line, {0, 0, 45, 45}, "☐", kCheckCodeAgreeButtonTag, std::move(onAgree));
  a.agreeButton->set_title("☑", ui::kStateSelected);
  a.agreeButton->set_selected(true);
  a.agreeLabel = accountLabel(*a.line, {0, 0, 100, 45}, ui::localized("我已阅读并同意"));
  a.agreeLabel->set_font(arial);
  a.agreementButton = accountTextButton(*a.line, {w / 2, 0, w / 2 - 10, 45}, ui::localized("《服务协议》"),
                                        kCheckCodeAgreementTag, std::move(onTerms));
  a.agreementButton->set_font(arial);
  layoutAgreementLine(*a.agreeLabel, *a.agreeButton);
  return a;
}


void ZTCheckCodePage::layoutAgreementLine(ui::Label& agreeLabel, ui::Button& agreeButton) {
  const ui::Font arial{"Arial", 12, false};
  double width = std::min(arial.measure_wrapped(agreeLabel.text(), 320).width, 320.0);
  // The measured width is capped at 320, and any width of 132 or more is cut to 100 (140 becomes
  // 100), with the zero line limit below letting the text wrap.
  if (width >= 132) width = 100;
  // The label ends at the screen's centre, where the terms button starts when the view spans the
  // screen, and the checkbox goes just left of the label.
  const double x = ui::Screen::bounds().size.width / 2 - width;
  agreeLabel.set_number_of_lines(0);
  agreeLabel.set_frame({x, 0, width, 45});
  const ui::Size b = agreeButton.frame().size;
  agreeButton.set_frame({x - b.width, 0, b.width, b.height});
}

void ZTCheckCodePage::openServiceAgreement() {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTBaseWebViewController");
  auto* web = dynamic_cast<ZTBaseWebViewController*>(page.get());
  // A page that is not a web page, or a missing navigation controller, opens nothing.
  if (!web || !navigation_controller()) return;
  web->navigationTitle = ui::localized("服务协议");
  web->urlString = termsOfServiceURL();
  navigation_controller()->push(std::move(page), false);
}

}  // namespace pelora::app
