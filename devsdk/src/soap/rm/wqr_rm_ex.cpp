// The device SDK's RTSP manager extension: blocking start and stop over the
// core's reports, the reports of sessions ending on their own, and the
// pushed-picture receiver (the player's, run with this module's names).
#include "devsdk/src/soap/rm/wqr_rm_ex.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "devsdk/src/soap/rm/xrm_internal.h"
#include "player/rm/rm_picture.h"
#include "player/rm/wqr_rm.h"

namespace pelora::xrm {

namespace {

constexpr int64_t kWaitMs = 10000;

using Channel = pelora::rm::ReportChannel;

uint32_t stop_core(uint64_t n) { return XRM_StopStream(n); }

pelora::rm::PictureReceiver::Hooks picture_hooks() {
  pelora::rm::PictureReceiver::Hooks h;
  h.relay = XRM_JpegRelay;
  h.stop = stop_core;
  h.log = &log;
  h.thread_name = "XRM_TcpDataRcvProc";
  h.init_text = "XRM_InitTcpRecv";
  return h;
}

struct Extension {
  explicit Extension(uint64_t n) : count(n), channels(n), pictures(static_cast<uint32_t>(n), picture_hooks()) {}
  const uint64_t count;
  std::vector<Channel> channels;
  std::atomic<XOVRA_RM_STATE_CB> state_cb{nullptr};
  std::atomic<XOVRA_RM_DATA_CB> data_cb{nullptr};
  std::atomic<XOVRA_RM_DATA_CB> picture_cb{nullptr};
  pelora::rm::PictureReceiver pictures;
};

std::mutex g_ext_mu;
std::unique_ptr<Extension> g_ext;
std::atomic<Extension*> g_ext_ptr{nullptr};

Extension* ext() { return g_ext_ptr.load(std::memory_order_acquire); }

// Waits for the core's report on a channel; false when none came in 10 s.
bool wait_report(Channel& c, uint32_t& report) { return c.wait(kWaitMs, report); }

void set_waiting(Channel& c, bool on) { c.arm(on); }

// Process exit: the core stops first (its reports reach the channels), then
// the picture thread.
struct ExtensionOwner {
  ~ExtensionOwner() {
    shutdown();
    std::lock_guard<std::mutex> g(g_ext_mu);
    if (g_ext) g_ext->pictures.stop();
  }
};

}  // namespace

}  // namespace pelora::xrm

using namespace pelora::xrm;

