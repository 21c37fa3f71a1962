// The device SDK's MPEG-TS multiplexer: frames or pieces with SDK_FRAME_HEAD_S
// in, 188-byte packets out, in the form the SDK's demultiplexer expects (PAT
// and PMT before key frames, an adaptation field in every media packet, the
// transport priority bit on a frame's last packet). One program, up to three
// streams: video, audio and private data (PID 0x0A4, stream type 0xA4).
#pragma once

#include <stdint.h>

#include "devsdk/src/pkt/sdk_frame_head.h"

extern "C" {

typedef struct TS_MUX_S TS_MUX_S;

// Profile indices 0 (none) to 4. 0, 2 (index above 4, both 0, no pointer) or 3 (no memory).
uint32_t TS_MuxCreate(uint32_t u32VideoProfile, uint32_t u32AudioProfile, TS_MUX_S** ppMux);
void TS_MuxDestroy(TS_MUX_S* pMux);

// pFrame: header and data; u32Len must cover the header's length. On 0
// *ppOut names the muxer's buffer for that stream (valid until the next call)
// and *pu32OutLen may be 0 when everything went into the carry. Returns 0, 2
// (missing pointer or a frame shorter than its header says), 3 (an audio or
// private frame that does not fit the 10,240-byte output; nothing written)
// or 6913 (the frame does not continue the stream: drop until a key frame).
uint32_t TS_MuxFrame(TS_MUX_S* pMux, const uint8_t* pFrame, uint32_t u32Len, uint8_t** ppOut,
                     uint32_t* pu32OutLen);

}  // extern "C"
