// The cloud login page in a headless window against two simulated cloud
// services on 127.0.0.1, one per service area: what goes over the wire,
// what is stored, the remembered accounts' drop-down, the typing rules, the
// area sheet, refusals and failures, the guide and where a login ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account/login/testing/cloud_pages_fixture.h"
#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/account/login/zt_login_model.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "common/testing/test_support.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/digest.h"
#include "platform/runtime/text/encoding.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using cloudtest::CloudServiceSim;
using platform::Value;

using cloudtest::md5sum;
using cloudtest::requestsOf;

// Fixture that records the login-account and new-device notifications, in arrival order, so each
// test can check exactly which events a login fired and in what sequence.
class CloudLoginPage : public cloudpagestest::CloudPages {
 protected:
  void SetUp() override {
    CloudPages::SetUp();
    // Leaves before registering observers when the base fixture failed fatally, so nothing listens
    // on a half-built fixture.
    if (HasFatalFailure()) return;
    auto& center = platform::NotificationCenter::default_center();
    // Each callback captures its own event name and appends it to events_, so a test compares
    // whole ordered sequences rather than counts.
    for (const char* name : {kEventLoginAccount, kEventAddNewDevice})
      observers_.push_back(center.observe(name, [this, name](const platform::Notification&) { events_.push_back(name); }));
  }
  void TearDown() override {
    // Drops the observations, whose callbacks capture this, before the base fixture is torn down.
    observers_.clear();
    CloudPages::TearDown();
  }

  // An account of the service (both areas know it unless told otherwise).
  static void addAccount(const std::string& user, const std::string& phone, const std::string& mail,
                         const std::string& password, bool china = true, bool world = true) {
    // The simulator stores the MD5 hex of the password, so it checks the digest the page sends; an
    // empty phone or mail is written as an empty string.
    const std::string json = R"({"accounts":[{"u":")" + user + R"(","m":")" + phone + R"(","e":")" + mail +
                             R"(","p":")" + platform::md5_hex(password) + R"("}]})";
    // The two flags choose which area's simulator learns the account; a world-only account lets a
    // test tell which host a login reached.
    if (china) {
      ASSERT_TRUE(china_->configure(json));
    }
    if (world) {
      ASSERT_TRUE(world_->configure(json));
    }
  }

  // The page pushed over a page of its opener, as the device pages open it.
  ZTCloudLoginViewController& openOverDevicePage() {
    pushOverDevicePage("CloudLoginViewController");
    // Gives the push time to finish before the top page is read.
    driver_.advance(400);
    return page();
  }
  ZTCloudLoginViewController& page() {
    auto& p = top<ZTCloudLoginViewController>();
    // Set on every read so a login fills the fixture's device list and not the app's shared one.
    p.manager = manager.get();
    return p;
  }
  bool pageOnTop() const { return onTop<ZTCloudLoginViewController>(); }

  void typeAccount(ZTCloudLoginViewController& p, const std::string& text) { type(*p.accountTextField, text); }
  // Typed into an emptied field (a remembered account's mask would stay in
  // front of the typed text otherwise).
  void typePassword(ZTCloudLoginViewController& p, const std::string& text) { type(*p.passwordTextField, text); }
  // The login button's action (a toast of the last attempt may still lie
  // over the button), then the wait until the login ended one way or another.
  void login(ZTCloudLoginViewController& p, const std::function<bool()>& ended) {
    p.loginButton->send_actions(ui::ControlEvent::TouchUpInside);
    // Fails the test if the wait never ends; the short advance afterwards lets the end of the
    // login settle.
    ASSERT_TRUE(pump(ended));
    driver_.advance(100);
  }

  std::vector<platform::Observation> observers_;
  std::vector<std::string> events_;
};

