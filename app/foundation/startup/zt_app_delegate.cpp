/*
 * Runs the app's launch, life cycle, push handling and quit. did_finish_launching steps through
 * logging, both SDKs, sharing, stored flags, the demo device, push, callbacks, folders, device
 * logins, timers, observers and reachability, in that order. Device work goes through
 * background(), which counts each block in g_tasks so shutdown can refuse new blocks and wait for
 * running ones before the SDKs are cleaned up. The library callbacks at the end find devices
 * through the manager by their handles. They either post notifications, which the observers set up
 * at launch turn into re-logins, or queue alarm queries. g_shared lets delayed main-loop work
 * reach the live delegate.
 */
#include "app/foundation/startup/zt_app_delegate.h"

#include <condition_variable>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/startup/zt_quit_deadline.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/logger/klor_logger.h"
#include "app/account/login/zt_login_model.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "app/foundation/version/zt_version_check_util.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "common/clock.h"
#include "platform/runtime/app/audio_session.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/push/push_client.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/share/share_kit.h"
#include "vmssdk/include/survms_sdk.h"

namespace pelora::app {
namespace {

// Set by the constructor. The destructor clears it only while it still points at that object, so a
// newer delegate stays registered.
std::atomic<ZTAppDelegate*> g_shared{nullptr};

void step(const char* what) { PELORA_LOG_INFO("launch: %s", what); }

platform::Settings& settings() { return ZTAppStorage::sharedInstance().store(); }

// The fallback is used only when the key is absent; a stored empty string is returned as it is.
std::string settingText(const char* key, const char* fallback) {
  return settings().contains(key) ? settings().string(key) : std::string(fallback);
}

ZTDeviceInfoManager& manager() { return ZTDeviceInfoManager::sharedInstance(); }

// The app's own background tasks (logins, alarm queries, the callbacks'
// work), counted so that quitting can refuse new ones and wait for the rest
// before the libraries go.
struct Tasks {
  std::mutex mu;
  std::condition_variable done;
  // Counts blocks that are queued or running; closed makes background() drop new blocks without
  // running them.
  int pending = 0;
  bool closed = false;
} g_tasks;

// The count is raised under the lock before the block is queued, so closeTasksAndWait can never
// see zero while a block is still waiting in the queue.
void background(platform::Block block) {
  {
    std::lock_guard<std::mutex> lock(g_tasks.mu);
    if (g_tasks.closed) return;
    ++g_tasks.pending;
  }
  platform::global_queue()->async([block = std::move(block)] {
    block();
    // The decrement comes after the block has run, and reaching zero wakes every waiter in
    // closeTasksAndWait.
    std::lock_guard<std::mutex> lock(g_tasks.mu);
    if (--g_tasks.pending == 0) g_tasks.done.notify_all();
  });
}

// Clears closed, so a launch after an earlier closeTasksAndWait accepts background work again.
void openTasks() {
  std::lock_guard<std::mutex> lock(g_tasks.mu);
  g_tasks.closed = false;
}

void closeTasksAndWait() {
  std::unique_lock<std::mutex> lock(g_tasks.mu);
  g_tasks.closed = true;
  // Returns once every counted block has finished. Blocks offered after closed is set never join
  // the count.
  g_tasks.done.wait(lock, [] { return g_tasks.pending == 0; });
}

// Wall-clock milliseconds, truncated to whole seconds and narrowed to int32.
int32_t nowSeconds() { return static_cast<int32_t>(pelora::clock().wall_ms() / 1000); }

// "https://host:port/" -> "host:port".
std::string authorityOf(std::string url) {
  if (const auto p = url.find("://"); p != std::string::npos) url.erase(0, p + 3);
  if (const auto p = url.find('/'); p != std::string::npos) url.erase(p);
  return url;
}

void post(const char* name, std::map<std::string, std::any> info = {}) {
  platform::NotificationCenter::default_center().post(name, {}, std::move(info));
}

// A payload's entries as a notification's user info (values stay platform::Value).
std::map<std::string, std::any> payloadInfo(const platform::Value& payload) {
  std::map<std::string, std::any> info;
  // A payload that is not a dictionary gives empty user info.
  if (const auto* dict = payload.dict())
    for (const auto& [key, value] : *dict) info[key] = value;
  return info;
}

// The demo recorder may be stood up on another port at each start (a free
// one picked then); a device stored with the first start's port would be
// unreachable from the second on. The user cannot edit the demo device, so
// its port is the setting's alone.
void followDemoDevicePort(int32_t port) {
  ZTLocalDeviceInfoDao& dao = ZTLocalDeviceInfoDao::sharedInstance();
  for (ZTLocalDeviceInfoBean& row : dao.allLocalDeviceInfoList()) {
    // Only demo rows whose port differs are rewritten. A failed update is logged and the loop goes
    // on to the next row.
    if (!row.isDemo || row.port == port) continue;
    row.port = port;
    if (!dao.updateLocalDeviceInfo(row)) PELORA_LOG_ERROR("launch: the demo device's port %d not stored", port);
  }
}

}  // namespace

ZTAppDelegate* ZTAppDelegate::shared() { return g_shared.load(); }

ZTAppDelegate::ZTAppDelegate() { g_shared.store(this); }

// stop() runs first, so timers, observers and the version thread that capture this are gone before
// it is destroyed.
ZTAppDelegate::~ZTAppDelegate() {
  stop();
  ZTAppDelegate* self = this;
  g_shared.compare_exchange_strong(self, nullptr);
}

// ---- launch ------------------------------------------------------------------

bool ZTAppDelegate::did_finish_launching(const platform::LaunchOptions& options) {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // The task gate must be open before any step below queues work through background().
  openTasks();
  KLORLogger::init();
  step("logging");

  step("VMS SDK");
  ZTVmsSDK::init();

  step("share kit");
  setSocialShare();

  // Our grids lay their items out left to right whatever the language's
  // direction: nothing to force.
  step("left-to-right grids");
  // Text fields end editing on a touch elsewhere, and the page scrolls a
  // field above the keyboard by itself.
  step("keyboard");

  step("cellular consent");
  // Consent to play over cellular is withdrawn at every launch. updateInterfaceWithReachability
  // also withdraws it whenever the network is not mobile.
  storage.setIsAgreePlayIn3G(false);

  step("first launch");
  // No launch flag means the first launch. The demo device is inserted once, from the stored
  // settings or the defaults.
  if (!storage.readLaunchFlag()) {
    storage.setIsFirstLaunch(true);
    storage.writeLaunchFlag(true);
    storage.writeRotateFlag(true);
    ZTLocalDeviceInfoBean demo;
    demo.isDemo = true;
    demo.ip = settingText(kStorageDemoDeviceAddress, kDefaultDemoDeviceAddress);
    // The stored port is a 64-bit integer, narrowed to int32 here.
    demo.port = settings().contains(kStorageDemoDevicePort)
                    ? static_cast<int32_t>(settings().integer(kStorageDemoDevicePort))
                    : kDefaultDemoDevicePort;
    demo.deviceUserName = settingText(kStorageDemoDeviceUser, kDefaultDemoDeviceUser);
    demo.password = settingText(kStorageDemoDevicePassword, kDefaultDemoDevicePassword);
    demo.deviceName = kDemoDeviceName;
    demo.liveStreamType = 3;
    ZTLocalDeviceInfoDao::sharedInstance().insertLocalDeviceInfo(demo);
  } else if (settings().contains(kStorageDemoDevicePort)) {
    followDemoDevicePort(static_cast<int32_t>(settings().integer(kStorageDemoDevicePort)));
  }

  step("version check");
  {
    std::lock_guard<std::mutex> lock(versionMu_);
    // Started only when no thread is joinable, so a second launch call does not start another.
    // stop() joins it under the same mutex.
    if (!versionThread_.joinable()) versionThread_ = std::thread([this] { checkNewVersion(); });
  }

  step("audio session");
  platform::AudioSession::shared().set_category(platform::AudioSession::Category::ambient);

  step("push");
  platform::PushClient& push = platform::PushClient::shared();
  push.register_for_remote_notifications(platform::kPushBadge | platform::kPushSound | platform::kPushAlert);
  push.setup(options);
  push.reset_badge();

  step("device SDK");
  // Both SDKs are initialised before setSDKCallBack hands them their callbacks.
  ZTSDK::init();

  step("SDK callbacks");
  setSDKCallBack();

  step("folders");
  createDirectories();

  step("device list");
  // The list must exist before loginAllDevice queues logins against it.
  manager().initDeviceList();

  step("login all devices");
  loginAllDevice();

  step("cloud account");
  loginAccount();

  step("re-login timer");
  // Made only once and repeats every kReloginInterval; updateLoginAllDevice itself skips the work
  // while there is no connection.
  if (!reloginTimer_)
    reloginTimer_ = platform::Timer::schedule(kReloginInterval, true, [this](platform::Timer&) { updateLoginAllDevice(); });

  step("traffic timer");
  startTrafficTimer();

  step("app lock type");
  {
    // Worked example: a gesture type with an empty stored MD5 string, or any type outside none to
    // gesture, is reset to none and written out at once.
    const int64_t type = settings().integer(kPasswordType);
    // A lock with no stored secret could never be opened again.
    const bool lockWithoutSecret =
        (type == kPasswordTypeText || type == kPasswordTypeGesture) && settings().string(kPasswordMD5String).empty();
    if (type < kPasswordTypeNone || type > kPasswordTypeGesture || lockWithoutSecret) {
      settings().set(kPasswordType, platform::Value(int64_t{kPasswordTypeNone}));
      settings().synchronize();
    }
  }

  step("observers");
  auto& center = platform::NotificationCenter::default_center();
  // A login-lost callback posts kEventSdkExceptionCallBack, and this observer answers it with a
  // re-login pass. It captures this, which is why stop() resets it.
  exceptionObserver_ = center.observe(kEventSdkExceptionCallBack, [this](const platform::Notification&) { updateLoginAllDevice(); });
  reachabilityObserver_ = center.observe(platform::kReachabilityChangedNotification, [this](const platform::Notification& n) {
    const int* status = n.info<int>("status");
    // When the notification carries no status, the current status is read instead.
    updateInterfaceWithReachability(status ? *status : platform::Reachability::current_status());
  });

  step("reachability");
  PELORA_LOG_INFO("reachability host: %s", settingText(kStorageReachabilityHost, kDefaultReachabilityHost).c_str());
  hostReach_ = std::make_unique<platform::Reachability>();
  // The first report stores the status. It leaves the devices alone because the stored previous
  // value is -1 in a new process.
  updateInterfaceWithReachability(hostReach_->status());
  return true;
}

void ZTAppDelegate::setSocialShare() {
  ui::ShareKit& kit = ui::ShareKit::shared();
  // The WeChat and QQ platforms are set only when their ids are stored. Both WeChat targets share
  // one id, secret and link.
  kit.register_app(settingText(kStorageShareKitAppKey, ""));
  const std::string link = settingText(kStorageShareLink, "");
  const std::string wechatId = settingText(kStorageShareWeChatId, ""), qqId = settingText(kStorageShareQQId, "");
  if (!wechatId.empty()) {
    const std::string secret = settingText(kStorageShareWeChatSecret, "");
    kit.set_platform(ui::SharePlatform::wechat_session, wechatId, secret, link);
    kit.set_platform(ui::SharePlatform::wechat_timeline, wechatId, secret, link);
  }
  if (!qqId.empty()) kit.set_platform(ui::SharePlatform::qq, qqId, settingText(kStorageShareQQKey, ""), link);
  kit.set_hide_uninstalled(true);
  kit.set_hide_completion_toast(true);
}

// Runs on versionThread_; getting the shared instance is all it does.
void ZTAppDelegate::checkNewVersion() { ZTVersionCheckUtil::sharedInstance(); }

void ZTAppDelegate::setSDKCallBack() {
  ZTSDK::setExceptionCB(&SYRVEX_ExceptionCallBack);
  SYRVEX_SetAlarmCallBack(&SYRVEX_AlarmMessCallBack);
  ZTVmsSDK::setExceptionCB(&VmsExceptionCallBack);
}

// Makes the Save, Thumb and QRCodeImage folders.
void ZTAppDelegate::createDirectories() {
  const std::string documents = KLORFileUtil::documentsPath(), caches = KLORFileUtil::cachesPath();
  const std::string thumb = caches + "/" + "Thumb";
  PELORA_LOG_INFO("thumbFilePath:%s", thumb.c_str());
  for (const std::string& path : {documents + "/" + "Save", thumb, documents + "/" + "QRCodeImage"}) {
    std::error_code ec;
    // symlink_status means an existing path, even a dangling link, is skipped. Errors land in ec
    // and are ignored, so launch goes on.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) continue;
    std::filesystem::create_directories(path, ec);
  }
}

void ZTAppDelegate::loginAccount() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // The account login runs only when the stored state says logged in and user info can be read.
  // Empty callbacks ignore its result.
  if (!storage.isLogin()) return;
  auto user = storage.readUserInfo();
  if (!user) return;
  ZTLoginModel().loginWithAccount(user->username, user->password, {}, {});
}

