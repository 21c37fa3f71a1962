/*
 * Runs a live view in two halves: a start request to the device, whose reply carries the stream id
 * and NAT bytes, then the record's play port opened on the device's stream; stopping undoes both.
 * VMP_RealPlay sets the record's stream id and handle between the halves, and the trampolines read
 * that handle with acquire loads, so nothing reaches the app before a handle is known. A per-port
 * stopping mark, shared under a mutex, lets SDK_LivePortFailed ignore a stream end caused by a
 * stop; SDK_VmpLiveInit registers that handler with the player. A real failure stops the device
 * stream and reports exception 400.
 */
#include "devsdk/src/vmp_live/vmp_live.h"

#include <bitset>
#include <cstring>
#include <mutex>

#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp/sdk_fill_msg_data.h"
#include "devsdk/src/vmp_link/VMP_IF.h"

namespace {

// Exception code passed to SDK_ReportException when a play port fails outside a stop.
constexpr uint32_t kPortFailedException = 400;

// Ports whose live view is being stopped: the device ends the media when it
// is told to stop, and that end is no failure.
std::mutex g_stopping_mu;
// One bit per play port, read and written only while g_stopping_mu is held.
std::bitset<XP_MAX_PORTS> g_stopping;

// Ports at or past XP_MAX_PORTS have no bit and are ignored.
void mark_stopping(uint32_t u32Port, bool bOn) {
  if (u32Port >= XP_MAX_PORTS) return;
  std::lock_guard<std::mutex> lock(g_stopping_mu);
  g_stopping[u32Port] = bOn;
}

// Ports out of range read as not stopping, so their failures are always handled.
bool is_stopping(uint32_t u32Port) {
  if (u32Port >= XP_MAX_PORTS) return false;
  std::lock_guard<std::mutex> lock(g_stopping_mu);
  return g_stopping[u32Port];
}

// Codes above 50000 are device-side and go through SDK_VMPErrToSDK; 50000 and below, such as 5 or
// 16, pass unchanged.
uint32_t device_code(uint32_t u32Code) { return u32Code > 50000 ? SDK_VMPErrToSDK(u32Code) : u32Code; }

// The live record owning a port, referenced; null when none.
LiveNode* live_of_port(uint32_t u32Port) {
  // The caller gives the reference back with SDK_ReleaseLiveCB once it has read the record.
  LiveNode* pstLive = nullptr;
  if (SDK_FindLiveByPort(u32Port, &pstLive) != 0) return nullptr;
  return pstLive;
}

template <class F>
int32_t with_slot(uint32_t u32Port, int iSlot, F&& call) {
  // 153 is what a trampoline returns when no live record owns the port.
  return SDK_CallSlot(SDK_FindLiveByPort, SDK_ReleaseLiveCB, 153, u32Port, iSlot, call);
}

}  // namespace

extern "C" {

void SDK_VmpLiveInit(void) {
  // Port reservation and freeing go through the player, and a port whose network stream fails is
  // reported to SDK_LivePortFailed.
  SDK_SetPlayPortHooks(XPlayer_GetPort, XPlayer_FreePort);
  XPlayer_SetExceptionCB(SDK_LivePortFailed);
}

uint32_t SDK_StartRealPlayDev(UserCB* pstUser, LiveNode* pstLive, MsgNode** ppstMsg, uint32_t u32Mode) {
  // 5 for a missing argument, 16 when the request cannot be built; otherwise the exchange's
  // result, with *ppstMsg holding the reply, which VMP_RealPlay deletes.
  if (pstUser == nullptr || pstLive == nullptr || ppstMsg == nullptr) return 5;
  (void)u32Mode;  // media always goes to the local address and media port
  VMP_MSG_CLS_S* pstCls = nullptr;
  if (SDK_FillStartLiveMsg(pstUser, pstLive, &pstCls) != 0) {
    SDK_LOG(16, "SDK_FillStartLiveMsg failed");
    return 16;
  }
  // A start answered after its requester gave up opened a stream that
  // plays to nobody: it is stopped again.
  return VMP_ExchangeUndoLate(pstUser, pstCls, ppstMsg, SDK_StopRealPlayDev);
}

uint32_t SDK_OpenXpOnReply(uint32_t u32PlayPort, uintptr_t ulWnd, uint32_t u32LocalAddr, uint32_t u32LocalPort,
                           VMP_MSG_CLS_S* pstRsp, const char* pcDevIp, uint16_t usDevPort, uint32_t u32Transport) {
  // The NAT IE is checked before the port is touched, so a reply without it leaves the port as it
  // was.
  if (pstRsp == nullptr || pcDevIp == nullptr) return 5;
  VMP_IE_S* pstNat = VMP_ClsRspIE(pstRsp, 573);
  if (pstNat == nullptr) return 5;
  char szLocal[16] = {0};
  SDK_IntToIPStr(u32LocalAddr, szLocal);
  // A zero window leaves the port's window as it is.
  if (ulWnd != 0) XPlayer_SetPlayWnd(u32PlayPort, ulWnd);
  uint32_t u32Ret = XPlayer_OpenNetStream(u32PlayPort, szLocal, static_cast<uint16_t>(u32LocalPort), pcDevIp,
                                          usDevPort, u32Transport);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "XPlayer_OpenNetStream failed");
    return SDK_PlayerErrToSDK(u32Ret);
  }
  // The 16 bytes are handed on unread; a terminated copy keeps the port's
  // text copy inside them.
  char szNat[17] = {0};
  std::memcpy(szNat, VMP_IEValue(pstNat), 16);
  u32Ret = XPlayer_SetNatParam(u32PlayPort, 1, szNat);
  if (u32Ret != 0) {
    // The stream opened above is closed again, so a failed setup leaves no open stream on the
    // port.
    XPlayer_CloseNetStream(u32PlayPort);
    SDK_LOG(u32Ret, "XPlayer_SetNatParam failed");
    return SDK_PlayerErrToSDK(u32Ret);
  }
  XPlayer_StartPlay(u32PlayPort);
  return 0;
}

