// The device-sharing page: a cloud device given to other accounts until an
// end date with one device user, either at once to typed accounts or by a
// password-protected share QR code. The code's text is drawn into a PNG in
// "QRCodeImage", kept with one record per device, and the QR code records
// screen opens on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/pickers/zt_date_picker_view.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/segmented_control.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/controls/text_view.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

class ZTQRCodeDao;

// Tags of the page's controls, for the test driver.
enum ZTShareDeviceTag {
  kShareSwitchControlTag = 9741,
  kShareAddUsersButtonTag,
  kShareUsersTrueButtonTag,
  kShareUsersCancelButtonTag,
  kShareExpirationButtonTag,
  kSharePermissionButtonTag,
  kShareShareButtonTag,
  kShareQRExpirationButtonTag,
  kShareQRPermissionButtonTag,
  kSharePasswordFieldTag,
  kShareShowButtonTag,
  kShareGenerateButtonTag,
};

// The text a share QR code carries: no blanks, "type" first, one comma.
std::string shareQRCodeText(const std::string& qrid);
// The end date's form on the page and in the stored record.
inline constexpr const char* kShareExpirationFormat = "yyyy-MM-dd HH:mm";
inline constexpr int64_t kDefaultShareSeconds = 2592000;  // 30 days
inline constexpr double kShareQRImageSize = 300;

// The page's choice of device user; a plain button.
using ZTBaseItemButton = ui::Button;

class ZTShareDeviceViewController : public ZTBaseViewController,
                                    public ZTDeviceInfoPage,
                                    public ZTDatePickerViewDelegate,
                                    public ZTBaseSelectViewDelegate,
                                    public ui::TextFieldDelegate,
                                    public ui::TextViewDelegate {
 public:
  // The QR store the page writes (the app's shared one unless a test gives
  // its own before the view loads).
  ZTQRCodeDao* qrCodes = nullptr;

  ZTDeviceInfoRef deviceInfo;
  std::string sharedUser;
  std::vector<std::string> permissionArray;
  std::string qrid;
  bool existFlag = false;
  bool coverFlag = false;

  std::shared_ptr<ui::SegmentedControl> switchViewControl;
  std::shared_ptr<ui::View> shareView, QRCodeView;
  std::shared_ptr<ui::Label> deviceNameLabel;
  std::shared_ptr<ui::Label> shareUserNameLabel;
  std::shared_ptr<ui::TextField> expirationTimeTextField, permissionTextField;
  std::shared_ptr<ZTBaseItemButton> permissionButton;
  std::shared_ptr<ui::ImageView> permissionGuideImage;
  std::shared_ptr<ui::Button> shareButton;
  std::shared_ptr<ui::TextField> QRExpirationTimeTextField, QRPermissionTextField, confirmPasswordTextField;
  std::shared_ptr<ZTBaseItemButton> QRPermissionButton;
  std::shared_ptr<ui::ImageView> QRPermissionGuideImage;
  std::shared_ptr<ui::Button> showButton, generateButton;
  std::shared_ptr<ui::View> shareBgView;
  std::shared_ptr<ui::TextView> shareTextView;
  std::shared_ptr<ui::View> datePickerBgView, datePickerView;
  std::shared_ptr<ZTDatePickerView> datePicker;
  std::shared_ptr<ui::ActionSheet> permissionSheet;
  std::shared_ptr<ui::AlertView> coverAlert;

  void setDeviceInfo(const ZTDeviceInfoRef& device) override { deviceInfo = device; }

  void onSwitchShowViewControlClick(int segment);
  void showShareView();
  void showQRCodeView();
  void onAddSharedUsersButtonClick();
  void onTureButtonClick();
  void onShareCancelButtonClick();
  void onChangeExpirationTimeButtonClick();
  void onChangePermissionButtonClick();
  // Index 0 is the cancel button, the device users follow from 1.
  void actionSheetClickedButtonAtIndex(int64_t index);
  void onShareButtonClick();
  void onShowPasswordButtonClick();
  void onGenerateButtonClick();
  // `afterQuestion`: the request follows the overwrite question (no indicator).
  void generateAndSaveQRCodeWithAlertView(bool afterQuestion);
  // The overwrite question: button 1 confirms.
  void alertViewClickedButtonAtIndex(int64_t index);
  // Writes the code's picture and its record for the current qrid; false,
  // with an error toast, when nothing could be kept.
  bool saveQRCode();

  void datePickerTureWithTimeString(const std::string& text) override;
  void datePickerCancel() override;
  void didSelectRow(int64_t row) override;

  // The text fields keep their delegate's defaults; the share text view's are these.
  using ui::TextFieldDelegate::did_end_editing;
  using ui::TextFieldDelegate::should_change;
  using ui::TextFieldDelegate::should_end_editing;
  bool should_change(ui::TextView& view, ui::TextRange range, const std::string& replacement) override;
  bool should_end_editing(ui::TextView&) override { return true; }
  void did_end_editing(ui::TextView& view) override;

  // Whole seconds from `now` to the end date text, cut toward zero to 32
  // bits; nullopt when the text is no date.
  static std::optional<int32_t> secondsUntil(const std::string& dateText, double now);
  // The recipient entry's characters: letters, digits and ".;@_-+".
  static bool isRecipientText(const std::string& text);

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  ZTQRCodeDao& qrCodeDao() const;
  // The expiry seconds of a form's field, or nullopt after the "later than
  // now" toast.
  std::optional<int32_t> checkedExpiry(const ui::TextField& field);
  void finishQRCode();
  void askToCover();
  void setPermission(const std::string& user);
  void addExpiryAndPermissionRows(ui::View& form, double& y, double w, int expiryTag, int permissionTag,
                                  std::shared_ptr<ui::TextField>& expiry, std::shared_ptr<ui::TextField>& permission,
                                  std::shared_ptr<ZTBaseItemButton>& button, std::shared_ptr<ui::ImageView>& guide);
  std::shared_ptr<ui::View> buildShareForm(double width);
  std::shared_ptr<ui::View> buildQRCodeForm(double width);
  void buildOverlays();
};

// Registers the page as "ZTShareDeviceViewController" of "Device".
void registerShareDeviceScenes();

}  // namespace pelora::app
