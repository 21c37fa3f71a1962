/*
 * Runs VMP request/reply exchanges for a user and the operations built on them. A request class
 * comes from a SDK_Fill* builder and is registered with SDK_AddMsg, which yields a MsgNode. It is
 * then sent with SDK_Send and awaited on the node's semaphore until the reply is attached to the
 * class. exchange owns the class: it frees it on early failure and otherwise deletes the node with
 * it, unless the caller keeps the node through ppstKeep and deletes it later with SDK_DelMsg.
 * Alarm bind and unbind use their own node and the alarm sockets stored in VMPUserCB.
 * SDK_CleanUserRes stops a user's records through hooks set by SDK_SetCleanUserHooks.
 */
#include "devsdk/src/vmp_link/VMP_IF.h"

#include <string.h>

#include <atomic>
#include <functional>
#include <vector>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/vmp/sdk_fill_msg_data.h"
#include "devsdk/src/vmp_link/sdk_abandon.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"

namespace {

// Stored atomically so that SDK_SetCleanUserHooks may run while SDK_CleanUserRes reads them; a
// null hook means that stop is skipped.
std::atomic<SDK_STOP_LIVE_PF> g_pfnStopLive{nullptr};
std::atomic<SDK_STOP_TALK_PF> g_pfnStopTalk{nullptr};
std::atomic<SDK_CLOSE_VOD_PF> g_pfnCloseVod{nullptr};

// Matches the 20 words of au32Ext. strnlen is capped at 21, so a longer password measures 21 and
// SDK_PowModString refuses it with 112.
constexpr uint32_t kPasswordCap = 20;

// Header length plus the IE length recorded in the request header.
uint32_t request_len(const VMP_MSG_CLS_S* pstCls) { return VMP_MsgIELen(pstCls->pstReqMsg) + VMP_HEAD_LEN; }

// Login's own table for a refusal.
uint32_t login_error(uint32_t u32Result) {
  switch (u32Result) {
    case 50801: return 101;
    case 50802: return 104;
    case 50806: return 102;
    case 50810: return 801;
    // Any device result not listed becomes 1.
    default: return 1;
  }
}

// Builder, then the exchange without reply decoding.
template <class Build>
uint32_t simple_exchange(UserCB* pstUser, uint32_t u32BuildFail, const char* pcWhat, Build build) {
  if (pstUser == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  VMP_MSG_CLS_S* pstCls = nullptr;
  const uint32_t u32Ret = build(&pstCls);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "%s failed", pcWhat);
    // A non-zero u32BuildFail replaces the builder's code (logout and PTZ control use 16); with 0
    // the builder's own code is returned.
    return u32BuildFail != 0 ? u32BuildFail : u32Ret;
  }
  // The reply is not decoded and the node is not kept.
  return VMP_Exchange(pstUser, pstCls, 0, nullptr, nullptr);
}

// Sends the request of an added message and waits for its reply: 0 with
// the reply in pstCls, the reply's result when the device refused (and
// *pbFailedReply set), or the local failure.
uint32_t send_and_wait(UserCB* pstUser, VMP_MSG_CLS_S* pstCls, MsgNode* pstNode, bool* pbFailedReply) {
  *pbFailedReply = false;
  // Returns 18 with the node still registered; exchange deletes it.
  if (SDK_Send(pstUser, pstCls->pstReqMsg, request_len(pstCls), pstNode) != 0) {
    SDK_LOG(18, "SDK_Send err");
    return 18;
  }
  // Abandoned requests do not wait: the abandon woke a wait under way, and
  // one that starts after it would wait out its time-out for nothing.
  const bool bAnswered = VMP_RequestsAbandoned() == 0 && sema_timewait(&pstNode->stSema, SDK_VMP_REPLY_WAIT_MS) == 0;
  if (!bAnswered || VMP_RequestsAbandoned() != 0) {
    // A reply attached as the wait ran out (or was abandoned) still counts.
    // The receive thread attaches it under the message lock; once attached
    // nobody changes it.
    VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
    SDK_MutexLock(&pstVmp->stMsgLock);
    const bool bLate = pstCls->pstRspMsg != nullptr;
    SDK_MutexUnlock(&pstVmp->stMsgLock);
    if (!bLate) {
      SDK_LOG(19, "sema_timewait err");
      return 19;
    }
  }
  // Reached when the wait reported success but no reply is attached; returns 21.
  if (pstCls->pstRspMsg == nullptr) {
    SDK_LOG(21, "pstVmpMsgHead is null");
    return 21;
  }
  // Both a refusal and a local failure return non-zero, so the flag is what lets callers tell them
  // apart.
  if (VMP_MsgKind(pstCls->pstRspMsg) == VMP_MSG_TYPE_RESP_FAILED) {
    *pbFailedReply = true;
    return VMP_MsgResult(pstCls->pstRspMsg);
  }
  return 0;
}

