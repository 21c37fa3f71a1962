/*
 * Supplies the device SDK's threading and time primitives on top of pthreads and the standard
 * mutex and condition variable. Wake-up objects and per-object semaphores keep a counter under
 * their mutex, so a post made before the wait is not lost, and every timed wait or sleep goes
 * through pelora::clock(). The worker pool keeps a singly linked task queue guarded by its wake
 * object's mutex: thread_pool_add_task appends and signals, thread_process workers pop from the
 * head and run each task outside the lock, and thread_pool_destroy raises the shutdown flag, joins
 * the workers and frees what is left. The rest are thin wrappers over mutex, thread, clock and
 * calendar calls.
 */
#include "devsdk/src/sdk_os.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "common/clock.h"
#include "common/thread_name.h"
#include "devsdk/src/sdk_log.h"

extern "C" {

int32_t sema_init(SDK_SEMA_S* pstSema) {
  if (pstSema == nullptr) return EINVAL;
  // sema_init only resets the count; the mutex and condition variable are already built with the
  // object.
  std::lock_guard<std::mutex> lk(pstSema->mu);
  pstSema->u32Pending = 0;
  return 0;
}

int32_t sema_post(SDK_SEMA_S* pstSema) {
  {
    std::lock_guard<std::mutex> lk(pstSema->mu);
    pstSema->u32Pending++;
  }
  // Notifying after releasing the mutex lets the woken waiter take it at once; the counter already
  // records the post.
  pstSema->cv.notify_one();
  return 0;
}

int32_t sema_wait(SDK_SEMA_S* pstSema) {
  std::unique_lock<std::mutex> lk(pstSema->mu);
  // The predicate form absorbs spurious wake-ups and returns at once when a post is already
  // pending.
  pstSema->cv.wait(lk, [&] { return pstSema->u32Pending > 0; });
  pstSema->u32Pending--;
  return 0;
}

int32_t sema_timewait(SDK_SEMA_S* pstSema, int32_t lMs) {
  std::unique_lock<std::mutex> lk(pstSema->mu);
  // A negative timeout is treated as 0, which only checks for a pending post.
  const bool woken =
      pelora::clock().wait_for(lk, pstSema->cv, lMs < 0 ? 0 : lMs, [&] { return pstSema->u32Pending > 0; });
  if (!woken) return ETIMEDOUT;
  pstSema->u32Pending--;
  return 0;
}

int32_t sema_trywait(SDK_SEMA_S* pstSema) {
  std::lock_guard<std::mutex> lk(pstSema->mu);
  if (pstSema->u32Pending == 0) return EAGAIN;
  pstSema->u32Pending--;
  return 0;
}

int32_t sema_destroy(SDK_SEMA_S* pstSema) {
  std::lock_guard<std::mutex> lk(pstSema->mu);
  pstSema->u32Pending = 0;
  return 0;
}

int32_t SDK_ListLockInit(SDK_LIST_LOCK_S* pstLock) {
  // The lock functions below use only the mutex; the condition variables and counters are set up
  // here but not read by any shown function.
  pstLock->au32Count[0] = pstLock->au32Count[1] = pstLock->au32Count[2] = 0;
  pstLock->u32Inited = 1;
  pthread_mutex_init(&pstLock->stMutex, nullptr);
  pthread_cond_init(&pstLock->astCond[0], nullptr);
  pthread_cond_init(&pstLock->astCond[1], nullptr);
  return 0;
}

// Read and write take the same mutex, so readers exclude each other as well as writers.
int32_t SDK_ListLockRead(SDK_LIST_LOCK_S* pstLock) { return pthread_mutex_lock(&pstLock->stMutex); }
int32_t SDK_ListLockWrite(SDK_LIST_LOCK_S* pstLock) { return pthread_mutex_lock(&pstLock->stMutex); }
int32_t SDK_ListUnlock(SDK_LIST_LOCK_S* pstLock) { return pthread_mutex_unlock(&pstLock->stMutex); }
int32_t SDK_LockInit(SDK_LIST_LOCK_S* pstLock) { return SDK_ListLockInit(pstLock); }
int32_t SDK_Lock(SDK_LIST_LOCK_S* pstLock) { return SDK_ListLockWrite(pstLock); }
int32_t SDK_Unlock(SDK_LIST_LOCK_S* pstLock) { return SDK_ListUnlock(pstLock); }

int32_t SDK_MutexInit(pthread_mutex_t* pMutex) { return pthread_mutex_init(pMutex, nullptr); }
int32_t SDK_MutexLock(pthread_mutex_t* pMutex) { return pthread_mutex_lock(pMutex); }
int32_t SDK_MutexUnlock(pthread_mutex_t* pMutex) { return pthread_mutex_unlock(pMutex); }
int32_t SDK_MutexDestroy(pthread_mutex_t* pMutex) { return pthread_mutex_destroy(pMutex); }

// A null mutex makes init and lock fail with -1, but makes unlock and destroy report 0.
int32_t OVRA_SDK_mutex_init(pthread_mutex_t* pMutex) {
  return pMutex == nullptr ? -1 : pthread_mutex_init(pMutex, nullptr);
}
int32_t OVRA_SDK_mutex_lock(pthread_mutex_t* pMutex) { return pMutex == nullptr ? -1 : pthread_mutex_lock(pMutex); }
int32_t OVRA_SDK_mutex_unlock(pthread_mutex_t* pMutex) {
  return pMutex == nullptr ? 0 : pthread_mutex_unlock(pMutex);
}
int32_t OVRA_SDK_mutex_destroy(pthread_mutex_t* pMutex) {
  return pMutex == nullptr ? 0 : pthread_mutex_destroy(pMutex);
}

static void* thread_process(void* pArg) {
  auto* pstPool = static_cast<SDK_THREAD_POOL_S*>(pArg);
  pelora::set_thread_name("thread_process");
  for (;;) {
    std::unique_lock<std::mutex> lk(pstPool->stWake.mu);
    // Test and wait in one step under the adder's mutex: no wake-up is lost.
    pstPool->stWake.cv.wait(lk, [&] { return pstPool->pstHead != nullptr || pstPool->u32Shutdown != 0; });
    // Shutdown is checked before the queue, so tasks still queued are not run; thread_pool_destroy
    // frees them after the joins.
    if (pstPool->u32Shutdown != 0) {
      pstPool->u32LiveNum--;
      return nullptr;
    }
    SDK_TASK_S* pstTask = pstPool->pstHead;
    pstPool->pstHead = pstTask->pstNext;
    pstPool->u32TaskNum--;
    // The task runs unlocked so other workers and adders are not blocked; the worker owns the node
    // and deletes it.
    lk.unlock();
    pstTask->pfnTask(pstTask->ulArg);
    delete pstTask;
  }
}

int32_t thread_pool_create(SDK_THREAD_POOL_S** ppstPool, uint32_t u32Num) {
  if (ppstPool == nullptr) return -1;
  auto* pstPool = new (std::nothrow) SDK_THREAD_POOL_S;
  if (pstPool == nullptr) return -1;
  pstPool->u32ThreadNum = u32Num;
  // At least one slot is allocated, so a zero-worker pool still has an array for delete[].
  pstPool->pThreads = new (std::nothrow) pthread_t[u32Num == 0 ? 1 : u32Num];
  if (pstPool->pThreads == nullptr) {
    delete pstPool;
    return -1;
  }
  for (uint32_t i = 0; i < u32Num; i++) {
    // A worker that cannot be created is not retried; the pool runs smaller.
    if (pthread_create(&pstPool->pThreads[pstPool->u32Started], nullptr, thread_process, pstPool) == 0) {
      // The counters are raised under the queue mutex because the new worker may already be
      // running and touching the pool.
      std::lock_guard<std::mutex> lk(pstPool->stWake.mu);
      pstPool->u32Started++;
      pstPool->u32LiveNum++;
    }
  }
  *ppstPool = pstPool;
  return 0;
}

int32_t SDK_ThreadPoolCreate(SDK_THREAD_POOL_S** ppstPool, uint32_t u32Num) {
  return thread_pool_create(ppstPool, u32Num);
}

int32_t thread_pool_add_task(SDK_THREAD_POOL_S* pstPool, SDK_TASK_PF pfnTask, uintptr_t ulArg) {
  if (pstPool == nullptr || pfnTask == nullptr) return -1;
  auto* pstTask = new (std::nothrow) SDK_TASK_S{pfnTask, ulArg, nullptr};
  if (pstTask == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lk(pstPool->stWake.mu);
    // The tail is found by walking from the head, so each add costs time linear in the queue
    // length; order stays first in, first out.
    SDK_TASK_S** ppstTail = &pstPool->pstHead;
    while (*ppstTail != nullptr) ppstTail = &(*ppstTail)->pstNext;
    *ppstTail = pstTask;
    pstPool->u32TaskNum++;
  }
  pstPool->stWake.cv.notify_one();
  return 0;
}

void thread_pool_destroy(SDK_THREAD_POOL_S* pstPool) {
  if (pstPool == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(pstPool->stWake.mu);
    pstPool->u32Shutdown = 1;
  }
  pstPool->stWake.cv.notify_all();
  // Workers already inside a task finish it before their join returns.
  for (uint32_t i = 0; i < pstPool->u32Started; i++) pthread_join(pstPool->pThreads[i], nullptr);
  while (pstPool->pstHead != nullptr) {
    SDK_TASK_S* pstNext = pstPool->pstHead->pstNext;
    delete pstPool->pstHead;
    pstPool->pstHead = pstNext;
  }
  delete[] pstPool->pThreads;
  delete pstPool;
}

int32_t OVRA_SDK_thr_create(OVRA_THREAD_PF pfnStart, void* pArg, uint32_t u32Flags, int32_t lPriority,
                            uint32_t u32Reserved, pthread_t* pThread) {
  (void)u32Reserved;
  pthread_attr_t stAttr;
  if (pthread_attr_init(&stAttr) != 0) return -1;
  int32_t lRet = -1;
  do {
    // When both detach flags are given, JOINABLE is applied last and wins.
    if ((u32Flags & OVRA_THR_DETACHED) != 0 &&
        pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED) != 0)
      break;
    if ((u32Flags & OVRA_THR_JOINABLE) != 0 &&
        pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_JOINABLE) != 0)
      break;
    int policy = -1;
    if ((u32Flags & OVRA_THR_SCHED_FIFO) != 0) {
      policy = SCHED_FIFO;
    } else if ((u32Flags & OVRA_THR_SCHED_RR) != 0) {
      policy = SCHED_RR;
    } else if ((u32Flags & OVRA_THR_SCHED_OTHER) != 0) {
      policy = SCHED_OTHER;
    }
    if (policy != -1 && pthread_attr_setschedpolicy(&stAttr, policy) != 0) break;
    // Reading the policy back gives the default one when no scheduling flag was passed, so the
    // priority range below always matches the policy held in the attributes.
    if (pthread_attr_getschedpolicy(&stAttr, &policy) != 0) break;
    const int lMin = sched_get_priority_min(policy);
    const int lMax = sched_get_priority_max(policy);
    if (lMin == -1 || lMax == -1) break;
    int prio = lPriority;
    // Priority is clamped into the policy's range. With SCHED_FIFO on Linux (1..99), 0 becomes 1
    // and 200 becomes 99. SCHED_OTHER's range is 0..0, so any value becomes 0.
    if (prio == 0 && lMin > 0) prio = lMin;
    if (prio < lMin) prio = lMin;
    if (prio > lMax) prio = lMax;
    sched_param stParam{};
    stParam.sched_priority = prio;
    if (pthread_attr_setschedparam(&stAttr, &stParam) != 0) break;
    pthread_t thread;
    if (pthread_create(&thread, &stAttr, pfnStart, pArg) != 0) break;
    if (pThread != nullptr) *pThread = thread;
    lRet = 0;
  } while (false);
  // The attributes are destroyed on every path, whether creation succeeded or a step broke out.
  pthread_attr_destroy(&stAttr);
  return lRet;
}

