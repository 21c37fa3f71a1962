// The device SDK's MPEG-TS demultiplexer: buffers of 188-byte packets in,
// frames with SDK_FRAME_HEAD_S out. It relies on the habits of the SDK's own
// muxer (PAT and PMT before every key frame, one frame per input buffer, the
// transport priority bit on a frame's last packet, PES headers with PTS and
// DTS) and refuses what breaks them with 6912, 6915 or 6916.
#pragma once

#include <stdint.h>

#include "devsdk/src/pkt/sdk_frame_head.h"

extern "C" {

typedef struct TS_DEMUX_S TS_DEMUX_S;

// 0, 2 (no pointer) or 3 (no memory).
uint32_t TS_DemuxCreate(TS_DEMUX_S** ppDemux);
void TS_DemuxDestroy(TS_DEMUX_S* pDemux);

// pData/u32Len: whole 188-byte packets (else 2). *ppFrame in: an optional
// caller buffer, used when *pu32Len (its capacity) is more than 8,211 bytes
// and kept while a frame spans calls; out: the frame or piece (header and
// data) or NULL when more input is needed, valid until the next call.
// *pu32Len out: its length. Returns 0, 2, 3, 6912, 6915 or 6916.
uint32_t TS_DemuxPackets(TS_DEMUX_S* pDemux, const uint8_t* pData, uint32_t u32Len, uint8_t** ppFrame,
                         uint32_t* pu32Len);

// Hands out a partly assembled video frame (NULL when there is none).
uint32_t TS_DemuxFlush(TS_DEMUX_S* pDemux, uint8_t** ppFrame, uint32_t* pu32Len);

}  // extern "C"