// ---- device list -------------------------------------------------------------

void ZTAppDelegate::queryAllAlarmEvent() {
  background([] { manager().queryAllAlarmEvent(); });
}

void ZTAppDelegate::loginAllDevice() {
  background([] { manager().loginAllDevice(); });
}

void ZTAppDelegate::updateLoginAllDevice() {
  // A disconnected network skips the pass entirely, so timer ticks while offline queue nothing.
  if (!KLORNetworkUtil::isConnected()) return;
  background([] { manager().updateLoginAllDevice(); });
}

void ZTAppDelegate::forceReLoginAllDevice() {
  background([] { manager().reloginAllDevice(); });
}

// Unlike the others, this runs on the caller's thread, before any re-login that follows it.
void ZTAppDelegate::offlineAllDevice() { manager().offlineAllDevice(); }

// ---- timers and reachability ---------------------------------------------------

void ZTAppDelegate::startTrafficTimer() {
  // Any earlier timer is stopped first, so repeated starts never leave two timers recording.
  if (recordByteSizeTimer_) recordByteSizeTimer_->invalidate();
  recordByteSizeTimer_ = platform::Timer::schedule(kTrafficInterval, true, [this](platform::Timer&) { recordByteSize(); });
  // fire() records once at once rather than waiting a full interval.
  recordByteSizeTimer_->fire();
}

