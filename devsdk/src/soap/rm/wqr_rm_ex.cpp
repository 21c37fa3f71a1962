// The device SDK's RTSP manager extension: blocking start and stop over the
// core's reports, the reports of sessions ending on their own, and the
// pushed-picture receiver (the player's blocking layer, run with this
// module's entry points and texts).
#include "devsdk/src/soap/rm/wqr_rm_ex.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "devsdk/src/soap/rm/xrm_internal.h"
#include "player/rm/rm_blocking.h"
#include "player/rm/rm_picture.h"

namespace pelora::xrm {

namespace {

namespace code = pelora::rm::code;
namespace report = pelora::rm::report;
static_assert(XRM_FAILED == code::kFailed && XOVRA_RM_NET_FAILED == code::kNetFailed &&
              XOVRA_RM_NET_TIMEOUT == code::kNetTimeout && XOVRA_RM_SHAKE_ERROR == code::kShakeError &&
              XOVRA_RM_STREAMNUM_FULL == code::kStreamNumFull);
static_assert(XRM_REPORT_TEARDOWN == report::kTeardown && XRM_REPORT_PLAY == report::kPlay &&
              XRM_REPORT_SENDMSG_FAILED == report::kSendFailed && XRM_REPORT_TIMEOUT == report::kTimeout &&
              XRM_REPORT_ERROR == report::kError && XRM_REPORT_STREAMNUM_FULL == report::kStreamNumFull);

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

pelora::rm::BlockingLayer::Hooks layer_hooks() {
  pelora::rm::BlockingLayer::Hooks h;
  h.select = XRM_GetFreeSession;
  h.release = XRM_AbandonStart;
  h.abandon = XRM_AbandonStart;
  h.stop = stop_session;
  h.session_id = XRM_GetSessionID;
  h.wait_for_callbacks = pelora::xrm::wait_for_callbacks;
  h.log = &log;
  h.state_text_level = 2;
  h.full_text = "WQR_COMMON_STREAMNUM_FULL XOVRA_RM_StartStream[%ld]";
  h.net_failed_text = "WQR_COMMON_NET_FAILED XOVRA_RM_StartStream[%ld]";
  h.timeout_text = "WQR_COMMON_NET_TIMEOUT XOVRA_RM_StartStream[%ld]";
  h.shake_text = "WQR_COMMON_SHAKE_ERROR XOVRA_RM_StartStream[%ld]";
  h.other_text = "WQR_COMMON_FAILED XOVRA_RM_StartStream[%ld][%d]";
  h.no_session_text = "RTSP Session Full!";
  h.picture_text = "XRM_InitTcpRecv error![%ld]";
  h.create_text = "XRM_CreateStreamTask error![%ld]";
  h.report_text = "XRM_StateReport";
  return h;
}

struct Extension {
  explicit Extension(uint64_t n) : count(n), layer(n, layer_hooks(), picture_hooks()) {}
  const uint64_t count;
  pelora::rm::BlockingLayer layer;
  std::atomic<XOVRA_RM_STATE_CB> state_cb{nullptr};
  std::atomic<XOVRA_RM_DATA_CB> data_cb{nullptr};
  std::atomic<XOVRA_RM_DATA_CB> picture_cb{nullptr};
};

std::mutex g_ext_mu;
std::unique_ptr<Extension> g_ext;
std::atomic<Extension*> g_ext_ptr{nullptr};

Extension* ext() { return g_ext_ptr.load(std::memory_order_acquire); }

// Process exit: the core stops first (its reports reach the channels), then
// the picture thread.
struct ExtensionOwner {
  ~ExtensionOwner() {
    shutdown();
    std::lock_guard<std::mutex> g(g_ext_mu);
    if (g_ext) g_ext->layer.stop_pictures();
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
  if (XRM_Init(count, XRM_StateReport, XRM_DataRelay, log_cb) != 0 || !g_ext->layer.start_pictures()) {
    g_ext_ptr.store(nullptr);
    shutdown();
    g_ext->layer.stop_pictures();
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
  const uint32_t result = e->layer.start(
      url, type, local_ip, port,
      [&](uint64_t picked) {
        // The caller's record is searched by this number from the receive threads.
        n = picked;
        __atomic_store_n(session_no, static_cast<uint32_t>(n), __ATOMIC_RELEASE);
      },
      [&](uint64_t picked) { return XRM_CreateStreamTask(picked, url, type, local_ip, port, keep); }, &n, session_id);
  XRM_LOG(2, "XOVRA_RM_StartStream Done=%ld SessionNo:%ld/%s Type=%d Dest:%s:%d \r\n", static_cast<long>(result),
          static_cast<long>(n), result == 0 ? session_id : "", static_cast<int>(type), local_ip, port);
  return result;
}

uint32_t XOVRA_RM_StopStream(uint64_t n) {
  Extension* e = ext();
  if (!e || !pelora::rm::number_in_range(n, e->count)) {
    XRM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return XRM_INVALID_PARAM;
  }
  return e->layer.stop(n);
}

void XRM_StateReport(uint64_t n, uint32_t report) {
  Extension* e = ext();
  if (!e) return;
  e->layer.report(n, report, e->state_cb.load());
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
  return e->layer.init_pictures(port, n, server) == 0 ? 0 : XRM_FAILED;
}

void XRM_UnInitTcpRecv(uint64_t n) {
  Extension* e = ext();
  if (e) e->layer.uninit_pictures(n);
}

}  // extern "C"
