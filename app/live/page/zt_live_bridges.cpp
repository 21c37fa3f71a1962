#include "app/live/page/zt_live_bridges.h"

#include "app/foundation/vms/zt_vms_sdk.h"

namespace pelora::app {

ZTDeviceInfoRef ZTLiveBridges::deviceInfoByDeviceId(const std::string& deviceId) {
  (void)deviceId;
  return nullptr;  // STUB until the device manager lands
}

void ZTLiveBridges::sendPtz(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t command,
                            int32_t speed, bool stop) {
  if (!channel || !device) return;
  if (device->DVRType() == 2) {
    ZTVmsSDK::ptzControl(channel, device, command, speed);
    return;
  }
  (void)stop;  // STUB until the device SDK bridge has PTZ
}

void ZTLiveBridges::displayFrame(ui::View& playerView, const uint8_t* i420, int width, int height) {
  (void)playerView, (void)i420, (void)width, (void)height;  // STUB until the renderer lands
}

std::string ZTLiveBridges::queryStreamDiagnosis(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device) {
  if (!channel || !device) return {};
  if (device->DVRType() == 2) return ZTVmsSDK::queryStreamDiagnosisWithChannelInfo(channel);
  return {};  // STUB until the device SDK bridge has the diagnosis
}

}  // namespace pelora::app
