// Receive sockets of network play ports and the rate statistics.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

enum : uint32_t {
  NET_ERR_SOCKET = 4,  // socket creation, bind, join or connect failed
  NET_ERR_RECV = 5,    // receive failed
  NET_ERR_CLOSED = 6,  // peer closed / socket shut down
};

constexpr uint32_t NET_RECV_MAX = 10240;  // one receive call reads at most this

struct NET_SOCKET_S {
  char local_ip[64];
  char remote_ip[64];
  uint16_t local_port;
  uint16_t remote_port;
  uint32_t transport;  // 0 UDP; 1 or 4 TCP; other: no socket
  int32_t sock;        // -1 when none
  sockaddr_in local_addr;
  sockaddr_in remote_addr;
  uint32_t multicast;  // 1 when joined to the remote group
};

// Receive statistics of a port. Each counter has one writer; readers may
// see a value one update old.
struct PLAYER_STAT_S {
  std::atomic<int32_t> frame_rate{0};
  std::atomic<int32_t> frame_interval{40};
  // Bytes received per tenth of a second over the last second and a bit:
  // slot i counts tenth `byte_tenth[i]` (since the clock's start). The rate
  // is what arrived in the last whole second, so a stream that stops reads
  // 0 a second later instead of the rate it had when its data stopped.
  static constexpr int kByteTenths = 11;
  std::atomic<uint64_t> byte_slots[kByteTenths] = {};
  std::atomic<int64_t> byte_tenth[kByteTenths] = {};
  std::atomic<uint32_t> frames_5s{0};
  std::atomic<uint32_t> lost_5s{0};
  uint32_t frame_slots[5] = {0, 0, 0, 0, 0};  // [0] is the current second
  uint32_t loss_slots[5] = {0, 0, 0, 0, 0};
  int64_t pkt_win_sec = 0;
  int32_t pkt_win_ms = 0;
  uint64_t last_video_ts = 0;
};

void NET_ClearSocket(NET_SOCKET_S* ctx);
uint32_t NET_CreateRecvSocket(const char* local_ip, uint16_t local_port, const char* remote_ip, uint16_t remote_port,
                              uint32_t transport, NET_SOCKET_S* ctx);
// Wakes a receive blocked on the socket without releasing the descriptor.
void NET_ShutdownRecvSocket(NET_SOCKET_S* ctx);
void NET_CloseRecvSocket(NET_SOCKET_S* ctx);
// UDP: one datagram into `buf` (NET_RECV_MAX bytes). Other transports: 0.
uint32_t NET_RecvPacket(NET_SOCKET_S* ctx, uint8_t* buf, uint32_t* len);
uint32_t NET_UdpRecvMsg(int sock, uint8_t* buf, uint32_t* len);
// Waits up to 50 ms and reads at most min(room, NET_RECV_MAX) bytes into
// `buf`; *len = bytes read, 0 on time-out.
uint32_t NET_TcpRecvMsg(int sock, uint8_t* buf, uint32_t room, uint32_t* len);

// Forgets the bytes counted so far (a port opening).
void NET_StartByteWindow(PLAYER_STAT_S* st);
void NET_StartPacketWindow(PLAYER_STAT_S* st);
// Counts `bytes` received now (the one writer of a port's byte counts).
uint32_t NET_StatByteRate(uint32_t bytes, PLAYER_STAT_S* st);
// Bytes per second: those received in the last whole second of the clock,
// 0 when nothing arrived then. Any thread.
uint32_t NET_ByteRate(const PLAYER_STAT_S* st);
uint32_t NET_StatFrame(PLAYER_STAT_S* st);
uint32_t NET_StatLoss(PLAYER_STAT_S* st);