bool ZTAppDelegate::trafficTimerRunning() const { return recordByteSizeTimer_ && recordByteSizeTimer_->valid(); }
bool ZTAppDelegate::reloginTimerRunning() const { return reloginTimer_ && reloginTimer_->valid(); }

void ZTAppDelegate::recordByteSize() {
  ZTNetworkTrafficDao& dao = ZTNetworkTrafficDao::sharedInstance();
  // The bytes gathered since the last take move into the stored record; then listeners are told
  // that traffic changed.
  dao.recordByteSize(dao.takeTempByteSize());
  post(kNotificationZTNetworkTrafficChanged);
}

void ZTAppDelegate::updateInterfaceWithReachability(int status) {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  const int32_t previous = storage.networkStatus();
  storage.setNetworkStatus(status);
  // Worked example: going from mobile to Wi-Fi withdraws the cellular consent. Staying on mobile
  // keeps it.
  if (status != platform::kReachableViaMobile) storage.setIsAgreePlayIn3G(false);
  // The first report of the process, or no change: the devices stay as they are.
  if (previous == -1 || previous == status) return;
  PELORA_LOG_INFO("network status %d -> %d: devices off line", previous, status);
  // Every change marks all devices offline first, then re-logs them in the background if a
  // connection remains.
  offlineAllDevice();
  if (KLORNetworkUtil::isConnected()) updateLoginAllDevice();
}

