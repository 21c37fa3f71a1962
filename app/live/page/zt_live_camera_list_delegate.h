// What the live camera chooser and the live page know of each other. The
// page opens the chooser by scene identifier ("ZTLiveCameraListViewController")
// and sets it up through ZTLiveCameraChooser; the chooser hands its choice
// back through ZTLiveCameraListViewControllerDelegate, held weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/favorites/zt_favorites.h"

namespace pelora::app {

class ZTLiveCameraListViewControllerDelegate {
 public:
  virtual ~ZTLiveCameraListViewControllerDelegate() = default;
  // One channel into the window at list index `index`.
  virtual void bindChannelInfoWithIndex(const ZTChannelInfoRef& channel, int32_t index) = 0;
  // Channels into new windows.
  virtual void addChannelInfoList(const std::vector<ZTChannelInfoRef>& channels) = 0;
  // A favourites group in place of the windows.
  virtual void addFavoritesBean(const ZTFavoritesBean& favorites) = 0;
};

// Implemented by the chooser page.
class ZTLiveCameraChooser {
 public:
  virtual ~ZTLiveCameraChooser() = default;
  virtual void setDelegate(std::weak_ptr<ZTLiveCameraListViewControllerDelegate> delegate) = 0;
  // The window a single choice goes to.
  virtual void setStartIndex(int32_t index) = 0;
  // 0 one channel for one window, 1 several channels or a group.
  virtual void setCameraListMode(int32_t mode) = 0;
  // The channels the page already shows (device ID and index each).
  virtual void setExistingChannelList(std::vector<ZTChannelInfoRef>) {}
};

}  // namespace pelora::app
