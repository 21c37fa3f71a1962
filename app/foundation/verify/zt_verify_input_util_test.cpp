/*
 * Drives the form checks against a real window and reads the toasts they leave. Each case runs one
 * check, then collects and removes the toast labels, so the next case starts with none. A stub
 * localiser maps one key and leaves the others shown as themselves, so expected messages can be
 * written as keys, and it shows how a field label and a suffix combine.
 */
#include "app/foundation/verify/zt_verify_input_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/foundation/toast/w_toast.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

class VerifyInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 320 by 568 screen at scale 1 with a key window; shown toasts are looked for among the
    // window's subviews.
    ui::Screen::configure(ui::Size{320, 568}, 1);
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
    // A table with an entry for one key only: the others show the key itself.
    ui::set_localizer([](const std::string& key) { return key == "密码" ? std::string("Password") : std::string(); });
  }
  // Resets the localiser to an empty one after each test.
  void TearDown() override { ui::set_localizer({}); }
  // Texts of the toasts shown since the last call.
  std::vector<std::string> shown() {
    // Only direct subviews of the window that are WToast count. Each label inside gives one text,
    // and the toast is removed so it is not read twice.
    std::vector<std::string> out;
    for (const auto& v : window->subviews())
      if (dynamic_cast<WToast*>(v.get())) {
        for (const auto& s : v->subviews())
          if (auto* l = dynamic_cast<ui::Label*>(s.get())) out.push_back(l->text());
        v->remove_from_superview();
      }
    return out;
  }
  ui::Driver driver;
  std::shared_ptr<ui::Window> window;
};

