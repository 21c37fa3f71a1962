// The camera list the live page takes its channels from. Opened for one
// empty window (single selection), a tapped channel is bound to that window;
// opened from the live page's head bar or after a VMS server was added
// (multiple selection), the ticked channels or the one ticked favourites
// group go to the live page when the start button is pressed. Its head-bar
// button toggles the add-way pop-up, so a device can be added without
// leaving the live section; the tree is rebuilt each time the page shows,
// except when it was pointed at one server.
//
// Main thread only; the hand-overs are synchronous calls on the live page.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/devices/add/zt_add_device_view_controller.h"
#include "app/devices/add/zt_choose_add_device_type_view.h"
#include "app/foundation/controls/zt_base_alternate_button.h"
#include "app/live/cameralist/zt_camera_list_view_controller.h"
#include "app/live/page/zt_live_camera_list_delegate.h"

namespace pelora::app {

inline constexpr const char* kLiveCameraListScene = "ZTLiveCameraListViewController";

class ZTLiveCameraListViewController : public ZTCameraListViewController,
                                       public ZTChooseAddDeviceTypeHost,
                                       public ZTLiveCameraChooser,
                                       public ZTCameraListForDevice {
 public:
  static constexpr double kStartButtonHeight = 44;
  static constexpr int kStartLiveButtonTag = 6122;
  static constexpr int kAddButtonTag = 6123;

  // How the list's container ends: at the page's bottom (1000, single
  // selection, no start button) or above the start button (250).
  struct BottomConstraint {
    int priority = 250;
  };

  int32_t startIndex = 0;
  std::shared_ptr<ui::View> containView;
  std::shared_ptr<ZTBaseAlternateButton> startLiveButton;
  BottomConstraint viewButtomConstraint;
  std::weak_ptr<ZTLiveCameraListViewControllerDelegate> delegate;

  // Set-up by the live page and the add-device page.
  void setDelegate(std::weak_ptr<ZTLiveCameraListViewControllerDelegate> d) override { delegate = std::move(d); }
  void setStartIndex(int32_t index) override { startIndex = index; }
  void setCameraListMode(int32_t mode) override { cameraListMode = mode; }
  void setExistingChannelList(std::vector<ZTChannelInfoRef> list) override {
    ZTCameraListViewController::setExistingChannelList(std::move(list));
  }
  void setLiveDelegate(ui::ViewController* live) override;
  void setIsLocalVMSCallBack(bool flag) override { isLocalVMSCallBack = flag; }
  void resetCamerListViewControllerWithDevideInfo(const ZTDeviceInfoRef& device) override {
    ZTCameraListViewController::resetCamerListViewControllerWithDevideInfo(device);
  }

  void onStartLiveButtonClick();
  void onRightBarButtonClick() { onSwitchDeviceAddModeClick(); }
  void refreshStartLiveButton();

  void buttonSelected(ui::Button& sender) override;
  void didSelectRowForItem(RADataObject& node) override;
  void view_will_appear(bool animated) override;
  void view_did_appear(bool animated) override;

 protected:
  void init_views() override;
  void view_did_load() override;
  void chosenListsReset() override { refreshStartLiveButton(); }

 private:
  void layoutContainer();
  // Back to the first live page of the stack.
  void popToLivePage();
};

// Registers the scene "ZTLiveCameraListViewController".
void registerLiveCameraListScenes();

}  // namespace pelora::app