// Builds a bind or unbind request and adds it with a fresh reassembly buffer
// for its reply; failures are the caller's last error.
template <class Build>
uint32_t add_alarm_request(UserCB* pstUser, const char* pcWhat, Build build, VMP_MSG_CLS_S** ppstCls,
                           MsgNode** ppstNode) {
  // A build failure leaves nothing to free. An add failure frees the class itself, since no node
  // owns it yet.
  uint32_t u32Ret = build(ppstCls);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "%s failed", pcWhat);
    SDK_SetLastError(u32Ret);
    return u32Ret;
  }
  u32Ret = SDK_AddMsgForAlarm(*ppstCls, pstUser, ppstNode);
  if (u32Ret != 0) {
    VMP_FreeMsgCls(*ppstCls);
    SDK_LOG(u32Ret, "SDK_AddMsgForAlarm failed");
    SDK_SetLastError(u32Ret);
  }
  return u32Ret;
}

// A value of 0 means no alarm connection; VMP_UnbindAlarmNotify checks lAlarmSock against 0.
void set_alarm_values(VMPUserCB* pstVmp, int32_t lSock, int32_t lSock2) {
  SDK_MutexLock(&pstVmp->stMsgLock);
  pstVmp->lAlarmSock = lSock;
  pstVmp->lAlarmSock2 = lSock2;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
}

// The records of a list that belong to a user, each referenced, collected
// under the list's read lock so that they are stopped outside it.
template <class T>
std::vector<T*> user_records(SDK_LIST_S* pstList, int32_t lUserID) {
  // The reference taken under the read lock keeps each record alive after the unlock. The caller
  // must release every record returned.
  std::vector<T*> apst;
  SDK_ListLockRead(&pstList->stLock);
  for (SDK_LIST_NODE_S* p = pstList->stHead.pstNext; p != &pstList->stHead; p = p->pstNext) {
    auto* pstRec = reinterpret_cast<T*>(p);
    if (pstRec->lUserID != lUserID) continue;
    pstRec->lRef.fetch_add(1);
    apst.push_back(pstRec);
  }
  SDK_ListUnlock(&pstList->stLock);
  return apst;
}

