// The one owner of the running app's device list: loads the stored devices,
// merges the cloud account's devices, adds and deletes devices, logs them in
// and out through the two SDK bridges (ZTSDK for cameras, recorders and
// cloud devices, ZTVmsSDK for VMS servers), rebuilds each device's channels
// after a login, polls new alarm events into the alarm store and keeps the
// demo device logged in only while its channels are played.
//
// Locks: the list has one lock of its own, held only for a list operation;
// walks run over a copy, so a walk never holds it while it calls a bridge.
// Each device's `loginLock` serialises that device's login, logout and
// channel refresh; logins of different devices run in parallel, one task
// each on the global queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/vms/zt_in_vms_records.h"

namespace pelora::app {

class ZTAppStorage;
class ZTAlarmEventDao;
class ZTLocalDeviceInfoDao;

// Posted (no user information) on the querying thread after new alarm
// events were stored.
inline constexpr const char* kEventHasAlarm = "EVENT_HAS_ALARM";
// Posted (no user information) when a cloud account logged in (its devices
// follow) and when devices joined the list (the account's, or one the user
// added); the device pages reload on both.
inline constexpr const char* kEventLoginAccount = "EVENT_LOGIN_ACCOUNT";
inline constexpr const char* kEventAddNewDevice = "EVENT_ADD_NEW_DEVICE";

// The demo device's channels until its first login brings the real ones.
inline constexpr int32_t kDemoChannelCount = 4;

class ZTDeviceInfoManager {
 public:
  // What the manager stores into and reads from.
  struct Stores {
    ZTLocalDeviceInfoDao& localDevices;
    ZTAlarmEventDao& alarmEvents;
    ZTAppStorage& storage;
    ZTChannelInfoManger& channels;
    ZTInVmsDeviceInfoManager& vmsDevices;
    ZTInVmsOrganizationInfoBeanManager& vmsOrganizations;
    ZTInVmsChannelInfoManager& vmsChannels;
  };

  // Over the app's shared stores; created on first use, never torn down.
  static ZTDeviceInfoManager& sharedInstance();
  // A manager of its own (tests, tools); it waits for its queued tasks when
  // it goes.
  explicit ZTDeviceInfoManager(Stores stores);
  ~ZTDeviceInfoManager();
  ZTDeviceInfoManager(const ZTDeviceInfoManager&) = delete;
  ZTDeviceInfoManager& operator=(const ZTDeviceInfoManager&) = delete;

  // Waits until every task the manager queued has finished (the app's quit).
  void waitForTasks();

  // The list (a copy) and its replacement.
  std::vector<ZTDeviceInfoRef> deviceInfoList() const;
  void setDeviceInfoList(std::vector<ZTDeviceInfoRef> list);

  // Appends the stored local devices, in stored order; the demo device
  // comes as a recorder with four stand-in channels.
  void initDeviceList();

  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& deviceId) const;
  ZTDeviceInfoRef deviceInfoByUserId(int32_t userId) const;
  ZTDeviceInfoRef deviceInfoByUserId2(ZTVmsHandle userId2) const;
  std::vector<ZTDeviceInfoRef> loggedDeviceInfoList() const;
  // Exactly one of the local and the cloud record is set.
  static bool verifyDeviceInfo(const ZTDeviceInfoRef& device);
  bool isExistDevice(const ZTDeviceInfoRef& device) const;
  static bool deviceListContainsDevice(const std::vector<ZTDeviceInfoRef>& list, const ZTDeviceInfoRef& device);

  // Logs a new device in, stores a local one, then lists it; `error` (may be
  // null) tells why not. Blocks for the login.
  void addDevice(const ZTDeviceInfoRef& device, ZTError* error);
  void deleteDevice(const ZTDeviceInfoRef& device);
  void deleteAllCloudDevice();
  void insertCloudDeviceWithDeviceInfo(const ZTDeviceInfoRef& device);
  void addOrUpdateCloudDeviceWithDeviceInfo(const ZTDeviceInfoRef& device);
  // Makes the cloud part of the list equal to `list`; local devices stay.
  void reloadCloudDeviceListAndChannelListWithDeviceList(const std::vector<ZTDeviceInfoRef>& list);

