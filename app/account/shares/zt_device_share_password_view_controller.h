// The share password page: the receiving side of a share QR code. The
// scanner hands it the code's share ID; the user types the password the
// owner set, and the cloud service adds the shared device to the logged-in
// account. Success is told through "EVENT_ADD_SHARE_DEVICE" (the device
// list refreshes its cloud devices), then the page leaves to the root page,
// past the scanner; a refusal leaves the page as it is for another try.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/devices/search/zt_auto_search_device_view_controller.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/text_field.h"

namespace pelora::app {

// Password edits that start at or beyond this position are refused.
inline constexpr size_t kSharePasswordEditLimit = 20;

class ZTDeviceSharePasswordViewController : public ZTHeadBarViewController,
                                            public ZTSharePasswordPage,
                                            public ui::TextFieldDelegate {
 public:
  static constexpr int kConfirmButtonTag = 7611;

  std::string sendQrid;
  std::shared_ptr<ui::ImageView> inputBackground;
  std::shared_ptr<ui::TextField> passwordField;
  std::shared_ptr<ui::Button> showButton;

  void setSendQrid(const std::string& qrid) override { sendQrid = qrid; }
  void initMainViews();
  void onLeftBarButtonClick() override;
  void showPasswordAction();
  void shareAction();

  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;

 protected:
  void init_views() override;
};

// Registers the page under "ZTDeviceSharePasswordViewController" (the
// scanner makes it by that identifier) and the share records page under
// "ZTDeviceShareRecordViewController".
void registerSharesScenes();

}  // namespace pelora::app
