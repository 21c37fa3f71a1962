// The alarm event the events page's picture test and benchmark fill their
// stores with: channel 1 "Yard" of device "1" "Rec" in the default user
// scope, an alarm input (301), unread.
#pragma once

#include <cstdint>

#include "app/foundation/database/zt_alarm_event.h"

namespace pelora::app::alarmstest {

inline ZTAlarmEventBean yardEvent(int32_t timestamp) {
  ZTAlarmEventBean e;
  e.uid = kDefaultUID;
  e.mainType = 1;
  e.subType = 301;
  e.channelIndex = 1;
  e.channelName = "Yard";
  e.deviceId = "1";
  e.deviceName = "Rec";
  e.timestamp = timestamp;
  return e;
}

}  // namespace pelora::app::alarmstest