// A blank mobile gets the empty toast and stops there; a non-blank mobile in the wrong shape,
// including Arabic-Indic digits or a trailing blank, gets the format toast.
TEST_F(VerifyInputTest, EachFieldAnswersAndShowsAtMostOneWarning) {
  using Check = std::function<bool(const std::string&)>;
  // Checks are wrapped in std::function so the two-argument password checks fit the same table
  // through lambdas.
  const Check port = ZTVerifyInputUtil::verifyPort;
  const Check mobile = ZTVerifyInputUtil::verifyMobile;
  const Check email = ZTVerifyInputUtil::verifyEmail;
  const Check newPassword = [](const std::string& t) { return ZTVerifyInputUtil::verifyNewPassword(t, std::nullopt); };
  // The confirmation label is passed already localised and appears unchanged before the suffix.
  const Check confirm = [](const std::string& t) { return ZTVerifyInputUtil::verifyOldPassword(t, "确认密码"); };
  // 55 letters plus "@bbbbb.com" make 65 characters, one over the email cap; dropping the first
  // letter gives 64, which passes.
  const std::string email65 = std::string(55, 'a') + "@bbbbb.com";
  struct Case {
    const char* field;
    Check check;
    std::string text;
    bool ok;
    std::string toast;  // "" for none
  } cases[] = {
      {"port", port, "80", true, ""},
      {"port", port, "80abc", true, ""},
      {"port", port, " +8080", true, ""},
      {"port", port, "65535", true, ""},
      {"port", port, "0", false, "端口不正确"},
      {"port", port, "65536", false, "端口不正确"},
      {"port", port, "-1", false, "端口不正确"},
      {"port", port, "abc", false, "端口不正确"},
      {"port", port, "18446744073709551617", false, "端口不正确"},  // no wrap into range
      {"port", port, "\u3000", false, "端口不能为空"},
      {"mobile", mobile, "13912345678", true, ""},
      {"mobile", mobile, "12912345678", false, "手机号码不正确"},
      {"mobile", mobile, "1391234567", false, "手机号码不正确"},
      {"mobile", mobile, "13912345678 ", false, "手机号码不正确"},
      {"mobile", mobile, "\u0661\u0663\u0669\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668", false, "手机号码不正确"},
      {"mobile", mobile, " \t", false, "手机号码不能为空"},
      {"email", email, email65, false, "邮箱格式不正确"},
      {"email", email, email65.substr(1), true, ""},
      {"email", email, "first.last@mail.example", true, ""},
      {"email", email, "user@localhost", false, "邮箱格式不正确"},
      {"email", email, "", false, "邮箱不能为空"},
      {"new password", newPassword, "abcdef", false, "密码校验"},
      {"new password", newPassword, "123456", false, "密码校验"},
      {"new password", newPassword, "abc123", true, ""},
      {"new password", newPassword, "%%%%%%", true, ""},
      {"new password", newPassword, std::string(18, 'a') + "123", false, "密码校验"},
      {"new password", newPassword, "", false, "Password不能为空"},
      {"confirmation", confirm, "", false, "确认密码不能为空"},
      {"confirmation", confirm, "x", true, ""},
      {"account", ZTVerifyInputUtil::verifyAccount, "\u3000", false, "账号不能为空"},
      {"user", ZTVerifyInputUtil::verifyUsername, "", false, "用户名不能为空"},
      {"code", ZTVerifyInputUtil::verifyCode, "", false, "验证码不能为空"},
      {"device", ZTVerifyInputUtil::verifyDeviceName, "\t", false, "设备名不能为空"},
      {"address", ZTVerifyInputUtil::verifyIpAddress, "", false, "地址不能为空"},
      {"device user", ZTVerifyInputUtil::verifyDeviceUserName, "", false, "用户名不能为空"},
      {"serial", ZTVerifyInputUtil::verifySerialNumber, "", false, "注册码不能为空"},
      {"serial", ZTVerifyInputUtil::verifySerialNumber, "\n", true, ""},  // a line break is not blank
  };
  // The port rows cover the leading-number parse: "80abc" reads 80, "0", "-1" and "abc" fall
  // outside 1..65535, and a 20-digit value saturates rather than wrapping.
  for (const auto& c : cases) {
    // Names the field and input in any failure from this iteration.
    SCOPED_TRACE(std::string(c.field) + " [" + c.text + "]");
    EXPECT_EQ(c.check(c.text), c.ok);
    // Read after every check, so a case that should warn must leave exactly one toast, and a
    // passing case none.
    const auto toasts = shown();
    if (c.toast.empty()) {
      EXPECT_TRUE(toasts.empty());
    } else {
      // The stub maps "密码" to "Password" and has no entry for the suffix, so the missing-password
      // toast reads "Password不能为空".
      EXPECT_EQ(toasts, std::vector<std::string>{c.toast});
    }
  }
}

TEST_F(VerifyInputTest, SilentChecksShowNothing) {
  struct Case {
    bool (*check)(const std::string&);
    std::string text;
    bool ok;
  } cases[] = {
      {ZTVerifyInputUtil::verifyNumberWithString, " 42 ", true},
      {ZTVerifyInputUtil::verifyNumberWithString, "\n-7\n", true},
      {ZTVerifyInputUtil::verifyNumberWithString, "99999999999", true},  // beyond 32 bits still a number
      {ZTVerifyInputUtil::verifyNumberWithString, "4a", false},
      {ZTVerifyInputUtil::verifyNumberWithString, "", false},
      {ZTVerifyInputUtil::verifyNumberWithString, "+", false},
      {ZTVerifyInputUtil::verifyCharacterWithString, "abcXYZ", true},
      {ZTVerifyInputUtil::verifyCharacterWithString, std::string(21, 'a'), false},
      {ZTVerifyInputUtil::verifyCharacterWithString, "", false},
      {ZTVerifyInputUtil::verifyNumberAndCharacterWithString, "abc123", true},
      {ZTVerifyInputUtil::verifyNumberAndCharacterWithString, "abc12", false},
      {ZTVerifyInputUtil::verifyNumberAndCharacterWithString, "abc 123", false},
  };
  // "99999999999" passes because the digit run has no limit, and "abc 123" fails on its inner
  // blank.
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << "[" << c.text << "]";
  // Silent checks leave no toast on the window.
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace pelora::app
