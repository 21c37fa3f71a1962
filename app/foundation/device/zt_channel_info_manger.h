// The channels of every device of the device list in one list, and the
// lookups the live, playback, alarm and device pages make. Logins on
// background tasks replace a device's channels while pages look them up:
// each list operation is atomic under the list's own lock, a walk is not, so
// a walk racing a removal can miss a channel that moved but never fails.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/threading/klor_save_mutable_array.h"

namespace pelora::app {

using ZTChannelList = KLORSaveMutableArray<ZTChannelInfoRef>;

class ZTChannelInfoManger {
 public:
  static ZTChannelInfoManger& sharedInstance();
  ZTChannelInfoManger();

  std::shared_ptr<ZTChannelList> channelInfoList() const;
  void setChannelInfoList(std::shared_ptr<ZTChannelList> list);

  ZTChannelInfoRef channelInfoWithDeviceId(const std::string& deviceId, int32_t channelIndex) const;
  std::vector<ZTChannelInfoRef> channelInfoListByDeviceId(const std::string& deviceId) const;
  // Reported on line; the app's network status is not asked.
  std::vector<ZTChannelInfoRef> onlineChannelInfoListByDeviceId(const std::string& deviceId) const;
  // Appends all in one step.
  void addChannelInfoList(const std::vector<ZTChannelInfoRef>& list);
  // Removes the device's channels as gathered: ones added meanwhile stay.
  void deleteChannelInfoListByDeviceId(const std::string& deviceId);
  // The device's channels become `reported`, in its order, in one step of
  // removal and one of appending. A listed channel the device reports again
  // stays the same record and takes the reported detail (name, status), so
  // whoever holds it (a live window, a saved layout made from it) shows the
  // name the device reports now; its play state stays with it.
  void replaceChannelInfoListByDeviceId(const std::string& deviceId, const std::vector<ZTChannelInfoRef>& reported);
  // A listed same channel takes the given one's detail record; else appends it.
  void addOrUpdateChannelInfo(const ZTChannelInfoRef& channel);
  // After the device's stream types or name changed.
  void updateChannelWithDevice(const ZTDeviceInfoBean& device);

 private:
  // Walks the list element by element, calling `visit` until it answers false.
  template <class F>
  void walk(F visit) const;

  mutable std::mutex listLock_;  // guards the pointer only
  std::shared_ptr<ZTChannelList> channelInfoList_;
};

}  // namespace pelora::app
