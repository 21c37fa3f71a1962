// ZTSDK's live controls, device settings, alarm subscription, alarm events
// and the stream diagnosis.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_camera_events.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/threading/thread_hops.h"
#include "app/foundation/toast/klor_toast.h"
#include "common/clock.h"
#include "platform/runtime/http/http_client.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

namespace {

constexpr const char* kPtzControlName = "+[ZTSDK ptzControl:withDeviceInfo:useCommand:andOptionTag:inSpeed:]";
// The preset command that ptzPreset hands the SDK together with the preset index.
constexpr int32_t kPresetGoTo = 2;

int32_t lastError() { return static_cast<int32_t>(SYRVEX_GetLastError()); }

// A null device gives -1, the user id a failed login leaves behind, so the SDK call still runs and
// reports its own error.
int32_t userOf(const ZTDeviceInfoRef& device) { return device ? device->userId.load() : -1; }

int32_t channelIndexOf(const ZTChannelInfoBean& channel) {
  const auto detail = channel.channelDetailInfo();
  // A channel without a detail record counts as channel 0, both in SDK calls and in the PTZ queue
  // key.
  return detail ? detail->channelIndex.load() : 0;
}

// The device's outcome of a settings call: 0, or the SDK's reason.
bool settle(const ZTDeviceInfoRef& device, int32_t ret) {
  const bool ok = ret == TRUE;
  // The return value follows the SDK alone; a null device only skips storing the code. The error
  // is read right after the call so that no later SDK call on this thread replaces it.
  if (device) device->lastErrorCode = ok ? 0 : lastError();
  return ok;
}

// A refused PTZ move or preset, as the user sees it.
void showPtzError(int32_t code) {
  // SYRVEX_E_FAILED carries no reason, so it gets the fixed toast; every other code is worded
  // through ZTCodeManager.
  if (code == SYRVEX_E_FAILED)
    KLORToast::showWithText(platform::localized(kPtzUnknownFailureToast));
  else
    KLORToast::showErrorWithText(ZTCodeManager::errorStringByCode(code));
}

template <size_t N>
std::string fixedText(const char (&field)[N]) {
  // strnlen stops at N, so a field that fills its whole array without a NUL still yields at most N
  // characters.
  return std::string(field, strnlen(field, N));
}


// Whole seconds of the wall clock, with the fraction dropped.
int32_t nowSeconds() { return static_cast<int32_t>(pelora::clock().wall_ms() / 1000); }

}  // namespace

platform::QueueRef ptzQueueOf(const ZTChannelInfoBean& channel) {
  // There is one queue per device and channel: device "7", channel 2 gives the key "ptz.7.2".
  // Channels whose device has no id share the key "ptz..2" for index 2.
  return serialQueueForKey("ptz." + channel.deviceId().value_or("") + "." + std::to_string(channelIndexOf(channel)));
}

void ZTSDK::ptzControl(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t command, int32_t stop,
                       int32_t speed) {
  if (!channel) return;
  PELORA_LOG_VERBOSE("[[%s [Line %d]\n\tchannelInfo : %s | PTZCommand : %d | stop : %d | speed : %d", kPtzControlName,
                     __LINE__, channel->description().c_str(), command, stop, speed);
  PELORA_LOG_INFO("PTZCommand[0x%x], stop[%d], speed[%d]", static_cast<unsigned>(command), stop, speed);
  // Each move on its channel's serial queue: a stop queued right after its
  // move cannot overtake it, as it could on a concurrent queue.
  ptzQueueOf(*channel)->async([channel, user = userOf(device), index = channelIndexOf(*channel), command, stop, speed] {
    const auto p = channel->previewInfoBean();
    if (SYRVEX_PTZControl(user, index, command, stop, speed) == TRUE) {
      p->lastErrorCode = 0;
      PELORA_LOG_VERBOSE("]]%s [Line %d]\n\tlastErrorCode : %d", kPtzControlName, __LINE__, 0);
      return;
    }
    const int32_t e = lastError();
    // This block runs on the PTZ queue, so the toast hops to the main thread with the code
    // captured by value.
    postMainThread([e] { showPtzError(e); });
    p->lastPtzErrorCode = e;
    p->lastErrorCode = 0;
  });
}

void ZTSDK::ptzPreset(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t presetIndex) {
  if (!channel) return;
  const auto p = channel->previewInfoBean();
  // Unlike ptzControl, this blocks the caller until the SDK answers and uses no queue, so presets
  // are not ordered with queued moves.
  if (SYRVEX_PTZPreset(userOf(device), channelIndexOf(*channel), kPresetGoTo, presetIndex) == TRUE) {
    p->lastErrorCode = 0;
    return;
  }
  const int32_t e = lastError();
  // There is no main-thread hop here: the toast is shown on the calling thread.
  showPtzError(e);
  p->lastPtzErrorCode = e;
  p->lastErrorCode = 0;
}