// ---- life cycle ----------------------------------------------------------------

void ZTAppDelegate::did_enter_background() {
  platform::Application* app = platform::Application::shared();
  // The time is stored so will_enter_foreground can tell how long the app was away.
  ZTAppStorage::sharedInstance().setEnterBackgroundTime(nowSeconds());
  if (app) app->set_badge_number(0);
  if (recordByteSizeTimer_) recordByteSizeTimer_->invalidate();
  // The timer is dropped, not only stopped, because will_enter_foreground restarts it only when
  // the pointer is null.
  recordByteSizeTimer_.reset();
  beginBackgroundTask();
}

void ZTAppDelegate::beginBackgroundTask() {
  platform::Application* app = platform::Application::shared();
  if (!app) return;
  // The expiration handler is made before the task's id exists: it reads
  // the id from here, so it ends its own task, not whichever is current.
  auto id = std::make_shared<std::atomic<platform::BackgroundTaskId>>(platform::kInvalidBackgroundTask);
  const platform::BackgroundTaskId task = app->begin_background_task([this, id] { endBackgroundTask(id->load()); });
  id->store(task);
  // A new trip within the minute of the last one: the new task takes over,
  // and the old one is ended here, as its own end no longer finds it current.
  const platform::BackgroundTaskId previous = bgTask_.exchange(task);
  if (previous != platform::kInvalidBackgroundTask) app->end_background_task(previous);
  // The event is posted from the counted background queue, so shutdown waits for it too.
  background([] { post(kBeginBackgroundTaskEvent); });
  // The task's minute runs on the app's clock; the end hops to the main
  // loop, where the application object lives.
  platform::dispatch_after(kBackgroundTaskSeconds, platform::global_queue(), [task] {
    platform::main_queue_async([task] {
      if (ZTAppDelegate* self = ZTAppDelegate::shared()) self->endBackgroundTask(task);
    });
  });
}

