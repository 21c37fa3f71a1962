// One share QR code large, with its device's name and its expiry: shared
// through the share sheet, exported or deleted. Export and the removal
// from the phone are the records screen's work underneath, asked for by
// notification; the page itself only revokes the code at the cloud service.
#pragma once

#include <memory>

#include "app/account/share/zt_qr_code_model.h"
#include "app/account/share/zt_qr_code_page_parts.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/share/share_kit.h"

namespace pelora::app {

class ZTDeviceQRCodeDetailViewController : public ZTBaseViewController, public ui::ShareDelegate {
 public:
  // Sizes by the screen's height in points; tops from the view's vertical centre.
  struct Metrics {
    double qrSide, qrTop, iconSide, nameFont, captionFont, hintTop, hintFont;
  };
  static Metrics metricsForScreenHeight(double height);

  ZTQRCodeBeanPtr qrCodeBean;
  std::shared_ptr<ZTQRCodeModel> qrCodeModel;
  std::shared_ptr<ui::AlertView> exportAlert, deleteAlert;

  ZTQRCodeHeader header;
  std::shared_ptr<ui::ImageView> iconImageView, qrCodeImageView;
  std::shared_ptr<ui::Label> nameLabel, validityLabel, expirationTimeLabel, hintLabel;
  std::shared_ptr<ui::View> bottomView;
  std::shared_ptr<ui::Button> shareButton, exportButton, deleteButton;

  void onLeftBarButtonClick();
  void onShareButtonClick();
  void onExportButton();
  void onDeleteButton();
  void showExportAlert();
  void showDeletetAlert();
  // Button 1 confirms.
  void alertViewClickedButtonAtIndex(const ui::AlertView& alert, int index);
  void did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest& request) override;
  void view_will_appear(bool animated) override;
  void view_will_disappear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;

 private:
  void initMainViews();
  ZTOwnHeaderBar ownHeader_;
};

}  // namespace pelora::app