bool ZTSDK::getStreamCapWithDev(const ZTDeviceInfoRef& device, int32_t channel, int32_t* videoCfg) {
  // A missing output buffer fails before the SDK is asked and stores SYRVEX_E_INVALID_PARAM on a
  // device that exists; the two functions below guard the same way.
  if (videoCfg == nullptr) {
    if (device) device->lastErrorCode = SYRVEX_E_INVALID_PARAM;
    return false;
  }
  return settle(device, SYRVEX_GetStreamCap(userOf(device), channel, videoCfg));
}

bool ZTSDK::getStreamCfgWithDev(const ZTDeviceInfoRef& device, int32_t channel, tagSYRVEXVideoCfg* videoCfg) {
  if (videoCfg == nullptr) {
    if (device) device->lastErrorCode = SYRVEX_E_INVALID_PARAM;
    return false;
  }
  return settle(device, SYRVEX_GetStreamCfg(userOf(device), channel, videoCfg));
}

bool ZTSDK::setStreamCfgWithDev(const ZTDeviceInfoRef& device, int32_t channel, tagSYRVEXVideoCfg* videoCfg) {
  if (videoCfg == nullptr) {
    if (device) device->lastErrorCode = SYRVEX_E_INVALID_PARAM;
    return false;
  }
  return settle(device, SYRVEX_SetStreamCfg(userOf(device), channel, videoCfg));
}

bool ZTSDK::getAlarmOutCfgWithDev(const ZTDeviceInfoRef& device, std::vector<ZTAlarmOutBean>& alarmList) {
  // About 10 KiB: off the (main) caller's stack.
  auto list = std::make_unique<tagSYRVEXAlarmOutList>();
  if (!settle(device, SYRVEX_GetAlarmOutTrigger(userOf(device), list.get()))) return false;
  // The device's count is trusted only up to astAlarmOut's capacity, so an oversized dwSize cannot
  // read past the array.
  const size_t n = std::min<size_t>(list->dwSize, std::size(list->astAlarmOut));
  for (size_t i = 0; i < n; ++i) {
    const tagSYRVEXAlarmOutInfo& o = list->astAlarmOut[i];
    ZTAlarmOutBean bean;
    bean.deviceType = o.stResCode.deviceType;
    bean.deviceIndex = o.stResCode.deviceIndex;
    bean.chlIndex = o.stResCode.chlIndex;
    bean.reserved = o.stResCode.reserved;
    bean.resType = o.stResCode.resType;
    bean.slotID = o.stResCode.slotID;
    bean.portID = o.stResCode.portID;
    bean.chlID = o.stResCode.chlID;
    bean.isActive = o.bIsActive != 0;
    alarmList.push_back(bean);
  }
  return true;
}

bool ZTSDK::setAlarmOutCfgWithDev(const ZTDeviceInfoRef& device, const ZTAlarmOutBean& alarmBean) {
  tagSYRVEXResCode code{};
  // Each field is narrowed to 8 bits, so a value such as 257 arrives as 1.
  code.deviceType = static_cast<uint8_t>(alarmBean.deviceType);
  code.deviceIndex = static_cast<uint8_t>(alarmBean.deviceIndex);
  code.chlIndex = static_cast<uint8_t>(alarmBean.chlIndex);
  code.reserved = static_cast<uint8_t>(alarmBean.reserved);
  code.resType = static_cast<uint8_t>(alarmBean.resType);
  code.slotID = static_cast<uint8_t>(alarmBean.slotID);
  code.portID = static_cast<uint8_t>(alarmBean.portID);
  code.chlID = static_cast<uint8_t>(alarmBean.chlID);
  // isActive goes to the SDK as 1 or 0, and the outcome lands in the device's lastErrorCode
  // through settle.
  return settle(device, SYRVEX_SetAlarmOutTrigger(userOf(device), &code, alarmBean.isActive ? 1 : 0));
}

void ZTSDK::bindAlarmEventWithDevice(const ZTDeviceInfoRef& device) {
  // Cameras and cloud devices report alarms their own ways.
  if (!device || device->DVRType() != 1 || device->isCloudDevice()) return;
  // The result is kept only in lastErrorCode; callers learn of a failure from there.
  settle(device, SYRVEX_BindAlarmNotify(device->userId.load()));
}

void ZTSDK::unbindAlarmEventWithDevice(const ZTDeviceInfoRef& device) {
  if (!device || device->DVRType() != 1 || device->isCloudDevice()) return;
  settle(device, SYRVEX_UnbindAlarmNotify(device->userId.load()));
}

