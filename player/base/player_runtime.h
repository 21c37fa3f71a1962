/* Stream player runtime: the log formatter and callback slot, the default
 * log writer with its two rotating files, thread and mutex helpers, time
 * helpers and the socket/multicast helpers shared with the device SDK.
 *
 * Every time read here comes from pelora::clock(), so tests can drive it. */
#ifndef PELORA_PLAYER_BASE_PLAYER_RUNTIME_H
#define PELORA_PLAYER_BASE_PLAYER_RUNTIME_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels used by the library. */
#define PLAYER_LOG_DEBUG 1
#define PLAYER_LOG_INFO 2
#define PLAYER_LOG_WARN 3
#define PLAYER_LOG_ERROR 4
#define PLAYER_LOG_FATAL 5

/* Module id handed to the log callback with every line. */
#define PLAYER_LOG_MODULE_ID 358

/* Log callback: level (2 info, 3 warning, 4 error), module id (358),
 * reserved (0), source file path, source line, text. The text already holds
 * "[pid-tid] message". Called from any library thread, without a lock.
 * The return value is ignored. */
typedef int (*SN_WRITE_LOG_CB)(uint32_t level, uint32_t module_id, uint32_t reserved, const char* file,
                               uint32_t line, const char* text);

/* Formats a line and hands it to the log callback; nothing when no callback
 * is installed. URL passwords and Authorization values are redacted. */