TEST_F(CloudLoginPage, TypedPasswordGoesAsItsDigestAndTheRememberedAccountSendsTheSameAgain) {
  // account is what gets typed and user is the service's name for it; when they match, the account
  // is added without a phone, so the login goes by name.
  struct Case {
    const char* what;
    std::string account, user, password, pushToken;
  } cases[] = {
      {"phone and ASCII password", "13800000101", "ann101", "pass-101", ""},
      {"user name, non-ASCII password, push token", "bo102", "bo102", "пароль密码-102", "token-102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    addAccount(c.user, c.account == c.user ? "" : c.account, "", c.password);
    storage().writePushToken(c.pushToken);
    const std::string digest = md5sum(c.password);
    events_.clear();
    // The simulator keeps requests across loop rounds, so MobileInfo is counted from here to see
    // only this round's.
    const size_t mobileInfos = requestsOf(*china_, "MobileInfo").size();

    auto& p = openOverDevicePage();
    typeAccount(p, c.account);
    typePassword(p, c.password);
    login(p, [&] { return !pageOnTop(); });

    const auto logins = requestsOf(*china_, "Register");
    ASSERT_FALSE(logins.empty());
    const Value& body = logins.back()["body"];
    // The whole body is compared, so an extra field fails too; p carries the digest, never the
    // typed password.
    EXPECT_EQ(body, Value(Value::Dict{{"t", Value("Register")},
                                      {"cf", Value("false")},
                                      {"u", Value(c.account)},
                                      {"p", Value(digest)}}));
    // The device-list request authenticates with the user name, not the typed phone, plus the
    // digest, e.g. "ann101:" followed by the MD5 of "pass-101".
    const auto lists = requestsOf(*china_, "/v2/m");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back()["authorization"].to_string(),
              "Basic " + platform::base64_encode(c.user + ":" + digest));
    // Both events fire, the login one first.
    EXPECT_EQ(events_, (std::vector<std::string>{kEventLoginAccount, kEventAddNewDevice}));
    auto user = storage().readUserInfo();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, c.user);
    EXPECT_EQ(user->password, digest);
    // A fresh model reads the stored list: the account just used is first and its remembered
    // password is the digest.
    ZTAccountModel store;
    EXPECT_EQ(store.readAccounts()->front(), c.account);
    EXPECT_EQ(store.readPasswordWithAccount(c.account), digest);
    const auto infos = requestsOf(*china_, "MobileInfo");
    // Without a push token no MobileInfo goes; with one exactly one more arrives, waited for
    // because it may come after the page has gone.
    if (c.pushToken.empty()) {
      EXPECT_EQ(infos.size(), mobileInfos);
    } else {
      ASSERT_TRUE(pump([&] { return requestsOf(*china_, "MobileInfo").size() == mobileInfos + 1; }));
      const Value info = requestsOf(*china_, "MobileInfo").back()["body"];
      EXPECT_EQ(info["mi"].to_string(), c.pushToken);
      EXPECT_EQ(info["jf"].to_string(), "true");
      EXPECT_EQ(info["df"].to_string(), "false");
    }

    // Logged out, the account is chosen from the list: the same digest goes.
    storage().writeUserInfo(nullptr);
    auto& again = openOverDevicePage();
    driver_.tap(again.showButton.get());
    driver_.advance(50);
    ASSERT_FALSE(again.accountListTable->hidden());
    // Row 0 is the account just remembered; choosing it fills the field, shows the mask and hides
    // the list.
    again.selectCellWithIndexPath({0, 0});
    EXPECT_EQ(again.accountTextField->text(), c.account);
    EXPECT_EQ(again.passwordTextField->text(), kPasswordMask);
    EXPECT_TRUE(again.accountListTable->hidden());
    login(again, [&] { return !pageOnTop(); });
    // The remembered digest goes unchanged, not a digest of the mask.
    EXPECT_EQ(requestsOf(*china_, "Register").back()["body"]["p"].to_string(), digest);
  }
}

