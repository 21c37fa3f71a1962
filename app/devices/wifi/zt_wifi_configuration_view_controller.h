// The Wi-Fi provisioning page: shows the name of the network the host is
// on, lets the user choose the security type and type the password, and
// hands both to the provisioning sender, which repeats them until the user
// stops or leaves. Passwords are remembered per network name in
// "wifiInfoList.plist" in the documents folder, each sealed with the
// install's secret box, in a file readable by its owner only.
//
// The settings page's Wi-Fi row opens this page, and the page returns to it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/account/lock/zt_lock_pages.h"
#include "app/devices/zlink/zlink_sender.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

// Tags of the page's controls, for the test driver.
enum ZTWiFiTag {
  kWiFiNameFieldTag = 9701,
  kWiFiPasswordFieldTag,
  kWiFiTypeButtonTag,
  kWiFiShowButtonTag,
  kWiFiStartButtonTag,
};

// The payload never carries a length that does not fit its one-octet field.
inline constexpr size_t kWiFiNameMaxBytes = 32;
inline constexpr size_t kWiFiPasswordMaxBytes = 64;

class ZTWiFiConfigurationViewController : public ZTBaseViewController, public ZlinkSenderDelegate {
 public:
  ZTWiFiConfigurationViewController();
  ~ZTWiFiConfigurationViewController() override;

  bool isStart = false;
  std::shared_ptr<ZlinkSender> zlink;
  std::string ssidString, passwordString;
  std::shared_ptr<ui::ActionSheet> passwordTypeSheet;
  std::shared_ptr<ui::AlertView> checkAlertView;

  std::shared_ptr<ui::TextField> WFNameTextField, WFPasswordTextField;
  std::shared_ptr<ui::Label> passwordTypeLabel;
  std::shared_ptr<ui::Button> typeButton, showButton, startOrStopButton;
  // The instructions, one label a line (the first coloured).
  std::shared_ptr<ui::View> remindLabel;
  std::shared_ptr<ui::View> stopStateView, startStateView;

  // The network the host is on, or none.
  static std::optional<std::string> fetchSSIDInfo();
  static bool isASCIICode(const std::string& text);
  // The bytes handed to the sender: 01 03 L1 name L2 password 00.
  static std::vector<uint8_t> payload(const std::string& name, const std::string& password);

  void loadLabelText();
  void onSwitchPasswordTypeButtonClick();
  void actionSheetClickedButtonAtIndex(int index);
  void onShowPasswordButtonClick();
  void onSwitchStartOrStopButtonClick();
  void setUserInteractionEnabled(bool enabled);
  void sendWifiByZlink(const std::string& ssid, const std::string& pass);
  void startConfig();
  void stopConfig();

  static std::string getPlistPath();
  void saveWiFiPassword();
  // The remembered password for the name field's text; none when absent or
  // when its sealed value cannot be opened.
  std::optional<std::string> readWiFiPassword() const;

  void onNavigationBackButtonClick() override;
  void alertViewClickedButtonAtIndex(int index);
  void popToOptionViewController();
  void view_did_disappear(bool animated) override;

  void sendStop(ZlinkSender* sender) override;

 protected:
  void init_data() override;
  void init_views() override;
  void load_data() override;

 private:
  bool isTypeNone() const;
  void showIdle();
  // Runs the main loop in 0.1 s slices until the sender no longer runs.
  void waitForSenderToEnd();
  bool stopAsked_ = false;  // the page told the sender to stop
};

// Registers the provisioning page (storyboard "Option").
void registerWiFiScenes();

}  // namespace pelora::app
