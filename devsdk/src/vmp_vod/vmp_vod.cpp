/*
 * Searches a device's recordings and plays them back. VMP_FindFile pages through record-query
 * replies into a search record, each page starting one second after the last end seen;
 * VMP_FindNextFile then hands the results out one at a time. VMP_PlayBackByTime needs such a
 * search, by the same user on the same channel, for the record type. It opens a device session,
 * then the play port through SDK_OpenXpOnReply, which the live view shares. Control commands reach
 * the device by the session's play id, and the trampolines deliver the port's data only once the
 * playback record holds its handle.
 */
#include "devsdk/src/vmp_vod/vmp_vod.h"

#include <string.h>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_live/vmp_live.h"

namespace {

// The play port's transport of a playback: TCP to the device's port.
constexpr uint32_t kVodTransport = 4;
// Offset of the window value in the playback condition's reserved bytes.
constexpr size_t kWndOffset = 72;

// Same split as the live view: codes above 50000 are translated, lower ones returned as they are.
uint32_t device_code(uint32_t u32Code) { return u32Code > 50000 ? SDK_VMPErrToSDK(u32Code) : u32Code; }

// Logs and records a failure; the value to return from a handle call.
int32_t fail_handle(uint32_t u32Code, const char* pcText) {
  SDK_LOG(u32Code, "%s", pcText);
  SDK_SetLastError(u32Code);
  // -1 is the handle calls' failure value; the code stays readable in the last error.
  return -1;
}

// Item `i` of a record-query reply.
SDK_VOD_ITEM_S read_item(VMP_IE_S* pstFirst, uint32_t i) {
  // Items lie SDK_VOD_ITEM_LEN bytes apart, starting at the first IE 510: the name at the start,
  // then type at 64, begin at 68 and end at 72.
  const uint8_t* p = VMP_IEValue(VMP_IEAt(pstFirst, i, SDK_VOD_ITEM_LEN));
  SDK_VOD_ITEM_S stItem{};
  // One byte short of the name field, so the zeroed last byte keeps the name terminated.
  memcpy(stItem.szName, p, sizeof(stItem.szName) - 1);
  stItem.u32Type = VMP_Rd32(p, 64);
  stItem.u32Begin = VMP_Rd32(p, 68);
  stItem.u32End = VMP_Rd32(p, 72);
  return stItem;
}

// Adds one page's recordings to the search: 0, or the list's code. `pu32Count`
// counts the search's recordings, `pu32LastEnd` gets the page's last end.
uint32_t add_page(VodFindNode* pstFind, VMP_MSG_CLS_S* pstCls, uint32_t u32Items, uint32_t* pu32Count,
                  uint32_t* pu32LastEnd) {
  VMP_IE_S* pstFirst = VMP_ClsRspIE(pstCls, 510);
  // The cap can stop the loop in mid-page; the count carries across pages, so the cap holds for
  // the whole search.
  for (uint32_t i = 0; i < u32Items && *pu32Count < SDK_VOD_MAX_FILES; i++) {
    SDK_VOD_ITEM_S stItem = read_item(pstFirst, i);
    VodFileNode* pstFile = nullptr;
    const uint32_t u32Ret = SDK_AddVodFileNode(pstFind, &stItem, &pstFile);
    // A list failure stops the page; recordings already added stay in the search, and VMP_FindFile
    // then deletes it.
    if (u32Ret != 0) return u32Ret;
    ++*pu32Count;
    *pu32LastEnd = stItem.u32End;
  }
  return 0;
}

// The type of the last recording of the user's earliest search of the
// channel, read under the search list's lock; false when there is none.
bool search_type(int32_t lUserID, uint32_t u32Channel, uint32_t* pu32Type) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return false;
  bool bFound = false;
  SDK_ListLockRead(&pstCtx->stFindList.stLock);
  // Searches are added at the front: the last match is the earliest.
  for (SDK_LIST_NODE_S* p = pstCtx->stFindList.stHead.pstNext; p != &pstCtx->stFindList.stHead; p = p->pstNext) {
    const auto* pstFind = reinterpret_cast<const VodFindNode*>(p);
    if (pstFind->u32Channel != u32Channel || pstFind->lUserID != lUserID) continue;
    *pu32Type = pstFind->u32LastType.load();
    bFound = true;
  }
  // The lock is released whether or not a match was found.
  SDK_ListUnlock(&pstCtx->stFindList.stLock);
  return bFound;
}

