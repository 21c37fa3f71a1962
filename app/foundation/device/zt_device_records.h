// The records every screen, model and bridge passes around: the device (a
// local, cloud or VMS device), its channels with what the device says about
// them and their play state, and the small error, alarm-output and
// found-recording records.
//
// Devices and channels are shared by the main thread, background tasks and
// the SDKs' callback threads, so they live behind shared pointers. Numbers
// and flags that one thread writes and another reads are atomics; texts and
// wrapped records are swapped whole under the record's own small lock (a
// wrapped local or cloud record is never changed in place: a setter writes a
// changed copy, so a reader's snapshot stays as it was).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/device/zt_cloud_device_records.h"
#include "devsdk/include/syrvex_sdk.h"

namespace pelora::app {

// The VMS SDK's handles are pointer-sized; 0 means none.
using ZTVmsHandle = intptr_t;

class ZTDeviceInfoBean {
 public:
  ZTDeviceInfoBean() = default;
  ZTDeviceInfoBean(const ZTDeviceInfoBean&) = delete;
  ZTDeviceInfoBean& operator=(const ZTDeviceInfoBean&) = delete;

  // The device's key: the local record's rowid in decimal, else the cloud
  // record's serial number; none without either. Always derived.
  std::optional<std::string> deviceId() const;

  std::shared_ptr<const ZTLocalDeviceInfoBean> localDeviceInfo() const;
  void setLocalDeviceInfo(std::shared_ptr<const ZTLocalDeviceInfoBean> info);
  std::shared_ptr<const ZTCloudDeviceInfoBean> cloudDeviceInfo() const;
  void setCloudDeviceInfo(std::shared_ptr<const ZTCloudDeviceInfoBean> info);

  // Serialises this device's login, logout and channel refresh (not recursive).
  std::mutex& loginLock() { return loginLock_; }

  std::atomic<bool> alreadyLoginFlag{false};
  std::atomic<int32_t> userId{-1};        // device SDK login; -1 none
  std::atomic<ZTVmsHandle> userId2{0};    // VMS SDK login; 0 none
  // A number of its own for each successful login, never used twice in the
  // process: what tells one session from the next. The VMS SDK's handle is
  // a session's address, which a later session may be given again.
  std::atomic<uint64_t> loginNumber{0};
  // A successful login records its handle and takes its new number as one
  // step, so `loginSession` never pairs a new handle with the old number.
  void noteLogin(int32_t newUserId);
  void noteVmsLogin(ZTVmsHandle newUserId2);
  // The number of the session the device holds (0: none), its handle and
  // its number read as one.
  uint64_t loginSession() const;
  // Tests only: runs on a login's thread as its successful login records
  // its session; empty (none) by default.
  using LoginRecordHook = std::function<void(const ZTDeviceInfoBean& device)>;
  static void setLoginRecordHook(LoginRecordHook hook);
  std::atomic<int32_t> lastErrorCode{0};  // of the last bridge call for this device
  std::atomic<int32_t> IPChanNum{0};
  std::atomic<int32_t> linkMode{1};
  std::atomic<bool> isSelected{false};
  std::atomic<bool> isSelectedInFavorites{false};

  // 0 camera, 1 recorder, 2 VMS server: the local record's, else the cloud
  // record's, else 0; written into the local record, else the cloud record.
  int32_t DVRType() const;
  void setDVRType(int32_t type);
  // 1 clear, 2 balanced, 3 fluent: the local record's when there is one
  // (written there and to the device's own copy), else the device's copy.
  int32_t liveStreamType() const;
  void setLiveStreamType(int32_t type);
  int32_t recordingStreamType() const;
  void setRecordingStreamType(int32_t type);

  std::optional<std::string> getDeviceName() const;
  // Holds a login handle of the SDK that serves its kind.
  bool isDeviceOnLine() const;
  bool isCloudDevice() const;
  bool isShareDevice() const;
  bool isDemoDevice() const;
  bool isSame(const ZTDeviceInfoBean& other) const;
  // The wrapped record's description (passwords as "***"), or "未知设备".
  std::string description() const;

 private:
  mutable std::mutex fieldLock_;
  // A login's handle and number are written and read together under it.
  mutable std::mutex sessionLock_;
  std::shared_ptr<const ZTLocalDeviceInfoBean> local_;
  std::shared_ptr<const ZTCloudDeviceInfoBean> cloud_;
  int32_t liveStreamType_ = 3;
  int32_t recordingStreamType_ = 3;
  std::mutex loginLock_;
};

// What the device reports about one channel. After an update two channel
// records may share one of these.
class ZTChannelDetailInfoBean {
 public:
  ZTChannelDetailInfoBean() = default;
  ZTChannelDetailInfoBean(const ZTChannelDetailInfoBean&) = delete;
  ZTChannelDetailInfoBean& operator=(const ZTChannelDetailInfoBean&) = delete;

