// The sign-up and password-reset pages against the simulated cloud service:
// what goes over the wire and in which order, the code button's count-down
// on the driven clock (also across pages and with a stored time ahead of
// now), the typing limits and the password rule, the agreement and where
// each page ends.
#include <gtest/gtest.h>

#include "app/account/profile/testing/account_pages_fixture.h"
#include "common/clock.h"

namespace pelora::app {
namespace {

using accounttest::AccountPages;
using accounttest::md5sum;
using accounttest::commandsOf;
using cloudtest::CloudServiceSim;
using platform::Value;
using Dict = Value::Dict;

// Whole seconds of the driven wall clock, the unit of the stored last code-request time: the
// resume test multiplies that time by 1000 to compare it with wall_ms.
int64_t wallSeconds() { return pelora::clock().wall_ms() / 1000; }

// Builds a dictionary Value from key/value pairs, so a whole expected request can be compared with
// what the simulated service recorded.
Value command(std::initializer_list<std::pair<const std::string, Value>> keys) { return Value(Dict(keys)); }

TEST_F(AccountPages, SignUpChecksTheMailedCodeThenRegistersAndTheMenuThenOpensTheAccountPage) {
  struct Case {
    const char* what;
    int32_t area;
    std::string account, m, e;
    const char* placeholder;
  } cases[] = {
      {"phone number, China area", kAppModelChina, "13800001101", "13800001101", "", "请输入手机号码"},
      {"e-mail address, international area", kAppModelInternational, "new1102@example.org", "",
       "new1102@example.org", "请输入电子邮箱"},
  };
  // Each case clears the stored user, the stored code-request time and the navigation, so it
  // starts on a fresh login page. Without the cleared request time, the second case would open
  // with the first case's count-down still running.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storage().writeAppModel(c.area);
    storage().writeUserInfo(nullptr);
    storage().saveLastSendSmsCodeTime(Value());
    nav_.reset();
    root_.reset();
    openAccountEntry();
    ASSERT_TRUE(onTop<ZTCloudLoginViewController>());
    auto& login = top<ZTCloudLoginViewController>();
    // The login page's sign-up button opens the sign-up page, which takes over the login page's
    // nextViewController. Finishing there lands where a login would.
    login.singUpBtn->send_actions(ui::ControlEvent::TouchUpInside);
    driver_.advance(400);
    ASSERT_TRUE(onTop<ZTCloudSignUpViewController>());
    auto& p = top<ZTCloudSignUpViewController>();
    EXPECT_EQ(p.nextViewController, login.nextViewController);
    EXPECT_EQ(p.accountTextField->placeholder(), ui::localized(c.placeholder));
    EXPECT_EQ(countdown(p), ui::localized("获取验证码"));

    type(*p.accountTextField, c.account);
    // Counted before the tap, so the check below sees exactly one new request and not any sent
    // earlier.
    const size_t before = commandsOf(sim(), "Vertify").size();
    driver_.tap(p.codeButton.get());
    // The account field stays locked while the count-down runs, so its being disabled shows that
    // the reply came back and the count-down started.
    ASSERT_TRUE(pump([&] { return !p.accountTextField->enabled(); }));
    ASSERT_EQ(commandsOf(sim(), "Vertify").size(), before + 1);
    // The code request carries cf "true" and an empty code. The reset page's request carries cf
    // "false".
    EXPECT_EQ(commandsOf(sim(), "Vertify").back(),
              command({{"t", Value("Vertify")}, {"cf", Value("true")}, {"m", Value(c.m)}, {"e", Value(c.e)},
                       {"c", Value("")}}));
    // A tick may have passed between the reply and this line.
    int count = countdown(p) == "60s" ? 59 : 60;
    // From 59 or 60 down to 1, each driven second takes one off the title, and the button ignores
    // taps throughout. For example, "60s" becomes "59s" after 1000 ms.
    for (; count >= 1; --count) {
      driver_.advance(1000);
      ASSERT_EQ(countdown(p), std::to_string(count) + "s");
      ASSERT_FALSE(p.codeButton->user_interaction_enabled());
    }
    // One second after "1s", the idle title returns and both the button and the account field are
    // usable again.
    driver_.advance(1000);
    EXPECT_EQ(countdown(p), ui::localized("获取验证码"));
    EXPECT_TRUE(p.codeButton->user_interaction_enabled());
    EXPECT_TRUE(p.accountTextField->enabled());
    EXPECT_EQ(p.codeButton->subviews().size(), 1u) << "each tick's label goes with the next";

    // The code the simulated service mailed or texted for this account.
    const std::string code = codeSentTo(c.account);
    ASSERT_EQ(code.size(), 6u);
    type(*p.codeTextField, code);
    type(*p.passwordTextField, "abc12345");
    // Sign-up first checks the typed code (cf "false", code filled in), then registers with the
    // MD5 digest of the password. It never sends the plain password.
    p.signUpButton->send_actions(ui::ControlEvent::TouchUpInside);
    ASSERT_TRUE(pump([&] { return onTop<ZTCloudAccountViewController>(); }));
    EXPECT_EQ(commandsOf(sim(), "Vertify").back(),
              command({{"t", Value("Vertify")}, {"cf", Value("false")}, {"m", Value(c.m)}, {"e", Value(c.e)},
                       {"c", Value(code)}}));
    EXPECT_EQ(commandsOf(sim(), "Register").back(),
              command({{"t", Value("Register")}, {"cf", Value("true")}, {"m", Value(c.m)}, {"e", Value(c.e)},
                       {"p", Value(md5sum("abc12345"))}}));
    // The stored user takes the typed account as its name, and the password digest. Only the
    // area's field is filled: the mobile in the China area, the e-mail internationally.
    auto user = storage().readUserInfo();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, c.account);
    EXPECT_EQ(user->password, md5sum("abc12345"));
    EXPECT_EQ(user->mobile, c.m);
    EXPECT_EQ(user->email, c.e);
    // The uid the service assigned is looked up in the simulator's state and must equal both the
    // stored user's uid and the stored user id.
    std::string uid;
    const Value state = sim().state();
    for (const Value& a : *state["accounts"].array())
      if (a["u"].to_string() == c.account) uid = a["uid"].to_string();
    EXPECT_FALSE(uid.empty());
    EXPECT_EQ(user->uid, uid);
    EXPECT_EQ(storage().readUserId(), uid);
    EXPECT_EQ(storage().currentNavigationClass(), "CloudAccountNavigationController");
    // A sign-up adds nothing to the remembered login accounts.
    EXPECT_FALSE(ZTAccountModel().existAccount(c.account)) << "a sign-up remembers no account";

