#include "app/foundation/sdk/zt_sdk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/threading/thread_hops.h"
#include "app/foundation/toast/klor_toast.h"
#include "devsdk/src/api/sdk_api.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

namespace {

constexpr const char* kLocalLoginName = "+[ZTSDK localLogin:]";
constexpr const char* kStartLiveName =
    "+[ZTSDK startLive:withDeviceInfo:videoCallBack:recordingCallBack:audioCallBack:realDataCallBack:]";
constexpr const char* kStopLiveName = "+[ZTSDK stopLive:]";

void resultLine(const char* name, int line, int32_t code) {
  PELORA_LOG_VERBOSE("]]%s [Line %d]\n\tlastErrorCode : %d", name, line, code);
}

int32_t lastError() { return static_cast<int32_t>(SYRVEX_GetLastError()); }

// A login's reason: the SDK's, or -1 when it left none.
int32_t loginError() {
  const int32_t e = lastError();
  return e == 0 ? -1 : e;
}

void postLogin(const ZTDeviceInfoBean& device) {
  // A local device not stored yet has rowid 0, so it logs in as "0"; the
  // pages waiting for a stored device's key learn nothing from it.
  platform::NotificationCenter::default_center().post(
      kEventSdkDeviceLogin, {}, {{kDeviceIdKey, std::any(device.deviceId().value_or(std::string()))}});
}

std::string text(const std::optional<std::string>& s) { return s.value_or(std::string()); }

// The kind a device SDK login leaves on the record: the SDK serves recorders
// and cameras only, so a recorder stays one and every other report (a VMS
// kind among them) is a camera. A record of the VMS kind would be counted
// off line and sent to the VMS library, which never logged it in.
int32_t deviceSdkKind(uint8_t reported) { return reported == 1 ? 1 : 0; }

// At most N-1 bytes of the text and a terminating NUL.
template <size_t N>
void copyField(char (&field)[N], const std::string& value) {
  const size_t n = std::min(value.size(), N - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

// A fixed text field of the SDK, read up to its NUL or its end.
template <size_t N>
std::string fixedText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

int32_t ZTSDK::init() { return SYRVEX_Init() == TRUE ? 0 : lastError(); }

void ZTSDK::cleanup() { SDK_Cleanup(); }

void ZTSDK::abandonRequests() { SDK_AbandonRequests(); }

int32_t ZTSDK::setExceptionCB(SYRVEX_ExceptionCB callback) {
  return SYRVEX_SetExceptionCallBack(0, nullptr, callback, nullptr) != 0 ? 0 : lastError();
}

void ZTSDK::localLogin(const ZTDeviceInfoRef& device) {
  if (!device) return;
  PELORA_LOG_VERBOSE("[[%s [Line %d]\n\tdeviceInfo : %s", kLocalLoginName, __LINE__, device->description().c_str());
  const auto record = device->localDeviceInfo();
  // A domain address ("name/server") with port 0 is resolved by the SDK
  // through the DDNS server; the server is named by its host, which goes
  // to the SDK as the base URL of the cloud site with that host (HTTPS
  // unless the site's setting says otherwise).
  std::string ip = record ? text(record->ip) : std::string();
  const auto port = static_cast<uint16_t>(record ? record->port : 0);
  if (const size_t slash = ip.find('/'); port == 0 && slash != std::string::npos)
    ip = ip.substr(0, slash + 1) + ZTPublicUtil::cloudBaseURLForHost(ip.substr(slash + 1));
  const std::string user = record ? text(record->deviceUserName) : std::string();
  const std::string password = record ? text(record->password) : std::string();

  tagSYRVEXDeviceInfo info{};
  const int32_t userId = SYRVEX_Login(ip.c_str(), port, user.c_str(), password.c_str(), &info);
  if (userId == -1) {
    device->userId = -1;
    device->lastErrorCode = loginError();
  } else {
    device->IPChanNum = std::max<int32_t>(info.byChanNum, info.byIPChanNum);
    device->setDVRType(deviceSdkKind(info.byDeviceType));
    device->lastErrorCode = 0;
    device->noteLogin(userId);
    device->alreadyLoginFlag = true;
  }
  postLogin(*device);
  resultLine(kLocalLoginName, __LINE__, device->lastErrorCode.load());
}

void ZTSDK::cloudLogin(const ZTDeviceInfoRef& device, const std::string& cloudUsername,
                       const std::string& cloudPassword) {
  if (!device) return;
  device->lastErrorCode = 0;
  const auto record = device->cloudDeviceInfo();
  tagSYRVEXCloudLoginInfo login{};
  copyField(login.szUserName, cloudUsername);
  copyField(login.szPassword, cloudPassword);
  copyField(login.szDeviceName, record ? record->deviceWqName : std::string());
  login.dwT2UTimeout = kCloudTunnelTimeoutSeconds;
  // The SDK takes the service's base URL: the chosen site's (its scheme
  // as the site setting says), empty when the app model names no site.
  const std::string host = ZTPublicUtil::hostName();
  SYRVEX_SetCloudServer(host.empty() ? "" : ZTPublicUtil::cloudBaseURLForHost(host).c_str());
  tagSYRVEXDeviceInfo info{};
  const int32_t userId = SYRVEX_LoginCloud(&login, &info);
  if (userId == -1) {
    device->userId = -1;
    device->lastErrorCode = loginError();
  } else {
    device->IPChanNum = std::max<int32_t>(info.byChanNum, info.byIPChanNum);
    device->lastErrorCode = 0;
    // Reached through the tunnel, a device is still the device SDK's.
    device->setDVRType(deviceSdkKind(info.byDeviceType));
    device->noteLogin(userId);
    device->alreadyLoginFlag = true;
  }
  // The cloud password does not stay behind on the stack.
  explicit_bzero(&login, sizeof login);
  postLogin(*device);
}

void ZTSDK::queryChannerList(std::vector<ZTChannelInfoRef>& list, const ZTDeviceInfoRef& device) {
  if (!device) return;
  tagSYRVEXVideoChlList chl{};
  if (SYRVEX_QueryVideoChlDetailList(device->userId.load(), &chl) != TRUE) {
    device->lastErrorCode = lastError();
    return;
  }
  const auto deviceId = device->deviceId();
  const int32_t live = device->liveStreamType();
  const int32_t recording = device->recordingStreamType();
  const int32_t linkMode = device->linkMode.load();
  for (uint32_t i = 0; i < chl.dwSize && chl.pstVideoChlList != nullptr; ++i) {
    const tagSYRVEXVideoChlDetailInfo& e = chl.pstVideoChlList[i];
    auto detail = std::make_shared<ZTChannelDetailInfoBean>();
    detail->channelIndex = static_cast<int32_t>(e.dwChlIndex);
    detail->isIPC = e.bIsIPC != 0;
    const std::string name = fixedText(e.szChlName);
    detail->setChannelName(name);
    detail->statusCode = e.dwStatus == 1 ? 1 : 0;
    detail->streamNum = static_cast<int32_t>(e.dwStreamNum);
    detail->cameraTypeCode = static_cast<int32_t>(e.dwCameraType);
    detail->setIpAddress(fixedText(e.szIPAddr));
    detail->DVRType = 1;
    auto channel = std::make_shared<ZTChannelInfoBean>();
    channel->setDeviceId(deviceId);
    channel->setChannelDetailInfo(detail);
    const auto preview = channel->previewInfoBean();
    preview->liveStreamType = live;
    preview->recordingStreamType = recording;
    preview->linkMode = linkMode;
    list.push_back(channel);
    PELORA_LOG_INFO("[%ld]name channelName[%s] channelName[%s]\n", static_cast<long>(i), name.c_str(), name.c_str());
    PELORA_LOG_INFO("device Channel[%ld] userId %d", static_cast<long>(i), static_cast<int>(e.dwStatus));
  }
  if (chl.dwSize != 0) std::free(chl.pstVideoChlList);
  device->lastErrorCode = 0;
}

void ZTSDK::logout(const ZTDeviceInfoRef& device) {
  if (!device) return;
  device->alreadyLoginFlag = false;
  device->lastErrorCode = SYRVEX_Logout(device->userId.load()) == TRUE ? 0 : lastError();
}

void ZTSDK::startLive(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                      SYRVEX_DecodeVideoMediaDataCB videoCallBack, SYRVEX_ParseVideoDataCB recordingCallBack,
                      SYRVEX_DecodeAudioMediaDataCB audioCallBack, SYRVEX_SourceMediaDataCB realDataCallBack) {
  if (!channel) return;
  PELORA_LOG_VERBOSE("[[%s [Line %d]\n\tdeviceInfo : %s | channelInfo : %s", kStartLiveName, __LINE__,
                     device ? device->description().c_str() : "(null)", channel->description().c_str());
  const auto preview = channel->previewInfoBean();
  tagSYRVEXPreviewInfo request{};
  request.dwChannelID = static_cast<uint32_t>(channel->channelDetailInfo()->channelIndex.load());
  request.dwStreamType = static_cast<uint32_t>(preview->liveStreamType.load());
  preview->loadingTimeOutCnt = 0;
  preview->liveStreamTypePlaying = 0;
  if (!device) {
    // The window shows an absent device's error 360 ticks later than an
    // off-line one's.
    preview->loadingTimeOutCnt = -360;
    preview->lastErrorCode = kUserNotOnline;
    return;
  }
  if (!device->isDeviceOnLine()) {
    preview->lastErrorCode = kUserNotOnline;
    return;
  }
  request.dwLinkMode = static_cast<uint32_t>(preview->linkMode.load());
  request.dwStartDelay = device->isCloudDevice() ? kLiveStartDelayCloudMs : kLiveStartDelayLocalMs;
  request.dwPacketBufNum = kLivePacketQueueLength;

  int32_t handle = SYRVEX_RealPlay(device->userId.load(), &request, nullptr, nullptr);
  if (handle == -1) {
    int32_t e = lastError();
    resultLine(kStartLiveName, __LINE__, e);
    if (request.dwStreamType == 3 && device->userId.load() != -1) {
      postMainThread([] { KLORToast::showWithText(platform::localized(kFluentRetryToast)); });
      request.dwStreamType = 2;
      handle = SYRVEX_RealPlay(device->userId.load(), &request, nullptr, nullptr);
      if (handle == -1) {
        e = lastError();
        resultLine(kStartLiveName, __LINE__, e);
      }
    }
    if (handle == -1) {
      // The demo device's "no such user" refusal is not shown as an error.
      preview->lastErrorCode = (e == SYRVEX_E_USER_NOT_EXIST && device->isDemoDevice()) ? 0 : e;
      return;
    }
  }
  preview->liveStreamTypePlaying = static_cast<int32_t>(request.dwStreamType);
  preview->lastErrorCode = 0;
  preview->streamHandle = handle;
  SYRVEX_SetDecodeVideoMediaDataCB(handle, videoCallBack, 0);
  SYRVEX_SetParseVideoDataCB(handle, recordingCallBack, 0);
  SYRVEX_SetDecodeAudioMediaDataCB(handle, audioCallBack, 0);
  SYRVEX_SetSourceMediaDataCB(handle, realDataCallBack, 0);
  resultLine(kStartLiveName, __LINE__, preview->lastErrorCode.load());
}

void ZTSDK::stopLive(const ZTChannelInfoRef& channel) {
  if (!channel) return;
  stopLive(channel, channel->previewInfoBean()->streamHandle.load());
}

void ZTSDK::stopLive(const ZTChannelInfoRef& channel, int32_t handle) {
  if (!channel) return;
  PELORA_LOG_VERBOSE("[[%s [Line %d]\n\tchannelInfo : %s", kStopLiveName, __LINE__, channel->description().c_str());
  const auto preview = channel->previewInfoBean();
  if (preview->streamHandle.load() == handle) {
    preview->liveStreamTypePlaying = 0;
    preview->lastErrorCode = 0;
  }
  PELORA_LOG_INFO("stop id[%s] in", text(channel->deviceId()).c_str());
  const bool stopped = SYRVEX_StopRealPlay(handle) == TRUE;
  // A stopped stream's handle is no longer the SDK's: nothing may match it or
  // stop it again. Only that handle is cleared: one a start wrote meanwhile
  // stays, and so does one this stop did not end (it may be a playback's).
  if (stopped) preview->streamHandle.compare_exchange_strong(handle, 0);
  PELORA_LOG_INFO("stop out ret:[%u]", stopped ? 1u : 0u);
  resultLine(kStopLiveName, __LINE__, stopped ? 0 : lastError());
}

}  // namespace pelora::app