void ZTAppDelegate::endBackgroundTask(platform::BackgroundTaskId task) {
  // Only the current task: an older one was ended when it was replaced.
  if (task == platform::kInvalidBackgroundTask ||
      !bgTask_.compare_exchange_strong(task, platform::kInvalidBackgroundTask))
    return;
  if (platform::Application* app = platform::Application::shared()) app->end_background_task(task);
}

void ZTAppDelegate::will_enter_foreground() {
  platform::Application* app = platform::Application::shared();
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // A badge still showing on return is read as an unseen alarm notification.
  if (app && app->badge_number() != 0) storage.setHasAlarmEventNotification(true);
  platform::PushClient::shared().reset_badge();
  if (app) {
    app->set_badge_number(0);
    app->cancel_all_local_notifications();
  }
  // Worked example: the app entered the background at t and returns at t +
  // kForegroundAlarmQueryWindow − 1, so alarms are queried. One second later, they would not be.
  if (nowSeconds() - storage.enterBackgroundTime() < kForegroundAlarmQueryWindow) queryAllAlarmEvent();
  // This restarts the timer that did_enter_background dropped.
  if (!recordByteSizeTimer_) startTrafficTimer();
}

// ---- push and URLs -------------------------------------------------------------

void ZTAppDelegate::did_register_for_remote_notifications(const std::string& device_token) {
  platform::PushClient::shared().register_device_token(device_token);
  // Each registration replaces the earlier observer; pushServiceDidLogin drops it after one run.
  pushLoginObserver_ = platform::NotificationCenter::default_center().observe(
      platform::kPushServiceDidLogin, [this](const platform::Notification&) { pushServiceDidLogin(); });
}