// The exchange of VMP_Exchange; with `pfnUndo` a timed-out request's
// connection goes to the late-reply thread instead of being closed.
uint32_t exchange(UserCB* pstUser, VMP_MSG_CLS_S* pstCls, int32_t bDecode, MsgNode** ppstKeep,
                  int32_t* pbFailedReply, VMP_UNDO_LATE_PF pfnUndo) {
  // Out-parameters are cleared first so that every return path leaves them defined.
  if (pbFailedReply != nullptr) *pbFailedReply = 0;
  if (ppstKeep != nullptr) *ppstKeep = nullptr;
  if (pstUser == nullptr || pstCls == nullptr) {
    // Every early return frees the class. After SDK_AddMsg succeeds, the node owns it.
    VMP_FreeMsgCls(pstCls);
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  if (VMP_RequestsAbandoned() != 0) {
    // No connection either: one to a device that does not answer may take
    // its whole connect time-out.
    VMP_FreeMsgCls(pstCls);
    SDK_LOG(19, "request abandoned");
    return 19;
  }
  MsgNode* pstNode = nullptr;
  uint32_t u32Ret = SDK_AddMsg(pstCls, pstUser, &pstNode);
  if (u32Ret != 0) {
    VMP_FreeMsgCls(pstCls);
    SDK_LOG(u32Ret, "SDK_AddMsg err");
    return u32Ret;
  }
  bool bFailedReply = false;
  u32Ret = send_and_wait(pstUser, pstCls, pstNode, &bFailedReply);
  // When SDK_WatchLateReply accepts a timed-out node, the node is handed over and is not deleted
  // here. If it refuses, the normal deletion below runs.
  if (u32Ret == 19 && pfnUndo != nullptr && SDK_WatchLateReply(pstUser, pstNode, pfnUndo) == 0) return 19;
  if (bFailedReply) {
    SDK_LOG(21, "VMP_MSG_TYPE_RESP_FAILED %u", u32Ret);
    if (pbFailedReply != nullptr) *pbFailedReply = 1;
  } else if (u32Ret == 0 && bDecode != 0 && VMP_Decode_Rsp(pstCls) != 0) {
    SDK_LOG(20, "VMP_Decode_Rsp failed");
    u32Ret = 20;
  }
  // The node is kept only on success; the caller must then delete it with SDK_DelMsg.
  if (u32Ret == 0 && ppstKeep != nullptr) {
    *ppstKeep = pstNode;
    return 0;
  }
  SDK_DelMsg(pstNode, pstUser);
  return u32Ret;
}

}  // namespace

// Stops live, talk and VOD records in that order, then removes the user's record searches. Every
// callback runs outside the list locks.
void SDK_StopUserRecords(int32_t lUserID, const std::function<void(LiveNode*)>& stopLive,
                         const std::function<void(TalkNode*)>& stopTalk,
                         const std::function<void(VodNode*)>& stopVod) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return;
  for (LiveNode* pstLive : user_records<LiveNode>(&pstCtx->stLiveList, lUserID)) {
    // A record whose start is under way has no stream to stop yet (a
    // camera's stop would be refused for want of its RTSP session): it is
    // marked, and its start ends the stream it started itself.
    uint32_t u32Starting = SDK_LIVE_STARTING;
    // The exchange turns STARTING into ABANDONED and skips the stop; in any other state the stop
    // callback runs. In both cases the record is removed and its reference dropped.
    if (!pstLive->u32StartState.compare_exchange_strong(u32Starting, SDK_LIVE_ABANDONED)) stopLive(pstLive);
    SDK_DelLiveNode(pstLive);
    SDK_ReleaseLiveCB(pstLive);
  }

  // Talk records carry no reference count: they are unlinked first, so that
  // nobody else reaches them while they are stopped.
  std::vector<TalkNode*> aTalks;
  // A write lock is taken because matching nodes are unlinked in the loop.
  SDK_ListLockWrite(&pstCtx->stTalkList.stLock);
  for (SDK_LIST_NODE_S* p = pstCtx->stTalkList.stHead.pstNext; p != &pstCtx->stTalkList.stHead;) {
    auto* pstTalk = reinterpret_cast<TalkNode*>(p);
    // The next pointer is read before the current node may be unlinked.
    p = p->pstNext;
    if (pstTalk->lUserID != lUserID) continue;
    SDK_ListUnlinkNode(&pstTalk->stLink);
    pstCtx->stTalkList.u32Count--;
    aTalks.push_back(pstTalk);
  }
  SDK_ListUnlock(&pstCtx->stTalkList.stLock);
  for (TalkNode* pstTalk : aTalks) {
    stopTalk(pstTalk);
    delete pstTalk;
  }

  // VOD records have no start-state check: each one is stopped, removed and released.
  for (VodNode* pstVod : user_records<VodNode>(&pstCtx->stVodList, lUserID)) {
    stopVod(pstVod);
    SDK_DelVodNode(pstVod);
    SDK_ReleaseVodCB(pstVod);
  }

  // Handles are copied under the read lock and deleted only after it is dropped.
  std::vector<int32_t> aFinds;
  SDK_ListLockRead(&pstCtx->stFindList.stLock);
  for (SDK_LIST_NODE_S* p = pstCtx->stFindList.stHead.pstNext; p != &pstCtx->stFindList.stHead; p = p->pstNext) {
    auto* pstFind = reinterpret_cast<VodFindNode*>(p);
    if (pstFind->lUserID == lUserID) aFinds.push_back(pstFind->lFindHandle);
  }
  SDK_ListUnlock(&pstCtx->stFindList.stLock);
  for (int32_t lHandle : aFinds) SDK_DelVodFind(lHandle);
}

