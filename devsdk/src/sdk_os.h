// Thin OS layer of the device SDK: wake-up objects, list locks, mutex
// wrappers, the worker pool, thread creation, sleeps, per-object semaphores
// and millisecond time arithmetic. Every wait reads pelora::clock().
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>

// Wake-up object: a condition variable with its mutex. A post that arrives
// before the waiter starts is remembered, so no wake-up is lost.
struct SDK_SEMA_S {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t u32Pending = 0;
};

// List lock: exclusive for readers and writers alike.
struct SDK_LIST_LOCK_S {
  pthread_mutex_t stMutex;
  pthread_cond_t astCond[2];
  uint32_t au32Count[3];
  uint32_t u32Inited;
};

typedef void (*SDK_TASK_PF)(uintptr_t arg);

struct SDK_TASK_S {
  SDK_TASK_PF pfnTask;
  uintptr_t ulArg;
  SDK_TASK_S* pstNext;
};

struct SDK_THREAD_POOL_S {
  SDK_SEMA_S stWake;          // its mutex guards the queue and the counters
  SDK_TASK_S* pstHead = nullptr;
  uint32_t u32Shutdown = 0;
  pthread_t* pThreads = nullptr;
  uint32_t u32ThreadNum = 0;
  uint32_t u32TaskNum = 0;
  uint32_t u32LiveNum = 0;
  uint32_t u32Started = 0;   // threads actually created (joined on destroy)
};

struct COM_TIME_S {
  uint64_t u64Sec;
  uint32_t u32Ms;
};

struct OVRA_SDK_TIME_S {
  int64_t llZero1;
  int64_t llSecond;
  int64_t llMinute;
  int64_t llHour;
  int64_t llDay;
  int64_t llMonth;  // 0..11
  int64_t llYear;   // full year
  int64_t llWeekday;
  int64_t llYearday;
  int64_t llIsDst;
  int64_t llZero2;
};

// Per-object counting semaphore that starts at 0.
struct OVRA_SDK_SEM_S {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t u32Count = 0;
};

#define OVRA_THR_DETACHED 0x40u
#define OVRA_THR_JOINABLE 0x10000u
#define OVRA_THR_SCHED_FIFO 0x20000u
#define OVRA_THR_SCHED_RR 0x40000u
#define OVRA_THR_SCHED_OTHER 0x80000u

typedef void* (*OVRA_THREAD_PF)(void*);

extern "C" {

int32_t sema_init(SDK_SEMA_S* pstSema);
int32_t sema_post(SDK_SEMA_S* pstSema);
int32_t sema_wait(SDK_SEMA_S* pstSema);
// 0 when woken, ETIMEDOUT when the deadline passed.
int32_t sema_timewait(SDK_SEMA_S* pstSema, int32_t lMs);
int32_t sema_destroy(SDK_SEMA_S* pstSema);
// Takes a pending post without waiting (and without the clock): 0 when one
// was taken, EAGAIN otherwise.
int32_t sema_trywait(SDK_SEMA_S* pstSema);

int32_t SDK_ListLockInit(SDK_LIST_LOCK_S* pstLock);
int32_t SDK_ListLockRead(SDK_LIST_LOCK_S* pstLock);
int32_t SDK_ListLockWrite(SDK_LIST_LOCK_S* pstLock);
int32_t SDK_ListUnlock(SDK_LIST_LOCK_S* pstLock);
// The same lock under its other names.
int32_t SDK_LockInit(SDK_LIST_LOCK_S* pstLock);
int32_t SDK_Lock(SDK_LIST_LOCK_S* pstLock);
int32_t SDK_Unlock(SDK_LIST_LOCK_S* pstLock);

int32_t SDK_MutexInit(pthread_mutex_t* pMutex);
int32_t SDK_MutexLock(pthread_mutex_t* pMutex);
int32_t SDK_MutexUnlock(pthread_mutex_t* pMutex);
int32_t SDK_MutexDestroy(pthread_mutex_t* pMutex);
int32_t OVRA_SDK_mutex_init(pthread_mutex_t* pMutex);
int32_t OVRA_SDK_mutex_lock(pthread_mutex_t* pMutex);
int32_t OVRA_SDK_mutex_unlock(pthread_mutex_t* pMutex);
int32_t OVRA_SDK_mutex_destroy(pthread_mutex_t* pMutex);

int32_t thread_pool_create(SDK_THREAD_POOL_S** ppstPool, uint32_t u32Num);
int32_t thread_pool_add_task(SDK_THREAD_POOL_S* pstPool, SDK_TASK_PF pfnTask, uintptr_t ulArg);
// Sets the shutdown flag, wakes and joins every worker, drops queued tasks
// and frees the pool (the SDK keeps its pool for the process; tests and a
// failed start-up use this).
void thread_pool_destroy(SDK_THREAD_POOL_S* pstPool);
int32_t SDK_ThreadPoolCreate(SDK_THREAD_POOL_S** ppstPool, uint32_t u32Num);

int32_t OVRA_SDK_thr_create(OVRA_THREAD_PF pfnStart, void* pArg, uint32_t u32Flags, int32_t lPriority,
                            uint32_t u32Reserved, pthread_t* pThread);
// Waits for the thread to end: 0, or pthread_join's error (EDEADLK for the
// caller's own thread, which then is not joined).
int32_t OVRA_SDK_thr_join(pthread_t thread);
int32_t OVRA_SDK_sleep_ms(uint64_t u64Ms);
int32_t OVRA_SDK_close(int32_t fd);
OVRA_SDK_TIME_S OVRA_SDK_get_localtime(void* pIgnored);
int32_t COM_GetTimeDiffMs(const COM_TIME_S* pstA, const COM_TIME_S* pstB);
void COM_AddTimeMs(COM_TIME_S* pstTime, int32_t lMs);
int32_t SDK_Nop(void);

// *ppstSem receives a new semaphore at 0. 0, or 1 when none can be made.
int32_t OVRA_SDK_sem_create(OVRA_SDK_SEM_S** ppstSem);
int32_t SDK_CreateNamedSem(OVRA_SDK_SEM_S** ppstSem);
void OVRA_SDK_sem_destroy(OVRA_SDK_SEM_S* pstSem);
int32_t OVRA_SDK_sem_post(OVRA_SDK_SEM_S* pstSem);
// 0 taken, 1 time ran out, 2 invalid semaphore.
int32_t OVRA_SDK_sem_timedwait(OVRA_SDK_SEM_S* pstSem, uint64_t u64Ms, int32_t lLongWait);

}  // extern "C"
