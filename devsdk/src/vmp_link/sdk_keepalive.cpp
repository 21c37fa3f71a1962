// The "SYRVEX_KeepAlive" thread and the per-user keep-alive cycle of VMP
// users; SOAP users' cycles are queued and paced the same way and run by the
// SOAP path's cycle once it is registered.
//
// The 45 s rule is measured between the starts of the thread's cycles (the
// thread renews each user's cycle time when it queues the cycle), so a task
// that waited in a busy pool still counts from its cycle's start and only a
// process that was really away (suspended) logs its devices out. A user
// never has two cycles running at once: a cycle queued while one runs is
// run right after it by the same task.

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "common/clock.h"
#include "common/thread_name.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"
#include "devsdk/src/sdk_worker.h"

namespace {

struct CycleSlot {
  bool bBusy = false;     // a task is queued or running for the user
  bool bPending = false;  // a cycle waits to be run
  bool bGapLost = false;  // a waiting cycle started more than 45 s after the one before
};

std::mutex g_cycleMu;
std::unordered_map<int32_t, CycleSlot> g_cycles;

std::atomic<uint64_t> g_runs{0};  // finished cycles, for measurements

SdkWorker g_worker;

std::atomic<SDK_SOAP_CYCLE_PF> g_soapCycle{nullptr};

void third_sink(uint32_t u32Code, uint32_t u32Line, const char* pcText) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx != nullptr && pstCtx->pfnLogSink[2] != nullptr) pstCtx->pfnLogSink[2](u32Code, __FILE__, u32Line, pcText);
}

void raise_lost(int32_t lUserID) { SDK_ReportException(SYRVEX_EXCEPTION_DEVICE_LOST, lUserID, 0); }

// Queues a cycle of the user; called by the thread under the user-list
// lock, the only writer of the user's cycle time.
void queue_cycle(SDK_THREAD_POOL_S* pstPool, UserCB* pstUser, int64_t llCycleMs) {
  const int32_t lUserID = pstUser->lUserID;
  const bool bGapLost = SDK_KeepAliveStamp(pstUser, llCycleMs / 1000) != 0;
  {
    std::lock_guard<std::mutex> lk(g_cycleMu);
    CycleSlot& stSlot = g_cycles[lUserID];
    stSlot.bPending = true;
    stSlot.bGapLost = stSlot.bGapLost || bGapLost;
    if (stSlot.bBusy) return;
    stSlot.bBusy = true;
  }
  if (thread_pool_add_task(pstPool, VMP_KeepAliveProc, static_cast<uintptr_t>(static_cast<uint32_t>(lUserID))) != 0) {
    std::lock_guard<std::mutex> lk(g_cycleMu);
    g_cycles.erase(lUserID);  // dropped; the next cycle tries again
  }
}

void run_cycle(int32_t lUserID, bool bGapLost) {
  UserCB* pstUser = nullptr;
  if (SDK_FindUserCBEx(lUserID, 1, &pstUser) != 0) return;
  if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) {
    if (SDK_SOAP_CYCLE_PF pfn = g_soapCycle.load()) pfn(pstUser, bGapLost ? 1 : 0);
    SDK_ReleaseUserCB(pstUser);
    return;
  }
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  if (SDK_UserLoggedOut(pstUser) != 0) {
    // Freed once no request of the user is running; otherwise the next cycle
    // looks again (a worker never parks on it).
    SDK_MutexLock(&pstVmp->stMsgLock);
    const uint32_t u32Running = pstVmp->u32MsgCount;
    SDK_MutexUnlock(&pstVmp->stMsgLock);
    if (u32Running == 0) {
      SDK_CloseAlarmConn(pstUser);
      SDK_DelUserCB(pstUser);
    }
    SDK_ReleaseUserCB(pstUser);
    return;
  }
  if (bGapLost) {
    pstUser->u32KeepAliveFail = 0;
    third_sink(0, __LINE__, "NVR keep alive interval > 45s and to logout");
    SDK_ReleaseUserCB(pstUser);
    SDK_CleanUserRes(lUserID);
    raise_lost(lUserID);
    return;
  }
  uint32_t u32Ret = 0;
  for (int i = 0; i < SDK_KEEPALIVE_TRIES; i++) {
    u32Ret = VMP_KeepAlive(pstUser);
    if (u32Ret == 0) break;
  }
  if (u32Ret == 0) {
    pstUser->u32KeepAliveFail = 0;
    SDK_ReleaseUserCB(pstUser);
    return;
  }
  if (++pstUser->u32KeepAliveFail < SDK_KEEPALIVE_MAX_FAILS) {
    SDK_ReleaseUserCB(pstUser);
    return;
  }
  pstUser->u32KeepAliveFail = 0;
  third_sink(u32Ret, __LINE__, "NVR keep alive failed and to logout");
  SDK_ReleaseUserCB(pstUser);
  SDK_CleanUserRes(lUserID);
  raise_lost(lUserID);
}

