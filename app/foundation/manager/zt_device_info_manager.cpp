/*
 * Keeps the app's device list and drives each device through login, channel rebuilding, alarm
 * polling and logout over the two SDK bridges, choosing ZTVmsSDK when the device's DVRType is
 * kVmsServer and ZTSDK otherwise. The list and the add, offline and VMS bookkeeping share
 * listLock_, while each device's loginLock serialises that device's login, logout and channel
 * refresh, so bridge calls never run under listLock_. Background work goes through task(), which
 * counts each queued block so that waitForTasks and the destructor can wait for them all. A login
 * runs loginDevice, then loginLocalDevice or loginCloudDevice, then
 * addOrUpdateChannelListWithDeviceInfo, and for non-demo devices the alarm query and the alarm
 * binding. The demo device's play counts are kept apart under demoLock_.
 */
#include "app/foundation/manager/zt_device_info_manager.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "common/clock.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

namespace {

// The app's own code for a device it cannot log in from its record.
constexpr int32_t kDeviceRecordError = -1000;
// DVRType values: kVmsServer sends a device to ZTVmsSDK and to the VMS channel stores, and
// kRecorder makes rebuildDeviceChannels ask the SDK for the channel list.
constexpr int32_t kVmsServer = 2;
constexpr int32_t kRecorder = 1;
// Seconds in a day: the look-back of a device's first alarm query, when no stored event gives a
// starting point.
constexpr int32_t kOneDay = 86400;

// The message is the localized text for `key`, so callers pass the key, never the translated text.
void setError(ZTError& e, int32_t code, const std::string& key) {
  e.code = code;
  e.message = platform::localized(key);
}

// Off line as the device's kind counts it.
void markOffline(ZTDeviceInfoBean& d) {
  // A VMS server keeps its session handle in userId2 and every other kind in userId, so only the
  // handle of the device's own kind is reset.
  if (d.DVRType() == kVmsServer)
    d.userId2 = 0;
  else
    d.userId = -1;
}

// The bridge of the device's kind ends its session; the handle is left to
// the caller.
void bridgeLogout(const ZTDeviceInfoRef& d) {
  // Uses the same DVRType test as markOffline, so the bridge that closes a session is the one
  // whose handle gets cleared.
  if (d->DVRType() == kVmsServer)
    ZTVmsSDK::logout(d);
  else
    ZTSDK::logout(d);
}

// The device bridge's alarm subscription and alarm log.
void bindAlarm(const ZTDeviceInfoRef& d) { ZTSDK::bindAlarmEventWithDevice(d); }
// Thin wrappers, so the manager's code calls the ZTSDK alarm services in a single place.
void unbindAlarm(const ZTDeviceInfoRef& d) { ZTSDK::unbindAlarmEventWithDevice(d); }
// `start` is a wall-clock time in seconds; queryAlarmEventWithDevice derives it, and the events
// found are appended to `events`.
void queryDeviceAlarmEvents(const ZTDeviceInfoRef& d, int32_t start, std::vector<ZTAlarmEventBean>& events) {
  ZTSDK::queryAlarmEventListWithDevice(d, start, events);
}

// The bridge's cloud services.
void upgradeDevice(const ZTDeviceInfoRef& d) { ZTSDK::upgradeCloudDevice(d); }
// Returns nothing: the caller reads the outcome from the device's lastErrorCode afterwards.
void diagnoseNetwork(const ZTDeviceInfoRef& d, int64_t size, int64_t count, int64_t duration, const std::string& url) {
  ZTSDK::setNetworkDiagnosisWithDeviceInfo(d, size, count, duration, url);
}

}  // namespace

// The function-local static is initialised once, even under concurrent first calls, and is never
// deleted, so its destructor and its waitForTasks never run.
ZTDeviceInfoManager& ZTDeviceInfoManager::sharedInstance() {
  // Lives for the process: tasks of the global queue may still hold it at exit.
  static ZTDeviceInfoManager* const manager = new ZTDeviceInfoManager(Stores{
      ZTLocalDeviceInfoDao::sharedInstance(), ZTAlarmEventDao::sharedInstance(), ZTAppStorage::sharedInstance(),
      ZTChannelInfoManger::sharedInstance(), ZTInVmsDeviceInfoManager::sharedInstance(),
      ZTInVmsOrganizationInfoBeanManager::sharedInstance(), ZTInVmsChannelInfoManager::sharedInstance()});
  return *manager;
}

// stores_ holds references only: every store passed in must outlive the manager and every task it
// queued.
ZTDeviceInfoManager::ZTDeviceInfoManager(Stores stores) : stores_(stores) {}

// Queued tasks capture `this`; waiting here keeps them from running against a destroyed manager.
ZTDeviceInfoManager::~ZTDeviceInfoManager() { waitForTasks(); }

// Must not be called from one of the manager's own tasks: that task's count stays up while it
// waits. A task that queues another raises the count before lowering its own, so the count never
// reaches zero between the two.
void ZTDeviceInfoManager::waitForTasks() {
  std::unique_lock<std::mutex> lock(taskLock_);
  tasksDone_.wait(lock, [this] { return pendingTasks_ == 0; });
}

