// SYRVEX_Init: the device SDK comes up once per process, in a fixed order,
// and a start-up that fails part way leaves nothing running behind it.
#include <stdio.h>

#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/cloud/sdk_cloud_nvr.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/t2u/sdk_t2u.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_abandon.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"
#include "devsdk/src/vmp_live/vmp_live.h"

namespace {

constexpr uint32_t kPlayPortFailed = 400;

// Clean-up of a lost user's streams on the player side (nothing is sent to
// the device): its records are removed by the caller afterwards.
void stop_lost_live(LiveNode* pstLive) { SDK_StopRealPlayXp(pstLive); }
void stop_lost_talk(TalkNode* pstTalk) { SDK_StopTalkXp(pstTalk); }
void close_lost_vod(VodNode* pstVod) { XPlayer_CloseNetStream(pstVod->u32PlayPort); }
void end_tunnel(void* pvTunnel) { SDK_T2U_Destroy(static_cast<SDK_T2U_CTX_S*>(pvTunnel)); }

// Undoes a start-up from the failing step on; the code stays the thread's.
int32_t fail(uint32_t u32Code) {
  SDK_Cleanup();
  SDK_SetThreadLastError(u32Code);
  return FALSE;
}

}  // namespace

extern "C" {

void SDK_PlayerExceptionCB(uint32_t u32Port, uint32_t u32Code) {
  LiveNode* pstLive = nullptr;
  if (SDK_FindLiveByPort(u32Port, &pstLive) == 0) {
    SDK_ReleaseLiveCB(pstLive);
    SDK_LivePortFailed(u32Port, u32Code);
    return;
  }
  VodNode* pstVod = nullptr;
  if (SDK_FindVodByPort(u32Port, &pstVod) != 0) return;
  // A playback whose start has not finished has no handle the app knows.
  // This is the port's own receive thread, which a stop of the playback
  // joins: the app's callback runs on the report thread.
  const int32_t lHandle = __atomic_load_n(&pstVod->lPlayHandle, __ATOMIC_ACQUIRE);
  if (lHandle > 0) SDK_ReportException(static_cast<int32_t>(kPlayPortFailed), pstVod->lUserID, lHandle);
  SDK_ReleaseVodCB(pstVod);
}

int SDK_PlayerLogCB(uint32_t u32Level, uint32_t u32Code, uint32_t, const char* pcFile, uint32_t u32Line,
                    const char* pcText) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr || pstCtx->pPlayerLogFile == nullptr || u32Level <= 1) return 0;
  fprintf(pstCtx->pPlayerLogFile, "Errcode:%u. file[%s]:%u, %s\n", u32Code, pcFile != nullptr ? pcFile : "",
          u32Line, pcText != nullptr ? pcText : "");
  return 0;
}

void SDK_AbandonRequests(void) { VMP_AbandonRequests(); }

void SDK_Cleanup(void) {
  // Nothing below waits for a device: a keep-alive or a request of the app
  // under way gives up, and the threads that run them end at once.
  SDK_AbandonRequests();
  // First the app's reports: a callback under way may still call the SDK,
  // which the threads below serve.
  SDK_StopAppReports();
  SDK_HTTP_StopUpgrades();
  SOAP_Cleanup();
  SDK_StopKeepAlive();
  SDK_StopMsgRecv();
  SDK_SetSoapKeepAliveCycle(nullptr);
  SOAP_SetLogoutCB(nullptr);
  SDK_SetCleanUserHooks(nullptr, nullptr, nullptr);
  SDK_LIST_LOCK_S* pstGlobal = SDK_GetGlobalLock();
  SDK_ListLockWrite(pstGlobal);
  SDK_DestroyContext();
  SDK_ListUnlock(pstGlobal);
  XPlayer_Cleanup();
}

int32_t SYRVEX_Init(void) {
  SDK_LIST_LOCK_S* pstGlobal = SDK_GetGlobalLock();
  SDK_ListLockWrite(pstGlobal);
  if (SDK_GetContext() != nullptr) {
    SDK_SetLastError(SYRVEX_E_ALREADY_INITIALIZED);
    SDK_ListUnlock(pstGlobal);
    return FALSE;
  }
  SDK_CONTEXT_S* pstCtx = SDK_AllocContext();
  if (pstCtx == nullptr) {
    SDK_ListUnlock(pstGlobal);
    return FALSE;
  }
  SDK_ClearThreadLastError();
  uint32_t u32Ret = 0;
  if (XPlayer_Init() != 0) {
    u32Ret = SYRVEX_E_PLAYER_INIT_FAILED;
  } else {
    XPlayer_SetExceptionCB(SDK_PlayerExceptionCB);
    SDK_SetPlayPortHooks(XPlayer_GetPort, XPlayer_FreePort);
    SDK_SetTunnelHook(end_tunnel);
    pstCtx->pPlayerLogFile = nullptr;
    if (XPlayer_SetWriteLogCB(SDK_PlayerLogCB) != 0) {
      u32Ret = SYRVEX_E_SET_PLAYER_LOG_CB_FAILED;
    } else {
      u32Ret = SDK_InitContext();
    }
  }
  SDK_ListUnlock(pstGlobal);
  if (u32Ret != 0) return fail(u32Ret);

  if ((u32Ret = SDK_StartMsgRecv()) != 0) return fail(u32Ret);
  if ((u32Ret = SOAP_Init()) != 0) return fail(SDK_SoapErrToSdk(u32Ret));
  // Users lost or logged out are cleaned up inside the library: live views,
  // talks and playbacks all through this one registration; a SOAP user whose
  // keep-alive fails goes through the public logout.
  SDK_SetCleanUserHooks(stop_lost_live, stop_lost_talk, close_lost_vod);
  SOAP_SetLogoutCB(SYRVEX_Logout);
  if (SDK_StartKeepAlive() != 0) return fail(SYRVEX_E_CREATE_THREAD_FAILED);
  return TRUE;
}

}  // extern "C"