TEST_F(CloudLoginPage, ARefusalStoresNothingAndARetrySendsTheSameDigest) {
  addAccount("cy201", "13800000201", "", "right-201");
  auto& p = openOverDevicePage();
  typeAccount(p, "13800000201");
  typePassword(p, "wrong-201");
  const size_t before = requestsOf(*china_, "Register").size();
  // toasts() hands out only toasts not yet read, so this wait consumes the first refusal's toast.
  login(p, [&] { return requestsOf(*china_, "Register").size() == before + 1 && !toasts().empty(); });
  // The toast was read by the wait; the next one must say the same.
  login(p, [&] { return requestsOf(*china_, "Register").size() == before + 2; });
  // Polls because the second toast may appear after the request has been counted.
  ASSERT_TRUE(pump([&] {
    for (const auto& t : toasts())
      if (t == ui::localized("用户名、密码不匹配") + "(16)") return true;
    return false;
  }));
  const auto logins = requestsOf(*china_, "Register");
  // Both attempts hash the unchanged password field to the same digest.
  EXPECT_EQ(logins[before]["body"]["p"].to_string(), md5sum("wrong-201"));
  EXPECT_EQ(logins[before + 1]["body"]["p"].to_string(), md5sum("wrong-201"));
  EXPECT_TRUE(pageOnTop());
  EXPECT_EQ(p.accountTextField->text(), "13800000201");
  // A refusal leaves nothing logged in, remembers no account and fires no event.
  EXPECT_FALSE(storage().isLogin());
  EXPECT_FALSE(ZTAccountModel().existAccount("13800000201"));
  EXPECT_TRUE(events_.empty());

  // An unknown name is told by its kind.
  for (const auto& [account, code] : std::vector<std::pair<std::string, std::string>>{
           {"13899999999", "(11)"}, {"nobody@example.org", "(13)"}, {"nobody", "(15)"}}) {
    SCOPED_TRACE(account);
    typeAccount(p, account);
    typePassword(p, "x");
    // seen keeps its value between polls, since each call to toasts() returns only new toasts.
    bool seen = false;
    const std::string& wanted = code;
    login(p, [&] {
      for (const auto& t : toasts()) seen = seen || t.find(wanted) != std::string::npos;
      return seen;
    });
  }
}

TEST_F(CloudLoginPage, AFailingDeviceListLeavesTheUserLoggedInAndThePageOpen) {
  addAccount("dee301", "13800000301", "", "pw-301");
  storage().writePushToken("token-301");
  // The first device-list GET answers 500 once; later ones succeed.
  ASSERT_TRUE(china_->configure(R"({"faults":[{"match":"GET /v2/m","http":500,"times":1}]})"));
  const size_t infos = requestsOf(*china_, "MobileInfo").size();
  auto& p = openOverDevicePage();
  typeAccount(p, "13800000301");
  typePassword(p, "pw-301");
  login(p, [&] { return !toasts().empty(); });
  EXPECT_TRUE(pageOnTop());
  // The login itself holds: the user stays stored and only the login event fires, while the
  // account is not remembered.
  EXPECT_TRUE(storage().isLogin());
  EXPECT_EQ(events_, std::vector<std::string>{kEventLoginAccount});
  EXPECT_FALSE(ZTAccountModel().existAccount("13800000301"));
  driver_.advance(500);
  // Even with a push token, no MobileInfo goes after the failed device list.
  EXPECT_EQ(requestsOf(*china_, "MobileInfo").size(), infos);
  // A new attempt repeats both requests, and now ends.
  login(p, [&] { return !pageOnTop(); });
  EXPECT_TRUE(ZTAccountModel().existAccount("13800000301"));
}