// A play command; exchange failures are translated, logged and recorded.
bool send_play(UserCB* pstUser, VodNode* pstVod, uint32_t u32Cmd, uint32_t u32Param) {
  // Codes above 50000 are translated before being logged and recorded as the last error.
  const uint32_t u32Ret = SDK_SetPlayStatus(pstUser, pstVod, u32Cmd, u32Param);
  if (u32Ret == 0) return true;
  const uint32_t u32Code = device_code(u32Ret);
  SDK_LOG(u32Code, "SDK_SetPlayStatus  failed");
  SDK_SetLastError(u32Code);
  return false;
}

bool read_status(UserCB* pstUser, VodNode* pstVod, uint32_t* pu32Speed, uint32_t* pu32Pos) {
  const uint32_t u32Ret = SDK_GetPlayStatus(pstUser, pstVod, pu32Speed, pu32Pos);
  if (u32Ret == 0) return true;
  const uint32_t u32Code = device_code(u32Ret);
  SDK_LOG(u32Code, "SDK_GetPlayStatus  failed");
  SDK_SetLastError(u32Code);
  return false;
}

// A required buffer of a control command; 4 recorded when it is missing.
bool have(const void* pv) {
  if (pv != nullptr) return true;
  SDK_LOG(SYRVEX_E_NULL_POINTER, "parameter is null");
  SDK_SetLastError(SYRVEX_E_NULL_POINTER);
  return false;
}

template <class F>
int32_t with_slot(uint32_t u32Port, int iSlot, F&& call) {
  // SYRVEX_E_PLAYBACK_NOT_EXIST is returned when no playback record owns the port.
  return SDK_CallSlot(SDK_FindVodByPort, SDK_ReleaseVodCB, SYRVEX_E_PLAYBACK_NOT_EXIST, u32Port, iSlot, call);
}

}  // namespace

extern "C" {

uint32_t SDK_QueryVodDev(UserCB* pstUser, const SDK_VOD_QRY_COND_S* pstCond, MsgNode** ppstMsg) {
  // 5 for a missing argument; a build failure's own code otherwise.
  if (pstUser == nullptr || pstCond == nullptr || ppstMsg == nullptr) return 5;
  VMP_MSG_CLS_S* pstCls = nullptr;
  const uint32_t u32Ret = SDK_FillVodQryMsg(pstUser, pstCond, &pstCls);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_FillVodQryMsg failed");
    return u32Ret;
  }
  // The 1 asks for the reply, which is left in *ppstMsg for the caller to delete.
  return VMP_Exchange(pstUser, pstCls, 1, ppstMsg, nullptr);
}

