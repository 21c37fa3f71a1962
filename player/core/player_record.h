// Local recording of a play port: the record queue and thread, the stop
// that closes, renames and reports the record file.
#pragma once

#include <cstdint>

#include "player/core/player_manager.h"
#include "player/mp4/mp4_enc_sdk.h"

// Record formats.
enum : int32_t {
  PLAYER_RECORD_MP4 = 0,
  PLAYER_RECORD_TS = 1,
  PLAYER_RECORD_MP4_STOP_TIME = 2,  // named with the local time of the stop
  PLAYER_RECORD_TS_STOP_TIME = 3,
};

// Starts a recording into `base_path` (no extension; renamed at the stop).
// The library's interface has no start operation; this is the engine step
// that one would call. MP4 formats need the stream description `info`.
// 0; 259; 2 bad arguments or already recording; 262 the file cannot be
// opened; 3; 8.
uint32_t Player_StartRecord(uint32_t port, int32_t format, const char* base_path, const tagFormatStreamInfo* info);
// Copies a frame read by a file port into the record queue (header, frame).
void Player_RecordFrame(PLAYER_PORT_S* p, const PLAYER_FRAME_S* frame);
// Copies a received packet into the record queue (stream ports). Both wait
// in 10 ms steps while the queue is full and blocking input is on, and give
// up once the recording stops.
void Player_RecordPacket(PLAYER_PORT_S* p, const uint8_t* pkt, uint32_t len);
// Final name of a record file (`local` as WQP_GetLocalTime fills it:
// calendar year, month 0..11): 0, or 2 for an unknown format.
uint32_t Player_RecordFileName(const char* base_path, int32_t format, const struct tm* local, char* out,
                               uint32_t out_size);