int32_t OVRA_SDK_thr_join(pthread_t thread) {
  // A thread joining itself is refused (EDEADLK) and stays unjoined: the
  // caller hears it.
  const int rc = pthread_equal(thread, pthread_self()) ? EDEADLK : pthread_join(thread, nullptr);
  if (rc != 0) return rc;
  printf("close ThreadID %lu\n", static_cast<unsigned long>(thread));
  return 0;
}

int32_t OVRA_SDK_sleep_ms(uint64_t u64Ms) {
  pelora::clock().sleep_ms(static_cast<int64_t>(u64Ms));
  return 0;
}

int32_t OVRA_SDK_close(int32_t fd) { return fd < 0 ? -1 : close(fd); }

OVRA_SDK_TIME_S OVRA_SDK_get_localtime(void* pIgnored) {
  (void)pIgnored;
  OVRA_SDK_TIME_S stTime{};
  // Uses whole seconds of the clock's wall time; milliseconds are dropped.
  const time_t now = static_cast<time_t>(pelora::clock().wall_ms() / 1000);
  struct tm stTm {};
  // If the conversion fails, every field comes back as 0. llZero1 and llZero2 are never set.
  if (localtime_r(&now, &stTm) == nullptr) return stTime;
  stTime.llSecond = stTm.tm_sec;
  stTime.llMinute = stTm.tm_min;
  stTime.llHour = stTm.tm_hour;
  stTime.llDay = stTm.tm_mday;
  stTime.llMonth = stTm.tm_mon;
  stTime.llYear = stTm.tm_year + 1900;
  stTime.llWeekday = stTm.tm_wday;
  stTime.llYearday = stTm.tm_yday;
  stTime.llIsDst = stTm.tm_isdst;
  return stTime;
}