int32_t VMP_FindFile(UserCB* pstUser, const tagSYRVEXFindCond* pstCond) {
  if (pstUser == nullptr || pstCond == nullptr) return fail_handle(SYRVEX_E_INVALID_PARAM, "parameter is null");
  VodFindNode* pstFind = nullptr;
  // The new search is referenced; every path out gives that reference back.
  uint32_t u32Ret = SDK_AddVodFindOfUser(&pstFind, pstCond->dwChannelID, pstUser->lUserID);
  if (u32Ret != 0) return fail_handle(u32Ret, "SDK_AddVodFind failed");
  // Kept so that the search can be deleted by its handle on failure.
  const int32_t lHandle = pstFind->lFindHandle;

  SDK_VOD_QRY_COND_S stQry{};
  stQry.u32Channel = pstCond->dwChannelID;
  stQry.u32FileType = pstCond->dwFileType;
  stQry.u32StreamType = pstCond->dwStreamType;
  // Second values are used only when both are set; otherwise both bounds come from the time
  // structures, so qwBeginSec 100 with qwEndSec 0 lets the structures decide.
  if (pstCond->qwBeginSec != 0 && pstCond->qwEndSec != 0) {
    stQry.u32Begin = static_cast<uint32_t>(pstCond->qwBeginSec);
    stQry.u32End = static_cast<uint32_t>(pstCond->qwEndSec);
  } else {
    SDK_TimeToSec(&pstCond->stBeginTime, &stQry.u32Begin, 0);
    SDK_TimeToSec(&pstCond->stEndTime, &stQry.u32End, 0);
  }

  // Each full page adds 200, so the loop ends after ten pages at the latest,
  // whatever ends the device reports.
  uint32_t u32Count = 0;
  for (;;) {
    MsgNode* pstMsg = nullptr;
    u32Ret = SDK_QueryVodDev(pstUser, &stQry, &pstMsg);
    if (u32Ret != 0) {
      // A failing page ends the whole search: partial results never go out.
      SDK_DelVodFind(lHandle);
      SDK_ReleaseVodFind(pstFind);
      return fail_handle(device_code(u32Ret), "SDK_QueryVodDev failed");
    }
    // The number of IE 510 items in the reply: a page shorter than SDK_VOD_PAGE_ITEMS is the last
    // one.
    const uint32_t u32Items = VMP_ClsRspCount(pstMsg->pstMsgCls, 510);
    uint32_t u32LastEnd = 0;
    u32Ret = add_page(pstFind, pstMsg->pstMsgCls, u32Items, &u32Count, &u32LastEnd);
    SDK_DelMsg(pstMsg, pstUser);
    if (u32Ret != 0) {
      SDK_DelVodFind(lHandle);
      SDK_ReleaseVodFind(pstFind);
      return fail_handle(u32Ret, "SDK_AddVodFind failed");
    }
    // Stops at the cap or at a short page; a full page asks for the next one.
    if (u32Count >= SDK_VOD_MAX_FILES || u32Items != SDK_VOD_PAGE_ITEMS) break;
    // The next page starts just past the last recording's end: an end of 5000 makes the next begin
    // 5001.
    stQry.u32Begin = u32LastEnd + 1;
  }
  // The cursor goes back to the first recording, so VMP_FindNextFile starts there.
  SDK_RewindVodFind(pstFind);
  SDK_ReleaseVodFind(pstFind);
  // The search stays listed after its reference is released; its handle is what the app passes
  // back.
  return lHandle;
}

int32_t VMP_FindNextFile(tagSYRVEXFindData* pstData, VodFindNode* pstFind) {
  // 0 ends the iteration for the caller, with the reason in the last error; 1 means one recording
  // was copied.
  if (pstData == nullptr || pstFind == nullptr) {
    SDK_LOG(SYRVEX_E_INVALID_PARAM, "parameter is null");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return 0;
  }
  VodFileNode* pstFile = nullptr;
  const uint32_t u32Ret = SDK_GetNextVodFileNode(pstFind, &pstFile);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_GetNextVodFileNode failed");
    SDK_SetLastError(u32Ret);
    return 0;
  }
  // The recordings stay until the search is freed, and the caller holds it.
  memcpy(pstData->szFileName, pstFile->szName, sizeof(pstData->szFileName));
  pstData->stBeginTime = pstFile->stBegin;
  pstData->stEndTime = pstFile->stEnd;
  pstData->byFileType = static_cast<uint8_t>(pstFile->u32RecordType);
  pstData->qwBegin = pstFile->u64Begin;
  pstData->qwEnd = pstFile->u64End;
  return 1;
}

uint32_t SDK_OpenVodDev(UserCB* pstUser, VodNode* pstVod, MsgNode** ppstMsg) {
  // A build failure is reported as 16, whatever its own code.
  if (pstUser == nullptr || pstVod == nullptr || ppstMsg == nullptr) return 5;
  VMP_MSG_CLS_S* pstCls = nullptr;
  if (SDK_FillVodOpenMsg(pstUser, pstVod, &pstCls) != 0) {
    SDK_LOG(16, "SDK_FillVodOpenMsg failed");
    return 16;
  }
  // An open answered after its requester gave up opened a playback that
  // plays to nobody: it is closed again.
  return VMP_ExchangeUndoLate(pstUser, pstCls, ppstMsg, SDK_CloseVodDev);
}

uint32_t SDK_OpenVodXp(UserCB* pstUser, VodNode* pstVod, VMP_MSG_CLS_S* pstRsp, const char* pcDevIp,
                       uint16_t usDevPort) {
  if (pstUser == nullptr || pstVod == nullptr || pstRsp == nullptr || pcDevIp == nullptr) return 5;
  // Playback always uses kVodTransport, unlike the live view's per-record link mode.
  return SDK_OpenXpOnReply(pstVod->u32PlayPort, pstVod->ulWnd, pstUser->u32LocalAddr, pstVod->u32LocalPort, pstRsp,
                           pcDevIp, usDevPort, kVodTransport);
}

