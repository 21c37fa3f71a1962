// Public face of the RTSP client: blocking start, stop, pause, scale and
// seek on top of the engine, the state reports, and the receiver of pictures
// that a device pushes to a local listening port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/thread_name.h"
#include "player/rm/rm_internal.h"
#include "player/rm/rm_poll_wake.h"
#include "player/rm/wqr_rm_ex.h"

namespace pelora::rm {

namespace {

constexpr int64_t kWaitMs = 10000;
constexpr int64_t kBindRetryMs = 10000;
constexpr int kBindAttempts = 3;
constexpr uint32_t kHeadMark = 0x77AA77AA;
constexpr uint32_t kTailMark = 0x77AB77AB;
constexpr size_t kPicBuf = RM_PICTURE_BUFFER_SIZE;

const float kScale[RM_SCALE_COUNT] = {-16, -8, -4, -2, -1, -0.5f, -0.25f, 0.25f, 0.5f, 1,    2,   4,
                                      8,   16, 202, 204, 208, 216, -202, -204, -208, -216, 301};

struct Channel {
  // Hand-off between a blocked caller and the engine's report.
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
  bool has_report = false;
  uint32_t last_report = 0;
  // Pushed-picture receiver.
  std::mutex pic_mu;
  bool listening = false;
  int pic_sock = -1;
  std::vector<uint8_t> buf;
  size_t fill = 0;
  in_addr peer{};  // the only address allowed to push pictures
};

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

class Client {
 public:
  explicit Client(uint32_t n) : count(n), channels(n) {}
  ~Client() { stop(); }

