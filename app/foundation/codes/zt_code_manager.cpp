/*
 * Turns numeric codes into display strings. Three of the lookups binary-search a generated table
 * sorted by code, localise either the found text or a fallback key, and append the code in
 * parentheses. Stream types come from a fixed switch instead.
 */
#include "app/foundation/codes/zt_code_manager.h"

#include <algorithm>
#include <iterator>

#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// k_error_texts, k_alarm_texts, k_http_texts, sorted by code.
#include "code_texts.inc"

// The binary search needs the table in ascending code order, which the generator's std::map output
// gives. A missing code, e.g. 33 in the error table, lands on a larger entry or the end, so the
// fallback key is used and "(33)" is appended.
template <size_t N>
std::string with_code(const CodeText (&table)[N], int32_t code, const char* fallback) {
  const auto it = std::lower_bound(std::begin(table), std::end(table), code,
                                   [](const CodeText& e, int32_t c) { return e.code < c; });
  const char* key = (it != std::end(table) && it->code == code) ? it->text : fallback;
  return platform::localized(key) + "(" + std::to_string(code) + ")";
}

}  // namespace

std::string ZTCodeManager::errorStringByCode(int32_t code) { return with_code(k_error_texts, code, "未知错误"); }

std::string ZTCodeManager::alarmEventTypeStringByCode(int32_t code) {
  return with_code(k_alarm_texts, code, "未知告警");
}

std::string ZTCodeManager::httpApiErrorByCode(int32_t code) { return with_code(k_http_texts, code, "未知错误"); }

// Unlike the table lookups, the result carries no code, and an unknown type gives an empty string
// that is never localised.
std::string ZTCodeManager::streamTypeStringByCode(int32_t code) {
  switch (code) {
    case 1: return platform::localized("清晰");
    case 2: return platform::localized("均衡");
    case 3: return platform::localized("流畅");
    default: return "";
  }
}

}  // namespace pelora::app
