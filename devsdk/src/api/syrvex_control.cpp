// The per-user control and configuration calls: find the user, pick the VMP
// or the SOAP implementation by its protocol, translate the code and keep it
// as the last error on failure.
#include <stdio.h>
#include <string.h>

#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/sdk_cloud_nvr.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/vmp_link/VMP_IF.h"

namespace {

// Codes above 50000 are taken as VMP link codes and translated by SDK_VmpErrToSdk; smaller ones
// are already SDK codes and pass through, so 8 from a body stays 8.
uint32_t vmp_code(uint32_t u32Code) { return u32Code > 50000 ? SDK_VmpErrToSdk(u32Code) : u32Code; }

// Runs `body` on the referenced user: TRUE when it gives 0; otherwise the
// code becomes the last error, logged with `pcFailText` when there is one.
template <class Body>
int32_t with_user(int32_t lUserID, const char* pcNotFound, const char* pcFailText, Body body) {
  // Without a context this returns FALSE and sets no last error of its own.
  if (SDK_GetContext() == nullptr) return FALSE;
  UserCB* pstUser = nullptr;
  // A found user is referenced and must be released, which happens right after the body and before
  // any logging of its failure.
  const uint32_t u32Find = SDK_FindUserCB(lUserID, &pstUser);
  if (u32Find != 0) {
    SDK_LOG(u32Find, "%s", pcNotFound);
    SDK_SetLastError(u32Find);
    return FALSE;
  }
  // The body returns an SDK code, already translated where needed; 0 means success.
  const uint32_t u32Ret = body(pstUser);
  SDK_ReleaseUserCB(pstUser);
  if (u32Ret == 0) return TRUE;
  // A null fail text (the alarm bind calls and GetDeviceHttpAddr) still sets the last error but
  // logs nothing.
  if (pcFailText != nullptr) SDK_LOG(u32Ret, "%s", pcFailText);
  SDK_SetLastError(u32Ret);
  return FALSE;
}

// Operations that exist for recorders only: a SOAP user gets 8, nothing sent.
template <class Body>
int32_t vmp_only(int32_t lUserID, const char* pcNotFound, const char* pcFailText, Body body) {
  return with_user(lUserID, pcNotFound, pcFailText, [&](UserCB* pstUser) -> uint32_t {
    // The protocol check comes before the body, so nothing is sent to a SOAP device; with_user
    // then logs the fail text and stores 8.
    if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) return SYRVEX_E_NOT_SUPPORTED;
    return body(pstUser);
  });
}

constexpr const char* kNotFound = "SDK_FindUserCB failed";

}  // namespace

extern "C" {

int32_t SYRVEX_PTZControl(int32_t lUserID, int32_t lChannel, int32_t lCommand, int32_t lStop, int32_t lSpeed) {
  const int32_t lRet = with_user(lUserID, kNotFound, "PTZControl failed", [&](UserCB* pstUser) -> uint32_t {
    const auto u32Ch = static_cast<uint32_t>(lChannel), u32Cmd = static_cast<uint32_t>(lCommand);
    const auto u32Stop = static_cast<uint32_t>(lStop), u32Speed = static_cast<uint32_t>(lSpeed);
    // SOAP results go through SDK_SoapErrToSdk, VMP results through vmp_code, so both branches
    // hand with_user an SDK code.
    if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP)
      return SDK_SoapErrToSdk(SOAP_PTZControl(u32Ch, u32Cmd, u32Stop, u32Speed, pstUser));
    return vmp_code(VMP_PTZControl(u32Ch, u32Cmd, u32Stop, u32Speed, pstUser));
  });
  // An unknown user is reported as such whatever the look-up said.
  if (lRet == FALSE && SDK_GetContext() != nullptr) {
    UserCB* pstUser = nullptr;
    // A second look-up, so a user who was never there, or who went away while the command ran,
    // ends with 104 in place of whatever code came before; a successful find takes a reference and
    // has to be released.
    if (SDK_FindUserCB(lUserID, &pstUser) != 0) {
      SDK_SetLastError(SYRVEX_E_USER_NOT_EXIST);
    } else {
      SDK_ReleaseUserCB(pstUser);
    }
  }
  return lRet;
}

