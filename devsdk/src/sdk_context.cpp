/*
 * Keeps the one process context behind an atomic pointer: SDK_AllocContext publishes a zero-filled
 * record with release order and SDK_GetContext reads it with acquire order, so a thread that sees
 * the pointer also sees the record's start values. SDK_InitCommon runs on that record to set up
 * the lists, defaults, worker pool and report thread, and SDK_DestroyContext takes it all down.
 * Failure codes go both to a shared word and to a per-thread record that SYRVEX_GetLastError reads
 * first.
 */
#include "devsdk/src/sdk_context.h"

#include <mutex>
#include <new>

#include "common/port_range.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_lists_internal.h"

namespace {

std::atomic<SDK_CONTEXT_S*> g_pstContext{nullptr};
SDK_LIST_LOCK_S g_stGlobalLock;
std::once_flag g_globalLockOnce;

// Each thread's own last failure: concurrent failures overwrite the shared
// word, so a caller reads its own code when it has one.
struct ThreadError {
  bool bSet = false;
  uint32_t u32Code = 0;
};
thread_local ThreadError t_stLastError;

// Leaves the list empty and its counter at the base, so the first handle drawn is base+1, e.g.
// 100000001 for users; the lock is not touched here, as SDK_InitCommon initialises every lock
// first.
void init_list(SDK_LIST_S* pstList, uint32_t u32Base) {
  SDK_ListInitHead(&pstList->stHead);
  pstList->u32Count = 0;
  pstList->u32Counter.store(u32Base);
}

}  // namespace

extern "C" {

SDK_CONTEXT_S* SDK_GetContext(void) { return g_pstContext.load(std::memory_order_acquire); }

SDK_LIST_LOCK_S* SDK_GetGlobalLock(void) {
  std::call_once(g_globalLockOnce, [] { SDK_ListLockInit(&g_stGlobalLock); });
  return &g_stGlobalLock;
}

SDK_CONTEXT_S* SDK_AllocContext(void) {
  // The check and the store below are separate steps, so the global lock the caller holds is what
  // keeps two allocations from both passing the check.
  if (SDK_GetContext() != nullptr) return nullptr;
  auto* pstCtx = new (std::nothrow) SDK_CONTEXT_S{};
  if (pstCtx == nullptr) return nullptr;
  g_pstContext.store(pstCtx, std::memory_order_release);
  return pstCtx;
}

uint32_t SDK_InitCommon(void) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return 10;
  SDK_LIST_S* apstLists[] = {&pstCtx->stUserList, &pstCtx->stLiveList, &pstCtx->stTalkList, &pstCtx->stVodList,
                             &pstCtx->stFindList};
  for (SDK_LIST_S* pstList : apstLists) {
    if (SDK_ListLockInit(&pstList->stLock) != 0) return 10;
  }
  init_list(&pstCtx->stUserList, SDK_USER_ID_BASE);
  init_list(&pstCtx->stLiveList, SDK_LIVE_HANDLE_BASE);
  init_list(&pstCtx->stVodList, SDK_VOD_HANDLE_BASE);
  init_list(&pstCtx->stTalkList, SDK_TALK_HANDLE_BASE);
  init_list(&pstCtx->stFindList, SDK_FIND_HANDLE_BASE);
  pstCtx->u32ConnectTimeout = SDK_CONNECT_TIMEOUT_MS;
  pstCtx->u32NextLivePort = SDK_LivePortRange().first;
  pstCtx->u32NextVodPort = SDK_VodPortRange().first;
  for (auto& pfnSink : pstCtx->pfnLogSink) pfnSink = SDK_PrintLog;
  // A pool failure answers 25 before the report thread is started; otherwise the report thread's
  // own 0 or 25 is the result.
  if (thread_pool_create(&pstCtx->pstThreadPool, 5) != 0) return 25;
  return SDK_StartAppReports();
}

uint32_t SDK_InitContext(void) { return SDK_InitCommon(); }

void SDK_DestroyContext(void) {
  // No report is delivered into a context that goes.
  SDK_StopAppReports();
  // The exchange makes later SDK_GetContext calls see no context and lets only one caller free it;
  // a repeated destroy returns just below, after its report stop.
  SDK_CONTEXT_S* pstCtx = g_pstContext.exchange(nullptr);
  if (pstCtx == nullptr) return;
  thread_pool_destroy(pstCtx->pstThreadPool);
  SDK_FreeAllLists(pstCtx);
  delete pstCtx;
}

void SDK_SetLastError(uint32_t u32Code) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  // Without a context the thread's own code is not set either; SDK_SetThreadLastError is the call
  // for that case.
  if (pstCtx == nullptr) return;
  pstCtx->u32LastError.store(u32Code);
  SDK_SetThreadLastError(u32Code);
}

void SDK_SetThreadLastError(uint32_t u32Code) {
  t_stLastError.bSet = true;
  t_stLastError.u32Code = u32Code;
}

