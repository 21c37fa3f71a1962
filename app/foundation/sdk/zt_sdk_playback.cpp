// ZTSDK's record search, playback by time and the playback controls.
#include <cstdio>
#include <cstring>

#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/threading/thread_hops.h"
#include "app/foundation/toast/klor_toast.h"
#include "common/clock.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

namespace {

// This name tags the entry "[[" line and every result "]]" line of the search, so a log reader can
// pair them.
constexpr const char* kFindName = "+[ZTSDK queryFindDataList:ofChannel:withDeviceInfo:betweenStarttime:andStoptime:]";

int32_t lastError() { return static_cast<int32_t>(SYRVEX_GetLastError()); }

void resultLine(const char* name, int line, int32_t code) {
  PELORA_LOG_VERBOSE("]]%s [Line %d]\n\tlastErrorCode : %d", name, line, code);
}

// What a search without recordings leaves in the cleared record.
bool isEmptyFind(const tagSYRVEXFindData& d) {
  return d.byFileType == 0 && ZTPublicUtil::isEmptyTimeStruct(d.stBeginTime) &&
         ZTPublicUtil::isEmptyTimeStruct(d.stEndTime);
}

ZTFindData findDataOf(const tagSYRVEXFindData& d) {
  ZTFindData out;
  // strnlen caps the length at the array size, so a name filling the buffer without a terminator
  // still converts.
  out.fileName = std::string(d.szFileName, strnlen(d.szFileName, sizeof d.szFileName));
  out.startTime = d.stBeginTime;
  out.stopTime = d.stEndTime;
  out.fileType = d.byFileType;
  return out;
}

// One control with its console line: `ok`, or `failed` with the SDK's code.
bool control(int32_t handle, int32_t command, void* in, int32_t inLen, void* out, uint32_t* outLen, const char* ok,
             const char* failed) {
  if (SYRVEX_PlayBackControl(handle, command, in, inLen, out, outLen) == TRUE) {
    PELORA_LOG_INFO("%s", ok);
    return true;
  }
  PELORA_LOG_INFO("%s，错误码：%d", failed, lastError());
  return false;
}

}  // namespace

void ZTSDK::queryFindDataList(std::vector<ZTFindData>& list, const ZTChannelInfoRef& channel,
                              const ZTDeviceInfoRef& device, const tagSYRVEXTime& startTime,
                              const tagSYRVEXTime& stopTime) {
  // A null channel returns without touching any code.
  if (!channel) return;
  PELORA_LOG_VERBOSE("[[%s [Line %d]\n\tchannelInfo : %s", kFindName, __LINE__, channel->description().c_str());
  const auto p = channel->previewInfoBean();
  const tagSYRVEXTime now =
      ZTPublicUtil::getTimeStructWithTimestamp(static_cast<int32_t>(pelora::clock().wall_ms() / 1000));
  // When isEarlierTime(startTime, now) holds, the channel gets kSearchStartInFuture and no search
  // reaches the SDK.
  if (ZTPublicUtil::isEarlierTime(startTime, now)) {
    p->lastErrorCode = kSearchStartInFuture;
    return;
  }
  // A null device searches as user -1. The SDK's own code then lands in the channel.
  const int32_t user = device ? device->userId.load() : -1;
  uint32_t type = static_cast<uint32_t>(p->recordingStreamType.load());
  tagSYRVEXFindData data{};
  bool first = false;
  // This loop runs at most twice. Only an empty type 3 search retries, as type 2, and type 2 can
  // never meet that condition again.
  for (;;) {
    tagSYRVEXFindCond cond{};
    const auto detail = channel->channelDetailInfo();
    cond.dwChannelID = static_cast<uint32_t>(detail ? detail->channelIndex.load() : 0);
    cond.dwFileType = kRecordSearchFileType;
    cond.stBeginTime = startTime;
    cond.stEndTime = stopTime;
    cond.dwStreamType = type;
    const int32_t find = SYRVEX_FindFile(user, &cond);
    // A failed FindFile leaves `list` untouched and stores the SDK's code.
    if (find == -1) {
      p->lastErrorCode = lastError();
      resultLine(kFindName, __LINE__, p->lastErrorCode.load());
      return;
    }
    p->lastErrorCode = 0;
    data = {};
    first = SYRVEX_FindNextFile(find, &data) == TRUE;
    // The SDK has no call to close a search: a retried one stays its affair.
    if (isEmptyFind(data) && type == 3) {
      postMainThread([] { KLORToast::showWithText(platform::localized(kFluentRetryToast)); });
      type = 2;
      continue;
    }
    // Records the type that was actually searched. startPlayBack reads recordingStreamTypePlaying,
    // so playback asks for the stream the results came from.
    p->recordingStreamTypePlaying = static_cast<int32_t>(type);
    p->lastErrorCode = 0;
    // With no first file, including after an empty type 2 search, the code becomes the SDK's last
    // error and `list` stays as it was.
    if (!first) {
      p->lastErrorCode = lastError();
      resultLine(kFindName, __LINE__, p->lastErrorCode.load());
      return;
    }
    // The first result is appended before asking for the next one. Results are appended to
    // whatever `list` already holds; it is not cleared.
    do {
      list.push_back(findDataOf(data));
      data = {};
    } while (SYRVEX_FindNextFile(find, &data) == TRUE);
    return;
  }
}