// The count goes up before the block is queued, so a waitForTasks that starts right after this
// call cannot miss it.
void ZTDeviceInfoManager::task(std::function<void()> block) {
  {
    std::lock_guard<std::mutex> g(taskLock_);
    ++pendingTasks_;
  }
  // The block runs without taskLock_, so tasks run in parallel; the lock guards only the counter.
  platform::global_queue()->async([this, block = std::move(block)] {
    block();
    std::lock_guard<std::mutex> g(taskLock_);
    // Waiters are woken only when the last pending task ends.
    if (--pendingTasks_ == 0) tasksDone_.notify_all();
  });
}

// ---- the list

std::vector<ZTDeviceInfoRef> ZTDeviceInfoManager::deviceInfoList() const {
  // A copy made under the lock, so callers can walk it and call bridges without holding listLock_.
  std::lock_guard<std::mutex> g(listLock_);
  return deviceInfoList_;
}

// Swaps in the whole list and closes no session of a device it drops.
void ZTDeviceInfoManager::setDeviceInfoList(std::vector<ZTDeviceInfoRef> list) {
  std::lock_guard<std::mutex> g(listLock_);
  deviceInfoList_ = std::move(list);
}

// Appends to the list without clearing it, one entry per stored row, in the order the store
// returns them.
void ZTDeviceInfoManager::initDeviceList() {
  for (const ZTLocalDeviceInfoBean& stored : stores_.localDevices.allLocalDeviceInfoList()) {
    auto device = std::make_shared<ZTDeviceInfoBean>();
    // The stored record goes in as a shared const record; later changes (setDemoPlaying, the
    // insert in loginDevice) replace the pointer instead of editing it.
    device->setLocalDeviceInfo(std::make_shared<const ZTLocalDeviceInfoBean>(stored));
    {
      std::lock_guard<std::mutex> g(listLock_);
      deviceInfoList_.push_back(device);
    }
    // Other devices get their channels from their first login's rebuild.
    if (!stored.isDemo) continue;
    device->setDVRType(kRecorder);
    std::vector<ZTChannelInfoRef> channels;
    // With kDemoChannelCount 4 this makes indices 1 to 4, named "IPCamera 01" to "IPCamera 04";
    // the name's fixed "0" suits only single-digit indices.
    for (int32_t index = 1; index <= kDemoChannelCount; ++index) {
      auto channel = std::make_shared<ZTChannelInfoBean>();
      channel->setDeviceId(device->deviceId());
      channel->channelDetailInfo()->channelIndex = index;
      char name[32];
      snprintf(name, sizeof(name), "IPCamera 0%d", index);
      channel->channelDetailInfo()->setChannelName(std::string(name));
      channels.push_back(channel);
    }
    // The channels are keyed by the demo device's ID, so a later rebuild from a login replaces
    // them.
    stores_.channels.addChannelInfoList(channels);
  }
}

// Linear search over a copy; the first match wins, and nullptr means no listed device has that ID.
ZTDeviceInfoRef ZTDeviceInfoManager::deviceInfoByDeviceId(const std::string& deviceId) const {
  for (const auto& d : deviceInfoList())
    if (d->deviceId() == deviceId) return d;
  return nullptr;
}

// The handle is atomic and read once per device; a login on another thread may change it between
// reads.
ZTDeviceInfoRef ZTDeviceInfoManager::deviceInfoByUserId(int32_t userId) const {
  for (const auto& d : deviceInfoList())
    if (d->userId.load() == userId) return d;
  return nullptr;
}

ZTDeviceInfoRef ZTDeviceInfoManager::deviceInfoByUserId2(ZTVmsHandle userId2) const {
  for (const auto& d : deviceInfoList())
    if (d->userId2.load() == userId2) return d;
  return nullptr;
}

std::vector<ZTDeviceInfoRef> ZTDeviceInfoManager::loggedDeviceInfoList() const {
  std::vector<ZTDeviceInfoRef> out;
  for (const auto& d : deviceInfoList())
    if (d->isDeviceOnLine()) out.push_back(d);
  return out;
}

// Exactly one record must be set: local only gives true; both set, neither set, or a null device
// give false.
bool ZTDeviceInfoManager::verifyDeviceInfo(const ZTDeviceInfoRef& device) {
  return device && ((device->localDeviceInfo() != nullptr) != (device->cloudDeviceInfo() != nullptr));
}

bool ZTDeviceInfoManager::isExistDevice(const ZTDeviceInfoRef& device) const {
  return deviceListContainsDevice(deviceInfoList(), device);
}

// Equality is isSame, not pointer identity, so a fresh record of an already listed device counts
// as listed.
bool ZTDeviceInfoManager::deviceListContainsDevice(const std::vector<ZTDeviceInfoRef>& list,
                                                   const ZTDeviceInfoRef& device) {
  if (!device) return false;
  return std::any_of(list.begin(), list.end(), [&](const ZTDeviceInfoRef& d) { return d->isSame(*device); });
}

// ---- adding and removing