extern "C" {

// Any builder failure becomes 16. The reply is not decoded.
uint32_t VMP_ExchangeById(UserCB* pstUser, uint32_t u32Id, VMP_FILL_BY_ID_PF pfnFill, const char* pcFillName) {
  if (pstUser == nullptr) return 5;
  VMP_MSG_CLS_S* pstCls = nullptr;
  if (pfnFill(pstUser, u32Id, &pstCls) != 0) {
    SDK_LOG(16, "%s failed", pcFillName);
    return 16;
  }
  return VMP_Exchange(pstUser, pstCls, 0, nullptr, nullptr);
}

uint32_t VMP_Exchange(UserCB* pstUser, VMP_MSG_CLS_S* pstCls, int32_t bDecode, MsgNode** ppstKeep,
                      int32_t* pbFailedReply) {
  return exchange(pstUser, pstCls, bDecode, ppstKeep, pbFailedReply, nullptr);
}

// Always decodes and reports no failed-reply flag.
uint32_t VMP_ExchangeUndoLate(UserCB* pstUser, VMP_MSG_CLS_S* pstCls, MsgNode** ppstKeep, VMP_UNDO_LATE_PF pfnUndo) {
  return exchange(pstUser, pstCls, 1, ppstKeep, nullptr, pfnUndo);
}

int32_t VMP_Login(const char* pcDevIp, uint16_t usPort, const char* pcUserName, const char* pcPassword,
                  int32_t lExtFlag, const uint32_t au32Ext[20], UserCB* pstUser, tagSYRVEXDeviceInfo* pstDevInfo) {
  // Every failure sets the last error and returns -1; success returns the new user ID.
  if (pcDevIp == nullptr || pstUser == nullptr || pstDevInfo == nullptr || pstUser->pstVMPUserCB == nullptr) {
    SDK_LOG(5, "parameter is null");
    SDK_SetLastError(5);
    return -1;
  }
  // The IP is truncated to fit the buffer. The port is kept because VMP_BindAlarmNotify connects
  // to it.
  snprintf(pstUser->szDevIp, sizeof(pstUser->szDevIp), "%s", pcDevIp);
  pstUser->u32LoginPort = usPort;
  uint8_t abyExt[80] = {};
  // 80 bytes are the 20 words of au32Ext; a null au32Ext sends zeros.
  if (au32Ext != nullptr) memcpy(abyExt, au32Ext, sizeof(abyExt));  // host order on the wire
  VMP_MSG_CLS_S* pstCls = nullptr;
  if (SDK_FillLoginMsg(pstUser, pcUserName, pcPassword, pstUser->u32LocalAddr, lExtFlag, abyExt, &pstCls) != 0) {
    SDK_LOG(16, "SDK_FillLoginMsg err");
    SDK_SetLastError(16);
    return -1;
  }
  MsgNode* pstNode = nullptr;
  int32_t bFailed = 0;
  // The node is kept so that the decoded reply IEs can be read before the reply is freed.
  const uint32_t u32Ret = VMP_Exchange(pstUser, pstCls, 1, &pstNode, &bFailed);
  if (u32Ret != 0) {
    // A device refusal is mapped through login_error; a local failure is passed on as it is.
    if (bFailed != 0) {
      SDK_LOG(u32Ret, "receive response failed");
      SDK_SetLastError(login_error(u32Ret));
    } else {
      SDK_SetLastError(u32Ret);
    }
    return -1;
  }
  VMP_IE_S* pstSession = VMP_ClsRspIE(pstCls, 2);
  VMP_IE_S* pstInfo = VMP_ClsRspIE(pstCls, 11);
  // The session IE stored here is what the SDK_Fill* builders copy into later requests.
  memcpy(pstUser->pstVMPUserCB->abySessionIE, pstSession->aucHead, SDK_SESSION_IE_LEN);
  memcpy(pstDevInfo, VMP_IEValue(pstInfo), sizeof(*pstDevInfo));
  // The user keeps its own copy, whose byte 4 SDK_FillResCode reads as the local channel count.
  memcpy(pstUser->abyDevInfo, VMP_IEValue(pstInfo), sizeof(pstUser->abyDevInfo));
  // A user ID is allocated, and the logged-out mark cleared, only after a successful reply.
  const int32_t lUserID = SDK_NewUserID();
  pstUser->lUserID = lUserID;
  pstUser->pstVMPUserCB->u32LoggedOut.store(0);
  // Deleted only after the copies above, because the reply is freed with the node.
  SDK_DelMsg(pstNode, pstUser);
  return lUserID;
}

uint32_t VMP_Logout(UserCB* pstUser) {
  return simple_exchange(pstUser, 16, "SDK_FillLogoutMsg",
                         [&](VMP_MSG_CLS_S** pp) { return SDK_FillLogoutMsg(pstUser, pp); });
}

uint32_t VMP_KeepAlive(UserCB* pstUser) {
  // Passing 0 makes a builder failure return the builder's own code.
  return simple_exchange(pstUser, 0, "SDK_FillKeepAliveMsg",
                         [&](VMP_MSG_CLS_S** pp) { return SDK_FillKeepAliveMsg(pstUser, pp); });
}

uint32_t VMP_GetEncryptParam(UserCB* pstUser, uint32_t* pu32Present, uint32_t* pu32Exp, uint32_t* pu32Mod) {
  // *pu32Present stays 0 when the exchange fails or IE 698 is absent; exponent and modulus are
  // then not written.
  if (pstUser == nullptr || pu32Present == nullptr || pu32Exp == nullptr || pu32Mod == nullptr) return 5;
  *pu32Present = 0;
  VMP_MSG_CLS_S* pstCls = nullptr;
  const uint32_t u32Build = SDK_FillGetEncParamMsg(pstUser, &pstCls);
  if (u32Build != 0) {
    SDK_LOG(u32Build, "SDK_FillGetEncParamMsg failed");
    return u32Build;
  }
  MsgNode* pstNode = nullptr;
  const uint32_t u32Ret = VMP_Exchange(pstUser, pstCls, 1, &pstNode, nullptr);
  if (u32Ret != 0) return u32Ret;
  if (VMP_ClsRspPresent(pstCls, 698) != 0) {
    const uint8_t* pby = VMP_IEValue(VMP_ClsRspIE(pstCls, 698));
    *pu32Present = 1;
    *pu32Exp = VMP_Rd32(pby, 0);
    *pu32Mod = VMP_Rd32(pby, 4);
  }
  SDK_DelMsg(pstNode, pstUser);
  return 0;
}

int32_t VMP_EncryptPassword(UserCB* pstUser, const char* pcPassword, uint32_t au32Ext[20]) {
  uint32_t u32Present = 0, u32Exp = 0, u32Mod = 0;
  // Its return value is not used: any failure leaves u32Present at 0, and the function returns 0
  // with au32Ext untouched.
  VMP_GetEncryptParam(pstUser, &u32Present, &u32Exp, &u32Mod);
  if (u32Present == 0 || pcPassword == nullptr) return 0;
  const uint32_t u32Len = static_cast<uint32_t>(strnlen(pcPassword, kPasswordCap + 1));
  // Returns 1 only when au32Ext has been filled.
  return SDK_PowModString(pcPassword, u32Len, kPasswordCap, u32Exp, u32Mod, au32Ext) == 0 ? 1 : 0;
}

uint32_t SDK_PowModString(const char* pcText, uint32_t u32Len, uint32_t u32Cap, uint32_t u32Exp, uint32_t u32Mod,
                          uint32_t* pu32Out) {
  // Returns 112 for null pointers or a length above u32Cap.
  if (pcText == nullptr || pu32Out == nullptr || u32Len > u32Cap) return 112;
  // All u32Cap words are cleared, so slots past the text stay 0.
  memset(pu32Out, 0, sizeof(uint32_t) * u32Cap);
  // Each text byte becomes one output word; the loop stops at u32Len or at a NUL.
  for (uint32_t i = 0; i < u32Len && pcText[i] != '\0'; i++)
    pu32Out[i] = static_cast<uint32_t>(SDK_PowMod(static_cast<uint8_t>(pcText[i]), u32Exp, u32Mod));
  return 0;
}

// Example: base 3, exponent 5, modulus 7. e=5 gives acc 3 and base 2; e=2 gives base 4; e=1 gives
// acc 12%7=5. The result is 5, which is 243 mod 7. A modulus of 0 skips every reduction.
uint64_t SDK_PowMod(uint32_t u32Base, uint32_t u32Exp, uint32_t u32Mod) {
  // Square and multiply: 32 steps at most, whatever exponent a device picks.
  // Below a 32-bit modulus every product fits 64 bits.
  uint64_t ullAcc = 1;
  uint64_t ullBase = u32Mod != 0 ? u32Base % u32Mod : u32Base;
  for (uint32_t e = u32Exp; e != 0; e >>= 1) {
    if ((e & 1u) != 0) ullAcc = u32Mod != 0 ? (ullAcc * ullBase) % u32Mod : ullAcc * ullBase;
    ullBase = u32Mod != 0 ? (ullBase * ullBase) % u32Mod : ullBase * ullBase;
  }
  return ullAcc;
}

void SDK_SetCleanUserHooks(SDK_STOP_LIVE_PF pfnLive, SDK_STOP_TALK_PF pfnTalk, SDK_CLOSE_VOD_PF pfnVod) {
  g_pfnStopLive.store(pfnLive);
  g_pfnStopTalk.store(pfnTalk);
  g_pfnCloseVod.store(pfnVod);
}

int32_t SDK_CleanUserRes(int32_t lUserID) {
  UserCB* pstUser = nullptr;
  // An unknown ID returns 0 with the last error set. Success returns 1 after the user is marked
  // logged out and released.
  const uint32_t u32Ret = SDK_FindUserCB(lUserID, &pstUser);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_FindUserCB failed");
    SDK_SetLastError(u32Ret);
    return 0;
  }
  SDK_StopUserRecords(
      lUserID,
      [](LiveNode* pstLive) {
        if (SDK_STOP_LIVE_PF pfn = g_pfnStopLive.load()) pfn(pstLive);
      },
      [](TalkNode* pstTalk) {
        if (SDK_STOP_TALK_PF pfn = g_pfnStopTalk.load()) pfn(pstTalk);
      },
      [](VodNode* pstVod) {
        if (SDK_CLOSE_VOD_PF pfn = g_pfnCloseVod.load()) pfn(pstVod);
      });
  pstUser->pstVMPUserCB->u32LoggedOut.store(1);
  SDK_ReleaseUserCB(pstUser);
  return 1;
}

