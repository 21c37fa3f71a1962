// The options page, first page of the settings section: the snapshot count
// per capture, the instant playback time and the PTZ speed chosen from
// lists, the rotation lock, the app lock (through its check page when one
// is set), the no-disturb hint, the Wi-Fi provisioning page, the traffic
// statistics and the about page. Every choice goes to the settings store
// at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/account/lock/zt_lock_pages.h"
#include "app/foundation/controls/zt_base_switch.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/shell/zt_lock_pages.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

// Which choice list is open.
enum ZTOptionSelectType : uint64_t {
  kOptionSelectCaptureMode = 0,
  kOptionSelectInstantPlaybackTime = 1,
  kOptionSelectPTZRevolutions = 2,
};

// Tags of the page's rows and switch, for the test driver.
enum ZTOptionTag {
  kOptionCaptureModeRowTag = 9802,
  kOptionInstantPlaybackRowTag,
  kOptionPTZRevolutionsRowTag,
  kOptionPasswordRowTag,
  kOptionRotateSwitchTag,
  kOptionNoDisturbRowTag,
  kOptionWiFiRowTag,
  kOptionTrafficRowTag,
  kOptionAboutRowTag,
};

// The no-disturb alert's body, keyed like every text by its Chinese wording,
// so that a desktop whose language the table lacks still reads a sentence.
inline constexpr const char* kNoDisturbHint =
    "Pelora 通过桌面的通知服务显示告警。要打开或关闭告警通知，请打开桌面的“设置”，进入“通知”，在那里打开或关闭 "
    "Pelora；同一处的“勿扰”开关可暂时屏蔽所有应用的通知。Pelora 本身不保存这一设置。";

class ZTOptionViewController : public ZTBaseHomeViewController,
                               public ZTOptionPageBase,
                               public ZTBaseSelectViewDelegate,
                               public ZTTextPWDCheckDelegate,
                               public ZTGeustruePWDCheckDelegate {
 public:
  std::vector<std::string> captureModeData;
  std::vector<std::string> instantPlaybackTimeData;
  std::vector<std::string> PTZRevolutionData;
  uint64_t currentSelectType = kOptionSelectCaptureMode;

  std::shared_ptr<ui::Label> captureModeTitleLabel, instantPlaybackTimeTitleLabel, PTZRevolutionsTitleLabel;
  std::shared_ptr<ui::Label> captureModeLabel, instantPlaybackTimeLabel, PTZRevolutions;
  std::shared_ptr<ui::Label> passwordLabel;
  std::shared_ptr<ZTBaseSwitch> rotateSwitch;
  std::shared_ptr<ui::Label> WiFiConfigurationLabel;
  std::shared_ptr<ui::View> messagesNoDisturbView;
  std::shared_ptr<ui::AlertView> noDisturbAlert;

  // The integer a choice text stands for ("1x" 1, "15s" 15, "1".."9");
  // 0 for a text of no list.
  static int32_t valueOfChoice(const std::string& choice);
  // The position of the choice whose integer is `value`; 0 when none is.
  static int32_t indexOfValue(const std::vector<std::string>& choices, int32_t value);
  // The status line of an app lock type.
  static std::string passwordStatusText(int64_t passwordType);

  void view_will_appear(bool animated) override;

  void onCaptureModeButtonClick();
  void onInstantPlaybackTimeButtonClick();
  void onPTZRevolutionsButtonClick();
  void onPasswordProtectionClick();
  void rotateSwitchBtnClicked();
  void onMessagesNoDisturbClick();
  void onWiFiConfigurationClick();
  void onTrafficStatisticsClick();
  void onAboutClick();

  void didSelectRow(int64_t row) override;
  void onTextPWDCheckResult(bool result, ZTTextPWDCheckPage& vc) override;
  void onGeustruePWDCheckResult(bool result, ZTGeustruePWDCheckPage& vc) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  void openSelectList(uint64_t type, const std::vector<std::string>& choices, int32_t stored,
                      const ui::Label& title);
  void pushScene(const std::string& identifier, const std::string& title);
  void pushProtectionPage();
};

// Registers "OptionNavigationController" with the options page. Runs before
// the shell registers its stand-ins.
void registerOptionScenes();

}  // namespace pelora::app
