// File ports: the file thread, its pacing and the speed table.
#pragma once

#include <cstdint>

#include "player/core/player_manager.h"

void* __FilePayThreadEntry(void* arg);
// Destroys the port's file source; the file thread must have been joined.
void Player_DestroyFileSource(PLAYER_PORT_S* p);
// Reads the next frame into the port's current frame: 0, 263 at the end of
// the file, or the file source's error.
uint32_t Player_ParserFile(PLAYER_PORT_S* p, uint32_t frame_control);
// Milliseconds still to wait for a frame whose pass began at `start_ms`:
// the period 1000 x speed / frame rate (whole ms) less the time gone.
int64_t Player_RenderSleepMs(int64_t start_ms, int64_t now_ms, int32_t frame_rate, float speed);
// Waits out that time on the clock; returns early once the port stops
// running or playing (`p` may be NULL). 0; 2 for a NULL start.
uint32_t Player_RenderSleepProc(const int64_t* start_ms, int32_t frame_rate, float speed, PLAYER_PORT_S* p);
// Frame control and speed factor of a speed code: 0, or 2 for an unknown code.
uint32_t Player_SpeedFactor(uint32_t speed, uint32_t file_frame_rate, uint32_t* frame_control, float* factor);