uint32_t VMP_BindAlarmNotify(UserCB* pstUser) {
  if (pstUser == nullptr || pstUser->pstVMPUserCB == nullptr) {
    SDK_SetLastError(5);
    return 5;
  }
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  VMP_MSG_CLS_S* pstCls = nullptr;
  MsgNode* pstNode = nullptr;
  // Order: build and add the node, connect the alarm sockets, install them in the node and the
  // user, then send on the node and wait.
  uint32_t u32Ret = add_alarm_request(
      pstUser, "SDK_FillBindNotifyMsg", [&](VMP_MSG_CLS_S** pp) { return SDK_FillBindNotifyMsg(pstUser, pp); },
      &pstCls, &pstNode);
  if (u32Ret != 0) return u32Ret;
  int32_t lSock = 0, lSock2 = 0;
  u32Ret = static_cast<uint32_t>(
      SDK_ConnectForAlarm(pstUser->szDevIp, static_cast<uint16_t>(pstUser->u32LoginPort), pstUser, &lSock, &lSock2));
  if (u32Ret != 0) {
    SDK_DelMsg(pstNode, pstUser);  // frees the class with it
    SDK_LOG(u32Ret, "SDK_ConnectForAlarm failed");
    SDK_SetLastError(u32Ret);
    return u32Ret;
  }
  int32_t lOld = 0, lOld2 = 0;
  SDK_MutexLock(&pstVmp->stMsgLock);
  lOld = pstVmp->lAlarmSock;
  lOld2 = pstVmp->lAlarmSock2;
  // The node gets the new sockets so that the request uses the new connection, and a failed bind's
  // SDK_DelMsg closes it.
  pstNode->lSocket = lSock;
  pstNode->lSocket2 = lSock2;
  pstVmp->lAlarmSock = lSock;
  pstVmp->lAlarmSock2 = lSock2;
  // A rebind replaces the old connection: close it rather than leak it.
  if (lOld != 0) SDK_CloseConnect(lOld, lOld2);
  SDK_MutexUnlock(&pstVmp->stMsgLock);

  bool bFailedReply = false;
  u32Ret = send_and_wait(pstUser, pstCls, pstNode, &bFailedReply);
  if (bFailedReply) SDK_LOG(u32Ret, "SYRVEX_E_SOCKET_RECV_ERROR");
  if (u32Ret != 0) {
    // The user's alarm sockets are cleared before the node deletion closes them, so the user never
    // holds closed sockets.
    set_alarm_values(pstVmp, 0, 0);
    SDK_DelMsg(pstNode, pstUser);  // closes the new alarm connection
    SDK_SetLastError(u32Ret);
    return u32Ret;
  }
  SDK_MutexLock(&pstVmp->stMsgLock);
  pstNode->lSocket = pstNode->lSocket2 = 0;  // the connection stays with the user
  SDK_MutexUnlock(&pstVmp->stMsgLock);
  SDK_DelMsg(pstNode, pstUser);
  return 0;
}

