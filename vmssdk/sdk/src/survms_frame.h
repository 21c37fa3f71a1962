// Inside the VMS SDK: the last-error cell and the two callbacks that turn RTSP
// stream states and pushed event texts into queued exceptions and alarms.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
// Given to the RTSP module: status 0..5 -> exception 1900..1905, others
// 0xFFFF, with the play handle of the stream the session belongs to.
void SURVMS_StreamStatusCB(uintptr_t session_id, int status);
// Given to the event server: parses the text and queues one alarm record.
int SURVMS_AlarmMsgCB(const char* text);
}

namespace ns_NetSDK {

// Only failing interface calls store a code; successes leave the cell.
void SetLastError(int32_t code);

// False, logged as "Invalid param, <name> : %p" with last error 102, for a
// null argument.
bool CheckParam(const void* p, const char* name);

// The exception code for an RTSP status.
int32_t StreamStatusToException(int status);

}  // namespace ns_NetSDK

namespace ns_NetSDK {
// The name SURVMS_SetLogFile kept.
std::string LogFileName();
}  // namespace ns_NetSDK
