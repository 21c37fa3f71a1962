// A camera's own store of its events ("/YAPI/V1.0/Event/LocalInfo"), read
// from the JSON reply it sends. No I/O; the device bridge fetches the reply
// and turns the events into alarm records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora::app {

struct ZTCameraEvent {
  int32_t subType = 0;  // "SubType"
  int32_t channel = 0;  // "Channel"
  int32_t time = 0;     // "Time", seconds since 1970
};

// None unless the body is the envelope {"Response": {"StatusString":
// "Succeed", "Data": {"EventInfo": [...]}}}. Each figure is a JSON number or
// a text of decimal digits that fits 32 bits; an element whose figures are
// not is no event.
std::vector<ZTCameraEvent> cameraEventsFromJSON(const std::string& body);

}  // namespace pelora::app