    // With a user stored, the side menu's account entry now opens the account page and not the
    // login page.
    openAccountEntry();
    EXPECT_TRUE(onTop<ZTCloudAccountViewController>());
  }
}

TEST_F(AccountPages, CodePagesResumeTheStoredCountDownAndNeverWaitMoreThanAMinute) {
  // A request on the sign-up page; the reset page opened 15 s later goes on.
  auto& up = open<ZTCloudSignUpViewController>("ZTCloudSignUpViewController");
  type(*up.accountTextField, "13800001201");
  driver_.tap(up.codeButton.get());
  ASSERT_TRUE(pump([&] { return !storage().readLastSendSmsCodeTime().is_null(); }));
  const int64_t sent = storage().readLastSendSmsCodeTime().to_int();
  // Moves the clock to exactly 15 s after the stored request time. The reset page, opened next,
  // reads the same stored time and shows 60 − 15 = 45 s.
  driver_.advance((sent + 15) * 1000 - pelora::clock().wall_ms());
  nav_->pop(false);
  nav_->push(ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTCloudForgotPasswordViewController"), false);
  // One millisecond lets the new page's count-down run its first update.
  driver_.advance(1);
  auto& reset = top<ZTCloudForgotPasswordViewController>();
  EXPECT_EQ(countdown(reset), "45s");
  EXPECT_FALSE(reset.codeButton->user_interaction_enabled());

  // Stored request times against the clock, as after a restart of the app.
  struct Case {
    const char* what;
    std::optional<int64_t> sentAgo;
    std::string shown;
  } cases[] = {
      {"never", std::nullopt, ui::localized("获取验证码")},
      {"30 s ago", 30, "30s"},
      {"59 s ago", 59, "1s"},
      {"60 s ago", 60, ui::localized("获取验证码")},
      {"an hour ahead: the clock was set back", -3600, "60s"},
  };
  // The remaining wait is 60 minus the seconds since the stored time. For example, 30 s ago shows
  // "30s", and 60 s ago shows the idle title. A time in the future is capped at "60s".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storage().saveLastSendSmsCodeTime(c.sentAgo ? Value(wallSeconds() - *c.sentAgo) : Value());
    auto& p = open<ZTCloudSignUpViewController>("ZTCloudSignUpViewController");
    driver_.advance(1);
    EXPECT_EQ(countdown(p), c.shown);
    // The code button takes taps only when the idle title shows.
    EXPECT_EQ(p.codeButton->user_interaction_enabled(), c.shown == ui::localized("获取验证码"));
  }
}

