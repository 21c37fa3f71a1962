// XPlayer_ interface: port check, the port's lock around the inner call,
// failure log; the inner result code is returned unchanged.
#include <cstdio>
#include <mutex>

#include "devsdk/src/play/xp_log.h"
#include "devsdk/src/play/xp_port.h"
#include "player/base/player_runtime.h"

namespace {

// One lock per port number, outside the port records.
std::mutex g_port_locks[XP_MAX_PORTS];

// Port numbers index g_port_locks directly, so every path checks the range here before taking a
// lock; an out-of-range port is logged and rejected.
bool port_ok(uint32_t port) {
  if (port < XP_MAX_PORTS) return true;
  XP_LOG(4, "Get Port[%d] fail", static_cast<int>(port));
  return false;
}

// Runs f under its port's mutex and returns f's code unchanged. An out-of-range port gives
// XP_ERR_PORT without calling f. A null fail_text turns off the failure log.
template <class F>
uint32_t locked(uint32_t port, const char* fail_text, F&& f) {
  if (!port_ok(port)) return XP_ERR_PORT;
  uint32_t rc;
  {
    std::lock_guard<std::mutex> lock(g_port_locks[port]);
    // The result is kept in rc so that the failure is logged after the lock is released, not while
    // the port is still held.
    rc = f();
  }
  if (rc != 0 && fail_text) XP_LOG(4, fail_text, static_cast<int>(rc));
  return rc;
}

}  // namespace

