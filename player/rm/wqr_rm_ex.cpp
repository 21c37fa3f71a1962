// Public face of the RTSP client: blocking start, stop, pause, scale and
// seek on top of the engine, the state reports, and the receiver of pictures
// that a device pushes to a local listening port.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "player/rm/rm_internal.h"
#include "player/rm/rm_picture.h"
#include "player/rm/wqr_rm_ex.h"

namespace pelora::rm {

namespace {

constexpr int64_t kWaitMs = 10000;

const float kScale[RM_SCALE_COUNT] = {-16, -8, -4, -2, -1, -0.5f, -0.25f, 0.25f, 0.5f, 1,    2,   4,
                                      8,   16, 202, 204, 208, 216, -202, -204, -208, -216, 301};

using Channel = ReportChannel;

PictureReceiver::Hooks picture_hooks() {
  PictureReceiver::Hooks h;
  h.relay = RM_JpegRelay;
  h.stop = RM_StopStream;
  h.log = &pelora::rm::log;
  h.thread_name = "RM_TcpDataRcvProc";
  h.init_text = "RM_InitTcpRecv";
  return h;
}

class Client {
 public:
  explicit Client(uint32_t n) : count(n), channels(n), pictures_(n, picture_hooks()) {}
  ~Client() { stop(); }

  bool start() { return pictures_.start(); }

  void stop() {
    engine_shutdown();
    pictures_.stop();
  }

  uint32_t init_tcp_recv(uint16_t port, uint64_t n, const char* server) { return pictures_.init(port, n, server); }
  void uninit_tcp_recv(uint64_t n) { pictures_.uninit(n); }

  const uint32_t count;
  std::vector<Channel> channels;
  std::atomic<QDRP_RM_STATE_REPORT_CB> state_cb{nullptr};
  std::atomic<QDRP_RM_DATA_CB> data_cb{nullptr};
  std::atomic<QDRP_RM_PICTURE_CB> picture_cb{nullptr};

 private:
  PictureReceiver pictures_;
};

std::mutex g_client_mu;
std::unique_ptr<Client> g_client;
std::atomic<Client*> g_client_ptr{nullptr};

Client* client() { return g_client_ptr.load(std::memory_order_acquire); }

bool wait_report(Channel& c, uint32_t& report) { return c.wait(kWaitMs, report); }

void set_waiting(Channel& c, bool on) { c.arm(on); }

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
  const bool ended = wait_report(c, report);
  if (!ended)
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
  // The session ended and its connection is closed: once a callback still
  // delivering its last bytes is done, none comes, and the caller may free
  // what its callback uses.
  if (ended) pelora::rm::wait_for_callbacks(n);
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
    if (c.last() == WQR_REPORT_PLAY_END) {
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
  if (c.post(report)) {
    RM_LOG(1, "RM_StateReport Channel=%ld SetEvent[%u]", static_cast<long>(n), report);
    return;
  }
  if (report == WQR_REPORT_PLAY_END) c.keep(report);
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
