/*
 * Turns one pushed text into an alarm report. It skips to the first '{', parses with cJSON, then
 * fills either the alarm fields (kind 0) from "AlarmInfo" or the resource list and action (kind 1)
 * from "EventInfo". The parsed tree is freed on every return path.
 */
#include "vmssdk/sdk/src/event_parser.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "vmssdk/sdk/base/common_func.h"
#include "vmssdk/sdk/src/survms_log.h"

namespace ns_NetSDK {

namespace {

// Passed to GetJsonItemToBuffer. A 100-character source comes out as 67 characters and the NUL.
constexpr size_t kAlarmSrcBytes = 68;  // 67 characters and the NUL

// Owns the parsed tree, so each early return below frees it.
struct Doc {
  cJSON* root = nullptr;
  ~Doc() { cJSON_Delete(root); }
};

}  // namespace

int32_t ParseEventMessage(const char* text, tagSURVMSAlarmReport* record) {
  if (!text || !record) {
    VMS_LOG(4, "param is null");
    return 102;
  }
  // Only the '{' start is parsed. The '}' check turns away texts without any closing brace, such
  // as an HTML reply, before cJSON sees them.
  const char* open = std::strchr(text, '{');
  if (!open || !std::strchr(text, '}')) {
    VMS_LOG(4, "Failed to decode response message.");
    return 202;
  }
  Doc doc;
  doc.root = cJSON_Parse(open);
  if (!doc.root) {
    VMS_LOG(4, "Failed to decode response message.");
    return 202;
  }
  const cJSON* alarm = cJSON_GetObjectItem(doc.root, "AlarmInfo");
  const cJSON* event = cJSON_GetObjectItem(doc.root, "EventInfo");
  // Exactly one of the two members must exist. Both present or both absent gives 202.
  if ((alarm != nullptr) == (event != nullptr)) return 202;

  if (alarm) {
    record->kind = 0;
    GetJsonItemInt(alarm, "AlarmType", record->alarm_type);
    GetJsonItemInt(alarm, "AlarmSubType", record->alarm_sub_type);
    GetJsonItemInt64(alarm, "TimeStamp", record->time_stamp);
    GetJsonItemInt(alarm, "AlarmSeq", record->alarm_seq);
    GetJsonItemInt(alarm, "AlarmSrcID", record->alarm_src_id);
    GetJsonItemToBuffer(alarm, "AlarmSrc", record->alarm_src, kAlarmSrcBytes);
    return 0;
  }

  // Set before ResInfo is checked, so a 202 or 205 event still leaves kind 1.
  record->kind = 1;
  const cJSON* res = cJSON_GetObjectItem(event, "ResInfo");
  if (!res) {
    VMS_LOG(4, "Resource info (ResInfo) is NULL.");
    return 202;
  }
  int count = cJSON_GetArraySize(res);
  // For example, 600 entries are clipped to SURVMS_MAX_RES_NUM, and an empty array falls through
  // to 205.
  if (count > SURVMS_MAX_RES_NUM) count = SURVMS_MAX_RES_NUM;
  if (count <= 0) {
    VMS_LOG(4, "Event info list is empty.");
    return 205;
  }
  record->res_num = count;
  int i = 0;
  // Walks the children once, in array order, stopping at the clipped count.
  for (const cJSON* entry = res->child; entry && i < count; entry = entry->next, ++i) {
    GetJsonItemInt(entry, "ResType", record->res[i].res_type);
    GetJsonItemInt(entry, "ResID", record->res[i].res_id);
  }
  GetJsonItemInt(event, "Action", record->action);
  return 0;
}

}  // namespace ns_NetSDK
