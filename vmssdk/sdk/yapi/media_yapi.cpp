// Stream URLs and record search of a channel.
#include <cjson/cJSON.h>

#include <cinttypes>
#include <cstdio>

#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/yapi/query_yapi.h"

namespace ns_NetSDK {

namespace {

// The text "Url" of the reply's Data: 204 when it is missing or no text.
int32_t ReadUrl(const CYapiReply& reply, std::string& url) {
  // GetJsonItemString fails both when Url is missing and when it is not text, so a reply with
  // "Url": 5 also ends as kYapiNoData.
  if (GetJsonItemString(reply.Data(), "Url", url) != 0) {
    VMS_LOG(4, "Parse url faild. retcode: %d", kYapiNoData);
    return kYapiNoData;
  }
  return 0;
}

}  // namespace

int32_t CMediaYAPI::GetLiveStreamUrl(uint32_t channel, uint32_t stream, std::string& url) {
  char path[128];
  // Channel and stream are printed as signed ints. For example, (5, 1) gives
  // Channel/5/Media/LivingStream/Streams/1.
  std::snprintf(path, sizeof path, "Channel/%d/Media/LivingStream/Streams/%d", static_cast<int>(channel),
                static_cast<int>(stream));
  CYapiReply reply;
  const int32_t ret = GetReply(Url(path), "living stream url", kYapiHttpFailed, reply);
  // ReadUrl is called only when GetReply returned 0, so a failed request never touches url.
  return ret != 0 ? ret : ReadUrl(reply, url);
}

int32_t CMediaYAPI::GetRecordStreamUrl(uint32_t channel, uint32_t record_type, uint32_t location, std::string& url) {
  char path[160];
  // The path lists the record location before the record type, the reverse of the parameter order.
  // For example, (3, 11, 2) asks for .../RecordLocation/2/RecordType/11.
  std::snprintf(path, sizeof path, "Channel/%d/Media/RecordStream/RecordLocation/%d/RecordType/%d",
                static_cast<int>(channel), static_cast<int>(location), static_cast<int>(record_type));
  CYapiReply reply;
  const int32_t ret = GetReply(Url(path), "record stream url", kYapiHttpFailed, reply);
  return ret != 0 ? ret : ReadUrl(reply, url);
}

int32_t CMediaYAPI::FindRecordFiles(const tagSURVMSFindCond& cond, CRecordQueryList* list) {
  // A null list is refused before any request is made.
  if (!list) return kYapiInvalidParam;
  // Times travel as whole 64-bit numbers.
  char path[200];
  std::snprintf(path, sizeof path,
                "Channel/%d/Media/Record?RecordType=%d&BeginTime=%" PRId64 "&EndTime=%" PRId64
                "&StreamType=%d&RecordLocation=%d",
                static_cast<int>(cond.channel_id), static_cast<int>(cond.record_type), cond.begin_time,
                cond.end_time, static_cast<int>(cond.stream_type), static_cast<int>(cond.record_location));
  CYapiReply reply;
  const int32_t ret = GetReply(Url(path), "recording list", kYapiHttpFailed, reply);
  if (ret != 0) return ret;
  // Only a missing or non-array Record counts as no data. An empty array passes through and
  // returns 0 with an empty list.
  const cJSON* arr = cJSON_GetObjectItem(reply.Data(), "Record");
  if (!cJSON_IsArray(arr)) {
    VMS_LOG(4, "Device Data is NULL");
    return kYapiNoData;
  }
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, arr) {
    // A fresh record is made for each element, so a member one element lacks never keeps the
    // previous element's value.
    CRecordElement r;
    // The result is ignored, so an element without FileName is still appended, with the name the
    // fresh record has.
    GetJsonItemString(e, "FileName", r.file_name);
    ReadU32(e, "RecordType", r.record_type);
    // The tests expect a time sent as text, such as "1700000000", to read as the number.
    ReadI64(e, "BeginTime", r.begin_time);
    ReadI64(e, "EndTime", r.end_time);
    list->Append(r);
  }
  return 0;
}

}  // namespace ns_NetSDK
