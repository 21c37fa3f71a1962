// Report queue: events raised by play ports outside any call (a recording
// closed, a file port reached its end), handed to the report callback on one
// report thread.
#pragma once

#include <cstdint>

enum : uint32_t {
  PLAYER_REPORT_RECORD_CLOSED = 0,  // code 268, text = final file name
  PLAYER_REPORT_FILE_END = 1,       // code 263
  // Internal, never handed to the callback: the free of port `port` that
  // one of its own threads asked for; code = the record's serial.
  PLAYER_REPORT_PORT_FREE = 2,
};

struct PLAYER_REPORT_MSG_S {
  uint32_t type;
  uint32_t port;
  uint32_t code;
  uint32_t reserved;
  char text[256];
};
static_assert(sizeof(PLAYER_REPORT_MSG_S) == 272, "report message is 272 bytes");

// type, then the message bytes after the type; valid during the call only.
typedef void (*PLAYER_REPORT_CB)(uint32_t type, const uint8_t* msg);

// Creates the queue (256 slots) and the report thread. 0 or the failing code.
uint32_t Report_Init();
// 0; 2 NULL message; 260 queue full.
uint32_t Report_SendMsg(uint32_t port, const PLAYER_REPORT_MSG_S* msg);
// 0; 1 an entry longer than a message; 261 nothing queued.
uint32_t Report_GetMsg(uint32_t* type, const uint8_t** msg);
void Report_SetCallback(PLAYER_REPORT_CB cb);
// Stops and joins the report thread; queued messages stay (the library
// itself never stops it; tests do).
void Report_Stop();
// The thread body.
void* Report_Thread(void* ctx);
