/*
 * Keeps a fixed table of TUCL_MAX_CONN connection records behind one mutex, keyed by llKeySocket,
 * so that a socket leads back to its receive callback. TUCL_Connect opens a non-blocking IPv4
 * socket and waits for the connect against the injectable clock. It then puts the socket back in
 * blocking mode and copies the caller's record into the first free slot. TUCL_HandleMsg copies the
 * matching slot under the lock, polls without the lock, and calls the copied callback with one
 * read or with a close report. TUCL_CloseConnect clears the slot and closes the socket under the
 * lock, while TUCL_SendData works on the descriptor alone and never touches the table.
 */
#include "devsdk/src/vmp_link/tucl.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "common/clock.h"

namespace {

// Guards every read and write of g_astSlots; a slot whose llKeySocket is 0 counts as free.
std::mutex g_tableMu;
TUCL_ConnInfo g_astSlots[TUCL_MAX_CONN];

constexpr uint32_t kDefaultConnectMs = 3000;
// Only sends that move no bytes count toward this limit, and a later successful send does not
// reset the count.
constexpr int kSendTries = 5;
constexpr int64_t kSendPauseMs = 5;

bool set_nonblocking(int fd, bool on) {
  int lOn = on ? 1 : 0;
  // FIONBIO turns non-blocking mode on for a nonzero argument and off for zero.
  return ioctl(fd, FIONBIO, &lOn) == 0;
}

// Connect bounded by the injectable clock: the wait polls in short real
// slices so a test clock that jumps is noticed.
bool connect_within(int fd, const sockaddr_in& stAddr, uint32_t u32Ms) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&stAddr), sizeof(stAddr)) == 0) return true;
  // EINPROGRESS is the normal answer of a non-blocking connect; any other errno is a real failure.
  if (errno != EINPROGRESS) return false;
  pelora::Clock& clk = pelora::clock();
  const int64_t llDeadline = clk.now_ms() + u32Ms;
  for (;;) {
    const int64_t llLeft = llDeadline - clk.now_ms();
    if (llLeft <= 0) return false;
    // Each poll waits at most 50 ms of real time, or less if the clock's real_slice of the
    // remaining time is shorter, and the deadline is then checked again on the clock.
    const auto slice = std::min<std::chrono::microseconds>(clk.real_slice(llLeft), std::chrono::milliseconds(50));
    pollfd stPoll{fd, POLLOUT, 0};
    // Microseconds become milliseconds with a floor of 1, so a slice of 700 us polls for 1 ms
    // instead of 0 ms and the loop does not spin.
    const int lRet = poll(&stPoll, 1, static_cast<int>(std::max<int64_t>(1, slice.count() / 1000)));
    // EINTR and a poll timeout both go around the loop again.
    if (lRet < 0 && errno != EINTR) return false;
    if (lRet > 0) {
      int lErr = 0;
      socklen_t ulLen = sizeof(lErr);
      // Becoming writable only means the attempt ended; SO_ERROR tells whether it succeeded.
      return getsockopt(fd, SOL_SOCKET, SO_ERROR, &lErr, &ulLen) == 0 && lErr == 0;
    }
  }
}

}  // namespace

