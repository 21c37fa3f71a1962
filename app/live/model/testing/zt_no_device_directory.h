// Test helper: a device list that knows no device and takes every report
// without a word, for tests of the live windows that start nothing real.
#pragma once

#include <string>
#include <vector>

#include "app/live/model/zt_live_model.h"

namespace pelora::app::livetest {

class NoDeviceDirectory : public ZTLiveDeviceDirectory {
 public:
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string&) override { return nullptr; }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void playingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>&) override {}
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }
};

}  // namespace pelora::app::livetest
