// What the ONVIF Notify consumer ("MW_SDK_EVENT_Server") accepts on its
// port: each input is one connection's bytes. The first byte says whether
// they are sent as they are (request line and headers included) or as the
// body of a well-formed POST. A SOAP user with a live subscription at
// 127.0.0.1 stands ready, so Notify messages naming it reach the alarm
// report. The input is done when the server has closed the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/port_range.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/soap/mw_sdk_event_client.h"
#include "devsdk/src/soap/mw_sdk_soap.h"

namespace {

uint16_t free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  ::close(fd);
  return ntohs(a.sin_port);
}

// A connection to the server. A loaded machine may refuse a connect for a
// moment (no local port free, interrupted); a server that stopped listening
// is a fault and ends the run with its reason.
int connect_to_server(const sockaddr_in& to) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      std::perror("socket");
      std::abort();
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return fd;
    const int err = errno;
    ::close(fd);
    if (err == ECONNREFUSED || attempt == 100) {
      std::fprintf(stderr, "connect to the Notify consumer failed: %s\n", std::strerror(err));
      std::abort();
    }
    ::usleep(10000);
  }
}

struct Env {
  UserCB* user = nullptr;
  sockaddr_in to{};
  Env() {
    const MW_SDK_SCRAMBLE_S s = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&s);
    SDK_AllocContext();
    pelora::set_port_range("soap.52000", {free_tcp_port(), 1});
    if (SDK_InitCommon() != 0 || XPlayer_Init() != 0 || SOAP_Init() != 0 || MW_SDK_EVENT_ServerPort() == 0)
      std::abort();
    if (SDK_AddUserCB(&user) != 0) std::abort();
    user->u32Protocol = SDK_PROTOCOL_SOAP;
    user->lUserID = 1;
    std::strcpy(user->pstSoap->szSubscriptionRef, "http://127.0.0.1/onvif/Subscription?Idx=1");
    user->pstSoap->u32SubscribeId = 1;
    user->pstSoap->u32SubscribeState = MW_SDK_EVENT_TYPE_ALARM;
    std::strcpy(MW_SDK_LoginInfo(user)->szServerIP, "127.0.0.1");
    to.sin_family = AF_INET;
    to.sin_port = htons(MW_SDK_EVENT_ServerPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    bytes = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
  }
  const int fd = connect_to_server(env.to);
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may stop reading early
    at += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
  return 0;
}