int32_t COM_GetTimeDiffMs(const COM_TIME_S* pstA, const COM_TIME_S* pstB) {
  if (pstA == nullptr || pstB == nullptr) {
    SDK_LogPrint(4, __FILE__, __LINE__, "In param is null");
    return 2;
  }
  // Example: A {5 s, 100 ms} and B {3 s, 900 ms} give 2000 + 100 - 900 = 1200; the 64-bit result
  // is narrowed to int32_t.
  const int64_t llDiff = (static_cast<int64_t>(pstA->u64Sec) - static_cast<int64_t>(pstB->u64Sec)) * 1000 +
                         static_cast<int64_t>(pstA->u32Ms) - static_cast<int64_t>(pstB->u32Ms);
  return static_cast<int32_t>(llDiff);
}

void COM_AddTimeMs(COM_TIME_S* pstTime, int32_t lMs) {
  if (pstTime == nullptr) return;
  // Example: {10 s, 200 ms} plus -500 gives -300 ms with no whole seconds, and the borrow below
  // turns it into {9 s, 700 ms}. Adding 1500 instead gives {11 s, 700 ms}.
  int64_t llMs = static_cast<int64_t>(pstTime->u32Ms) + lMs;
  int64_t llSec = static_cast<int64_t>(pstTime->u64Sec) + llMs / 1000;
  llMs %= 1000;
  // A negative remainder borrows one second so the field stays 0..999.
  if (llMs < 0) {
    llMs += 1000;
    llSec -= 1;
  }
  pstTime->u64Sec = static_cast<uint64_t>(llSec);
  pstTime->u32Ms = static_cast<uint32_t>(llMs);
}

