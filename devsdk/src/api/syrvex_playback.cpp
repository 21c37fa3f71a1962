// Recording search and playback through the public interface. Recordings
// live on recorders: cameras logged in over SOAP are refused with 8 and
// nothing is sent.
#include <stdio.h>
#include <string.h>

#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/sdk_api_callback.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/vmp_vod/vmp_vod.h"

namespace {

// A playback record by handle, referenced; null with the last error set.
VodNode* find_vod_logged(int32_t lPlayHandle, const char* pcText) {
  VodNode* pstVod = nullptr;
  // Records whose start has not finished carry no handle yet.
  const uint32_t u32Ret = lPlayHandle > 0 ? SDK_FindVodCB(lPlayHandle, &pstVod) : SYRVEX_E_PLAYBACK_NOT_EXIST;
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "%s", pcText);
    SDK_SetLastError(u32Ret);
    return nullptr;
  }
  return pstVod;
}

VodNode* find_vod(int32_t lPlayHandle) { return find_vod_logged(lPlayHandle, "SDK_FindVodCB failed"); }

// The user of a record, referenced; null with the last error set.
UserCB* find_user(int32_t lUserID, const char* pcText) {
  UserCB* pstUser = nullptr;
  const uint32_t u32Ret = SDK_FindUserCB(lUserID, &pstUser);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "%s", pcText);
    SDK_SetLastError(u32Ret);
    return nullptr;
  }
  return pstUser;
}

bool refuse_soap(UserCB* pstUser) {
  if (pstUser->u32Protocol != SDK_PROTOCOL_SOAP) return false;
  SDK_SetLastError(SYRVEX_E_NOT_SUPPORTED);
  return true;
}

bool null_argument(const void* pv) {
  if (pv != nullptr) return false;
  SDK_LOG(SYRVEX_E_INVALID_PARAM, "parameter is null");
  SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
  return true;
}

}  // namespace

extern "C" {

int32_t SYRVEX_FindFile(int32_t lUserID, tagSYRVEXFindCond* pstFindCond) {
  if (SDK_GetContext() == nullptr) return -1;
  if (null_argument(pstFindCond)) return -1;
  UserCB* pstUser = find_user(lUserID, "SDK_FindUserCB failed");
  if (pstUser == nullptr) return -1;
  const int32_t lHandle = refuse_soap(pstUser) ? -1 : VMP_FindFile(pstUser, pstFindCond);
  SDK_ReleaseUserCB(pstUser);
  return lHandle;
}

int32_t SYRVEX_FindNextFile(int32_t lFindHandle, tagSYRVEXFindData* pstFindData) {
  if (SDK_GetContext() == nullptr) return FALSE;
  if (null_argument(pstFindData)) return FALSE;
  VodFindNode* pstFind = nullptr;
  const uint32_t u32Ret = SDK_FindVodFind(lFindHandle, &pstFind);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_FindVodFind failed");
    SDK_SetLastError(u32Ret);
    return FALSE;
  }
  int32_t lResult = FALSE;
  if (UserCB* pstUser = find_user(pstFind->lUserID, "SDK_FindUserCB failed")) {
    if (!refuse_soap(pstUser)) lResult = VMP_FindNextFile(pstFindData, pstFind);
    SDK_ReleaseUserCB(pstUser);
  }
  SDK_ReleaseVodFind(pstFind);
  return lResult;
}

int32_t SYRVEX_PlayBackByTime(int32_t lUserID, tagSYRVEXPlayBackCond* pstPlayBackCond) {
  if (SDK_GetContext() == nullptr) return -1;
  if (null_argument(pstPlayBackCond)) return -1;
  UserCB* pstUser = find_user(lUserID, "SDK_FindUserCB failed");
  if (pstUser == nullptr) return -1;
  const int32_t lHandle =
      refuse_soap(pstUser) ? -1
                           : VMP_PlayBackByTime(pstUser, pstPlayBackCond, pstUser->szDevIp,
                                                static_cast<uint16_t>(pstUser->u32LoginPort));
  SDK_ReleaseUserCB(pstUser);
  return lHandle;
}

