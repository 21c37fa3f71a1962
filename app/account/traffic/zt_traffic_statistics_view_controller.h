// The traffic statistics page: the bytes of stream data the app received
// over Wi-Fi and over the mobile network, today, this month and in total,
// as the traffic store keeps them; reloaded at every traffic tick while the
// page exists, and cleared after a confirmation.
#pragma once

#include <memory>
#include <string>

#include "app/foundation/shell/zt_base_screens.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

class ZTNetworkTrafficDao;

inline constexpr const char* kTrafficStatisticsScene = "ZTTrafficStatisticsViewController";
inline constexpr const char* kTrafficTipKey = "流量统计提示";
// The hint when the localisation table has no text for its key: what the
// figures count, so nobody takes them for the phone's whole traffic.
inline constexpr const char* kTrafficTipText =
    "统计的是本应用收到的音频数据和码流数据的字节数，不是手机的全部网络流量。";
inline constexpr const char* kTrafficClearQuestion = "确定清空流量统计数据吗？";

class ZTTrafficStatisticsViewController : public ZTBaseViewController {
 public:
  // The store the page reads (the app's unless a test gives its own before
  // the view loads).
  ZTNetworkTrafficDao* traffic = nullptr;

  std::shared_ptr<ui::Label> todayMobileTrafficLabel, monthMobileTrafficLabel, allMobileTrafficLabel;
  std::shared_ptr<ui::Label> todayWifiTrafficLabel, monthWifiTrafficLabel, allWifiTrafficLabel;
  std::shared_ptr<ui::Label> tipLabel;
  std::shared_ptr<ui::Button> clearDataButton;

  // The hint's text: the localisation table's, else the page's own.
  static std::string tipText();
  void update();
  void onClearDataButtonClick();
  void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index);
  // Reads the six figures (public: the traffic notification's handler).
  void loadData() { load_data(); }

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  platform::Observation trafficObserver_;
  std::shared_ptr<ui::AlertView> clearAlert_;
};

// Registers the scene "ZTTrafficStatisticsViewController".
void registerTrafficStatisticsScenes();

}  // namespace pelora::app