int32_t SYRVEX_PTZPreset(int32_t lUserID, int32_t lChannel, int32_t lPresetCmd, int32_t lPresetIndex) {
  return with_user(lUserID, kNotFound, "PTZPreset failed", [&](UserCB* pstUser) -> uint32_t {
    const auto u32Ch = static_cast<uint32_t>(lChannel), u32Cmd = static_cast<uint32_t>(lPresetCmd);
    const auto u32Index = static_cast<uint32_t>(lPresetIndex);
    if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP)
      return SDK_SoapErrToSdk(SOAP_PTZPreset(u32Ch, u32Cmd, u32Index, pstUser));
    return vmp_code(VMP_PTZPreset(u32Ch, u32Cmd, u32Index, pstUser));
  });
}

int32_t SYRVEX_BindAlarmNotify(int32_t lUserID) {
  // The SOAP or VMP result is returned untranslated, so the last error holds the raw code of
  // whichever side ran.
  return with_user(lUserID, kNotFound, nullptr, [](UserCB* pstUser) {
    return pstUser->u32Protocol == SDK_PROTOCOL_SOAP ? SOAP_SubscribeAlarm(pstUser) : VMP_BindAlarmNotify(pstUser);
  });
}

int32_t SYRVEX_UnbindAlarmNotify(int32_t lUserID) {
  return with_user(lUserID, kNotFound, nullptr, [](UserCB* pstUser) {
    return pstUser->u32Protocol == SDK_PROTOCOL_SOAP ? SOAP_UnsubscribeAlarm(pstUser)
                                                     : VMP_UnbindAlarmNotify(pstUser);
  });
}

int32_t SYRVEX_QueryVideoChlDetailList(int32_t lUserID, tagSYRVEXVideoChlList* pstList) {
  return vmp_only(lUserID, kNotFound, "VMP_QueryVideoChlDetailList failed",
                  [&](UserCB* pstUser) { return vmp_code(VMP_QueryVideoChlDetailList(pstUser, pstList)); });
}

int32_t SYRVEX_FindLog(int32_t lUserID, tagSYRVEXAlarmLogCond* pstCond, uint32_t* pu32Paging, uint32_t* pu32Out,
                       tagSYRVEXAlarmLogInfo* pstLogs) {
  if (SDK_GetContext() == nullptr) return FALSE;
  // The pointers are checked before the user look-up, so a null argument gives 4 even for an
  // unknown user.
  if (pstCond == nullptr || pu32Paging == nullptr || pu32Out == nullptr || pstLogs == nullptr) {
    SDK_LOG(SYRVEX_E_NULL_POINTER, "param is null");
    SDK_SetLastError(SYRVEX_E_NULL_POINTER);
    return FALSE;
  }
  return vmp_only(lUserID, kNotFound, "VMP_FindLog failed", [&](UserCB* pstUser) {
    return vmp_code(VMP_FindLog(pstUser, pstCond, pu32Paging, pu32Out, pstLogs));
  });
}

int32_t SYRVEX_GetStreamCap(int32_t lUserID, int32_t lChannel, int32_t* plCap) {
  SDK_LOG(0, "lUserID %d", lUserID);
  return vmp_only(lUserID, kNotFound, "VMP_GetStreamCap failed", [&](UserCB* pstUser) {
    // The app's int32_t is written through as a uint32_t of the same size.
    return vmp_code(VMP_GetStreamCap(pstUser, static_cast<uint32_t>(lChannel), reinterpret_cast<uint32_t*>(plCap)));
  });
}

int32_t SYRVEX_GetStreamCfg(int32_t lUserID, int32_t lChannel, tagSYRVEXVideoCfg* pstCfg) {
  SDK_LOG(0, "lUserID %d", lUserID);
  // An empty fail text is not null, so a failure here is still logged, only with no text.
  return vmp_only(lUserID, kNotFound, "", [&](UserCB* pstUser) {
    return vmp_code(VMP_GetStreamCfg(pstUser, static_cast<uint32_t>(lChannel), pstCfg));
  });
}

int32_t SYRVEX_SetStreamCfg(int32_t lUserID, int32_t lChannel, tagSYRVEXVideoCfg* pstCfg) {
  return vmp_only(lUserID, "UserCB is not exist", "SetStreamCfg failed", [&](UserCB* pstUser) {
    return vmp_code(VMP_SetStreamCfg(pstUser, static_cast<uint32_t>(lChannel), pstCfg));
  });
}

