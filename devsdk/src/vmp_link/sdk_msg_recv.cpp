// The VMP receive side: the thread that polls every pending request
// connection and every bound alarm connection, and the two callbacks that
// cut messages out of their bytes.
#include <string.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/thread_name.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"
#include "devsdk/src/vmp/vmp_convert.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"
#include "devsdk/src/sdk_worker.h"

namespace {

constexpr auto kCycle = std::chrono::milliseconds(5);

SdkWorker g_worker;

enum class Reasm { kOk, kTooLong };

// Announced whole length of the first message start (BC BC) in the bytes,
// or 0 when there is none yet or its header has not fully arrived.
uint64_t first_announced_len(const uint8_t* pby, uint32_t u32Len) {
  uint32_t u32Run = 0;
  for (uint32_t i = 0; i < u32Len; i++) {
    if (pby[i] != 0xBC) {
      u32Run = 0;
      continue;
    }
    if (++u32Run < 2) continue;
    const uint32_t m = i - 1;
    if (u32Len - m < VMP_HEAD_LEN) return 0;
    uint32_t u32IELen = VMP_Rd32(pby + m, VMP_OFF_IE_LEN);
    if ((pby[m + VMP_OFF_BYTE_ORDER] != 0) != (SDK_IsBigEndian() != 0)) u32IELen = __builtin_bswap32(u32IELen);
    return static_cast<uint64_t>(VMP_HEAD_LEN) + u32IELen;
  }
  return 0;
}

// Appends a read to the kept bytes of a connection (`pbyStore`, a buffer of
// SDK_RECV_BUF_LEN) and hands every whole message to `pfnOnMsg` (which may
// stop the chunk by returning false). A partial message stays at the front
// of the buffer for the next read; a message that could never fit the
// buffer makes the caller close the connection.
template <class F>
Reasm reassemble(uint8_t* pbyStore, uint32_t* pu32Stored, const uint8_t* pbyData, uint32_t u32Len, F pfnOnMsg) {
  do {
    // A read that does not fit behind the kept bytes goes in in parts.
    const uint32_t u32Take = std::min(u32Len, SDK_RECV_BUF_LEN - *pu32Stored);
    if (u32Take != 0) memcpy(pbyStore + *pu32Stored, pbyData, u32Take);
    pbyData += u32Take;
    u32Len -= u32Take;
    const uint32_t u32Total = *pu32Stored + u32Take;
    *pu32Stored = 0;
    uint32_t u32Pos = 0;
    while (u32Pos < u32Total) {
      const uint32_t u32Rest = u32Total - u32Pos;
      if (first_announced_len(pbyStore + u32Pos, u32Rest) > SDK_RECV_BUF_LEN) return Reasm::kTooLong;
      VMP_MSG_HEAD_S* pstMsg = nullptr;
      uint32_t u32MsgLen = 0, u32Skip = 0;
      if (SDK_GetOneMsg(pbyStore + u32Pos, u32Rest, &pstMsg, &u32MsgLen, &u32Skip) != 0) {
        uint32_t u32Keep = u32Skip < u32Rest ? u32Rest - u32Skip : 0;
        // A lone BC at the end may be the first half of the next message's
        // magic (a reply arriving byte by byte): keep it.
        if (u32Keep == 0 && pbyStore[u32Total - 1] == 0xBC) {
          u32Skip = u32Rest - 1;
          u32Keep = 1;
        }
        // A full buffer that holds no whole message never will.
        if (u32Keep == SDK_RECV_BUF_LEN) return Reasm::kTooLong;
        if (u32Keep != 0) memmove(pbyStore, pbyStore + u32Pos + u32Skip, u32Keep);
        *pu32Stored = u32Keep;
        break;
      }
      const uint32_t u32Start = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(pstMsg) - (pbyStore + u32Pos));
      if (!pfnOnMsg(pstMsg, u32MsgLen)) return Reasm::kOk;  // the rest of the chunk is dropped
      u32Pos += u32Start + u32MsgLen;
    }
  } while (u32Len != 0);
  return Reasm::kOk;
}

// Attaches a reply once; later copies with the same id are ignored, so the
// requester reads a reply nobody changes under it.
void attach_reply(MsgNode* pstNode, const VMP_MSG_HEAD_S* pstMsg) {
  if (pstNode->pstMsgCls == nullptr || pstNode->pstMsgCls->pstRspMsg != nullptr) return;
  if (VMP_SetRspMsg(pstNode->pstMsgCls, pstMsg) == 0) sema_post(&pstNode->stSema);
}

bool is_reply(const VMP_MSG_HEAD_S* pstMsg) {
  const uint8_t ucKind = VMP_MsgKind(pstMsg);
  return ucKind == VMP_MSG_TYPE_RESP || ucKind == VMP_MSG_TYPE_RESP_FAILED;
}

