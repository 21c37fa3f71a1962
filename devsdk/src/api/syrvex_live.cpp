// Live view through the public interface: a live record ties a user, a
// channel and a stream type to a play port and a stream handle; the app's
// callbacks reach it through trampolines that put the handle in place of
// the port.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/sdk_api_callback.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_live/vmp_live.h"

namespace {

std::atomic<SDK_LIVE_START_HOOK_PF> g_pfnStartHook{nullptr};

// A live record by handle, referenced; null with the last error set.
LiveNode* find_live(int32_t lPlayHandle) {
  LiveNode* pstLive = nullptr;
  // Records whose start has not finished carry no handle yet.
  const uint32_t u32Ret = lPlayHandle > 0 ? SDK_FindLiveCB(lPlayHandle, &pstLive) : SYRVEX_E_LIVE_NOT_EXIST;
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_FindLiveCB failed");
    SDK_SetLastError(u32Ret);
    return nullptr;
  }
  return pstLive;
}

void fill_live(UserCB* pstUser, const tagSYRVEXPreviewInfo* pstPreview, LiveNode* pstLive) {
  pstLive->u32LocalAddr = pstUser->u32LocalAddr;
  pstLive->u32LinkMode = pstPreview->dwLinkMode;
  pstLive->u32Reserved = static_cast<uint32_t>(pstPreview->qwReserved);
  pstLive->u32Channel = pstPreview->dwChannelID;
  pstLive->u32StreamType = pstPreview->dwStreamType;
  snprintf(pstLive->szDevIp, sizeof(pstLive->szDevIp), "%s", pstUser->szDevIp);
  if (const MW_SDK_USER_LOGIN_INFO_S* pstLogin =
          pstUser->u32Protocol == SDK_PROTOCOL_SOAP ? MW_SDK_LoginInfo(pstUser) : nullptr) {
    snprintf(pstLive->szLoginName, sizeof(pstLive->szLoginName), "%.*s", 47, pstLogin->szUserName);
    snprintf(pstLive->szPassword, sizeof(pstLive->szPassword), "%.*s", 63, pstLogin->szPassword);
  } else {
    snprintf(pstLive->szLoginName, sizeof(pstLive->szLoginName), "%.*s", 19, pstUser->pstVMPUserCB->szUserName);
  }
  for (int iSlot : {SDK_LIVE_CB_SOURCE, SDK_LIVE_CB_VIDEO, SDK_LIVE_CB_AUDIO})
    __atomic_store_n(&pstLive->astCB[iSlot].pfnCallBack, nullptr, __ATOMIC_RELEASE);
}

// The local end of a view whose user is gone: a camera's RTSP session (its
// own connection, not the login's) is torn down and its port closed; a
// recorder's port stops receiving.
void close_orphan_stream(LiveNode* pstLive) {
  uint32_t u32Ret = 0;
  if (__atomic_load_n(&pstLive->lRtspSessionNo, __ATOMIC_ACQUIRE) >= 0) {
    u32Ret = SDK_SoapErrToSdk(SOAP_StopRealPlay(nullptr, pstLive));
  } else {
    u32Ret = VMP_CloseLivePort(pstLive);
  }
  if (u32Ret != 0) SDK_LOG(u32Ret, "closing the stream of a view whose user is gone failed");
}

uint32_t start_stream(UserCB* pstUser, LiveNode* pstLive, int32_t* plHandle) {
  if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) {
    const uint32_t u32Ret = SOAP_RealPlay(pstUser, pstLive, plHandle);
    SDK_LOG(u32Ret, "SOAP_RealPlay Done ");
    return u32Ret != 0 ? SDK_SoapErrToSdk(u32Ret) : 0;
  }
  return VMP_RealPlay(pstUser, pstLive, pstUser->szDevIp, static_cast<uint16_t>(pstUser->u32LoginPort), plHandle);
}

}  // namespace

extern "C" {

void SDK_SetLiveStartHook(SDK_LIVE_START_HOOK_PF pfnHook) { g_pfnStartHook.store(pfnHook); }

int32_t SYRVEX_RealPlay(int32_t lUserID, tagSYRVEXPreviewInfo* pstPreviewInfo,
                        SYRVEX_SourceMediaDataCB pfnSourceMediaDataCB, void* pUser) {
  if (SDK_GetContext() == nullptr) return -1;
  if (pstPreviewInfo == nullptr) {
    SDK_LOG(SYRVEX_E_INVALID_PARAM, "parameter is null");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return -1;
  }
  UserCB* pstUser = nullptr;
  uint32_t u32Ret = SDK_FindUserCB(lUserID, &pstUser);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_FindUserCB failed");
    SDK_SetLastError(u32Ret);
    return -1;
  }
  LiveNode* pstLive = nullptr;
  u32Ret = SDK_AddStartingLiveCB(pstUser, &pstLive);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_AddLiveCB failed");
    SDK_SetLastError(u32Ret);
    SDK_ReleaseUserCB(pstUser);
    return -1;
  }
  fill_live(pstUser, pstPreviewInfo, pstLive);
  XPlayer_SetPacketBuffer(pstLive->u32PlayPort, pstPreviewInfo->dwPacketBufNum, pstPreviewInfo->dwStartDelay);
  if (SDK_LIVE_START_HOOK_PF pfnHook = g_pfnStartHook.load()) pfnHook(lUserID);
  int32_t lHandle = -1;
  u32Ret = start_stream(pstUser, pstLive, &lHandle);
  SDK_ReleaseUserCB(pstUser);
  uint32_t u32Starting = SDK_LIVE_STARTING;
  if (u32Ret == 0 && !pstLive->u32StartState.compare_exchange_strong(u32Starting, SDK_LIVE_SETTLED)) {
    // The user's logout (or its loss) went through its records while this
    // start ran and left the stream to it: no stream outlives its user.
    SDK_LOG(SYRVEX_E_USER_NOT_EXIST, "the user of live view %d went away during its start", lHandle);
    close_orphan_stream(pstLive);
    u32Ret = SYRVEX_E_USER_NOT_EXIST;
  }
  if (u32Ret != 0) {
    SDK_DelLiveNode(pstLive);
    SDK_ReleaseLiveCB(pstLive);
    SDK_SetLastError(u32Ret);
    return -1;
  }
  SDK_ReleaseLiveCB(pstLive);
  if (pfnSourceMediaDataCB != nullptr &&
      SYRVEX_SetSourceMediaDataCB(lHandle, pfnSourceMediaDataCB,
                                  static_cast<int32_t>(reinterpret_cast<intptr_t>(pUser))) != TRUE) {
    const uint32_t u32Err = SYRVEX_GetLastError();
    SYRVEX_StopRealPlay(lHandle);
    SDK_SetLastError(u32Err);
    return -1;
  }
  SDK_LOG(0, "SYRVEX_RealPlay Done");
  return lHandle;
}

