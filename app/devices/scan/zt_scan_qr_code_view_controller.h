// The QR code scanning page: reads a code with the camera, or from a
// picture the user picks, and goes where the code says. A device's code
// carries its serial number after the last "?": it is handed to the
// add-device page under "qrCodeData" (type 1 returns to the add-device page
// that opened the scan, type 2 opens a new one). A share code of another
// account carries a share ID: it opens the share-password page. Nobody
// logged in to the cloud account: a read leads to the cloud login.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/add/zt_choose_add_device_type_view.h"
#include "app/devices/scan/zt_qr_code_text.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/media/scan/picture_reader.h"
#include "platform/media/scan/reader_view.h"
#include "platform/runtime/loop/timer.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

class ZTScanQRCodeViewController : public ZTBaseViewController,
                                   public ZTScanQRCodeTypePage,
                                   public media::ReaderViewDelegate,
                                   public media::PictureReaderDelegate {
 public:
  static constexpr double kScanSize = 240;
  static constexpr double kCropSize = 460;
  static constexpr double kLineInterval = 0.005;
  static constexpr int kBackButtonTag = 5401;
  static constexpr int kAlbumButtonTag = 5402;
  static constexpr int kLightButtonTag = 5403;

  ZTScanQRCodeViewController() = default;
  ~ZTScanQRCodeViewController() override;

  // 1: a device code returns to the add-device page; 2: it opens one.
  uint64_t qrType = 0;
  std::shared_ptr<media::ReaderView> ZBarReader;
  std::shared_ptr<ui::View> greenLine;
  std::shared_ptr<ui::Button> backButton, albumButton, lightButton;
  std::shared_ptr<ui::Label> hintLabel;
  std::shared_ptr<platform::Timer> timer;
  // The picture reader while it is presented.
  std::shared_ptr<media::PictureReaderController> pictureReader;

  void initWithType(int32_t type) override;
  void initScanViews();
  // `rect` in fractions of the reader's size.
  static media::CropRect getScanCrop(const ui::Rect& rect, const ui::Rect& readerViewBounds);
  void lineAnimation();
  void btnClick();
  void enterAlbumAction();
  void lightAction();
  void changeControllerWithDataString(const std::string& text);
  void jumpToCloudLoginViewController();
  // The reader's camera did not start: the page says so and offers the way
  // back and the picture from the library.
  void showNoCameraAlert();

  void readerViewDidReadSymbols(media::ReaderView& reader, const std::vector<media::Symbol>& symbols,
                                const media::GreyFrame& frame) override;
  void imagePickerControllerDidFinishPickingMediaWithInfo(media::PictureReaderController& reader,
                                                          const media::PickedInfo& info) override;
  void readerControllerDidFailToRead(media::PictureReaderController& reader, bool retry) override;
  void imagePickerControllerDidCancel(media::PictureReaderController& reader) override;

  void view_will_appear(bool animated) override;
  void view_will_disappear(bool animated) override;
  void view_did_disappear(bool animated) override;

 protected:
  void init_views() override;
  void init_listener() override;

 private:
  bool barWasHidden_ = false;
  std::shared_ptr<ui::AlertView> noCameraAlert_;
};

// Registers the scene "ZTScanQRCodeViewController".
void registerScanScenes();

}  // namespace pelora::app
