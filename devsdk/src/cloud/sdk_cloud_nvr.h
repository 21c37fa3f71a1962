// A recorder's firmware upgrade and a device's network test, driven over
// the device's web side: the recorder's CGI ("/cgi-bin/main-cgi", JSON
// commands carrying the VMP login) and the camera's "YAPI" path.
#pragma once

#include <stdint.h>

#include <cjson/cJSON.h>

#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/sdk_lists.h"

// CGI commands of the upgrade.
#define SDK_NVR_CMD_START_CHECK 258u
#define SDK_NVR_CMD_VERSION_STATUS 259u
#define SDK_NVR_CMD_DOWNLOAD 291u
#define SDK_NVR_CMD_DOWNLOAD_RATE 292u
#define SDK_NVR_CMD_UPGRADE 256u
#define SDK_NVR_CMD_NETWORK_DIAG 826u

// Version states a status read derives.
#define SDK_NVR_STATUS_NEW 1u
#define SDK_NVR_STATUS_NEWEST 2u
#define SDK_NVR_STATUS_OTHER 3u
#define SDK_NVR_STATUS_CHECKING 4u

// Pauses of the upgrade (milliseconds of the process clock) and the check's
// limit of "still checking" answers.
#define SDK_NVR_CHECK_WAIT_MS 3000
#define SDK_NVR_RATE_WAIT_MS 5000
#define SDK_NVR_MAX_CHECKING 5u
#define SDK_NVR_MAX_RATE_FAILS 3

struct SDK_NVR_UPGRADE_CTX_S {
  char szAddr[64];
  uint32_t u32HttpPort;
  int32_t lUserID;
  uint32_t u32LoginHandle;
  char szUserName[20];
};

struct SDK_NVR_VERSION_INFO_S {
  char szUpgradeCmd[256];
  char szURL[256];
  char szFileNamePath[256];
  uint32_t u32SoftSize;
};

extern "C" {

// One CGI command: the caller's members (or none; the caller keeps its
// object), then "cmd", "szUserName" and "u32UserLoginHandle", posted as
// "json=<object>". 0 (with a heap copy of the reply in *ppcReply when asked,
// freed by the caller), -1 (the recorder's "code" was not 0), 7, 18 (no
// usable reply), 602 (a reply that is not JSON) or the code of reading "code".
int32_t HTTP_NVR_PostCmd(const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t u32Cmd, cJSON* pstMembers, char** ppcReply,
                         uint32_t* pu32Len);
int32_t HTTP_NVR_SendCmd(const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t u32Cmd, char** ppcReply, uint32_t* pu32Len);
uint32_t HTTP_NVR_GetVersionStatus(const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t* pu32Status,
                                   SDK_NVR_VERSION_INFO_S* pstInfo);
uint32_t HTTP_NVR_StartDownload(const SDK_NVR_UPGRADE_CTX_S* pstCtx, SDK_NVR_VERSION_INFO_S* pstInfo);
uint32_t HTTP_NVR_GetDownloadRate(const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t* pu32Rate);
uint32_t HTTP_NVR_StartUpgrade(const SDK_NVR_UPGRADE_CTX_S* pstCtx, const SDK_NVR_VERSION_INFO_S* pstInfo);
// Starts the upgrade thread on its own copy of the context: 0, 1 (no
// thread) or 7 (no memory).
uint32_t HTTP_NVR_CreateUpgradeThread(const SDK_NVR_UPGRADE_CTX_S* pstCtx);
// The thread body: download, progress until 100 %, upgrade; the user's
// upgrade flag is cleared at its end. Frees the context.
void HTTP_NVR_UpgradeThread(SDK_NVR_UPGRADE_CTX_S* pstCtx);

// The version check on the caller's thread, then the upgrade thread for a
// new version: 0 (started, or one runs already), 5, 8 (camera), 701 (newest),
// 702 (the check failed) or the thread's start code.
uint32_t SDK_HTTP_UpgradeDevice(UserCB* pstUser);
// Stops every running upgrade (their waits end at once) and joins the
// threads; also ends a check in progress. The SDK's shutdown calls it.
void SDK_HTTP_StopUpgrades(void);
// Number of upgrade threads not yet joined (tests).
uint32_t SDK_HTTP_UpgradeThreads(void);

// The network test order for the device: a camera gets a PUT of
// "/YAPI/System/NetworkTomography", a recorder CGI command 826. 0, 1
// (unknown protocol), 5, 8 (status 400 or 599: not supported) or 18.
uint32_t SDK_CLOUD_SetNetworkDiag(UserCB* pstUser, const tagSYRVEXNetworkDiag* pstDiag);

}  // extern "C"
