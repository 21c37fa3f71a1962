/*
 * Routes the live page's requests to the device directory and the two SDK bridges, choosing by the
 * device's DVRType: type 2 goes to the VMS bridge, any other to the device SDK. A null channel or
 * device makes each call do nothing or return an empty string.
 */
#include "app/live/page/zt_live_bridges.h"

#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/render/open_gl_view20.h"

namespace pelora::app {

ZTDeviceInfoRef ZTLiveBridges::deviceInfoByDeviceId(const std::string& deviceId) {
  return ZTLiveModel::deviceDirectory()->deviceInfoByDeviceId(deviceId);
}

void ZTLiveBridges::sendPtz(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t command,
                            int32_t speed, bool stop) {
  if (!channel || !device) return;
  if (device->DVRType() == 2) {
    ZTVmsSDK::ptzControl(channel, device, command, speed);
    return;
  }
  // Here the stop flag becomes the option 1 or 0, passed ahead of the speed; the VMS call above
  // takes no such flag.
  ZTSDK::ptzControl(channel, device, command, stop ? 1 : 0, speed);
}

void ZTLiveBridges::gotoPreset(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t presetIndex) {
  if (!channel || !device) return;
  if (device->DVRType() == 2)
    ZTVmsSDK::ptzPreset(channel, device, presetIndex);
  else
    ZTSDK::ptzPreset(channel, device, presetIndex);
}

void ZTLiveBridges::displayFrame(ui::View& playerView, const uint8_t* i420, int width, int height) {
  // A view that is not an OpenGLView20 drops the frame without a word.
  if (auto* surface = dynamic_cast<OpenGLView20*>(&playerView)) surface->displayYUV420pData(i420, width, height);
}

std::string ZTLiveBridges::queryStreamDiagnosis(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device) {
  if (!channel || !device) return {};
  if (device->DVRType() == 2) return ZTVmsSDK::queryStreamDiagnosisWithChannelInfo(channel);
  const auto preview = channel->previewInfoBean();
  // A channel without preview info gives an empty string; otherwise the query uses the preview's
  // current stream handle.
  return preview ? ZTSDK::queryStreamDiagnosisWithDevice(preview->streamHandle.load()) : std::string();
}

}  // namespace pelora::app
