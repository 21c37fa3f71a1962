// Pushed event texts ("AlarmInfo" or "EventInfo") into alarm records.
#pragma once

#include <cstdint>

#include "vmssdk/include/survms_sdk.h"

namespace ns_NetSDK {

// Fills the zeroed `record` from `text`: 0; 102 text or record missing; 202
// not a parsable message (no object, neither or both members, no "ResInfo");
// 205 an event without resources. Anything before the first '{' is skipped.
int32_t ParseEventMessage(const char* text, tagSURVMSAlarmReport* record);

}  // namespace ns_NetSDK
