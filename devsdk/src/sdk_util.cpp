/*
 * Gathers the device SDK's network and time helpers. Address text is parsed through parse_ipv4,
 * which keeps the bytes in written order so each converter can pack them its own way. The local
 * address is learned from a non-blocking TCP connect bounded by wait_writable and pelora::clock(),
 * and port probes bind ports two apart until one succeeds. Time converters map tagSYRVEXTime
 * fields to and from epoch seconds as UTC or local time, and the remaining functions are thin
 * wrappers or stubs that return 0.
 */
#include "devsdk/src/sdk_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <chrono>

#include "common/clock.h"
#include "devsdk/src/sdk_log.h"

namespace {

constexpr int64_t kLocalIpWaitMs = 3000;

// Parses dotted IPv4 text into its four bytes, first number first.
bool parse_ipv4(const char* pcIp, uint8_t abyOut[4]) {
  if (pcIp == nullptr || pcIp[0] == '\0') return false;
  in_addr stAddr{};
  if (inet_pton(AF_INET, pcIp, &stAddr) != 1) return false;
  memcpy(abyOut, &stAddr.s_addr, 4);
  return true;
}

// Waits until the socket is writable or the clock's deadline passed.
bool wait_writable(int fd, int64_t llMs) {
  const int64_t llDeadline = pelora::clock().now_ms() + llMs;
  for (;;) {
    const int64_t llLeft = llDeadline - pelora::clock().now_ms();
    if (llLeft <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    // Each poll waits at most the slice the clock gives for the time left, and at least 1 ms. A
    // slice that ends with nothing ready, or an EINTR, loops back to recheck the deadline.
    const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(pelora::clock().real_slice(llLeft));
    pollfd stPfd{fd, POLLOUT, 0};
    const int r = poll(&stPfd, 1, static_cast<int>(std::max<int64_t>(1, slice.count())));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

extern "C" {

// Decided at compile time from std::endian, with no run-time probe.
int32_t SDK_IsBigEndian(void) { return std::endian::native == std::endian::big ? 1 : 0; }

uint32_t SDK_GetLocalIP(const char* pcDevIp, uint16_t usPort) {
  uint8_t abyIp[4];
  if (!parse_ipv4(pcDevIp, abyIp)) return SDK_INVALID_IP;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    SDK_WriteLog(static_cast<uint32_t>(fd), __FILE__, __LINE__, "socket failed: %s", strerror(errno));
    return SDK_INVALID_IP;
  }
  const int lOn = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &lOn, sizeof(lOn)) != 0) {
    SDK_WriteLog(3, __FILE__, __LINE__, "setsockopt failed");
    close(fd);
    return SDK_INVALID_IP;
  }
  // A non-blocking connect lets the 3 s limit apply instead of the kernel's own connect timeout.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  sockaddr_in stDev{};
  stDev.sin_family = AF_INET;
  stDev.sin_port = htons(usPort);
  memcpy(&stDev.sin_addr.s_addr, abyIp, 4);
  bool bOk = connect(fd, reinterpret_cast<sockaddr*>(&stDev), sizeof(stDev)) == 0;
  // On a non-blocking socket, EINPROGRESS followed by writability is the success path; SO_ERROR
  // then tells whether the connection was actually made.
  if (!bOk && errno == EINPROGRESS && wait_writable(fd, kLocalIpWaitMs)) {
    int lErr = 0;
    socklen_t ulLen = sizeof(lErr);
    bOk = getsockopt(fd, SOL_SOCKET, SO_ERROR, &lErr, &ulLen) == 0 && lErr == 0;
    if (lErr != 0) errno = lErr;
  }
  if (!bOk) {
    SDK_WriteLog(3, __FILE__, __LINE__, "connect failed");
    close(fd);
    return SDK_INVALID_IP;
  }
  // No data is sent: getsockname reports the source address the kernel chose for the route to the
  // device.
  sockaddr_in stLocal{};
  socklen_t ulLen = sizeof(stLocal);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&stLocal), &ulLen) != 0) {
    SDK_WriteLog(3, __FILE__, __LINE__, "getsockname failed");
    close(fd);
    return SDK_INVALID_IP;
  }
  close(fd);
  // The result is in host order, unlike SDK_ResolveIPv4's network-order result.
  return ntohl(stLocal.sin_addr.s_addr);
}

uint32_t SDK_GetLocalIp(const char* pcDevIp, uint16_t usPort) { return SDK_GetLocalIP(pcDevIp, usPort); }

uint32_t SDK_BindFreePort(uint32_t u32Kind, uint16_t usStart, uint16_t usEnd, uint16_t* pusPort, int32_t* plSock) {
  if (pusPort == nullptr || plSock == nullptr) {
    SDK_WriteLog(5, __FILE__, __LINE__, "parameter is null");
    return 5;
  }
  int fd = -1;
  // Any kind other than 0 or 1 leaves fd at -1 and returns 9.
  if (u32Kind == 0) fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (u32Kind == 1) fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    SDK_WriteLog(9, __FILE__, __LINE__, "create socket failed");
    return 9;
  }
  // A TCP port left in TIME_WAIT is free to listen on again. For UDP the
  // option would let the probe share a port another socket holds with it,
  // which the player's own bind (without it) is then refused.
  const int lOn = 1;
  if (u32Kind == 1 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &lOn, sizeof(lOn)) != 0)
    SDK_WriteLog(9, __FILE__, __LINE__, "Set SO_EXCLUSIVEADDRUSE : ON fail");
  uint32_t u32Port = usStart;
  for (;;) {
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    stAddr.sin_port = htons(static_cast<uint16_t>(u32Port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0) {
      *pusPort = static_cast<uint16_t>(u32Port);
      *plSock = fd;
      // On success the caller owns the bound socket and must close it.
      return 0;
    }
    u32Port += 2;
    // Example: start 5000 and end 5006 try 5000, 5002 and 5004. Start is tried even when it is not
    // below end, and the 32-bit counter cannot wrap before this test.
    if (u32Port >= usEnd) break;
  }
  close(fd);
  return 9;
}