void ZTDeviceInfoManager::addDevice(const ZTDeviceInfoRef& device, ZTError* error) {
  // A local error object lets the code below always test e.code; the caller sees it only when
  // `error` is non-null.
  ZTError own;
  ZTError& e = error ? *error : own;
  if (!verifyDeviceInfo(device)) {
    setError(e, kDeviceRecordError, "未知错误");
    return;
  }
  {
    // The test and the claim are one step: a second add of the same device
    // while the first still logs in finds the first one's claim.
    std::lock_guard<std::mutex> g(listLock_);
    // Both the list and the pending adds are checked under one lock, so of two racing adds of the
    // same device only one passes.
    if (deviceListContainsDevice(deviceInfoList_, device) || deviceListContainsDevice(addingDevices_, device)) {
      setError(e, kDeviceRecordError, "设备已存在");
      return;
    }
    addingDevices_.push_back(device);
  }
  // The third argument is true only for local devices: their login also stores the row, while a
  // cloud device only logs in.
  loginDevice(device, &e, device->localDeviceInfo() != nullptr);
  bool listedMeanwhile = false;
  {
    std::lock_guard<std::mutex> g(listLock_);
    // The claim is dropped on failure as well, so a later retry of the same device is not refused;
    // std::erase matches the pointer itself.
    std::erase(addingDevices_, device);
    // On failure nothing was listed, and loginDevice has already undone its own store insert.
    if (e.code != 0) return;
    // The cloud list's merge lists cloud devices without adding them.
    listedMeanwhile = deviceListContainsDevice(deviceInfoList_, device);
    if (!listedMeanwhile) deviceInfoList_.push_back(device);
  }
  // From here on the device logged in but lost the race to a cloud merge that listed it first.
  if (!listedMeanwhile) return;
  // Not listed means not added: neither its session nor its stored row stays.
  setError(e, kDeviceRecordError, "设备已存在");
  // The row inserted by loginDevice is removed again.
  if (const auto local = device->localDeviceInfo()) {
    stores_.localDevices.deleteLocalDeviceInfo(*local);
    // A stored local device has an id of its own (its row); a cloud one
    // shares its serial number, and with it its channels, with the listed one.
    if (const auto id = device->deviceId()) stores_.channels.deleteChannelInfoListByDeviceId(*id);
  }
  // The session opened above is closed on a task, so addDevice returns with the error set before
  // that logout has run.
  task([this, device] { logoutDevice(device, nullptr); });
}

void ZTDeviceInfoManager::deleteDevice(const ZTDeviceInfoRef& device) {
  // An invalid or unlisted device is ignored without an error.
  if (!verifyDeviceInfo(device) || !isExistDevice(device)) return;
  {
    std::lock_guard<std::mutex> g(listLock_);
    // Taken off the list first, so lookups stop finding it before its rows and channels go.
    std::erase(deviceInfoList_, device);
  }
  if (const auto local = device->localDeviceInfo()) stores_.localDevices.deleteLocalDeviceInfo(*local);
  if (const auto id = device->deviceId()) stores_.channels.deleteChannelInfoListByDeviceId(*id);
  // The bridge logout runs later on a task, under the device's loginLock.
  task([this, device] { logoutDevice(device, nullptr); });
}

void ZTDeviceInfoManager::deleteAllCloudDevice() {
  // Walks a copy, and deleteDevice takes listLock_ itself for each device.
  const auto list = deviceInfoList();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if ((*it)->cloudDeviceInfo()) deleteDevice(*it);
}

// Lists a cloud device only: no login, no channels, and nothing happens when it is already listed.
void ZTDeviceInfoManager::insertCloudDeviceWithDeviceInfo(const ZTDeviceInfoRef& device) {
  if (!verifyDeviceInfo(device) || !device->cloudDeviceInfo()) return;
  std::lock_guard<std::mutex> g(listLock_);
  if (deviceListContainsDevice(deviceInfoList_, device)) return;
  deviceInfoList_.push_back(device);
}

void ZTDeviceInfoManager::addOrUpdateCloudDeviceWithDeviceInfo(const ZTDeviceInfoRef& device) {
  // Devices with a local record are refused; cloud devices are matched by deviceId here, not by
  // isSame.
  if (!verifyDeviceInfo(device) || device->localDeviceInfo()) return;
  const auto id = device->deviceId();
  ZTDeviceInfoRef listed = id ? deviceInfoByDeviceId(*id) : nullptr;
  if (listed) {
    // The kind learnt at the last login survives the refresh.
    const int32_t kind = listed->DVRType();
    // A new record built from the incoming one; readers still holding the old pointer keep reading
    // the old one.
    auto fresh = std::make_shared<ZTCloudDeviceInfoBean>(*device->cloudDeviceInfo());
    fresh->DVRType = kind;
    listed->setCloudDeviceInfo(std::move(fresh));
    // The refresh does nothing unless the listed device is already on line.
    task([this, listed] { updateChannelListWithDeviceInfo(listed); });
  } else {
    {
      std::lock_guard<std::mutex> g(listLock_);
      deviceInfoList_.push_back(device);
    }
    // A device new to the list is listed at once and logged in later on a task.
    task([this, device] { loginDevice(device, nullptr); });
  }
}

