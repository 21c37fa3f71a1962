/*
 * Wraps the SURVMS C library for VMS servers. It covers login and logout, walks of a server's
 * organisation, device and channel lists into registry records, live and playback streams, record
 * search, playback controls, alarm log search, PTZ and stream diagnosis. Most entries read the SDK
 * handles from the app's device and preview objects through helpers that turn a null object into
 * handle 0. They write outcomes back into those objects' lastErrorCode. List reads open a find
 * handle, loop the Next call into one struct cleared between rounds, and close the handle where
 * the SDK has a close call.
 */
#include "app/foundation/vms/zt_vms_sdk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::app {
namespace {

#define VMS_CONSOLE(...) PELORA_LOG_INFO(__VA_ARGS__)

// At most `limit` bytes of the text, NUL-terminated in the cleared field.
template <size_t N>
void copyField(char (&field)[N], const std::optional<std::string>& text, size_t limit) {
  // N > 64 guarantees N - 1 >= 64, so with a limit of 64 at least one cleared byte always stays as
  // the terminator.
  static_assert(N > 64);
  if (!text) return;
  // No NUL is written, so the field must arrive cleared. An 80-byte name with limit 64 copies its
  // first 64 bytes.
  std::memcpy(field, text->data(), std::min({text->size(), limit, N - 1}));
}

// Up to the first NUL or the end of the field, whichever comes first.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to the end without a NUL is never read past.
  return std::string(field, strnlen(field, N));
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Null-tolerant accessors: a missing channel, preview, detail or device yields null or handle 0,
// which the SDK calls then refuse.
std::shared_ptr<ZTPreviewInfoBean> previewOf(const ZTChannelInfoRef& channel) {
  return channel ? channel->previewInfoBean() : nullptr;
}

uint32_t channelIndexOf(const ZTChannelInfoRef& channel) {
  auto detail = channel ? channel->channelDetailInfo() : nullptr;
  return detail ? static_cast<uint32_t>(detail->channelIndex.load()) : 0;
}

SURVMS_UserHandle userOf(const ZTDeviceInfoRef& device) {
  return device ? static_cast<SURVMS_UserHandle>(device->userId2.load()) : 0;
}

SURVMS_PlayHandle playOf(const std::shared_ptr<ZTPreviewInfoBean>& p) {
  return p ? static_cast<SURVMS_PlayHandle>(p->streamHandle2.load()) : 0;
}

void postPtzError(int32_t code) {
  platform::NotificationCenter::default_center().post(kEventPtzControlError, {},
                                                      {{"lastErrorCode", std::any(code)}});
}

// The three media registrations of a live or playback stream; a failed one
// is only logged.
void registerCallbacks(SURVMS_PlayHandle h, SURVMS_PlayParseCallBack parse, SURVMS_PlayDecodeVideoCallBack picture,
                       SURVMS_PlayDecodeAudioCallBack audio) {
  // Each registration is attempted even when an earlier one failed.
  if (!SURVMS_SetPlayParseCB(h, parse, 1, nullptr))
    VMS_CONSOLE("SURVMS_SetPlayParseCB error %d", SURVMS_GetLastError());
  if (!SURVMS_SetPlayDecodeVideoCB(h, picture, 1, nullptr))
    VMS_CONSOLE("SURVMS_SetPlayDecodeVideoCB error %d", SURVMS_GetLastError());
  if (!SURVMS_SetPlayDecodeAudioCB(h, audio, 1, nullptr))
    VMS_CONSOLE("SURVMS_SetPlayDecodeAudioCB error %d", SURVMS_GetLastError());
}

// The outcome of a live or playback start into the channel's play state:
// the SDK's code on failure, else the callbacks registered and the handle.
void takeStream(ZTPreviewInfoBean& p, SURVMS_PlayHandle h, const char* call,
                std::chrono::steady_clock::time_point start, SURVMS_PlayParseCallBack parse,
                SURVMS_PlayDecodeVideoCallBack picture, SURVMS_PlayDecodeAudioCallBack audio) {
  // A zero handle means the start failed, and the SDK's code is read straight away, before any
  // other SDK call.
  if (!h) {
    const int32_t e = SURVMS_GetLastError();
    VMS_CONSOLE("lastErrorCode : %d", e);
    p.lastErrorCode = e;
    return;
  }
  VMS_CONSOLE("%s interval:%f(ms)", call, millisecondsSince(start));
  registerCallbacks(h, parse, picture, audio);
  // The playing stream type and handle are recorded only on success, after the callbacks are in
  // place.
  p.liveStreamTypePlaying = p.liveStreamType.load();
  p.lastErrorCode = 0;
  p.streamHandle2 = static_cast<ZTVmsHandle>(h);
}

// A playback control; logs the outcome, the failure with the SDK's code.
void playbackControl(const ZTChannelInfoRef& channel, uint32_t command, void* buffer, const char* ok,
                     const char* failed) {
  // A missing channel passes handle 0, so the failure branch logs the SDK's code.
  if (SURVMS_PlayBackControl(playOf(previewOf(channel)), command, buffer))
    VMS_CONSOLE("%s", ok);
  else
    VMS_CONSOLE("%s，错误码：%d", failed, SURVMS_GetLastError());
}

}  // namespace

