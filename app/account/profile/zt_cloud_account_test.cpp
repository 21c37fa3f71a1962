// The account page, the profile pages and the password change against the
// simulated cloud service: labels by area, the user-name rule, the two-code
// address change, the password checks in their order and the digest they
// leave behind, and the log-out's clean-up.
#include <gtest/gtest.h>

#include "app/account/login/zt_account_model.h"
#include "app/account/login/zt_login_model.h"
#include "app/account/share/zt_device_qr_code_record_view_controller.h"
#include "app/account/shares/zt_device_share_record_view_controller.h"
#include "app/account/profile/testing/account_pages_fixture.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/live/model/zt_live_model.h"

namespace pelora::app {
namespace {

using accounttest::AccountPages;
using accounttest::md5sum;
using accounttest::commandsOf;
using platform::Value;
using Dict = Value::Dict;

// Wraps key/value pairs as a Dict value, so a request recorded by the simulated service can be
// compared whole with EXPECT_EQ.
Value command(std::initializer_list<std::pair<const std::string, Value>> keys) { return Value(Dict(keys)); }

// Fixture that rebuilds the account page on demand and taps its rows by tag.
class AccountPage : public AccountPages {
 protected:
  // Resetting the navigation and root first builds a new account page, so its load_data reads the
  // area last written to storage. The page is then given the fixture's manager, so a log-out
  // clears that manager and not the shared one.
  ZTCloudAccountViewController& openAccountPage() {
    nav_.reset();
    root_.reset();
    openAccountEntry();
    EXPECT_TRUE(onTop<ZTCloudAccountViewController>());
    auto& page = top<ZTCloudAccountViewController>();
    page.manager = manager.get();
    return page;
  }
  // The 500 ms advance lets a pushed page's animation finish before the caller checks which page
  // is on top.
  void tapRow(int tag) {
    driver_.tap(driver_.find_tag(tag));
    driver_.advance(500);
  }
};

TEST_F(AccountPage, ShowsTheUserAndTheAddressOfTheArea) {
  loggedIn("amy1601", "13800001601", "amy1601@example.org", "pw-1601");
  struct Case {
    int32_t area;
    const char* title;
    const char* address;
  } cases[] = {
      {kAppModelChina, "手机号码", "13800001601"},
      {kAppModelInternational, "电子邮箱", "amy1601@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The area is written before each opening because the page reads it only when it loads.
    storage().writeAppModel(c.area);
    auto& page = openAccountPage();
    EXPECT_EQ(page.usernameLabel->text(), "amy1601");
    EXPECT_EQ(page.mobileTitleLabel->text(), ui::localized(c.title));
    EXPECT_EQ(page.mobileLabel->text(), c.address);
  }
  // The device list here is a stand-in, not the device page: nothing happens.
  tapRow(kCloudAccountDevicesRowTag);
  EXPECT_TRUE(onTop<ZTCloudAccountViewController>());
  // The stored navigation class stays the account's, so no jump to another navigation was made.
  EXPECT_EQ(storage().currentNavigationClass(), "CloudAccountNavigationController");
  // The QR code records open as a page of their own.
  tapRow(kCloudAccountQRCodeRowTag);
  EXPECT_TRUE(onTop<ZTDeviceQRCodeRecordViewController>());
  // So do the shares the account gave.
  navigation()->pop(false);
  driver_.advance(50);
  tapRow(kCloudAccountShareRecordRowTag);
  EXPECT_TRUE(onTop<ZTDeviceShareRecordViewController>());
}

TEST_F(AccountPage, UserNameFollowsItsRuleAndTheAccountPageFollowsTheChange) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"bob", true},         {"A", true},           {"a_1", true},          {"_b", true},
      {std::string(20, 'z'), true}, {std::string(21, 'z'), false}, {"1701", false},
      {"___", false},        {"1_7", false},        {"bob-1", false},       {"鲍勃", false},
      {"", false},
  };
  // By these cases, 20 characters pass and 21 fail. Digits alone, underscores alone, and digits
  // with underscores fail, while one letter with underscores or digits passes. A hyphen, Chinese
  // characters and the empty name fail.
  for (const Case& c : cases) EXPECT_EQ(ZTModifyUserNameViewController::validateUserName(c.name), c.valid) << c.name;

  addAccount("bob1701", "13800001701", "", "pw-1701");
  loggedIn("bob1701", "13800001701", "", "pw-1701");
  auto& account = openAccountPage();
  tapRow(kCloudAccountUserNameRowTag);
  ASSERT_TRUE(onTop<ZTModifyUserNameViewController>());
  auto& p = top<ZTModifyUserNameViewController>();
  // The name field refuses an edit starting at 20 and takes one at 19, in line with the
  // 20-character rule above.
  EXPECT_FALSE(p.should_change(*p.userNameTextField, {20, 0}, "x"));
  EXPECT_TRUE(p.should_change(*p.userNameTextField, {19, 0}, "x"));