  std::atomic<int32_t> channelIndex{0};
  std::atomic<bool> isIPC{true};
  // 0 a one-channel camera's (and the demo's), 1 from a channel list, 2 a VMS channel.
  std::atomic<int32_t> DVRType{0};
  std::atomic<int32_t> statusCode{0};  // 1 on line, else 0
  std::atomic<int32_t> streamNum{0};
  std::atomic<int32_t> cameraTypeCode{0};

  std::optional<std::string> channelName() const;
  void setChannelName(std::optional<std::string> name);
  std::optional<std::string> ipAddress() const;
  void setIpAddress(std::optional<std::string> address);

  std::string description() const;

 private:
  mutable std::mutex fieldLock_;
  std::optional<std::string> channelName_;
  std::optional<std::string> ipAddress_;
};

// A channel's play state: the running live view's or playback's handles and
// the last outcomes. The SDKs' callbacks find their window by these handles.
class ZTPreviewInfoBean {
 public:
  ZTPreviewInfoBean() = default;
  ZTPreviewInfoBean(const ZTPreviewInfoBean&) = delete;
  ZTPreviewInfoBean& operator=(const ZTPreviewInfoBean&) = delete;

  std::atomic<int32_t> streamHandle{0};
  std::atomic<ZTVmsHandle> streamHandle2{0};
  std::atomic<int32_t> lastErrorCode{0};
  std::atomic<int32_t> lastPtzErrorCode{0};
  std::atomic<int32_t> loadingTimeOutCnt{0};
  std::atomic<int32_t> liveStreamType{3};
  std::atomic<int32_t> liveStreamTypePlaying{0};
  std::atomic<int32_t> recordingStreamTypePlaying{0};
  std::atomic<int32_t> recordingStreamType{3};
  std::atomic<int32_t> linkMode{1};

  std::string description() const;
};

class ZTChannelInfoBean {
 public:
  ZTChannelInfoBean();
  ZTChannelInfoBean(const ZTChannelInfoBean&) = delete;
  ZTChannelInfoBean& operator=(const ZTChannelInfoBean&) = delete;

  std::optional<std::string> deviceId() const;
  void setDeviceId(std::optional<std::string> id);
  std::shared_ptr<ZTChannelDetailInfoBean> channelDetailInfo() const;
  void setChannelDetailInfo(std::shared_ptr<ZTChannelDetailInfoBean> info);
  std::shared_ptr<ZTPreviewInfoBean> previewInfoBean() const;
  void setPreviewInfoBean(std::shared_ptr<ZTPreviewInfoBean> info);

  std::atomic<bool> isSelected{false};
  std::atomic<bool> isSelectedInFavorites{false};
  std::atomic<bool> isNvrStreamCapSupport{false};
  std::atomic<bool> isIpcStreamCapSupport{false};
  std::atomic<int64_t> totalStreamCap{0};
  std::atomic<int64_t> mainStreamCap{0};
  std::atomic<int64_t> secondStreamCap{0};
  std::atomic<int64_t> remainStreamCap{0};
  std::atomic<bool> isThirdStreamSupport{false};

  // Read and written as one whole value.
  tagSYRVEXVideoCfg allStreamInfo() const;
  void setAllStreamInfo(const tagSYRVEXVideoCfg& cfg);

  // Reported on line while the app has a network (not yet reported counts as one).
  bool isOnline() const;
  // Same device and channel index.
  bool isSame(const ZTChannelInfoBean& other) const;
  // Takes over the other channel's detail record itself (shared, not
  // copied); everything else stays.
  void updateWithNewChannelInfo(const ZTChannelInfoBean& other);
  std::string description() const;

 private:
  mutable std::mutex fieldLock_;
  std::optional<std::string> deviceId_;
  std::shared_ptr<ZTChannelDetailInfoBean> channelDetailInfo_;
  std::shared_ptr<ZTPreviewInfoBean> previewInfoBean_;
  tagSYRVEXVideoCfg allStreamInfo_{};
};

using ZTDeviceInfoRef = std::shared_ptr<ZTDeviceInfoBean>;
using ZTChannelInfoRef = std::shared_ptr<ZTChannelInfoBean>;

// Filled only on failure; -1000 is the app's own for a device it cannot log
// in from its record, every other code a library's.
struct ZTError {
  int32_t code = 0;
  std::optional<std::string> message;
};

// An alarm output: the device SDK's eight-byte resource code, field by field.
struct ZTAlarmOutBean {
  int32_t deviceType = 0;
  int32_t deviceIndex = 0;
  int32_t chlIndex = 0;
  int32_t reserved = 0;
  int32_t resType = 0;
  int32_t slotID = 0;
  int32_t portID = 0;
  int32_t chlID = 0;
  bool isActive = false;
};

// One recording a record search found; `selectTime` is where in it the
// playback page starts.
struct ZTFindData {
  std::optional<std::string> fileName;
  tagSYRVEXTime startTime{};
  tagSYRVEXTime stopTime{};
  tagSYRVEXTime selectTime{};
  int32_t fileType = 0;
};

}  // namespace pelora::app