uint32_t VMP_UnbindAlarmNotify(UserCB* pstUser) {
  if (pstUser == nullptr || pstUser->pstVMPUserCB == nullptr) {
    SDK_SetLastError(5);
    return 5;
  }
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  SDK_MutexLock(&pstVmp->stMsgLock);
  const int32_t lSock = pstVmp->lAlarmSock;
  const int32_t lSock2 = pstVmp->lAlarmSock2;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
  // Without a bound alarm socket, returns 33 without building anything.
  if (lSock == 0) {
    SDK_LOG(33, "user not bind alarm");
    SDK_SetLastError(33);
    return 33;
  }
  // A fresh reassembly buffer for the reply (the add replaces the old one).
  VMP_MSG_CLS_S* pstCls = nullptr;
  MsgNode* pstNode = nullptr;
  uint32_t u32Ret = add_alarm_request(
      pstUser, "SDK_FillUnbindNotifyMsg", [&](VMP_MSG_CLS_S** pp) { return SDK_FillUnbindNotifyMsg(pstUser, pp); },
      &pstCls, &pstNode);
  if (u32Ret != 0) return u32Ret;
  SDK_MutexLock(&pstVmp->stMsgLock);
  // The node takes the user's sockets so that the request goes over the alarm connection and
  // SDK_DelMsg closes it.
  pstNode->lSocket = lSock;
  pstNode->lSocket2 = lSock2;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
  bool bFailedReply = false;
  u32Ret = send_and_wait(pstUser, pstCls, pstNode, &bFailedReply);
  // Whatever the answer, the alarm connection ends here.
  SDK_MutexLock(&pstVmp->stMsgLock);
  pstVmp->lAlarmSock = pstVmp->lAlarmSock2 = 0;
  delete[] pstVmp->pbyAlarmBuf;
  pstVmp->pbyAlarmBuf = nullptr;
  pstVmp->u32AlarmBufLen = 0;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
  SDK_DelMsg(pstNode, pstUser);  // closes the connection
  // A refusal returns the device's result but leaves the last error unchanged; only a local
  // failure sets it.
  if (u32Ret != 0 && !bFailedReply) SDK_SetLastError(u32Ret);
  return u32Ret;
}

