// Device, channel and organisation lists. Every element is read into a
// cleared record, so a member one element lacks never carries the value of
// the element before it.
#include <cjson/cJSON.h>

#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/yapi/query_yapi.h"

namespace ns_NetSDK {

namespace {

// Copies each key of the element into its member, PassWd into password. No description key is
// read, so that member keeps the value the caller cleared it to. The tests expect a number sent as
// text, such as "Port": "8080", to read 8080, and "Port": true to read 0.
void ReadDevice(const cJSON* e, tagSURVMSDevBasicInfo& d) {
  ReadU32(e, "ID", d.id);
  ReadU32(e, "OrgID", d.org_id);
  ReadU32(e, "Type", d.type);
  ReadU32(e, "SubType", d.sub_type);
  ReadText(e, "Name", d.name);
  ReadText(e, "IP", d.ip);
  ReadU32(e, "Port", d.port);
  ReadText(e, "UserName", d.user_name);
  ReadText(e, "PassWd", d.password);
  ReadText(e, "Model", d.model);
  ReadU32(e, "Status", d.status);
  ReadU32(e, "AudioResID", d.audio_res_id);
}

// Pid goes into parent_id. The tests expect a Pid sent as text, such as "1", to read as the number
// 1.
void ReadOrg(const cJSON* e, tagSURVMSOrgInfo& o) {
  ReadU32(e, "ID", o.id);
  ReadU32(e, "Pid", o.parent_id);
  ReadText(e, "Name", o.name);
  ReadText(e, "Note", o.note);
}

// Up to 64 elements of the array `name`; a missing array leaves the count.
void ReadSet(const cJSON* e, const char* name, uint32_t& count, uint32_t (&values)[SURVMS_MAX_CHN_SET]) {
  const cJSON* arr = cJSON_GetObjectItem(e, name);
  if (!cJSON_IsArray(arr)) return;
  int n = cJSON_GetArraySize(arr);
  // Longer arrays are cut, not refused. A 70-element ResulotionSet fills values[0] to values[63],
  // sets the count to 64 and drops the last six.
  if (n > SURVMS_MAX_CHN_SET) n = SURVMS_MAX_CHN_SET;
  // The tests expect an element sent as text or as true, such as "5", to read 0 here.
  for (int i = 0; i < n; ++i) values[i] = GetJsonValueUInt(cJSON_GetArrayItem(arr, i));
  // The count is written only after the values, so an empty array sets it to 0.
  count = static_cast<uint32_t>(n);
}

// The common members come first because chl_type, read here, picks which further group the switch
// fills. Members of the other groups are not read, even when the element carries them, so they
// keep their cleared values.
void ReadChannel(const cJSON* e, tagSURVMSDevChnInfo& c) {
  ReadU32(e, "ID", c.id);
  ReadU32(e, "DevID", c.dev_id);
  ReadU32(e, "ChlType", c.chl_type);
  ReadU32(e, "ChlIndex", c.chl_index);
  ReadText(e, "Name", c.name);
  ReadU32(e, "Status", c.status);
  switch (c.chl_type) {
    case 0:
      ReadU32(e, "StreamNum", c.stream_num);
      ReadFlag(e, "PtzSupport", c.ptz_support);
      // AudioResID goes to audio_flag as a flag, not as a number. The tests expect 7 to read 1.
      ReadFlag(e, "AudioResID", c.audio_flag);
      break;
    case 1:
      ReadU32(e, "RunMode", c.run_mode1);
      break;
    case 2:
      // Types 1 and 2 share the RunMode key but store it in different members. Only type 2 reads
      // Duration.
      ReadU32(e, "RunMode", c.run_mode2);
      ReadU32(e, "Duration", c.duration);
      break;
    case 3:
      ReadSet(e, "ResulotionSet", c.resolution_num, c.resolutions);
      ReadSet(e, "ScreenSet", c.screen_num, c.screens);
      break;
    case 6:
    case 7:
      ReadText(e, "PointCode", c.point_code);
      ReadText(e, "AreaCode", c.area_code);
      break;
    default:
      break;  // the common part only
  }
}

}  // namespace

int32_t CManageYAPI::GetDevInfoList(int32_t type, CDevInfoQueryList* list) {
  if (!list) return kYapiInvalidParam;
  CYapiReply reply;
  // The third argument is the code returned when the request itself fails. It is -1 here and
  // kYapiHttpFailed for channels and organisations, and the tests expect that code to reach the
  // caller as the last error.
  const int32_t ret = GetReply(Url("Manage/Device/Devices?Type=" + std::to_string(type)), "device list", -1, reply);
  if (ret != 0) return ret;
  // FillList takes the named array of Data and reads each element with ReadDevice. The tests
  // expect an empty array to end as the list-end error and a missing or non-array member to end as
  // no data; neither gives a handle.
  return FillList(reply, "Devices", "Device Data is NULL", list, &ReadDevice);
}

int32_t CManageYAPI::GetDevChnList(int32_t dev_id, int32_t type, CDevChnQueryList* list) {
  if (!list) {
    VMS_LOG(4, "Invalid param");
    return kYapiInvalidParam;
  }
  std::string path = "Manage/DevChannel?Type=" + std::to_string(type);
  // A device ID of 0 leaves DevID out, so the query covers every device of the type. For example,
  // (0, 0) asks for Manage/DevChannel?Type=0.
  if (dev_id != 0) path += "&DevID=" + std::to_string(dev_id);
  CYapiReply reply;
  const int32_t ret = GetReply(Url(path), "channel list", kYapiHttpFailed, reply);
  if (ret != 0) return ret;
  return FillList(reply, "Channels", "Channel Data is NULL", list, &ReadChannel);
}

int32_t CManageYAPI::GetOrgInfoList(int32_t org_id, COrgQueryList* list) {
  if (!list) return kYapiInvalidParam;
  CYapiReply reply;
  // Unlike DevID above, the organisation ID is always sent, so 0 becomes ?ID=0.
  const int32_t ret = GetReply(Url("Manage/Org/Orgs?ID=" + std::to_string(org_id)), "org list", kYapiHttpFailed, reply);
  if (ret != 0) return ret;
  return FillList(reply, "Orgs", "Org Data is NULL", list, &ReadOrg);
}

}  // namespace ns_NetSDK
