// The share QR code records screen: every share QR code the user made, as
// cards in two columns, newest first. A tap opens a code's detail page; in
// edit mode codes are selected and shared, exported to the photo album or
// deleted (revoked at the cloud service, then removed from the phone).
// Drawing a code's cell writes its card, the picture export and sharing
// use. The detail page above asks it, by notification, to export a code or
// to remove one it has revoked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/account/share/zt_qr_code_model.h"
#include "app/account/share/zt_qr_code_page_parts.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/collection_view.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/share/share_kit.h"

namespace pelora::app {

// The detail page's requests, each with the code under "qrCodeBean" (a ZTQRCodeBeanPtr).
inline constexpr const char* kNotificationExportQRCodeImage = "exportQRCodeImage";
inline constexpr const char* kNotificationDeleteQRCodeImage = "deleteQRCodeImage";
inline constexpr const char* kQRCodeBeanKey = "qrCodeBean";

class ZTQRCodeCollectionViewCell : public ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ZTQRCodeCollectionViewCell";
  ZTQRCodeCollectionViewCell();
  std::shared_ptr<ui::ImageView> iconImageView;
  std::shared_ptr<ui::Label> nameLabel;
  std::shared_ptr<ui::Label> validityLabel;
  std::shared_ptr<ui::Label> expirationTimeLabel;
  std::shared_ptr<ui::ImageView> qrCodeImageView;
  std::shared_ptr<ui::Label> hintLabel;
  std::shared_ptr<ui::Button> selectButton;
  ZTQRCodeBeanPtr qrCodeBean;
  void setCellWithIsEdit(bool isEdit, const ZTQRCodeBeanPtr& bean);
  // The card: the cell without the strip of its selection mark.
  ui::Image cardImage() const;

 protected:
  void bounds_size_changed() override;
};

class ZTDeviceQRCodeRecordViewController : public ZTBaseViewController,
                                           public ui::CollectionViewDataSource,
                                           public ui::CollectionViewDelegate,
                                           public ui::ShareDelegate {
 public:
  ~ZTDeviceQRCodeRecordViewController() override;

  // The codes' store (the app's shared one unless set before the view loads).
  ZTQRCodeDao* qrCodes = nullptr;

  ZTQRCodeBeanList qrCodeArray;
  ZTQRCodeBeanList cellSelectedArray;
  bool isEdit = false;
  std::shared_ptr<ZTQRCodeModel> qrCodeModel;
  std::shared_ptr<ui::AlertView> exportAlert, deleteAlert;

  ZTQRCodeHeader header;
  std::shared_ptr<ui::Button> editButton;
  std::shared_ptr<ui::CollectionView> collectionView;
  std::shared_ptr<ui::View> bottomView;
  std::shared_ptr<ui::Button> selectedAllButton, shareButton, exportButton, deleteButton;

  // The grid's cell size for a grid `width` wide.
  static ui::Size cellSizeForWidth(double width);

  void onLeftBarButtonClick();
  void onRightBarButtonClick();
  void onSelectedAllButtonClick();
  void onShareButtonClick();
  void onExportButton();
  void onDeleteButton();
  // Button 1 confirms.
  void alertViewClickedButtonAtIndex(const ui::AlertView& alert, int index);

  int number_of_items(ui::CollectionView& cv, int section) override;
  std::shared_ptr<ui::CollectionViewCell> cell_for_item(ui::CollectionView& cv, ui::IndexPath ip) override;
  void did_select_item(ui::CollectionView& cv, ui::IndexPath ip) override;
  void did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest& request) override;
  void view_will_appear(bool animated) override;
  void view_will_disappear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  // Draws and writes the card of every code of `list` that has none yet
  // (select all picks codes whose cells were never drawn).
  void drawMissingCards(const ZTQRCodeBeanList& list);
  void exportList(const ZTQRCodeBeanList& list);
  void revokeSelection();
  void clearSelection();
  void reloadList();
  void exportQRCodeImage(const platform::Notification& n);
  void deleteQRCodeImage(const platform::Notification& n);

  ZTOwnHeaderBar ownHeader_;
  platform::Observation exportObserver_, deleteObserver_;
};

}  // namespace pelora::app