  bool start() {
    if (!wake_.open()) return false;
    try {
      thread_ = std::thread([this] { picture_loop(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  void stop() {
    engine_shutdown();
    run_ = false;
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& c : channels)
      if (c.pic_sock >= 0) ::close(c.pic_sock), c.pic_sock = -1;
    wake_.close_all();
  }

  void wake() { wake_.wake(); }

  // Picture socket closes go through the picture thread, which alone polls them.
  void defer_close(int fd) { wake_.defer_close(fd); }

  uint32_t init_tcp_recv(uint16_t port, uint64_t n, const char* server);
  void uninit_tcp_recv(uint64_t n);

  const uint32_t count;
  std::vector<Channel> channels;
  std::atomic<QDRP_RM_STATE_REPORT_CB> state_cb{nullptr};
  std::atomic<QDRP_RM_DATA_CB> data_cb{nullptr};
  std::atomic<QDRP_RM_PICTURE_CB> picture_cb{nullptr};

 private:
  void picture_loop();
  uint32_t parse_tcp_data(uint64_t n, Channel& c);

  PollWake wake_;  // of the picture thread
  std::atomic<bool> run_{true};
  std::thread thread_;
};

std::mutex g_client_mu;
std::unique_ptr<Client> g_client;
std::atomic<Client*> g_client_ptr{nullptr};

Client* client() { return g_client_ptr.load(std::memory_order_acquire); }

uint32_t Client::init_tcp_recv(uint16_t port, uint64_t n, const char* server) {
  RM_LOG(4, "RM_InitTcpRecv");
  Channel& c = channels[n];
  std::vector<uint8_t> buf;
  try {
    buf.assign(kPicBuf, 0);
  } catch (...) {
    return WQR_COMMON_NO_MEMORY;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return WQR_COMMON_FAILED;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool bound = false;
  for (int i = 0; i < kBindAttempts && !bound; ++i) {
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!bound) pelora::clock().sleep_ms(kBindRetryMs);
  }
  if (!bound || ::listen(fd, 10) != 0) {
    ::close(fd);
    return WQR_COMMON_FAILED;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> g(c.pic_mu);
    if (c.pic_sock >= 0) defer_close(c.pic_sock);
    c.pic_sock = fd;
    c.listening = true;
    c.fill = 0;
    c.buf.swap(buf);
    inet_pton(AF_INET, server, &c.peer);
  }
  wake();
  return 0;
}

void Client::uninit_tcp_recv(uint64_t n) {
  Channel& c = channels[n];
  std::lock_guard<std::mutex> g(c.pic_mu);
  if (c.pic_sock >= 0) defer_close(c.pic_sock);
  c.pic_sock = -1;
  std::vector<uint8_t>().swap(c.buf);
  c.fill = 0;
  c.listening = false;
  RM_LOG(2, "UnInit Tcp Data Recv");
}

void Client::picture_loop() {
  pelora::set_thread_name("RM_TcpDataRcvProc");
  std::vector<pollfd> fds;
  std::vector<uint64_t> who;
  while (run_) {
    wake_.flush_closes();
    fds.clear();
    who.clear();
    fds.push_back(wake_.entry());
    who.push_back(UINT64_MAX);
    for (uint64_t i = 0; i < count; ++i) {
      std::lock_guard<std::mutex> g(channels[i].pic_mu);
      if (channels[i].pic_sock >= 0) {
        fds.push_back({channels[i].pic_sock, POLLIN, 0});
        who.push_back(i);
      }
    }
    if (!wake_.poll(fds, 500)) continue;
    for (size_t k = 1; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      const uint64_t n = who[k];
      Channel& c = channels[n];
      bool stop_session = false;
      {
        std::lock_guard<std::mutex> g(c.pic_mu);
        if (c.pic_sock != fds[k].fd) continue;  // released meanwhile
        if (c.listening) {
          sockaddr_in peer{};
          socklen_t pl = sizeof peer;
          const int a = ::accept4(c.pic_sock, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (a < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
              stop_session = true;
          } else if (peer.sin_addr.s_addr != c.peer.s_addr) {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            RM_LOG(4, "Picture connection from %s refused: not the session's server", ip);
            ::close(a);
          } else {
            ::close(c.pic_sock);
            c.pic_sock = a;
            c.listening = false;
          }
        } else if (parse_tcp_data(n, c) != 0) {
          stop_session = true;
        }
      }
      if (stop_session) RM_StopStream(n);
    }
  }
}

uint32_t Client::parse_tcp_data(uint64_t n, Channel& c) {
  uint8_t* b = c.buf.data();
  if (c.fill == kPicBuf) {
    RM_LOG(3, "Buffer For Tcp Data Full;Drop All Data");
    c.fill = 0;
  }
  const ssize_t got = ::recv(c.pic_sock, b + c.fill, kPicBuf - c.fill, 0);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    ::close(c.pic_sock);
    c.pic_sock = -1;
    return WQR_COMMON_FAILED;
  }
  if (got < 0) return 0;
  c.fill += static_cast<size_t>(got);
  auto move_to_start = [&](size_t from) {
    std::memmove(b, b + from, c.fill - from);
    c.fill -= from;
  };
  while (c.fill > 19) {
    size_t i = 0;
    bool found = false;
    for (; i + 3 < c.fill; ++i)
      if (be32(b + i) == kHeadMark) {
        found = true;
        break;
      }
    if (!found) {
      move_to_start(c.fill - 3);
      RM_LOG(3, "Drop Unknown Data [PackHead Lost]");
      break;
    }
    if (c.fill - i < 20) {
      if (i == 0) break;
      move_to_start(i);
      RM_LOG(3, "Drop Unknown Data proc1");
      break;
    }
    if (be32(b + i + 8) != 2) {
      RM_LOG(3, "Bad Packet[%ld:%ld] Drop It", static_cast<long>(be32(b + i + 8)), static_cast<long>(be32(b + i + 12)));
      std::memset(b + i, 0, 4);
      continue;
    }
    // The length comes from the wire: it must cover the two payload words and
    // the whole packet must fit the buffer.
    const uint64_t L = be32(b + i + 4);
    const uint64_t total = L + 16;
    if (L < 8 || total > kPicBuf) {
      RM_LOG(3, "Bad Packet Length[%lu], Drop It", static_cast<unsigned long>(L));
      std::memset(b + i, 0, 4);
      continue;
    }
    if (c.fill - i < total) {
      if (i == 0) break;
      move_to_start(i);
      RM_LOG(3, "Drop Unknown Data proc2");
      break;
    }
    if (be32(b + i + 8 + L) != kTailMark) {
      RM_LOG(3, "Bad Packet Tail, Drop It");
      std::memset(b + i, 0, 4);
      continue;
    }
    RM_JpegRelay(n, b + i, static_cast<uint32_t>(total));
    RM_LOG(1, "<<< One Jpeg Out >>> size:%d", static_cast<int>(total));
    move_to_start(static_cast<size_t>(i + total));
  }
  return 0;
}

// Waits for the engine's report on a channel; false when none came.
bool wait_report(Channel& c, uint32_t& report) {
  std::unique_lock<std::mutex> lk(c.mu);
  const bool got = clock_wait(lk, c.cv, kWaitMs, [&] { return c.has_report; });
  report = c.last_report;
  return got;
}

void set_waiting(Channel& c, bool on) {
  std::lock_guard<std::mutex> g(c.mu);
  c.waiting = on;
  c.has_report = false;
}

// Process-exit owner: stops the engine first (its reports reach the channels),
// then the picture thread.
struct ClientOwner {
  ~ClientOwner() {
    std::lock_guard<std::mutex> g(g_client_mu);
    if (g_client) g_client->stop();
  }
};

}  // namespace

}  // namespace pelora::rm

using namespace pelora::rm;

extern "C" {

float RM_ScaleValue(uint32_t i) { return i < RM_SCALE_COUNT ? kScale[i] : 0.0f; }

uint32_t QDRP_RM_Init(uint32_t count, QDRP_RM_STATE_REPORT_CB state_cb, QDRP_RM_DATA_CB data_cb,
                      QDRP_RM_PICTURE_CB picture_cb, QDRP_RM_LOG_CB log_cb) {
  static ClientOwner owner;
  if (count == 0) return WQR_COMMON_INVALID_PARAM;
  std::lock_guard<std::mutex> g(g_client_mu);
  if (g_client) {
    if (state_cb) g_client->state_cb = state_cb;
    if (data_cb) g_client->data_cb = data_cb;
    if (picture_cb) g_client->picture_cb = picture_cb;
    return WQR_COMMON_ALREADY_INIT;
  }
  set_log(log_cb);
  std::unique_ptr<Client> c;
  try {
    c = std::make_unique<Client>(count);
  } catch (...) {
    return WQR_COMMON_NO_MEMORY;
  }
  c->state_cb = state_cb;
  c->data_cb = data_cb;
  c->picture_cb = picture_cb;
  g_client = std::move(c);
  g_client_ptr.store(g_client.get(), std::memory_order_release);
  if (RM_Init(count, RM_StateReport, RM_DataRelay, log_cb) != 0 || !g_client->start()) {
    g_client_ptr.store(nullptr);
    g_client->stop();
    g_client.reset();
    return WQR_COMMON_FAILED;
  }
  RM_LOG(2, "QDRP_RM_Init Succeed");
  return 0;
}

uint32_t QDRP_RM_StartStreamEx(const char* url, uint32_t type, const char* local_ip, uint16_t port, uint32_t keep,
                               time_t begin, time_t end, uint32_t reserved, float speed, QDRP_RM_DATA_CB cb,
                               uint32_t describe, uint64_t* session_no, char* session_id) {
  Client* cl = client();
  if (!url || !local_ip || !session_no || !session_id || !cl) return WQR_COMMON_INVALID_PARAM;
  uint64_t n = 0;
  if (RM_SelectSession(&n) != 0) {
    RM_LOG(4, "RTSP Session Full!!! Close some for new session");
    return WQR_COMMON_FAILED;
  }
  Channel& c = cl->channels[n];
  set_waiting(c, true);
  RM_LOG(2, "Select Session[%ld] For New RTSP Connecting", static_cast<long>(n));
  if ((type == 4 || type == 5) && local_ip[0] == '\0') {
    RM_LOG(2, "Jpeg Send To LocalMachine[%d]", port);
    WQR_RTSP_SESSION_S tmp;
    tmp.request_url = url;
    char server[64] = "";
    uint16_t server_port = 0;
    uint32_t r = parse_user_password(tmp.request_url, tmp);
    if (r == 0) r = RM_ParseRtspUrlAddr(tmp.request_url.c_str(), server, &server_port);
    if (r == 0) r = cl->init_tcp_recv(port, n, server);
    if (r != 0) {
      RM_LOG(4, "Init Tcp Recv Error[Chl:%ld %s:%d]", static_cast<long>(n), server, port);
      release_reservation(n);
      set_waiting(c, false);
      return WQR_COMMON_FAILED;
    }
  }
  const uint32_t r = RM_CreateStreamTask(n, url, type, local_ip, port, begin, end, keep, speed, cb, describe);
  if (r != 0) {
    RM_LOG(4, "Create Stream Task[chl=%ld %s] Error", static_cast<long>(n), url);
    cl->uninit_tcp_recv(n);
    release_reservation(n);
    set_waiting(c, false);
    return r;
  }
  uint32_t report = 0;
  const bool got = wait_report(c, report);
  uint32_t result;
  if (got && report == WQR_REPORT_PLAY) {
    RM_LOG(2, "Start Stream Ok [chl=%ld Type=%u url:%s]", static_cast<long>(n), type, url);
    *session_no = n;
    RM_GetSessionID(n, session_id);
    result = 0;
  } else if (got && report == WQR_REPORT_STREAMNUM_FULL) {
    RM_LOG(4, "Start Stream Error [chl=%ld StreamNumFull]", static_cast<long>(n));
    result = WQR_COMMON_STREAMNUM_FULL;
  } else if (got && report == WQR_REPORT_SENDMSG_FAILED) {
    RM_LOG(4, "Start Stream Error [chl=%ld SndMsgFail]", static_cast<long>(n));
    result = WQR_COMMON_NET_FAILED;
  } else if (got && report == WQR_REPORT_TIMEOUT) {
    RM_LOG(4, "Start Stream Error [chl=%ld Net Timeout]", static_cast<long>(n));
    result = WQR_COMMON_NET_TIMEOUT;
  } else if (got && report == WQR_REPORT_ERROR) {
    RM_LOG(4, "Start Stream Error [chl=%ld ShakeError]", static_cast<long>(n));
    result = WQR_COMMON_SHAKE_ERROR;
  } else {
    RM_LOG(4, "Start Stream Error [chl=%ld state=%d]", static_cast<long>(n), got ? static_cast<int>(report) : -1);
    result = WQR_COMMON_FAILED;
    // The caller gets no session number: one that comes up later must not
    // stream on unowned.
    if (!got) abandon_start(n);
  }
  if (result != 0) cl->uninit_tcp_recv(n);
  set_waiting(c, false);
  RM_LOG(1, "QDRP_RM_StartStreamEx Done=%ld SessionNo:%ld/%s Type=%u Dest:%s:%d Speed:%f Time(%ld-%ld)",
         static_cast<long>(result), static_cast<long>(n), result == 0 ? session_id : "", type, local_ip, port,
         static_cast<double>(speed), static_cast<long>(begin), static_cast<long>(end));
  (void)reserved;
  return result;
}

uint32_t QDRP_RM_StopStream(uint64_t n) {
  Client* cl = client();
  if (!cl || n >= cl->count) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  Channel& c = cl->channels[n];
  set_waiting(c, true);
  uint32_t r = RM_StopStream(n);
  if (r != 0) {
    set_waiting(c, false);
    return r;
  }
  uint32_t report = 0;
  if (!wait_report(c, report))
    r = WQR_COMMON_FAILED;
  else if (report == WQR_REPORT_TEARDOWN)
    r = 0;
  else if (report == WQR_REPORT_SENDMSG_FAILED)
    r = WQR_COMMON_NET_FAILED;
  else if (report == WQR_REPORT_TIMEOUT)
    r = WQR_COMMON_NET_TIMEOUT;
  else if (report == WQR_REPORT_ERROR)
    r = WQR_COMMON_SHAKE_ERROR;
  else
    r = WQR_COMMON_FAILED;
  cl->uninit_tcp_recv(n);
  set_waiting(c, false);
  return r;
}

uint32_t QDRP_RM_PauseStream(uint64_t n) {
  Client* cl = client();
  if (!cl || n >= cl->count) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  Channel& c = cl->channels[n];
  set_waiting(c, true);
  uint32_t r = RM_ControlStream(n, 1, 0, 0);
  if (r == 0) {
    uint32_t report = 0;
    r = wait_report(c, report) && report == WQR_REPORT_PAUSE ? 0 : WQR_COMMON_FAILED;
  }
  set_waiting(c, false);
  return r;
}

uint32_t RM_ModePlayStream(uint64_t n, time_t t, float scale) {
  Client* cl = client();
  if (!cl || n >= cl->count) {
    RM_LOG(4, "Invalid Param [%ld] [%f]", static_cast<long>(n), static_cast<double>(scale));
    return WQR_COMMON_INVALID_PARAM;
  }
  Channel& c = cl->channels[n];
  set_waiting(c, true);
  uint32_t r = RM_ControlStream(n, 0, t, scale);
  if (r == WQR_COMMON_IN_PROCESS) {
    std::lock_guard<std::mutex> g(c.mu);
    if (c.last_report == WQR_REPORT_PLAY_END) {
      RM_LOG(2, "RM_SESSION_OVER, RM_ControlStream finish.");
      r = 0;
    }
  }
  if (r != 0 && r != WQR_COMMON_IN_PROCESS) {
    RM_LOG(4, "Control Stream Task[%ld] Error", static_cast<long>(n));
  } else if (r == 0) {
    uint32_t report = 0;
    const bool got = wait_report(c, report);
    if (!(got && report == WQR_REPORT_PLAY)) {
      RM_LOG(4, "Control Stream Error [%d]", got ? static_cast<int>(report) : -1);
      r = WQR_COMMON_FAILED;
    }
  }
  set_waiting(c, false);
  RM_LOG(1, "RM_ModePlayStream [ulSessionNo=%ld, fScale=%f, tiPlayTime=%ld]", static_cast<long>(n),
         static_cast<double>(scale), static_cast<long>(t));
  return r;
}

uint32_t QDRP_RM_SetScale(uint64_t n, uint32_t i) {
  Client* cl = client();
  if (!cl || n >= cl->count) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  if (i >= RM_SCALE_COUNT) {
    RM_LOG(4, "Invalid enScale [%u]", i);
    return WQR_COMMON_INVALID_PARAM;
  }
  return RM_ModePlayStream(n, 0, kScale[i]);
}

uint32_t QDRP_RM_SetPlayTime(uint64_t n, time_t t) {
  RM_LOG(2, "Session [%ld] PlayTime[%ld] ", static_cast<long>(n), static_cast<long>(t));
  return RM_ModePlayStream(n, t, 0);
}

uint32_t QDRP_RM_PlayStreamWithTime(uint64_t n, uint32_t i, time_t t) {
  Client* cl = client();
  if (!cl || n >= cl->count) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  if (i >= RM_SCALE_COUNT) {
    RM_LOG(4, "Invalid enScale [%u]", i);
    return WQR_COMMON_INVALID_PARAM;
  }
  const uint32_t r = RM_ModePlayStream(n, t, kScale[i]);
  if (r != 0) RM_LOG(4, "QDRP_RM_PlayStreamWithTime fail, error(%u)", r);
  return r;
}

void RM_StateReport(uint64_t n, uint32_t report) {
  Client* cl = client();
  if (!cl || n >= cl->count) return;
  Channel& c = cl->channels[n];
  {
    std::lock_guard<std::mutex> g(c.mu);
    if (c.waiting) {
      c.last_report = report;
      c.has_report = true;
      c.cv.notify_all();
      RM_LOG(1, "RM_StateReport Channel=%ld SetEvent[%u]", static_cast<long>(n), report);
      return;
    }
    if (report == WQR_REPORT_PLAY_END) c.last_report = report;
  }
  int code = -1;
  const char* name = nullptr;
  switch (report) {
    case WQR_REPORT_SENDMSG_FAILED: code = RM_SENDMSG_FAILED, name = "RM_SENDMSG_FAILED"; break;
    case WQR_REPORT_TIMEOUT: code = RM_SESSION_TIMEOUT, name = "RM_SESSION_TIMEOUT"; break;
    case WQR_REPORT_ERROR: code = RM_SESSION_ERROR, name = "RM_SESSION_ERROR"; break;
    case WQR_REPORT_STREAMNUM_FULL: code = RM_STREAMNUM_FULL, name = "RM_STREAMNUM_FULL"; break;
    case WQR_REPORT_PLAY_END: code = RM_SESSION_OVER, name = "RM_SESSION_OVER"; break;
    case WQR_REPORT_THIRD_STOP: code = RM_THIRD_STOP, name = "RM_THIRD_STOP"; break;
    default: RM_LOG(3, "[Warning] Session State[%u]", report); break;
  }
  // A closed session (also one torn down by the client itself) frees its picture receiver.
  if (code == RM_SENDMSG_FAILED || code == RM_SESSION_TIMEOUT || code == RM_SESSION_ERROR ||
      code == RM_STREAMNUM_FULL || report == WQR_REPORT_TEARDOWN)
    cl->uninit_tcp_recv(n);
  if (name) {
    RM_LOG(1, "%s", name);
    if (QDRP_RM_STATE_REPORT_CB cb = cl->state_cb.load()) cb(n, static_cast<uint32_t>(code));
  }
  RM_LOG(1, "RM_StateReport Channel=%ld ReportSubFunction[%u]", static_cast<long>(n), report);
}

void RM_DataRelay(uint64_t n, uint8_t* data, uint32_t len) {
  Client* cl = client();
  if (!cl) return;
  if (QDRP_RM_DATA_CB cb = cl->data_cb.load()) cb(n, data, len);
}

void RM_JpegRelay(uint64_t n, uint8_t* packet, uint32_t len) {
  Client* cl = client();
  if (!cl) return;
  if (QDRP_RM_PICTURE_CB cb = cl->picture_cb.load()) cb(n, packet, len);
}

}  // extern "C"