  // The request count taken here shows that neither the empty name nor an invalid one reaches the
  // service.
  const size_t before = sim().requestCount();
  for (const auto& [typed, warning] : std::vector<std::pair<std::string, std::string>>{
           {"", ui::localized("用户名不能为空")}, {"1_7", ui::localized("用户名修改错误")}}) {
    type(*p.userNameTextField, typed);
    p.okButton->send_actions(ui::ControlEvent::TouchUpInside);
    driver_.advance(50);
    // Exactly one toast per attempt: the warning for that input and nothing else.
    EXPECT_EQ(toasts(), std::vector<std::string>{warning});
  }
  EXPECT_EQ(sim().requestCount(), before);

  type(*p.userNameTextField, "bobby_1701");
  p.okButton->send_actions(ui::ControlEvent::TouchUpInside);
  ASSERT_TRUE(pump([&] { return onTop<ZTCloudAccountViewController>(); }));
  // The rename goes out as a Register command. The new name is in "nu", the current name in "u"
  // and the stored digest in "p"; "m" and "e" are empty because the address is not changed.
  EXPECT_EQ(commandsOf(sim(), "Register").back(),
            command({{"t", Value("Register")}, {"cf", Value("false")}, {"m", Value("")}, {"e", Value("")},
                     {"nu", Value("bobby_1701")}, {"u", Value("bob1701")}, {"p", Value(md5sum("pw-1701"))}}));
  // The account page, still under the rename page, already shows the new name through its role as
  // delegate. The stored user keeps its mobile number.
  EXPECT_EQ(account.usernameLabel->text(), "bobby_1701");
  EXPECT_EQ(storage().readUserInfo()->username, "bobby_1701");
  EXPECT_EQ(storage().readUserInfo()->mobile, "13800001701");
}

TEST_F(AccountPage, AddressChangeProvesBothAddressesAndTheAccountPageHasTheNewOneBeforeThePop) {
  storage().writeAppModel(kAppModelInternational);
  addAccount("cat1801", "", "cat1801@example.org", "pw-1801");
  loggedIn("cat1801", "", "cat1801@example.org", "pw-1801");
  auto& account = openAccountPage();
  tapRow(kCloudAccountMobileRowTag);
  ASSERT_TRUE(onTop<ZTModifyPhonenumberOrEmailViewController>());
  auto& prove = top<ZTModifyPhonenumberOrEmailViewController>();
  EXPECT_EQ(prove.titleLabel->text(), ui::localized("修改邮箱"));
  EXPECT_EQ(prove.accountTitleLabel->text(), ui::localized("电子邮箱"));
  EXPECT_EQ(prove.accountLabel->text(), "cat1801@example.org");
  // One millisecond lets the first count-down tick run; load_data schedules it after set-up
  // returns.
  driver_.advance(1);
  EXPECT_EQ(countdown(prove), ui::localized("获取验证码"));

  // Counting the Vertify requests first lets the indices below pick only this test's requests.
  const size_t codes = commandsOf(sim(), "Vertify").size();
  driver_.tap(prove.codeButton.get());
  // A non-negative wait time means codeSent ran, that is, the service answered the code request.
  ASSERT_TRUE(pump([&] { return prove.sendCheckCodeWaitTime >= 0; }));
  type(*prove.codeTextField, codeSentTo("cat1801@example.org"));
  prove.nextButton->send_actions(ui::ControlEvent::TouchUpInside);
  ASSERT_TRUE(pump([&] { return onTop<ZTAddNewPhonenumberOrEmailViewController>(); }, 50));
  driver_.advance(400);
  auto& bind = top<ZTAddNewPhonenumberOrEmailViewController>();
  EXPECT_EQ(bind.accountTextField->placeholder(), ui::localized("请输入新邮箱"));
  EXPECT_EQ(countdown(bind), ui::localized("获取验证码")) << "each profile page starts afresh";
  type(*bind.accountTextField, "cat-new@example.org");
  driver_.tap(bind.codeButton.get());
  ASSERT_TRUE(pump([&] { return bind.sendCheckCodeWaitTime >= 0; }));
  // Once a code was sent, the account field is disabled, so the address the code went to cannot be
  // edited during the count-down.
  EXPECT_FALSE(bind.accountTextField->enabled());
  type(*bind.codeTextField, codeSentTo("cat-new@example.org"));

  const auto vertify = commandsOf(sim(), "Vertify");
  // Three Vertify requests are expected: the code for the old address, the request made by the
  // next button, and the code for the new address.
  ASSERT_EQ(vertify.size(), codes + 3);
  // The old address is asked for with "cf" "false" and the new one with "cf" "true"; "m" stays
  // empty because the area is not China.
  EXPECT_EQ(vertify[codes], command({{"t", Value("Vertify")}, {"cf", Value("false")}, {"m", Value("")},
                                     {"e", Value("cat1801@example.org")}, {"c", Value("")}}));
  EXPECT_EQ(vertify[codes + 2], command({{"t", Value("Vertify")}, {"cf", Value("true")}, {"m", Value("")},
                                         {"e", Value("cat-new@example.org")}, {"c", Value("")}}));

  std::string shownAtPop;
  bind.okButton->send_actions(ui::ControlEvent::TouchUpInside);
  // The label is read in the same pump step in which the account page comes back on top. This
  // proves the new address was set by the time of the pop, not later.
  ASSERT_TRUE(pump([&] {
    if (!onTop<ZTCloudAccountViewController>()) return false;
    shownAtPop = account.mobileLabel->text();
    return true;
  }));
  EXPECT_EQ(shownAtPop, "cat-new@example.org");
  // The address change also goes out as Register. The new e-mail is in "e", "nu" is empty, and the
  // user and digest are unchanged.
  EXPECT_EQ(commandsOf(sim(), "Register").back(),
            command({{"t", Value("Register")}, {"cf", Value("false")}, {"m", Value("")},
                     {"e", Value("cat-new@example.org")}, {"nu", Value("")}, {"u", Value("cat1801")},
                     {"p", Value(md5sum("pw-1801"))}}));
  EXPECT_EQ(storage().readUserInfo()->email, "cat-new@example.org");
  EXPECT_EQ(storage().readUserInfo()->username, "cat1801");
}

