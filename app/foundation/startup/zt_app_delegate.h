// The application delegate: the launch sequence that brings the app up
// (logging, both device libraries, share kit, push, settings, folders, the
// device list with its logins, the stored cloud account, the re-login and
// traffic timers, reachability), the life cycle (background, foreground),
// pushes, URLs from other programs and the device libraries' exception and
// alarm callbacks. It owns no screen: the root container picks its page.
//
// Each launch step writes one log line "launch: <step>" so a trace shows the
// order. After the event loop ends, `shutdown` logs the devices out and
// stops both device libraries, so no library thread outlives the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devsdk/include/syrvex_sdk.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::platform {
class Reachability;
class Timer;
}  // namespace pelora::platform

namespace pelora::app {

class ZTQuitDeadline;

inline constexpr const char* kEventSdkExceptionCallBack = "EVENT_SDK_EXCEPTION_CALL_BACK";
inline constexpr const char* kEventReceiveRemoteNotification = "EVENT_RECEIVE_REMOTE_NOTIFICATION";
inline constexpr const char* kBeginBackgroundTaskEvent = "BEGIN_BACKGROUND_TASK_EVENT";
inline constexpr const char* kNotificationZTNetworkTrafficChanged = "kNotificationZTNetworkTrafficChanged";
// User info key of the exception notification (std::string).
inline constexpr const char* kExceptionDeviceIdKey = "deviceId";
// The device key in a remote notification's payload.
inline constexpr const char* kPushSerialNumberKey = "sn";

// The device SDK's and the VMS SDK's "login lost" exception.
inline constexpr int32_t kExceptionLoginLost = 0x8000;

// Deployment settings of the start-up, each with its default: the demo
// device (our simulated recorder on this machine), the host the
// reachability monitor is made for, and the share kit's identifiers (none
// are kept in the repository; empty ones leave that platform unconfigured).
inline constexpr const char* kStorageDemoDeviceAddress = "STORAGE_DEMO_DEVICE_ADDRESS";
inline constexpr const char* kStorageDemoDevicePort = "STORAGE_DEMO_DEVICE_PORT";
inline constexpr const char* kStorageDemoDeviceUser = "STORAGE_DEMO_DEVICE_USER";
inline constexpr const char* kStorageDemoDevicePassword = "STORAGE_DEMO_DEVICE_PASSWORD";
inline constexpr const char* kStorageReachabilityHost = "STORAGE_REACHABILITY_HOST";
inline constexpr const char* kStorageShareKitAppKey = "STORAGE_SHARE_KIT_APP_KEY";
inline constexpr const char* kStorageShareWeChatId = "STORAGE_SHARE_WECHAT_ID";
inline constexpr const char* kStorageShareWeChatSecret = "STORAGE_SHARE_WECHAT_SECRET";
inline constexpr const char* kStorageShareQQId = "STORAGE_SHARE_QQ_ID";
inline constexpr const char* kStorageShareQQKey = "STORAGE_SHARE_QQ_KEY";
inline constexpr const char* kStorageShareLink = "STORAGE_SHARE_LINK";

inline constexpr const char* kDefaultDemoDeviceAddress = "127.0.0.1";
inline constexpr int32_t kDefaultDemoDevicePort = 51086;
inline constexpr const char* kDefaultDemoDeviceUser = "guest";
inline constexpr const char* kDefaultDemoDevicePassword = "_kiwar-";
inline constexpr const char* kDemoDeviceName = "Pelora_Demo";
inline constexpr const char* kDefaultReachabilityHost = "www.pelora.example";

// Timers and the background task, in seconds.
inline constexpr double kReloginInterval = 30;
inline constexpr double kTrafficInterval = 5;
inline constexpr double kBackgroundTaskSeconds = 60;
// The goodbyes of a quit (stops, logouts) that a device has not answered
// within this many seconds are abandoned.
inline constexpr double kQuitGraceSeconds = 1.5;
// A return within this many seconds queries the alarms missed meanwhile.
inline constexpr int32_t kForegroundAlarmQueryWindow = 61;

class ZTAppDelegate : public platform::ApplicationDelegate {
 public:
  // The delegate of the running app (the last one made), or null.
  static ZTAppDelegate* shared();
  ZTAppDelegate();
  ~ZTAppDelegate() override;
  ZTAppDelegate(const ZTAppDelegate&) = delete;
  ZTAppDelegate& operator=(const ZTAppDelegate&) = delete;

  // The platform's calls.
  bool did_finish_launching(const platform::LaunchOptions& options) override;
  void did_enter_background() override;
  void will_enter_foreground() override;
  void did_register_for_remote_notifications(const std::string& device_token) override;
  void did_receive_remote_notification(const platform::Value& payload) override;
  void did_receive_local_notification(const platform::LocalNotification& n) override;
  bool open_url(const std::string& url) override;
  // The fetch variant: the completion is told "new data" (0) at once.
  void didReceiveRemoteNotificationWithCompletion(const platform::Value& payload,
                                                  const std::function<void(int)>& completion);

  void pushServiceDidLogin();
  void queryAlarmEventWithUserInfo(const platform::Value& payload);
  void queryAllAlarmEvent();
  void loginAllDevice();
  void updateLoginAllDevice();
  void forceReLoginAllDevice();
  void offlineAllDevice();
  void setSDKCallBack();
  void createDirectories();
  void loginAccount();
  void recordByteSize();
  // The reaction to a reachability report of `status` (0, 1 or 2).
  void updateInterfaceWithReachability(int status);
  void beginBackgroundTask();
  void checkNewVersion();
  void setSocialShare();

  // The event loop has ended: from now on the goodbyes to the devices have
  // kQuitGraceSeconds, after which both libraries abandon what still waits
  // for a device. Idempotent.
  void beginQuit();
  // After the event loop: logs every device out (all at once, within the
  // quit's grace) and stops both device libraries (their threads joined).
  // Idempotent.
  void shutdown();

  // What tests look at.
  platform::BackgroundTaskId bgTask() const { return bgTask_.load(); }
  bool trafficTimerRunning() const;
  bool reloginTimerRunning() const;
  platform::Reachability* hostReach() const { return hostReach_.get(); }

 private:
  void startTrafficTimer();
  // Timers, observers, the monitor and the version thread.
  void stop();
  // Ends `task` when it is the current background task.
  void endBackgroundTask(platform::BackgroundTaskId task);

  std::unique_ptr<platform::Reachability> hostReach_;
  std::shared_ptr<platform::Timer> reloginTimer_;
  std::atomic<platform::BackgroundTaskId> bgTask_{platform::kInvalidBackgroundTask};
  std::shared_ptr<platform::Timer> recordByteSizeTimer_;
  platform::Observation exceptionObserver_, reachabilityObserver_, pushLoginObserver_;
  std::mutex versionMu_;
  std::thread versionThread_;
  std::unique_ptr<ZTQuitDeadline> quitDeadline_;
  bool librariesDown_ = false;
};

// The device libraries' callbacks (plain functions, called on their threads).
void SYRVEX_ExceptionCallBack(int32_t type, int32_t userId, int32_t handle, void* user);
void SYRVEX_AlarmMessCallBack(int32_t userId, int32_t channel, tagSYRVEXAlarmInfo* info, uint32_t length);
void VmsExceptionCallBack(uintptr_t handle, int32_t code, void* reserved, void* user);

}  // namespace pelora::app
