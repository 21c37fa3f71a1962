// The app's one door into the device SDK for cameras, recorders and cloud
// devices: start-up, login, logout, the channel list, live view, PTZ, stream
// and alarm-output settings, alarm subscription and alarm events, and the
// stream diagnosis. Class operations only, no state of its own: each takes
// the app's records, makes the SDK call on the caller's thread and writes
// handles, what the device reported and the SDK's reason for a failure
// (`lastErrorCode`) back into them. Callers serialise one device's login,
// logout and channel list with its `loginLock`; the bridge takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/device/zt_device_records.h"
#include "devsdk/include/syrvex_sdk.h"
#include "platform/runtime/loop/queue.h"

namespace pelora::app {

// Posted after every login attempt, successful or not, on the login's
// thread, with {"DeviceId": the device's `deviceId` (std::string)}.
inline constexpr const char* kEventSdkDeviceLogin = "EVENT_SDK_DEVICE_LOGIN";
inline constexpr const char* kDeviceIdKey = "DeviceId";
// Posted on the device library's report thread when the media of a live
// stream ended under it (its connection or session failed), with
// {"PlayHandle": the stream's handle (int32_t)}.
inline constexpr const char* kEventSdkLiveStreamEnded = "EVENT_SDK_LIVE_STREAM_ENDED";
inline constexpr const char* kPlayHandleKey = "PlayHandle";
// The device library's exception type for such an end.
inline constexpr int32_t kExceptionStreamEnded = 400;

// What a live start hands the SDK besides the channel and stream type.
inline constexpr uint32_t kLiveStartDelayCloudMs = 1500;
inline constexpr uint32_t kLiveStartDelayLocalMs = 300;
inline constexpr uint32_t kLivePacketQueueLength = 500;
// The bridge's own code for a live start on a device that is off line or absent.
inline constexpr int32_t kUserNotOnline = 103;
// What a cloud login gives the tunnel to come up, in seconds.
inline constexpr uint32_t kCloudTunnelTimeoutSeconds = 15;
// The toast before a fluent stream the device refused is retried as balanced.
inline constexpr const char* kFluentRetryToast = "当前设备不支持该模式，正在尝试为您切换到均衡模式...";
// The toast of a PTZ move or preset the SDK refused without a reason (code 1).
inline constexpr const char* kPtzUnknownFailureToast = "操作失败，原因未知";
// A camera's own store of its events, asked for over plain HTTP.
inline constexpr const char* kCameraEventPath = "/YAPI/V1.0/Event/LocalInfo";
inline constexpr double kCameraEventTimeoutSeconds = 10;
// More of a camera's reply is not read: an event list is far smaller.
inline constexpr int64_t kCameraEventMaxReplyBytes = 1 << 20;
// What one recorder alarm-log query reads: the first page of 50 records,
// each main type asked for alone, from a day before the start to a day
// after now.
inline constexpr uint32_t kAlarmLogPageSize = 50;
inline constexpr uint32_t kAlarmLogSubType = 257;
inline constexpr int32_t kAlarmLogMarginSeconds = 86400;
// A record search asks for every kind of recording.
inline constexpr uint32_t kRecordSearchFileType = 10;
// The bridge's code for a record search that starts in the future.
inline constexpr int32_t kSearchStartInFuture = 4;
// Two words of the playback request the SDK does not read, sent as always.
inline constexpr uint32_t kPlayBackFixedWord1 = 72;
inline constexpr uint32_t kPlayBackFixedWord2 = 168;

// The commands of SYRVEX_PlayBackControl.
enum ZTPlaybackControlCommand : int32_t {
  ZTPlaybackControlStart = 0,
  ZTPlaybackControlPause = 1,
  ZTPlaybackControlResume = 2,
  ZTPlaybackControlGetTime = 3,
  ZTPlaybackControlSetTime = 4,
  ZTPlaybackControlGetSpeed = 5,
  ZTPlaybackControlSetSpeed = 6,
};

// The serial queue of one channel's PTZ moves (by device key and channel
// index), shared by the device and VMS bridges.
platform::QueueRef ptzQueueOf(const ZTChannelInfoBean& channel);

class ZTSDK {
 public:
  // 0, or the SDK's last error.
  static int32_t init();
  static int32_t setExceptionCB(SYRVEX_ExceptionCB callback);
  // Stops the SDK's threads and frees its context at the program's end
  // (devices logged out first).
  static void cleanup();
  // At a quit's deadline: requests still waiting for a device give up now,
  // later ones at once (the SDK's threads are still running).
  static void abandonRequests();