TEST_F(AccountPage, PasswordChangeChecksInOrderSendsTheNewDigestAndTheNextLoginUsesIt) {
  addAccount("dan1901", "13800001901", "", "old-1901");
  loggedIn("dan1901", "13800001901", "", "old-1901");
  // The account is remembered under its phone number with the old digest, so the test can check
  // that the change rewrites it.
  ZTAccountModel().saveAccount("13800001901", md5sum("old-1901"));
  openAccountPage();
  tapRow(kCloudAccountPasswordRowTag);
  ASSERT_TRUE(onTop<ZTModifyCloudPasswordViewController>());
  auto& p = top<ZTModifyCloudPasswordViewController>();
  // The old password field refuses at 20; the new password and confirmation fields take 29 and
  // refuse 30.
  EXPECT_FALSE(p.should_change(*p.oldPasswordTextField, {20, 0}, "x"));
  EXPECT_TRUE(p.should_change(*p.passwordTextField, {29, 0}, "x"));
  EXPECT_FALSE(p.should_change(*p.confirmPasswordTextField, {30, 0}, "x"));

  // The cases follow the page's order of checks. "unchanged", for example, passes every earlier
  // check and fails only the last one, where the new digest equals the stored one.
  struct Case {
    const char* what;
    std::string old, fresh, confirm, warning;
  } cases[] = {
      {"no old password", "", "new-1901", "new-1901", ui::localized("旧密码") + ui::localized("不能为空")},
      {"wrong old password", "wrong-1901", "new-1901", "new-1901", ui::localized("用户密码错误")},
      {"no new password", "old-1901", "", "", ui::localized("新密码") + ui::localized("不能为空")},
      {"digits only", "old-1901", "190119", "190119", ui::localized("密码校验")},
      {"no confirmation", "old-1901", "new-1901", "", ui::localized("确认密码") + ui::localized("不能为空")},
      {"confirmation differs", "old-1901", "new-1901", "new-1902", ui::localized("新密码和确认密码不一致")},
      {"unchanged", "old-1901", "old-1901", "old-1901", ui::localized("新密码和旧密码一致")},
  };
  const size_t before = sim().requestCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.oldPasswordTextField->set_text(c.old);
    p.passwordTextField->set_text(c.fresh);
    p.confirmPasswordTextField->set_text(c.confirm);
    p.okButton->send_actions(ui::ControlEvent::TouchUpInside);
    driver_.advance(50);
    EXPECT_EQ(toasts(), std::vector<std::string>{c.warning});
  }
  // None of the refused cases sent a request to the service.
  EXPECT_EQ(sim().requestCount(), before);

  // The old field still holds "old-1901" from the last case, so only the new and confirmation
  // fields are set.
  p.passwordTextField->set_text("new-1901");
  p.confirmPasswordTextField->set_text("new-1901");
  p.okButton->send_actions(ui::ControlEvent::TouchUpInside);
  ASSERT_TRUE(pump([&] { return onTop<ZTCloudAccountViewController>(); }));
  // The change sends the new digest in "np" and the old digest in "p".
  EXPECT_EQ(commandsOf(sim(), "Register").back(),
            command({{"t", Value("Register")}, {"cf", Value("false")}, {"np", Value(md5sum("new-1901"))},
                     {"u", Value("dan1901")}, {"p", Value(md5sum("old-1901"))}}));
  const auto user = storage().readUserInfo();
  EXPECT_EQ(user->password, md5sum("new-1901"));
  EXPECT_EQ(ZTAccountModel().readPasswordWithAccount("13800001901"), md5sum("new-1901"))
      << "the remembered account would offer a digest the service refuses";

  // The start-up's re-login sends the stored user with its digest.
  bool loggedInAgain = false, failed = false;
  // The login succeeds only if the service accepts the new digest that the stored user now holds.
  ZTLoginModel(manager.get())
      .loginWithAccount(user->username, user->password, [&](const KLORHttpResponse&) { failed = true; },
                        [&](const KLORHttpResponse&) { loggedInAgain = true; });
  ASSERT_TRUE(pump([&] { return loggedInAgain || failed; }));
  EXPECT_TRUE(loggedInAgain);
  EXPECT_EQ(commandsOf(sim(), "Register").back()["p"].to_string(), md5sum("new-1901"));
}