uint32_t SDK_SetPreset(uint32_t u32Channel, uint32_t u32Index, UserCB* pstUser) {
  return simple_exchange(pstUser, 0, "SDK_FillSetPresetMsg", [&](VMP_MSG_CLS_S** pp) {
    return SDK_FillSetPresetMsg(pstUser, u32Channel, u32Index, pp);
  });
}

uint32_t SDK_DelPreset(uint32_t u32Channel, uint32_t u32Index, UserCB* pstUser) {
  return simple_exchange(pstUser, 0, "SDK_FillDelPresetMsg", [&](VMP_MSG_CLS_S** pp) {
    return SDK_FillDelPresetMsg(pstUser, u32Channel, u32Index, pp);
  });
}

uint32_t SDK_GotoPreset(uint32_t u32Channel, uint32_t u32Index, UserCB* pstUser) {
  return simple_exchange(pstUser, 0, "SDK_FillGotoPresetMsg", [&](VMP_MSG_CLS_S** pp) {
    return SDK_FillGotoPresetMsg(pstUser, u32Channel, u32Index, pp);
  });
}

uint32_t VMP_PTZPreset(uint32_t u32Channel, uint32_t u32Cmd, uint32_t u32Index, UserCB* pstUser) {
  if (pstUser == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  // The caller's index is 1-based and is sent 0-based: 5 is sent as 4. An index of 0 is sent as 0.
  const uint32_t u32Sent = u32Index > 0 ? u32Index - 1 : 0;
  uint32_t u32Ret = 0;
  switch (u32Cmd) {
    case SDK_PTZ_PRESET_SET:
      u32Ret = SDK_SetPreset(u32Channel, u32Sent, pstUser);
      if (u32Ret != 0) SDK_LOG(u32Ret, "SDK_SetPreset failed");
      break;
    case SDK_PTZ_PRESET_DEL:
      u32Ret = SDK_DelPreset(u32Channel, u32Sent, pstUser);
      if (u32Ret != 0) SDK_LOG(u32Ret, "SDK_DelPreset failed");
      break;
    case SDK_PTZ_PRESET_GOTO:
      u32Ret = SDK_GotoPreset(u32Channel, u32Sent, pstUser);
      if (u32Ret != 0) SDK_LOG(u32Ret, "SDK_GotoPreset failed");
      break;
    // An unknown command sends nothing and returns 0.
    default:
      break;
  }
  return u32Ret;
}

uint32_t VMP_PTZControl(uint32_t u32Channel, uint32_t u32Cmd, uint32_t u32Stop, uint32_t u32Speed, UserCB* pstUser) {
  (void)u32Stop;  // the VMP request carries no stop value
  // A builder failure becomes 16.
  return simple_exchange(pstUser, 16, "SDK_FillPTZCommandMsg", [&](VMP_MSG_CLS_S** pp) {
    return SDK_FillPTZCommandMsg(pstUser, u32Channel, u32Cmd, u32Speed, pp);
  });
}

}  // extern "C"
