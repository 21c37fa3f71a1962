// The live pages' device directory in tests that need no device behind it.
#pragma once

#include <memory>
#include <string>

#include "app/live/model/testing/zt_no_device_directory.h"
#include "app/live/model/zt_live_model.h"

namespace pelora::app::livetest {

// Device "1" is known and off line; any other is unknown. Windows of its
// channels stay bound, named by the page's display and rate steps.
class Devices : public NoDeviceDirectory {
 public:
  ZTDeviceInfoRef device = std::make_shared<ZTDeviceInfoBean>();
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override { return id == "1" ? device : nullptr; }
};

}  // namespace pelora::app::livetest
