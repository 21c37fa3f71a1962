// What the camera lists and their choosers read: the registries and stores
// the trees are built from (the app's shared ones unless a test or tool
// gives its own), and the lookups the choosers share.
#pragma once

#include <memory>
#include <vector>

#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/vms/zt_in_vms_records.h"

namespace pelora::app {

struct ZTCameraListStores {
  ZTDeviceInfoManager* devices = nullptr;
  ZTChannelInfoManger* channels = nullptr;
  ZTInVmsOrganizationInfoBeanManager* vmsOrganizations = nullptr;
  ZTInVmsDeviceInfoManager* vmsDevices = nullptr;
  ZTInVmsChannelInfoManager* vmsChannels = nullptr;
  ZTFavoritesDao* favorites = nullptr;
  ZTFavoritesChannelDao* favoritesChannels = nullptr;
  // Every member left null becomes the app's shared instance.
  ZTCameraListStores resolved() const;
};

class ZTCameraListModel {
 public:
  // Whether a channel of the list is the same channel (device and index).
  static bool channelInfo(const ZTChannelInfoBean& channel, const std::vector<ZTChannelInfoRef>& inExistingChannelList);
  // The group's channels as the channel registry's records, in stored
  // order; channels the registry no longer holds are left out.
  static std::vector<ZTChannelInfoRef> channelListWithFavorites(const ZTFavoritesBean& favorites,
                                                                const ZTCameraListStores& stores = {});
  // Counts a play of a demo channel (the demo device is then playing) and
  // logs the channel's device in when it is off line; blocks for the login
  // (callers run it in the background).
  static void loginDemoWithChannel(const ZTChannelInfoRef& channel, const ZTCameraListStores& stores = {});
};

}  // namespace pelora::app
