/*
 * Gives the camera lists their stores and three lookups. resolved fills every unset store pointer
 * with the app's shared instance. Each static lookup fills only the stores it uses, so callers may
 * pass an empty or partly filled set. channelInfo scans a list, channelListWithFavorites maps a
 * group's stored members to registry records, and loginDemoWithChannel counts a play and logs the
 * device in.
 */
#include "app/live/cameralist/zt_camera_list_model.h"

namespace pelora::app {

ZTCameraListStores ZTCameraListStores::resolved() const {
  ZTCameraListStores s = *this;
  if (!s.devices) s.devices = &ZTDeviceInfoManager::sharedInstance();
  if (!s.channels) s.channels = &ZTChannelInfoManger::sharedInstance();
  if (!s.vmsOrganizations) s.vmsOrganizations = &ZTInVmsOrganizationInfoBeanManager::sharedInstance();
  if (!s.vmsDevices) s.vmsDevices = &ZTInVmsDeviceInfoManager::sharedInstance();
  if (!s.vmsChannels) s.vmsChannels = &ZTInVmsChannelInfoManager::sharedInstance();
  if (!s.favorites) s.favorites = &ZTFavoritesDao::sharedInstance();
  if (!s.favoritesChannels) s.favoritesChannels = &ZTFavoritesChannelDao::sharedInstance();
  return s;
}

// Linear scan: null entries are skipped, and an empty list gives false.
bool ZTCameraListModel::channelInfo(const ZTChannelInfoBean& channel, const std::vector<ZTChannelInfoRef>& list) {
  for (const auto& c : list)
    if (c && c->isSame(channel)) return true;
  return false;
}

std::vector<ZTChannelInfoRef> ZTCameraListModel::channelListWithFavorites(const ZTFavoritesBean& favorites,
                                                                          const ZTCameraListStores& given) {
  ZTCameraListStores stores = given;
  if (!stores.favoritesChannels) stores.favoritesChannels = &ZTFavoritesChannelDao::sharedInstance();
  if (!stores.channels) stores.channels = &ZTChannelInfoManger::sharedInstance();
  std::vector<ZTChannelInfoRef> out;
  // A member stored without a device ID is looked up under the empty string.
  for (const auto& f : stores.favoritesChannels->queryFavoritesChannelByFavoritesId(favorites.rowid)) {
    auto channel = stores.channels->channelInfoWithDeviceId(f.deviceId.value_or(""), f.channelIndex);
    if (channel) out.push_back(std::move(channel));
  }
  return out;
}

void ZTCameraListModel::loginDemoWithChannel(const ZTChannelInfoRef& channel, const ZTCameraListStores& given) {
  if (!channel) return;
  ZTDeviceInfoManager& devices = given.devices ? *given.devices : ZTDeviceInfoManager::sharedInstance();
  const auto device = devices.deviceInfoByDeviceId(channel->deviceId().value_or(""));
  if (!device) return;
  // Counted like the live page's plays: the playback page's stop counts it
  // down, so an uncounted play would end another page's play of the demo.
  devices.playingChannelList({channel});
  // The play is counted whether or not a login follows. Only an off-line device is logged in.
  if (!device->isDeviceOnLine()) devices.loginDevice(device, nullptr);
}

}  // namespace pelora::app
