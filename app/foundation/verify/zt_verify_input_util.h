// Per-field form checks: each answers whether the field may be used and, when
// not, has shown one warning toast with the reason (a localisation key of the
// app's table). Screens check their fields in form order and stop at the
// first false, so the user sees one message at a time.
#pragma once

#include <optional>
#include <string>

namespace pelora::app {

class ZTVerifyInputUtil {
 public:
  static bool verifyAccount(const std::string& text);
  static bool verifyUsername(const std::string& text);
  // `name`: the already localised field label; nullopt for "密码".
  static bool verifyOldPassword(const std::string& text, const std::optional<std::string>& name);
  static bool verifyNewPassword(const std::string& text, const std::optional<std::string>& name);
  static bool verifyMobile(const std::string& text);
  static bool verifyEmail(const std::string& text);
  static bool verifyCode(const std::string& text);
  static bool verifyDeviceName(const std::string& text);
  static bool verifyIpAddress(const std::string& text);
  // The leading number of the text ("80abc" is 80) must be 1..65535.
  static bool verifyPort(const std::string& text);
  static bool verifyDeviceUserName(const std::string& text);
  static bool verifySerialNumber(const std::string& text);

  // Silent checks.
  // One 32-bit integer (leading blanks and line breaks, optional sign) and
  // nothing but blanks and line breaks after it; out-of-range values count.
  static bool verifyNumberWithString(const std::string& text);
  static bool verifyCharacterWithString(const std::string& text);
  static bool verifyNumberAndCharacterWithString(const std::string& text);
};

}  // namespace pelora::app
