// Stream repackaging converters: one per stream, for a (source kind, target
// kind) pair. RTP (H.264 or audio), TS, TS over RTP and MPEG-2 program stream
// over RTP become frames with SDK_FRAME_HEAD_S; frames become TS or program
// stream over RTP; RTP becomes TS.
//
// A caller creates a converter with DRV_ConvertPktInit, passes each packet or
// frame to its pfnConvert, may ask pfnFlush for a partly assembled frame, and
// frees it with DRV_ConvertPktUnInit. Pairs without an operation leave the
// function references NULL.
#pragma once

#include <stdint.h>

#include "devsdk/src/pkt/sdk_frame_head.h"

extern "C" {

// Stream kinds.
#define DRV_KIND_TS 0u
#define DRV_KIND_TS_RTP 1u
#define DRV_KIND_RTP 2u      // H.264 video or audio
#define DRV_KIND_RTP_PS 3u   // MPEG-2 program stream
#define DRV_KIND_FRAME 6u    // frames with SDK_FRAME_HEAD_S
#define DRV_KIND_MAX 10u

#define DRV_FRAME_BUF 16384u
#define DRV_HOLD_BUF 8192u
#define DRV_AUDIO_BUF 2048u
#define DRV_PS_PACKET_BUF 66560u
#define DRV_RTP_PS_MAX 1420u  // one RTP packet of program stream, header included

typedef struct DRV_CONVERT_S DRV_CONVERT_S;

// (converter, input, input length, in: optional caller buffer / out: result,
// in: its capacity / out: result length). 0 or an error code; on 0 the result
// is NULL (more input needed) or a frame, piece or packets valid until the
// next call. A frame in progress stays in the buffer it was started in: pass
// the same caller buffer until it is handed out.
typedef uint32_t (*DRV_CONVERT_FN)(DRV_CONVERT_S* pConv, const uint8_t* pIn, uint32_t u32InLen, uint8_t** ppOut,
                                   uint32_t* pu32Len);
// (converter, out result, out length): 0, or 1 when an argument is missing.
typedef uint32_t (*DRV_FLUSH_FN)(DRV_CONVERT_S* pConv, uint8_t** ppOut, uint32_t* pu32Len);

struct DRV_CONVERT_S {
  uint32_t u32SrcKind;
  uint32_t u32DstKind;
  DRV_CONVERT_FN pfnConvert;
  DRV_FLUSH_FN pfnFlush;
  void* pSub;  // the pair's demultiplexer, multiplexer or RTP packet buffer
  uint32_t u32MarkerTrust;
  uint32_t u32Lost;  // waiting for a key frame
  uint16_t u16LastSeq;
  uint32_t u32FrameNo;
  uint32_t u32NoMarkerEnds;
  SDK_FRAME_HEAD_S stHead;  // of the frame in the output buffer
  uint8_t au8Frame[DRV_FRAME_BUF];
  uint32_t u32Fill;
  uint32_t u32InFrame;  // program stream: a frame is in progress
  uint8_t au8Hold[DRV_HOLD_BUF];
  uint32_t u32Held;
  uint8_t au8Pack[10];  // first bytes of the last program stream pack header
  uint8_t au8Audio[DRV_AUDIO_BUF];  // header and data of the last audio frame
  SDK_FRAME_HEAD_S stAudioHead;
  uint8_t* pu8Out;  // current output buffer and its capacity (header included)
  uint32_t u32OutCap;
  uint32_t u32StreamTime;  // 90 kHz
};

// 0, or 1 when the pointer is missing, a kind is above 10 or memory runs out.
uint32_t DRV_ConvertPktInit(DRV_CONVERT_S** ppConv, uint32_t u32SrcKind, uint32_t u32DstKind);
// 0, or 1 when none is given.
uint32_t DRV_ConvertPktUnInit(DRV_CONVERT_S* pConv);

// The pairs' operations (also reachable through the converter's references).
uint32_t DRV_TSToFrame(DRV_CONVERT_S* pConv, const uint8_t* pIn, uint32_t u32InLen, uint8_t** ppOut,
                       uint32_t* pu32Len);
uint32_t DRV_RtpToFrame(DRV_CONVERT_S* pConv, const uint8_t* pIn, uint32_t u32InLen, uint8_t** ppOut,
                        uint32_t* pu32Len);
uint32_t DRV_FlushRtpFrame(DRV_CONVERT_S* pConv, uint8_t** ppOut, uint32_t* pu32Len);
uint32_t DRV_RtpToTS(DRV_CONVERT_S* pConv, const uint8_t* pIn, uint32_t u32InLen, uint8_t** ppOut,
                     uint32_t* pu32Len);
uint32_t DRV_FrameToTS(DRV_CONVERT_S* pConv, const uint8_t* pIn, uint32_t u32InLen, uint8_t** ppOut,
                       uint32_t* pu32Len);

// Program stream over RTP. Packing: 0 with the frame's RTP packets back to
// back (each at most 1,420 bytes), or 1. Unpacking: 0, 1 (bad RTP header),
// 3, 4, 5 or 7.
uint32_t DRV_FrameToRtpPS(DRV_CONVERT_S* pConv, const uint8_t* pIn, uint32_t u32InLen, uint8_t** ppOut,
                          uint32_t* pu32Len);
uint32_t DRV_RtpPSToFrame(DRV_CONVERT_S* pConv, const uint8_t* pIn, uint32_t u32InLen, uint8_t** ppOut,
                          uint32_t* pu32Len);
uint32_t DRV_FlushRtpPSFrame(DRV_CONVERT_S* pConv, uint8_t** ppOut, uint32_t* pu32Len);

}  // extern "C"
