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

/* Result codes of the query, list and stream calls. */
#define SURVMS_ERR_HTTP 201        /* a request could not be made */
#define SURVMS_ERR_NO_DATA 204     /* the reply lacks the list or the URL */
#define SURVMS_ERR_LIST_END 205    /* empty list, end of a list, unknown find handle */
#define SURVMS_ERR_NO_STREAM 2003  /* play handle not found */

/* Result codes of SURVMS_Init. */
#define SURVMS_ERR_EVENT_PORT 3001   /* the event listener could open no port of its range */
#define SURVMS_ERR_THREAD_START 3002 /* a thread of the SDK could not be started */

/* One device of the VMS (1584 bytes). */
typedef struct {
  char ip[260];
  uint32_t port;
  char user_name[132];
  char password[128];
  char name[256];
  char description[516]; /* not filled by the device list */
  char model[256];
  uint32_t id;
  uint32_t status; /* 1 on line */
  uint32_t type;
  uint32_t sub_type;
  uint32_t org_id;
  uint32_t reserved[2];
  uint32_t audio_res_id;
} tagSURVMSDevBasicInfo;

/* One organisation (780 bytes). */
typedef struct {
  uint32_t id;
  uint32_t parent_id;
  char name[256];
  char note[516];
} tagSURVMSOrgInfo;

#define SURVMS_MAX_CHN_SET 64
/* One channel (916 bytes): the common part, then one area per channel type. */
typedef struct {
  uint32_t id;
  uint32_t dev_id;
  uint32_t chl_type;
  uint32_t chl_index;
  char name[256];
  uint32_t status; /* 1 on line */
  /* type 0: video */
  uint32_t stream_num;
  uint8_t ptz_support;
  uint8_t audio_flag;
  /* type 3: display */
  uint32_t resolution_num;
  uint32_t resolutions[SURVMS_MAX_CHN_SET];
  uint32_t screen_num;
  uint32_t screens[SURVMS_MAX_CHN_SET];
  /* type 2 */
  uint32_t run_mode2;
  uint32_t duration;
  /* type 1 */
  uint32_t run_mode1;
  uint32_t reserved;
  /* types 6 and 7 */
  char point_code[48];
  char area_code[48];
} tagSURVMSDevChnInfo;

/* Record search condition (328 bytes). */
typedef struct {
  char reserved_text[256];
  uint32_t channel_id;
  uint32_t stream_type;
  uint32_t record_type;
  int64_t begin_time; /* seconds since 1970 */
  int64_t end_time;
  uint32_t record_location;
  uint8_t reserved[36];
} tagSURVMSFindCond;

/* One recording (448 bytes). */
typedef struct {
  char file_name[256]; /* not terminated when the name fills it */
  int64_t begin_time;
  int64_t end_time;
  uint8_t record_type; /* low byte of the server's record type */
  uint8_t reserved[175];
} tagSURVMSFindData;

/* Alarm-log search (4236 bytes); at most 16 conditions are sent. */
#define SURVMS_MAX_ALARM_COND 16
typedef struct {
  int32_t qry_type;
  int32_t logic_flag;
  char condition_data[256];
} tagSURVMSAlarmCondition;

typedef struct {
  int32_t page_row;
  int32_t first_row;
  int32_t number;
  tagSURVMSAlarmCondition conditions[SURVMS_MAX_ALARM_COND];
} tagSURVMSAlarmFindCond;

/* One alarm-log record (952 bytes). */
typedef struct {
  uint32_t alarm_id;
  uint32_t alarm_type;
  uint32_t alarm_sub_type;
  uint32_t alarm_level;
  uint32_t dev_id;
  uint32_t chl_id;
  char alarm_src[256];
  int64_t alarm_time;
  uint8_t alarm_checked;
  char alarm_check_user[132];
  int64_t alarm_check_time;
  char alarm_check_desc[516];
  uint32_t alarm_link_type;
} tagSURVMSAlarmLogInfo;

/* A preset (260 bytes). */
typedef struct {
  int32_t id;
  char name[256];
} tagSURVMSPreset;

/* Preset command types of SURVMS_PTZPresetCtrl. */
#define SURVMS_PRESET_SET 0
#define SURVMS_PRESET_REMOVE 1
#define SURVMS_PRESET_GOTO 2

