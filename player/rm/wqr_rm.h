/* The player's RTSP client engine: result codes, session states, the parsed
 * reply record and the engine functions under the QDRP_RM_ interface
 * (wqr_rm_ex.h). The device SDK also calls RM_ParseRtspUrl and
 * RM_HexEncodeInPlace. */
#ifndef PELORA_PLAYER_RM_WQR_RM_H
#define PELORA_PLAYER_RM_WQR_RM_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the client. */
#define WQR_COMMON_OK 0
#define WQR_COMMON_FAILED 100
#define WQR_COMMON_INVALID_PARAM 101
#define WQR_COMMON_NO_MEMORY 102
#define WQR_COMMON_ALREADY_INIT 105
#define WQR_COMMON_INVALID_IP 308
#define WQR_COMMON_NET_FAILED 310
#define WQR_COMMON_NET_TIMEOUT 311
#define WQR_COMMON_SHAKE_ERROR 312
#define WQR_COMMON_STREAMNUM_FULL 313
#define WQR_COMMON_IN_PROCESS 402
/* Internal results of authentication. */
#define WQR_COMMON_NEED_AUTH 701
#define WQR_COMMON_NO_AUTH_TYPE 702
#define WQR_COMMON_NO_CSEQ_LINE 703

/* Session states. */
enum {
  WQR_SESSION_IDLE = 0,
  WQR_SESSION_INIT = 1,
  WQR_SESSION_DESCRIBE = 2,
  WQR_SESSION_PLAYING_NOKEEPALIVE = 3,
  WQR_SESSION_THIRD_STOP = 4,
  WQR_SESSION_MSG_ERROR = 5,
  WQR_SESSION_TEARDOWN_WAIT = 6,
  WQR_SESSION_TEARDOWN_ERROR = 7,
  WQR_SESSION_TEARDOWN_OK = 8,
  WQR_SESSION_DESCRIBE_WAIT = 9,
  WQR_SESSION_DESCRIBE_ERROR = 10,
  WQR_SESSION_DESCRIBE_OK = 11,
  WQR_SESSION_SETUP_VIDEO_WAIT = 12,
  WQR_SESSION_SETUP_VIDEO_ERROR = 13,
  WQR_SESSION_SETUP_VIDEO_OK = 14,
  WQR_SESSION_SETUP_AUDIO_WAIT = 15,
  WQR_SESSION_SETUP_AUDIO_ERROR = 16,
  WQR_SESSION_SETUP_AUDIO_OK = 17,
  WQR_SESSION_SETUP_BACKAUDIO_WAIT = 18,
  WQR_SESSION_SETUP_BACKAUDIO_ERROR = 19,
  WQR_SESSION_SETUP_BACKAUDIO_OK = 20,
  WQR_SESSION_PLAY_WAIT = 21,
  WQR_SESSION_PLAY_ERROR = 22,
  WQR_SESSION_PLAY_OK = 23,
  WQR_SESSION_OPTIONS_WAIT = 24,
  WQR_SESSION_OPTIONS_ERROR = 25,
  WQR_SESSION_PLAYING = 26,
  WQR_SESSION_PAUSE_WAIT = 27,
  WQR_SESSION_PAUSE_ERROR = 28,
  WQR_SESSION_PAUSE_OK = 29
};

/* Report codes handed by the engine to its report function. */
enum {
  WQR_REPORT_TEARDOWN = 0,
  WQR_REPORT_PLAY = 1,
  WQR_REPORT_PAUSE = 2,
  WQR_REPORT_SENDMSG_FAILED = 3,
  WQR_REPORT_TIMEOUT = 4,
  WQR_REPORT_ERROR = 5,
  WQR_REPORT_PLAY_END = 7,
  WQR_REPORT_STREAMNUM_FULL = 8,
  WQR_REPORT_THIRD_STOP = 9
};

/* Server request methods recognised in the message ring. */
#define WQR_METHOD_NONE 0
#define WQR_METHOD_ANNOUNCE 1

/* One parsed RTSP message. */
typedef struct {
  uint16_t usKind;     /* 0: status 200, 401 or 503; 2: any other status */
  uint32_t ulMethod;   /* WQR_METHOD_ANNOUNCE for a server notification */
  uint64_t ulCSeq;
  char szSessionID[64];
  uint64_t ulStateCode;
  char szVideoControl[256];
  char szAudioControl[256];
  char szBackAudioControl[256];
  uint32_t ulNotifyCode; /* code of a server notification */
  uint32_t ulNoCSeq;     /* 1: an error reply without CSeq (ulCSeq 0) */
} WQR_RTSP_MSG_S;

/* Callbacks. All get the session number first. */
typedef void (*QDRP_RM_STATE_REPORT_CB)(uint64_t session_no, uint32_t code);
typedef void (*QDRP_RM_DATA_CB)(uint64_t session_no, uint8_t* data, uint32_t len);
typedef void (*QDRP_RM_PICTURE_CB)(uint64_t session_no, uint8_t* packet, uint32_t len);
typedef void (*QDRP_RM_LOG_CB)(uint32_t level, const char* file, uint32_t line, const char* fmt, ...);

/* Engine report function: report codes above. */
typedef void (*WQR_RM_REPORT_FN)(uint64_t session_no, uint32_t report);

/* The engine's session record (opaque outside the client). */
typedef struct WQR_RTSP_SESSION_S WQR_RTSP_SESSION_S;

uint32_t RM_Init(uint32_t count, WQR_RM_REPORT_FN report, QDRP_RM_DATA_CB default_data, QDRP_RM_LOG_CB log);
uint32_t RM_SelectSession(uint64_t* session_no);
uint32_t RM_CreateStreamTask(uint64_t session_no, const char* url, uint32_t stream_type, const char* local_ip,
                             uint16_t local_port, time_t begin_time, time_t end_time, uint32_t keep_alive,
                             float speed, QDRP_RM_DATA_CB data_cb, uint32_t describe);
uint32_t RM_StopStream(uint64_t session_no);
/* pause 1 sends PAUSE; 0 sends PLAY at `time` (0: keep position) with `scale`
 * (0: keep the session's scale). */
uint32_t RM_ControlStream(uint64_t session_no, uint32_t pause, time_t time, float scale);
uint32_t RM_GetSessionID(uint64_t session_no, char* out64);

/* Server address and port of an "rtsp://a.b.c.d[:port]/path" URL (user
 * information already removed): 0, 100 (not an RTSP URL) or 308 (bad host).
 * RM_ParseRtspUrlAddr fills a 64-byte address text and the port directly, for
 * callers with their own session records. */
uint32_t RM_ParseRtspUrl(const char* url, WQR_RTSP_SESSION_S* session);
uint32_t RM_ParseRtspUrlAddr(const char* url, char* addr64, uint16_t* port);

/* Parses one complete RTSP message. 0 or 100. */
uint32_t RM_ParseRTSPMsg(const char* msg, uint32_t len, WQR_RTSP_MSG_S* out);

/* Rewrites `len` bytes in place as 2*len lower-case hex characters and a NUL
 * (the buffer must hold 2*len + 1 bytes). 0; 102 without memory. */
uint32_t RM_HexEncodeInPlace(unsigned char* bytes, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
