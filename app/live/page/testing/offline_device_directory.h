// The live pages' device directory in tests that need no device behind it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/live/model/zt_live_model.h"

namespace pelora::app::livetest {

// Device "1" is known and off line; any other is unknown. Windows of its
// channels stay bound, named by the page's display and rate steps.
class Devices : public ZTLiveDeviceDirectory {
 public:
  ZTDeviceInfoRef device = std::make_shared<ZTDeviceInfoBean>();
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override { return id == "1" ? device : nullptr; }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void playingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>&) override {}
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }
};

}  // namespace pelora::app::livetest