int32_t SYRVEX_StopPlayBack(int32_t lPlayHandle) {
  if (SDK_GetContext() == nullptr) return FALSE;
  VodNode* pstVod = find_vod_logged(lPlayHandle, "SDK_FindVodCB is failed");
  if (pstVod == nullptr) return FALSE;
  int32_t lStopped = FALSE;
  if (UserCB* pstUser = find_user(pstVod->lUserID, "SDK_FindUserCB is failed")) {
    lStopped = SDK_StopVodStream(pstUser, pstVod);
    SDK_ReleaseUserCB(pstUser);
  } else {
    // A start that crossed its user's logout leaves a playback whose user
    // is gone: there is no session left to send the close through (the
    // logout ended the device's side), but the port's stream is ours and
    // stops here. The last error keeps the missing user as the reason.
    const uint32_t u32Xp = SDK_CloseVodXp(pstVod);
    if (u32Xp != 0) SDK_LOG(SDK_PlayerErrToSdk(u32Xp), "SDK_CloseVodXp  failed");
  }
  // The record and its play port go whatever the device answered.
  SDK_DelVodNode(pstVod);
  SDK_ReleaseVodCB(pstVod);
  return lStopped;
}

int32_t SYRVEX_PlayBackControl(int32_t lPlayHandle, int32_t lCommand, void* pInBuf, int32_t lInLen, void* pOutBuf,
                               uint32_t* pdwOutLen) {
  (void)lInLen;  // each command's input has its fixed size
  if (SDK_GetContext() == nullptr) return FALSE;
  VodNode* pstVod = find_vod(lPlayHandle);
  if (pstVod == nullptr) return FALSE;
  int32_t lResult = FALSE;
  if (UserCB* pstUser = find_user(pstVod->lUserID, "SDK_FindUserCB failed")) {
    if (!refuse_soap(pstUser)) {
      lResult = VMP_PlayBackControl(pstVod, pstUser, static_cast<uint32_t>(lCommand), pInBuf, pOutBuf, pdwOutLen);
      if (lResult != 1) {
        SDK_LOG(1, "VMP_PlayBackControl failed");
        lResult = FALSE;
      }
    }
    SDK_ReleaseUserCB(pstUser);
  }
  SDK_ReleaseVodCB(pstVod);
  return lResult;
}

int32_t SYRVEX_SetPlayBackParseVideoDataCB(int32_t lPlayHandle, SYRVEX_ParseVideoDataCB pfnCallBack, int32_t lUser) {
  return SDK_SetSlotCallback(find_vod, SDK_ReleaseVodCB, lPlayHandle, reinterpret_cast<void*>(pfnCallBack), lUser,
                             SDK_VOD_CB_PARSE, XPlayer_SetParseVideoDataCB, SDK_VodParseVideoCB,
                             "XPlayer_SetParseVideoDataCB failed");
}

int32_t SYRVEX_SetPlayBackDecodeVideoMediaDataCB(int32_t lPlayHandle, SYRVEX_DecodeVideoMediaDataCB pfnCallBack,
                                                 int32_t lUser) {
  return SDK_SetSlotCallback(find_vod, SDK_ReleaseVodCB, lPlayHandle, reinterpret_cast<void*>(pfnCallBack), lUser,
                             SDK_VOD_CB_VIDEO, XPlayer_SetDecodeVideoMediaDataCB, SDK_VodDecodeVideoCB,
                             "XPlayer_SetDecodeVideoMediaDataCB failed");
}

int32_t SYRVEX_SetPlayBackDecodeAudioMediaDataCB(int32_t lPlayHandle, SYRVEX_DecodeAudioMediaDataCB pfnCallBack,
                                                 int32_t lUser) {
  return SDK_SetSlotCallback(find_vod, SDK_ReleaseVodCB, lPlayHandle, reinterpret_cast<void*>(pfnCallBack), lUser,
                             SDK_VOD_CB_AUDIO, XPlayer_SetDecodeAudioMediaDataCB, SDK_VodDecodeAudioCB,
                             "XPlayer_SetDecodeAudioMediaDataCB failed");
}

}  // extern "C"