void ZTDeviceInfoManager::reloadCloudDeviceListAndChannelListWithDeviceList(const std::vector<ZTDeviceInfoRef>& list) {
  // Over a copy: deleting while walking the list itself would skip the
  // record after each one deleted.
  for (const auto& listed : deviceInfoList()) {
    // Local devices are never deleted by the cloud reload.
    if (!listed->cloudDeviceInfo()) continue;
    // Null entries in `list` are skipped; a listed cloud device missing from `list` is deleted,
    // with its rows and session.
    const bool kept =
        std::any_of(list.begin(), list.end(), [&](const ZTDeviceInfoRef& n) { return n && n->isSame(*listed); });
    if (!kept) deleteDevice(listed);
  }
  // Runs after the deletions, so devices kept in `list` are updated and new ones are listed and
  // logged in.
  for (const auto& n : list) addOrUpdateCloudDeviceWithDeviceInfo(n);
}

// ---- login and logout

void ZTDeviceInfoManager::loginAllDevice() { loginDeviceList(deviceInfoList()); }

// Skips null devices, demo devices nobody plays, devices still being closed and devices already on
// line; each of the rest gets one login task.
void ZTDeviceInfoManager::loginDeviceList(const std::vector<ZTDeviceInfoRef>& list) {
  for (const auto& device : list) {
    if (!device) continue;
    const auto local = device->localDeviceInfo();
    if (local && local->isDemo && !local->isDemoPlaying) continue;
    {
      // A session still being closed after a network change (on line until
      // then): its closing task logs the device in once the old session is gone.
      std::lock_guard<std::mutex> g(listLock_);
      if (auto it = goingOffline_.find(device.get()); it != goingOffline_.end()) {
        // takeOffline reads this flag after closing the session and runs the login itself.
        it->second = true;
        continue;
      }
    }
    // Comes after the offline check, because a device still being closed reads as on line.
    if (device->isDeviceOnLine()) continue;
    task([this, device] { loginDevice(device, nullptr); });
  }
}

// The public login never stores the device.
void ZTDeviceInfoManager::loginDevice(const ZTDeviceInfoRef& device, ZTError* error) {
  loginDevice(device, error, false);
}

// loginLock is held for the whole login, including bridge calls, the store insert, the channel
// rebuild and the alarm query; a second login of the same device waits, then stops at the on-line
// check.
void ZTDeviceInfoManager::loginDevice(const ZTDeviceInfoRef& device, ZTError* error, bool insertLocalDevice) {
  if (!device) return;
  ZTError own;
  ZTError& e = error ? *error : own;
  std::lock_guard<std::mutex> lock(device->loginLock());
  // An invalid or on-line device returns without touching `e`, which callers read as success.
  if (!verifyDeviceInfo(device) || device->isDeviceOnLine()) return;
  if (insertLocalDevice && isExistDevice(device)) {
    // Adding a listed device is refused, never a silent success.
    setError(e, kDeviceRecordError, "设备已存在");
    return;
  }

  if (device->localDeviceInfo()) {
    loginLocalDevice(device, e);
    if (e.code != 0) return;
    if (insertLocalDevice) {
      // A copy with rowid 0, so the insert assigns a new row; the copy replaces the device's
      // record only once it is stored.
      auto stored = std::make_shared<ZTLocalDeviceInfoBean>(*device->localDeviceInfo());
      stored->rowid = 0;
      // A failed insert, or one that leaves rowid at 0 or below, counts as failure.
      if (!stores_.localDevices.insertLocalDeviceInfo(*stored) || stored->rowid <= 0) {
        // Not stored means not added: a listed device without a key would
        // share "0" with every other such device.
        PELORA_LOG_ERROR("addDevice: storing the device failed, logging it out: %s", device->description().c_str());
        // The same steps as takeOffline: the session is closed, both flags are reset, and the
        // device is left neither listed nor stored.
        bridgeLogout(device);
        markOffline(*device);
        device->alreadyLoginFlag = false;
        setError(e, kDeviceRecordError, "未知错误");
        return;
      }
      device->setLocalDeviceInfo(std::move(stored));
    }
  } else {
    loginCloudDevice(device, e);
    if (e.code != 0) return;
  }

  // Runs under this function's loginLock, which is why addOrUpdateChannelListWithDeviceInfo takes
  // none itself.
  addOrUpdateChannelListWithDeviceInfo(device);
  // The demo device neither queries alarms nor binds to them.
  if (device->isDemoDevice()) return;
  queryAlarmEventWithDevice(device);
  // VMS servers get alarm events by query only; logoutDevice skips the unbind under the same test.
  if (device->DVRType() != kVmsServer) bindAlarm(device);
}

// Only a nonzero lastErrorCode overwrites `error`; a zero leaves any earlier error as it was.
void ZTDeviceInfoManager::failWith(const ZTDeviceInfoRef& device, ZTError& error) {
  const int32_t code = device->lastErrorCode.load();
  if (code == 0) return;
  error.code = code;
  error.message = ZTCodeManager::errorStringByCode(code);
}