int32_t SYRVEX_StopRealPlay(int32_t lPlayHandle) {
  if (SDK_GetContext() == nullptr) return FALSE;
  LiveNode* pstLive = find_live(lPlayHandle);
  if (pstLive == nullptr) return FALSE;
  UserCB* pstUser = nullptr;
  const uint32_t u32Ret = SDK_FindUserCB(pstLive->lUserID, &pstUser);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_FindUserCB failed");
    SDK_SetLastError(u32Ret);
    // A start that crossed its user's logout leaves a view whose user is
    // gone: there is no session left to stop the device's stream through
    // (the logout ended it), but the stream into the port is ours and ends
    // here, with the record and its port. The missing user stays the answer.
    close_orphan_stream(pstLive);
    SDK_DelLiveNode(pstLive);
    SDK_ReleaseLiveCB(pstLive);
    return FALSE;
  }
  const int32_t lStopped = SDK_StopLiveStream(pstUser, pstLive);
  if (lStopped == TRUE) SDK_DelLiveNode(pstLive);
  SDK_ReleaseUserCB(pstUser);
  SDK_ReleaseLiveCB(pstLive);
  return lStopped;
}

int32_t SYRVEX_SetSourceMediaDataCB(int32_t lPlayHandle, SYRVEX_SourceMediaDataCB pfnCallBack, int32_t lUser) {
  return SDK_SetSlotCallback(find_live, SDK_ReleaseLiveCB, lPlayHandle, reinterpret_cast<void*>(pfnCallBack), lUser,
                             SDK_LIVE_CB_SOURCE, XPlayer_SetSourceMediaDataCB, SDK_LiveSourceDataCB,
                             "XPlayer_SetSourceMediaDataCB failed");
}

int32_t SYRVEX_SetParseVideoDataCB(int32_t lPlayHandle, SYRVEX_ParseVideoDataCB pfnCallBack, int32_t lUser) {
  return SDK_SetSlotCallback(find_live, SDK_ReleaseLiveCB, lPlayHandle, reinterpret_cast<void*>(pfnCallBack), lUser,
                             SDK_LIVE_CB_PARSE, XPlayer_SetParseVideoDataCB, SDK_LiveParseVideoCB,
                             "XPlayer_SetParseVideoDataCB failed");
}

int32_t SYRVEX_SetDecodeVideoMediaDataCB(int32_t lPlayHandle, SYRVEX_DecodeVideoMediaDataCB pfnCallBack,
                                         int32_t lUser) {
  return SDK_SetSlotCallback(find_live, SDK_ReleaseLiveCB, lPlayHandle, reinterpret_cast<void*>(pfnCallBack), lUser,
                             SDK_LIVE_CB_VIDEO, XPlayer_SetDecodeVideoMediaDataCB, SDK_LiveDecodeVideoCB,
                             "XPlayer_SetDecodeVideoMediaDataCB failed");
}

int32_t SYRVEX_SetDecodeAudioMediaDataCB(int32_t lPlayHandle, SYRVEX_DecodeAudioMediaDataCB pfnCallBack,
                                         int32_t lUser) {
  return SDK_SetSlotCallback(find_live, SDK_ReleaseLiveCB, lPlayHandle, reinterpret_cast<void*>(pfnCallBack), lUser,
                             SDK_LIVE_CB_AUDIO, XPlayer_SetDecodeAudioMediaDataCB, SDK_LiveDecodeAudioCB,
                             "XPlayer_SetDecodeAudioMediaDataCB failed");
}

int32_t SYRVEX_GetStreamDiagnosis(int32_t lPlayHandle, tagSYRVEXStreamDiag* pstDiag) {
  if (SDK_GetContext() == nullptr) return FALSE;
  if (pstDiag == nullptr) {
    SDK_LOG(SYRVEX_E_INVALID_PARAM, "parameter is null");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return FALSE;
  }
  LiveNode* pstLive = find_live(lPlayHandle);
  if (pstLive == nullptr) return FALSE;
  const uint32_t u32Port = pstLive->u32PlayPort;
  SDK_ReleaseLiveCB(pstLive);
  uint32_t u32Ret = XPlayer_GetBitRate(u32Port, &pstDiag->dwBitRate);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "XPlayer_GetBitRate failed");
    SDK_SetLastError(u32Ret);
    return FALSE;
  }
  u32Ret = XPlayer_GetLostPacketRate(u32Port, &pstDiag->dwLost1, &pstDiag->dwLost2);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "XPlayer_GetLostPacketRate failed");
    SDK_SetLastError(u32Ret);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