// Both pages share these checks through their common base, so each case runs on both.
TEST_F(AccountPages, CodePagesTypingLimitsFollowTheArea) {
  enum Field { kAccount, kCode, kPassword };
  struct Case {
    const char* what;
    int32_t area;
    Field field;
    size_t at;
    const char* typed;
    bool accepted;
  } cases[] = {
      {"sixth code digit", kAppModelChina, kCode, 5, "6", true},
      {"seventh code digit", kAppModelInternational, kCode, 6, "7", false},
      {"a letter in the code", kAppModelInternational, kCode, 0, "a", false},
      {"a deletion in the code", kAppModelChina, kCode, 2, "", true},
      {"a letter in a phone number", kAppModelChina, kAccount, 3, "a", false},
      {"64th phone digit", kAppModelChina, kAccount, 63, "1", true},
      {"65th phone digit", kAppModelChina, kAccount, 64, "1", false},
      {"any character in an e-mail address", kAppModelInternational, kAccount, 3, "@", true},
      {"65th e-mail character", kAppModelInternational, kAccount, 64, "a", false},
      {"30th password character", kAppModelChina, kPassword, 29, "y", true},
      {"31st password character", kAppModelChina, kPassword, 30, "y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storage().writeAppModel(c.area);
    for (const char* scene : {"ZTCloudSignUpViewController", "ZTCloudForgotPasswordViewController"}) {
      // The fields are empty. Each case inserts at position c.at with nothing replaced, so the
      // limits tested are by position, not by current length.
      auto& p = open<ZTCloudCodePasswordPage>(scene);
      ui::TextField& f = c.field == kAccount ? *p.accountTextField
                         : c.field == kCode  ? *p.codeTextField
                                             : *p.passwordTextField;
      // For example, a phone digit at position 63 is accepted and one at 64 refused. Code digits
      // stop at position 6, and password characters at position 30.
      EXPECT_EQ(p.should_change(f, {c.at, 0}, c.typed), c.accepted) << scene;
    }
  }
}

// The code "000000" is wrong on purpose, so no case can reach the registration.
TEST_F(AccountPages, SignUpRefusesWeakPasswordsAndSendsNothingWithoutTheAgreement) {
  auto& p = open<ZTCloudSignUpViewController>("ZTCloudSignUpViewController");
  type(*p.accountTextField, "13800001401");
  type(*p.codeTextField, "000000");
  const size_t signUps = commandsOf(sim(), "Register").size();
  struct Case {
    const char* what;
    std::string password;
    std::string warning;  // empty: the code check goes out
  } cases[] = {
      {"six letters", "abcdef", ui::localized("密码校验")},
      {"six digits", "123456", ui::localized("密码校验")},
      {"21 characters", "abcdefghij0123456789x", ui::localized("密码校验")},
      {"five characters", "abc12", ui::localized("密码校验")},
      {"empty", "", ui::localized("密码") + ui::localized("不能为空")},
      {"letters and digits", "abc123", ""},
      {"Chinese characters and digits", "测试密码12", ""},
      {"20 characters", "abcdefghij0123456789", ""},
  };
  // The cases show the password rule: 6 to 20 characters, neither all letters nor all digits. An
  // empty password gets its own warning.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.passwordTextField->set_text(c.password);
    const size_t before = commandsOf(sim(), "Vertify").size();
    p.signUpButton->send_actions(ui::ControlEvent::TouchUpInside);
    // An accepted password lets exactly one code check go out. The service's refusal, error 19,
    // then stops the sign-up.
    if (c.warning.empty()) {
      // The typed code is wrong: the service refuses it and nothing follows.
      ASSERT_TRUE(toastShown(ui::localized("验证码不匹配") + "(19)"));
      EXPECT_EQ(commandsOf(sim(), "Vertify").size(), before + 1);
    } else {
      // A refused password shows only its warning, and no request leaves the page.
      driver_.advance(50);
      EXPECT_EQ(toasts(), std::vector<std::string>{c.warning});
      EXPECT_EQ(commandsOf(sim(), "Vertify").size(), before);
    }
  }
  EXPECT_EQ(commandsOf(sim(), "Register").size(), signUps);

  // The agreement box starts ticked, so one press unticks it.
  const size_t before = sim().requestCount();
  // A toast of the last attempt may still lie over the check box.
  p.agreeButton->send_actions(ui::ControlEvent::TouchUpInside);
  EXPECT_FALSE(p.agreeButton->selected());
  // Lets the earlier toasts fade and reads them off, so only the toast from the next press is
  // compared.
  driver_.advance(4000);
  toasts();
  p.signUpButton->send_actions(ui::ControlEvent::TouchUpInside);
  driver_.advance(50);
  // Without the agreement, the page warns and sends no request at all, even after 500 ms more.
  EXPECT_EQ(toasts(), std::vector<std::string>{ui::localized("您未同意服务协议")});
  driver_.advance(500);
  EXPECT_EQ(sim().requestCount(), before);
}

