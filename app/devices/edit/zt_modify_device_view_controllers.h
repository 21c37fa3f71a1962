// The edit pages of one device: a device added by address or DDNS name
// (name, address, port, account, stream types; a changed address or account
// logs it out and in again) and a cloud device (a rename at the cloud
// service, stream types kept on the phone by serial number).
#pragma once

#include <memory>
#include <string>

#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

class ZTDeviceInfoManager;
class ZTLocalDeviceInfoDao;
class ZTChannelInfoManger;

// Tags of the pages' controls, for the test driver.
enum ZTModifyDeviceTag {
  kModifySaveButtonTag = 9581,
  kModifyLiveButtonTag,
  kModifyPlaybackButtonTag,
  kModifyServerButtonTag,
};

// What a demo device shows in place of its password.
inline constexpr const char* kDemoPasswordText = "******";
// Edits that start at or beyond these positions (UTF-16 units) are refused.
inline constexpr size_t kDeviceNameEditLimit = 64;
inline constexpr size_t kAddressEditLimit = 255;
inline constexpr size_t kPortEditLimit = 5;
inline constexpr size_t kAccountFieldEditLimit = 20;
inline constexpr size_t kSerialEditLimit = 30;

// The fields, labels and choices both pages share.
class ZTModifyDevicePage : public ZTBaseViewController,
                           public ZTDeviceInfoPage,
                           public ui::TextFieldDelegate {
 public:
  // The device list and stores the page works on (the app's shared ones
  // unless a test gives its own before the view loads).
  ZTDeviceInfoManager* manager = nullptr;
  ZTChannelInfoManger* channels = nullptr;

  ZTDeviceInfoRef deviceInfo;
  int32_t liveStreamType = 3;
  int32_t recordingStreamType = 3;
  std::shared_ptr<ui::ActionSheet> liveSheet, playbackSheet;
  std::shared_ptr<ui::Button> saveButton;

  void setDeviceInfo(const ZTDeviceInfoRef& device) override { deviceInfo = device; }
  void onLiveButtonClick();
  void onPlaybackButtonClick();
  virtual void onSaveButtonClick() = 0;
  virtual void updateStreamType() = 0;
  // A name field longer than 64 characters is cut back to 64.
  void textFieldDidChange(ui::TextField& field);
  // Pops the page, animated.
  void closePage();

 protected:
  void init_data() override;
  void init_views() override;
  virtual bool isNameField(const ui::TextField& field) const = 0;
  ZTDeviceInfoManager& deviceManager() const;
  ZTChannelInfoManger& channelManager() const;
  // A field with its title in a row of the page; `y` moves on.
  std::shared_ptr<ui::TextField> addField(const std::string& title, double& y, ui::View& parent);
  std::shared_ptr<ui::Label> addChoice(const std::string& title, double& y, ui::View& parent, int tag,
                                       std::function<void()> action, std::shared_ptr<ui::View>* row = nullptr,
                                       std::shared_ptr<ui::Button>* button = nullptr);
  void listenToFields(std::initializer_list<ui::TextField*> fields);

 private:
  void showStreamSheet(bool live);
  double titleWidth_ = 0;  // the title column, from the widest title the page can show
};

class ZTModifyLocalDeviceViewController : public ZTModifyDevicePage {
 public:
  ZTLocalDeviceInfoDao* localDevices = nullptr;

  bool isRERIDO = false;
  std::shared_ptr<ui::ActionSheet> switchServerAddressSheet;
  std::shared_ptr<ui::View> localDeviceView, reRIDODeviceView, playBackView, playBackView_RERIDO;
  std::shared_ptr<ui::TextField> deviceNameTextField, deviceAddressTextField, devicePortTextField,
      deviceUserNameTextField, passwordTextField;
  std::shared_ptr<ui::Label> liveLabel, playbackLabel;
  std::shared_ptr<ui::Button> liveButton, playbackButton;
  std::shared_ptr<ui::TextField> reRIDODeviceNameTextField, reRIDODeviceDomainTextField,
      reRIDODeviceUserNameTextField, reRIDOPasswordTextField;
  std::shared_ptr<ui::Label> reRIDOServerAddressTextField, reRIDOLiveLabel, reRIDOPlaybackLabel;
  std::shared_ptr<ui::Button> reRIDOServiceButton;

  void onSaveButtonClick() override;
  void onSwitchServerButtonClick();
  void updateStreamType() override;
  // The visible group's inputs as a new record; nullptr when a check failed
  // (its warning is on screen).
  std::shared_ptr<ZTLocalDeviceInfoBean> localCheck();
  bool isNeedReloadWithLocalDeviceInfo(const ZTLocalDeviceInfoBean& info) const;
  // Logout, store, login on a background task; the outcome as one toast.
  void reloadDevice(const ZTDeviceInfoRef& temp);
  // The toast's text (a key of the text table) for the store's and the login's outcome.
  static const char* reloginOutcomeText(bool stored, bool signedIn);

  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;

 protected:
  void init_views() override;
  void init_listener() override;
  void load_data() override;
  bool isNameField(const ui::TextField& field) const override;

 private:
  ZTLocalDeviceInfoDao& localDeviceDao() const;
  // Another listed device at the same address text and port.
  bool isOtherListedDevice(const ZTLocalDeviceInfoBean& info) const;
};

class ZTModifyCloudDeviceViewController : public ZTModifyDevicePage {
 public:
  std::shared_ptr<ui::TextField> deviceNameTextField, QrCodeTextField;
  std::shared_ptr<ui::Label> liveLabel, playbackLabel;
  std::shared_ptr<ui::View> playBackView;

  void onSaveButtonClick() override;
  void updateStreamType() override;
  void modifyMyDeviceWithDeviceInfo(const ZTDeviceInfoRef& device, const std::string& deviceName);
  void modifyShareDeviceWithDeviceInfo(const ZTDeviceInfoRef& device, const std::string& deviceName);
  // An accepted name and the page's stream types, applied on the phone.
  void updateDeviceInfo(const ZTDeviceInfoRef& device, const std::string& deviceName);

  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;

 protected:
  void init_views() override;
  void init_listener() override;
  void load_data() override;
  bool isNameField(const ui::TextField& field) const override;
};

// Registers both pages under their scene names in "DevicesManager".
void registerModifyDeviceScenes();

}  // namespace pelora::app