int32_t SDK_Nop(void) { return 0; }

int32_t OVRA_SDK_sem_create(OVRA_SDK_SEM_S** ppstSem) {
  if (ppstSem == nullptr) return 1;
  auto* pstSem = new (std::nothrow) OVRA_SDK_SEM_S;
  if (pstSem == nullptr) {
    printf("Unhandled error: %d.\n", ENOMEM);
    return 1;
  }
  *ppstSem = pstSem;
  return 0;
}

int32_t SDK_CreateNamedSem(OVRA_SDK_SEM_S** ppstSem) { return OVRA_SDK_sem_create(ppstSem); }

void OVRA_SDK_sem_destroy(OVRA_SDK_SEM_S* pstSem) { delete pstSem; }

int32_t OVRA_SDK_sem_post(OVRA_SDK_SEM_S* pstSem) {
  if (pstSem == nullptr) return 1;
  {
    std::lock_guard<std::mutex> lk(pstSem->mu);
    pstSem->u32Count++;
  }
  pstSem->cv.notify_one();
  return 0;
}

int32_t OVRA_SDK_sem_timedwait(OVRA_SDK_SEM_S* pstSem, uint64_t u64Ms, int32_t lLongWait) {
  if (pstSem == nullptr) return 2;
  // Whole seconds only, or 30 s for a long wait.
  const int64_t llBudget = lLongWait != 0 ? 30000 : static_cast<int64_t>(u64Ms / 1000) * 1000;
  std::unique_lock<std::mutex> lk(pstSem->mu);
  // Returns 1 when the budget passes with the count still at 0; the predicate absorbs spurious
  // wake-ups.
  if (!pelora::clock().wait_for(lk, pstSem->cv, llBudget, [&] { return pstSem->u32Count > 0; })) return 1;
  pstSem->u32Count--;
  return 0;
}

}  // extern "C"
