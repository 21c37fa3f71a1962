#include "app/live/page/zt_live_bridges.h"

#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/live/model/zt_live_model.h"

namespace pelora::app {

namespace {

class ManagerDirectory : public ZTLiveDeviceDirectory {
 public:
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& deviceId) override {
    return ZTDeviceInfoManager::sharedInstance().deviceInfoByDeviceId(deviceId);
  }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) override {
    ZTDeviceInfoManager::sharedInstance().loginPlayingChannelList(channels);
  }
  void playingChannelList(const std::vector<ZTChannelInfoRef>& channels) override {
    ZTDeviceInfoManager::sharedInstance().playingChannelList(channels);
  }
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) override {
    ZTDeviceInfoManager::sharedInstance().noPlayingChannelList(channels);
  }
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef& device, int32_t type) override {
    return ZTDeviceInfoManager::SaveDevice(device, type);
  }
};

}  // namespace

void ZTLiveBridges::installDeviceDirectory() { ZTLiveModel::setDeviceDirectory(std::make_shared<ManagerDirectory>()); }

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
  // The device SDK's bridge has no PTZ move yet: nothing is sent.
  (void)stop;
}

void ZTLiveBridges::displayFrame(ui::View& playerView, const uint8_t* i420, int width, int height) {
  // Windows have no picture surface yet: nothing is drawn.
  (void)playerView, (void)i420, (void)width, (void)height;
}

std::string ZTLiveBridges::queryStreamDiagnosis(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device) {
  if (!channel || !device) return {};
  if (device->DVRType() == 2) return ZTVmsSDK::queryStreamDiagnosisWithChannelInfo(channel);
  return {};  // the device SDK's bridge has no diagnosis yet
}

}  // namespace pelora::app