uint32_t SDK_StartRealPlayXp(UserCB* pstUser, LiveNode* pstLive, VMP_MSG_CLS_S* pstRsp, const char* pcDevIp,
                             uint16_t usDevPort) {
  if (pstUser == nullptr || pstLive == nullptr || pstRsp == nullptr || pcDevIp == nullptr) return 5;
  // The live record's link mode picks the transport; SDK_OpenVodXp passes a fixed one instead.
  return SDK_OpenXpOnReply(pstLive->u32PlayPort, pstLive->ulWnd, pstUser->u32LocalAddr, pstLive->u32LocalPort, pstRsp,
                           pcDevIp, usDevPort, pstLive->u32LinkMode);
}

uint32_t VMP_RealPlay(UserCB* pstUser, LiveNode* pstLive, const char* pcDevIp, uint16_t usDevPort,
                      int32_t* plPlayHandle) {
  if (pstUser == nullptr || pstLive == nullptr || plPlayHandle == nullptr) return 5;
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 5;
  MsgNode* pstMsg = nullptr;
  // The device half goes first: its reply carries the stream id and the NAT bytes that the player
  // half needs.
  uint32_t u32Ret = SDK_StartRealPlayDev(pstUser, pstLive, &pstMsg, 0);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_StartRealPlayDev failed");
    return device_code(u32Ret);
  }
  VMP_MSG_CLS_S* pstCls = pstMsg->pstMsgCls;
  VMP_IE_S* pstId = VMP_ClsRspIE(pstCls, 3);
  // A reply without IE 3 leaves the stream id 0.
  const uint32_t u32StreamId = pstId != nullptr ? VMP_Rd32(VMP_IEValue(pstId), 0) : 0;
  // The handle is the record's before the port starts delivering, so the
  // first picture already carries it.
  const int32_t lHandle = static_cast<int32_t>(SDK_DrawHandle(&pstCtx->stLiveList.u32Counter, SDK_LIVE_HANDLE_BASE));
  pstLive->u32DevStreamId = u32StreamId;
  // Pairs with the acquire load in SDK_CallSlot, which delivers only while the handle is above 0.
  __atomic_store_n(&pstLive->lPlayHandle, lHandle, __ATOMIC_RELEASE);
  u32Ret = SDK_StartRealPlayXp(pstUser, pstLive, pstCls, pcDevIp, usDevPort);
  // The reply is deleted only after the player has read its NAT bytes.
  SDK_DelMsg(pstMsg, pstUser);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_StartRealPlayXp failed");
    // Back at 0, the trampolines deliver nothing more under the dropped handle.
    __atomic_store_n(&pstLive->lPlayHandle, 0, __ATOMIC_RELEASE);
    SDK_StopRealPlayDev(pstUser, u32StreamId);  // no device stream is left behind
    // Already translated by SDK_OpenXpOnReply, or its 5 for missing input; *plPlayHandle is left
    // untouched on this path.
    return u32Ret;
  }
  *plPlayHandle = lHandle;
  return 0;
}

uint32_t SDK_StopRealPlayDev(UserCB* pstUser, uint32_t u32DevStreamId) {
  return VMP_ExchangeById(pstUser, u32DevStreamId, SDK_FillStopLiveMsg, "SDK_FillStopLiveMsg");
}

uint32_t SDK_StopRealPlayXp(LiveNode* pstLive) {
  if (pstLive == nullptr) return 5;
  return XPlayer_CloseNetStream(pstLive->u32PlayPort);
}

uint32_t VMP_StopRealPlay(UserCB* pstUser, LiveNode* pstLive) {
  if (pstUser == nullptr || pstLive == nullptr) return 5;
  mark_stopping(pstLive->u32PlayPort, true);
  // A failure of the device half is only logged: the local port is closed either way, and that
  // close's result is returned.
  const uint32_t u32Dev = SDK_StopRealPlayDev(pstUser, pstLive->u32DevStreamId);
  if (u32Dev != 0) SDK_LOG(device_code(u32Dev), "SDK_StopRealPlayDev failed");
  return VMP_CloseLivePort(pstLive);  // which ends the mark
}