void ZTDeviceInfoManager::loginLocalDevice(const ZTDeviceInfoRef& device, ZTError& error) {
  const auto local = device->localDeviceInfo();
  if (!local) {
    setError(error, kDeviceRecordError, "连接失败");
    return;
  }
  // A device whose stored kind is already kVmsServer goes straight to the VMS bridge.
  if (device->DVRType() == kVmsServer) {
    ZTVmsSDK::localLogin(device);
  } else {
    ZTSDK::localLogin(device);
    if (device->lastErrorCode.load() == SYRVEX_E_TIMEOUT) {
      // Servers do not answer the device SDK at all: try the same address
      // as a VMS server.
      ZTVmsSDK::localLogin(device);
      // The fallback counts only when it succeeded and the bridge set the kind to server.
      if (device->lastErrorCode.load() == 0 && device->DVRType() == kVmsServer) {
        // Its later logins, in this run and the next, go to the VMS bridge.
        const auto now = device->localDeviceInfo();
        // Only a record that already has a row is updated here.
        if (now && now->rowid > 0 && !stores_.localDevices.updateLocalDeviceInfo(*now))
          PELORA_LOG_ERROR("loginLocalDevice: the server's kind was not stored: %s", device->description().c_str());
      }
    }
  }
  // After the fallback, the VMS login's result is the one reported.
  failWith(device, error);
}

void ZTDeviceInfoManager::loginCloudDevice(const ZTDeviceInfoRef& device, ZTError& error) {
  const auto cloud = device->cloudDeviceInfo();
  // A cloud record that is not a product is refused before any bridge call.
  if (!cloud || !cloud->isProduct()) {
    setError(error, kDeviceRecordError, "连接失败");
    return;
  }
  const auto user = stores_.storage.readUserInfo();
  // Empty strings go to the bridge when storage holds no user.
  ZTSDK::cloudLogin(device, user ? user->username : std::string(), user ? user->password : std::string());
  failWith(device, error);
}

bool ZTDeviceInfoManager::logoutDevice(const ZTDeviceInfoRef& device, ZTError* error) {
  if (!device) return false;
  std::lock_guard<std::mutex> lock(device->loginLock());
  ZTError own;
  ZTError& e = error ? *error : own;
  // The alarm unbind comes before everything else, even for cloud devices that return early below.
  if (!device->isDemoDevice() && device->DVRType() != kVmsServer) unbindAlarm(device);
  const auto cloud = device->cloudDeviceInfo();
  // Non-product cloud devices are never logged in by loginCloudDevice, so there is no session to
  // close.
  if (cloud && !cloud->isProduct()) return true;
  if (const auto id = device->deviceId())
    for (const auto& channel : stores_.channels.channelInfoListByDeviceId(*id)) channel->channelDetailInfo()->statusCode = 0;
  bridgeLogout(device);
  // The device is marked off line even when the bridge logout reported an error.
  markOffline(*device);
  if (device->lastErrorCode.load() != 0) {
    failWith(device, e);
    return false;
  }
  return true;
}

// Runs on the caller's thread; a demo device being played stays logged in.
void ZTDeviceInfoManager::logoutDemoDevice() {
  for (const auto& d : deviceInfoList()) {
    const auto local = d->localDeviceInfo();
    if (local && local->isDemo && d->isDeviceOnLine() && !local->isDemoPlaying) logoutDevice(d, nullptr);
  }
}

void ZTDeviceInfoManager::updateLoginAllDevice() {
  // The demo logout is queued, while the logins below are queued by loginAllDevice, so the two run
  // independently.
  task([this] { logoutDemoDevice(); });
  loginAllDevice();
}

void ZTDeviceInfoManager::reloginAllDevice() {
  // Each device gets its own task; loginDevice returns at once for devices that are already on
  // line.
  for (const auto& d : deviceInfoList()) task([this, d] { reloginDevice(d, nullptr); });
}

void ZTDeviceInfoManager::reloginDevice(const ZTDeviceInfoRef& device, ZTError* error) { loginDevice(device, error); }

void ZTDeviceInfoManager::offlineAllDevice() {
  for (const auto& d : deviceInfoList()) {
    if (!d->isDeviceOnLine()) continue;
    {
      std::lock_guard<std::mutex> g(listLock_);
      // emplace fails when an entry already exists, so a second network change while closing
      // queues no second task.
      if (!goingOffline_.emplace(d.get(), false).second) continue;  // already being closed
    }
    task([this, d] { takeOffline(d); });
  }
}

void ZTDeviceInfoManager::takeOffline(const ZTDeviceInfoRef& device) {
  {
    // The lock covers the logout only; it is released before the login below, because loginDevice
    // takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(device->loginLock());
    if (device->isDeviceOnLine()) {
      // Closed before it is forgotten: a device keeps a session the app
      // dropped until its own time-out and may refuse the next login for it.
      bridgeLogout(device);
      markOffline(*device);
      device->alreadyLoginFlag = false;
    }
  }
  bool loginWanted = false;
  {
    std::lock_guard<std::mutex> g(listLock_);
    if (auto it = goingOffline_.find(device.get()); it != goingOffline_.end()) {
      loginWanted = it->second;
      // The entry is erased before the login, so a login asked for from now on is queued normally
      // and returns once it finds the device on line.
      goingOffline_.erase(it);
    }
  }
  if (loginWanted) loginDevice(device, nullptr);
}

// ---- channels