// App stream type 1 maps to stream 0, type 2 to stream 1, and every other value to stream 2.
uint32_t ZTVmsSDK::vmsStreamNumber(int32_t appStreamType) {
  switch (appStreamType) {
    case 1:
      return 0;
    case 2:
      return 1;
    default:
      return 2;
  }
}

// Sub-type 0 maps to 1, 1 to 0, 5 to 2, and any other value to 3.
int32_t ZTVmsSDK::devTypeFromSubType(uint32_t subType) {
  switch (subType) {
    case 0:
      return 1;
    case 1:
      return 0;
    case 5:
      return 2;
    default:
      return 3;
  }
}

// Returns 0 on success, else the SDK's last error code.
int32_t ZTVmsSDK::init() { return SURVMS_Init() ? 0 : SURVMS_GetLastError(); }

int32_t ZTVmsSDK::setExceptionCB(SURVMS_ExceptionCallBack callback) {
  return SURVMS_SetExceptionCallBack(callback, nullptr) ? 0 : SURVMS_GetLastError();
}

void ZTVmsSDK::cleanup() { SURVMS_Cleanup(); }

void ZTVmsSDK::localLogin(const ZTDeviceInfoRef& device) {
  if (!device) return;
  // The device's description masks its password.
  VMS_CONSOLE("deviceInfo : %s", device->description().c_str());
  tagSURVMSUserInfo user{};
  tagSURVMSUserIPAddr addr{};
  tagSURVMSSELogInfo result{};
  // Without local info, the name, password and address stay empty and the port stays 0.
  if (auto local = device->localDeviceInfo()) {
    copyField(user.user_name, local->deviceUserName, 64);
    copyField(user.password, local->password, 64);
    copyField(addr.ip, local->ip, 64);
    addr.port = static_cast<int16_t>(local->port);
  }
  const auto start = std::chrono::steady_clock::now();
  const SURVMS_UserHandle handle = SURVMS_Login(&user, &addr, &result);
  // The credentials are wiped from the stack right after the call, whatever it returned.
  std::memset(&user, 0, sizeof user);
  VMS_CONSOLE("SURVMS_Login interval:%f(ms)", millisecondsSince(start));
  if (handle) {
    // On success the device gets the handle, a cleared error, the logged-in flag and DVR type 2.
    device->noteVmsLogin(static_cast<ZTVmsHandle>(handle));
    device->lastErrorCode = 0;
    device->alreadyLoginFlag = true;
    device->setDVRType(2);
  } else {
    device->userId2 = 0;
    device->lastErrorCode = SURVMS_GetLastError();
  }
  // Posted on both outcomes, with an empty DeviceId when the device has none; observers learn the
  // outcome from lastErrorCode.
  platform::NotificationCenter::default_center().post(kEventSdkDeviceLogin, {},
                                                      {{"DeviceId", std::any(device->deviceId().value_or(""))}});
}