extern "C" {

uint32_t TUCL_Connect(TUCL_ConnInfo* pstConn) {
  if (pstConn == nullptr) return TUCL_E_NULL;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return TUCL_E_SOCKET;
  if (!set_nonblocking(fd, true)) {
    close(fd);
    return TUCL_E_SOCK_MODE;
  }
  sockaddr_in stAddr{};
  stAddr.sin_family = AF_INET;
  // Port and address are already in network order and are copied without conversion, and only the
  // low 32 bits of u64Addr are used.
  stAddr.sin_port = pstConn->usPort;
  stAddr.sin_addr.s_addr = static_cast<uint32_t>(pstConn->u64Addr);
  const uint32_t u32Ms = pstConn->u32ConnTimeout != 0 ? pstConn->u32ConnTimeout : kDefaultConnectMs;
  if (!connect_within(fd, stAddr, u32Ms)) {
    close(fd);
    return TUCL_E_CONNECT;
  }
  // Back to blocking mode: sends pass MSG_DONTWAIT and reads are polled.
  if (!set_nonblocking(fd, false)) {
    close(fd);
    return TUCL_E_SOCK_MODE;
  }
  {
    std::lock_guard<std::mutex> lk(g_tableMu);
    TUCL_ConnInfo* pstSlot = nullptr;
    for (auto& stSlot : g_astSlots) {
      // Takes the first free slot; if the table is full, pstSlot stays null.
      if (stSlot.llKeySocket == 0) {
        pstSlot = &stSlot;
        break;
      }
    }
    if (pstSlot == nullptr) {
      // A connection nobody could read is refused rather than reported made.
      close(fd);
      return TUCL_E_CONNECT;
    }
    *pstSlot = *pstConn;
    pstSlot->llSocket = fd;
    pstSlot->llKeySocket = fd;
  }
  pstConn->llSocket = fd;
  pstConn->llKeySocket = fd;
  return TUCL_OK;
}

uint32_t TUCL_CloseConnect(TUCL_ConnInfo* pstConn) {
  if (pstConn == nullptr) return TUCL_E_NULL;
  const int64_t llSock = pstConn->llKeySocket;
  // A record that was never connected, or is already closed, is a no-op that returns TUCL_OK.
  if (llSock <= 0) return TUCL_OK;
  {
    // The slot is cleared before the descriptor can be reused by a new connect.
    std::lock_guard<std::mutex> lk(g_tableMu);
    for (auto& stSlot : g_astSlots) {
      if (stSlot.llKeySocket == llSock) {
        stSlot = TUCL_ConnInfo{};
        break;
      }
    }
    close(static_cast<int>(llSock));
  }
  pstConn->llSocket = 0;
  pstConn->llKeySocket = 0;
  return TUCL_OK;
}

uint32_t TUCL_HandleMsg(uint32_t u32TimeoutMs, TUCL_ConnInfo* pstConn) {
  if (pstConn == nullptr) return TUCL_E_NULL;
  const int64_t llSock = pstConn->llKeySocket;
  // Stays zeroed when no slot matches; pfnRecv is then null, so any data is read and dropped.
  TUCL_ConnInfo stCopy{};
  {
    std::lock_guard<std::mutex> lk(g_tableMu);
    for (const auto& stSlot : g_astSlots) {
      // The callback later runs on this copy after the lock is released, so it may call TUCL
      // functions that take g_tableMu.
      if (llSock > 0 && stSlot.llKeySocket == llSock) {
        stCopy = stSlot;
        break;
      }
    }
  }
  if (llSock <= 0) return TUCL_E_POLL;
  const int fd = static_cast<int>(llSock);
  pollfd stPoll{fd, POLLIN, 0};
  // Clamps to INT_MAX so that a timeout of 0xFFFFFFFF does not become -1, which poll treats as
  // waiting forever.
  const int lRet = poll(&stPoll, 1, static_cast<int>(std::min<uint32_t>(u32TimeoutMs, 0x7FFFFFFF)));
  if (lRet == 0) return TUCL_E_TIMEOUT;
  // An interrupted wait is reported as a timeout.
  if (lRet < 0) return errno == EINTR ? TUCL_E_TIMEOUT : TUCL_E_POLL;
  if ((stPoll.revents & POLLIN) == 0) return TUCL_OK;
  uint8_t abyBuf[TUCL_RECV_CHUNK];
  bool bClosed = false;
  int lPending = 0;
  // POLLIN with nothing pending means the peer closed; a failing FIONREAD is treated the same way.
  if (ioctl(fd, FIONREAD, &lPending) != 0 || lPending <= 0) {
    bClosed = true;
  } else {
    const ssize_t n = recv(fd, abyBuf, sizeof(abyBuf), MSG_DONTWAIT);
    if (n > 0) {
      if (stCopy.pfnRecv != nullptr) stCopy.pfnRecv(abyBuf, static_cast<uint32_t>(n), &stCopy, stCopy.pvUser);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      bClosed = true;
    }
  }
  // Only a registered callback hears of the close, and the slot stays taken until
  // TUCL_CloseConnect.
  if (bClosed && stCopy.pfnRecv != nullptr) {
    stCopy.u32State = TUCL_STATE_CLOSED;
    stCopy.pfnRecv(nullptr, 0, &stCopy, stCopy.pvUser);
  }
  return TUCL_OK;
}

uint32_t TUCL_SendData(TUCL_SendInfo* pstSend) {
  if (pstSend == nullptr) return TUCL_E_NULL;
  // A null buffer or a length of zero or less succeeds with nothing sent.
  if (pstSend->pbyData == nullptr || pstSend->lLen <= 0) return TUCL_OK;
  const int fd = static_cast<int>(pstSend->llSocket);
  int32_t lSent = 0;
  int lFails = 0;
  while (lSent < pstSend->lLen) {
    const ssize_t n = send(fd, pstSend->pbyData + lSent, static_cast<size_t>(pstSend->lLen - lSent),
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      lSent += static_cast<int32_t>(n);
      continue;
    }
    if (++lFails >= kSendTries) {
      // For example, if 100 of 300 bytes went out before the fifth failure, lLen becomes 100.
      pstSend->lLen = lSent;
      return TUCL_E_SEND;
    }
    // Sleeps through the injectable clock, so a test clock can skip the pause.
    pelora::clock().sleep_ms(kSendPauseMs);
  }
  return TUCL_OK;
}

uint32_t TUCL_UsedSlots(void) {
  std::lock_guard<std::mutex> lk(g_tableMu);
  return static_cast<uint32_t>(
      std::count_if(std::begin(g_astSlots), std::end(g_astSlots), [](const TUCL_ConnInfo& s) { return s.llKeySocket != 0; }));
}

}  // extern "C"