TEST_F(CloudLoginPage, ClearedPasswordIsForgottenAndTheLoginThenWarns) {
  ZTAccountModel store;
  // Remembered directly with a digest, without the service.
  store.saveAccount("13800000401", md5sum("pw-401"));
  auto& p = openOverDevicePage();
  p.selectCellWithIndexPath({0, 0});
  ASSERT_EQ(p.passwordTextField->text(), kPasswordMask);
  // Clearing the password field forgets the remembered digest but keeps the account in the list.
  p.passwordTextField->press_clear();
  EXPECT_EQ(store.readPasswordWithAccount("13800000401"), "");
  EXPECT_TRUE(store.existAccount("13800000401"));

  // Chosen again: nothing to show, nothing to send.
  p.selectCellWithIndexPath({0, 0});
  // With no remembered digest there is nothing to mask, so the field stays empty.
  EXPECT_EQ(p.passwordTextField->text(), "");
  // Drains earlier toasts so the next comparison sees only the login's own.
  toasts();
  const size_t before = requestsOf(*china_, "Register").size();
  driver_.tap(p.loginButton.get());
  driver_.advance(100);
  // An empty password stops the login before any request.
  EXPECT_EQ(toasts(), std::vector<std::string>{ui::localized("密码") + ui::localized("不能为空")});
  EXPECT_EQ(requestsOf(*china_, "Register").size(), before);
  typeAccount(p, "");
  driver_.tap(p.loginButton.get());
  driver_.advance(100);
  // Both fields are empty now and only the account toast appears, so the account is checked first.
  EXPECT_EQ(toasts(), std::vector<std::string>{ui::localized("账号不能为空")});
}

TEST_F(CloudLoginPage, DropDownOffersMatchesMostRecentFirstAndFillsAnExactOne) {
  ZTAccountModel store;
  for (const char* a : {"13800000501", "13800000502", "13800000503", "13900000504", "13800000505", "ann@example.org"})
    store.saveAccount(a, md5sum(a));
  auto& p = openOverDevicePage();

  struct Step {
    const char* typed;
    std::vector<std::string> shown;
    const char* password;
    bool listShown;
  } steps[] = {
      {"1380", {"13800000505", "13800000503", "13800000502", "13800000501"}, "", true},
      {"13800000503", {"13800000503"}, kPasswordMask, true},
      {"1380000050", {"13800000505", "13800000503", "13800000502", "13800000501"}, "", true},
      {"example", {"ann@example.org"}, "", true},
      {"nothing", {}, "", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed);
    // Typed before each account so the step shows that changing the account empties the password
    // unless an exact match brings the mask.
    typePassword(p, "typed");
    typeAccount(p, s.typed);
    EXPECT_EQ(p.showArray, s.shown);
    EXPECT_EQ(p.passwordTextField->text(), s.password);
    // isMD5 is set only while the field holds a remembered digest's mask.
    EXPECT_EQ(p.isMD5, std::string(s.password) == kPasswordMask);
    EXPECT_EQ(p.accountListTable->hidden(), !s.listShown);
    EXPECT_EQ(p.showButton->selected(), s.listShown);
    // 44 points per matching row, so no matches gives height 0.
    EXPECT_DOUBLE_EQ(p.accountListTable->frame().height(), 44.0 * s.shown.size());
    // The password box moves down by the list's height while it shows.
    const ui::Rect a = p.accountView->frame();
    // For four matches the password box sits 176 points lower than its resting place, which itself
    // overlaps the account box by one point.
    EXPECT_DOUBLE_EQ(p.passwordView->frame().origin.y,
                     a.origin.y + a.height() + (s.listShown ? 44.0 * s.shown.size() : 0) - 1);
  }

  // Six accounts make a list five rows tall; a row forgets its account.
  driver_.tap(p.showButton.get());
  driver_.advance(50);
  ASSERT_EQ(p.showArray.size(), 6u);
  // Capped at kAccountListMaxRows rows, 5 × 44 = 220 points.
  EXPECT_DOUBLE_EQ(p.accountListTable->frame().height(), 5 * 44.0);
  EXPECT_EQ(p.accountListTable->frame().origin.y, p.accountView->frame().origin.y + 44 + 63);
  // Row 1 of section 0: row 0 is the mail address, saved last, so the account forgotten is
  // 13800000505.
  p.deleteCellWithIndexPath({0, 1});
  EXPECT_FALSE(store.existAccount("13800000505"));
  EXPECT_EQ(p.showArray.size(), 5u);
  // Five accounts still fill the capped height.
  EXPECT_DOUBLE_EQ(p.accountListTable->frame().height(), 5 * 44.0);
  driver_.tap(p.showButton.get());
  driver_.advance(50);
  EXPECT_TRUE(p.accountListTable->hidden());
}

