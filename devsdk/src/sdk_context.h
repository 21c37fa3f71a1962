// The device SDK's one process-wide context: lists with their handle
// counters and locks, the last error, the app's callbacks, log sinks, port
// cursors and the worker pool.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_os.h"

// Intrusive circular list link; every list record starts with one.
struct SDK_LIST_NODE_S {
  SDK_LIST_NODE_S* pstNext;
  SDK_LIST_NODE_S* pstPrev;
};

struct SDK_LIST_S {
  SDK_LIST_NODE_S stHead;
  uint32_t u32Count;
  std::atomic<uint32_t> u32Counter;  // handle counter, drawn atomically
  SDK_LIST_LOCK_S stLock;
};

// Start values of the handle counters; handles run start+1 .. start+100000000.
#define SDK_USER_ID_BASE 100000000u
#define SDK_LIVE_HANDLE_BASE 200000000u
#define SDK_VOD_HANDLE_BASE 300000000u
#define SDK_TALK_HANDLE_BASE 400000000u
#define SDK_FIND_HANDLE_BASE 500000000u

#define SDK_CONNECT_TIMEOUT_MS 3000u

struct SDK_CONTEXT_S {
  SDK_LIST_S stUserList;
  SDK_LIST_S stLiveList;
  SDK_LIST_S stTalkList;
  SDK_LIST_S stVodList;
  SDK_LIST_S stFindList;
  FILE* pPlayerLogFile;
  std::atomic<uint32_t> u32LastError;
  std::atomic<SYRVEX_ExceptionCB> pfnExceptionCB;
  std::atomic<SYRVEX_AlarmMessCB> gpfAlarmTrapCallBack;
  std::atomic<void*> pExceptionUser;
  uint32_t u32ConnectTimeout;
  uint32_t u32NextLivePort;
  uint32_t u32NextVodPort;
  pthread_t keepAliveThread;
  SDK_THREAD_POOL_S* pstThreadPool;
  SDK_LOG_SINK_PF pfnLogSink[3];  // [0] main, [1] second, [2] third
  std::atomic<uint32_t> u32Abandoned;  // 1: requests neither connect nor wait (sdk_abandon.h)
};

extern "C" {

// The context, or null before it was created.
SDK_CONTEXT_S* SDK_GetContext(void);
// The SDK global lock (initialised on first use). Taken before any list lock.
SDK_LIST_LOCK_S* SDK_GetGlobalLock(void);
// Allocates a zero-filled context and makes it the process context; null
// when one exists already or memory runs out. The caller holds the global lock.
SDK_CONTEXT_S* SDK_AllocContext(void);
// Sets up the lists, counters, defaults, log sinks, the pool of 5 workers
// and the thread of the app's reports (sdk_app_reports.h) on the process
// context: 0, 10 (lock) or 25 (a thread).
uint32_t SDK_InitCommon(void);
uint32_t SDK_InitContext(void);
// Stops the report thread and the pool and frees the context with everything in its lists. The
// SDK itself never does this; tests and a failed start-up do.
void SDK_DestroyContext(void);

// Records a failure code, in the context (no-op without one) and as the
// calling thread's own.
void SDK_SetLastError(uint32_t u32Code);
// Only the calling thread's code (a start-up that failed has no context).
void SDK_SetThreadLastError(uint32_t u32Code);
void SDK_ClearThreadLastError(void);

// Draws the next handle of a counter that starts at `u32Base`: past
// base+100000000 it starts again at base+1. Safe from any thread.
uint32_t SDK_DrawHandle(std::atomic<uint32_t>* pCounter, uint32_t u32Base);
int32_t SDK_NewUserID(void);
int32_t SDK_NewLiveHandle(void);
int32_t SDK_NewVodHandle(void);
int32_t SDK_NewTalkHandle(void);
int32_t SDK_NewFindHandle(void);

}  // extern "C"

// List helpers (callers hold the list's lock).
inline void SDK_ListInitHead(SDK_LIST_NODE_S* pstHead) { pstHead->pstNext = pstHead->pstPrev = pstHead; }
inline void SDK_ListInsertFront(SDK_LIST_NODE_S* pstHead, SDK_LIST_NODE_S* pstNode) {
  pstNode->pstNext = pstHead->pstNext;
  pstNode->pstPrev = pstHead;
  pstHead->pstNext->pstPrev = pstNode;
  pstHead->pstNext = pstNode;
}
inline void SDK_ListInsertTail(SDK_LIST_NODE_S* pstHead, SDK_LIST_NODE_S* pstNode) {
  pstNode->pstPrev = pstHead->pstPrev;
  pstNode->pstNext = pstHead;
  pstHead->pstPrev->pstNext = pstNode;
  pstHead->pstPrev = pstNode;
}
inline void SDK_ListUnlinkNode(SDK_LIST_NODE_S* pstNode) {
  pstNode->pstPrev->pstNext = pstNode->pstNext;
  pstNode->pstNext->pstPrev = pstNode->pstPrev;
  pstNode->pstNext = pstNode->pstPrev = pstNode;
}