void ZTDeviceInfoManager::updateChannelListOfAllLocalDevice() {
  // Only devices with a local record; cloud devices are refreshed through
  // addOrUpdateCloudDeviceWithDeviceInfo.
  for (const auto& d : deviceInfoList())
    if (d->localDeviceInfo()) task([this, d] { updateChannelListWithDeviceInfo(d); });
}

void ZTDeviceInfoManager::updateChannelListWithDeviceInfo(const ZTDeviceInfoRef& device) {
  if (!verifyDeviceInfo(device) || !device->isDeviceOnLine()) return;
  // Holding the device's lock keeps the rebuild from interleaving with a login or logout of the
  // same device.
  std::lock_guard<std::mutex> lock(device->loginLock());
  addOrUpdateChannelListWithDeviceInfo(device);
}

void ZTDeviceInfoManager::addOrUpdateChannelListWithDeviceInfo(const ZTDeviceInfoRef& device) {
  // Channels are keyed by deviceId, so a device without one has nothing to rebuild.
  if (!device || !device->deviceId()) return;
  if (device->DVRType() == kVmsServer)
    rebuildVmsChannels(device);
  else
    rebuildDeviceChannels(device);
}

// Each of the four answers replaces its store only when it is non-empty, so an empty answer keeps
// the earlier entries.
void ZTDeviceInfoManager::rebuildVmsChannels(const ZTDeviceInfoRef& device) {
  const std::string key = *device->deviceId();

  auto kind0 = ZTVmsSDK::inVmsDeviceInfoListBydeviceInfo(device, 0);
  if (!kind0.empty()) {
    stores_.vmsDevices.deleteInVmsDeviceInfoBeanListByVmsDeviceId(key);
    stores_.vmsDevices.addInVmsDeviceFromArray(&kind0);
    std::lock_guard<std::mutex> g(listLock_);
    // The delete by server ID also removed the kind-4 devices, so the remembered list is dropped
    // to match.
    kind4Devices_.erase(key);  // went with the server's other devices
  }
  auto kind4 = ZTVmsSDK::inVmsDeviceInfoListBydeviceInfo(device, 4);
  if (!kind4.empty()) {
    // A new answer replaces this server's earlier kind-4 devices, so they do
    // not pile up over logins when the kind-0 answer is empty.
    std::vector<ZTInVmsDeviceInfoRef> earlier;
    {
      std::lock_guard<std::mutex> g(listLock_);
      // Example: the last answer stored A and this one returns B; `earlier` becomes A, the map now
      // holds B, A is deleted from the store and B is added.
      earlier = std::exchange(kind4Devices_[key], kind4);
    }
    if (!earlier.empty()) stores_.vmsDevices.deleteInVmsDevices(earlier);
    stores_.vmsDevices.addInVmsDeviceFromArray(&kind4);
  }

  auto organisations = ZTVmsSDK::inVmsOrganizationListBydeviceInfo(device);
  if (!organisations.empty()) {
    stores_.vmsOrganizations.deleteInVmsOrganizationInfoBeanListByVmsDeviceId(key);
    stores_.vmsOrganizations.addInVmsOrganizationFromArray(&organisations);
  }

  auto vmsChannels = ZTVmsSDK::inVmsChannelInfoListBydeviceInfo(device);
  // Without VMS channels, the app's channel list for this server stays as it was.
  if (vmsChannels.empty()) return;
  stores_.vmsChannels.deleteInVmsChannelInfoBeanListByVmsDeviceId(key);
  stores_.vmsChannels.addInVmsChannelFromArray(&vmsChannels);

  std::vector<ZTChannelInfoRef> built;
  built.reserve(vmsChannels.size());
  // Each VMS channel becomes one app channel, with index chlId, status chlStat and the stream
  // settings and link mode of the server device.
  for (const auto& vms : vmsChannels) {
    auto channel = std::make_shared<ZTChannelInfoBean>();
    channel->setDeviceId(key);
    const auto detail = channel->channelDetailInfo();
    detail->isIPC = false;
    detail->setChannelName(vms->chlName);
    detail->channelIndex = vms->chlId;
    detail->DVRType = kVmsServer;
    detail->statusCode = vms->chlStat;
    const auto preview = channel->previewInfoBean();
    preview->liveStreamType = device->liveStreamType();
    preview->recordingStreamType = device->recordingStreamType();
    preview->linkMode = device->linkMode.load();
    built.push_back(std::move(channel));
  }
  // The counts before and after are read only for the log lines.
  const size_t before = stores_.channels.channelInfoListByDeviceId(key).size();
  PELORA_LOG_INFO("Vms[%s] ChannelNum %lu => %lu", device->getDeviceName().value_or("(null)").c_str(),
                  static_cast<unsigned long>(before), static_cast<unsigned long>(built.size()));
  const size_t totalBefore = stores_.channels.channelInfoList()->count();
  stores_.channels.replaceChannelInfoListByDeviceId(key, built);
  PELORA_LOG_INFO("vms update all Channel %lu => %lu", static_cast<unsigned long>(totalBefore),
                  static_cast<unsigned long>(stores_.channels.channelInfoList()->count()));
}