/* Results of the stream calls. */
#define SURVMS_ERR_PLAYER_BASE 1000      /* + the stream player's error */
#define SURVMS_ERR_STREAM 2001           /* link mode refused, RTSP start failed */
#define SURVMS_ERR_STREAM_FULL 2004      /* the server has no free stream */
#define SURVMS_ERR_STREAM_REFUSED 2301

/* Link modes: RTP over UDP to a local port, or interleaved in the RTSP
 * connection (TCP). */
#define SURVMS_LINK_UDP 0
#define SURVMS_LINK_TCP 1

/* Live request (288 bytes). */
typedef struct {
  uint32_t channel_id;
  uint32_t stream; /* 0 main, 1 sub, 2 third */
  uint32_t link_mode;
  uintptr_t play_wnd; /* 0: callbacks only */
  uint8_t reserved[264];
} tagSURVMSPreviewInfo;

/* Playback request (304 bytes). */
typedef struct {
  uint32_t channel_id;
  int64_t begin_time; /* seconds since 1970 */
  int64_t end_time;
  uint32_t link_mode;
  uintptr_t play_wnd;
  uint32_t reserved1;
  uint32_t record_type; /* of the record-stream URL */
  uint32_t reserved2;
  uint32_t record_location;
  uint8_t reserved[248];
} tagSURVMSPlayBackCond;

/* Commands of SURVMS_PlayBackControl. */
#define SURVMS_PLAY_RESUME 0
#define SURVMS_PLAY_PAUSE 1
#define SURVMS_PLAY_RESTART 2 /* as resume */
#define SURVMS_PLAY_GET_TIME 3 /* out: uint32 seconds since 1970 */
#define SURVMS_PLAY_SET_TIME 4 /* in: int32 seconds since 1970 */
#define SURVMS_PLAY_GET_SPEED 5 /* out: uint32 speed code */
#define SURVMS_PLAY_SET_SPEED 6 /* in: uint32 speed code */

/* A parsed video frame (48 bytes); data valid during the call only. */
typedef struct {
  const uint8_t* data;
  uint32_t length;
  uint32_t frame_type;   /* 0 key frame */
  uint32_t video_format; /* 1 H.264, 2 H.265, 0 MJPEG and others */
  uint32_t reserved1;
  uint32_t reserved2;
  uint64_t time_stamp;
  uint8_t reserved[8];
} tagSURVMSParseVideoData;

/* A decoded picture (72 bytes), planar YUV 4:2:0. */
typedef struct {
  const uint8_t* plane[4];
  uint32_t line_size[4];
  uint32_t height;
  uint32_t width;
  uint64_t reserved[2];
} tagSURVMSPictureData;

/* Decoded sound (16 bytes): 16-bit PCM. */
typedef struct {
  const uint8_t* data;
  uint32_t length;
  uint32_t sample_rate_code; /* 0 8000 Hz, 1 16000, 2 44100, 3 11025, 4 other */
} tagSURVMSWaveData;

/* Media callbacks, on the stream player's threads (the data of a TCP stream
 * on its RTSP client's receive thread), outside any lock of the SDK: a stop
 * of the same stream may be called from them. */
typedef void (*SURVMS_PlayDataCallBack)(SURVMS_PlayHandle play, const uint8_t* data, uint32_t length,
                                        uint32_t stream_type, void* user_data);
typedef void (*SURVMS_PlayParseCallBack)(SURVMS_PlayHandle play, tagSURVMSParseVideoData* frame, void* user_data);
typedef void (*SURVMS_PlayDecodeVideoCallBack)(SURVMS_PlayHandle play, tagSURVMSPictureData* picture,
                                               void* user_data);
typedef void (*SURVMS_PlayDecodeAudioCallBack)(SURVMS_PlayHandle play, tagSURVMSWaveData* wave, void* user_data);

/* Starts the SDK once per process; later calls create nothing. FALSE, with
 * the reason in the last error, while a thread of the SDK does not run: the
 * app would otherwise wait for alarms or losses nobody reports. */
SURVMS_BOOL SURVMS_Init(void);
/* Stops the SDK's threads and joins them, for a program's end (also done at
 * exit when nobody called it). */
void SURVMS_Cleanup(void);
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

/* Query lists: each find call fetches a whole list and answers a find
 * handle (0 on failure, 205 for an empty list); find-next hands the records
 * out in reply order, FALSE with 205 after the last. Organisation and record
 * lists live until their session logs out. */
