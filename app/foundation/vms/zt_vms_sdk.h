// The app's door into the VMS SDK for video management servers (device
// records with DVRType 2). Class operations without state of their own: each
// fills the SDK's records from the app's records, calls the SDK on the
// caller's thread (a PTZ move excepted) and writes the outcome back: the
// login handle into the device's `userId2`, the play handle into the preview
// record's `streamHandle2`, the lists as the VMS records, found recordings
// and alarm logs as the app's records, and the SDK's last error into a
// `lastErrorCode`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/sdk/zt_sdk.h"  // the login notification both bridges post
#include "app/foundation/vms/zt_in_vms_records.h"
#include "vmssdk/include/survms_sdk.h"

namespace pelora::app {

// A failed PTZ move or preset, with {"lastErrorCode": int32_t}.
inline constexpr const char* kEventPtzControlError = "EVENT_PTZ_CONTROL_ERROR";

class ZTVmsSDK {
 public:
  static int32_t init();
  static int32_t setExceptionCB(SURVMS_ExceptionCallBack callback);
  // Stops the SDK's threads at the program's end.
  static void cleanup();

  static void localLogin(const ZTDeviceInfoRef& device);
  static void logout(const ZTDeviceInfoRef& device);

  static std::vector<ZTInVmsOrganizationRef> inVmsOrganizationListBydeviceInfo(const ZTDeviceInfoRef& device);
  static std::vector<ZTInVmsDeviceInfoRef> inVmsDeviceInfoListBydeviceInfo(const ZTDeviceInfoRef& device,
                                                                          int32_t type);
  static std::vector<ZTInVmsChannelInfoRef> inVmsChannelInfoListBydeviceInfo(const ZTDeviceInfoRef& device);

  // The live and playback pages hand over the same four callback positions
  // as for the device SDK, but the VMS SDK's media come in other shapes: the
  // function in the `videoCallBack` position takes parsed frames and the one
  // in the `recordingCallBack` position decoded pictures (the pages draw
  // VMS pictures from their recording path). Typed as the SDK's own callback
  // types so a function of the wrong kind cannot be passed. The raw-data
  // callback is not registered: the VMS pages have no use for it.
  static void startLive(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                        SURVMS_PlayParseCallBack videoCallBack, SURVMS_PlayDecodeVideoCallBack recordingCallBack,
                        SURVMS_PlayDecodeAudioCallBack audioCallBack, SURVMS_PlayDataCallBack realDataCallBack);
  static void stopLive(const ZTChannelInfoRef& channel);
  // Stops the stream `play` that was started for `channel`, leaving the
  // channel's record alone when another stream of it is the record's now.
  static void stopLive(const ZTChannelInfoRef& channel, ZTVmsHandle play);

  static void queryFindDataList(std::vector<ZTFindData>& list, const ZTChannelInfoRef& channel,
                                const ZTDeviceInfoRef& device, const tagSYRVEXTime& startTime,
                                const tagSYRVEXTime& stopTime);

  static void startPlayBack(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                            const tagSYRVEXTime& startTime, const tagSYRVEXTime& stopTime,
                            SURVMS_PlayParseCallBack videoCallBack, SURVMS_PlayDecodeVideoCallBack recordingCallBack,
                            SURVMS_PlayDecodeAudioCallBack audioCallBack, SURVMS_PlayDataCallBack realDataCallBack);
  static bool stopPlayback(const ZTChannelInfoRef& channel);
  static void playbackControl_Play(const ZTChannelInfoRef& channel);
  static void playbackControl_Pause(const ZTChannelInfoRef& channel);
  static void playbackControl_Resume(const ZTChannelInfoRef& channel);
  static void playbackControl_SetSpeed(const ZTChannelInfoRef& channel, int64_t speed);
  static tagSYRVEXTime playbackControl_GetProgess(const ZTChannelInfoRef& channel,
                                                  const std::function<void(bool)>& compBlock);

  static void queryAlarmEventListWithDevice(const ZTDeviceInfoRef& device, int32_t startTimestamp,
                                            std::vector<ZTAlarmEventBean>& alarmEventList);

  // Runs on the channel's own serial queue, so one channel's moves keep
  // their order; a failure is posted from the main queue.
  static void ptzControl(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t command,
                         int32_t speed);
  // On the calling thread; a failure is posted before it returns.
  static void ptzPreset(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t presetIndex);

  static std::string queryStreamDiagnosisWithChannelInfo(const ZTChannelInfoRef& channel);

  // The app's stream types (1 clear, 2 balanced, 3 fluent) as VMS stream
  // numbers (0 main, 1 sub, 2 third).
  static uint32_t vmsStreamNumber(int32_t appStreamType);
  // A VMS device's kind from the server's sub-type.
  static int32_t devTypeFromSubType(uint32_t subType);
  // The first alarm-log condition: the start stamp right-aligned in ten places.
  static tagSURVMSAlarmFindCond alarmFindCond(int32_t startTimestamp);
};

}  // namespace pelora::app