void ZTDeviceInfoManager::rebuildDeviceChannels(const ZTDeviceInfoRef& device) {
  const std::string key = *device->deviceId();
  std::vector<ZTChannelInfoRef> built;
  // Example: DVRType 0 with IPChanNum 1 gets one built channel, while DVRType 1 asks the SDK even
  // with IPChanNum 1.
  if (device->DVRType() == kRecorder || device->IPChanNum.load() != 1) {
    ZTSDK::queryChannerList(built, device);
  } else {
    auto channel = std::make_shared<ZTChannelInfoBean>();
    channel->setDeviceId(key);
    const auto preview = channel->previewInfoBean();
    preview->liveStreamType = device->liveStreamType();
    preview->recordingStreamType = device->recordingStreamType();
    preview->linkMode = device->linkMode.load();
    const auto detail = channel->channelDetailInfo();
    detail->setChannelName(device->getDeviceName());
    // The built channel's status is 1 only while the device is on line.
    if (device->isDeviceOnLine()) detail->statusCode = 1;
    built.push_back(std::move(channel));
  }
  // For the built channel this is the login's own code, since no bridge call was made here.
  if (device->lastErrorCode.load() != 0) return;  // the old channels stay
  stores_.channels.replaceChannelInfoListByDeviceId(key, built);
}

// Always works over the shared instance; a manager created for tests or tools is not reached
// through this call.
bool ZTDeviceInfoManager::SaveDevice(const ZTDeviceInfoRef& device, int32_t liveStreamType) {
  return sharedInstance().saveDevice(device, liveStreamType);
}

bool ZTDeviceInfoManager::saveDevice(const ZTDeviceInfoRef& device, int32_t liveStreamType) {
  // Only DVRType 0 is saved; a null device or any other kind returns false without any change.
  if (!device || device->DVRType() != 0) return false;
  device->setLiveStreamType(liveStreamType);
  if (const auto local = device->localDeviceInfo()) {
    stores_.localDevices.updateLocalDeviceInfo(*local);
  } else if (const auto cloud = device->cloudDeviceInfo()) {
    // A cloud device's stream type is kept in app storage, keyed by its serial number.
    stores_.storage.writeCloudDeviceLiveStreamType(liveStreamType, cloud->serialNumber);
  }
  // The channels are updated for local and cloud devices alike.
  stores_.channels.updateChannelWithDevice(*device);
  return true;
}

// ---- alarm events

void ZTDeviceInfoManager::queryAllAlarmEvent() {
  // Only devices that are on line; each one is queried on the caller's thread.
  for (const auto& d : loggedDeviceInfoList()) queryAlarmEventWithDevice(d);
}

bool ZTDeviceInfoManager::isReadyToQueryAlarmEventWithDevice(const ZTDeviceInfoRef& device) const {
  if (!device) return false;
  const auto id = device->deviceId();
  // The device must have an ID, its push switch on in storage, be on line, and be neither a demo
  // nor a shared device.
  return id && stores_.storage.readPushStatusByDeviceId(*id) && device->isDeviceOnLine() && !device->isDemoDevice() &&
         !device->isShareDevice();
}

void ZTDeviceInfoManager::queryAlarmEventWithDevice(const ZTDeviceInfoRef& device) {
  if (!isReadyToQueryAlarmEventWithDevice(device)) return;
  const std::string id = *device->deviceId();
  // Wall-clock milliseconds converted to whole seconds in an int32_t.
  const auto now = static_cast<int32_t>(pelora::clock().wall_ms() / 1000);
  const auto last = stores_.alarmEvents.queryLastAlarmEventWithDeviceId(id);
  // Example: a last stored event at 1000 gives start 1001; no stored event, or a timestamp of 0,
  // gives now minus 86400.
  const int32_t start = last && last->timestamp != 0 ? last->timestamp + 1 : now - kOneDay;
  std::vector<ZTAlarmEventBean> events;
  if (device->DVRType() == kVmsServer)
    ZTVmsSDK::queryAlarmEventListWithDevice(device, start, events);
  else
    queryDeviceAlarmEvents(device, start, events);
  // Nothing is stored and nothing is posted when there are no new events.
  if (events.empty()) return;
  stores_.alarmEvents.insertAlarmEventList(events, id);
  // Posted on whatever thread made the query.
  platform::NotificationCenter::default_center().post(kEventHasAlarm);
}

// ---- the demo device's play count

void ZTDeviceInfoManager::setDemoPlaying(const ZTDeviceInfoRef& device, bool playing) {
  const auto local = device->localDeviceInfo();
  // Nothing happens for a device without a local record or when the flag already has that value.
  if (!local || local->isDemoPlaying == playing) return;
  // The record is copied and swapped, never edited in place, because the list shares it as a const
  // record.
  auto changed = std::make_shared<ZTLocalDeviceInfoBean>(*local);
  changed->isDemoPlaying = playing;
  device->setLocalDeviceInfo(std::move(changed));
}

void ZTDeviceInfoManager::countDemoChannel(const ZTDeviceInfoRef& device, const ZTChannelInfoRef& channel) {
  std::lock_guard<std::mutex> g(demoLock_);
  // Counted per channel and in total, both under demoLock_; the log always reports the flag as 1.
  ++demoPlays_[demoPlayKey(*channel)];
  // playCount_ is atomic, so playCount() reads it without taking demoLock_.
  const int32_t count = ++playCount_;
  setDemoPlaying(device, true);
  PELORA_LOG_INFO("_playCount:%d,isDemoPlaying:%d", count, 1);
}