void ZTSDK::startPlayBack(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                          const tagSYRVEXTime& startTime, const tagSYRVEXTime& stopTime,
                          SYRVEX_DecodeVideoMediaDataCB useVideoCallBack, SYRVEX_DecodeAudioMediaDataCB andAudioCallBack,
                          SYRVEX_ParseVideoDataCB recordingCallBack, SYRVEX_SourceMediaDataCB /*realDataCallBack*/) {
  if (!channel) return;
  const auto p = channel->previewInfoBean();
  tagSYRVEXPlayBackCond cond{};
  cond.stBeginTime = startTime;
  cond.stEndTime = stopTime;
  const auto detail = channel->channelDetailInfo();
  cond.dwChannelID = static_cast<uint32_t>(detail ? detail->channelIndex.load() : 0);
  // Uses the type set by the last queryFindDataList on this channel, not recordingStreamType.
  cond.dwStreamType = static_cast<uint32_t>(p->recordingStreamTypePlaying.load());
  std::memcpy(cond.byRes, &kPlayBackFixedWord1, sizeof kPlayBackFixedWord1);
  std::memcpy(cond.byRes + 64, &kPlayBackFixedWord2, sizeof kPlayBackFixedWord2);
  // Cloud and local devices get different start delays.
  cond.dwStartDelay = device && device->isCloudDevice() ? kLiveStartDelayCloudMs : kLiveStartDelayLocalMs;
  cond.dwPacketBufNum = kLivePacketQueueLength;
  const int32_t handle = SYRVEX_PlayBackByTime(device ? device->userId.load() : -1, &cond);
  if (handle == -1) {
    p->lastErrorCode = lastError();
    return;
  }
  p->lastErrorCode = 0;
  // Stored so that stopPlayBack can stop this playback through the channel alone.
  p->streamHandle = handle;
  // A setter that fails leaves the playback running, with its reason.
  if (SYRVEX_SetPlayBackDecodeVideoMediaDataCB(handle, useVideoCallBack, 0) != TRUE) p->lastErrorCode = lastError();
  if (SYRVEX_SetPlayBackParseVideoDataCB(handle, recordingCallBack, 0) != TRUE) p->lastErrorCode = lastError();
  if (SYRVEX_SetPlayBackDecodeAudioMediaDataCB(handle, andAudioCallBack, 0) != TRUE) p->lastErrorCode = lastError();
}

void ZTSDK::stopPlayBack(const ZTChannelInfoRef& channel) {
  if (!channel) return;
  const auto p = channel->previewInfoBean();
  // Stops whatever handle the channel last stored. Success clears the code.
  p->lastErrorCode = SYRVEX_StopPlayBack(p->streamHandle.load()) == TRUE ? 0 : lastError();
}

int32_t ZTSDK::playbackControl(int32_t handle, int32_t command, int64_t offset, int64_t speed,
                               const tagSYRVEXTime* time) {
  // The SDK reads 32-bit offsets and speed codes.
  uint32_t offset32 = static_cast<uint32_t>(offset);
  uint32_t speed32 = static_cast<uint32_t>(speed);
  tagSYRVEXTime timeIn = time ? *time : tagSYRVEXTime{};
  tagSYRVEXTime timeOut{};
  uint32_t speedOut = 0;
  uint32_t outLen = 0;
  void* in = nullptr;
  void* out = nullptr;
  uint32_t* outLenPtr = nullptr;
  // Only Start, SetTime and SetSpeed send input, and only GetTime and GetSpeed get an output
  // buffer. The input length passed to the SDK is 0 in every case.
  switch (command) {
    case ZTPlaybackControlStart:
      in = &offset32;
      break;
    case ZTPlaybackControlSetTime:
      in = time ? &timeIn : nullptr;
      break;
    case ZTPlaybackControlSetSpeed:
      in = &speed32;
      break;
    case ZTPlaybackControlGetTime:
      out = &timeOut;
      outLen = sizeof timeOut;
      outLenPtr = &outLen;
      break;
    case ZTPlaybackControlGetSpeed:
      out = &speedOut;
      outLen = sizeof speedOut;
      outLenPtr = &outLen;
      break;
    // Other commands go with no input and no output.
    default:
      break;
  }
  // Returns 0 on success, otherwise the SDK's last error code.
  return SYRVEX_PlayBackControl(handle, command, in, 0, out, outLenPtr) == TRUE ? 0 : lastError();
}