void close_key_socket(int32_t lSock) {
  TUCL_ConnInfo stConn{};
  stConn.llSocket = stConn.llKeySocket = lSock;
  TUCL_CloseConnect(&stConn);
}

void handle_exception_report(UserCB* pstUser, VMP_MSG_HEAD_S* pstMsg, bool* pbStop) {
  VMP_MSG_CLS_S* pstCls = VMP_NewExceptionReportMsgCls(pstMsg, nullptr);
  if (pstCls == nullptr || VMP_Decode_Req(pstCls) != 0) {
    VMP_FreeMsgCls(pstCls);
    *pbStop = true;
    return;
  }
  const uint32_t u32Code = VMP_Rd32(VMP_IEValue(VMP_ClsReqIE(pstCls, 505)), 0);
  const uint8_t ucChl = VMP_IEValue(VMP_ClsReqIE(pstCls, 5))[7];
  VMP_FreeMsgCls(pstCls);
  // Queued: the app's callback runs on the report thread, so it may call the
  // SDK, whose replies this thread reads, and whose locks it holds now.
  SDK_ReportException(static_cast<int32_t>(u32Code), pstUser->lUserID, ucChl);
}

void handle_alarm_report(UserCB* pstUser, VMP_MSG_HEAD_S* pstMsg, bool* pbStop) {
  VMP_MSG_CLS_S* pstCls = VMP_NewAlarmReportMsgCls(0, pstMsg, nullptr);
  if (pstCls == nullptr || VMP_Decode_Req(pstCls) != 0) {
    VMP_FreeMsgCls(pstCls);
    SDK_WriteLog(VMP_MsgKind(pstMsg), "src/vmp/sdk_msg_recv", __LINE__, "AlarmDecode failed");
    *pbStop = true;
    return;
  }
  const uint8_t* pby644 = VMP_IEValue(VMP_ClsReqIE(pstCls, 644));
  tagSYRVEXAlarmInfo stAlarm{};
  stAlarm.qwAlarmTime = VMP_Rd64(pby644, 4);
  stAlarm.dwAlarmType = VMP_Rd16(pby644, 0);
  const uint8_t ucChl = VMP_IEValue(VMP_ClsReqIE(pstCls, 5))[7];
  VMP_FreeMsgCls(pstCls);
  SDK_ReportAlarm(pstUser->lUserID, ucChl, &stAlarm);
}

void poll_user(UserCB* pstUser) {
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  if (pstVmp == nullptr || SDK_UserLoggedOut(pstUser) != 0) return;
  SDK_MutexLock(&pstVmp->stMsgLock);
  for (SDK_LIST_NODE_S* p = pstVmp->stMsgHead.pstNext; p != &pstVmp->stMsgHead;) {
    // A callback may close this node's connection, never unlink it.
    auto* pstNode = reinterpret_cast<MsgNode*>(p);
    p = p->pstNext;
    if (pstNode->lSocket == 0 || pstNode->lSocket2 == 0 || pstNode->lSocket == pstVmp->lAlarmSock) continue;
    if (pstNode->pstMsgCls == nullptr || pstNode->pstMsgCls->pstRspMsg != nullptr) continue;
    TUCL_ConnInfo stConn{};
    stConn.llKeySocket = pstNode->lSocket;
    TUCL_HandleMsg(0, &stConn);
  }
  if (pstVmp->lAlarmSock != 0) {
    TUCL_ConnInfo stConn{};
    stConn.llKeySocket = pstVmp->lAlarmSock;
    TUCL_HandleMsg(0, &stConn);
  }
  SDK_MutexUnlock(&pstVmp->stMsgLock);
}

void* msg_recv_proc(void*) {
  pelora::set_thread_name("__MsgRecvProc");
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(g_worker.mu);
      if (g_worker.StopAsked()) break;
    }
    SDK_LIST_LOCK_S* pstGlobal = SDK_GetGlobalLock();
    SDK_ListLockRead(pstGlobal);
    SDK_CONTEXT_S* pstCtx = SDK_GetContext();
    if (pstCtx == nullptr) {
      SDK_ListUnlock(pstGlobal);
      break;
    }
    SDK_ListLockRead(&pstCtx->stUserList.stLock);
    for (SDK_LIST_NODE_S* p = pstCtx->stUserList.stHead.pstNext; p != &pstCtx->stUserList.stHead; p = p->pstNext)
      poll_user(reinterpret_cast<UserCB*>(p));
    SDK_ListUnlock(&pstCtx->stUserList.stLock);
    SDK_ListUnlock(pstGlobal);
    // The poll cadence is not a time-out: it stays in real time.
    std::unique_lock<std::mutex> lk(g_worker.mu);
    g_worker.stopCv.wait_for(lk, kCycle, [] { return g_worker.StopAsked(); });
  }
  return nullptr;
}

}  // namespace