int32_t VMP_PlayBackByTime(UserCB* pstUser, const tagSYRVEXPlayBackCond* pstCond, const char* pcDevIp,
                           uint16_t usDevPort) {
  // The context is needed later, because its playback counter draws the handle.
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstUser == nullptr || pstCond == nullptr || pcDevIp == nullptr || pstCtx == nullptr)
    return fail_handle(SYRVEX_E_INVALID_PARAM, "parameter is null");
  VodNode* pstVod = nullptr;
  // The new record is referenced; drop deletes it and gives the reference back on every later
  // failure.
  uint32_t u32Ret = SDK_AddVodCB(pstUser, &pstVod);
  if (u32Ret != 0) return fail_handle(u32Ret, "SDK_AddVodCB  failed");
  const auto drop = [&](uint32_t u32Code, const char* pcText) {
    SDK_DelVodNode(pstVod);
    SDK_ReleaseVodCB(pstVod);
    return fail_handle(u32Code, pcText);
  };
  // Buffer settings go to the port before any stream is opened on it.
  XPlayer_SetBufferParam(pstVod->u32PlayPort, pstCond->dwPacketBufNum, pstCond->dwStartDelay);

  uint32_t u32Type = 0;
  // A playback needs an earlier search by this user on this channel: that search's last record
  // type goes into the playback record.
  if (!search_type(pstUser->lUserID, pstCond->dwChannelID, &u32Type))
    return drop(SYRVEX_E_NO_RECORD_SEARCH, "pstVodFindNode  is null");
  uint64_t u64Wnd = 0;
  // memcpy reads the 8 bytes whatever their alignment in the reserved array.
  memcpy(&u64Wnd, pstCond->byRes + kWndOffset, sizeof(u64Wnd));
  pstVod->u32Channel = pstCond->dwChannelID;
  pstVod->u32StreamType = pstCond->dwStreamType;
  // Only the low 32 bits of the stored value become the window.
  pstVod->ulWnd = static_cast<uint32_t>(u64Wnd);
  pstVod->u32Mode = 1;
  pstVod->stBegin = pstCond->stBeginTime;
  pstVod->stEnd = pstCond->stEndTime;
  pstVod->u32RecordType = u32Type;

  MsgNode* pstMsg = nullptr;
  u32Ret = SDK_OpenVodDev(pstUser, pstVod, &pstMsg);
  if (u32Ret != 0) return drop(device_code(u32Ret), "SDK_OpenVodDev  failed");
  VMP_MSG_CLS_S* pstCls = pstMsg->pstMsgCls;
  VMP_IE_S* pstId = VMP_ClsRspIE(pstCls, 3);
  // A reply without IE 3 leaves the play id 0.
  const uint32_t u32PlayId = pstId != nullptr ? VMP_Rd32(VMP_IEValue(pstId), 0) : 0;
  // The handle is the record's before the port starts delivering, so the
  // first picture already carries it.
  const int32_t lHandle = static_cast<int32_t>(SDK_DrawHandle(&pstCtx->stVodList.u32Counter, SDK_VOD_HANDLE_BASE));
  pstVod->u32DevPlayId = u32PlayId;
  // Pairs with SDK_CallSlot's acquire load; until this store, the trampolines deliver nothing.
  __atomic_store_n(&pstVod->lPlayHandle, lHandle, __ATOMIC_RELEASE);
  u32Ret = SDK_OpenVodXp(pstUser, pstVod, pstCls, pcDevIp, usDevPort);
  // Deleted only after the player has read the reply's NAT bytes.
  SDK_DelMsg(pstMsg, pstUser);
  if (u32Ret != 0) {
    // The handle goes back to 0 before the record is deleted, so no callback goes out under it.
    __atomic_store_n(&pstVod->lPlayHandle, 0, __ATOMIC_RELEASE);
    SDK_CloseVodDev(pstUser, u32PlayId);  // no device session is left behind
    return drop(u32Ret, "SDK_OpenVodXp  failed");
  }
  // Success keeps the record listed and gives back only this call's reference.
  SDK_ReleaseVodCB(pstVod);
  return lHandle;
}

uint32_t SDK_CloseVodDev(UserCB* pstUser, uint32_t u32DevPlayId) {
  return VMP_ExchangeById(pstUser, u32DevPlayId, SDK_FillVodCloseMsg, "SDK_FillVodCloseMsg");
}

