// Decode side of a play port: frame parsing (RTP, TS, frame headers, whole
// JPEGs), the decoder slots, the callbacks, the frame-rate estimate, the
// pacing rules and the decode and render threads. The file thread of file
// ports runs the same frame stage on frames read from a file.
#pragma once

#include <cstdint>

#include "player/codec/module_code.h"
#include "player/codec/module_rtp.h"
#include "player/codec/module_ts.h"
#include "player/core/player_manager.h"

// Announces the next packet as one whole frame ("RdHd", host byte order).
struct PLAYER_FRAME_HEAD_S {
  uint8_t magic[4];  // 'R' 'd' 'H' 'd'
  uint32_t frame_type;
  uint32_t frame_attr;
  uint32_t reserved;
  uint64_t timestamp;
};
static_assert(sizeof(PLAYER_FRAME_HEAD_S) == 24, "frame header is 24 bytes");

// Assembly contexts, decoder slots and decoder outputs of one port. Owned by
// the port's decode (or file) thread from its start to its end; the port
// record points into it while the thread runs.
struct PLAYER_DECODE_CTX_S {
  RTP_STREAM_INFO_S rtp_video;
  RTP_STREAM_INFO_S rtp_audio;
  TS_PARSE_INFO_S ts;
  CODEC_S codec[3];  // video, audio, voice
  DECODED_FRAME_S video_out;
  DECODED_FRAME_S audio_out;
  uint32_t pictures_queued;
};

// Result of the frame stage for the thread that ran it.
enum PLAYER_STAGE_E {
  PLAYER_STAGE_DONE = 0,     // nothing more to do with this frame
  PLAYER_STAGE_AUDIO = 1,    // audio decoded and handed to its callback
  PLAYER_STAGE_PICTURE = 2,  // a picture is in the video output, its callback ran
};

// Creates the context and points the port record into it; NULL without memory.
PLAYER_DECODE_CTX_S* Player_CreateDecodeCtx(PLAYER_PORT_S* p);
// Releases decoders and context and clears the port's pointers to them.
void Player_DestroyDecodeCtx(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c);

// 0 a frame is complete in the port's current frame; 526 not yet; 524
// unknown packet; other codes from the RTP or TS assembly.
uint32_t Player_ParsePacket(const uint8_t* pkt, uint32_t len, PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c);
uint32_t Player_FindDecode(int32_t frame_type, PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c);
uint32_t Player_Decoder(const PLAYER_FRAME_S* frame, PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c);
uint32_t Player_DecodeDataCallback(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c);
void Player_UpdateFrameRate(PLAYER_PORT_S* p);
// Frame interval (ms) from two 90 kHz stamps: 0 when there is nothing to
// learn (no previous stamp, or the same one); a jump above 2 s gives the
// interval of the known frame rate (40 ms when none).
int32_t Player_FrameIntervalOf(uint64_t prev_ts, uint64_t ts, int32_t frame_rate);

// Callback, key-frame wait, decoder and decoded callback for the port's
// current frame (the steps the decode and file threads share). Sets
// *video when the frame was video.
PLAYER_STAGE_E Player_FrameStage(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c, bool* video);
// Queues the decoded picture for the render thread.
uint32_t Player_QueuePicture(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c);

// Render pace in ms for the port now: the frame period (file ports: speed
// factor and file frame rate; streams: the frame interval, at most 60 ms)
// corrected by the frames waiting in the packet buffer.
int32_t Player_RenderTarget(PLAYER_PORT_S* p);
// Decode pacing: how long to sleep after `elapsed_ms` since the last paced
// frame with `frames_buffered` complete frames waiting.
int64_t Player_DecodeSleepMs(int32_t frame_interval, int64_t elapsed_ms, uint32_t frames_buffered);

void* __RenderThreadEntry(void* arg);

// Internal codes beyond the interface's.
enum : uint32_t {
  PLAYER_ERR_RECORD_WRITE = 264,   // the record file could not be written or closed whole
  PLAYER_ERR_RECORD_RENAME = 267,  // the finished record file kept its working name
  PLAYER_REPORT_RECORD_CODE = 268,
};
