// TUCL: the small TCP client layer under VMP. It opens IPv4 connections,
// remembers per connection which receive callback gets its bytes, reads what
// a connection has pending, sends with a bounded retry and closes. It knows
// nothing of VMP messages.
#pragma once

#include <stdint.h>

struct TUCL_ConnInfo;

// (data, length, copy of the registered record, user word). No data and
// length 0 report that the peer closed (state 4 in the copy).
typedef uint32_t (*TUCL_RECV_PF)(const uint8_t* pbyData, uint32_t u32Len, TUCL_ConnInfo* pstConn, void* pvUser);

struct TUCL_ConnInfo {
  uint32_t u32Reserved1;
  uint16_t usPort;        // network order
  uint16_t usReserved2;
  uint64_t u64Addr;       // IPv4 address in network order, low 32 bits
  int64_t llSocket;       // set by TUCL_Connect, cleared by TUCL_CloseConnect
  int64_t llKeySocket;    // the field slots are found by
  uint32_t au32Caller[2];
  TUCL_RECV_PF pfnRecv;
  void* pvUser;
  uint32_t u32State;      // 4 in a close report
  uint32_t u32Reserved3;
  uint32_t u32ConnTimeout;  // ms
  uint32_t u32Reserved4;
};

struct TUCL_SendInfo {
  int64_t llSocket;
  int64_t llSocket2;
  int32_t lLen;  // bytes to send; bytes sent when the send gives up
  int32_t lReserved;
  const uint8_t* pbyData;
};

#define TUCL_MAX_CONN 32u
#define TUCL_RECV_CHUNK 7168u
#define TUCL_STATE_CLOSED 4u

#define TUCL_OK 0u
#define TUCL_E_SOCKET 2u
#define TUCL_E_SOCK_MODE 8u
#define TUCL_E_CONNECT 9u
#define TUCL_E_POLL 10u
#define TUCL_E_SEND 15u
#define TUCL_E_NULL 24u
#define TUCL_E_TIMEOUT 26u

extern "C" {

// Connects within the record's time-out (3000 ms when it carries 0) and
// registers the connection; both socket fields receive the socket. 0, 2, 8,
// or 9 (refused, timed out, or no free slot: the socket is closed again).
uint32_t TUCL_Connect(TUCL_ConnInfo* pstConn);
// Closes the record's key socket and frees its slot; 0 or 24.
uint32_t TUCL_CloseConnect(TUCL_ConnInfo* pstConn);
// Waits up to the time-out for data on the record's key socket and hands one
// read (at most 7168 bytes) to the registered callback. 0, 10, 24 or 26.
uint32_t TUCL_HandleMsg(uint32_t u32TimeoutMs, TUCL_ConnInfo* pstConn);
// Sends the whole block; five failed sends 5 ms apart give 15.
uint32_t TUCL_SendData(TUCL_SendInfo* pstSend);
// Number of slots in use (diagnostics and tests).
uint32_t TUCL_UsedSlots(void);

}  // extern "C"
