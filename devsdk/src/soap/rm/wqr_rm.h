/* The device SDK's RTSP core: a table of session slots, each one TCP
 * connection to a camera's RTSP server, driven by a receive thread and a main
 * thread. A session sends SETUP on its URL (no DESCRIBE), PLAY, and then
 * either OPTIONS every 10 s or one keep-stream ANNOUNCE; the outcome arrives
 * by report. The extension layer (wqr_rm_ex.h) blocks on these reports. */
#ifndef PELORA_DEVSDK_SOAP_RM_WQR_RM_H
#define PELORA_DEVSDK_SOAP_RM_WQR_RM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define XRM_OK 0u
#define XRM_FAILED 100u
#define XRM_INVALID_PARAM 101u
#define XRM_NO_MEMORY 102u
#define XRM_ALREADY_INIT 105u
#define XRM_NET_FAILED 310u
#define XRM_IN_PROCESS 402u
#define XRM_NEED_AUTH 701u
#define XRM_NO_AUTH_TYPE 702u
#define XRM_NO_CSEQ_LINE 703u

/* Session states. */
enum {
  XRM_STATE_IDLE = 0,
  XRM_STATE_STREAMING_KEEPSTREAM = 3,
  XRM_STATE_MSG_ERROR = 5,
  XRM_STATE_TEARDOWN_WAIT = 6,
  XRM_STATE_TEARDOWN_ERROR = 7,
  XRM_STATE_TEARDOWN_OK = 8,
  XRM_STATE_SETUP = 11,
  XRM_STATE_SETUP_WAIT = 12,
  XRM_STATE_SETUP_ERROR = 13,
  XRM_STATE_SETUP_OK = 14,
  XRM_STATE_PLAY_WAIT = 18,
  XRM_STATE_PLAY_ERROR = 19,
  XRM_STATE_PLAY_OK = 20,
  XRM_STATE_OPTIONS_WAIT = 21,
  XRM_STATE_OPTIONS_ERROR = 22,
  XRM_STATE_STREAMING = 23
};

/* Report codes. */
enum {
  XRM_REPORT_TEARDOWN = 0,
  XRM_REPORT_PLAY = 1,
  XRM_REPORT_SENDMSG_FAILED = 3,
  XRM_REPORT_TIMEOUT = 4,
  XRM_REPORT_ERROR = 5,
  XRM_REPORT_STREAMNUM_FULL = 8
};

/* Transports (enStreamType). */
#define XRM_STREAM_RTP_TCP 0u
#define XRM_STREAM_RTP_UDP 1u
#define XRM_STREAM_TS_TCP 2u
#define XRM_STREAM_TS_UDP 3u
#define XRM_STREAM_ZENTROV1_TCP 4u
#define XRM_STREAM_ZENTROV2_TCP 5u

/* One parsed reply. */
typedef struct {
  uint16_t usKind; /* 0: status 200, 401 or 503; 2: any other status */
  uint64_t ulCSeq;
  char szSessionID[64];
  uint64_t ulStateCode;
  uint32_t ulNoCSeq; /* 1: an error reply without CSeq (ulCSeq 0) */
} XRM_RTSP_MSG_S;

typedef void (*XRM_STATE_REPORT_CB)(uint64_t session_no, uint32_t code);
typedef void (*XRM_DATA_CB)(uint64_t session_no, uint8_t* payload, uint32_t len);
typedef void (*XRM_LOG_CB)(uint32_t level, const char* file, uint32_t line, const char* fmt, ...);

/* A counting semaphore of this module, driven by the process clock. */
typedef struct XRM_SEM_S XRM_SEM_S;
XRM_SEM_S* XRM_SemCreate(void);
void XRM_SemDestroy(XRM_SEM_S* sem);
void XRM_SemPost(XRM_SEM_S* sem);
/* 0 taken, 1 timed out, 3 for a time of 0; a non-zero long_wait waits 30 s. */
uint32_t XRM_SemTimedWait(XRM_SEM_S* sem, uint64_t ms, int32_t long_wait);

/* Once per process; 0, 100, 102 or 105 (already). */
uint32_t XRM_Init(uint64_t count, XRM_STATE_REPORT_CB report, XRM_DATA_CB data, XRM_LOG_CB log);
uint32_t XRM_GetFreeSession(uint64_t* session_no);
/* url: "rtsp://[user:password@]a.b.c.d[:port]/path" (user information may be
 * percent-encoded). local_ip: SETUP destination of the UDP transports, ""
 * for the local address of the RTSP connection. 0, 101, 402 or 100. */
uint32_t XRM_CreateStreamTask(uint64_t session_no, const char* url, uint32_t stream_type, const char* local_ip,
                              uint16_t local_port, uint32_t keep_alive);
uint32_t XRM_StopStream(uint64_t session_no);
uint32_t XRM_GetSessionID(uint64_t session_no, char* session_id64);
/* A start nobody waits for any more: the session is torn down as soon as it
 * plays (or at once when it already does) instead of streaming on. */
void XRM_AbandonStart(uint64_t session_no);

/* Reply parser: 0 or 100. */
uint32_t XRM_ParseRTSPMsg(const char* msg, uint32_t len, XRM_RTSP_MSG_S* out);

/* State of a slot (for tests and diagnostics). */
uint32_t XRM_GetState(uint64_t session_no);

#ifdef __cplusplus
}
#endif

#endif