uint32_t VMP_CloseLivePort(LiveNode* pstLive) {
  if (pstLive == nullptr) return 5;
  // Set here too, so a close called directly, not through VMP_StopRealPlay, is also not taken for
  // a failure.
  mark_stopping(pstLive->u32PlayPort, true);
  uint32_t u32Ret = SDK_StopRealPlayXp(pstLive);
  mark_stopping(pstLive->u32PlayPort, false);
  if (u32Ret != 0) {
    u32Ret = SDK_PlayerErrToSDK(u32Ret);
    SDK_LOG(u32Ret, "SDK_StopRealPlayXp failed");
  }
  return u32Ret;
}

uint32_t VMP_StopVoiceCom(UserCB* pstUser, uint32_t u32TalkId) {
  if (pstUser == nullptr) return 5;
  VMP_MSG_CLS_S* pstCls = nullptr;
  const uint32_t u32Build = SDK_FillStopVoiceMsg(pstUser, u32TalkId, &pstCls);
  if (u32Build != 0) {
    SDK_SetLastError(u32Build);
    return u32Build;
  }
  // Sent with 0 and no reply slot: only the exchange's code matters.
  return VMP_Exchange(pstUser, pstCls, 0, nullptr, nullptr);
}

int32_t SDK_LiveSourceDataCB(uint32_t u32Port, uint8_t* pucData, uint32_t u32Len, uint32_t u32Type, intptr_t lUser,
                             intptr_t) {
  // lUser reaches the app as a pointer, and the reserved argument as null.
  return with_slot(u32Port, SDK_LIVE_CB_SOURCE, [&](void* pfn, int32_t lHandle) {
    return reinterpret_cast<SDK_LIVE_SOURCE_PF>(pfn)(lHandle, pucData, u32Len, u32Type,
                                                     reinterpret_cast<void*>(lUser), nullptr);
  });
}

int32_t SDK_LiveParseVideoCB(uint32_t u32Port, XP_PARSE_VIDEO_DATA_S* pstData, int32_t lUser, uint32_t) {
  return with_slot(u32Port, SDK_LIVE_CB_PARSE, [&](void* pfn, int32_t lHandle) {
    // lUser reaches the app as an unsigned value; the reserved argument is 0.
    return reinterpret_cast<SDK_LIVE_PARSE_PF>(pfn)(lHandle, pstData, static_cast<uint32_t>(lUser), 0);
  });
}

int32_t SDK_LiveDecodeVideoCB(uint32_t u32Port, XP_PICTURE_DATA_S* pstPicture, int32_t lUser, uint32_t) {
  return with_slot(u32Port, SDK_LIVE_CB_VIDEO, [&](void* pfn, int32_t lHandle) {
    return reinterpret_cast<SDK_LIVE_VIDEO_PF>(pfn)(lHandle, pstPicture, static_cast<uint32_t>(lUser), 0);
  });
}

int32_t SDK_LiveDecodeAudioCB(uint32_t u32Port, XP_WAVE_DATA_S* pstWave, int32_t lUser, uint32_t) {
  return with_slot(u32Port, SDK_LIVE_CB_AUDIO, [&](void* pfn, int32_t lHandle) {
    return reinterpret_cast<SDK_LIVE_AUDIO_PF>(pfn)(lHandle, pstWave, static_cast<uint32_t>(lUser), 0);
  });
}

void SDK_LivePortFailed(uint32_t u32Port, uint32_t u32Code) {
  // A stream end during a stop is expected and is not reported.
  if (is_stopping(u32Port)) return;
  LiveNode* pstLive = live_of_port(u32Port);
  if (pstLive == nullptr) return;
  SDK_LOG(u32Code, "play port %u failed, stopping the device stream", u32Port);
  UserCB* pstUser = nullptr;
  // Only a user still registered under the record's user ID, and only one on VMP, gets a stop
  // request; the user's reference is given back right after.
  if (SDK_FindUserCB(pstLive->lUserID, &pstUser) == 0) {
    if (pstUser->u32Protocol == SDK_PROTOCOL_VMP) {
      const uint32_t u32Ret = SDK_StopRealPlayDev(pstUser, pstLive->u32DevStreamId);
      if (u32Ret != 0) SDK_LOG(device_code(u32Ret), "SDK_StopRealPlayDev failed");
    }
    SDK_ReleaseUserCB(pstUser);
  }
  // This is the port's own receive thread, which a stop of the view joins:
  // the app's callback runs on the report thread.
  SDK_ReportException(static_cast<int32_t>(kPortFailedException), pstLive->lUserID,
                      __atomic_load_n(&pstLive->lPlayHandle, __ATOMIC_ACQUIRE));
  // The record's reference from live_of_port goes back last, after its user ID and handle have
  // been read.
  SDK_ReleaseLiveCB(pstLive);
}

}  // extern "C"