extern "C" {

// Any nonzero startup code is logged but mapped to XP_ERR_STARTUP, so callers do not see the inner
// value.
uint32_t XPlayer_Init(void) {
  const uint32_t rc = XXPlayer_Startup();
  if (rc != 0) {
    XP_LOG(4, "Call XXPlayer_Startup failed, error(%d)", static_cast<int>(rc));
    return XP_ERR_STARTUP;
  }
  XP_LOG(4, "Call SNPlayer_SUCCEED");
  return XP_OK;
}

void XPlayer_Cleanup(void) { XXPlayer_Cleanup(); }

// Only a null output pointer is refused here; the allocator's own code is passed back as is.
uint32_t XPlayer_GetPort(uint32_t* pulPort) {
  if (!pulPort) return XP_ERR_PARAM;
  return XXPlayer_AllocPort(pulPort);
}

// An invalid port is ignored silently. Holding the port's lock keeps the free from running
// alongside any locked call on the same port.
void XPlayer_FreePort(uint32_t ulPort) {
  if (!port_ok(ulPort)) return;
  std::lock_guard<std::mutex> lock(g_port_locks[ulPort]);
  XXPlayer_FreePort(ulPort);
}

// Passed straight through, with no port check, lock or log. XPlayer_SetBufferParam makes the
// identical call.
uint32_t XPlayer_SetPacketBuffer(uint32_t ulPort, uint32_t ulSlots, uint32_t ulStartDelayMs) {
  return XXPlayer_SetPacketBuffer(ulPort, ulSlots, ulStartDelayMs);
}

uint32_t XPlayer_SetBufferParam(uint32_t ulPort, uint32_t ulSlots, uint32_t ulStartDelayMs) {
  return XXPlayer_SetPacketBuffer(ulPort, ulSlots, ulStartDelayMs);
}

// Nothing to set up: it reports success at once.
uint32_t XPlayer_InitRtsp(void) { return XP_OK; }

void XPlayer_SetExceptionCB(XP_EXCEPTION_CB pfnCallBack) { XXPlayer_SetExceptionCB(pfnCallBack); }

// The player library's writer: the shared RTP, TS and codec code logs there;
// the ports' own lines go to the SDK's print.
uint32_t XPlayer_SetWriteLogCB(XP_WRITE_LOG_CB pfnCallBack) {
  QDRP_SDK_SetLogCB(pfnCallBack);
  return XP_OK;
}

uint32_t XPlayer_OpenNetStream(uint32_t ulPort, const char* pcLocalIp, uint16_t usLocalPort, const char* pcRemoteIp,
                               uint16_t usRemotePort, uint32_t ulTransport) {
  return locked(ulPort, "Call XXPlayer_OpenNetStream failed, error(%d)", [&] {
    return XXPlayer_OpenNetStream(ulPort, pcLocalIp, usLocalPort, pcRemoteIp, usRemotePort, ulTransport);
  });
}

uint32_t XPlayer_CloseNetStream(uint32_t ulPort) {
  return locked(ulPort, "Call XXPlayer_CloseNetStream failed, error(%d)",
                [&] { return XXPlayer_CloseNetStream(ulPort); });
}

// The raw-data callback of a fed packet runs after the port's lock is
// released: it may call any function of its port, a close included.
uint32_t XPlayer_OpenInputStream(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen) {
  std::printf("open input\n");
  // The inner call fills source under the lock. XXPlayer_CallSource then uses it with the same
  // data pointer and length.
  XP_SOURCE_CALL_S source;
  const uint32_t rc = locked(ulPort, "Call XXPlayer_OpenInputStream failed, error(%d)",
                             [&] { return XXPlayer_OpenInputStream(ulPort, pucData, ulLen, &source); });
  // Called whatever rc was.
  XXPlayer_CallSource(source, pucData, ulLen);
  std::printf("open input success \n");
  return rc;
}

uint32_t XPlayer_InputMediaData(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen) {
  XP_SOURCE_CALL_S source;
  const uint32_t rc = locked(ulPort, "Call XXPlayer_InputMediaData failed, error(%d)",
                             [&] { return XXPlayer_InputMediaData(ulPort, pucData, ulLen, &source); });
  XXPlayer_CallSource(source, pucData, ulLen);
  return rc;
}

uint32_t XPlayer_CloseInputStream(uint32_t ulPort) {
  return locked(ulPort, "Call XXPlayer_CloseInputStream failed, error(%d)",
                [&] { return XXPlayer_CloseInputStream(ulPort); });
}

uint32_t XPlayer_SetSourceMediaDataCB(uint32_t ulPort, XP_SOURCE_MEDIA_DATA_CB pfn, uint32_t ulFlag, int32_t lUser) {
  return locked(ulPort, "Call XXPlayer_SetSourceMediaDataCB, error(%d)",
                [&] { return XXPlayer_SetSourceMediaDataCB(ulPort, pfn, ulFlag, lUser); });
}

uint32_t XPlayer_SetParseVideoDataCB(uint32_t ulPort, XP_PARSE_VIDEO_DATA_CB pfn, uint32_t ulFlag, int32_t lUser) {
  return locked(ulPort, "Call XXPlayer_SetParseVideoDataCB, error(%d)",
                [&] { return XXPlayer_SetParseVideoDataCB(ulPort, pfn, ulFlag, lUser); });
}

uint32_t XPlayer_SetDecodeVideoMediaDataCB(uint32_t ulPort, XP_DECODE_VIDEO_DATA_CB pfn, uint32_t ulFlag,
                                           int32_t lUser) {
  std::printf("set decode call back\n");
  return locked(ulPort, "Call XXPlayer_SetDecodeVideoMediaDataCB, error(%d)",
                [&] { return XXPlayer_SetDecodeVideoMediaDataCB(ulPort, pfn, ulFlag, lUser); });
}

uint32_t XPlayer_SetDecodeAudioMediaDataCB(uint32_t ulPort, XP_DECODE_AUDIO_DATA_CB pfn, uint32_t ulFlag,
                                           int32_t lUser) {
  return locked(ulPort, "Call XXPlayer_SetDecodeAudioMediaDataCB, error(%d)",
                [&] { return XXPlayer_SetDecodeAudioMediaDataCB(ulPort, pfn, ulFlag, lUser); });
}

// After the port check and lock, XP_ERR_NOT_SUPPORTED is always returned and is never logged. An
// out-of-range port still gives XP_ERR_PORT.
uint32_t XPlayer_StopVoiceSvc(uint32_t ulPort) {
  return locked(ulPort, nullptr, [] { return XP_ERR_NOT_SUPPORTED; });
}

uint32_t XPlayer_CloseVoiceSvc(uint32_t ulPort) {
  return locked(ulPort, nullptr, [] { return XP_ERR_NOT_SUPPORTED; });
}

uint32_t XPlayer_SetNatParam(uint32_t ulPort, uint32_t ulFlag, const char* pcIdentifier) {
  return locked(ulPort, "Call XXPlayer_SetNatParam failed, error(%d)",
                [&] { return XXPlayer_SetNatParam(ulPort, ulFlag, pcIdentifier); });
}

// The inner call writes the result through the caller's pointer while the port is locked.
uint32_t XPlayer_GetBitRate(uint32_t ulPort, uint32_t* pulBitRate) {
  return locked(ulPort, "Call XXPlayer_GetBitRate failed, error(%d)",
                [&] { return XXPlayer_GetBitRate(ulPort, pulBitRate); });
}

uint32_t XPlayer_GetLostPacketRate(uint32_t ulPort, uint32_t* pulPackets, uint32_t* pulLost) {
  return locked(ulPort, "Call XXPlayer_GetLostPacketRate failed, error(%d)",
                [&] { return XXPlayer_GetLostPacketRate(ulPort, pulPackets, pulLost); });
}

}  // extern "C"
