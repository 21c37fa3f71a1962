// The app's one door into the device SDK for cameras, recorders and cloud
// devices: start-up, login, logout, the channel list and live view. Class
// operations only, no state of its own: each takes the app's records, makes
// the SDK call on the caller's thread and writes handles, what the device
// reported and the SDK's reason for a failure (`lastErrorCode`) back into
// them. Callers serialise one device's login, logout and channel list with
// its `loginLock`; the bridge takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "devsdk/include/syrvex_sdk.h"

namespace pelora::app {

// Posted after every login attempt, successful or not, on the login's
// thread, with {"DeviceId": the device's `deviceId` (std::string)}.
inline constexpr const char* kEventSdkDeviceLogin = "EVENT_SDK_DEVICE_LOGIN";
inline constexpr const char* kDeviceIdKey = "DeviceId";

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

class ZTSDK {
 public:
  // 0, or the SDK's last error.
  static int32_t init();
  static int32_t setExceptionCB(SYRVEX_ExceptionCB callback);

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
};

}  // namespace pelora::app