int32_t SYRVEX_GetAlarmOutTrigger(int32_t lUserID, tagSYRVEXAlarmOutList* pstList) {
  SDK_LOG(0, "lUserID %d", lUserID);
  return vmp_only(lUserID, kNotFound, "GetAlarmOutputStatus failed", [&](UserCB* pstUser) {
    const uint32_t u32Ret = VMP_GetAlarmOutTrigger(pstUser, pstList);
    SDK_LOG(u32Ret, "VMP_GetAlarmOutTrigger: ret %u", u32Ret);
    return vmp_code(u32Ret);
  });
}

int32_t SYRVEX_SetAlarmOutTrigger(int32_t lUserID, tagSYRVEXResCode* pstResCode, int32_t lState) {
  return vmp_only(lUserID, "UserCB is not exist", "SYRVEX_SetAlarmOutTrigger failed", [&](UserCB* pstUser) {
    return vmp_code(VMP_SetAlarmOutTrigger(pstUser, pstResCode, static_cast<uint32_t>(lState)));
  });
}

int32_t SYRVEX_GetDeviceHttpAddr(int32_t lUserID, tagSYRVEXDevHttpAddr* pstAddr) {
  if (SDK_GetContext() == nullptr) return FALSE;
  // Unlike FindLog, a null argument here gives 5, not 4.
  if (pstAddr == nullptr) {
    SDK_LOG(SYRVEX_E_INVALID_PARAM, "parameter is null");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return FALSE;
  }
  return with_user(lUserID, kNotFound, nullptr, [&](UserCB* pstUser) -> uint32_t {
    // At most 63 characters are copied, and snprintf always terminates the 64-byte field.
    snprintf(pstAddr->szIPAddr, sizeof(pstAddr->szIPAddr), "%.*s", 63, pstUser->szDevIp);
    pstAddr->dwPort = pstUser->usHttpPort;
    // A SOAP user reports login handle 0; a VMP user reports the handle of its VMP session.
    pstAddr->dwLoginHandle = pstUser->u32Protocol == SDK_PROTOCOL_SOAP ? 0 : pstUser->pstVMPUserCB->u32LoginHandle;
    return 0;
  });
}

int32_t SYRVEX_UpgradeDevice(int32_t lUserID) {
  SDK_LOG(0, "lUserID %d", static_cast<int>(lUserID));
  // The upgrade runs for both protocols here and its code is stored untranslated; the refusal for
  // cameras comes from SDK_HTTP_UpgradeDevice.
  return with_user(lUserID, kNotFound, "SDK_HTTP_UpgradeDevice failed",
                   [&](UserCB* pstUser) { return SDK_HTTP_UpgradeDevice(pstUser); });
}

int32_t SYRVEX_SetNetworkDiag(int32_t lUserID, tagSYRVEXNetworkDiag* pstDiag) {
  if (SDK_GetContext() == nullptr) return FALSE;
  if (pstDiag == nullptr) {
    SDK_LOG(SYRVEX_E_INVALID_PARAM, "parameter is null");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return FALSE;
  }
  // The URL is printed with a bound of 255 so that a full 256-byte field without a terminator is
  // not read past its end.
  SDK_LOG(0, "lUserID %d, diag[%d, %d, %d, %.*s]", static_cast<int>(lUserID), static_cast<int>(pstDiag->dwPacketSize),
          static_cast<int>(pstDiag->dwPacketNum), static_cast<int>(pstDiag->dwDuration), 255, pstDiag->szURL);
  return with_user(lUserID, kNotFound, "SDK_CLOUD_SetNetworkDiag failed",
                   [&](UserCB* pstUser) { return SDK_CLOUD_SetNetworkDiag(pstUser, pstDiag); });
}

int32_t SYRVEX_SetCloudServer(const char* pcUrl) {
  // The tunnel URL is set first; when that fails the cloud URL is left alone. No context is needed
  // and no last error is set, so this works before SYRVEX_Init.
  if (pcUrl == nullptr || SDK_T2U_SetCloudURL(pcUrl) != 0) return -1;
  return SDK_CLOUD_SetServerURL(pcUrl) == 0 ? 0 : -1;
}

}  // extern "C"