uint32_t SDK_GetFreeXpPort(uint32_t u32Kind, uint16_t usStart, uint16_t usEnd, uint16_t* pusPort) {
  if (pusPort == nullptr) {
    SDK_WriteLog(5, __FILE__, __LINE__, "parameter is null");
    return 5;
  }
  int32_t lSock = -1;
  const uint32_t u32Ret = SDK_BindFreePort(u32Kind, usStart, usEnd, pusPort, &lSock);
  // The port is known free only at probe time; once the socket is closed, another socket can take
  // it.
  if (u32Ret == 0) close(lSock);
  return u32Ret;
}

void SDK_TimeToSec(const tagSYRVEXTime* pstTime, uint32_t* pu32Sec, uint32_t u32Flag) {
  if (pstTime == nullptr || pu32Sec == nullptr) return;
  struct tm stTm {};
  stTm.tm_year = static_cast<int>(pstTime->dwYear) - 1900;
  stTm.tm_mon = static_cast<int>(pstTime->dwMonth) - 1;
  stTm.tm_mday = static_cast<int>(pstTime->dwDay);
  stTm.tm_hour = static_cast<int>(pstTime->dwHour);
  stTm.tm_min = static_cast<int>(pstTime->dwMinute);
  stTm.tm_sec = static_cast<int>(pstTime->dwSecond);
  stTm.tm_isdst = -1;  // the zone's rules decide daylight saving
  // Flag 1 reads the fields as UTC through timegm, and anything else uses mktime's local time. The
  // time_t result is truncated to 32 bits.
  const time_t t = u32Flag == 1 ? timegm(&stTm) : mktime(&stTm);
  *pu32Sec = static_cast<uint32_t>(t);
}

void SDK_SecToTime(uint32_t u32Sec, tagSYRVEXTime* pstTime, uint32_t u32Flag) {
  if (pstTime == nullptr) return;
  const time_t t = static_cast<time_t>(u32Sec);
  struct tm stTm {};
  const struct tm* pstTm = u32Flag == 1 ? gmtime_r(&t, &stTm) : localtime_r(&t, &stTm);
  // If the conversion fails, the output struct is left untouched.
  if (pstTm == nullptr) return;
  pstTime->dwYear = static_cast<uint32_t>(stTm.tm_year + 1900);
  pstTime->dwMonth = static_cast<uint32_t>(stTm.tm_mon + 1);
  pstTime->dwDay = static_cast<uint32_t>(stTm.tm_mday);
  pstTime->dwHour = static_cast<uint32_t>(stTm.tm_hour);
  pstTime->dwMinute = static_cast<uint32_t>(stTm.tm_min);
  pstTime->dwSecond = static_cast<uint32_t>(stTm.tm_sec);
}

int32_t SDK_ResolveIPv4(const char* pcHost, uint32_t* pu32Addr) {
  if (pcHost == nullptr || pu32Addr == nullptr) return 0;
  in_addr stAddr{};
  // Dotted text skips name resolution entirely.
  if (inet_pton(AF_INET, pcHost, &stAddr) == 1) {
    *pu32Addr = stAddr.s_addr;
    return 1;
  }
  addrinfo stHints{};
  stHints.ai_family = AF_INET;
  stHints.ai_socktype = SOCK_STREAM;
  addrinfo* pstRes = nullptr;
  if (getaddrinfo(pcHost, nullptr, &stHints, &pstRes) != 0 || pstRes == nullptr) return 0;
  *pu32Addr = reinterpret_cast<const sockaddr_in*>(pstRes->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(pstRes);
  return 1;
}

void SDK_IPStrToInt(const char* pcIp, uint32_t* pu32Ip) {
  if (pu32Ip == nullptr) return;
  uint8_t b[4];
  *pu32Ip = parse_ipv4(pcIp, b) ? (b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24)) : 0;
}

void SDK_IPStrToIntBE(const char* pcIp, uint32_t* pu32Ip) {
  if (pu32Ip == nullptr) return;
  uint8_t b[4];
  *pu32Ip = parse_ipv4(pcIp, b) ? ((static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]) : 0;
}

int32_t SDK_IntToIPStr(uint32_t u32Ip, char* pcIp) {
  if (pcIp == nullptr) return 0;
  return snprintf(pcIp, 16, "%u.%u.%u.%u", (u32Ip >> 24) & 0xFF, (u32Ip >> 16) & 0xFF, (u32Ip >> 8) & 0xFF,
                  u32Ip & 0xFF);
}

void SDK_IpToStr(uint32_t u32Ip, char* pcIp) { SDK_IntToIPStr(u32Ip, pcIp); }

int32_t SDK_ThreadCreate(pthread_t* pThread, void* (*pfnStart)(void*), void* pArg) {
  return pthread_create(pThread, nullptr, pfnStart, pArg);
}

int32_t SDK_Sleep(uint32_t u32Ms) {
  pelora::clock().sleep_ms(u32Ms);
  return 0;
}

int32_t XPlayer_StartPlay(uint32_t u32Port) {
  (void)u32Port;
  // Both player calls ignore their arguments and report success.
  return 0;
}

int32_t XPlayer_SetPlayWnd(uint32_t u32Port, uintptr_t ulWnd) {
  (void)u32Port;
  (void)ulWnd;
  return 0;
}

}  // extern "C"