extern "C" {

uint32_t XOVRA_RM_Init(uint64_t count, XOVRA_RM_STATE_CB state_cb, XOVRA_RM_DATA_CB data_cb,
                       XOVRA_RM_DATA_CB picture_cb, XRM_LOG_CB log_cb) {
  static ExtensionOwner owner;
  std::lock_guard<std::mutex> g(g_ext_mu);
  if (g_ext) return XRM_ALREADY_INIT;
  set_log(log_cb);
  std::unique_ptr<Extension> e;
  try {
    e = std::make_unique<Extension>(count);
  } catch (...) {
    return XRM_NO_MEMORY;
  }
  e->state_cb = state_cb;
  e->data_cb = data_cb;
  e->picture_cb = picture_cb;
  g_ext = std::move(e);
  g_ext_ptr.store(g_ext.get(), std::memory_order_release);
  if (XRM_Init(count, XRM_StateReport, XRM_DataRelay, log_cb) != 0 || !g_ext->pictures.start()) {
    g_ext_ptr.store(nullptr);
    shutdown();
    g_ext->pictures.stop();
    // The core cannot be started twice in a process: the extension stays
    // unusable, as its threads could not run.
    return XRM_FAILED;
  }
  XRM_LOG(2, "XOVRA_RM_Init Succeed");
  return 0;
}

uint32_t XOVRA_RM_StartStream(const char* url, uint32_t type, const char* local_ip, uint16_t port, uint32_t keep,
                              uint32_t* session_no, char* session_id) {
  Extension* e = ext();
  if (!url || !local_ip || !session_no || !session_id || !e) return XRM_INVALID_PARAM;
  uint64_t n = 0;
  if (XRM_GetFreeSession(&n) != 0) {
    XRM_LOG(4, "RTSP Session Full!");
    return XRM_FAILED;
  }
  Channel& c = e->channels[n];
  set_waiting(c, true);
  if ((type == XRM_STREAM_ZENTROV1_TCP || type == XRM_STREAM_ZENTROV2_TCP) && local_ip[0] == '\0') {
    // Pictures are pushed to us: only the session's server may connect.
    Session tmp;
    char server[64] = "";
    uint16_t server_port = 0;
    uint32_t r = XRM_RetrieveUserPass(url, tmp);
    if (r == 0) r = RM_ParseRtspUrlAddr(tmp.request_url.c_str(), server, &server_port);
    if (r == 0) r = XRM_InitTcpRecv(port, n, server);
    if (r != 0) {
      XRM_LOG(4, "XRM_InitTcpRecv error!");
      XRM_AbandonStart(n);
      set_waiting(c, false);
      return XRM_FAILED;
    }
  }
  // The caller's record is searched by this number from the receive threads.
  __atomic_store_n(session_no, static_cast<uint32_t>(n), __ATOMIC_RELEASE);
  const uint32_t r = XRM_CreateStreamTask(n, url, type, local_ip, port, keep);
  if (r != 0) {
    XRM_LOG(4, "XRM_CreateStreamTask error!");
    XRM_UnInitTcpRecv(n);
    XRM_AbandonStart(n);
    set_waiting(c, false);
    return r;
  }
  uint32_t report = 0;
  const bool got = wait_report(c, report);
  uint32_t result;
  if (got && report == XRM_REPORT_PLAY) {
    char id[64] = "";
    XRM_GetSessionID(n, id);
    std::memcpy(session_id, id, sizeof id);
    result = 0;
  } else if (got && report == XRM_REPORT_STREAMNUM_FULL) {
    XRM_LOG(4, "WQR_COMMON_STREAMNUM_FULL XOVRA_RM_StartStream");
    result = XOVRA_RM_STREAMNUM_FULL;
  } else if (got && report == XRM_REPORT_SENDMSG_FAILED) {
    XRM_LOG(4, "WQR_COMMON_NET_FAILED XOVRA_RM_StartStream");
    result = XOVRA_RM_NET_FAILED;
  } else if (got && report == XRM_REPORT_TIMEOUT) {
    XRM_LOG(4, "WQR_COMMON_NET_TIMEOUT XOVRA_RM_StartStream");
    result = XOVRA_RM_NET_TIMEOUT;
  } else if (got && report == XRM_REPORT_ERROR) {
    XRM_LOG(4, "WQR_COMMON_SHAKE_ERROR XOVRA_RM_StartStream");
    result = XOVRA_RM_SHAKE_ERROR;
  } else {
    XRM_LOG(4, "WQR_COMMON_FAILED XOVRA_RM_StartStream[%d]", got ? static_cast<int>(report) : -1);
    result = XRM_FAILED;
    // Nobody will stop a session that comes up after this: it must not
    // stream on unowned.
    if (!got) XRM_AbandonStart(n);
  }
  if (result != 0) XRM_UnInitTcpRecv(n);
  set_waiting(c, false);
  XRM_LOG(2, "XOVRA_RM_StartStream Done=%ld SessionNo:%ld/%s Type=%d Dest:%s:%d \r\n", static_cast<long>(result),
          static_cast<long>(n), result == 0 ? session_id : "", static_cast<int>(type), local_ip, port);
  return result;
}

uint32_t XOVRA_RM_StopStream(uint64_t n) {
  Extension* e = ext();
  if (!e || n >= e->count) {
    XRM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return XRM_INVALID_PARAM;
  }
  Channel& c = e->channels[n];
  set_waiting(c, true);
  uint32_t r = XRM_StopStream(n);
  if (r != 0) {
    set_waiting(c, false);
    return r;
  }
  uint32_t report = 0;
  const bool ended = wait_report(c, report);
  if (!ended)
    r = XRM_FAILED;
  else if (report == XRM_REPORT_TEARDOWN)
    r = 0;
  else if (report == XRM_REPORT_SENDMSG_FAILED)
    r = XOVRA_RM_NET_FAILED;
  else if (report == XRM_REPORT_TIMEOUT)
    r = XOVRA_RM_NET_TIMEOUT;
  else if (report == XRM_REPORT_ERROR)
    r = XOVRA_RM_SHAKE_ERROR;
  else
    r = XRM_FAILED;
  // The session ended and its connection is closed: once a callback still
  // delivering its last bytes is done, none comes.
  if (ended) pelora::xrm::wait_for_callbacks(n);
  XRM_UnInitTcpRecv(n);
  set_waiting(c, false);
  return r;
}

void XRM_StateReport(uint64_t n, uint32_t report) {
  Extension* e = ext();
  if (!e || n >= e->count) return;
  Channel& c = e->channels[n];
  if (c.post(report)) {
    XRM_LOG(1, "XRM_StateReport Channel=%ld SetEvent[%u]", static_cast<long>(n), report);
    return;
  }
  int code = -1;
  const char* name = nullptr;
  switch (report) {
    case XRM_REPORT_SENDMSG_FAILED: code = RM_SENDMSG_FAILED, name = "RM_SENDMSG_FAILED"; break;
    case XRM_REPORT_TIMEOUT: code = RM_SESSION_TIMEOUT, name = "RM_SESSION_TIMEOUT"; break;
    case XRM_REPORT_ERROR: code = RM_SESSION_ERROR, name = "RM_SESSION_ERROR"; break;
    case XRM_REPORT_STREAMNUM_FULL: code = RM_STREAMNUM_FULL, name = "RM_STREAMNUM_FULL"; break;
    case XRM_REPORT_TEARDOWN: break;
    default: XRM_LOG(3, "[Warning] Session State[%u]", report); break;
  }
  // A closed session (also one the core tore down itself) frees its picture receiver.
  if (name || report == XRM_REPORT_TEARDOWN) XRM_UnInitTcpRecv(n);
  if (name) {
    XRM_LOG(2, "%s", name);
    if (XOVRA_RM_STATE_CB cb = e->state_cb.load()) cb(n, static_cast<uint32_t>(code));
  }
  XRM_LOG(1, "XRM_StateReport Channel=%ld ReportSubFunction[%u]", static_cast<long>(n), report);
}

void XRM_DataRelay(uint64_t n, uint8_t* data, uint32_t len) {
  Extension* e = ext();
  if (!e) return;
  if (XOVRA_RM_DATA_CB cb = e->data_cb.load()) cb(n, data, len);
}

void XRM_JpegRelay(uint64_t n, uint8_t* packet, uint32_t len) {
  Extension* e = ext();
  if (!e) return;
  if (XOVRA_RM_DATA_CB cb = e->picture_cb.load()) cb(n, packet, len);
}

uint32_t XRM_InitTcpRecv(uint16_t port, uint64_t n, const char* server) {
  Extension* e = ext();
  if (!e || !server) return XRM_INVALID_PARAM;
  return e->pictures.init(port, n, server) == 0 ? 0 : XRM_FAILED;
}

void XRM_UnInitTcpRecv(uint64_t n) {
  Extension* e = ext();
  if (e) e->pictures.uninit(n);
}

}  // extern "C"