void ZTAppDelegate::pushServiceDidLogin() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  const std::string id = platform::PushClient::shared().registration_id();
  if (!NSStringVerify::isEmpty(id)) {
    storage.writePushToken(id);
    // Only on the first launch is the id registered with both cloud sites. Each site gets its
    // URL's host:port, and the id's MD5 digest goes in two argument positions.
    if (storage.isFirstLaunch()) {
      const std::string digest = NSStringCoding::md5String32(id);
      for (int32_t site : {kAppModelChina, kAppModelInternational})
        ZTHttpApi::setMobileInfoWithMobileId(id, authorityOf(storage.readCloudSiteURL(site)), digest, digest, false,
                                             false, {}, {});
    }
  }
  // Once: the handler may run inside the post, so the removal waits a turn.
  platform::main_queue_async([this] { pushLoginObserver_.reset(); });
}

void ZTAppDelegate::did_receive_remote_notification(const platform::Value& payload) {
  platform::PushClient::shared().handle_remote_notification(payload);
  post(kEventReceiveRemoteNotification, payloadInfo(payload));
  queryAlarmEventWithUserInfo(payload);
}

void ZTAppDelegate::didReceiveRemoteNotificationWithCompletion(const platform::Value& payload,
                                                               const std::function<void(int)>& completion) {
  platform::PushClient::shared().handle_remote_notification(payload);
  // The completion is reported with 0 before the alarm query is considered.
  if (completion) completion(0);
  queryAlarmEventWithUserInfo(payload);
}

void ZTAppDelegate::queryAlarmEventWithUserInfo(const platform::Value& payload) {
  // The device's serial number comes from the payload. An empty one, an unknown device or an
  // offline device stops here.
  const std::string sn = payload[kPushSerialNumberKey].to_string();
  if (sn.empty()) return;
  ZTDeviceInfoRef device = manager().deviceInfoByDeviceId(sn);
  if (!device || !device->isDeviceOnLine()) return;
  post(kEventReceiveRemoteNotification, payloadInfo(payload));
  background([device] { manager().queryAlarmEventWithDevice(device); });
}

void ZTAppDelegate::did_receive_local_notification(const platform::LocalNotification& n) {
  // In front the app shows it itself, as the push client would.
  if (platform::Application* app = platform::Application::shared()) app->present_notification(n);
}

bool ZTAppDelegate::open_url(const std::string& url) { return ui::ShareKit::shared().handle_open_url(url); }

// ---- quitting ------------------------------------------------------------------

void ZTAppDelegate::beginQuit() {
  // Starts the grace deadline only once, and never after the libraries are down. When the deadline
  // passes, pending SDK requests are abandoned.
  if (quitDeadline_ || librariesDown_) return;
  quitDeadline_ = std::make_unique<ZTQuitDeadline>(kQuitGraceSeconds, [] {
    PELORA_LOG_INFO("quit: the devices' goodbyes are abandoned");
    ZTSDK::abandonRequests();
  });
}

void ZTAppDelegate::shutdown() {
  stop();
  // stop() runs on every call, but the rest runs only once: after the first shutdown,
  // librariesDown_ returns early.
  if (librariesDown_) return;
  beginQuit();
  // Nothing new starts; what runs ends; then every device is logged out
  // while the libraries still run, each on a thread of its own so that one
  // device's silence costs the others nothing.
  closeTasksAndWait();
  // The manager's own tasks are awaited too, so no login is still running when the logouts start.
  manager().waitForTasks();
  std::vector<std::thread> logouts;
  for (const ZTDeviceInfoRef& device : manager().deviceInfoList())
    if (device->isDeviceOnLine()) logouts.emplace_back([device] { manager().logoutDevice(device, nullptr); });
  for (std::thread& logout : logouts) logout.join();
  // Finishing the deadline after all joins means the abandon timer stops mattering once every
  // goodbye has ended.
  quitDeadline_->finish();
  // Marked before cleanup, so a beginQuit or shutdown arriving later does nothing.
  librariesDown_ = true;
  ZTSDK::cleanup();
  ZTVmsSDK::cleanup();
}

