// Unicode text helpers: trimming and regular expressions (ICU dialect). All
// texts are UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelora::platform {

// Trims horizontal blanks from both ends: spaces of every width (U+0020,
// U+00A0, U+3000 ideographic space, ...) and tabs; line breaks stay.
std::string trim_blanks(const std::string& text);
// Trims white space of every kind, line breaks included.
std::string trim_whitespace(const std::string& text);
// Trims only spaces and tabs (U+0020, U+0009).
std::string trim_spaces_and_tabs(const std::string& text);
// The text is empty once its horizontal blanks are trimmed.
bool is_blank(const std::string& text);
// Characters (code points) of a text.
size_t code_point_count(const std::string& text);

// A regular expression in the ICU dialect: Unicode properties (\p{Han}),
// \w and \d of every script, lookahead and lookbehind; case-sensitive unless
// asked otherwise; "." stops at line breaks.
class Regex {
 public:
  explicit Regex(const std::string& pattern, bool case_insensitive = false);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // False (with error() set) when the pattern does not compile; such a regex matches nothing.
  bool valid() const;
  const std::string& error() const { return error_; }
  // The whole text matches (anchored at both ends).
  bool matches(const std::string& text) const;
  // Some part of the text matches.
  bool contains(const std::string& text) const;
  // Group texts of the first match (group 0 first); nullopt when none.
  std::optional<std::vector<std::string>> first_match(const std::string& text) const;
  // Every match replaced by `replacement` ($1 refers to groups).
  std::string replace_all(const std::string& text, const std::string& replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace pelora::platform
