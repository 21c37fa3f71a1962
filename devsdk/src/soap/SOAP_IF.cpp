// The SOAP device path (see SOAP_IF.h).
#include "devsdk/src/soap/SOAP_IF.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "common/clock.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_os.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/soap/mw_sdk_event_client.h"
#include "devsdk/src/soap/rm/mw_sdk_xp.h"
#include "devsdk/src/vmp_link/VMP_IF.h"

namespace {

// This is atomic because SOAP_SetLogoutCB may store it while a keep-alive cycle reads it on
// another thread. Null selects the local fallback in lose_user.
std::atomic<SOAP_LOGOUT_PF> g_logout{nullptr};

// Clears all N bytes, then copies at most N-1 bytes of `src`, so the field always ends in a NUL. A
// null `src` leaves the field empty. Example: N = 16 keeps the first 15 characters of a
// 20-character text.
template <size_t N>
void put_text(char (&dst)[N], const char* src) {
  std::memset(dst, 0, N);
  if (src != nullptr) std::memcpy(dst, src, strnlen(src, N - 1));
}

// Passes the line to the context's third log sink, with this file as its source. The line is
// dropped when there is no context or no such sink.
void third_sink(uint32_t u32Code, uint32_t u32Line, const char* pcText) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx != nullptr && pstCtx->pfnLogSink[2] != nullptr) pstCtx->pfnLogSink[2](u32Code, __FILE__, u32Line, pcText);
}

void first_sink(uint32_t u32Code, uint32_t u32Line, const char* pcText) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx != nullptr && pstCtx->pfnLogSink[0] != nullptr) pstCtx->pfnLogSink[0](u32Code, __FILE__, u32Line, pcText);
}

// Logs a lost user out and tells the app (exception 0x8000, handle 0).
void lose_user(UserCB* pstUser) {
  // The ID is read first, so the report below names the user whatever the logout steps do to it.
  const int32_t lUserID = pstUser->lUserID;
  if (SOAP_LOGOUT_PF pfn = g_logout.load()) {
    pfn(lUserID);
  } else {
    SOAP_Logout(pstUser);
    SDK_CleanUserRes(lUserID);
    // This mark makes the next keep-alive cycle free the user's control block instead of probing
    // the camera.
    if (pstUser->pstSoap != nullptr) pstUser->pstSoap->u32LoggedOut.store(1);
  }
  SDK_ReportException(SYRVEX_EXCEPTION_DEVICE_LOST, lUserID, 0);
}

struct PtzRow {
  uint16_t code;
  uint8_t kind;  // 0 stop, 1 no speed, 2 vertical speed, 3 horizontal speed, 4 both
};

// Every code whose low byte is 1 or 3 in the groups 0x01..0x08 is the
// device's single stop command.
constexpr PtzRow kPtzRows[] = {
    {0x0101, 0}, {0x0103, 0}, {0x0201, 0}, {0x0203, 0}, {0x0301, 0}, {0x0303, 0}, {0x0401, 0}, {0x0403, 0},
    {0x0501, 0}, {0x0503, 0}, {0x0701, 0}, {0x0703, 0}, {0x0801, 0}, {0x0803, 0}, {0x0901, 0},
    {0x0102, 1}, {0x0104, 1}, {0x0202, 1}, {0x0204, 1}, {0x0302, 1}, {0x0304, 1},
    {0x0402, 2}, {0x0404, 2},
    {0x0502, 3}, {0x0504, 3},
    {0x0702, 4}, {0x0704, 4}, {0x0802, 4}, {0x0804, 4},
    {0x0A01, 1}, {0x0A02, 1}, {0x0B01, 1}, {0x0B02, 1}, {0x0C01, 1}, {0x0C02, 1}, {0x0D01, 1}, {0x0D02, 1},
};

}  // namespace