ZTDeviceInfoManager::DemoPlayKey ZTDeviceInfoManager::demoPlayKey(const ZTChannelInfoBean& channel) {
  // A channel without a device ID is keyed by the empty string.
  return {channel.deviceId().value_or(std::string()), channel.channelDetailInfo()->channelIndex.load()};
}

void ZTDeviceInfoManager::playingChannelList(const std::vector<ZTChannelInfoRef>& channels) {
  for (const auto& channel : channels) {
    const auto id = channel ? channel->deviceId() : std::nullopt;
    const auto device = id ? deviceInfoByDeviceId(*id) : nullptr;
    // Only channels of a listed demo device are counted; everything else is ignored.
    if (device && device->isDemoDevice()) countDemoChannel(device, channel);
  }
}

void ZTDeviceInfoManager::noPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) {
  for (const auto& channel : channels) {
    const auto id = channel ? channel->deviceId() : std::nullopt;
    const auto device = id ? deviceInfoByDeviceId(*id) : nullptr;
    if (!device || !device->isDemoDevice()) continue;
    std::lock_guard<std::mutex> g(demoLock_);
    // Only a counted play is counted down: pages start and stop on threads
    // of their own, so one page's stop may come after the next page's start,
    // and a stop of a play nobody counted must not end that page's play.
    const auto counted = demoPlays_.find(demoPlayKey(*channel));
    if (counted == demoPlays_.end()) continue;
    // The per-channel count is removed when it reaches zero, so a later stop of the same channel
    // is skipped.
    if (--counted->second == 0) demoPlays_.erase(counted);
    const int32_t count = --playCount_;
    // Example: two demo channels started give a count of 2; one stop leaves 1 and the flag stays
    // set; the second stop clears it.
    if (count == 0) setDemoPlaying(device, false);
    const auto local = device->localDeviceInfo();
    PELORA_LOG_INFO("_playCount:%d,isDemoPlaying:%d", count, local && local->isDemoPlaying ? 1 : 0);
  }
}

// Counts demo plays, collects each listed off-line device once, and then logs them in through
// loginDeviceList.
void ZTDeviceInfoManager::loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& channels) {
  std::vector<ZTDeviceInfoRef> gathered;
  std::vector<ZTDeviceInfoRef> demo;
  for (const auto& channel : channels) {
    const auto id = channel ? channel->deviceId() : std::nullopt;
    const auto device = id ? deviceInfoByDeviceId(*id) : nullptr;
    if (!device) {
      PELORA_LOG_ERROR("loginPlay err! channelInfo.deviceId:%s, deviceInfo:%p", id.value_or("(null)").c_str(),
                       static_cast<void*>(nullptr));
      // A channel with no listed device ends the whole call: the devices gathered so far are not
      // logged in, but the demo plays already counted stay counted.
      return;
    }
    if (device->isDemoDevice()) countDemoChannel(device, channel);
    if (!device->isDeviceOnLine() && std::find(gathered.begin(), gathered.end(), device) == gathered.end())
      gathered.push_back(device);
  }
  loginDeviceList(gathered);
}

// ---- cloud device services

void ZTDeviceInfoManager::upgradeCloudDevice(const ZTDeviceInfoRef& device, std::shared_ptr<ZTError> error) {
  if (!device) return;
  // A shared error keeps the object alive until the main-queue block has filled it; the caller's
  // object is filled later, not when this call returns.
  if (!error) error = std::make_shared<ZTError>();
  // The loading indicator shows at once and is dismissed on the main queue after the upgrade,
  // whatever its result.
  KLORProgressHUD::showLoading();
  task([device, error] {
    upgradeDevice(device);
    platform::main_queue_async([device, error] {
      KLORProgressHUD::dismiss();
      const int32_t code = device->lastErrorCode.load();
      if (code == 0) return;
      error->code = code;
      error->message = ZTCodeManager::errorStringByCode(code);
      KLORToast::showErrorWithText(platform::localized(*error->message));
    });
  });
}

bool ZTDeviceInfoManager::setNetworkDiagnosisWithDeviceInfo(const ZTDeviceInfoRef& device, int64_t packetSize,
                                                            int64_t packetNum, int64_t duration,
                                                            const std::string& urlString, ZTError* error) {
  // Runs the diagnosis on the caller's thread and judges the result by lastErrorCode afterwards.
  if (!device) return false;
  ZTError own;
  ZTError& e = error ? *error : own;
  diagnoseNetwork(device, packetSize, packetNum, duration, urlString);
  const int32_t code = device->lastErrorCode.load();
  if (code == 0) return true;
  e.code = code;
  // Code 8 gets its message from the code table; any other nonzero code gets one fixed message,
  // and `e.message` is left unset.
  if (code == 8) {
    e.message = ZTCodeManager::errorStringByCode(code);
    KLORToast::showErrorWithText(platform::localized(*e.message));
  } else {
    KLORToast::showErrorWithText(platform::localized("设备未响应，请重新测试"));
  }
  return false;
}

}  // namespace pelora::app
