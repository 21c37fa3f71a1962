// The app's settings and its in-memory state: one key per setting in the
// settings store, a few facts kept only for the life of the process, and the
// cloud user with its credential.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "app/foundation/records/zt_reply_records.h"
#include "platform/runtime/data/value.h"
#include "platform/runtime/secrets/secret_box.h"
#include "platform/runtime/settings/settings.h"

namespace pelora::app {

// The keys of the store. The app lock pages and the QR code pages read and
// write the last three directly; they are named here so the whole stored
// vocabulary is in one place.
inline constexpr const char* kStorageLaunchFlag = "STORAGE_LAUNCH_FLAG";
// YES: the rotation lock is on, so the live, recording and video pages do not
// rotate with the device (the settings page's rotation switch shows it that
// way). The first launch stores YES.
inline constexpr const char* kStorageRotateFlag = "STORAGE_ROTATE_FLAG";
// The cloud user as a JSON object with "uid", "u", "m" and "e". Its password
// is kept apart, sealed, under kStorageUserCredential.
inline constexpr const char* kStorageUserInfo = "STORAGE_USER_INFO";
inline constexpr const char* kStorageUserCredential = "STORAGE_USER_CREDENTIAL";
inline constexpr const char* kStorageSmsCodeTime = "APP_STORAGE_SMSCODETIME";
inline constexpr const char* kStorageLiveTabBarImages = "STORAGE_LIVE_TAB_BAR_IMAGES";
inline constexpr const char* kStorageLivePtzPlayStyle = "STORAGE_LIVE_PTZ_PLAY_STYLE";
inline constexpr const char* kStorageCaptureNum = "STORAGE_CAPTURE_NUM";
inline constexpr const char* kStorageInstantPlaybackTime = "STORAGE_INSTANT_PLAYBACK_TIME";
inline constexpr const char* kStoragePtzRevolution = "STORAGE_PTZ_REVOLUTION";
inline constexpr const char* kStoragePushDictionary = "STORAGE_PUSH_DICTIONARY";
inline constexpr const char* kStoragePushToken = "STORAGE_PUSH_TOKEN";
inline constexpr const char* kStorageAppModel = "STORAGE_APP_MODEL";
inline constexpr const char* kStorageLiveDeleteGuideFlag = "STORAGE_LIVE_DELETE_GUIDE_FLAG";
inline constexpr const char* kStorageLivePtzGuideFlag = "STORAGE_LIVE_PTZ_GUIDE_FLAG";
inline constexpr const char* kStorageLoginServiceGuideFlag = "STORAGE_LOGIN_SERVICE_GUIDE_FLAG";
inline constexpr const char* kStorageCloudLiveStream = "STORAGE_CLOUD_LIVE_STREAM";
inline constexpr const char* kStorageCloudRecordStream = "STORAGE_CLOUD_RECORD_STREAM";
// App lock type: 9000 none, 9001 digit password, 9002 pattern (absent: 0).
inline constexpr const char* kPasswordType = "kPasswordType";
// The app lock secret, made and checked only by ZTLockSecret.
inline constexpr const char* kPasswordMD5String = "kPasswordMD5String";
// A scanned device QR text handed from the scan page to the add-device form.
inline constexpr const char* kQrCodeData = "qrCodeData";

// Cloud sites of readAppModel.
inline constexpr int32_t kAppModelChina = 1;
inline constexpr int32_t kAppModelInternational = 3;
// Each site's base URL: scheme, host and optional port ("https://host:port").
// HTTPS is the default; only a stored "http://" URL (a test service) sends
// the cloud requests in the clear.
inline constexpr const char* kStorageCloudSiteChina = "STORAGE_CLOUD_SITE_CHINA";
inline constexpr const char* kStorageCloudSiteInternational = "STORAGE_CLOUD_SITE_INTERNATIONAL";
inline constexpr const char* kDefaultCloudSiteChina = "https://cloud-cn.pelora.example";
inline constexpr const char* kDefaultCloudSiteInternational = "https://cloud.pelora.example";

// The password the add-device and LAN-search account pages offer before the
// user types one: the devices' factory password unless one is stored.
inline constexpr const char* kStorageDefaultDevicePassword = "STORAGE_DEFAULT_DEVICE_PASSWORD";
inline constexpr const char* kDefaultDevicePassword = "840297";

class ZTAppStorage {
 public:
  // Over the app's standard settings store and secret box, created once; it
  // answers the user scope of the local database's stores from then on.
  static ZTAppStorage& sharedInstance();
  // A store over the given settings and box (tests, tools).
  ZTAppStorage(platform::Settings& store, platform::SecretBox& secrets);
  ZTAppStorage(const ZTAppStorage&) = delete;
  ZTAppStorage& operator=(const ZTAppStorage&) = delete;

  // Makes this store answer the stores' user scope (readUserId).
  void registerUserScope();
  platform::Settings& store() { return store_; }

  // The JSON text of the value under the key (synchronised); null removes.
  void writeJSONObject(const platform::Value& object, const std::string& key);
  // The JSON object stored under the key; null when empty or not JSON.
  platform::Value readJSONObjectForKey(const std::string& key) const;

  void writeLaunchFlag(bool flag);
  bool readLaunchFlag() const;
  void writeRotateFlag(bool flag);
  bool readRotateFlag() const;