TEST_F(AccountPages, TermsPageFollowsTheLanguageNotTheArea) {
  struct Case {
    const char* what;
    const char* language;
    int32_t area;
    CloudServiceSim* site;
  } cases[] = {
      {"simplified Chinese in the international area", "zh-Hans-CN", kAppModelInternational, china_},
      {"English in the China area", "en-US", kAppModelChina, world_},
  };
  // The terms page's site follows the preferred language: Chinese uses the China service and
  // English the international one, whatever the stored area.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::set_preferred_languages({c.language});
    storage().writeAppModel(c.area);
    auto& p = open<ZTCloudSignUpViewController>("ZTCloudSignUpViewController");
    driver_.tap(p.agreementButton.get());
    driver_.advance(50);
    ASSERT_TRUE(onTop<ZTBaseWebViewController>());
    auto& web = top<ZTBaseWebViewController>();
    EXPECT_EQ(web.urlString, c.site->url() + "/doc/termsofservice.html");
    EXPECT_EQ(web.navigationTitle, ui::localized("服务协议"));
    // The agreement goes to the desktop's browser, and no browser opens
    // here: the page says so, with the address to open by hand, instead of
    // claiming it opened or staying blank.
    const std::string shown = web.webView->plain_text();
    EXPECT_NE(shown.find(web.urlString), std::string::npos) << shown;
    EXPECT_NE(shown.find(ui::localized("未能打开浏览器，请在浏览器中打开此地址")), std::string::npos) << shown;
    EXPECT_EQ(shown.find(ui::localized("已在浏览器中打开")), std::string::npos) << shown;
  }
}

TEST_F(AccountPages, ResetChecksTheCodeBeforeThePasswordAndStoresTheReplysUser) {
  addAccount("rita1501", "13800001501", "", "old-1501");
  auto& p = open<ZTCloudForgotPasswordViewController>("ZTCloudForgotPasswordViewController");
  type(*p.accountTextField, "13800001501");
  driver_.tap(p.codeButton.get());
  // A wait time of 0 or more means the count-down is running; −1 means idle.
  ASSERT_TRUE(pump([&] { return p.sendCheckCodeWaitTime >= 0; }));
  EXPECT_EQ(commandsOf(sim(), "Vertify").back()["cf"].to_string(), "false");
  const std::string code = codeSentTo("13800001501");
  type(*p.codeTextField, code);

  const size_t checks = commandsOf(sim(), "Vertify").size();
  // The code is checked before the empty password is noticed. So the check goes out, no reset
  // follows and no user is stored.
  p.okButton->send_actions(ui::ControlEvent::TouchUpInside);
  ASSERT_TRUE(toastShown(ui::localized("密码") + ui::localized("不能为空")));
  EXPECT_EQ(commandsOf(sim(), "Vertify").size(), checks + 1);
  EXPECT_EQ(commandsOf(sim(), "Vertify").back()["c"].to_string(), code);
  EXPECT_EQ(commandsOf(sim(), "Reset").size(), 0u);
  // Once the code passes, the count-down is reset to −1 even though the password was then refused.
  EXPECT_EQ(p.sendCheckCodeWaitTime, -1) << "a checked code makes the button usable again";
  EXPECT_FALSE(storage().readUserInfo());

  // The second press checks the code again, then sends the reset with the new password's digest.
  type(*p.passwordTextField, "new-1501");
  p.okButton->send_actions(ui::ControlEvent::TouchUpInside);
  ASSERT_TRUE(pump([&] { return nav_->view_controllers().size() == 1; }));
  EXPECT_EQ(commandsOf(sim(), "Vertify").size(), checks + 2) << "the code is checked again";
  EXPECT_EQ(commandsOf(sim(), "Reset").back(),
            command({{"t", Value("Reset")}, {"cf", Value("false")}, {"m", Value("13800001501")}, {"e", Value("")},
                     {"p", Value(md5sum("new-1501"))}}));
  // The stored user comes from the reply. Its name is the account's user name, not the phone
  // number typed, and its password is the local digest.
  auto user = storage().readUserInfo();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->username, "rita1501");
  EXPECT_EQ(user->mobile, "13800001501");
  EXPECT_FALSE(user->uid.empty());
  EXPECT_EQ(user->password, md5sum("new-1501"));
  EXPECT_TRUE(storage().isLogin());
}

}  // namespace
}  // namespace pelora::app