  void loginAllDevice();
  // One login task per device that needs one.
  void loginDeviceList(const std::vector<ZTDeviceInfoRef>& list);
  void loginDevice(const ZTDeviceInfoRef& device, ZTError* error);
  // The login proper, on the caller's thread, under the device's loginLock.
  void loginDevice(const ZTDeviceInfoRef& device, ZTError* error, bool insertLocalDevice);
  void loginLocalDevice(const ZTDeviceInfoRef& device, ZTError& error);
  void loginCloudDevice(const ZTDeviceInfoRef& device, ZTError& error);
  bool logoutDevice(const ZTDeviceInfoRef& device, ZTError* error);
  void logoutDemoDevice();
  void updateLoginAllDevice();
  void reloginAllDevice();
  void reloginDevice(const ZTDeviceInfoRef& device, ZTError* error);
  // The network changed: every on-line session is logged out through its
  // bridge on a task of its own, and only then is the device marked off
  // line. Logins asked for meanwhile run once that is done.
  void offlineAllDevice();

  void updateChannelListOfAllLocalDevice();
  void updateChannelListWithDeviceInfo(const ZTDeviceInfoRef& device);
  // Rebuilds the device's channels; takes no lock (the login holds it).
  void addOrUpdateChannelListWithDeviceInfo(const ZTDeviceInfoRef& device);
  // A camera's live stream type, stored and copied into its channels; NO
  // for any other kind. Over the shared stores.
  static bool SaveDevice(const ZTDeviceInfoRef& device, int32_t liveStreamType);
  bool saveDevice(const ZTDeviceInfoRef& device, int32_t liveStreamType);

  void queryAllAlarmEvent();
  bool isReadyToQueryAlarmEventWithDevice(const ZTDeviceInfoRef& device) const;
  void queryAlarmEventWithDevice(const ZTDeviceInfoRef& device);

  // The demo device's play counting by the live and playback pages. A stop
  // counts down only a play of that channel that was counted.
  void playingChannelList(const std::vector<ZTChannelInfoRef>& channels);
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels);
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels);
  int32_t playCount() const { return playCount_.load(); }

  // Answers on the main queue: `error` (may be null) is filled there.
  void upgradeCloudDevice(const ZTDeviceInfoRef& device, std::shared_ptr<ZTError> error);
  bool setNetworkDiagnosisWithDeviceInfo(const ZTDeviceInfoRef& device, int64_t packetSize, int64_t packetNum,
                                         int64_t duration, const std::string& urlString, ZTError* error);

 private:
  // Queues a task on the global queue, counted so the manager can wait for it.
  void task(std::function<void()> block);
  // A demo play is counted per channel (device ID, channel index).
  using DemoPlayKey = std::pair<std::string, int32_t>;
  static DemoPlayKey demoPlayKey(const ZTChannelInfoBean& channel);
  void countDemoChannel(const ZTDeviceInfoRef& device, const ZTChannelInfoRef& channel);
  static void setDemoPlaying(const ZTDeviceInfoRef& device, bool playing);
  void takeOffline(const ZTDeviceInfoRef& device);
  void rebuildVmsChannels(const ZTDeviceInfoRef& device);
  void rebuildDeviceChannels(const ZTDeviceInfoRef& device);
  void failWith(const ZTDeviceInfoRef& device, ZTError& error);

  Stores stores_;

  mutable std::mutex listLock_;
  std::vector<ZTDeviceInfoRef> deviceInfoList_;
  // Devices being added (logging in before they are listed), so that a
  // second add of the same device is refused at once.
  std::vector<ZTDeviceInfoRef> addingDevices_;
  // Devices whose sessions are being logged out after a network change, and
  // whether a login was asked for meanwhile.
  std::map<const ZTDeviceInfoBean*, bool> goingOffline_;
  // Per VMS server, the kind-4 devices registered from its last answer.
  std::map<std::string, std::vector<ZTInVmsDeviceInfoRef>> kind4Devices_;

  std::atomic<int32_t> playCount_{0};  // the sum of demoPlays_
  std::mutex demoLock_;  // the counts and the demo flag's read-modify-write of the local record
  std::map<DemoPlayKey, int32_t> demoPlays_;

  std::mutex taskLock_;
  std::condition_variable tasksDone_;
  int pendingTasks_ = 0;
};

}  // namespace pelora::app
