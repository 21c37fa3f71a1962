// The alarm-log query: one PUT of paging and conditions, one page of records.
#include <cjson/cJSON.h>

#include <cstring>

#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/yapi/query_yapi.h"
#include "vmssdk/sdk/yapi/yapi_http.h"

namespace ns_NetSDK {

namespace {

// Reads one element of the AlarmLogs array. FillList hands it a value-initialized record, so a
// member absent from the reply leaves its field zero.
void ReadAlarmLog(const cJSON* e, tagSURVMSAlarmLogInfo& a) {
  ReadU32(e, "AlarmID", a.alarm_id);
  ReadU32(e, "AlarmType", a.alarm_type);
  ReadU32(e, "AlarmSubType", a.alarm_sub_type);
  ReadU32(e, "AlarmLevel", a.alarm_level);
  ReadU32(e, "DevID", a.dev_id);
  ReadU32(e, "ChlID", a.chl_id);
  ReadText(e, "AlarmSrc", a.alarm_src);
  ReadI64(e, "AlarmTime", a.alarm_time);
  ReadFlag(e, "AlarmChecked", a.alarm_checked);
  ReadText(e, "AlarmCheckUser", a.alarm_check_user);
  ReadI64(e, "AlarmCheckTime", a.alarm_check_time);
  ReadText(e, "AlarmCheckDesc", a.alarm_check_desc);
  ReadU32(e, "AlarmLinkType", a.alarm_link_type);
}

// Builds the PUT body: the paging fields, the count as the caller gave it, and a Conditions array
// holding at most SURVMS_MAX_ALARM_COND entries.
std::string RequestBody(const tagSURVMSAlarmFindCond& cond) {
  cJSON* body = cJSON_CreateObject();
  cJSON_AddNumberToObject(body, "PageRow", cond.page_row);
  cJSON_AddNumberToObject(body, "FirstRow", cond.first_row);
  // The count goes as it is; only the conditions that exist are sent.
  cJSON_AddNumberToObject(body, "Number", cond.number);
  cJSON* list = cJSON_AddArrayToObject(body, "Conditions");
  // Clamps the loop to 0..SURVMS_MAX_ALARM_COND so it never reads past the conditions array. For
  // example, number -2 sends an empty Conditions array while "Number" still says -2.
  const int n = cond.number < 0 ? 0 : (cond.number > SURVMS_MAX_ALARM_COND ? SURVMS_MAX_ALARM_COND : cond.number);
  for (int i = 0; i < n; ++i) {
    const tagSURVMSAlarmCondition& c = cond.conditions[i];
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "QryType", c.qry_type);
    cJSON_AddNumberToObject(item, "LogicFlag", c.logic_flag);
    // strnlen bounds the text by the field size, so a condition filling the whole buffer with no
    // NUL is cut at the buffer's end.
    const std::string data(c.condition_data, strnlen(c.condition_data, sizeof c.condition_data));
    cJSON_AddStringToObject(item, "ConditionData", data.c_str());
    cJSON_AddItemToArray(list, item);
  }
  char* printed = cJSON_Print(body);
  // When printing fails the body is empty, and that empty body is still sent.
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(body);
  return text;
}

}  // namespace

int32_t CAlarmYAPI::FindAlarmLogs(const tagSURVMSAlarmFindCond& cond, CAlarmLogQueryList* list, uint32_t* total) {
  // Only the list is required; total may be null, and then the row total is simply not reported.
  if (!list) return kYapiInvalidParam;
  const std::string url = Url("Alarm/Qry/AlarmLogs");
  std::string text;
  const int32_t http = HttpPut(url, AuthHeader(), RequestBody(cond), text);
  if (http != 0) {
    VMS_LOG(4, "Http Put failed, url : %s", url.c_str());
    return http;
  }
  CYapiReply reply;
  const int32_t ret = reply.Parse(text);
  if (ret != 0) return ret;
  int32_t real_rows = 0;
  // A missing RealRow leaves real_rows at 0, which is treated like an empty page.
  GetJsonItemInt(reply.Data(), "RealRow", real_rows);
  if (real_rows == 0) {
    VMS_LOG(4, " Get empty list");
    return kYapiEmptyList;
  }
  int32_t total_rows = 0;
  // total is written only when TotalRealRow is present. A missing member leaves total_rows at 0,
  // so the next check also returns kYapiEmptyList.
  if (GetJsonItemInt(reply.Data(), "TotalRealRow", total_rows) == 0 && total)
    *total = static_cast<uint32_t>(total_rows);
  if (total_rows == 0) {
    VMS_LOG(4, " Get empty list");
    return kYapiEmptyList;
  }
  // Each element of Data's AlarmLogs becomes one record in the list; FillList's 204 and 205 pass
  // through unchanged.
  return FillList(reply, "AlarmLogs", "Alarm log Data is NULL", list, &ReadAlarmLog);
}

}  // namespace ns_NetSDK