void SDK_ClearThreadLastError(void) { t_stLastError = ThreadError{}; }

uint32_t SDK_DrawHandle(std::atomic<uint32_t>* pCounter, uint32_t u32Base) {
  uint32_t u32Cur = pCounter->load();
  uint32_t u32Next;
  do {
    // Worked: with base 100000000, a counter at 199999999 yields 200000000; the next draw finds
    // 200000000 above base+99999999, restarts from the base and yields 100000001. A failed
    // compare_exchange_weak reloads u32Cur, so the wrap test is redone on the fresh value.
    const uint32_t u32From = u32Cur > u32Base + 99999999u ? u32Base : u32Cur;
    u32Next = u32From + 1;
  } while (!pCounter->compare_exchange_weak(u32Cur, u32Next));
  return u32Next;
}

static int32_t draw(SDK_LIST_S SDK_CONTEXT_S::*pmList, uint32_t u32Base) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return -1;
  // The member pointer picks the list whose counter is drawn; -1 without a context, and every
  // drawn value (at most 600000000) fits the int32_t.
  return static_cast<int32_t>(SDK_DrawHandle(&(pstCtx->*pmList).u32Counter, u32Base));
}

int32_t SDK_NewUserID(void) { return draw(&SDK_CONTEXT_S::stUserList, SDK_USER_ID_BASE); }
int32_t SDK_NewLiveHandle(void) { return draw(&SDK_CONTEXT_S::stLiveList, SDK_LIVE_HANDLE_BASE); }
int32_t SDK_NewVodHandle(void) { return draw(&SDK_CONTEXT_S::stVodList, SDK_VOD_HANDLE_BASE); }
int32_t SDK_NewTalkHandle(void) { return draw(&SDK_CONTEXT_S::stTalkList, SDK_TALK_HANDLE_BASE); }
int32_t SDK_NewFindHandle(void) { return draw(&SDK_CONTEXT_S::stFindList, SDK_FIND_HANDLE_BASE); }

uint32_t SYRVEX_GetLastError(void) {
  if (t_stLastError.bSet) return t_stLastError.u32Code;
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  return pstCtx == nullptr ? SYRVEX_E_NOT_INITIALIZED : pstCtx->u32LastError.load();
}

int32_t SYRVEX_SetExceptionCallBack(int32_t lReserved, void* pReserved, SYRVEX_ExceptionCB pfnCallBack,
                                    void* pUser) {
  (void)lReserved;
  (void)pReserved;
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return FALSE;
  // A null callback is refused with SYRVEX_E_INVALID_PARAM and the registered one stays, so these
  // setters replace a callback but cannot clear it.
  if (pfnCallBack == nullptr) {
    SDK_WriteLog(SYRVEX_E_INVALID_PARAM, __FILE__, __LINE__, "parameter is null");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return FALSE;
  }
  // The user word is stored before the callback, and the report thread loads the callback before
  // the user word, so once it sees the new callback it also sees its user word.
  pstCtx->pExceptionUser.store(pUser);
  pstCtx->pfnExceptionCB.store(pfnCallBack);
  return TRUE;
}

int32_t SYRVEX_SetAlarmCallBack(SYRVEX_AlarmMessCB pfnCallBack) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return FALSE;
  if (pfnCallBack == nullptr) {
    SDK_WriteLog(SYRVEX_E_INVALID_PARAM, __FILE__, __LINE__, "parameter is null");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return FALSE;
  }
  pstCtx->gpfAlarmTrapCallBack.store(pfnCallBack);
  return TRUE;
}

}  // extern "C"

// The records the app clears or copies by size.
static_assert(sizeof(tagSYRVEXTime) == 24);
static_assert(sizeof(tagSYRVEXDeviceInfo) == 44);
static_assert(sizeof(tagSYRVEXCloudLoginInfo) == 196);
static_assert(sizeof(tagSYRVEXVideoChlDetailInfo) == 148);
static_assert(sizeof(tagSYRVEXFindCond) == 168);
static_assert(sizeof(tagSYRVEXFindData) == 296);
static_assert(sizeof(tagSYRVEXPlayBackCond) == 144);
static_assert(sizeof(tagSYRVEXStreamDiag) == 12);
static_assert(sizeof(tagSYRVEXAlarmLogCond) == 72);
static_assert(sizeof(tagSYRVEXAlarmLogInfo) == 128);
static_assert(sizeof(tagSYRVEXResCode) == 8);
static_assert(sizeof(tagSYRVEXAlarmOutInfo) == 40);
static_assert(sizeof(tagSYRVEXAlarmOutList) == 10244);
static_assert(sizeof(tagSYRVEXStreamCfg) == 44);
static_assert(sizeof(tagSYRVEXVideoCfg) == 236);
static_assert(sizeof(tagSYRVEXDevHttpAddr) == 72);
static_assert(sizeof(tagSYRVEXAlarmInfo) == 16);