// A nonzero u32Stop always yields the stop command, even for a code that is not in the table.
// Otherwise kind 0 maps to SOAP_PTZ_STOP and every other kind keeps the code. The speed goes into
// Para1 for kinds 3 and 4 and into Para2 for kinds 2 and 4. Example: 0x0702 with speed 5 gives
// Para1 5 and Para2 5, while 0x0402 gives Para2 5 only.
bool SOAP_PtzCommandFor(uint32_t u32Command, uint32_t u32Stop, uint32_t u32Speed, OVRA_MW_PTZ_COMMAND_S* pstCmd) {
  *pstCmd = OVRA_MW_PTZ_COMMAND_S{};
  if (u32Stop != 0) {
    pstCmd->ulPTZCmdID = SOAP_PTZ_STOP;
    return true;
  }
  for (const auto& row : kPtzRows) {
    if (row.code != u32Command) continue;
    pstCmd->ulPTZCmdID = row.kind == 0 ? SOAP_PTZ_STOP : u32Command;
    if (row.kind == 3 || row.kind == 4) pstCmd->lPTZCmdPara1 = u32Speed;
    if (row.kind == 2 || row.kind == 4) pstCmd->lPTZCmdPara2 = u32Speed;
    return true;
  }
  // SOAP_PTZControl then sends nothing and returns 0.
  return false;
}