uint32_t SDK_CloseVodXp(VodNode* pstVod) {
  if (pstVod == nullptr) return 5;
  return XPlayer_CloseNetStream(pstVod->u32PlayPort);
}

uint32_t VMP_StopPlayBack(UserCB* pstUser, VodNode* pstVod) {
  if (pstUser == nullptr || pstVod == nullptr) return 5;
  // What is ours goes first, so that a device that does not answer the
  // close keeps nothing of ours running; its end of the stream is then no
  // failure of a live port either.
  uint32_t u32Xp = SDK_CloseVodXp(pstVod);
  if (u32Xp != 0) {
    u32Xp = SDK_PlayerErrToSDK(u32Xp);
    SDK_LOG(u32Xp, "SDK_CloseVodXp  failed");
  }
  // The device is told even when the port failed to close.
  uint32_t u32Dev = SDK_CloseVodDev(pstUser, pstVod->u32DevPlayId);
  if (u32Dev != 0) {
    u32Dev = device_code(u32Dev);
    SDK_LOG(u32Dev, "SDK_CloseVodDev  failed");
  }
  // A stop cannot fail for the caller: whatever the device or the port said,
  // the playback is over on our side and its record goes. The reason stays
  // readable in the last error.
  const uint32_t u32Reason = u32Dev != 0 ? u32Dev : u32Xp;
  // When both halves fail, the device's code is kept over the port's.
  if (u32Reason != 0) SDK_SetLastError(u32Reason);
  return 0;
}

uint32_t SDK_SetPlayStatus(UserCB* pstUser, VodNode* pstVod, uint32_t u32Cmd, uint32_t u32Param) {
  if (pstUser == nullptr || pstVod == nullptr) return 5;
  VMP_MSG_CLS_S* pstCls = nullptr;
  // Commands go by the session's play id from the open reply; a build failure reads as 16.
  if (SDK_FillVodPlayMsg(pstUser, pstVod->u32DevPlayId, u32Cmd, u32Param, &pstCls) != 0) {
    SDK_LOG(16, "SDK_FillVodPlayMsg failed");
    return 16;
  }
  // No reply is kept: only the exchange's code counts.
  return VMP_Exchange(pstUser, pstCls, 0, nullptr, nullptr);
}

uint32_t SDK_GetPlayStatus(UserCB* pstUser, VodNode* pstVod, uint32_t* pu32Speed, uint32_t* pu32Pos) {
  if (pstUser == nullptr || pstVod == nullptr || pu32Speed == nullptr || pu32Pos == nullptr) return 5;
  VMP_MSG_CLS_S* pstCls = nullptr;
  const uint32_t u32Build = SDK_FillGetPlayStatusMsg(pstUser, pstVod->u32DevPlayId, &pstCls);
  if (u32Build != 0) {
    SDK_LOG(u32Build, "SDK_FillGetPlayStatusMsg failed");
    return u32Build;
  }
  MsgNode* pstMsg = nullptr;
  const uint32_t u32Ret = VMP_Exchange(pstUser, pstCls, 1, &pstMsg, nullptr);
  if (u32Ret != 0) return u32Ret;
  // IE 511's value holds the position at offset 0 and the speed at offset 4.
  const uint8_t* p = VMP_IEValue(VMP_ClsRspIE(pstMsg->pstMsgCls, 511));
  *pu32Pos = VMP_Rd32(p, 0);
  *pu32Speed = VMP_Rd32(p, 4);
  // The reply is freed only after both values are read.
  SDK_DelMsg(pstMsg, pstUser);
  return 0;
}

