// The request modules of a session beyond its login: management lists
// (devices, channels, organisations), media (stream URLs, record search),
// PTZ and presets, and the alarm log. Each works on its own request context,
// the login's copy; every result is 0 or a code.
#pragma once

#include <cstdint>
#include <string>

#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/query_list.h"
#include "vmssdk/sdk/yapi/base_yapi.h"
#include "vmssdk/sdk/yapi/yapi_protocol.h"

namespace ns_NetSDK {

class CManageYAPI : public CBaseYAPI {
 public:
  using CBaseYAPI::CBaseYAPI;
  // A request that cannot be made gives -1 for devices, 201 for the others;
  // 204 without the list, 205 for an empty list.
  int32_t GetDevInfoList(int32_t type, CDevInfoQueryList* list);
  // DevID is sent only when `dev_id` is not 0.
  int32_t GetDevChnList(int32_t dev_id, int32_t type, CDevChnQueryList* list);
  int32_t GetOrgInfoList(int32_t org_id, COrgQueryList* list);
};

class CMediaYAPI : public CBaseYAPI {
 public:
  using CBaseYAPI::CBaseYAPI;
  // 201 when the request cannot be made, 204 without a text "Url".
  int32_t GetLiveStreamUrl(uint32_t channel, uint32_t stream, std::string& url);
  int32_t GetRecordStreamUrl(uint32_t channel, uint32_t record_type, uint32_t location, std::string& url);
  // An empty "Record" array is 0 with an empty list.
  int32_t FindRecordFiles(const tagSURVMSFindCond& cond, CRecordQueryList* list);
};

class CPtzYAPI : public CBaseYAPI {
 public:
  using CBaseYAPI::CBaseYAPI;
  int32_t PTZControl(uint32_t channel, int32_t command, int32_t speed);
  // type 0 set, 1 remove, 2 go to; another type is -1 without a request.
  int32_t PTZPreset(uint32_t channel, uint32_t type, const tagSURVMSPreset& preset);
};

class CAlarmYAPI : public CBaseYAPI {
 public:
  using CBaseYAPI::CBaseYAPI;
  // `total` is written once the reply's "TotalRealRow" is read.
  int32_t FindAlarmLogs(const tagSURVMSAlarmFindCond& cond, CAlarmLogQueryList* list, uint32_t* total);
};

// Where a PTZ command puts its speed: Para1..Para3.
struct PtzParams {
  int32_t para[3];
};
PtzParams PtzSpeedParams(int32_t command, int32_t speed);

}  // namespace ns_NetSDK