extern "C" {

void SOAP_PlayerLogCB(uint32_t u32Level, uint32_t u32Code, const char* pcFile, uint32_t u32Line,
                      const char* pcText) {
  SOAP_LogRelay(u32Level, u32Code, pcFile, u32Line, pcText);
}

// The steps stop at the first failure and return its code. The event client's start hook is set
// before MW_SDK_Init, so it is in place by then. The result of setting the log writer is ignored.
uint32_t SOAP_Init(void) {
  uint32_t u32Ret = MW_SDK_XP_Init();
  if (u32Ret != 0) return u32Ret;
  MW_SDK_SetEventClientStart(MW_SDK_EVENT_Init);
  u32Ret = MW_SDK_Init();
  if (u32Ret != 0) return u32Ret;
  (void)MW_SDK_XP_SetLogCB(SOAP_PlayerLogCB);
  SDK_SetSoapKeepAliveCycle(SOAP_KeepAliveCycle);
  return 0;
}

// The server's result is dropped, so a call with no server running has no visible effect.
void SOAP_Cleanup(void) { (void)MW_SDK_EVENT_StopServer(); }

int32_t SOAP_Login(const char* pcDevIp, uint16_t usPort, const char* pcUserName, const char* pcPassword,
                   UserCB* pstUser, tagSYRVEXDeviceInfo* pstDevInfo) {
  MW_SDK_USER_LOGIN_INFO_S* pstLogin = MW_SDK_LoginInfo(pstUser);
  if (pcDevIp == nullptr || pcUserName == nullptr || pcPassword == nullptr || pstLogin == nullptr ||
      pstDevInfo == nullptr) {
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return -1;
  }
  // Each text is cut to fit its field and zero-padded, and the user ID field starts out empty.
  put_text(pstLogin->szUserName, pcUserName);
  put_text(pstLogin->szPassword, pcPassword);
  std::memset(pstLogin->szUserID, 0, sizeof pstLogin->szUserID);
  put_text(pstLogin->szServerIP, pcDevIp);
  pstLogin->usServerPort = usPort;

  // The route's address stays when the camera reports none that is usable.
  const uint32_t u32RouteAddr = pstUser->u32LocalAddr;
  uint32_t u32Ret = MW_SDK_Login(pstUser);
  if (u32Ret != 0) {
    SDK_SetLastError(SDK_SoapErrToSdk(u32Ret));
    return -1;
  }
  // Example: if the camera reports 0 or SDK_INVALID_IP, the route's address is put back and its
  // dotted text goes into szLocalAddr, which the alarm subscription uses for its consumer address.
  // If the route's address is unusable too, szLocalAddr is left empty.
  if (pstUser->u32LocalAddr == 0 || pstUser->u32LocalAddr == SDK_INVALID_IP) {
    pstUser->u32LocalAddr = u32RouteAddr;
    char szAddr[16] = {};
    if (u32RouteAddr != 0 && u32RouteAddr != SDK_INVALID_IP) SDK_IntToIPStr(u32RouteAddr, szAddr);
    put_text(pstUser->pstSoap->szLocalAddr, szAddr);
  }

  // The capability only has to be fetched: the buffer is freed before anything reads it. A failed
  // allocation or a failed call both fail the login with SOAP_ERR_CAPABILITY.
  char* pcCap = new (std::nothrow) char[SOAP_LOGIN_CAPABILITY_LEN];
  uint32_t u32Len = SOAP_LOGIN_CAPABILITY_LEN;
  u32Ret = pcCap != nullptr ? MW_SDK_GetCapability(pstUser, SOAP_LOGIN_CAPABILITY_TYPE, &u32Len, pcCap)
                            : MW_SDK_ERR_MEMORY_OUT;
  delete[] pcCap;
  if (u32Ret != 0) {
    SDK_SetLastError(SOAP_ERR_CAPABILITY);
    return -1;
  }

  // Fixed values are written by byte offset: 1 at offsets 2 and 5 to 9, and 0 at offsets 3, 4 and
  // 10 to 12. Every other byte stays as the caller left it.
  auto* pbyInfo = reinterpret_cast<uint8_t*>(pstDevInfo);
  pbyInfo[2] = 1;
  pbyInfo[3] = pbyInfo[4] = 0;
  for (int i = 5; i <= 9; i++) pbyInfo[i] = 1;
  for (int i = 10; i <= 12; i++) pbyInfo[i] = 0;

  // An ID is drawn only after every step has succeeded, so a failed login uses none.
  const int32_t lUserID = SDK_NewUserID();
  pstUser->lUserID = lUserID;
  return lUserID;
}

uint32_t SOAP_Logout(UserCB* pstUser) { return MW_SDK_Logout(pstUser); }

void SOAP_SetLogoutCB(SOAP_LOGOUT_PF pfnLogout) { g_logout.store(pfnLogout); }

void SOAP_KeepAliveTask(UserCB* pstUser) {
  if (pstUser == nullptr) return;
  int32_t bGapLost = 0;
  // The stamp, in wall-clock seconds, is taken only for a user still logged in. A logged-out user
  // goes straight to the cycle, which frees it.
  if (pstUser->pstSoap == nullptr || pstUser->pstSoap->u32LoggedOut.load() == 0)
    bGapLost = SDK_KeepAliveStamp(pstUser, pelora::clock().wall_ms() / 1000);
  SOAP_KeepAliveCycle(pstUser, bGapLost);
}

void SOAP_KeepAliveCycle(UserCB* pstUser, int32_t bGapLost) {
  SDK_SOAP_USER_S* pstSoap = pstUser != nullptr ? pstUser->pstSoap : nullptr;
  if (pstSoap == nullptr) return;
  // A user marked logged out by lose_user's fallback is freed here, one cycle after the mark.
  if (pstSoap->u32LoggedOut.load() != 0) {
    SDK_FreeUserCB(pstUser);
    return;
  }
  // A gap that is too long loses the user without probing the camera.
  if (bGapLost != 0) {
    third_sink(0, __LINE__, "IPC keep alive interval > 45s and to logout");
    pstSoap->u32KeepAliveFail = 0;
    lose_user(pstUser);
    return;
  }
  uint32_t u32Ret = 0;
  for (int i = 0; i < SDK_KEEPALIVE_TRIES; i++) {
    u32Ret = MW_SDK_UserKeepAlive(pstUser);
    if (u32Ret == 0) break;
  }
  if (u32Ret == 0) {
    pstSoap->u32KeepAliveFail = 0;
    return;
  }
  // The count persists across cycles, and any success resets it. So only SDK_KEEPALIVE_MAX_FAILS
  // failed cycles in a row lose the user; the earlier ones return quietly.
  if (++pstSoap->u32KeepAliveFail < SDK_KEEPALIVE_MAX_FAILS) return;
  third_sink(u32Ret, __LINE__, "IPC keep alive fail and to logout");
  pstSoap->u32KeepAliveFail = 0;
  lose_user(pstUser);
}

// Link mode 0 receives over UDP on a local address and port, and mode 1 feeds the play port's
// input stream. Any other mode is refused once the URI has been fetched.
uint32_t SOAP_RealPlay(UserCB* pstUser, SDK_LIVE_NODE_S* pstLive, int32_t* plPlayHandle) {
  MW_SDK_USER_LOGIN_INFO_S* pstLogin = MW_SDK_LoginInfo(pstUser);
  if (pstLogin == nullptr || pstLive == nullptr || plPlayHandle == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  char szLocalIp[16] = {};
  SDK_IpToStr(pstLive->u32LocalAddr, szLocalIp);

  char szUri[MW_SDK_URI_LEN] = {};
  uint32_t u32Ret = MW_SDK_ONVIF_GetStreamUri(pstUser, pstLive->u32StreamType, pstLive->u32LinkMode, szUri);
  if (u32Ret != 0) return u32Ret;
  if (pstLive->u32LinkMode != 0 && pstLive->u32LinkMode != 1) return MW_SDK_ERR_INPUT_INVALID;

  uint32_t u32LocalPort = pstLive->u32LocalPort;
  // A port of 0 in mode 0 asks for a free UDP port in 53000..53999. This needs a local IPv4
  // address that parses and is nonzero.
  if (pstLive->u32LinkMode == 0 && u32LocalPort == 0) {
    in_addr stAddr{};
    if (inet_pton(AF_INET, szLocalIp, &stAddr) != 1 || stAddr.s_addr == 0) return MW_SDK_ERR_INPUT_INVALID;
    u32Ret = MW_SDK_GetFreePort(MW_SDK_PORT_KIND_UDP, SOAP_LIVE_PORT_FIRST, SOAP_LIVE_PORT_END, &u32LocalPort);
    if (u32Ret != 0) return u32Ret;
  }
  if (pstLive->u32LinkMode == 1 && XPlayer_OpenInputStream(pstLive->u32PlayPort, nullptr, 0) != 0)
    return MW_SDK_XP_ERR_STREAM;

  char szDevIp[64] = {};
  u32Ret = MW_SDK_GetIPFromUri(szUri, szDevIp);
  if (u32Ret != 0) {
    SDK_WriteLog(u32Ret, __FILE__, __LINE__, "Get device ip from URI fail, szStreamUri[%s]", szUri);
    return u32Ret;
  }
  put_text(pstLive->szDevIp, szDevIp);
  // Only the URI without credentials is ever logged.
  const std::string strPlainUri = szUri;
  u32Ret = MW_SDK_AddAuthToUri(pstLogin, szUri);
  if (u32Ret != 0) {
    SDK_WriteLog(u32Ret, __FILE__, __LINE__, "Add auth to URI fail, szStreamUri[%s]", strPlainUri.c_str());
    return u32Ret;
  }
  pstLive->u32LocalPort = u32LocalPort;
  u32Ret = MW_SDK_XP_StartStream(szUri, pstLive->u32LinkMode == 0 ? szLocalIp : "",
                                 static_cast<uint16_t>(u32LocalPort), 0, pstLive);
  // The URI, which now holds the credentials, is wiped as soon as the stream call has it, whether
  // that call succeeded or not.
  std::memset(szUri, 0, sizeof szUri);
  if (u32Ret != 0) return u32Ret;
  pstLive->u32Channel = 0;
  *plPlayHandle = pstLive->lPlayHandle;

  // If play fails, the stream is torn down again. If that stop fails for any reason other than a
  // teardown time-out, the device is asked directly to stop its media stream. The caller gets the
  // play error.
  const uint32_t u32Play = MW_SDK_XP_StartPlay(pstLive);
  if (u32Play == 0) return 0;
  const uint32_t u32Stop = MW_SDK_XP_StopStream(pstLive);
  if (u32Stop != 0 && u32Stop != MW_SDK_XP_ERR_TEARDOWN_TIMEOUT) MW_SDK_StopMediaStream(pstUser, pstLive);
  return u32Play;
}

uint32_t SOAP_StopRealPlay(UserCB* pstUser, SDK_LIVE_NODE_S* pstLive) {
  (void)pstUser;
  if (pstLive == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  MW_SDK_XP_StopPlay(pstLive);
  // Play stops before the stream, and only the stream's result is returned.
  return MW_SDK_XP_StopStream(pstLive);
}

// Set sends a preset with only its index filled in. An unknown command sends nothing and returns
// 0.
uint32_t SOAP_PTZPreset(uint32_t u32Channel, uint32_t u32PresetCmd, uint32_t u32PresetIndex, UserCB* pstUser) {
  switch (u32PresetCmd) {
    case SDK_PTZ_PRESET_SET: {
      MW_SDK_ONVIF_PRESET_S stPreset{};
      stPreset.u32Index = u32PresetIndex;
      return MW_SDK_ONVIF_SetPreset(pstUser, u32Channel, &stPreset);
    }
    case SDK_PTZ_PRESET_DEL:
      return MW_SDK_ONVIF_RemovePreset(pstUser, u32Channel, u32PresetIndex);
    case SDK_PTZ_PRESET_GOTO:
      return MW_SDK_ONVIF_GotoPreset(pstUser, u32Channel, u32PresetIndex);
    default:
      return 0;
  }
}

uint32_t SOAP_PTZControl(uint32_t u32Channel, uint32_t u32Command, uint32_t u32Stop, uint32_t u32Speed,
                         UserCB* pstUser) {
  OVRA_MW_PTZ_COMMAND_S stCmd{};
  if (!SOAP_PtzCommandFor(u32Command, u32Stop, u32Speed, &stCmd)) return 0;
  const uint32_t u32Ret = MW_SDK_PtzCommand(pstUser, u32Channel, &stCmd);
  if (u32Ret != 0) SDK_SetLastError(u32Ret);
  return u32Ret;
}

uint32_t SOAP_StopVoiceTalk(UserCB* pstUser) {
  if (pstUser == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  // A nonzero SDK_Nop result is returned in place of stopping the talk.
  const int32_t lCheck = SDK_Nop();
  if (lCheck != 0) return static_cast<uint32_t>(lCheck);
  return MW_SDK_StopVoiceTalk(pstUser);
}

uint32_t SOAP_SubscribeAlarm(UserCB* pstUser) {
  if (pstUser == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  const uint32_t u32Ret = MW_SDK_EVENT_Subscribe(pstUser, MW_SDK_EVENT_TYPE_ALARM);
  if (u32Ret == 0) return 0;
  first_sink(u32Ret, __LINE__, "MW_SDK_EVENT_Subscribe failed");
  SDK_SetLastError(u32Ret);
  // The device's code goes to the first log sink and to the last error, and the caller gets only
  // 1.
  return 1;
}

uint32_t SOAP_UnsubscribeAlarm(UserCB* pstUser) {
  if (pstUser == nullptr) return MW_SDK_ERR_INPUT_INVALID;
  const uint32_t u32Ret = MW_SDK_EVENT_Unsubsribe(pstUser, MW_SDK_EVENT_TYPE_ALARM);
  if (u32Ret == 0) return 0;
  first_sink(u32Ret, __LINE__, "MW_SDK_EVENT_Unsubsribe failed");
  SDK_SetLastError(u32Ret);
  return 1;
}

// Skips non-digits, then reads the digits that follow; both scans stop at `lCount` or a NUL.
// Example: "ch12a" gives 12 with lCount 5 and 1 with lCount 3; "abc" or lCount ≤ 0 gives 0. The
// value is unsigned and wraps past 2^32 - 1.
uint32_t SDK_GetNumFromStr(const char* pcText, int32_t lCount) {
  if (pcText == nullptr) return 0;
  int32_t i = 0;
  while (i < lCount && pcText[i] != '\0' && (pcText[i] < '0' || pcText[i] > '9')) i++;
  if (i >= lCount || pcText[i] == '\0') return 0;
  uint32_t u32Value = 0;
  for (; i < lCount && pcText[i] >= '0' && pcText[i] <= '9'; i++)
    u32Value = u32Value * 10u + static_cast<uint32_t>(pcText[i] - '0');
  return u32Value;
}

}  // extern "C"