// Safe to call repeatedly: every reset, invalidate and join first checks what is there.
void ZTAppDelegate::stop() {
  exceptionObserver_.reset();
  reachabilityObserver_.reset();
  pushLoginObserver_.reset();
  if (reloginTimer_) reloginTimer_->invalidate();
  if (recordByteSizeTimer_) recordByteSizeTimer_->invalidate();
  hostReach_.reset();
  {
    std::lock_guard<std::mutex> lock(versionMu_);
    if (versionThread_.joinable()) versionThread_.join();
  }
}

// ---- library callbacks ---------------------------------------------------------

void SYRVEX_ExceptionCallBack(int32_t type, int32_t userId, int32_t handle, void*) {
  PELORA_LOG_INFO("SYRVEX_ExceptionCallBack,type:%d,userid:%d,handle:%d", type, userId, handle);
  // A stream-ended report is answered here only with a notification carrying the play handle.
  if (type == kExceptionStreamEnded) {
    // The live page ends what the stream recorded and starts it again.
    post(kEventSdkLiveStreamEnded, {{kPlayHandleKey, handle}});
    return;
  }
  // Types other than stream-ended and login-lost are only logged.
  if (type != kExceptionLoginLost) return;
  ZTDeviceInfoRef device = manager().deviceInfoByUserId(userId);
  if (!device) {
    PELORA_LOG_INFO("SYRVEX_ExceptionCallBack => 设备不存在");
    return;
  }
  // userId -1 marks the SDK login as gone. The posted notification then makes the launch observer
  // queue a re-login pass.
  device->userId = -1;
  post(kEventSdkExceptionCallBack, {{kExceptionDeviceIdKey, device->deviceId().value_or("")}});
}

void SYRVEX_AlarmMessCallBack(int32_t userId, int32_t channel, tagSYRVEXAlarmInfo*, uint32_t length) {
  PELORA_LOG_INFO("SYRVEX_AlarmMessCallBack:lUserID:%d,dwChannelID:%d,dwBufLen:%u", userId, channel, length);
  ZTDeviceInfoRef device = manager().deviceInfoByUserId(userId);
  if (!device) {
    PELORA_LOG_INFO("SYRVEX_AlarmMessCallBack => 设备不存在");
    return;
  }
  // Alarms are queried only for a device that is still online; the query runs in the background,
  // off the library's thread.
  if (!device->isDeviceOnLine()) {
    PELORA_LOG_INFO("查询告警 => 设备已掉线");
    return;
  }
  background([device] { manager().queryAlarmEventWithDevice(device); });
}

void VmsExceptionCallBack(uintptr_t handle, int32_t code, void*, void*) {
  // Only login-lost reports are handled; the handle is matched against the devices' userId2
  // values.
  if (code != kExceptionLoginLost) return;
  ZTDeviceInfoRef device = manager().deviceInfoByUserId2(static_cast<ZTVmsHandle>(handle));
  if (!device) {
    PELORA_LOG_INFO("SYRVEX_ExceptionCallBack => 设备不存在");
    return;
  }
  // The lost session is logged out before the handle is dropped, so the
  // next login authenticates afresh instead of finding a stale session. The
  // logout waits for the device's lock, never on the library's thread.
  background([device, handle] {
    {
      std::lock_guard<std::mutex> lock(device->loginLock());
      if (device->userId2 != static_cast<ZTVmsHandle>(handle)) return;  // logged out or in again meanwhile
      ZTVmsSDK::logout(device);
      // Both handles are cleared, so the next login starts from nothing on either SDK.
      device->userId2 = 0;
      device->userId = -1;
    }
    post(kEventSdkExceptionCallBack, {{kExceptionDeviceIdKey, device->deviceId().value_or("")}});
  });
}

}  // namespace pelora::app
