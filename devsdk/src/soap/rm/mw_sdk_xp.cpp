// RTSP-to-play-port glue of the SOAP live view (see mw_sdk_xp.h).
#include "devsdk/src/soap/rm/mw_sdk_xp.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/soap/rm/wqr_rm_ex.h"

namespace {

constexpr uint64_t kSessions = 128;
constexpr uint32_t kLiveViewEnded = 400;  // as a failed VMP live port reports it

void default_log(uint32_t, uint32_t, const char*, uint32_t, const char*) {}

std::mutex g_init_mu;
uint64_t g_init_count = 0;
std::atomic<MW_SDK_LOG_CB> g_log{nullptr};
std::atomic<uint64_t> g_handle{1};

// Level of an RTSP or player line as the glue passes it on.
uint32_t pass_level(uint32_t level, uint32_t highest) { return level >= 2 && level <= highest ? level : 0; }

#define XP_GLUE_LOG(level, code, ...) MW_SDK_XP_Log((level), (code), __FILE__, __LINE__, __VA_ARGS__)

}  // namespace

extern "C" {

uint32_t MW_SDK_XP_Init(void) {
  std::lock_guard<std::mutex> g(g_init_mu);
  if (g_init_count > 0) return 0;
  MW_SDK_LOG_CB expected = nullptr;
  g_log.compare_exchange_strong(expected, default_log);
  const uint32_t r = XOVRA_RM_Init(kSessions, MW_SDK_XP_StreamStateCB, MW_SDK_XP_StreamDataCB, MW_SDK_XP_StreamDataCB,
                                   MW_SDK_XP_RtspLogCB);
  if (r != 0) {
    XP_GLUE_LOG(4, r, "XOVRA_RM_Init failed");
    XPlayer_Cleanup();
    return MW_SDK_XP_ERR_RTSP_INIT;
  }
  XPlayer_InitRtsp();
  ++g_init_count;
  return 0;
}

uint32_t MW_SDK_XP_SetLogCB(MW_SDK_LOG_CB pfnLog) {
  if (pfnLog == nullptr) return MW_SDK_XP_ERR_PARAM;
  g_log.store(pfnLog);
  const uint32_t r = XPlayer_SetWriteLogCB(MW_SDK_XP_PlayerLogCB);
  if (r != 0) {
    XP_GLUE_LOG(4, r, "XPlayer_SetWriteLogCB failed");
    return MW_SDK_XP_ERR_PARAM;
  }
  return 0;
}

uint32_t MW_SDK_XP_NewStreamHandle(uint64_t* pu64Handle) {
  if (pu64Handle == nullptr) return 2;
  // Handles run 1, 2, 3 ... and never take 4294967295; live starts may run
  // on several threads at once.
  uint64_t cur = g_handle.load();
  uint64_t next;
  do {
    if (cur >= 4294967295u) cur = 1;
    next = cur + 1;
  } while (!g_handle.compare_exchange_weak(cur, next));
  *pu64Handle = cur;
  return 0;
}

uint32_t MW_SDK_XP_StartStream(const char* pcUrl, const char* pcLocalIp, uint16_t usLocalPort, uint32_t u32KeepAlive,
                               SDK_LIVE_NODE_S* pstLive) {
  if (pcUrl == nullptr || pstLive == nullptr) return MW_SDK_XP_ERR_STREAM;
  const uint32_t u32Type = pstLive->u32LinkMode == 1 ? XRM_STREAM_RTP_TCP : XRM_STREAM_RTP_UDP;
  char szLocal[64] = "";
  if (pcLocalIp != nullptr) std::snprintf(szLocal, sizeof szLocal, "%s", pcLocalIp);
  XP_GLUE_LOG(3, 0, "begin XOVRA_RM_StartStream, enStreamType[%u] szLocalIP[%s] usLocalPort[%hu] bKeepAlive[%u]",
              u32Type, szLocal, usLocalPort, u32KeepAlive);
  // The session number goes into the record as soon as it is known, so the
  // media that follows PLAY's answer finds the record.
  uint32_t* pu32SessionNo = reinterpret_cast<uint32_t*>(&pstLive->lRtspSessionNo);
  const uint32_t r = XOVRA_RM_StartStream(pcUrl, u32Type, szLocal, usLocalPort, u32KeepAlive, pu32SessionNo,
                                          pstLive->szRtspSessionId);
  if (r != 0) {
    XP_GLUE_LOG(4, r, "XOVRA_RM_StartStream failed");
    // The slot may serve another live view next: this record must not
    // receive its media.
    __atomic_store_n(&pstLive->lRtspSessionNo, -1, __ATOMIC_RELEASE);
    return r == XOVRA_RM_STREAMNUM_FULL ? MW_SDK_XP_ERR_PORT : MW_SDK_XP_ERR_STREAM;
  }
  pstLive->u32StreamKind = 0;
  uint64_t u64Handle = 0;
  MW_SDK_XP_NewStreamHandle(&u64Handle);
  __atomic_store_n(&pstLive->lPlayHandle, static_cast<int32_t>(u64Handle), __ATOMIC_RELEASE);
  return 0;
}

uint32_t MW_SDK_XP_StopStream(SDK_LIVE_NODE_S* pstLive) {
  if (pstLive == nullptr) return MW_SDK_XP_ERR_MUTEX;
  const uint32_t r = XOVRA_RM_StopStream(static_cast<uint32_t>(__atomic_load_n(&pstLive->lRtspSessionNo, __ATOMIC_ACQUIRE)));
  switch (r) {
    case 0: return 0;
    case XOVRA_RM_NET_TIMEOUT: return MW_SDK_XP_ERR_TEARDOWN_TIMEOUT;
    case XOVRA_RM_NET_FAILED: return MW_SDK_XP_ERR_TEARDOWN_SEND;
    default: return MW_SDK_XP_ERR_MUTEX;
  }
}

uint32_t MW_SDK_XP_StartPlay(SDK_LIVE_NODE_S* pstLive) {
  if (pstLive == nullptr || pstLive->u32StreamKind != 0) return 0;
  if (pstLive->u32LinkMode == 0) {
    in_addr a{};
    a.s_addr = htonl(pstLive->u32LocalAddr);
    char szLocal[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, szLocal, sizeof szLocal);
    const uint32_t r = XPlayer_OpenNetStream(pstLive->u32PlayPort, szLocal, static_cast<uint16_t>(pstLive->u32LocalPort),
                                             "0.0.0.0", 0, 0);
    if (r != 0) {
      XP_GLUE_LOG(4, r, "XPlayer_OpenNetStream failed, ulXpPort[%u]", pstLive->u32PlayPort);
      return MW_SDK_XP_ERR_STREAM;
    }
  } else if (pstLive->u32LinkMode == 1) {
    XP_GLUE_LOG(4, 0, "XPlayer_OpenInputStream start , ulXpPort[%u]", pstLive->u32PlayPort);
  }
  return 0;
}

uint32_t MW_SDK_XP_StopPlay(SDK_LIVE_NODE_S* pstLive) {
  if (pstLive == nullptr) return 0;
  if (pstLive->u32StreamKind == 0) {
    if (pstLive->u32LinkMode == 0)
      XPlayer_CloseNetStream(pstLive->u32PlayPort);
    else if (pstLive->u32LinkMode == 1)
      XPlayer_CloseInputStream(pstLive->u32PlayPort);
  }
  // The port stays the record's: until the RTSP session has ended the
  // stream callback still finds the record and feeds its port number, which
  // a freed port would have handed to another live view. The record frees
  // it when it goes.
  return 0;
}

void MW_SDK_XP_StreamStateCB(uint64_t u64SessionNo, uint32_t u32Code) {
  // A live view whose session ended on its own (time-out, refusal, the
  // camera closed the connection) must not freeze silently: the app hears
  // exception 400 with the stream handle, as for a failed VMP live port.
  // This is the RTSP engine's only thread: the app's callback runs on the
  // report thread, as a stop or start it calls waits for this thread.
  LiveNode* pstLive = nullptr;
  if (SDK_GetLiveNodeBySessionNo(static_cast<uint32_t>(u64SessionNo), &pstLive) != 0 || pstLive == nullptr) return;
  const int32_t lHandle = __atomic_load_n(&pstLive->lPlayHandle, __ATOMIC_ACQUIRE);
  XP_GLUE_LOG(4, u32Code, "RTSP session %lu of stream %d ended", static_cast<unsigned long>(u64SessionNo), lHandle);
  if (lHandle > 0) SDK_ReportException(static_cast<int32_t>(kLiveViewEnded), pstLive->lUserID, lHandle);
  SDK_ReleaseLiveCB(pstLive);
}

void MW_SDK_XP_StreamDataCB(uint64_t u64SessionNo, uint8_t* pucData, uint32_t u32Len) {
  if (pucData == nullptr) {
    XP_GLUE_LOG(4, MW_SDK_XP_ERR_PARAM, "input param invalid, pcStreamBuf[%p]", static_cast<void*>(pucData));
    return;
  }
  LiveNode* pstLive = nullptr;
  if (SDK_GetLiveNodeBySessionNo(static_cast<uint32_t>(u64SessionNo), &pstLive) != 0 || pstLive == nullptr) return;
  if (pstLive->u32LinkMode == 1) XPlayer_InputMediaData(pstLive->u32PlayPort, pucData, u32Len);
  SDK_ReleaseLiveCB(pstLive);
}

void MW_SDK_XP_RtspLogCB(uint32_t u32Level, const char* pcFile, uint32_t u32Line, const char* pcFmt, ...) {
  const MW_SDK_LOG_CB pfn = g_log.load();
  if (pfn == nullptr || pcFmt == nullptr) return;
  char szText[1024];
  va_list ap;
  va_start(ap, pcFmt);
  std::vsnprintf(szText, sizeof szText, pcFmt, ap);
  va_end(ap);
  pfn(pass_level(u32Level, 4), 0, pcFile, u32Line, szText);
}

int MW_SDK_XP_PlayerLogCB(uint32_t u32Level, uint32_t u32Module, uint32_t, const char* pcFile, uint32_t u32Line,
                          const char* pcText) {
  const MW_SDK_LOG_CB pfn = g_log.load();
  if (pfn == nullptr || pcFile == nullptr || pcText == nullptr || pcText[0] == '\0') return 0;
  pfn(pass_level(u32Level, 5), u32Module, pcFile, u32Line, pcText);
  return 0;
}

void MW_SDK_XP_Log(uint32_t u32Level, uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcFmt,
                   ...) {
  const MW_SDK_LOG_CB pfn = g_log.load();
  if (pfn == nullptr || pcFmt == nullptr || pcFmt[0] == '\0') return;
  char szText[1024];
  va_list ap;
  va_start(ap, pcFmt);
  std::vsnprintf(szText, sizeof szText, pcFmt, ap);
  va_end(ap);
  pfn(u32Level, u32Code, pcFile, u32Line, szText);
}

}  // extern "C"
