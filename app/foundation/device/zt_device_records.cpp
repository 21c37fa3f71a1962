/*
 * Implements the accessors of the device and channel records. Each text or wrapped record sits
 * behind its owner's `fieldLock_` and is handed out as a copy or as a shared-pointer snapshot. A
 * login's handle and its session number are written together under `sessionLock_`. A device
 * answers its key, type, name and stream types from its local record first, then its cloud record,
 * and its setters replace a wrapped record with a changed copy. Comparisons and descriptions read
 * each side through its own getter, so no two record locks are held at once.
 */
#include "app/foundation/device/zt_device_records.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "app/foundation/storage/zt_app_storage.h"

namespace pelora::app {

namespace {

// Renders absent text as "(null)" inside the descriptions.
std::string orNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

// Copies the whole record, sets one int32 field through the member pointer and returns the new
// record; anyone still holding the old pointer keeps the old value (a local record with DVRType 0
// stays at 0 in a snapshot taken before setDVRType(1)).
template <class R>
std::shared_ptr<const R> changedCopy(const std::shared_ptr<const R>& r, int32_t R::*field, int32_t value) {
  auto copy = std::make_shared<R>(*r);
  copy.get()->*field = value;
  return copy;
}

}  // namespace

// ---- ZTDeviceInfoBean

std::optional<std::string> ZTDeviceInfoBean::deviceId() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  // The local record wins even when a cloud record is also set: rowid 7 gives "7".
  if (local_) return std::to_string(local_->rowid);
  // A cloud record with an empty serial number gives no key at all.
  if (cloud_ && !cloud_->serialNumber.empty()) return cloud_->serialNumber;
  return std::nullopt;
}

std::shared_ptr<const ZTLocalDeviceInfoBean> ZTDeviceInfoBean::localDeviceInfo() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return local_;
}

void ZTDeviceInfoBean::setLocalDeviceInfo(std::shared_ptr<const ZTLocalDeviceInfoBean> info) {
  std::lock_guard<std::mutex> g(fieldLock_);
  local_ = std::move(info);
}

std::shared_ptr<const ZTCloudDeviceInfoBean> ZTDeviceInfoBean::cloudDeviceInfo() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return cloud_;
}

void ZTDeviceInfoBean::setCloudDeviceInfo(std::shared_ptr<const ZTCloudDeviceInfoBean> info) {
  std::lock_guard<std::mutex> g(fieldLock_);
  cloud_ = std::move(info);
}

namespace {
// Function-local statics, built on first use, so the hook and its lock exist before any static
// record could call them.
std::mutex& loginRecordHookLock() {
  static std::mutex m;
  return m;
}
ZTDeviceInfoBean::LoginRecordHook& loginRecordHook() {
  static ZTDeviceInfoBean::LoginRecordHook hook;
  return hook;
}

// The hook is copied under its lock and called outside it, so a hook can run long or call
// setLoginRecordHook without deadlocking the non-recursive mutex.
void runLoginRecordHook(const ZTDeviceInfoBean& device) {
  ZTDeviceInfoBean::LoginRecordHook hook;
  {
    std::lock_guard<std::mutex> g(loginRecordHookLock());
    hook = loginRecordHook();
  }
  if (hook) hook(device);
}

// Pre-increment of a process-wide counter: the first login gets 1, so 0 never names a session.
uint64_t nextLoginNumber() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}
}  // namespace

void ZTDeviceInfoBean::noteLogin(int32_t newUserId) {
  // The hook runs before the new handle is stored, so it still sees the previous session.
  runLoginRecordHook(*this);
  std::lock_guard<std::mutex> g(sessionLock_);
  userId = newUserId;
  loginNumber = nextLoginNumber();
}

void ZTDeviceInfoBean::noteVmsLogin(ZTVmsHandle newUserId2) {
  runLoginRecordHook(*this);
  std::lock_guard<std::mutex> g(sessionLock_);
  userId2 = newUserId2;
  loginNumber = nextLoginNumber();
}

void ZTDeviceInfoBean::setLoginRecordHook(LoginRecordHook hook) {
  std::lock_guard<std::mutex> g(loginRecordHookLock());
  loginRecordHook() = std::move(hook);
}

uint64_t ZTDeviceInfoBean::loginSession() const {
  // The type is read before `sessionLock_` is taken, so this method never holds `fieldLock_` and
  // `sessionLock_` at once.
  const bool vms = DVRType() == 2;
  std::lock_guard<std::mutex> g(sessionLock_);
  // A device SDK handle must be positive and a VMS handle nonzero; userId 0 therefore reports no
  // session (0) here.
  const bool in = vms ? userId2.load() != 0 : userId.load() > 0;
  return in ? loginNumber.load() : 0;
}