int32_t VMP_PlayBackControl(VodNode* pstVod, UserCB* pstUser, uint32_t u32Cmd, const void* pvIn, void* pvOut,
                            uint32_t* pu32OutLen) {
  // A missing record or user is recorded as an invalid parameter; every failure returns 0, and
  // success returns 1.
  if (pstVod == nullptr || pstUser == nullptr) {
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return 0;
  }
  uint32_t u32Speed = 0, u32Pos = 0, u32Sec = 0;
  switch (u32Cmd) {
    case SDK_VOD_CTRL_START: {
      if (!have(pvIn)) return 0;
      uint32_t u32Offset = 0;
      // pvIn carries a 32-bit offset, in seconds, from the playback's begin time.
      memcpy(&u32Offset, pvIn, sizeof(u32Offset));
      SDK_TimeToSec(&pstVod->stBegin, &u32Sec, 0);
      // Play starts at the begin time, then moves by the offset when it is not 0: a begin of 1000
      // with offset 30 sends play-at 1000, then move-to 1030.
      if (!send_play(pstUser, pstVod, SDK_VOD_PLAY_AT, u32Sec)) return 0;
      if (u32Offset != 0 && !send_play(pstUser, pstVod, SDK_VOD_MOVE_TO, u32Sec + u32Offset)) return 0;
      return 1;
    }
    case SDK_VOD_CTRL_PAUSE:
      return send_play(pstUser, pstVod, SDK_VOD_PAUSE, SDK_VOD_NO_PARAM) ? 1 : 0;
    case SDK_VOD_CTRL_RESUME:
      return send_play(pstUser, pstVod, SDK_VOD_RESUME, SDK_VOD_NO_PARAM) ? 1 : 0;
    case SDK_VOD_CTRL_GET_TIME: {
      if (!have(pvOut) || !read_status(pstUser, pstVod, &u32Speed, &u32Pos)) return 0;
      tagSYRVEXTime stTime{};
      // The device's position in seconds becomes a time structure for the caller.
      SDK_SecToTime(u32Pos, &stTime, 0);
      memcpy(pvOut, &stTime, sizeof(stTime));
      // The out length is written only when the caller gave a place for it.
      if (pu32OutLen != nullptr) *pu32OutLen = sizeof(stTime);
      return 1;
    }
    case SDK_VOD_CTRL_SET_TIME: {
      if (!have(pvIn)) return 0;
      tagSYRVEXTime stTime{};
      memcpy(&stTime, pvIn, sizeof(stTime));
      SDK_TimeToSec(&stTime, &u32Sec, 0);
      return send_play(pstUser, pstVod, SDK_VOD_MOVE_TO, u32Sec) ? 1 : 0;
    }
    case SDK_VOD_CTRL_GET_SPEED:
      if (!have(pvOut) || !read_status(pstUser, pstVod, &u32Speed, &u32Pos)) return 0;
      memcpy(pvOut, &u32Speed, sizeof(u32Speed));
      if (pu32OutLen != nullptr) *pu32OutLen = sizeof(u32Speed);
      return 1;
    case SDK_VOD_CTRL_SET_SPEED:
      if (!have(pvIn)) return 0;
      memcpy(&u32Speed, pvIn, sizeof(u32Speed));
      // The speed value itself is sent as the play command, with no parameter.
      return send_play(pstUser, pstVod, u32Speed, SDK_VOD_NO_PARAM) ? 1 : 0;
    default:
      // An unknown command returns 0 without touching the last error.
      return 0;
  }
}

int32_t SDK_VodParseVideoCB(uint32_t u32Port, XP_PARSE_VIDEO_DATA_S* pstData, int32_t lUser, uint32_t) {
  // The live callback types serve playback too, called with the playback record's handle.
  return with_slot(u32Port, SDK_VOD_CB_PARSE, [&](void* pfn, int32_t lHandle) {
    return reinterpret_cast<SDK_LIVE_PARSE_PF>(pfn)(lHandle, pstData, static_cast<uint32_t>(lUser), 0);
  });
}

int32_t SDK_VodDecodeVideoCB(uint32_t u32Port, XP_PICTURE_DATA_S* pstPicture, int32_t lUser, uint32_t) {
  return with_slot(u32Port, SDK_VOD_CB_VIDEO, [&](void* pfn, int32_t lHandle) {
    return reinterpret_cast<SDK_LIVE_VIDEO_PF>(pfn)(lHandle, pstPicture, static_cast<uint32_t>(lUser), 0);
  });
}

int32_t SDK_VodDecodeAudioCB(uint32_t u32Port, XP_WAVE_DATA_S* pstWave, int32_t lUser, uint32_t) {
  return with_slot(u32Port, SDK_VOD_CB_AUDIO, [&](void* pfn, int32_t lHandle) {
    return reinterpret_cast<SDK_LIVE_AUDIO_PF>(pfn)(lHandle, pstWave, static_cast<uint32_t>(lUser), 0);
  });
}

}  // extern "C"