void* keep_alive_proc(void*) {
  pelora::set_thread_name("SYRVEX_KeepAlive");
  for (;;) {
    SDK_LIST_LOCK_S* pstGlobal = SDK_GetGlobalLock();
    SDK_ListLockRead(pstGlobal);
    SDK_CONTEXT_S* pstCtx = SDK_GetContext();
    SDK_THREAD_POOL_S* pstPool = pstCtx != nullptr ? pstCtx->pstThreadPool : nullptr;
    bool bShutdown = pstPool == nullptr;
    if (pstPool != nullptr) {
      std::lock_guard<std::mutex> lkPool(pstPool->stWake.mu);
      bShutdown = pstPool->u32Shutdown != 0;
    }
    if (bShutdown) {
      SDK_ListUnlock(pstGlobal);
      break;
    }
    // The next cycle is due a period after this one started.
    const int64_t llDueMs = pelora::clock().now_ms() + SDK_KEEPALIVE_PERIOD_MS;
    const int64_t llCycleMs = pelora::clock().wall_ms();
    SDK_ListLockRead(&pstCtx->stUserList.stLock);
    for (SDK_LIST_NODE_S* p = pstCtx->stUserList.stHead.pstNext; p != &pstCtx->stUserList.stHead; p = p->pstNext) {
      auto* pstUser = reinterpret_cast<UserCB*>(p);
      const bool bCycled = pstUser->u32Protocol == SDK_PROTOCOL_VMP ||
                           (pstUser->u32Protocol == SDK_PROTOCOL_SOAP && g_soapCycle.load() != nullptr);
      if (bCycled && pstUser->lUserID != 0) queue_cycle(pstPool, pstUser, llCycleMs);
    }
    SDK_ListUnlock(&pstCtx->stUserList.stLock);
    SDK_ListUnlock(pstGlobal);
    std::unique_lock<std::mutex> lk(g_worker.mu);
    if (pelora::clock().wait_for(lk, g_worker.stopCv, llDueMs - pelora::clock().now_ms(),
                                 [] { return g_worker.StopAsked(); }))
      break;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void VMP_KeepAliveProc(uintptr_t ulUserID) {
  const auto lUserID = static_cast<int32_t>(static_cast<uint32_t>(ulUserID));
  for (;;) {
    bool bGapLost = false;
    {
      std::lock_guard<std::mutex> lk(g_cycleMu);
      CycleSlot& stSlot = g_cycles[lUserID];
      if (!stSlot.bPending) {
        g_cycles.erase(lUserID);
        return;
      }
      bGapLost = stSlot.bGapLost;
      stSlot.bPending = stSlot.bGapLost = false;
    }
    run_cycle(lUserID, bGapLost);
    g_runs++;
  }
}

uint64_t SDK_KeepAliveRuns(void) { return g_runs.load(); }

int32_t SDK_KeepAliveStamp(UserCB* pstUser, int64_t llNowSec) {
  if (pstUser->llLastKeepAliveSec == 0) pstUser->llLastKeepAliveSec = llNowSec;
  if (llNowSec - pstUser->llLastKeepAliveSec > SDK_KEEPALIVE_MAX_GAP_SEC) return 1;
  pstUser->llLastKeepAliveSec = llNowSec;
  return 0;
}

void SDK_SetSoapKeepAliveCycle(SDK_SOAP_CYCLE_PF pfnCycle) { g_soapCycle.store(pfnCycle); }

uint32_t SDK_StartKeepAlive(void) {
  if (SDK_GetContext() == nullptr) return 4;
  const bool bStarted = g_worker.Start(keep_alive_proc, [] {
    // Cycles left over from a pool that was shut down will never run.
    std::lock_guard<std::mutex> lkCycles(g_cycleMu);
    g_cycles.clear();
  });
  if (!bStarted) {
    SDK_WriteLog(25, __FILE__, __LINE__, "thread_create failed");
    return 25;
  }
  return 0;
}

void SDK_StopKeepAlive(void) { g_worker.Stop(); }

}  // extern "C"
