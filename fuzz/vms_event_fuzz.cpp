// A VMS server's pushed events ("AlarmInfo" or "EventInfo" JSON) as the
// event server hands them to the parser, into an alarm record.
#include <cstdint>
#include <string>

#include "vmssdk/sdk/src/event_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tagSURVMSAlarmReport record{};
  ns_NetSDK::ParseEventMessage(text.c_str(), &record);
  return 0;
}