  static void localLogin(const ZTDeviceInfoRef& device);
  // The cloud host of the chosen site goes to the SDK before every cloud
  // login; texts longer than the SDK's 63-byte fields are cut.
  static void cloudLogin(const ZTDeviceInfoRef& device, const std::string& cloudUsername,
                         const std::string& cloudPassword);
  static void logout(const ZTDeviceInfoRef& device);
  // Appends the device's channels in the device's order; `list` is left
  // as it was when the SDK fails.
  static void queryChannerList(std::vector<ZTChannelInfoRef>& list, const ZTDeviceInfoRef& device);

  static void startLive(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                        SYRVEX_DecodeVideoMediaDataCB videoCallBack, SYRVEX_ParseVideoDataCB recordingCallBack,
                        SYRVEX_DecodeAudioMediaDataCB audioCallBack, SYRVEX_SourceMediaDataCB realDataCallBack);
  static void stopLive(const ZTChannelInfoRef& channel);
  // Stops the stream `handle` that was started for `channel`. The channel's
  // record is another window's when the channel plays there now: its handle
  // and state are then left as they are.
  static void stopLive(const ZTChannelInfoRef& channel, int32_t handle);

  // Record search of the channel between two times: appends the recordings
  // found in the device's order. The preview record's `lastErrorCode` is 0,
  // the SDK's reason, or 4 for a start in the future (nothing asked then);
  // its `recordingStreamTypePlaying` the stream type the search used: a
  // fluent search that finds nothing is retried once as balanced, after the
  // toast a refused fluent live start shows.
  static void queryFindDataList(std::vector<ZTFindData>& list, const ZTChannelInfoRef& channel,
                                const ZTDeviceInfoRef& device, const tagSYRVEXTime& startTime,
                                const tagSYRVEXTime& stopTime);
  // Playback of the last search's stream type between two times; the
  // handle and the outcome go into the preview record. The raw-data callback
  // is not registered: the SDK offers raw data for live handles only.
  static void startPlayBack(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                            const tagSYRVEXTime& startTime, const tagSYRVEXTime& stopTime,
                            SYRVEX_DecodeVideoMediaDataCB useVideoCallBack,
                            SYRVEX_DecodeAudioMediaDataCB andAudioCallBack, SYRVEX_ParseVideoDataCB recordingCallBack,
                            SYRVEX_SourceMediaDataCB realDataCallBack);
  static void stopPlayBack(const ZTChannelInfoRef& channel);
  // One control command: 0, or the SDK's reason. Commands 3 and 5 read into
  // scratch values that are not handed back.
  static int32_t playbackControl(int32_t handle, int32_t command, int64_t offset, int64_t speed,
                                 const tagSYRVEXTime* time);
  // The named controls write a console line each.
  static void playbackControl_Start(int32_t handle);
  static void playbackControl_Pause(int32_t handle);
  static void playbackControl_Resume(int32_t handle);
  // The play time (all zero on failure); the block learns whether it was read.
  static tagSYRVEXTime playbackControl_GetProgess(int32_t handle, const std::function<void(bool)>& compBlock);
  static bool playbackControl_SetProgress(int32_t handle, const tagSYRVEXTime& time);
  static void playbackControl_GetSpeed(int32_t handle, int64_t speed, int32_t len);
  static void playbackControl_SetSpeed(int32_t handle, int64_t speed);
  static bool playbackControl_Stop(int32_t handle);

