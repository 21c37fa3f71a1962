// The page on which the user picks what to play back: one channel of the
// device tree, then a moment in the date picker that opens over the tree.
// The choice goes to the playback screen beneath as "startPlayback" once the
// channel's device is logged in (off the main thread, under the modal
// loading indicator, which the screen takes away when its search ends), and
// the page closes. Its right bar button offers the add-device pop-up.
//
// Everything runs on the main thread but the login before the hand-over.
#pragma once

#include <memory>
#include <string>

#include "app/devices/add/zt_choose_add_device_type_view.h"
#include "app/foundation/pickers/zt_custom_date_picker_view.h"
#include "app/live/cameralist/zt_camera_list_view_controller.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

inline constexpr const char* kRecordingCameraListScene = "ZTRecordingCameraListViewController";

class ZTRecordingCameraListViewController : public ZTCameraListViewController,
                                            public ZTChooseAddDeviceTypeHost,
                                            public ZTUICustomDatePickerViewDelegate {
 public:
  ~ZTRecordingCameraListViewController() override;

  // The area of the device tree and the area of the picker (hidden until a
  // channel is chosen).
  std::shared_ptr<ui::View> conTainerView;
  std::shared_ptr<ui::View> dateView;
  std::shared_ptr<ZTUICustomDatePickerView> datePickerView;
  std::shared_ptr<ui::Button> rightBarButton;
  // The channel chosen last.
  ZTChannelInfoRef channel;

  void didSelectRowForItem(RADataObject& node) override;
  void cancelDatePicker() override;
  void tureDatePickerWithTime(const std::string& time) override;
  void onRightBarButtonClick();

  void view_did_appear(bool animated) override;

 protected:
  void view_did_load() override;
  void init_views() override;
  void init_listener() override;
};

// Registers the page under its scene identifier.
void registerRecordingCameraListScenes();

}  // namespace pelora::app
