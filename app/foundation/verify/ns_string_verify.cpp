/*
 * Implements the emptiness and pattern checks. Each pattern check first rejects blank text through
 * isEmpty, then matches the untrimmed text against a regex held in a process-wide cache.
 */
#include "app/foundation/verify/ns_string_verify.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/runtime/text/text.h"

namespace pelora::app {

bool NSStringVerify::isEmpty(const char* text) { return text == nullptr || platform::is_blank(text); }
bool NSStringVerify::isEmpty(const std::string& text) { return platform::is_blank(text); }
bool NSStringVerify::isEmpty(const std::optional<std::string>& text) { return !text || platform::is_blank(*text); }
// A null value is empty and a string value is empty when blank; a value of any other kind, such as
// a number, is not empty.
bool NSStringVerify::isEmpty(const platform::Value& value) {
  if (value.is_null()) return true;
  const std::string* s = value.string();
  // Any other object is present, hence not empty.
  return s != nullptr && platform::is_blank(*s);
}

bool NSStringVerify::matchesWhole(const std::string& pattern, const std::string& text) {
  // Compiled patterns are kept: the forms check on every tap.
  static std::mutex mu;
  // Keyed by pattern text and never pruned, so each distinct pattern is compiled once.
  static std::map<std::string, std::shared_ptr<platform::Regex>> cache;
  std::shared_ptr<platform::Regex> re;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto& slot = cache[pattern];
    if (!slot) slot = std::make_shared<platform::Regex>(pattern);
    re = slot;
  }
  // Matching runs outside the lock, on the shared pointer taken from the cache.
  return re->matches(text);
}

bool NSStringVerify::isMobileNumber(const std::string& text) {
  // Eleven ASCII digits: 1, then 3, 4, 5, 7 or 8, then nine more.
  return !isEmpty(text) && matchesWhole("^[1][34578][0-9]{9}$", text);
}

bool NSStringVerify::isEmail(const std::string& text) {
  // The lookahead checks the address shape over the whole text, and .{0,64} then caps the length
  // at 64 characters.
  return !isEmpty(text) &&
         matchesWhole("^(?=\\w+([-+.']\\w+)*@\\w+([-.]\\w+)*\\.\\w+([-.]\\w+)*$).{0,64}$", text);
}

bool NSStringVerify::isPassword(const std::string& text) {
  // 6 to 20 characters with a digit and a letter, a digit and a non-alphanumeric, or any
  // non-alphanumeric; letters alone or digits alone fail.
  return !isEmpty(text) &&
         matchesWhole(
             "(?=^.{6,20}$)((?=.*\\d)(?=.*[A-Za-z])|(?=.*\\d)(?=.*[^A-Za-z0-9])|(?=.*[^A-Za-z0-9]))^.*", text);
}

bool NSStringVerify::onlyContainsNumber(const std::string& text) {
  return !isEmpty(text) && matchesWhole("^[0-9]+$", text);
}

bool NSStringVerify::onlyContainsCharacter(const std::string& text) {
  return !isEmpty(text) && matchesWhole("^[A-Za-z]+$", text);
}

}  // namespace pelora::app
