// The add-device page: one device added by hand by cloud serial number
// ("P2P"), by address ("IP/Domain") or by DDNS name ("RERIDO"), logged in,
// stored and listed; save goes back, start live opens the new device's
// live view (a VMS server: the camera chooser on its own tree).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

class ZTDeviceInfoManager;
class ZTChannelInfoManger;

inline constexpr const char* kAddWayCloud = "P2P";
inline constexpr const char* kAddWayAddress = "IP/Domain";
inline constexpr const char* kAddWayDDNS = "RERIDO";

// A camera chooser the add-device page can point at one VMS server.
class ZTCameraListForDevice {
 public:
  virtual ~ZTCameraListForDevice() = default;
  virtual void setLiveDelegate(ui::ViewController* live) = 0;
  virtual void setCameraListMode(int32_t mode) = 0;
  virtual void setIsLocalVMSCallBack(bool flag) = 0;
  virtual void resetCamerListViewControllerWithDevideInfo(const ZTDeviceInfoRef& device) = 0;
};

class ZTAddDeviceViewController : public ZTBaseViewController, public ui::TextFieldDelegate {
 public:
  using DeviceBlock = std::function<void(const ZTDeviceInfoRef&)>;
  static constexpr double kRowHeight = 44;
  static constexpr int kNameLimit = 64;

  // The manager and channel list the page works on (the app's shared ones
  // unless a test gives its own before the view loads).
  ZTDeviceInfoManager* manager = nullptr;
  ZTChannelInfoManger* channels = nullptr;

  int32_t cloudLiveStreamType = 3, cloudRecordingStreamType = 3;
  int32_t localLiveStreamType = 3, localRecordingStreamType = 3;

  std::shared_ptr<ui::Label> addDeviceMethodLabel;
  std::shared_ptr<ui::Button> switchButton;
  std::shared_ptr<ui::Button> saveButton;
  std::shared_ptr<ui::ActionSheet> deviceViewSheet, serverSheet, liveSheet, playbackSheet;

  // Cloud form.
  std::shared_ptr<ui::View> cloudDeviceView;
  std::shared_ptr<ui::TextField> cloudDeviceNameTextField, QrCodeTextField;
  std::shared_ptr<ui::Button> qrCodeButton;
  std::shared_ptr<ui::Label> cloudLiveLabel, cloudPlaybackLabel;
  std::shared_ptr<ui::Button> startCloudLiveButton;
  // Address form.
  std::shared_ptr<ui::View> localDeviceView;
  std::shared_ptr<ui::TextField> localDeviceNameTextField, localDeviceAddressTextField, localDevicePortTextField,
      localDeviceUserNameTextField, localPasswordTextField;
  std::shared_ptr<ui::Button> localPasswordShowButton;
  std::shared_ptr<ui::Label> localLiveLabel, localPlaybackLabel;
  std::shared_ptr<ui::Button> startLocalLiveButton;
  // DDNS form.
  std::shared_ptr<ui::View> reRIDODeviceView;
  std::shared_ptr<ui::TextField> reRIDODeviceNameTextField;
  std::shared_ptr<ui::Label> reRIDOServerAddressLabel;
  std::shared_ptr<ui::Button> reRIDOServiceButton;
  std::shared_ptr<ui::ImageView> reRIDOSelectArrowView;
  std::shared_ptr<ui::TextField> reRIDODeviceDomainNameTextField, reRIDODeviceUserNameTextField,
      reRIDOPasswordTextField;
  std::shared_ptr<ui::Button> reRIDOPasswordShowButton;
  std::shared_ptr<ui::Label> reRIDOLiveLabel, reRIDOPlaybackLabel;
  std::shared_ptr<ui::Button> startRERIDOLiveButton;

  ~ZTAddDeviceViewController() override;

  bool isDeviceType(const std::string& text) const;
  void updateArea();
  void updateStreamType();

  void onSwitchButtonClick();
  void onSwitchServerButtonClick();
  void onSaveButtonClick();
  void onStartLocalLiveButtonClick();
  void onStartCloudLiveButtonClick();
  void onQrCodeButtonClick();
  void onShowPasswordButtonClick(ui::Button& sender);
  void onLiveButtonClick();
  void onPlaybackButtonClick();
  void onNavigationBackButtonClick() override;
  void actionSheetClickedButtonAtIndex(ui::AlertView& sheet, int index);

  // Nothing when a check failed (its warning toast shown).
  std::shared_ptr<ZTLocalDeviceInfoBean> localParamCheck();
  void addLocalDeviceWithBlock(DeviceBlock block);
  void showLoginAccountAlertView();
  void bindCloundDeviceWithBlock(DeviceBlock block);
  void getCloudDevicePassword(const ZTCloudDeviceBean& device, DeviceBlock block);
  void addCloudDevice(const ZTCloudDeviceInfoBean& cloud, DeviceBlock block);
  void jumpLiveViewControllerWithDevice(const ZTDeviceInfoRef& device);
  void jumpCameraListViewControllerWithDevice(const ZTDeviceInfoRef& device);

  // The host names of the two DDNS servers: those of the cloud sites.
  static std::string ddnsHost(int32_t appModel);

  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;
  void textFieldDidChange(ui::TextField& field);
  void view_will_appear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  std::shared_ptr<ui::View> makeForm(double top);
  // A row's title in the title column (the page's forms share one column).
  std::shared_ptr<ui::Label> titleLabel(double y, const std::string& title) const;
  std::shared_ptr<ui::TextField> addField(ui::View& form, double& y, const std::string& title,
                                          const std::string& placeholder);
  std::shared_ptr<ui::Label> addStreamRow(ui::View& form, double& y, const std::string& title, bool live);
  std::shared_ptr<ui::Button> addStartButton(ui::View& form, double& y, std::function<void()> action);
  void showForm(const std::string& way);
  void addDeviceOnQueue(const ZTDeviceInfoRef& device, std::function<void()> before, DeviceBlock block);
  ZTDeviceInfoManager& deviceManager() const;
  std::shared_ptr<ui::ActionSheet> sheet(const std::string& title, std::vector<std::string> buttons);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  double titleWidth_ = 0;  // the title column, from its widest title
};

// Registers the scene "ZTAddDeviceViewController".
void registerAddDeviceScenes();

}  // namespace pelora::app
