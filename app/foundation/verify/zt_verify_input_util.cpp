/*
 * Per-field checks that turn a failed test into one warning toast. Each check tests presence
 * first, then format, and the || chaining stops at the first failure, so at most one toast
 * appears. Presence uses NSStringVerify::isEmpty; formats use its patterns or, for ports, a
 * hand-written leading-number parse. The last three checks only answer and never show a toast.
 */
#include "app/foundation/verify/zt_verify_input_util.h"

#include <cctype>
#include <cstdint>
#include <limits>

#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// Answers false, so a failure can be written as `test || warn(key)`, and the localised key is
// shown only when the test fails.
bool warn(const char* key) {
  KLORToast::showWarnWithText(ui::localized(key));
  return false;
}

bool present(const std::string& text, const char* key) { return !NSStringVerify::isEmpty(text) || warn(key); }

// The message is the field label, either the given one as is or the localised default, followed by
// the localised suffix.
bool passwordPresent(const std::string& text, const std::optional<std::string>& name) {
  if (!NSStringVerify::isEmpty(text)) return true;
  const std::string field = name ? *name : ui::localized("密码");
  KLORToast::showWarnWithText(field + ui::localized("不能为空"));
  return false;
}

// ASCII blanks and line breaks only; wide blanks such as U+3000 are not skipped here, unlike in
// isEmpty.
bool isBlankOrBreak(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The leading number, the usual way: blanks skipped, optional sign, digits up
// to the first non-digit, 0 without digits; saturated at 64 bits so a long
// run of digits cannot wrap into range.
int64_t leadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isBlankOrBreak(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Stops before v * 10 + 9 could pass INT64_MAX; the remaining digits are dropped and the value
    // pins at the maximum. "18446744073709551617" saturates this way and stays far above 65535.
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) {
      v = std::numeric_limits<int64_t>::max();
      break;
    }
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

}  // namespace

bool ZTVerifyInputUtil::verifyAccount(const std::string& t) { return present(t, "账号不能为空"); }
bool ZTVerifyInputUtil::verifyUsername(const std::string& t) { return present(t, "用户名不能为空"); }
bool ZTVerifyInputUtil::verifyOldPassword(const std::string& t, const std::optional<std::string>& name) {
  return passwordPresent(t, name);
}
bool ZTVerifyInputUtil::verifyNewPassword(const std::string& t, const std::optional<std::string>& name) {
  if (!passwordPresent(t, name)) return false;
  // An empty text gets the password-empty toast; a text that is present but fails the pattern gets
  // the separate rule toast.
  return NSStringVerify::isPassword(t) || warn("密码校验");
}
bool ZTVerifyInputUtil::verifyMobile(const std::string& t) {
  return present(t, "手机号码不能为空") && (NSStringVerify::isMobileNumber(t) || warn("手机号码不正确"));
}
bool ZTVerifyInputUtil::verifyEmail(const std::string& t) {
  return present(t, "邮箱不能为空") && (NSStringVerify::isEmail(t) || warn("邮箱格式不正确"));
}
bool ZTVerifyInputUtil::verifyCode(const std::string& t) { return present(t, "验证码不能为空"); }
bool ZTVerifyInputUtil::verifyDeviceName(const std::string& t) { return present(t, "设备名不能为空"); }
bool ZTVerifyInputUtil::verifyIpAddress(const std::string& t) { return present(t, "地址不能为空"); }
bool ZTVerifyInputUtil::verifyPort(const std::string& t) {
  if (!present(t, "端口不能为空")) return false;
  // "80abc" gives 80. "abc" gives 0 and "-1" gives -1, both below 1, so they fail with the range
  // toast rather than the empty one.
  const int64_t port = leadingNumber(t);
  return (port >= 1 && port <= 65535) || warn("端口不正确");
}
bool ZTVerifyInputUtil::verifyDeviceUserName(const std::string& t) { return present(t, "用户名不能为空"); }
bool ZTVerifyInputUtil::verifySerialNumber(const std::string& t) { return present(t, "注册码不能为空"); }

bool ZTVerifyInputUtil::verifyNumberWithString(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && isBlankOrBreak(t[i])) ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const size_t digits = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  // At least one digit is required, so "+" or an empty text fails; the digit run has no length
  // limit.
  if (i == digits) return false;
  while (i < t.size() && isBlankOrBreak(t[i])) ++i;
  // Only trailing blanks and breaks may follow the digits: " 42 " passes, while "4a" stops at 'a'
  // and fails.
  return i == t.size();
}
bool ZTVerifyInputUtil::verifyCharacterWithString(const std::string& t) {
  // Unlike the form checks, empty text is not screened first; the {1,20} count rejects it.
  return NSStringVerify::matchesWhole("^[A-Za-z]{1,20}$", t);
}
bool ZTVerifyInputUtil::verifyNumberAndCharacterWithString(const std::string& t) {
  return NSStringVerify::matchesWhole("^[A-Za-z0-9]{6,20}$", t);
}

}  // namespace pelora::app
