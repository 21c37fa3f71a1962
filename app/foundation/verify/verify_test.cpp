/*
 * Table-driven checks of the emptiness rules and the whole-text patterns: which characters count
 * as blank, and how each pattern treats length limits, ASCII classes and characters of other
 * scripts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/foundation/verify/ns_string_verify.h"

namespace pelora::app {
namespace {

// The std::string overload is run over every row; the other overloads follow, with absent, blank,
// number and string values.
TEST(NSStringVerify, EmptinessTrimsBlanksOfEveryWidthButNotLineBreaks) {
  struct Case {
    std::string text;
    bool empty;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"\t \t", true},
      {"\u3000\u3000", true},     // ideographic blank
      {"\u00a0 \u2003", true},    // no-break and em blanks
      {"\n", false},
      {" \r\n ", false},
      {" a ", false},
      {"\u3000x\u3000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NSStringVerify::isEmpty(c.text), c.empty) << "[" << c.text << "]";
  EXPECT_TRUE(NSStringVerify::isEmpty(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(NSStringVerify::isEmpty(std::optional<std::string>()));
  EXPECT_TRUE(NSStringVerify::isEmpty(platform::Value()));
  // A string value follows the text rule; a number value is never empty.
  EXPECT_TRUE(NSStringVerify::isEmpty(platform::Value(" \t")));
  EXPECT_FALSE(NSStringVerify::isEmpty(platform::Value(3)));
  EXPECT_FALSE(NSStringVerify::isEmpty(platform::Value("x")));
}

TEST(NSStringVerify, PatternsMatchTheWholeTextInTheUnicodeDialect) {
  // 54 letters plus the 10 characters of "@bbbbb.com" make exactly 64, the email cap; one more
  // letter gives 65, which fails.
  const std::string e64 = std::string(54, 'a') + "@bbbbb.com";  // 64 characters
  const std::string e65 = "a" + e64;
  ASSERT_EQ(e64.size(), 64u);
  // Each case names a check, its input and the expected answer. A trailing blank fails because
  // texts are matched untrimmed, and a six-blank password is rejected as empty before its pattern
  // is tried.
  struct Case {
    bool (*check)(const std::string&);
    std::string text;
    bool ok;
  } cases[] = {
      {NSStringVerify::isMobileNumber, "13812345678", true},
      {NSStringVerify::isMobileNumber, "18812345678", true},
      {NSStringVerify::isMobileNumber, "12812345678", false},
      {NSStringVerify::isMobileNumber, "1381234567", false},
      {NSStringVerify::isMobileNumber, "13812345678 ", false},
      {NSStringVerify::isMobileNumber, "\u0661\u0663812345678", false},  // Arabic-Indic digits are not [0-9]
      {NSStringVerify::isEmail, e64, true},
      {NSStringVerify::isEmail, e65, false},
      {NSStringVerify::isEmail, "first.last@example.com", true},
      {NSStringVerify::isEmail, "o'neil+x@mail.example-site.org", true},
      {NSStringVerify::isEmail, "user@localhost", false},
      {NSStringVerify::isEmail, "\u5f20\u4e09@\u4f8b\u5b50.\u4e2d\u56fd", true},  // \w of every script
      {NSStringVerify::isEmail, "a@b.c\n", false},
      {NSStringVerify::isPassword, "abcdef", false},
      {NSStringVerify::isPassword, "123456", false},
      {NSStringVerify::isPassword, "abc123", true},
      {NSStringVerify::isPassword, "!!!!!!", true},
      {NSStringVerify::isPassword, "12345 ", true},
      {NSStringVerify::isPassword, "\u5bc6\u7801\u5bc6\u7801\u5bc6\u7801", true},
      {NSStringVerify::isPassword, "abc12", false},
      {NSStringVerify::isPassword, std::string(20, 'a') + "1", false},
      {NSStringVerify::isPassword, std::string(19, 'a') + "1", true},
      {NSStringVerify::isPassword, "      ", false},  // blank counts as empty first
      {NSStringVerify::onlyContainsNumber, "0123", true},
      {NSStringVerify::onlyContainsNumber, "\uff11\uff12", false},  // full-width digits
      {NSStringVerify::onlyContainsNumber, " 12", false},
      {NSStringVerify::onlyContainsCharacter, "abcXYZ", true},
      {NSStringVerify::onlyContainsCharacter, "abc1", false},
      {NSStringVerify::onlyContainsCharacter, "\u00e9t\u00e9", false},
  };
  // Among the password rows, "12345 " passes because its blank is a non-alphanumeric character,
  // six CJK characters pass the same way, and 21 characters exceed the limit of 20.
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.ok) << "[" << c.text << "]";
}

}  // namespace
}  // namespace pelora::app
