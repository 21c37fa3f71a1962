// Display texts of the numeric codes that reach the user: library and app
// error codes, alarm event types, stream types and the cloud service's
// result codes. Every text is a key of the app's localisation table (the
// Chinese text); a key without an entry is shown as it is.
#pragma once

#include <cstdint>
#include <string>

namespace pelora::app {

class ZTCodeManager {
 public:
  // "text(code)"; an unlisted code reads "未知错误" with its code.
  static std::string errorStringByCode(int32_t code);
  // "text(code)"; an unlisted type reads "未知告警" with its code.
  static std::string alarmEventTypeStringByCode(int32_t code);
  // "text(code)"; an unlisted result reads "未知错误" with its code.
  static std::string httpApiErrorByCode(int32_t code);
  // 1 "清晰", 2 "均衡", 3 "流畅" (localised), anything else empty; no code.
  static std::string streamTypeStringByCode(int32_t code);
};

}  // namespace pelora::app