void ZTSDK::playbackControl_Start(int32_t handle) {
  uint32_t offset = 0;
  control(handle, ZTPlaybackControlStart, &offset, sizeof offset, nullptr, nullptr, "启动回放成功", "开始播放失败");
}

void ZTSDK::playbackControl_Pause(int32_t handle) {
  control(handle, ZTPlaybackControlPause, nullptr, 0, nullptr, nullptr, "暂停成功", "暂停失败");
}

void ZTSDK::playbackControl_Resume(int32_t handle) {
  control(handle, ZTPlaybackControlResume, nullptr, 0, nullptr, nullptr, "恢复成功", "恢复失败");
}

tagSYRVEXTime ZTSDK::playbackControl_GetProgess(int32_t handle, const std::function<void(bool)>& compBlock) {
  tagSYRVEXTime t{};
  uint32_t len = sizeof t;
  // On failure the completion gets false and a zeroed time is returned. The completion is
  // optional.
  if (SYRVEX_PlayBackControl(handle, ZTPlaybackControlGetTime, nullptr, 0, &t, &len) != TRUE) {
    PELORA_LOG_INFO("获取进度失败，错误码：%d", lastError());
    if (compBlock) compBlock(false);
    return tagSYRVEXTime{};
  }
  char text[96];
  std::snprintf(text, sizeof text, "当前进度：%d-%d-%d %d:%d:%d", static_cast<int>(t.dwYear),
                static_cast<int>(t.dwMonth), static_cast<int>(t.dwDay), static_cast<int>(t.dwHour),
                static_cast<int>(t.dwMinute), static_cast<int>(t.dwSecond));
  PELORA_LOG_INFO("进度：%s", text);
  if (compBlock) compBlock(true);
  return t;
}

bool ZTSDK::playbackControl_SetProgress(int32_t handle, const tagSYRVEXTime& time) {
  tagSYRVEXTime t = time;
  return control(handle, ZTPlaybackControlSetTime, &t, sizeof t, nullptr, nullptr, "设置进度成功", "设置进度失败");
}

void ZTSDK::playbackControl_GetSpeed(int32_t handle, int64_t speed, int32_t len) {
  // Scratch copies: the SDK writes a 32-bit code into the first bytes.
  uint64_t value = static_cast<uint64_t>(speed);
  uint32_t length = static_cast<uint32_t>(len);
  if (SYRVEX_PlayBackControl(handle, ZTPlaybackControlGetSpeed, nullptr, 0, &value, &length) != TRUE) {
    PELORA_LOG_INFO("获取速度失败，错误码：%d", lastError());
    return;
  }
  // The whole 64-bit scratch value is logged, including any bytes the SDK left as the caller's
  // `speed`.
  PELORA_LOG_INFO("当前速度:当前速度：%llu", static_cast<unsigned long long>(value));
}

void ZTSDK::playbackControl_SetSpeed(int32_t handle, int64_t speed) {
  uint64_t value = static_cast<uint64_t>(speed);
  // Sends the full 8-byte value with its size.
  control(handle, ZTPlaybackControlSetSpeed, &value, sizeof value, nullptr, nullptr, "设置速度成功", "设置速度失败");
}

bool ZTSDK::playbackControl_Stop(int32_t handle) {
  // Stops the given handle directly, unlike stopPlayBack, which uses the channel's stored handle
  // and stores a code.
  if (SYRVEX_StopPlayBack(handle) == TRUE) {
    PELORA_LOG_INFO("停止回放成功");
    return true;
  }
  PELORA_LOG_INFO("停止回放失败，错误码：%d", lastError());
  return false;
}

}  // namespace pelora::app