void QDRP_SDK_WriteLog(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* Stores the log callback (NULL silences the library). Returns 0. */
int QDRP_SDK_SetLogCB(SN_WRITE_LOG_CB cb);
/* Stores the callback only when none is installed yet. Returns 0. */
int QDRP_SDK_SetDefaultLogCB(SN_WRITE_LOG_CB cb);
/* The installed callback (NULL when none). */
SN_WRITE_LOG_CB QDRP_SDK_GetLogCB(void);

/* Convenience: the calling source file and line. */
#define PLAYER_LOG(level, ...) QDRP_SDK_WriteLog((level), __FILE__, __LINE__, __VA_ARGS__)

/* Default log writer: "Player_SDK00.log" (current) and "Player_SDK01.log"
 * (the one before) in one folder. */
#define PLAYER_LOG_PATH_LEN 256
#define PLAYER_LOG_FILE_CURRENT "Player_SDK00.log"
#define PLAYER_LOG_FILE_BACKUP "Player_SDK01.log"
#define PLAYER_LOG_MAX_BYTES 1572864u

/* 0; 1 configuration failure; 3 no memory. A second call returns 0. */
uint32_t PlayerLog_Init(void);
/* level 0..5 (0 switches logging off and returns 14; above 5 keeps the
 * level), folder (NULL: "$HOME/Desktop/PlayerFile/"), size limit in KB
 * (capped at 1536 KB). 0; 1 not initialised or folder not creatable; 2 size 0. */
uint32_t PlayerLog_Config(uint32_t level, const char* folder, uint32_t size_kb);
/* Copies `folder` into `out` (PLAYER_LOG_PATH_LEN bytes) with a trailing
 * separator. 0; 2 NULL folder or out. */
uint32_t PlayerLog_NormalizeDir(const char* folder, char* out);
void PlayerLog_Write(uint32_t level, const char* file, uint32_t line, const char* text);
/* SN_WRITE_LOG_CB forwarding to PlayerLog_Write. */
int PlayerLog_WriteCB(uint32_t level, uint32_t module_id, uint32_t reserved, const char* file, uint32_t line,
                      const char* text);
/* Current stored level (0 off) and size limit in bytes (tests read them). */
uint32_t PlayerLog_GetLevel(void);
uint32_t PlayerLog_GetSizeLimit(void);

/* Thread creation flags. */
#define QDRP_THR_DETACHED 0x40u
#define QDRP_THR_JOINABLE 0x10000u
#define QDRP_THR_SCHED_FIFO 0x20000u
#define QDRP_THR_SCHED_RR 0x40000u
#define QDRP_THR_SCHED_OTHER 0x80000u

typedef void* (*QDRP_THREAD_FUNC)(void*);

/* Creates a thread (flags 0: joinable, default policy; the priority is
 * clamped into the policy's range). stack_size is not used. 0; -1 on any
 * failure (no thread is created). */
int QDRP_SDK_thr_create(QDRP_THREAD_FUNC fn, void* arg, uint32_t flags, int32_t priority, uint32_t stack_size,
                        pthread_t* handle);
/* The RTSP client's copy of the thread creator; identical. */
int RM_thr_create(QDRP_THREAD_FUNC fn, void* arg, uint32_t flags, int32_t priority, uint32_t stack_size,
                  pthread_t* handle);
/* Waits for the thread to end: 0, or pthread_join's error (EDEADLK when
   the thread is the caller's own, which then is not joined). */
int QDRP_SDK_thr_join(pthread_t handle);

/* Platform result; -1 (init, lock) or 0 (unlock, destroy) for NULL. */
int QDRP_SDK_mutex_init(pthread_mutex_t* m);
int QDRP_SDK_mutex_lock(pthread_mutex_t* m);
int QDRP_SDK_mutex_unlock(pthread_mutex_t* m);
int QDRP_SDK_mutex_destroy(pthread_mutex_t* m);

/* Local time of now. */
typedef struct {
  int64_t millisecond;
  int64_t second;
  int64_t minute;
  int64_t hour;
  int64_t day;   /* day of month 1..31 */
  int64_t month; /* 1..12 */
  int64_t year;  /* calendar year */
  int64_t weekday;
  int64_t yearday;
  int64_t isdst;
  int64_t spare;
} QDRP_SDK_TIME_S;

QDRP_SDK_TIME_S QDRP_SDK_GetLocalTime(void);

/* Creates one folder level. 0 created; -1 otherwise. */
int QDRP_SDK_mkdir(const char* path, uint16_t mode);

/* Wall-clock time of pelora::clock(): tv_sec seconds and tv_usec holding
 * MILLISECONDS (0..999). 0; 2 for a NULL time value. */
int WQP_GetTimeOfDay(struct timeval* tv, void* tz);
/* Milliseconds between two WQP_GetTimeOfDay values (a - b). */
int64_t WQP_TimeDiffMs(const struct timeval* a, const struct timeval* b);
/* Fills `tm` with the local time of now (tm_year as calendar year). NULL in,
 * NULL out. */
struct tm* WQP_GetLocalTime(struct tm* tm);

int WQP_Socket(int family, int type, int protocol);
/* Closes the socket (negative ignored). Always 0. */
int WQP_CloseSocket(int sock);
/* 1 for 224.0.0.0..239.255.255.255; 0 otherwise, also for non-addresses. */
int WQP_IsMulticastIP(const char* ip);
/* Binds the socket to the group address at local_port (group_port when
 * local_port is 0) and joins the group on the interface of local_ip (any when NULL, empty or
 * 0.0.0.0). 0; -1 when the socket cannot receive the group. */
int WQP_AddMulticast(int sock, const char* local_ip, uint16_t local_port, const char* group_ip,
                     uint16_t group_port);
/* Leaves the group. */
void WQP_DropMulticast(int sock, const char* local_ip, uint16_t local_port, const char* group_ip,
                       uint16_t group_port);

/* Polling semaphore wait of the RTSP client's threads: sleeps 100 ms of the
 * clock, then tries the semaphore without blocking, ms / 100 times (30 times
 * with short_wait set). 0 taken; 3 not taken (time-out, failing semaphore,
 * or no attempt). `sem` is a per-object unnamed semaphore (sem_init). */
uint32_t RM_SemWait(sem_t* sem, uint64_t ms, uint32_t short_wait);

/* No microphone control in this system: both return 7. */
uint32_t Audio_GetMicVolume(uint32_t* volume);
uint32_t Audio_SetMicVolume(uint32_t volume);

#ifdef __cplusplus
}
#endif

#endif