void ZTVmsSDK::logout(const ZTDeviceInfoRef& device) {
  if (!device) return;
  // The flag is cleared before the SDK call, so the device reads as logged out even if the call
  // blocks.
  device->alreadyLoginFlag = false;
  // A server that never logged in goes with handle 0, which the SDK refuses
  // as an invalid parameter; nothing is kept of the answer either way.
  SURVMS_Logout(userOf(device));
  device->userId2 = 0;
}

std::vector<ZTInVmsOrganizationRef> ZTVmsSDK::inVmsOrganizationListBydeviceInfo(const ZTDeviceInfoRef& device) {
  std::vector<ZTInVmsOrganizationRef> list;
  if (!device) return list;
  const SURVMS_FindHandle find = SURVMS_FindOrgInfoList(userOf(device), 0);
  if (!find) return list;
  tagSURVMSOrgInfo info{};
  while (SURVMS_FindNextOrgInfo(find, &info)) {
    const std::string name = fieldText(info.name);
    VMS_CONSOLE("OrgName:%s, OrgId:%d, OrgPid:%d", name.c_str(), info.id, info.parent_id);
    auto bean = std::make_shared<ZTInVmsOrganizationBean>();
    bean->vmsDeviceId = device->deviceId();
    bean->orgName = name;
    bean->orgId = static_cast<int32_t>(info.id);
    bean->parentOrgId = static_cast<int32_t>(info.parent_id);
    VMS_CONSOLE("bean:%s", bean->description().c_str());
    list.push_back(std::move(bean));
    // Cleared before each Next, so a shorter name never keeps the tail of a longer earlier one.
    info = {};
  }
  // The SDK keeps the organisation list until the login ends: it has no
  // close call for it.
  return list;
}

std::vector<ZTInVmsDeviceInfoRef> ZTVmsSDK::inVmsDeviceInfoListBydeviceInfo(const ZTDeviceInfoRef& device,
                                                                           int32_t type) {
  std::vector<ZTInVmsDeviceInfoRef> list;
  if (!device) return list;
  const SURVMS_FindHandle find = SURVMS_FindDevInfoList(userOf(device), static_cast<uint32_t>(type));
  if (!find) return list;
  auto info = std::make_unique<tagSURVMSDevBasicInfo>();
  while (SURVMS_FindNextDevInfo(find, info.get())) {
    const std::string name = fieldText(info->name);
    VMS_CONSOLE("devName:%s, devIp:%s, devId:%d, devType%d, devSubType%d, orgId:%d", name.c_str(),
                fieldText(info->ip).c_str(), info->id, info->type, info->sub_type, info->org_id);
    auto bean = std::make_shared<ZTInVmsDeviceInfoBean>();
    bean->vmsdeviceId = device->deviceId();
    bean->devName = name;
    bean->devDescr = fieldText(info->model);
    bean->orgId = static_cast<int32_t>(info->org_id);
    bean->devId = static_cast<int32_t>(info->id);
    bean->devType = devTypeFromSubType(info->sub_type);
    // Any status other than 1 is stored as 0, matching the records' on-line test.
    bean->devStat = info->status == 1 ? 1 : 0;
    list.push_back(std::move(bean));
    *info = {};
  }
  // The close result is only logged.
  VMS_CONSOLE("SURVMS_FindCloseDevInfo %d", SURVMS_FindCloseDevInfo(find));
  return list;
}

