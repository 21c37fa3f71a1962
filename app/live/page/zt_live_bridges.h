// What the live page and its windows ask of the rest of the app: the device
// of a window, PTZ moves through the bridge of the device's kind, and the
// selected window's stream diagnosis. One place, so the page's tests can
// put recorders in.
#pragma once

#include <cstdint>
#include <string>

#include "app/foundation/device/zt_device_records.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

struct ZTLiveBridges {

  // The registered device with this id, or none.
  static ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& deviceId);
  // A VMS device's move goes through the VMS bridge, any other through the
  // device SDK's (option tag 0 for a move, 1 for the stop).
  static void sendPtz(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t command,
                      int32_t speed, bool stop);
  // Goes to a preset through the bridge of the device's kind, on the
  // calling thread; the bridge reports a refusal itself.
  static void gotoPreset(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t presetIndex);
  // "12.5Kbps" or "12.5Kbps 3.0%"; empty when the query fails.
  // Hands one I420 frame to a window's picture surface.
  static void displayFrame(ui::View& playerView, const uint8_t* i420, int width, int height);
  static std::string queryStreamDiagnosis(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device);
};

}  // namespace pelora::app