int32_t ZTDeviceInfoBean::DVRType() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  // Local record first, then cloud record, then 0.
  if (local_) return local_->DVRType;
  if (cloud_) return cloud_->DVRType;
  return 0;
}

// With neither record the new type is dropped, so DVRType() keeps answering 0.
void ZTDeviceInfoBean::setDVRType(int32_t type) {
  std::lock_guard<std::mutex> g(fieldLock_);
  if (local_) {
    local_ = changedCopy(local_, &ZTLocalDeviceInfoBean::DVRType, type);
  } else if (cloud_) {
    cloud_ = changedCopy(cloud_, &ZTCloudDeviceInfoBean::DVRType, type);
  }
}

int32_t ZTDeviceInfoBean::liveStreamType() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  // The device's own copy (3 by default) answers only while there is no local record.
  return local_ ? local_->liveStreamType : liveStreamType_;
}

void ZTDeviceInfoBean::setLiveStreamType(int32_t type) {
  std::lock_guard<std::mutex> g(fieldLock_);
  if (local_) local_ = changedCopy(local_, &ZTLocalDeviceInfoBean::liveStreamType, type);
  // The device's copy is written as well, so it still holds the value if the local record is later
  // removed.
  liveStreamType_ = type;
}

int32_t ZTDeviceInfoBean::recordingStreamType() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return local_ ? local_->recordingStreamType : recordingStreamType_;
}

void ZTDeviceInfoBean::setRecordingStreamType(int32_t type) {
  std::lock_guard<std::mutex> g(fieldLock_);
  if (local_) local_ = changedCopy(local_, &ZTLocalDeviceInfoBean::recordingStreamType, type);
  recordingStreamType_ = type;
}

std::optional<std::string> ZTDeviceInfoBean::getDeviceName() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  // The local name is returned as it stands, while an empty cloud name counts as none.
  if (local_) return local_->deviceName;
  if (cloud_ && !cloud_->deviceName.empty()) return cloud_->deviceName;
  return std::nullopt;
}

bool ZTDeviceInfoBean::isDeviceOnLine() const {
  // Atomics are read without `sessionLock_`; apart from a VMS, only -1 means off line, so handle 0
  // counts as on line.
  if (DVRType() == 2) return userId2.load() != 0;
  return userId.load() != -1;
}

// Any device without a local record counts as cloud, including one with no record at all.
bool ZTDeviceInfoBean::isCloudDevice() const { return localDeviceInfo() == nullptr; }

bool ZTDeviceInfoBean::isShareDevice() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  // Only the exact text "true" marks a share ("TRUE" or "1" do not), and a device with a local
  // record never counts as shared.
  return !local_ && cloud_ && cloud_->shareDeviceFlag == "true";
}

bool ZTDeviceInfoBean::isDemoDevice() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return local_ && local_->isDemo;
}

bool ZTDeviceInfoBean::isSame(const ZTDeviceInfoBean& other) const {
  // Each record's pair is read under its own lock, one after the other, so
  // comparing a record with itself or two threads comparing crosswise cannot
  // deadlock.
  const auto mineLocal = localDeviceInfo();
  const auto mineCloud = cloudDeviceInfo();
  // Whenever a local record exists it alone decides, so a local device never matches a cloud-only
  // one.
  if (mineLocal) {
    const auto theirs = other.localDeviceInfo();
    return theirs && mineLocal->isSame(*theirs);
  }
  if (mineCloud) {
    const auto theirs = other.cloudDeviceInfo();
    return theirs && mineCloud->isSame(*theirs);
  }
  // With no record on either side the answer is false, even when a device is compared with itself.
  return false;
}

std::string ZTDeviceInfoBean::description() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  if (local_) return local_->description();
  if (cloud_) return cloud_->description();
  return "未知设备";
}

// ---- ZTChannelDetailInfoBean

std::optional<std::string> ZTChannelDetailInfoBean::channelName() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return channelName_;
}

void ZTChannelDetailInfoBean::setChannelName(std::optional<std::string> name) {
  std::lock_guard<std::mutex> g(fieldLock_);
  channelName_ = std::move(name);
}

std::optional<std::string> ZTChannelDetailInfoBean::ipAddress() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return ipAddress_;
}

