// The device network test of the device list page: an overlay on the page
// that asks the cloud service for the latency to one online cloud device,
// orders a fixed burst from the device to the service's target through the
// device bridge, and polls the service for the part of the burst that
// arrived, every 1.5 s, at most twelve times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/account/settings/zt_network_test_button.h"
#include "app/foundation/device/zt_device_records.h"
#include "platform/ui/controls/activity_indicator.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/view/view.h"

namespace pelora::platform {
class Timer;
}

namespace pelora::app {

class ZTDeviceInfoManager;

// The burst the device sends: the same figures in the order to the service
// and in the command to the device.
inline constexpr int64_t kNetTestPacketSize = 1440;
inline constexpr int64_t kNetTestPacketNum = 3600;
inline constexpr int64_t kNetTestDuration = 5;
inline constexpr double kNetTestPollSeconds = 1.5;
inline constexpr int64_t kNetTestMaxTicks = 11;  // the test ends at the tick after this many

// Kbps from the service's "size" (10000 = the whole burst arrived), as a
// single-precision reading of the decimal text, truncated.
int64_t netTestUploadRate(const std::string& size);
// The result view's value texts.
std::string netTestDelayText(double delayMs);
std::string netTestUploadText(int64_t kbps);

class ZTDeviceNetworkTest {
 public:
  // `host` is the page's view the overlay covers; `manager` the device
  // bridge's manager that sends the device its command.
  ZTDeviceNetworkTest(std::shared_ptr<ui::View> host, ZTDeviceInfoManager& manager);
  // Stops the timer and removes the overlay; no reply reaches it afterwards.
  ~ZTDeviceNetworkTest();
  ZTDeviceNetworkTest(const ZTDeviceNetworkTest&) = delete;
  ZTDeviceNetworkTest& operator=(const ZTDeviceNetworkTest&) = delete;

  ZTDeviceInfoRef netTestDeviceInfo;
  double delayTime = 0;
  int64_t uploadTime = 0;
  int64_t progress = 0;
  std::string testId;
  std::string urlString;
  std::shared_ptr<platform::Timer> progressTime;

  std::shared_ptr<ui::View> networkTextView;
  std::shared_ptr<ui::View> netView;
  std::shared_ptr<ui::Label> titleLabel;
  std::shared_ptr<ui::TapGestureRecognizer> tap;
  std::shared_ptr<ZTNetworkTestButton> netButton;
  std::shared_ptr<ui::Label> remindLabel;
  std::shared_ptr<ui::ActivityIndicator> activityView;
  std::shared_ptr<ui::Label> progressRemindLabel;
  std::shared_ptr<ui::Label> resultLabel, delayLabel, delayDataLabel, uploadLabel, uploadDataLabel;
  std::shared_ptr<ui::Button> retestButton, backButton;

  // The entry from the action list (the list is closed by the page).
  void onNetworkTestButtonClickWithDeviceInfo(const ZTDeviceInfoRef& device);
  void addNetworkTestViews();
  void addFirstViews();
  void removeFirstViews();
  void startNetworkTest();
  void addSecondViews();
  void removeSecondViews();
  void resetData();
  void networkTestRequest();
  void startProgress();
  void progressChange();
  void stopProgress();
  void stopNetworkTest();
  void addLastViews();
  void removeLastViews();
  void retestAction();
  void backAction();
  void tapAction(ui::GestureRecognizer& recognizer);

  bool showing() const { return networkTextView != nullptr; }
  // Cloud requests of this test whose reply has not been handled yet.
  int pendingReplies() const { return *pending_; }

 private:
  std::weak_ptr<ui::View> host_;
  ZTDeviceInfoManager& manager_;
  // Replies check both: the object still lives, and they belong to the
  // run that asked (a retest must not take an earlier run's figures).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint64_t run_ = 0;
  // Main thread only, like the handlers that count it down.
  std::shared_ptr<int> pending_ = std::make_shared<int>(0);
};

}  // namespace pelora::app
