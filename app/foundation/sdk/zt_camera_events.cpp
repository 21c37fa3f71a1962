/*
 * Reads a camera's JSON event reply into plain event records, with no I/O. cameraEventsFromJSON
 * walks Response, StatusString, Data and EventInfo in turn, and returns an empty list at the first
 * level that is missing or of the wrong kind. Each array element then becomes an event through
 * jsonInt32, which accepts a whole number given either as a JSON number or as digit text.
 */
#include "app/foundation/sdk/zt_camera_events.h"

#include <cJSON.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace pelora::app {

namespace {

// A 32-bit integer from a JSON number or a text of decimal digits (with an
// optional sign); nothing from any other value or out of range.
std::optional<int32_t> jsonInt32(const cJSON* item) {
  if (cJSON_IsNumber(item)) {
    const double v = item->valuedouble;
    // This rejects NaN and infinities, fractions such as 3.5, and values outside the int32 range
    // such as 2147483648, so the cast below always gets a value it can hold.
    if (!std::isfinite(v) || v != std::trunc(v) || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  if (cJSON_IsString(item) && item->valuestring != nullptr) {
    const char* s = item->valuestring;
    const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
    // Only an optional sign followed by one or more digits passes. "-" leaves no digits, and "12a"
    // fails because strspn counts 2 of its 3 characters, while "+5" and "007" pass.
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(s, nullptr, 10);
    // errno is cleared above so that an ERANGE from strtoll on a run of digits too long for long
    // long shows up here.
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

}  // namespace

std::vector<ZTCameraEvent> cameraEventsFromJSON(const std::string& body) {
  std::vector<ZTCameraEvent> events;
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_ParseWithLength(body.data(), body.size()), cJSON_Delete);
  if (!root) return events;
  const cJSON* response = cJSON_GetObjectItemCaseSensitive(root.get(), "Response");
  if (!cJSON_IsObject(response)) return events;
  const cJSON* status = cJSON_GetObjectItemCaseSensitive(response, "StatusString");
  if (!cJSON_IsString(status) || status->valuestring == nullptr || std::strcmp(status->valuestring, "Succeed") != 0)
    return events;
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(response, "Data");
  const cJSON* list = cJSON_IsObject(data) ? cJSON_GetObjectItemCaseSensitive(data, "EventInfo") : nullptr;
  if (!cJSON_IsArray(list)) return events;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    const auto subType = jsonInt32(cJSON_GetObjectItemCaseSensitive(item, "SubType"));
    const auto channel = jsonInt32(cJSON_GetObjectItemCaseSensitive(item, "Channel"));
    const auto time = jsonInt32(cJSON_GetObjectItemCaseSensitive(item, "Time"));
    // An element whose figures are not numbers is no event.
    if (!subType || !channel || !time) continue;
    events.push_back({*subType, *channel, *time});
  }
  return events;
}

}  // namespace pelora::app