void ZTSDK::queryAlarmEventListWithDevice(const ZTDeviceInfoRef& device, int32_t startTimestamp,
                                          std::vector<ZTAlarmEventBean>& alarmEventList) {
  if (!device) return;
  // DVRType 1, the recorder kind a login leaves, reads the SDK alarm log. Every other kind asks
  // the camera's HTTP event store.
  if (device->DVRType() == 1)
    queryNVRAlarmEventListWithDevice(device, startTimestamp, alarmEventList);
  else
    queryIPCAlarmEventListWithDevice(device, alarmEventList);
}

void ZTSDK::queryNVRAlarmEventListWithDevice(const ZTDeviceInfoRef& device, int32_t startTimestamp,
                                             std::vector<ZTAlarmEventBean>& alarmEventList) {
  if (!device) return;
  // Both ends in 64 bits first: a start near the end of the 32-bit range
  // must not wrap into the past.
  const auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // For example, a start of 100 gives 100 - 86400 = -86300, which stays as it is. A start 100
  // above INT32_MIN would fall below the range and is held at INT32_MIN; likewise the end is held
  // at INT32_MAX.
  const tagSYRVEXTime begin =
      ZTPublicUtil::getTimeStructWithTimestamp(clamp32(int64_t{startTimestamp} - kAlarmLogMarginSeconds));
  const tagSYRVEXTime end =
      ZTPublicUtil::getTimeStructWithTimestamp(clamp32(int64_t{nowSeconds()} + kAlarmLogMarginSeconds));
  // Main types 1 and 2 are queried one after the other into the same list, with type 1's records
  // first; each gives at most one page.
  queryAlarmEventListWithDevice(device, begin, end, alarmEventList, 1);
  queryAlarmEventListWithDevice(device, begin, end, alarmEventList, 2);
}

void ZTSDK::queryAlarmEventListWithDevice(const ZTDeviceInfoRef& device, const tagSYRVEXTime& startTime,
                                          const tagSYRVEXTime& endTime, std::vector<ZTAlarmEventBean>& alarmEventList,
                                          int32_t mainType) {
  if (!device) return;
  tagSYRVEXAlarmLogCond cond{};
  cond.dwMainType = static_cast<uint32_t>(mainType);
  cond.dwSubType = kAlarmLogSubType;
  cond.stBeginTime = startTime;
  cond.stEndTime = endTime;
  // Page size 50 and page 1, so records beyond the first 50 of a type are not fetched.
  uint32_t paging[2] = {kAlarmLogPageSize, 1};
  // The SDK writes the records it returned and the device's total.
  uint32_t out[2] = {0, 0};
  // The buffer has room for a whole page and is sized by the same constant as the page size the
  // SDK is asked for.
  std::vector<tagSYRVEXAlarmLogInfo> logs(kAlarmLogPageSize);
  // A refused query leaves the list as it was.
  if (SYRVEX_FindLog(device->userId.load(), &cond, paging, out, logs.data()) != TRUE) return;
  const auto deviceId = device->deviceId();
  const auto deviceName = device->getDeviceName();
  const std::string uid = ZTAppStorage::sharedInstance().readUserId();
  // out[0] counts the records the SDK wrote. It is capped at the buffer's 50 entries, so a larger
  // count cannot read past it.
  const size_t n = std::min<size_t>(out[0], logs.size());
  for (size_t i = 0; i < n; ++i) {
    const tagSYRVEXAlarmLogInfo& log = logs[i];
    ZTAlarmEventBean event;
    event.uid = uid;
    event.mainType = static_cast<int32_t>(log.dwMainType);
    event.subType = static_cast<int32_t>(log.dwSubType);
    event.channelIndex = static_cast<int32_t>(log.dwChannelID);
    event.deviceId = deviceId;
    event.deviceName = deviceName;
    event.timestamp = ZTPublicUtil::getTimestampWithTimeStruct(log.stTime);
    event.userName = fixedText(log.szUserName);
    event.userAddr = fixedText(log.szUserAddr);
    const auto channel =
        ZTChannelInfoManger::sharedInstance().channelInfoWithDeviceId(deviceId.value_or(""), event.channelIndex);
    const auto detail = channel ? channel->channelDetailInfo() : nullptr;
    event.channelName = detail ? detail->channelName().value_or("") : std::string();
    alarmEventList.push_back(std::move(event));
  }
}

