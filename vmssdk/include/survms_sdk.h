/* The VMS SDK's function interface (C). Handles are pointer-sized values, 0
 * meaning none; a function that fails stores a code that SURVMS_GetLastError
 * returns. No function throws. */
#ifndef PELORA_VMSSDK_SURVMS_SDK_H
#define PELORA_VMSSDK_SURVMS_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
typedef int SURVMS_BOOL;

typedef uintptr_t SURVMS_UserHandle; /* address of a session */
typedef uintptr_t SURVMS_PlayHandle; /* address of a stream */
typedef uintptr_t SURVMS_FindHandle; /* address of a query list */

/* Exception codes given to the exception callback. */
#define SURVMS_EXCEPTION_DEVICE_LOST 0x8000
#define SURVMS_EXCEPTION_STREAM_BASE 1900 /* + RTSP status 0..5 */
#define SURVMS_EXCEPTION_STREAM_OTHER 0xFFFF

/* Module number every VMS SDK log line carries. */
#define SURVMS_LOG_MODULE 355

/* (handle, exception code, reserved NULL, user data) */
typedef void (*SURVMS_ExceptionCallBack)(uintptr_t handle, int32_t code, void* reserved, void* user_data);

/* One pushed alarm or event, as the event server parsed it (4296 bytes). */
#define SURVMS_MAX_RES_NUM 512
#define SURVMS_ALARM_SRC_LEN 128
typedef struct {
  int32_t res_type;
  int32_t res_id;
} tagSURVMSResInfo;

typedef struct {
  uint32_t kind; /* 0 alarm ("AlarmInfo"), 1 event ("EventInfo") */
  int32_t alarm_type;
  int32_t alarm_sub_type;
  int64_t time_stamp;
  int32_t alarm_seq;
  int32_t alarm_src_id;
  char alarm_src[SURVMS_ALARM_SRC_LEN]; /* at most 67 characters */
  int32_t res_num;                      /* 0..512 */
  tagSURVMSResInfo res[SURVMS_MAX_RES_NUM];
  int32_t action;
  uint8_t reserved[32];
} tagSURVMSAlarmReport;

/* (record, reserved NULL, record length, user data) */
typedef void (*SURVMS_AlarmCallBack)(const tagSURVMSAlarmReport* report, void* reserved, uint32_t len, void* user_data);

/* Login credentials and address. The address is an IPv4 address in dotted
 * form or "DDNS server URL/name"; the port is used as 16 bits. */
typedef struct {
  char user_name[132];
  char password[132];
} tagSURVMSUserInfo;

typedef struct {
  char ip[260];
  int32_t port;
} tagSURVMSUserIPAddr;

/* Written only when the server refuses the login (11201, 11211). */
typedef struct {
  int32_t SELogCount;
  int32_t SELogTime;
} tagSURVMSSELogInfo;

/* Result codes of the login and session calls. */
#define SURVMS_ERR_INVALID_PARAM 102
#define SURVMS_ERR_NO_CHALLENGE 200
#define SURVMS_ERR_BAD_REPLY 202
#define SURVMS_ERR_NO_SESSION 11200
#define SURVMS_ERR_WRONG_PASSWORD 11201
#define SURVMS_ERR_LOCKED 11211

/* Starts the SDK once per process; later calls create nothing. */
SURVMS_BOOL SURVMS_Init(void);
int32_t SURVMS_GetLastError(void);
SURVMS_BOOL SURVMS_SetExceptionCallBack(SURVMS_ExceptionCallBack cb, void* user_data);
/* Keeps the first name given; nothing is written to it. */
void SURVMS_SetLogFile(const char* name);
/* Writes the formatted message (at most 510 characters) and a newline to
 * standard output. */
void SURVMS_WriteLog(int level, const char* file, int line, int module, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* Logs in, or hands back the session already open with the same address
 * text, port, user name and password (no traffic then). 0 on failure. */
SURVMS_UserHandle SURVMS_Login(const tagSURVMSUserInfo* user, const tagSURVMSUserIPAddr* addr,
                               tagSURVMSSELogInfo* se_log);
/* Ends the session with its streams and query lists; TRUE even when the
 * server does not answer the logout. */
SURVMS_BOOL SURVMS_Logout(SURVMS_UserHandle user_id);

#ifdef __cplusplus
}
#endif

#endif