extern "C" {

uint32_t SDK_RecvMsg(const uint8_t* pbyData, uint32_t u32Len, TUCL_ConnInfo* pstConn, void* pvMsg) {
  auto* pstNode = static_cast<MsgNode*>(pvMsg);
  // A close is noticed through the requester's time-out.
  if (pstNode == nullptr || pbyData == nullptr || u32Len == 0) return 0;
  const uint32_t u32ReqId =
      pstNode->pstMsgCls != nullptr && pstNode->pstMsgCls->pstReqMsg != nullptr ? VMP_MsgId(pstNode->pstMsgCls->pstReqMsg) : 0;
  const Reasm eRet = reassemble(pstNode->pbyRecvBuf, &pstNode->u32RecvLen, pbyData, u32Len,
                                [&](VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen) {
                                  VMP_ConvertRecvMsg(pstMsg, u32MsgLen);
                                  if (is_reply(pstMsg) && VMP_MsgId(pstMsg) == u32ReqId) attach_reply(pstNode, pstMsg);
                                  return true;
                                });
  if (eRet == Reasm::kTooLong) {
    SDK_LOG(20, "message longer than the receive buffer, connection closed");
    close_key_socket(pstNode->lSocket);
    pstNode->lSocket = pstNode->lSocket2 = 0;
    pstNode->u32RecvLen = 0;
  }
  (void)pstConn;
  return 0;
}

uint32_t SDK_RecvMsgForAlarm(const uint8_t* pbyData, uint32_t u32Len, TUCL_ConnInfo* pstConn, void* pvUser) {
  auto* pstUser = static_cast<UserCB*>(pvUser);
  if (pstUser == nullptr || pstUser->pstVMPUserCB == nullptr || SDK_UserLoggedOut(pstUser) != 0) return 0;
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  if (pbyData == nullptr || u32Len == 0 || pstVmp->pbyAlarmBuf == nullptr) return 0;
  bool bStop = false;
  const Reasm eRet = reassemble(pstVmp->pbyAlarmBuf, &pstVmp->u32AlarmBufLen, pbyData, u32Len,
                                [&](VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen) {
                                  // A device with the other byte order speaks it here too.
                                  VMP_ConvertRecvMsg(pstMsg, u32MsgLen);
                                  const uint8_t ucKind = VMP_MsgKind(pstMsg);
                                  const uint16_t usType = VMP_MsgType(pstMsg);
                                  if (is_reply(pstMsg)) {
                                    MsgNode* pstNode = nullptr;
                                    if (SDK_FindMsg(VMP_MsgId(pstMsg), pstUser, &pstNode) == 0) attach_reply(pstNode, pstMsg);
                                  } else if (ucKind == VMP_MSG_TYPE_REQ && usType == 5) {
                                    handle_exception_report(pstUser, pstMsg, &bStop);
                                  } else if (ucKind == VMP_MSG_TYPE_NOTIFY && usType == 7) {
                                    handle_alarm_report(pstUser, pstMsg, &bStop);
                                  }
                                  return !bStop;
                                });
  if (bStop) pstVmp->u32AlarmBufLen = 0;
  if (eRet == Reasm::kTooLong) {
    SDK_LOG(20, "alarm message longer than the receive buffer, connection closed");
    close_key_socket(pstVmp->lAlarmSock);
    pstVmp->lAlarmSock = pstVmp->lAlarmSock2 = 0;
    pstVmp->u32AlarmBufLen = 0;
  }
  (void)pstConn;
  return 0;
}

uint32_t SDK_StartMsgRecv(void) {
  if (SDK_GetContext() == nullptr) return 4;
  SDK_SetConnectHooks(SDK_Connect, SDK_CloseConnect);
  if (!g_worker.Start(msg_recv_proc)) {
    SDK_WriteLog(25, __FILE__, __LINE__, "thread_create failed");
    return 25;
  }
  return 0;
}

void SDK_StopMsgRecv(void) {
  // First the late replies: an undo under way needs this thread for its reply.
  SDK_StopLateReplies();
  g_worker.Stop();
}

void SDK_CloseAlarmConn(UserCB* pstUser) {
  if (pstUser == nullptr || pstUser->pstVMPUserCB == nullptr) return;
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  SDK_MutexLock(&pstVmp->stMsgLock);
  if (pstVmp->lAlarmSock != 0) SDK_CloseConnect(pstVmp->lAlarmSock, pstVmp->lAlarmSock2);
  pstVmp->lAlarmSock = pstVmp->lAlarmSock2 = 0;
  pstVmp->u32AlarmBufLen = 0;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
}

}  // extern "C"