std::vector<ZTInVmsChannelInfoRef> ZTVmsSDK::inVmsChannelInfoListBydeviceInfo(const ZTDeviceInfoRef& device) {
  std::vector<ZTInVmsChannelInfoRef> list;
  if (!device) return list;
  const SURVMS_FindHandle find = SURVMS_FindDevChnList(userOf(device), 0, 0);
  if (!find) return list;
  auto info = std::make_unique<tagSURVMSDevChnInfo>();
  while (SURVMS_FindNextDevChn(find, info.get())) {
    const std::string name = fieldText(info->name);
    VMS_CONSOLE("chlName:%s, chlId:%d, chlIdx:%d, chlType:%d, chlSat:%d, devId:%d", name.c_str(), info->id,
                info->chl_index, info->chl_type, info->status, info->dev_id);
    auto bean = std::make_shared<ZTInVmsChannelInfoBean>();
    bean->vmsDeviceId = device->deviceId();
    bean->chlName = name;
    bean->devId = static_cast<int32_t>(info->dev_id);
    bean->chlIndex = static_cast<int32_t>(info->chl_index);
    bean->chlId = static_cast<int32_t>(info->id);
    bean->chlStat = info->status == 1 ? 1 : 0;
    list.push_back(std::move(bean));
    *info = {};
  }
  VMS_CONSOLE("SURVMS_FindCloseDevChn %d", SURVMS_FindCloseDevChn(find));
  return list;
}