SURVMS_FindHandle SURVMS_FindDevInfoList(SURVMS_UserHandle user_id, uint32_t dev_type);
SURVMS_BOOL SURVMS_FindNextDevInfo(SURVMS_FindHandle find, tagSURVMSDevBasicInfo* info);
SURVMS_BOOL SURVMS_FindCloseDevInfo(SURVMS_FindHandle find);
SURVMS_FindHandle SURVMS_FindOrgInfoList(SURVMS_UserHandle user_id, uint32_t org_id);
SURVMS_BOOL SURVMS_FindNextOrgInfo(SURVMS_FindHandle find, tagSURVMSOrgInfo* info);
SURVMS_FindHandle SURVMS_FindDevChnList(SURVMS_UserHandle user_id, uint32_t dev_id, uint32_t chl_type);
SURVMS_BOOL SURVMS_FindNextDevChn(SURVMS_FindHandle find, tagSURVMSDevChnInfo* info);
SURVMS_BOOL SURVMS_FindCloseDevChn(SURVMS_FindHandle find);
SURVMS_FindHandle SURVMS_FindFileList(SURVMS_UserHandle user_id, const tagSURVMSFindCond* cond);
SURVMS_BOOL SURVMS_FindNextFile(SURVMS_FindHandle find, tagSURVMSFindData* data);
/* `total` receives the server's total row count. */
SURVMS_FindHandle SURVMS_FindAlarmLogList(SURVMS_UserHandle user_id, const tagSURVMSAlarmFindCond* cond,
                                          uint32_t* total);
SURVMS_BOOL SURVMS_FindNextAlarmLog(SURVMS_FindHandle find, tagSURVMSAlarmLogInfo* info);
SURVMS_BOOL SURVMS_FindCloseAlarmLog(SURVMS_FindHandle find);

/* PTZ: the command and speed go to the channel as they are. */
SURVMS_BOOL SURVMS_PTZControl(SURVMS_UserHandle user_id, uint32_t channel_id, uint32_t command, uint32_t speed);
/* type: SURVMS_PRESET_SET, _REMOVE or _GOTO; others fail with -1. */
SURVMS_BOOL SURVMS_PTZPresetCtrl(SURVMS_UserHandle user_id, uint32_t channel_id, uint32_t type,
                                 tagSURVMSPreset* preset);

/* Live view and playback. The stream URL comes from the server; the
 * session's credentials are put into it. */
SURVMS_PlayHandle SURVMS_RealPlay(SURVMS_UserHandle user_id, const tagSURVMSPreviewInfo* info,
                                  SURVMS_PlayDataCallBack data_cb, void* user_data);
SURVMS_BOOL SURVMS_StopRealPlay(SURVMS_PlayHandle play);
SURVMS_PlayHandle SURVMS_PlayBackByTime(SURVMS_UserHandle user_id, const tagSURVMSPlayBackCond* cond);
SURVMS_BOOL SURVMS_StopPlayBack(SURVMS_PlayHandle play);
SURVMS_BOOL SURVMS_PlayBackControl(SURVMS_PlayHandle play, uint32_t command, void* buffer);
SURVMS_BOOL SURVMS_GetBitRate(SURVMS_PlayHandle play, uint32_t* bit_rate);
SURVMS_BOOL SURVMS_GetFrameRate(SURVMS_PlayHandle play, uint32_t* frame_rate);
SURVMS_BOOL SURVMS_GetLostPacketRate(SURVMS_PlayHandle play, uint32_t* received, uint32_t* lost);
/* A null callback removes the registration; the flag goes to the player. */
SURVMS_BOOL SURVMS_SetPlayParseCB(SURVMS_PlayHandle play, SURVMS_PlayParseCallBack cb, uint32_t flag,
                                  void* user_data);
SURVMS_BOOL SURVMS_SetPlayDecodeVideoCB(SURVMS_PlayHandle play, SURVMS_PlayDecodeVideoCallBack cb, uint32_t flag,
                                        void* user_data);
SURVMS_BOOL SURVMS_SetPlayDecodeAudioCB(SURVMS_PlayHandle play, SURVMS_PlayDecodeAudioCallBack cb, uint32_t flag,
                                        void* user_data);

#ifdef __cplusplus
}
#endif

#endif
