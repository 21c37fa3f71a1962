#include "player/core/module_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "player/base/player_runtime.h"

namespace {

constexpr int kUdpWaitMs = 500;
constexpr int kTcpWaitMs = 50;
constexpr int64_t kConnectTimeoutMs = 5000;
constexpr int kRecvBufBytes = 0x200000;

// 1 readable, 0 time-out, -1 failure.
int wait_readable(int sock, int ms) {
  pollfd p{sock, POLLIN, 0};
  const int r = poll(&p, 1, ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  return r;
}

bool any_address(const char* ip) { return !ip || !ip[0] || std::strcmp(ip, "0.0.0.0") == 0; }

// Connects with a time-out of the clock so that an unreachable server does
// not hold the port's interface lock for minutes.
bool connect_with_timeout(int sock, const sockaddr_in& addr) {
  const int flags = fcntl(sock, F_GETFL, 0);
  fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  int r = connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (r != 0 && errno != EINPROGRESS) return false;
  if (r != 0) {
    const int64_t deadline = pelora::clock().now_ms() + kConnectTimeoutMs;
    for (;;) {
      pollfd p{sock, POLLOUT, 0};
      r = poll(&p, 1, 50);
      if (r > 0) break;
      if (r < 0 && errno != EINTR) return false;
      if (pelora::clock().now_ms() >= deadline) return false;
    }
    int err = 0;
    socklen_t el = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) return false;
  }
  fcntl(sock, F_SETFL, flags);
  return true;
}

}  // namespace

void NET_ClearSocket(NET_SOCKET_S* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->sock = -1;
}

uint32_t NET_CreateRecvSocket(const char* local_ip, uint16_t local_port, const char* remote_ip, uint16_t remote_port,
                              uint32_t transport, NET_SOCKET_S* ctx) {
  if (!ctx) return NET_ERR_SOCKET;
  NET_ClearSocket(ctx);
  int sock = -1;
  const char* failure = nullptr;
  if (transport == 0) {
    sock = WQP_Socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Create socket failed");
      return NET_ERR_SOCKET;
    }
    if (WQP_IsMulticastIP(remote_ip)) {
      // Bound to the group port and joined, or refused: never a socket that
      // cannot receive the group.
      if (WQP_AddMulticast(sock, local_ip, local_port, remote_ip, remote_port) != 0)
        failure = "WQP_AddMulticast failed";
      else
        ctx->multicast = 1;
    } else {
      ctx->local_addr.sin_family = AF_INET;
      ctx->local_addr.sin_port = htons(local_port);
      ctx->local_addr.sin_addr.s_addr = htonl(INADDR_ANY);
      if (!any_address(local_ip) && inet_pton(AF_INET, local_ip, &ctx->local_addr.sin_addr) != 1) {
        failure = "WQP_BIND fail";
      }
      ctx->remote_addr.sin_family = AF_INET;
      ctx->remote_addr.sin_port = htons(remote_port);
      if (remote_ip) inet_pton(AF_INET, remote_ip, &ctx->remote_addr.sin_addr);
      if (!failure && bind(sock, reinterpret_cast<sockaddr*>(&ctx->local_addr), sizeof ctx->local_addr) != 0) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_BIND fail, pcLocalIP[%s], LocalPort[%d]", local_ip ? local_ip : "",
                   static_cast<int>(local_port));
        failure = "WQP_BIND fail";
      }
      const int size = kRecvBufBytes;
      if (!failure && setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        failure = "WQP_SETSOCKOPT failed";
    }
  } else if (transport == 1 || transport == 4) {
    sock = WQP_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Create socket failed");
      return NET_ERR_SOCKET;
    }
    ctx->remote_addr.sin_family = AF_INET;
    ctx->remote_addr.sin_port = htons(remote_port);
    if (!remote_ip || inet_pton(AF_INET, remote_ip, &ctx->remote_addr.sin_addr) != 1 ||
        !connect_with_timeout(sock, ctx->remote_addr))
      failure = "connect failed";
  }
  if (failure) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "%s", failure);
    WQP_CloseSocket(sock);
    NET_ClearSocket(ctx);
    return NET_ERR_SOCKET;
  }
  ctx->sock = sock;
  if (local_ip) std::snprintf(ctx->local_ip, sizeof ctx->local_ip, "%s", local_ip);
  if (remote_ip) std::snprintf(ctx->remote_ip, sizeof ctx->remote_ip, "%s", remote_ip);
  ctx->local_port = local_port;
  ctx->remote_port = remote_port;
  ctx->transport = transport;
  return 0;
}

void NET_ShutdownRecvSocket(NET_SOCKET_S* ctx) {
  if (ctx && ctx->sock >= 0) shutdown(ctx->sock, SHUT_RDWR);
}

void NET_CloseRecvSocket(NET_SOCKET_S* ctx) {
  if (!ctx) return;
  if (ctx->sock >= 0) {
    if (ctx->multicast)
      WQP_DropMulticast(ctx->sock, ctx->local_ip, ctx->local_port, ctx->remote_ip, ctx->remote_port);
    WQP_CloseSocket(ctx->sock);
  }
  NET_ClearSocket(ctx);
}

