// A camera's alarm events as its own store reports them
// ("/YAPI/V1.0/Event/LocalInfo"): the JSON reply body.
#include <cstdint>
#include <string>

#include "app/foundation/sdk/zt_camera_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelora::app::cameraEventsFromJSON(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