void ZTChannelDetailInfoBean::setIpAddress(std::optional<std::string> address) {
  std::lock_guard<std::mutex> g(fieldLock_);
  ipAddress_ = std::move(address);
}

std::string ZTChannelDetailInfoBean::description() const {
  // Each field is loaded on its own, so the text is not one snapshot across fields; booleans print
  // as 1 or 0.
  return "{ channelIndex=>" + std::to_string(channelIndex.load()) + ", isIPC=>" + std::to_string(isIPC.load() ? 1 : 0) +
         ", channelName=>" + orNull(channelName()) + ", statusCode=>" + std::to_string(statusCode.load()) +
         ", streamNum=>" + std::to_string(streamNum.load()) + ", cameraTypeCode=>" +
         std::to_string(cameraTypeCode.load()) + ", ipAddress=>" + orNull(ipAddress()) + " }";
}

// ---- ZTPreviewInfoBean

std::string ZTPreviewInfoBean::description() const {
  return "{ streamHandle=>" + std::to_string(streamHandle.load()) + ", lastErrorCode=>" +
         std::to_string(lastErrorCode.load()) + ", liveStreamType=>" + std::to_string(liveStreamType.load()) +
         ", recordingStreamType=>" + std::to_string(recordingStreamType.load()) + ", linkMode=>" +
         std::to_string(linkMode.load()) + " }";
}

// ---- ZTChannelInfoBean

ZTChannelInfoBean::ZTChannelInfoBean()
    : channelDetailInfo_(std::make_shared<ZTChannelDetailInfoBean>()),
      previewInfoBean_(std::make_shared<ZTPreviewInfoBean>()) {}

std::optional<std::string> ZTChannelInfoBean::deviceId() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return deviceId_;
}

void ZTChannelInfoBean::setDeviceId(std::optional<std::string> id) {
  std::lock_guard<std::mutex> g(fieldLock_);
  deviceId_ = std::move(id);
}

std::shared_ptr<ZTChannelDetailInfoBean> ZTChannelInfoBean::channelDetailInfo() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return channelDetailInfo_;
}

void ZTChannelInfoBean::setChannelDetailInfo(std::shared_ptr<ZTChannelDetailInfoBean> info) {
  std::lock_guard<std::mutex> g(fieldLock_);
  channelDetailInfo_ = std::move(info);
}

std::shared_ptr<ZTPreviewInfoBean> ZTChannelInfoBean::previewInfoBean() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return previewInfoBean_;
}

void ZTChannelInfoBean::setPreviewInfoBean(std::shared_ptr<ZTPreviewInfoBean> info) {
  std::lock_guard<std::mutex> g(fieldLock_);
  previewInfoBean_ = std::move(info);
}

tagSYRVEXVideoCfg ZTChannelInfoBean::allStreamInfo() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return allStreamInfo_;
}

void ZTChannelInfoBean::setAllStreamInfo(const tagSYRVEXVideoCfg& cfg) {
  std::lock_guard<std::mutex> g(fieldLock_);
  allStreamInfo_ = cfg;
}

bool ZTChannelInfoBean::isOnline() const {
  const auto detail = channelDetailInfo();
  // Any network status except 0 counts as having a network (the unreported -1 included), and the
  // channel must report status 1.
  return ZTAppStorage::sharedInstance().networkStatus() != 0 && detail && detail->statusCode.load() == 1;
}

bool ZTChannelInfoBean::isSame(const ZTChannelInfoBean& other) const {
  const auto mineId = deviceId();
  const auto theirId = other.deviceId();
  // A missing id on either side means not the same.
  if (!mineId || !theirId || *mineId != *theirId) return false;
  const auto mine = channelDetailInfo();
  const auto theirs = other.channelDetailInfo();
  return mine && theirs && mine->channelIndex.load() == theirs->channelIndex.load();
}

void ZTChannelInfoBean::updateWithNewChannelInfo(const ZTChannelInfoBean& other) {
  // Takes the other channel's detail pointer itself, so later writes through either channel show
  // in both; deviceId, preview and flags stay.
  setChannelDetailInfo(other.channelDetailInfo());
}

std::string ZTChannelInfoBean::description() const {
  const auto detail = channelDetailInfo();
  const auto preview = previewInfoBean();
  return "{ deviceId=>" + orNull(deviceId()) + ", channelDetailInfo=>" + (detail ? detail->description() : "(null)") +
         ", previewInfoBean=>" + (preview ? preview->description() : "(null)") + " }";
}

}  // namespace pelora::app
