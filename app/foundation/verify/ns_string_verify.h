// The app's silent text checks: emptiness and the whole-text patterns the
// forms use (ICU dialect: \w and \d take every script, lookahead works).
#pragma once

#include <optional>
#include <string>

#include "platform/runtime/data/value.h"

namespace pelora::app {

class NSStringVerify {
 public:
  // Empty: none (nullptr, nullopt, the null value), or a text that is empty
  // once blanks of every width (the ideographic one included) and tabs are
  // trimmed from both ends. Line breaks are not blanks here.
  static bool isEmpty(const char* text);
  static bool isEmpty(const std::string& text);
  static bool isEmpty(const std::optional<std::string>& text);
  static bool isEmpty(const platform::Value& value);

  static bool isMobileNumber(const std::string& text);
  static bool isEmail(const std::string& text);
  static bool isPassword(const std::string& text);
  static bool onlyContainsNumber(const std::string& text);
  static bool onlyContainsCharacter(const std::string& text);

  // The whole text matches the pattern (texts are matched untrimmed).
  static bool matchesWhole(const std::string& pattern, const std::string& text);
};

}  // namespace pelora::app
