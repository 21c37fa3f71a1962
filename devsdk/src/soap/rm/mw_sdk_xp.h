// The glue between the device SDK's RTSP layer and its play ports for the
// live view of a SOAP camera: the RTSP stream of a live record, the play port
// of the same record, interleaved media fed into that port, stream handles
// from 1 upward, and the routing of RTSP and player log lines.
#pragma once

#include <stdint.h>

#include "devsdk/src/sdk_lists.h"

// Result codes of the glue.
#define MW_SDK_XP_ERR_PORT 259u          // the device has no free stream (SETUP 503)
#define MW_SDK_XP_ERR_MUTEX 357u
#define MW_SDK_XP_ERR_PARAM 358u
#define MW_SDK_XP_ERR_NOMEM 359u
#define MW_SDK_XP_ERR_TEARDOWN_SEND 471u
#define MW_SDK_XP_ERR_TEARDOWN_TIMEOUT 472u
#define MW_SDK_XP_ERR_RTSP_INIT 657u
#define MW_SDK_XP_ERR_STREAM 660u

// The glue's log callback (level, code, source file, line, text).
typedef void (*MW_SDK_LOG_CB)(uint32_t u32Level, uint32_t u32Code, const char* pcFile, uint32_t u32Line,
                              const char* pcText);

extern "C" {

// Once per process (later calls return 0): 0, 357, 359 or 657.
uint32_t MW_SDK_XP_Init(void);
uint32_t MW_SDK_XP_SetLogCB(MW_SDK_LOG_CB pfnLog);
// Starts the record's RTSP stream (link mode 1 interleaved over the RTSP
// connection, otherwise UDP to pcLocalIp:usLocalPort; "" means the RTSP
// connection's own address) and gives the record its stream handle: 0, 259
// or 660. Waits up to 10 s.
uint32_t MW_SDK_XP_StartStream(const char* pcUrl, const char* pcLocalIp, uint16_t usLocalPort, uint32_t u32KeepAlive,
                               SDK_LIVE_NODE_S* pstLive);
// TEARDOWN and its end: 0, 471, 472 or 357.
uint32_t MW_SDK_XP_StopStream(SDK_LIVE_NODE_S* pstLive);
uint32_t MW_SDK_XP_StartPlay(SDK_LIVE_NODE_S* pstLive);
uint32_t MW_SDK_XP_StopPlay(SDK_LIVE_NODE_S* pstLive);
uint32_t MW_SDK_XP_NewStreamHandle(uint64_t* pu64Handle);

// Handed to the RTSP layer and the player.
void MW_SDK_XP_StreamStateCB(uint64_t u64SessionNo, uint32_t u32Code);
void MW_SDK_XP_StreamDataCB(uint64_t u64SessionNo, uint8_t* pucData, uint32_t u32Len);
void MW_SDK_XP_RtspLogCB(uint32_t u32Level, const char* pcFile, uint32_t u32Line, const char* pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
int MW_SDK_XP_PlayerLogCB(uint32_t u32Level, uint32_t u32Module, uint32_t u32Unused, const char* pcFile,
                          uint32_t u32Line, const char* pcText);
void MW_SDK_XP_Log(uint32_t u32Level, uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcFmt, ...)
    __attribute__((format(printf, 5, 6)));

}  // extern "C"