void ZTVmsSDK::startLive(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                         SURVMS_PlayParseCallBack videoCallBack, SURVMS_PlayDecodeVideoCallBack recordingCallBack,
                         SURVMS_PlayDecodeAudioCallBack audioCallBack, SURVMS_PlayDataCallBack /*realDataCallBack*/) {
  auto p = previewOf(channel);
  if (!p) return;
  tagSURVMSPreviewInfo info{};
  // Uses the channel index from the channel detail, or 0 when there is none.
  info.channel_id = channelIndexOf(channel);
  info.stream = vmsStreamNumber(p->liveStreamType);
  info.link_mode = static_cast<uint32_t>(p->linkMode.load());
  // Counters are reset before the device test, so a start without a device also begins from zero.
  p->loadingTimeOutCnt = 0;
  p->liveStreamTypePlaying = 0;
  if (!device) {
    p->lastErrorCode = 103;
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const SURVMS_PlayHandle h = SURVMS_RealPlay(userOf(device), &info, nullptr, nullptr);
  takeStream(*p, h, "SURVMS_RealPlay", start, videoCallBack, recordingCallBack, audioCallBack);
}

void ZTVmsSDK::stopLive(const ZTChannelInfoRef& channel) {
  auto p = previewOf(channel);
  if (!p) return;
  stopLive(channel, p->streamHandle2.load());
}

void ZTVmsSDK::stopLive(const ZTChannelInfoRef& channel, ZTVmsHandle play) {
  auto p = previewOf(channel);
  if (!p) return;
  // State is cleared only when this handle is the one stored, so stopping an older stream leaves a
  // newer stream's state alone. The SDK stop runs in both cases.
  if (p->streamHandle2.load() == play) {
    p->liveStreamTypePlaying = 0;
    p->lastErrorCode = 0;
  }
  VMS_CONSOLE("stop id[%s] in", channel->deviceId().value_or("(null)").c_str());
  const SURVMS_BOOL ret = SURVMS_StopRealPlay(static_cast<SURVMS_PlayHandle>(play));
  VMS_CONSOLE("stop out ret:[%u]", static_cast<unsigned>(ret));
  if (!ret) VMS_CONSOLE("lastErrorCode : %d", SURVMS_GetLastError());
}

void ZTVmsSDK::queryFindDataList(std::vector<ZTFindData>& list, const ZTChannelInfoRef& channel,
                                 const ZTDeviceInfoRef& device, const tagSYRVEXTime& startTime,
                                 const tagSYRVEXTime& stopTime) {
  auto p = previewOf(channel);
  if (!p) return;
  VMS_CONSOLE("channelInfo : %s", channel->description().c_str());
  tagSURVMSFindCond cond{};
  cond.channel_id = channelIndexOf(channel);
  // Searches the recording stream type, not the live one.
  cond.stream_type = vmsStreamNumber(p->recordingStreamType);
  cond.record_type = 11;
  cond.begin_time = ZTPublicUtil::getTimestampWithTimeStruct(startTime);
  cond.end_time = ZTPublicUtil::getTimestampWithTimeStruct(stopTime);
  cond.record_location = 0;
  const SURVMS_FindHandle find = SURVMS_FindFileList(userOf(device), &cond);
  if (!find) {
    p->lastErrorCode = SURVMS_GetLastError();
    VMS_CONSOLE("lastErrorCode : %d", p->lastErrorCode.load());
    return;
  }
  // Set only once the search opened.
  p->recordingStreamTypePlaying = p->recordingStreamType.load();
  p->lastErrorCode = 0;
  tagSURVMSFindData data{};
  while (SURVMS_FindNextFile(find, &data)) {
    const std::string name = fieldText(data.file_name);
    VMS_CONSOLE("recordName:%s, startTime:%lld, stopTime:%lld, recordType%c", name.c_str(),
                static_cast<long long>(data.begin_time), static_cast<long long>(data.end_time), data.record_type);
    ZTFindData found;
    found.fileName = name;
    // The SDK's times are narrowed to 32 bits before conversion.
    found.startTime = ZTPublicUtil::getTimeStructWithTimestamp(static_cast<int32_t>(data.begin_time));
    found.stopTime = ZTPublicUtil::getTimeStructWithTimestamp(static_cast<int32_t>(data.end_time));
    found.fileType = data.record_type;
    list.push_back(std::move(found));
    data = {};
  }
  // 205 after a normal end of the list: callers tell "searched" by it.
  p->lastErrorCode = SURVMS_GetLastError();
  VMS_CONSOLE("lastErrorCode : %d", p->lastErrorCode.load());
}

void ZTVmsSDK::startPlayBack(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                             const tagSYRVEXTime& startTime, const tagSYRVEXTime& stopTime,
                             SURVMS_PlayParseCallBack videoCallBack, SURVMS_PlayDecodeVideoCallBack recordingCallBack,
                             SURVMS_PlayDecodeAudioCallBack audioCallBack,
                             SURVMS_PlayDataCallBack /*realDataCallBack*/) {
  auto p = previewOf(channel);
  if (!p) return;
  // The device test comes after the preview lookup, so the error code has somewhere to go.
  if (!device) {
    p->lastErrorCode = 103;
    return;
  }
  tagSURVMSPlayBackCond cond{};
  cond.channel_id = channelIndexOf(channel);
  cond.begin_time = ZTPublicUtil::getTimestampWithTimeStruct(startTime);
  cond.end_time = ZTPublicUtil::getTimestampWithTimeStruct(stopTime);
  cond.link_mode = static_cast<uint32_t>(p->linkMode.load());
  cond.reserved1 = 13;  // not read by the SDK
  // The SDK asks the server for the record stream of this type.
  cond.record_type = vmsStreamNumber(p->liveStreamType);
  cond.record_location = 0;
  const auto start = std::chrono::steady_clock::now();
  const SURVMS_PlayHandle h = SURVMS_PlayBackByTime(userOf(device), &cond);
  takeStream(*p, h, "SURVMS_PlayBackByTime", start, videoCallBack, recordingCallBack, audioCallBack);
}

bool ZTVmsSDK::stopPlayback(const ZTChannelInfoRef& channel) {
  auto p = previewOf(channel);
  if (!p) return false;
  // Without a preview it returns false with no SDK call; otherwise the SDK's result is returned
  // and the code is recorded.
  const bool ok = SURVMS_StopPlayBack(playOf(p));
  p->lastErrorCode = ok ? 0 : SURVMS_GetLastError();
  return ok;
}

void ZTVmsSDK::playbackControl_Play(const ZTChannelInfoRef& channel) {
  playbackControl(channel, SURVMS_PLAY_RESUME, nullptr, "启动回放成功", "开始播放失败");
}

void ZTVmsSDK::playbackControl_Pause(const ZTChannelInfoRef& channel) {
  playbackControl(channel, SURVMS_PLAY_PAUSE, nullptr, "暂停成功", "暂停失败");
}

void ZTVmsSDK::playbackControl_Resume(const ZTChannelInfoRef& channel) {
  playbackControl(channel, SURVMS_PLAY_RESTART, nullptr, "恢复成功", "恢复失败");
}

void ZTVmsSDK::playbackControl_SetSpeed(const ZTChannelInfoRef& channel, int64_t speed) {
  // The SDK reads the code as 32 bits from the start of the value.
  uint32_t code = static_cast<uint32_t>(speed);
  playbackControl(channel, SURVMS_PLAY_SET_SPEED, &code, "设置速度成功", "设置速度失败");
}

tagSYRVEXTime ZTVmsSDK::playbackControl_GetProgess(const ZTChannelInfoRef& channel,
                                                   const std::function<void(bool)>& compBlock) {
  uint64_t value = 0;
  if (!SURVMS_PlayBackControl(playOf(previewOf(channel)), SURVMS_PLAY_GET_TIME, &value)) {
    VMS_CONSOLE("获取进度失败，错误码：%d", SURVMS_GetLastError());
    // On failure the callback gets false and a default-constructed time is returned.
    if (compBlock) compBlock(false);
    return tagSYRVEXTime{};
  }
  // The SDK writes 32 bits of seconds into the cleared value.
  uint32_t low = 0;
  std::memcpy(&low, &value, sizeof low);
  const tagSYRVEXTime t = ZTPublicUtil::getTimeStructWithTimestamp(static_cast<int32_t>(low));
  char text[64];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", static_cast<int>(t.dwYear), static_cast<int>(t.dwMonth),
                static_cast<int>(t.dwDay), static_cast<int>(t.dwHour), static_cast<int>(t.dwMinute),
                static_cast<int>(t.dwSecond));
  VMS_CONSOLE("进度：当前进度：%s", text);
  if (compBlock) compBlock(true);
  return t;
}

