// Test and benchmark helper: a device list that knows one device (logged in
// by the caller; none until it is set) and takes every report without a word.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/live/model/zt_live_model.h"

namespace pelora::app::livetest {

class OneDeviceDirectory final : public ZTLiveDeviceDirectory {
 public:
  explicit OneDeviceDirectory(ZTDeviceInfoRef d) : device(std::move(d)) {}
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override {
    return device && id == device->deviceId() ? device : nullptr;
  }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void playingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>&) override {}
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }
  ZTDeviceInfoRef device;
};

}  // namespace pelora::app::livetest