  // PTZ. A move runs on the channel's own serial queue (the caller returns
  // at once), so one channel's moves and stops reach the device in the order
  // they were made. A refusal is toasted (from the main queue) and kept in
  // the preview record's `lastPtzErrorCode`; its `lastErrorCode` stays 0, so
  // a playing window never turns into an error window over PTZ.
  static void ptzControl(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t command,
                         int32_t stop, int32_t speed);
  // Goes to a preset on the calling thread; a refusal is toasted at once.
  static void ptzPreset(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t presetIndex);

  // Stream and alarm-output settings: true exactly when the SDK answered
  // success; the device's `lastErrorCode` is 0 then, else the SDK's reason.
  // A null configuration pointer answers false with 5 without asking.
  static bool getStreamCapWithDev(const ZTDeviceInfoRef& device, int32_t channel, int32_t* videoCfg);
  static bool getStreamCfgWithDev(const ZTDeviceInfoRef& device, int32_t channel, tagSYRVEXVideoCfg* videoCfg);
  static bool setStreamCfgWithDev(const ZTDeviceInfoRef& device, int32_t channel, tagSYRVEXVideoCfg* videoCfg);
  // Appends one record per output the device reported.
  static bool getAlarmOutCfgWithDev(const ZTDeviceInfoRef& device, std::vector<ZTAlarmOutBean>& alarmList);
  static bool setAlarmOutCfgWithDev(const ZTDeviceInfoRef& device, const ZTAlarmOutBean& alarmBean);

  // Alarm subscription of a recorder reached directly; any other device is
  // left alone, its `lastErrorCode` as it was.
  static void bindAlarmEventWithDevice(const ZTDeviceInfoRef& device);
  static void unbindAlarmEventWithDevice(const ZTDeviceInfoRef& device);

  // Alarm events, appended to the list: a recorder's alarm logs from a day
  // before `startTimestamp`, else the camera's own event store over HTTP
  // (blocks up to 10 s). Failures append nothing and store no code.
  static void queryAlarmEventListWithDevice(const ZTDeviceInfoRef& device, int32_t startTimestamp,
                                            std::vector<ZTAlarmEventBean>& alarmEventList);
  static void queryIPCAlarmEventListWithDevice(const ZTDeviceInfoRef& device,
                                               std::vector<ZTAlarmEventBean>& alarmEventList);
  static void queryNVRAlarmEventListWithDevice(const ZTDeviceInfoRef& device, int32_t startTimestamp,
                                               std::vector<ZTAlarmEventBean>& alarmEventList);
  // One alarm-log query of one main type: at most 50 records.
  static void queryAlarmEventListWithDevice(const ZTDeviceInfoRef& device, const tagSYRVEXTime& startTime,
                                            const tagSYRVEXTime& endTime,
                                            std::vector<ZTAlarmEventBean>& alarmEventList, int32_t mainType);
  // The events of a camera's reply body; none unless it is the envelope
  // with "StatusString" "Succeed" and its "Data" holds an "EventInfo" array.
  static std::vector<ZTAlarmEventBean> cameraEventsFromReply(const std::string& body, const ZTDeviceInfoBean& device);

  // A cloud recorder's firmware upgrade, started in the background.
  static void upgradeCloudDevice(const ZTDeviceInfoRef& device);
  // The device's network test towards the URL (at most 255 bytes of it).
  static void setNetworkDiagnosisWithDeviceInfo(const ZTDeviceInfoRef& device, int64_t packetSize, int64_t packetNum,
                                                int64_t duration, const std::string& urlString);

  // A live stream's bit rate and loss, e.g. "50.0Kbps 1.5%"; empty when
  // the SDK has no figures for the handle.
  static std::string queryStreamDiagnosisWithDevice(int32_t handle);
  // The diagnosis text of a bit rate (bits per second) and packet counts;
  // the VMS bridge words its figures the same way.
  static std::string streamDiagnosisText(double bitRate, uint32_t received, uint32_t lost);
};

}  // namespace pelora::app
