// The app lock's secret under "kPasswordMD5String": a salted slow hash of the
// lock password or pattern text, made and checked here only (the lock pages
// call this helper). Stored form:
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"
// with a fresh random salt each time a secret is made. A value that an older
// build stored (32 lower-case hexadecimal digits of the MD5 of the text) is
// accepted once and then replaced by the salted form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/settings/settings.h"

namespace pelora::app {

class ZTLockSecret {
 public:
  static constexpr int kIterations = 600000;
  // Stored counts outside these bounds are refused, so a damaged value can
  // neither stall the lock page nor make the check cheap.
  static constexpr int kMinIterations = 10000;
  static constexpr int kMaxIterations = 10000000;

  // The stored form for a password; empty when no random salt could be made.
  static std::string make(std::string_view password, int iterations = kIterations);
  // Whether the password matches a stored form (salted or legacy MD5); the
  // comparison takes the same time wherever the bytes differ.
  static bool matches(std::string_view password, std::string_view stored);
  // Whether the stored form is the legacy MD5 one.
  static bool isLegacy(std::string_view stored);

  // The lock pages' operations on the store (each synchronised).
  static bool store(platform::Settings& settings, std::string_view password, int iterations = kIterations);
  // Checks against the stored secret; a legacy value that matches is
  // replaced by the salted form. False when no secret is stored.
  static bool check(platform::Settings& settings, std::string_view password, int iterations = kIterations);
  static void remove(platform::Settings& settings);
};

}  // namespace pelora::app
