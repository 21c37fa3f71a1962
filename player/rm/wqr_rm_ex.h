/* Public interface of the player's RTSP client: open an RTSP session to a
 * camera, recorder or VMS, pause it, change its speed, seek in it, stop it.
 * Each call that changes a session blocks until the engine reports the
 * outcome (10 s at most). */
#ifndef PELORA_PLAYER_RM_WQR_RM_EX_H
#define PELORA_PLAYER_RM_WQR_RM_EX_H

#include <stdint.h>
#include <time.h>

#include "player/rm/wqr_rm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Caller codes of the state callback for sessions that end on their own. */
#define RM_SENDMSG_FAILED 0
#define RM_SESSION_TIMEOUT 1
#define RM_SESSION_ERROR 2
#define RM_STREAMNUM_FULL 3
#define RM_THIRD_STOP 4
#define RM_SESSION_OVER 5

/* Stream types of a start. */
#define RM_STREAM_RTP_TCP 0
#define RM_STREAM_RTP_UDP 1
#define RM_STREAM_TS_TCP 2
#define RM_STREAM_TS_UDP 3
#define RM_STREAM_ZENTROV1_TCP 4
#define RM_STREAM_ZENTROV2_TCP 5
#define RM_STREAM_ES_UDP 9
#define RM_STREAM_BACKCHANNEL 10

#define RM_SCALE_COUNT 23

/* Size of the pushed-picture receive buffer of a session. */
#define RM_PICTURE_BUFFER_SIZE (5u * 1024u * 1024u)

/* The state, data and picture callbacks run on the client's own threads
 * (the state callback with the session's lock held): they must return quickly
 * and must not call the blocking QDRP_RM_ functions. */
uint32_t QDRP_RM_Init(uint32_t count, QDRP_RM_STATE_REPORT_CB state_cb, QDRP_RM_DATA_CB data_cb,
                      QDRP_RM_PICTURE_CB picture_cb, QDRP_RM_LOG_CB log_cb);

/* url: "rtsp://[user:password@]a.b.c.d[:port]/path" (user and password may be
 * percent-encoded). local_ip: SETUP destination, "" for the connection's local
 * address. begin/end: UTC seconds for playback, both 0 for live. session_id
 * must hold 64 bytes. */
uint32_t QDRP_RM_StartStreamEx(const char* url, uint32_t stream_type, const char* local_ip, uint16_t local_port,
                               uint32_t keep_alive, time_t begin_time, time_t end_time, uint32_t reserved,
                               float speed, QDRP_RM_DATA_CB data_cb, uint32_t describe, uint64_t* session_no,
                               char* session_id);
/* A session number is valid until its session ends; no later session gets
 * it. The stop of a session that has ended already (its end reported to the
 * state callback) returns 0 at once. Once it returns with the session ended,
 * no data callback of the session runs any more (a callback that was
 * delivering has finished). */
uint32_t QDRP_RM_StopStream(uint64_t session_no);
uint32_t QDRP_RM_PauseStream(uint64_t session_no);
uint32_t QDRP_RM_SetScale(uint64_t session_no, uint32_t scale_index);
uint32_t QDRP_RM_SetPlayTime(uint64_t session_no, time_t time);
uint32_t QDRP_RM_PlayStreamWithTime(uint64_t session_no, uint32_t scale_index, time_t time);

/* Engine-facing functions of the interface layer. */
uint32_t RM_ModePlayStream(uint64_t session_no, time_t time, float scale);
void RM_StateReport(uint64_t session_no, uint32_t report);
void RM_DataRelay(uint64_t session_no, uint8_t* data, uint32_t len);
void RM_JpegRelay(uint64_t session_no, uint8_t* packet, uint32_t len);

/* Scale value sent for an enScale index (0 for an index out of range). */
float RM_ScaleValue(uint32_t scale_index);

#ifdef __cplusplus
}
#endif

#endif