std::vector<ZTAlarmEventBean> ZTSDK::cameraEventsFromReply(const std::string& body, const ZTDeviceInfoBean& device) {
  std::vector<ZTAlarmEventBean> events;
  const std::vector<ZTCameraEvent> found = cameraEventsFromJSON(body);
  // An unusable body returns before the user id is read from storage.
  if (found.empty()) return events;
  const auto deviceId = device.deviceId();
  const auto deviceName = device.getDeviceName();
  const std::string uid = ZTAppStorage::sharedInstance().readUserId();
  for (const ZTCameraEvent& e : found) {
    ZTAlarmEventBean event;
    event.deviceId = deviceId;
    event.deviceName = deviceName;
    event.uid = uid;
    // Every camera event is filed under main type 1, and only the subtype comes from the reply.
    // Channel name, user name and address are not set.
    event.mainType = 1;
    event.subType = e.subType;
    event.channelIndex = e.channel;
    event.timestamp = e.time;
    events.push_back(std::move(event));
  }
  return events;
}

void ZTSDK::queryIPCAlarmEventListWithDevice(const ZTDeviceInfoRef& device,
                                             std::vector<ZTAlarmEventBean>& alarmEventList) {
  if (!device) return;
  std::string host;
  if (device->isCloudDevice()) {
    // Through the address the login reaches the device at (a tunnel's local end).
    tagSYRVEXDevHttpAddr addr{};
    if (SYRVEX_GetDeviceHttpAddr(device->userId.load(), &addr) != TRUE) return;
    host = fixedText(addr.szIPAddr) + ":" + std::to_string(addr.dwPort);
  } else {
    const auto local = device->localDeviceInfo();
    // A local device is asked at its stored address as it stands, with no port appended here.
    host = local ? local->ip.value_or("") : std::string();
  }
  platform::HttpRequest request;
  request.url = "http://" + host + kCameraEventPath;
  request.timeout_seconds = kCameraEventTimeoutSeconds;
  request.max_reply_bytes = kCameraEventMaxReplyBytes;
  const platform::HttpResponse reply = platform::http_perform(request);
  // An empty body adds nothing, and a body that is not the expected envelope adds nothing either,
  // through cameraEventsFromReply.
  if (reply.body.empty()) return;
  for (auto& e : cameraEventsFromReply(reply.body, *device)) alarmEventList.push_back(std::move(e));
}

void ZTSDK::upgradeCloudDevice(const ZTDeviceInfoRef& device) {
  if (!device) return;
  // The upgrade is only requested here; the SDK's answer goes to lastErrorCode.
  settle(device, SYRVEX_UpgradeDevice(device->userId.load()));
}

void ZTSDK::setNetworkDiagnosisWithDeviceInfo(const ZTDeviceInfoRef& device, int64_t packetSize, int64_t packetNum,
                                              int64_t duration, const std::string& urlString) {
  if (!device) return;
  tagSYRVEXNetworkDiag diag{};
  diag.dwPacketSize = static_cast<uint32_t>(packetSize);
  diag.dwPacketNum = static_cast<uint32_t>(packetNum);
  diag.dwDuration = static_cast<uint32_t>(duration);
  // diag was zeroed and at most one byte less than szURL is copied, so the URL stays
  // NUL-terminated; a longer one is cut.
  std::memcpy(diag.szURL, urlString.data(), std::min(urlString.size(), sizeof diag.szURL - 1));
  settle(device, SYRVEX_SetNetworkDiag(device->userId.load(), &diag));
}

std::string ZTSDK::streamDiagnosisText(double bitRate, uint32_t received, uint32_t lost) {
  // bitRate is in bits per second. 51200 gives k = 50 and "50.0Kbps", 204800 gives "200Kbps", and
  // 2097152 gives k = 2048 and "2.00Mbps".
  const double k = bitRate / 1024;
  char text[64];
  if (k < 100)
    std::snprintf(text, sizeof text, "%.1fKbps", k);
  else if (k < 1000)
    std::snprintf(text, sizeof text, "%.0fKbps", k);
  else
    std::snprintf(text, sizeof text, "%.2fMbps", k / 1024);
  std::string out = text;
  // The loss part appears only when something was lost: 3 lost of 200 received appends " 1.5%".
  if (lost != 0) {
    // Losses without a packet received are a whole loss, not a division by 0.
    const double percent = received == 0 ? 100.0 : static_cast<double>(lost) / received * 100;
    std::snprintf(text, sizeof text, " %.1f%%", percent);
    out += text;
  }
  return out;
}

std::string ZTSDK::queryStreamDiagnosisWithDevice(int32_t handle) {
  tagSYRVEXStreamDiag diag{};
  // An empty text tells the caller the SDK has no figures for this handle.
  if (SYRVEX_GetStreamDiagnosis(handle, &diag) != TRUE) return "";
  return streamDiagnosisText(diag.dwBitRate, diag.dwLost1, diag.dwLost2);
}

}  // namespace pelora::app
