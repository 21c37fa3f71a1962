// The device SDK's own play ports as the rest of the SDK reaches them: the
// locked XPlayer_ calls, the callback records and the ports' result codes.
#pragma once

#include <stdint.h>

#include "devsdk/include/syrvex_sdk.h"  // the frame, picture and sound records

#define XP_MAX_PORTS 129u

// Result codes of the ports.
#define XP_OK 0u
#define XP_ERR_H265 1u
#define XP_ERR_PARAM 2u
#define XP_ERR_NOMEM 3u
#define XP_ERR_SOCKET 4u
#define XP_ERR_RECV 5u
#define XP_ERR_PEER_CLOSED 6u
#define XP_ERR_NOT_SUPPORTED 7u
#define XP_ERR_THREAD 8u
#define XP_ERR_SEND 11u
#define XP_ERR_STARTUP 257u
#define XP_ERR_PORT 259u
#define XP_ERR_FULL 260u
#define XP_ERR_EMPTY 261u
#define XP_ERR_UNKNOWN_STREAM 524u
#define XP_ERR_LOSS 525u
#define XP_ERR_INCOMPLETE 526u
#define XP_ERR_H264_OPEN 527u
#define XP_ERR_DECODE 528u
#define XP_ERR_TCP_MORE 529u
#define XP_ERR_NEED_MORE 534u
#define XP_ERR_H265_TOO_BIG 544u

// Payload codes.
#define XP_PAYLOAD_G711U 0
#define XP_PAYLOAD_AUDIO1 1
#define XP_PAYLOAD_AUDIO2 2
#define XP_PAYLOAD_H264 3
#define XP_PAYLOAD_JPEG 4
#define XP_PAYLOAD_G711A 5
#define XP_PAYLOAD_PRIVATE 6
#define XP_PAYLOAD_PCM 7
#define XP_PAYLOAD_H265 8

// Raw-data stream types.
#define XP_STREAM_TS 0u
#define XP_STREAM_RTP 3u

extern "C" {

typedef int32_t (*XP_SOURCE_MEDIA_DATA_CB)(uint32_t ulPort, uint8_t* pucData, uint32_t ulLen, uint32_t ulType,
                                           intptr_t lUser, intptr_t lReserved);
typedef int32_t (*XP_PARSE_VIDEO_DATA_CB)(uint32_t ulPort, XP_PARSE_VIDEO_DATA_S* pstData, int32_t lUser,
                                          uint32_t ulReserved);
typedef int32_t (*XP_DECODE_VIDEO_DATA_CB)(uint32_t ulPort, XP_PICTURE_DATA_S* pstPicture, int32_t lUser,
                                           uint32_t ulReserved);
typedef int32_t (*XP_DECODE_AUDIO_DATA_CB)(uint32_t ulPort, XP_WAVE_DATA_S* pstWave, int32_t lUser,
                                           uint32_t ulReserved);
// A port whose network stream failed (its receive thread ended on a socket
// error): the port number and the receive code. Called on the port's receive
// thread.
typedef void (*XP_EXCEPTION_CB)(uint32_t ulPort, uint32_t ulCode);
// The player library's log writer (level, module id, 0, file, line, text).
typedef int (*XP_WRITE_LOG_CB)(uint32_t ulLevel, uint32_t ulModule, uint32_t ulReserved, const char* pcFile,
                               uint32_t ulLine, const char* pcText);

uint32_t XPlayer_Init(void);
void XPlayer_Cleanup(void);
uint32_t XPlayer_GetPort(uint32_t* pulPort);
void XPlayer_FreePort(uint32_t ulPort);
uint32_t XPlayer_SetPacketBuffer(uint32_t ulPort, uint32_t ulSlots, uint32_t ulStartDelayMs);
// The same as XPlayer_SetPacketBuffer (the name the VMP live path uses).
uint32_t XPlayer_SetBufferParam(uint32_t ulPort, uint32_t ulSlots, uint32_t ulStartDelayMs);
uint32_t XPlayer_InitRtsp(void);
void XPlayer_SetExceptionCB(XP_EXCEPTION_CB pfnCallBack);
uint32_t XPlayer_SetWriteLogCB(XP_WRITE_LOG_CB pfnCallBack);
uint32_t XPlayer_OpenNetStream(uint32_t ulPort, const char* pcLocalIp, uint16_t usLocalPort, const char* pcRemoteIp,
                               uint16_t usRemotePort, uint32_t ulTransport);
uint32_t XPlayer_CloseNetStream(uint32_t ulPort);
uint32_t XPlayer_OpenInputStream(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen);
uint32_t XPlayer_InputMediaData(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen);
uint32_t XPlayer_CloseInputStream(uint32_t ulPort);
uint32_t XPlayer_SetSourceMediaDataCB(uint32_t ulPort, XP_SOURCE_MEDIA_DATA_CB pfn, uint32_t ulFlag, int32_t lUser);
uint32_t XPlayer_SetParseVideoDataCB(uint32_t ulPort, XP_PARSE_VIDEO_DATA_CB pfn, uint32_t ulFlag, int32_t lUser);
uint32_t XPlayer_SetDecodeVideoMediaDataCB(uint32_t ulPort, XP_DECODE_VIDEO_DATA_CB pfn, uint32_t ulFlag,
                                           int32_t lUser);
uint32_t XPlayer_SetDecodeAudioMediaDataCB(uint32_t ulPort, XP_DECODE_AUDIO_DATA_CB pfn, uint32_t ulFlag,
                                           int32_t lUser);
uint32_t XPlayer_StopVoiceSvc(uint32_t ulPort);
uint32_t XPlayer_CloseVoiceSvc(uint32_t ulPort);
uint32_t XPlayer_SetNatParam(uint32_t ulPort, uint32_t ulFlag, const char* pcIdentifier);
uint32_t XPlayer_GetBitRate(uint32_t ulPort, uint32_t* pulBitRate);
uint32_t XPlayer_GetLostPacketRate(uint32_t ulPort, uint32_t* pulPackets, uint32_t* pulLost);

}  // extern "C"