uint32_t NET_UdpRecvMsg(int sock, uint8_t* buf, uint32_t* len) {
  *len = 0;
  if (wait_readable(sock, kUdpWaitMs) <= 0) return 0;
  // MSG_TRUNC reports the datagram's real size: a datagram larger than the
  // buffer arrives cut and is dropped rather than handed on corrupt.
  const ssize_t n = recv(sock, buf, NET_RECV_MAX, MSG_TRUNC | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_RECVFROM failed");
    return NET_ERR_RECV;
  }
  if (n == 0) {
    // An empty datagram is skipped: anyone able to send one to the port
    // would otherwise end its receive thread. A shut-down socket also reads
    // 0, but only while the port is closing, which the caller checks.
    PLAYER_LOG(PLAYER_LOG_WARN, "WQP_RECVFROM zero");
    return 0;
  }
  if (static_cast<size_t>(n) > NET_RECV_MAX) {
    PLAYER_LOG(PLAYER_LOG_WARN, "datagram of %zd bytes exceeds %u, dropped", n, NET_RECV_MAX);
    return 0;
  }
  *len = static_cast<uint32_t>(n);
  return 0;
}

uint32_t NET_RecvPacket(NET_SOCKET_S* ctx, uint8_t* buf, uint32_t* len) {
  if (!ctx || ctx->transport != 0) return 0;
  const uint32_t rc = NET_UdpRecvMsg(ctx->sock, buf, len);
  if (rc != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "NET_UdpRecvMsg failed");
  return rc;
}

uint32_t NET_TcpRecvMsg(int sock, uint8_t* buf, uint32_t room, uint32_t* len) {
  *len = 0;
  const int w = wait_readable(sock, kTcpWaitMs);
  if (w <= 0) return 0;
  if (room > NET_RECV_MAX) room = NET_RECV_MAX;
  if (room == 0) return 0;
  const ssize_t n = recv(sock, buf, room, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    PLAYER_LOG(PLAYER_LOG_ERROR, "NET_TcpRecvMsg failed");
    return NET_ERR_RECV;
  }
  if (n == 0) {
    PLAYER_LOG(PLAYER_LOG_WARN, "WQP_RECVFROM zero");
    return NET_ERR_CLOSED;
  }
  *len = static_cast<uint32_t>(n);
  return 0;
}

namespace {
int64_t elapsed_ms(int64_t sec, int32_t ms, const timeval& now) {
  return (static_cast<int64_t>(now.tv_sec) - sec) * 1000 + (static_cast<int64_t>(now.tv_usec) - ms);
}

// The tenth of a second of the clock that `now_ms` falls in.
int64_t tenth_of(int64_t now_ms) { return now_ms / 100; }
}  // namespace

void NET_StartByteWindow(PLAYER_STAT_S* st) {
  // Tenth -1: a slot no byte was counted in.
  for (int i = 0; i < PLAYER_STAT_S::kByteTenths; ++i) {
    st->byte_tenth[i].store(-1, std::memory_order_relaxed);
    st->byte_slots[i].store(0, std::memory_order_relaxed);
  }
}

void NET_StartPacketWindow(PLAYER_STAT_S* st) {
  timeval now;
  WQP_GetTimeOfDay(&now, nullptr);
  st->pkt_win_sec = now.tv_sec;
  st->pkt_win_ms = static_cast<int32_t>(now.tv_usec);
}

uint32_t NET_StatByteRate(uint32_t bytes, PLAYER_STAT_S* st) {
  const int64_t tenth = tenth_of(pelora::clock().now_ms());
  const int slot = static_cast<int>(tenth % PLAYER_STAT_S::kByteTenths);
  if (st->byte_tenth[slot].load(std::memory_order_relaxed) != tenth) {
    // A slot is emptied before it is marked as the new tenth's, so a reader
    // that sees the new tenth never adds the old one's bytes to it (a reader
    // a tenth behind may count a few of the new bytes as old: a display value).
    st->byte_slots[slot].store(0, std::memory_order_relaxed);
    st->byte_tenth[slot].store(tenth, std::memory_order_release);
  }
  st->byte_slots[slot].fetch_add(bytes, std::memory_order_relaxed);
  return 0;
}

uint32_t NET_ByteRate(const PLAYER_STAT_S* st) {
  // The ten whole tenths before the current one: one second, ending at most
  // a tenth ago. A slot's tenth is checked, so silence reads as nothing.
  const int64_t now = tenth_of(pelora::clock().now_ms());
  uint64_t bytes = 0;
  for (int i = 0; i < PLAYER_STAT_S::kByteTenths; ++i) {
    const int64_t tenth = st->byte_tenth[i].load(std::memory_order_acquire);
    if (tenth >= now - 10 && tenth < now) bytes += st->byte_slots[i].load(std::memory_order_relaxed);
  }
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

uint32_t NET_StatFrame(PLAYER_STAT_S* st) {
  ++st->frame_slots[0];
  timeval now;
  WQP_GetTimeOfDay(&now, nullptr);
  if (elapsed_ms(st->pkt_win_sec, st->pkt_win_ms, now) <= 1000) return 0;
  uint32_t frames = 0, lost = 0;
  for (int i = 0; i < 5; ++i) {
    frames += st->frame_slots[i];
    lost += st->loss_slots[i];
  }
  st->frames_5s.store(frames, std::memory_order_relaxed);
  st->lost_5s.store(lost, std::memory_order_relaxed);
  for (int i = 4; i > 0; --i) {
    st->frame_slots[i] = st->frame_slots[i - 1];
    st->loss_slots[i] = st->loss_slots[i - 1];
  }
  st->frame_slots[0] = 0;
  st->loss_slots[0] = 0;
  st->pkt_win_sec = now.tv_sec;
  st->pkt_win_ms = static_cast<int32_t>(now.tv_usec);
  return 0;
}

uint32_t NET_StatLoss(PLAYER_STAT_S* st) {
  ++st->loss_slots[0];
  return 0;
}