TEST_F(AccountPage, LogOutForgetsThePasswordTheCloudDevicesAndTheLiveLayoutsButNotTheAccount) {
  addAccount("eve2001", "13800002001", "", "pw-2001");
  loggedIn("eve2001", "13800002001", "", "pw-2001");
  storage().writePushToken("token-2001");
  ZTAccountModel().saveAccount("13800002001", md5sum("pw-2001"));
  // A cloud device, a temporary group of 4 screens and an automatic group of 9 give the log-out
  // something of each kind to clear.
  ZTCloudDeviceInfoBean cloud;
  cloud.serialNumber = "SN2001";
  cloud.deviceWqName = "wq-SN2001";
  cloud.deviceName = "cloud SN2001";
  auto device = std::make_shared<ZTDeviceInfoBean>();
  device->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(cloud));
  manager->insertCloudDeviceWithDeviceInfo(device);
  ASSERT_EQ(manager->deviceInfoList().size(), 1u);
  ZTFavoritesDao groups(*db);
  ZTFavoritesChannelDao channels(*db, [](const std::string&) { return ZTDeviceInfoRef(); });
  // The live model uses this test's stores. They are unset at the end so later tests do not reach
  // these local objects.
  ZTLiveModel::setFavoritesStores(&groups, &channels);
  ZTFavoritesBean temp, automatic;
  temp.liveScreenNumber = 4;
  automatic.liveScreenNumber = 9;
  ASSERT_TRUE(groups.insertTempFavorites(temp));
  ASSERT_TRUE(groups.insertAutoFavorites(automatic));

  openAccountPage();
  const size_t infos = commandsOf(sim(), "MobileInfo").size();
  driver_.tap(driver_.find_tag(kCloudAccountLogoutButtonTag));
  ASSERT_TRUE(pump([&] { return onTop<ZTCloudLoginViewController>(); }));
  // The log-out's MobileInfo request carries the push token with both flags "false".
  ASSERT_TRUE(pump([&] { return commandsOf(sim(), "MobileInfo").size() == infos + 1; }));
  const Value info = commandsOf(sim(), "MobileInfo").back();
  EXPECT_EQ(info["mi"].to_string(), "token-2001");
  EXPECT_EQ(info["jf"].to_string(), "false");
  EXPECT_EQ(info["df"].to_string(), "false");
  EXPECT_EQ(info["u"].to_string(), "eve2001") << "built while the user still had its digest";

  auto& login = top<ZTCloudLoginViewController>();
  // The login page offers the stored user's name, which the log-out keeps while it clears only the
  // digest.
  EXPECT_EQ(login.accountTextField->text(), "eve2001");
  // The login page's next page is the live navigation, so logging in again leads to the live view.
  auto* next = dynamic_cast<ZTBaseNavigationController*>(login.nextViewController.get());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->sceneIdentifier(), "LiveNavigationController");
  EXPECT_EQ(storage().currentNavigationClass(), "CloudLoginNavigationController");
  EXPECT_FALSE(storage().isLogin());
  EXPECT_EQ(storage().readUserInfo()->username, "eve2001");
  // The cloud devices and both favourites groups are gone, but the remembered account keeps its
  // digest.
  EXPECT_TRUE(manager->deviceInfoList().empty());
  EXPECT_FALSE(groups.queryTempFavorites());
  EXPECT_FALSE(groups.queryAutoFavorites());
  EXPECT_EQ(ZTAccountModel().readPasswordWithAccount("13800002001"), md5sum("pw-2001"));
  ZTLiveModel::setFavoritesStores(nullptr, nullptr);

  // Opening the account entry again now leads to the login page, since the user is no longer
  // logged in.
  openAccountEntry();
  EXPECT_TRUE(onTop<ZTCloudLoginViewController>());
}

}  // namespace
}  // namespace pelora::app