TEST_F(CloudLoginPage, EditsStartingAtTheLimitsAreRefusedCountedInUtf16Units) {
  auto& p = openOverDevicePage();
  std::string emoji32;
  // Each of these emoji takes two UTF-16 units, so 32 characters make 64 units.
  for (int i = 0; i < 32; ++i) emoji32 += "😀";  // 64 UTF-16 units
  struct Case {
    const char* what;
    bool account;
    std::string existing;
    bool accepted;
  } cases[] = {
      {"account at 63", true, std::string(63, '1'), true},
      {"account at 64", true, std::string(64, '1'), false},
      {"account at 64 units of 32 characters", true, emoji32, false},
      {"account at 63 CJK characters", true, [] { std::string s; for (int i = 0; i < 63; ++i) s += "密"; return s; }(), true},
      {"password at 19", false, std::string(19, 'x'), true},
      {"password at 20", false, std::string(20, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::TextField& f = c.account ? *p.accountTextField : *p.passwordTextField;
    f.set_text(c.existing);
    f.become_first_responder();
    // Inserted at the caret, which follows the text set just before.
    f.insert_text("7");
    EXPECT_EQ(f.text(), c.accepted ? c.existing + "7" : c.existing);
  }
  // The start counts, not the length: a paste at the front goes in whole.
  p.passwordTextField->set_text(std::string(19, 'x'));
  // A start of 0 is allowed although the result would pass 20 units.
  EXPECT_TRUE(p.should_change(*p.passwordTextField, {0, 0}, "a paste of many characters"));
}

TEST_F(CloudLoginPage, InternationalAreaSendsTheNextLoginToItsHostAndCancelChangesNothing) {
  // Known only to the international service, so a login reaching the China host would fail.
  addAccount("eve601", "", "eve601@example.org", "pw-601", false, true);
  auto& p = openOverDevicePage();
  EXPECT_EQ(p.accountTextField->placeholder(), ui::localized("登录账号国内提示信息"));
  EXPECT_FALSE(p.areaButton->hidden());
  EXPECT_FALSE(p.areaButton->selected());

  struct Step {
    const char* what;
    // The cancel step relies on the one before it having chosen International, which cancel must
    // leave in place.
    int button;  // of the sheet: 0 China, 1 International, 2 cancel
    int32_t area;
    const char* placeholder;
  } steps[] = {
      {"international", 1, kAppModelInternational, "登录账号国外提示信息"},
      {"cancel", 2, kAppModelInternational, "登录账号国外提示信息"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    driver_.tap(p.areaButton.get());
    driver_.advance(50);
    auto shown = ui::AlertView::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back()->title(), ui::localized("请选择服务区"));
    ASSERT_EQ(shown.back()->number_of_buttons(), 3);
    EXPECT_EQ(shown.back()->button_title(1), "International");
    EXPECT_EQ(shown.back()->cancel_button_index(), 2);
    shown.back()->dismiss_with_clicked_button(s.button);
    driver_.advance(50);
    EXPECT_EQ(storage().readAppModel(), s.area);
    // Stays selected after cancel too, since the choice before it already selected it.
    EXPECT_TRUE(p.areaButton->selected());
    EXPECT_EQ(p.accountTextField->placeholder(), ui::localized(s.placeholder));
  }
  const size_t china = requestsOf(*china_, "Register").size();
  typeAccount(p, "eve601@example.org");
  typePassword(p, "pw-601");
  login(p, [&] { return !pageOnTop(); });
  // No new Register reached the China service; the international one got the typed mail address as
  // u.
  EXPECT_EQ(requestsOf(*china_, "Register").size(), china);
  EXPECT_EQ(requestsOf(*world_, "Register").back()["body"]["u"].to_string(), "eve601@example.org");
  EXPECT_EQ(storage().readUserInfo()->email, "eve601@example.org");
}

TEST_F(CloudLoginPage, GuideShowsOnTheFirstVisitOnly) {
  // Cleared so this opening counts as the first visit.
  storage().writeLoginServiceGuideFlag(false);
  auto& first = openOverDevicePage();
  ASSERT_TRUE(first.guideView);
  EXPECT_FALSE(first.guideView->hidden());
  // The flag is written as soon as the guide shows, not when it is dismissed.
  EXPECT_TRUE(storage().readLoginServiceGuideFlag()) << "set at once, also when the page is left at once";
  driver_.tap(first.guideView.get());
  driver_.advance(500);
  EXPECT_TRUE(first.guideView->hidden());
  auto& second = openOverDevicePage();
  // A later opening creates no guide view at all.
  EXPECT_FALSE(second.guideView);
}

// The guide's mark rings the service-area button, wherever the page put it:
// bright mark pixels just outside each of the button's four sides, over the
// dark veil that covers the rest of the page.
TEST_F(CloudLoginPage, GuideRingsTheServiceAreaButton) {
  storage().writeLoginServiceGuideFlag(false);
  auto& p = openOverDevicePage();
  ASSERT_TRUE(p.guideView);
  ASSERT_FALSE(p.areaButton->hidden());
  const ui::Image drawn = driver_.render(p.view());
  ASSERT_GT(drawn.pixel_width(), 0);
  // Pixels per point, to map page coordinates onto the rendered image.
  const double scale = drawn.pixel_width() / p.view()->bounds().width();
  // The button's frame in page coordinates, wherever the layout put it.
  const ui::Rect button = p.areaButton->convert_rect_to(p.areaButton->bounds(), p.view());
  auto bright = [&](double x, double y) {
    const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
    // Points falling outside the image count as not bright.
    if (px < 0 || py < 0 || px >= drawn.pixel_width() || py >= drawn.pixel_height()) return false;
    const ui::Color c = drawn.pixel(px, py);
    // Bright means every channel above 0.8, which the dark veil never reaches.
    return c.r > 0.8 && c.g > 0.8 && c.b > 0.8;
  };
  // Along a side, from 1 to 12 points outside the button.
  auto marked = [&](bool horizontal, double along0, double along1, double at, double outward) {
    // Steps out 1 to 12 points in half-point steps and along the side in 1-point steps; outward is
    // −1 for the top and left sides.
    for (double d = 1; d <= 12; d += 0.5)
      for (double a = along0; a <= along1; a += 1)
        if (horizontal ? bright(a, at + outward * d) : bright(at + outward * d, a)) return true;
    return false;
  };
  EXPECT_TRUE(marked(true, button.min_x(), button.max_x(), button.min_y(), -1)) << "above";
  EXPECT_TRUE(marked(true, button.min_x(), button.max_x(), button.max_y(), 1)) << "below";
  EXPECT_TRUE(marked(false, button.min_y(), button.max_y(), button.min_x(), -1)) << "left";
  EXPECT_TRUE(marked(false, button.min_y(), button.max_y(), button.max_x(), 1)) << "right";
}

TEST_F(CloudLoginPage, EachOpenerSeesTheLoginEndWhereItAsked) {
  addAccount("fay701", "13800000701", "", "pw-701");
  struct Case {
    const char* what;
    std::function<void()> open;
    bool backButton;
    // The title bar's left button: back on a pushed page, else the menu.
    bool pushed;
    std::function<void()> check;
  } cases[] = {
      {"side menu: the account page becomes the content",
       [&] {
         // With the launch flag set the page is reached through the side menu's account entry.
         storage().writeLaunchFlag(true);
         openAccountEntry();
       },
       false,
       false,
       [&] {
         // A login from the menu swaps the root's content for the account navigation.
         EXPECT_EQ(storage().currentNavigationClass(), "CloudAccountNavigationController");
         auto* nav = dynamic_cast<ZTBaseNavigationController*>(root_->content());
         ASSERT_NE(nav, nullptr);
         EXPECT_EQ(nav->sceneIdentifier(), "CloudAccountNavigationController");
       }},
      {"start page: the live page is pushed",
       [&] {
         // With the flag cleared, a fresh root from the main storyboard starts on the start page,
         // which opens the cloud login.
         storage().writeLaunchFlag(false);
         root_ = ZTRootViewController::fromMainStoryboard();
         ui::set_root_view_controller(*window_, root_);
         window_->make_key_and_visible();
         driver_.advance(100);
         auto* start = dynamic_cast<ZTLoginViewController*>(dynamic_cast<ui::NavigationController*>(root_->content())->top());
         ASSERT_NE(start, nullptr);
         start->onCloudLoginButtonClick();
         driver_.advance(500);
       },
       true,
       true,
       [&] {
         auto* nav = dynamic_cast<ui::NavigationController*>(root_->content());
         ASSERT_EQ(nav->view_controllers().size(), 3u);
         auto* live = dynamic_cast<ZTStandInViewController*>(nav->top());
         ASSERT_NE(live, nullptr);
         EXPECT_EQ(live->identifier(), "ZTLiveViewController");
       }},
      {"device page: the page pops back to it",
       [&] { openOverDevicePage(); },
       false,
       true,
       [&] {
         // Back to the device page alone, with the login page popped.
         ASSERT_EQ(nav_->view_controllers().size(), 1u);
         EXPECT_NE(dynamic_cast<ZTStandInViewController*>(nav_->top()), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Logged out and with the previous navigation and root dropped, so each opener builds its own.
    storage().writeUserInfo(nullptr);
    nav_.reset();
    root_.reset();
    c.open();
    auto& p = page();
    // Only the start-page opener gives the page a back button.
    EXPECT_EQ(p.hasBackButton, c.backButton);
    ui::NavigationController* nav = p.navigation_controller();
    ASSERT_NE(nav, nullptr);
    // A pushed page shows back and hides the menu; a menu-opened page does the opposite.
    EXPECT_EQ(nav->back_button().hidden(), !c.pushed);
    EXPECT_EQ(nav->menu_button().hidden(), c.pushed);
    typeAccount(p, "13800000701");
    typePassword(p, "pw-701");
    login(p, [&] { return !pageOnTop(); });
    driver_.advance(500);
    c.check();
  }
}

// A sign-up page as its section will register it.
class SignUp : public ZTBaseViewController, public ZTCloudLoginFollowingPage {};

TEST_F(CloudLoginPage, SignUpAndResetPagesEndWhereTheLoginWould) {
  // Both scenes build a SignUp, so either link lands on a page whose nextViewController can be
  // read.
  for (const char* scene : {"ZTCloudSignUpViewController", "ZTCloudForgotPasswordViewController"})
    ui::SceneRegistry::add("Main", scene, [] { return std::make_shared<SignUp>(); });
  auto& p = openOverDevicePage();
  p.nextViewController = std::make_shared<ZTStandInViewController>("ZTLiveViewController");
  for (ui::Button* link : {p.singUpBtn.get(), p.forgotPasswordBtn.get()}) {
    link->send_actions(ui::ControlEvent::TouchUpInside);
    driver_.advance(400);
    auto* next = dynamic_cast<SignUp*>(nav_->top());
    ASSERT_NE(next, nullptr);
    // The same pointer is handed on, so the sign-up or reset page ends on the very page the login
    // would have.
    EXPECT_EQ(next->nextViewController, p.nextViewController);
    // Popped without animation so the next link starts from the login page again.
    nav_->pop(false);
    driver_.advance(50);
  }
}

}  // namespace
}  // namespace pelora::app
