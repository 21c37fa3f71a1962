/* The device SDK's RTSP manager extension: blocking start and stop on top of
 * the RTSP core (each waits up to 10 s for the core's report), the reports of
 * sessions that end on their own, and the receiver of pictures a camera
 * pushes to a local port. */
#ifndef PELORA_DEVSDK_SOAP_RM_WQR_RM_EX_H
#define PELORA_DEVSDK_SOAP_RM_WQR_RM_EX_H

#include <stdint.h>

#include "devsdk/src/soap/rm/wqr_rm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the extension (besides the core's 0, 100, 101, 102, 105). */
#define XOVRA_RM_NET_FAILED 310u
#define XOVRA_RM_NET_TIMEOUT 311u
#define XOVRA_RM_SHAKE_ERROR 312u
#define XOVRA_RM_STREAMNUM_FULL 313u

/* Caller codes of the state callback for sessions that end on their own. */
#define RM_SENDMSG_FAILED 0
#define RM_SESSION_TIMEOUT 1
#define RM_SESSION_ERROR 2
#define RM_STREAMNUM_FULL 3

typedef void (*XOVRA_RM_STATE_CB)(uint64_t session_no, uint32_t code);
typedef void (*XOVRA_RM_DATA_CB)(uint64_t session_no, uint8_t* data, uint32_t len);

/* Once per process: 0, 105 (already, callbacks kept), 102 or 100. The state,
 * data and picture callbacks run on the core's threads and must not call the
 * blocking functions below. */
uint32_t XOVRA_RM_Init(uint64_t count, XOVRA_RM_STATE_CB state_cb, XOVRA_RM_DATA_CB data_cb,
                       XOVRA_RM_DATA_CB picture_cb, XRM_LOG_CB log_cb);
/* 0 once the session streams: *session_no (written before the outcome is
 * known) and session_id (64 bytes, written on success only). 101, 100, 310,
 * 311, 312 (refused, also wrong credentials) or 313 (the device has no free
 * stream). */
uint32_t XOVRA_RM_StartStream(const char* url, uint32_t stream_type, const char* local_ip, uint16_t local_port,
                              uint32_t keep_alive, uint32_t* session_no, char* session_id);
/* Sends TEARDOWN and waits for its end: 0, 101, 402, 310, 311, 312 or 100;
 * 0 at once when the session has ended already (a session number is never
 * valid again once its session has ended). */
uint32_t XOVRA_RM_StopStream(uint64_t session_no);

/* Handed to the core and the picture receiver. */
void XRM_StateReport(uint64_t session_no, uint32_t report);
void XRM_DataRelay(uint64_t session_no, uint8_t* data, uint32_t len);
void XRM_JpegRelay(uint64_t session_no, uint8_t* packet, uint32_t len);

/* The pushed-picture receiver of a session: 0 or 100. */
uint32_t XRM_InitTcpRecv(uint16_t port, uint64_t session_no, const char* server);
void XRM_UnInitTcpRecv(uint64_t session_no);

#ifdef __cplusplus
}
#endif

#endif
