// Requests whose reply came too late for their requester. A device that is
// slow to answer a start (of a live view, of a playback) still carries the
// start out: it opens the stream and names it in the reply that nobody reads
// any more. The request's connection therefore stays open after the
// requester gave up, and the thread "__LateReplyProc" watches it; a success
// reply that still arrives is handed to the request's undo, which stops the
// stream it names. Without that, the device would serve the stream until the
// session ends.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/thread_name.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"
#include "devsdk/src/sdk_worker.h"

namespace {

// How often the watched connections' replies are looked for: their reply
// wait has already run out, so this adds little.
constexpr auto kCycle = std::chrono::milliseconds(10);

struct LateRequest {
  UserCB* pstUser;  // referenced while watched
  MsgNode* pstNode;
  VMP_UNDO_LATE_PF pfnUndo;
  int64_t llDeadlineMs;  // process clock
};

SdkWorker g_worker;
std::vector<LateRequest> g_watched;  // under g_worker.mu

bool reply_attached(const LateRequest& stReq) {
  VMPUserCB* pstVmp = stReq.pstUser->pstVMPUserCB;
  SDK_MutexLock(&pstVmp->stMsgLock);
  const bool bHas = stReq.pstNode->pstMsgCls != nullptr && stReq.pstNode->pstMsgCls->pstRspMsg != nullptr;
  SDK_MutexUnlock(&pstVmp->stMsgLock);
  return bHas;
}

void release(const LateRequest& stReq) {
  SDK_DelMsg(stReq.pstNode, stReq.pstUser);
  SDK_ReleaseUserCB(stReq.pstUser);
}

// Runs the undo of a request whose success reply arrived; the reply is the
// receive thread's no more once attached.
void settle(const LateRequest& stReq) {
  if (reply_attached(stReq) && SDK_UserLoggedOut(stReq.pstUser) == 0) {
    VMP_MSG_CLS_S* pstCls = stReq.pstNode->pstMsgCls;
    const uint16_t usType = VMP_MsgType(pstCls->pstReqMsg);
    if (VMP_MsgKind(pstCls->pstRspMsg) == VMP_MSG_TYPE_RESP_FAILED) {
      SDK_LOG(0, "late reply of message %u: refused, nothing to undo", usType);
    } else if (VMP_Decode_Rsp(pstCls) != 0) {
      SDK_LOG(20, "late reply of message %u: VMP_Decode_Rsp failed", usType);
    } else if (VMP_IE_S* pstId = VMP_ClsRspIE(pstCls, 3); pstId == nullptr) {
      SDK_LOG(20, "late reply of message %u: names no id, nothing to undo", usType);
    } else {
      SDK_LOG(19, "late reply of message %u: undoing it", usType);
      const uint32_t u32Ret = stReq.pfnUndo(stReq.pstUser, VMP_Rd32(VMP_IEValue(pstId), 0));
      if (u32Ret != 0)
        SDK_LOG(u32Ret > 50000 ? SDK_VMPErrToSDK(u32Ret) : u32Ret, "late reply of message %u: undo failed", usType);
    }
  }
  release(stReq);
}

void* late_reply_proc(void*) {
  pelora::set_thread_name("__LateReplyProc");
  for (;;) {
    std::vector<LateRequest> due;
    {
      std::unique_lock<std::mutex> lk(g_worker.mu);
      if (g_watched.empty()) {
        g_worker.stopCv.wait(lk, [] { return g_worker.StopAsked() || !g_watched.empty(); });
      } else {
        g_worker.stopCv.wait_for(lk, kCycle, [] { return g_worker.StopAsked(); });
      }
      if (g_worker.StopAsked()) break;
      const int64_t llNow = pelora::clock().now_ms();
      // A logged-out user's connections are polled no more: nothing comes.
      const auto it = std::stable_partition(g_watched.begin(), g_watched.end(), [&](const LateRequest& r) {
        return !reply_attached(r) && llNow < r.llDeadlineMs && SDK_UserLoggedOut(r.pstUser) == 0;
      });
      due.assign(it, g_watched.end());
      g_watched.erase(it, g_watched.end());
    }
    // Outside the lock: an undo is an exchange of its own.
    for (const LateRequest& stReq : due) settle(stReq);
  }
  std::vector<LateRequest> left;
  {
    std::lock_guard<std::mutex> lk(g_worker.mu);
    left.swap(g_watched);
  }
  for (const LateRequest& stReq : left) release(stReq);
  return nullptr;
}

}  // namespace

extern "C" {

uint32_t SDK_WatchLateReply(UserCB* pstUser, MsgNode* pstNode, VMP_UNDO_LATE_PF pfnUndo) {
  if (pstUser == nullptr || pstNode == nullptr || pfnUndo == nullptr) return 5;
  if (!g_worker.Start(late_reply_proc)) {
    SDK_WriteLog(25, __FILE__, __LINE__, "thread_create failed");
    return 25;
  }
  pstUser->lRef.fetch_add(1);
  {
    std::lock_guard<std::mutex> lk(g_worker.mu);
    g_watched.push_back({pstUser, pstNode, pfnUndo, pelora::clock().now_ms() + SDK_VMP_LATE_REPLY_MS});
  }
  g_worker.stopCv.notify_all();
  return 0;
}

void SDK_StopLateReplies(void) { g_worker.Stop(); }

}  // extern "C"