// Asks for a page of 50 rows from row 0 with two conditions. The first carries the start timestamp
// as text right-aligned in ten places: 1700000000 fills all ten, and 12345 gets five leading
// spaces. The second condition has no data.
tagSURVMSAlarmFindCond ZTVmsSDK::alarmFindCond(int32_t startTimestamp) {
  tagSURVMSAlarmFindCond cond{};
  cond.page_row = 50;
  cond.first_row = 0;
  cond.number = 2;
  cond.conditions[0].qry_type = 4;
  cond.conditions[0].logic_flag = 3;
  std::snprintf(cond.conditions[0].condition_data, sizeof cond.conditions[0].condition_data, "%10d",
                startTimestamp);
  cond.conditions[1].qry_type = 4;
  cond.conditions[1].logic_flag = 7;
  return cond;
}

void ZTVmsSDK::queryAlarmEventListWithDevice(const ZTDeviceInfoRef& device, int32_t startTimestamp,
                                             std::vector<ZTAlarmEventBean>& alarmEventList) {
  if (!device) return;
  auto cond = std::make_unique<tagSURVMSAlarmFindCond>(alarmFindCond(startTimestamp));
  uint32_t count = 0;
  // The count the SDK writes is not used further.
  const SURVMS_FindHandle find = SURVMS_FindAlarmLogList(userOf(device), cond.get(), &count);
  if (!find) {
    VMS_CONSOLE("SURVMS_FindAlarmLogList failed: lastErr=%d", SURVMS_GetLastError());
    return;
  }
  // An absent device ID becomes "" for the channel lookup, while the event keeps the optional
  // itself.
  const std::string deviceId = device->deviceId().value_or("");
  auto info = std::make_unique<tagSURVMSAlarmLogInfo>();
  while (SURVMS_FindNextAlarmLog(find, info.get())) {
    ZTAlarmEventBean event;
    event.uid = ZTAppStorage::sharedInstance().readUserId();
    // Stays 2 unless the channel is found and its ID is 1 or more; a found channel 0 keeps 2.
    event.mainType = 2;
    event.subType = static_cast<int32_t>(info->alarm_type);
    const auto chl = static_cast<int32_t>(info->chl_id);
    event.channelIndex = chl;
    event.deviceId = device->deviceId();
    event.deviceName = device->getDeviceName();
    event.timestamp = static_cast<int32_t>(info->alarm_time);
    if (auto c = ZTChannelInfoManger::sharedInstance().channelInfoWithDeviceId(deviceId, chl)) {
      auto detail = c->channelDetailInfo();
      event.channelName = detail ? detail->channelName() : std::nullopt;
      VMS_CONSOLE("告警事件查询通道 => 已找到");
      if (chl >= 1) event.mainType = 1;
    } else {
      // An unknown channel gets an empty name rather than none.
      event.channelName = std::string();
      VMS_CONSOLE("告警事件查询通道 => 未找到. deviceid=%s, channelID=%d", deviceId.c_str(), chl);
    }
    alarmEventList.push_back(std::move(event));
    *info = {};
  }
  SURVMS_FindCloseAlarmLog(find);
}