  // The cached user is kept and stored; null removes the user.
  void writeUserInfo(std::shared_ptr<ZTUserInfoBean> user);
  // The cached user; read once from the store when there is none, never again
  // after. Null when nothing (or nothing readable) is stored.
  std::shared_ptr<ZTUserInfoBean> readUserInfo();
  // A user whose password is not blank: logging out keeps the user record
  // but drops its password.
  bool isLogin();
  // The logged-in user's id, else "DefaultUID".
  std::string readUserId();

  // Seconds since 1970 of the last verification code request; null when none.
  void saveLastSendSmsCodeTime(platform::Value time);
  platform::Value readLastSendSmsCodeTime() const;

  // Plain writes (not synchronised): the live page's tool bar and PTZ style.
  void writeTabBarImagesWithArray(platform::Value::Array images);
  platform::Value readTabBarImages() const;  // the array, or null
  void writePlayStyle(int32_t style);
  int32_t readPlayStyle() const;

  // Validated settings: a stored value outside the allowed ones (or absent)
  // reads as the default, which is written back.
  void writeCaptureNum(int32_t num);
  int32_t readCaptureNum();  // allowed 1
  void writeInstantPlaybackTime(int32_t seconds);
  int32_t readInstantPlaybackTime();  // allowed 15
  void writePTZRevolutions(int32_t speed);
  int32_t readPTZRevolutions();  // allowed 1..9, default 6

  void writePushDictionary(platform::Value::Dict switches);
  platform::Value readPushDictionary() const;  // the dictionary, or null
  bool readPushStatusByDeviceId(const std::string& deviceId) const;
  void writePushToken(const std::string& token);
  std::string readPushToken() const;  // empty when none

  void writeAppModel(int32_t model);
  // The stored site; when none, 1 if the first preferred language is a
  // simplified Chinese one ("zh-Hans"), else 3, written back.
  int32_t readAppModel();

  // The site's base URL; false (nothing stored) unless it is "http://" or
  // "https://" and a host with an optional port, nothing after it but an
  // ending "/". An empty URL restores the default.
  bool writeCloudSiteURL(int32_t appModel, const std::string& url);
  // The stored or default URL of site 1 or 3 (without an ending "/"); empty
  // for any other model.
  std::string readCloudSiteURL(int32_t appModel) const;
  // The stored default device password; the factory one when none is stored.
  std::string readDefaultDevicePassword() const;

  void writeLiveDeleteGuideFlag(bool flag);
  bool readLiveDeleteGuideFlag() const;
  void writeLivePTZGuideFlag(bool flag);
  bool readLivePTZGuideFlag() const;
  void writeLoginServiceGuideFlag(bool flag);
  bool readLoginServiceGuideFlag() const;

  // Stream types per cloud serial number; 3 (fluent) when none or 0 stored.
  void writeCloudDeviceLiveStreamType(int32_t type, const std::string& serialNumber);
  int32_t readCloudDeviceLiveStreamWithSerialNumber(const std::string& serialNumber) const;
  void writeCloudDeviceRecordStreamType(int32_t type, const std::string& serialNumber);
  int32_t readCloudDeviceRecordStreamWithSerialNumber(const std::string& serialNumber) const;

  // In memory only; every process run starts from these initial values.
  bool isFirstLaunch() const { return isFirstLaunch_; }
  void setIsFirstLaunch(bool v) { isFirstLaunch_ = v; }
  int32_t enterBackgroundTime() const { return enterBackgroundTime_; }
  void setEnterBackgroundTime(int32_t v) { enterBackgroundTime_ = v; }
  // -1 not yet known, 0 not reachable, 1 mobile network, 2 Wi-Fi.
  int32_t networkStatus() const { return networkStatus_; }
  void setNetworkStatus(int32_t v) { networkStatus_ = v; }
  bool isAgreePlayIn3G() const { return isAgreePlayIn3G_; }
  void setIsAgreePlayIn3G(bool v) { isAgreePlayIn3G_ = v; }
  bool hasAlarmEventNotification() const { return hasAlarmEventNotification_; }
  void setHasAlarmEventNotification(bool v) { hasAlarmEventNotification_ = v; }
  bool hasAlarmEventNotificationWithLanching() const { return hasAlarmEventNotificationWithLanching_; }
  void setHasAlarmEventNotificationWithLanching(bool v) { hasAlarmEventNotificationWithLanching_ = v; }
  // The class of the navigation container the side menu shows.
  std::string currentNavigationClass() const;
  void setCurrentNavigationClass(std::string className);

 private:
  void writeValidated(const char* key, int32_t value);
  int32_t readValidated(const char* key, std::initializer_list<int32_t> allowed, int32_t fallback);
  void writeStreamType(const char* key, int32_t type, const std::string& serialNumber);
  int32_t readStreamType(const char* key, const std::string& serialNumber) const;
  std::shared_ptr<ZTUserInfoBean> loadUserLocked();

  platform::Settings& store_;
  platform::SecretBox& secrets_;
  std::mutex userMu_;
  std::shared_ptr<ZTUserInfoBean> user_;  // the cache

  std::atomic<bool> isFirstLaunch_{false};
  std::atomic<int32_t> enterBackgroundTime_{0};
  std::atomic<int32_t> networkStatus_{-1};
  std::atomic<bool> isAgreePlayIn3G_{false};
  std::atomic<bool> hasAlarmEventNotification_{false};
  std::atomic<bool> hasAlarmEventNotificationWithLanching_{false};
  mutable std::mutex navMu_;
  std::string currentNavigationClass_;
};

}  // namespace pelora::app
