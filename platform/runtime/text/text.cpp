/*
 * Wraps ICU for UTF-8 text. The trims walk code points inward from each end with ICU's UTF-8
 * macros and a predicate. Regex compiles its pattern once into an icu::RegexPattern held behind a
 * pimpl. Each matching call converts the text to UTF-16, makes a fresh matcher and converts the
 * results back to UTF-8. A Regex whose pattern did not compile, or that was moved from, has no
 * pattern: it answers every query as no match, and replace_all returns the input unchanged.
 */
#include "platform/runtime/text/text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <mutex>

namespace pelora::platform {

namespace {

// Drops leading, then trailing, code points for which drop is true. An invalid UTF-8 sequence (c <
// 0) stops the walk from that side, so malformed bytes and everything inside them stay.
template <class Pred>
std::string trim_by(const std::string& text, Pred drop) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !drop(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // U8_PREV is bounded by begin, so the backward walk never re-enters the part already trimmed
    // from the front. On an all-blank text, end meets begin and the result is empty.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !drop(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool horizontal_blank(UChar32 c) { return u_isblank(c) != 0; }

}  // namespace

std::string trim_blanks(const std::string& text) { return trim_by(text, horizontal_blank); }
std::string trim_whitespace(const std::string& text) {
  return trim_by(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}
std::string trim_spaces_and_tabs(const std::string& text) {
  return trim_by(text, [](UChar32 c) { return c == ' ' || c == '\t'; });
}
// A line break is not a horizontal blank, so "\n" is not blank.
bool is_blank(const std::string& text) { return trim_blanks(text).empty(); }

size_t code_point_count(const std::string& text) {
  // Counts code points, not bytes or UTF-16 units, so a character outside the BMP counts once.
  return static_cast<size_t>(icu::UnicodeString::fromUTF8(text).countChar32());
}

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
  // A matcher is not thread-safe; one per use keeps a Regex shareable.
  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, st));
    // A matcher that cannot be created comes back as nullptr, and every caller treats that as no
    // match.
    if (U_FAILURE(st)) return nullptr;
    return m;
  }
};

Regex::Regex(const std::string& pattern, bool case_insensitive) : impl_(std::make_unique<Impl>()) {
  UParseError pe{};
  UErrorCode st = U_ZERO_ERROR;
  impl_->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern),
                                                  case_insensitive ? UREGEX_CASE_INSENSITIVE : 0, pe, st));
  if (U_FAILURE(st)) {
    impl_->pattern.reset();
    // The message is the ICU error name followed by " at offset " and the position the parser
    // reported.
    error_ = std::string(u_errorName(st)) + " at offset " + std::to_string(pe.offset);
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// impl_ is null after a move, so it is checked before the pattern.
bool Regex::valid() const { return impl_ && impl_->pattern; }

bool Regex::matches(const std::string& text) const {
  if (!valid()) return false;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  auto m = impl_->matcher(u);
  UErrorCode st = U_ZERO_ERROR;
  // RegexMatcher::matches requires the whole input to match, unlike find, which contains uses.
  return m && m->matches(st) && U_SUCCESS(st);
}

bool Regex::contains(const std::string& text) const {
  if (!valid()) return false;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  auto m = impl_->matcher(u);
  return m && m->find();
}

std::optional<std::vector<std::string>> Regex::first_match(const std::string& text) const {
  if (!valid()) return std::nullopt;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  auto m = impl_->matcher(u);
  if (!m || !m->find()) return std::nullopt;
  std::vector<std::string> groups;
  // groupCount excludes group 0, hence the <=: a pattern with two groups yields three strings.
  for (int32_t g = 0; g <= m->groupCount(); ++g) {
    UErrorCode st = U_ZERO_ERROR;
    std::string s;
    m->group(g, st).toUTF8String(s);
    // A group that cannot be read becomes an empty string, which keeps vector positions equal to
    // group numbers.
    groups.push_back(U_SUCCESS(st) ? s : std::string());
  }
  return groups;
}

std::string Regex::replace_all(const std::string& text, const std::string& replacement) const {
  if (!valid()) return text;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  auto m = impl_->matcher(u);
  if (!m) return text;
  UErrorCode st = U_ZERO_ERROR;
  const icu::UnicodeString out = m->replaceAll(icu::UnicodeString::fromUTF8(replacement), st);
  // On any ICU error during replacement, the original text comes back unchanged.
  if (U_FAILURE(st)) return text;
  std::string s;
  out.toUTF8String(s);
  return s;
}

}  // namespace pelora::platform