void ZTVmsSDK::ptzControl(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t command,
                          int32_t speed) {
  if (!channel) return;
  VMS_CONSOLE("channelInfo : %s | PTZCommand : %d | speed : %d", channel->description().c_str(), command, speed);
  VMS_CONSOLE("PTZCommand[0x%x], speed[%d]", static_cast<unsigned>(command), speed);
  // Handle and index are read on the calling thread, so the queued task uses the values from the
  // time of the call.
  const SURVMS_UserHandle user = userOf(device);
  const uint32_t index = channelIndexOf(channel);
  // The SDK call runs on the channel's PTZ queue, and a failure's notification is sent back to the
  // main queue.
  ptzQueueOf(*channel)->async([channel, user, index, command, speed] {
    auto p = previewOf(channel);
    if (SURVMS_PTZControl(user, index, static_cast<uint32_t>(command), static_cast<uint32_t>(speed))) {
      if (p) p->lastErrorCode = 0;
      VMS_CONSOLE("lastErrorCode : %d", 0);
      return;
    }
    const int32_t e = SURVMS_GetLastError();
    platform::main_queue_async([e] { postPtzError(e); });
    if (p) p->lastErrorCode = 0;
    VMS_CONSOLE("lastErrorCode : %d", e);
  });
}

void ZTVmsSDK::ptzPreset(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device, int32_t presetIndex) {
  if (!channel) return;
  tagSURVMSPreset preset{};
  preset.id = presetIndex;
  auto p = previewOf(channel);
  // Unlike ptzControl, this runs on the calling thread and posts any error notification on that
  // thread.
  if (SURVMS_PTZPresetCtrl(userOf(device), channelIndexOf(channel), SURVMS_PRESET_GOTO, &preset)) {
    if (p) p->lastErrorCode = 0;
    return;
  }
  const int32_t e = SURVMS_GetLastError();
  postPtzError(e);
  if (p) p->lastErrorCode = 0;
  VMS_CONSOLE("lastErrorCode : %d", e);
}

std::string ZTVmsSDK::queryStreamDiagnosisWithChannelInfo(const ZTChannelInfoRef& channel) {
  const SURVMS_PlayHandle h = playOf(previewOf(channel));
  uint32_t rate = 0;
  // Returns an empty text when the bit rate cannot be read. The packet counts stay 0 when their
  // call fails, since its result is not checked.
  if (!SURVMS_GetBitRate(h, &rate)) return "";
  uint32_t received = 0, lost = 0;
  SURVMS_GetLostPacketRate(h, &received, &lost);
  return ZTSDK::streamDiagnosisText(static_cast<int32_t>(rate), received, lost);
}

}  // namespace pelora::app
