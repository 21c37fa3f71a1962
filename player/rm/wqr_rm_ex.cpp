// Public face of the RTSP client: blocking start, stop, pause, scale and
// seek on top of the engine, the state reports, and the receiver of pictures
// that a device pushes to a local listening port.

#include <atomic>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "player/rm/rm_blocking.h"
#include "player/rm/rm_internal.h"
#include "player/rm/rm_picture.h"
#include "player/rm/wqr_rm_ex.h"

namespace pelora::rm {

namespace {

// How long PauseStream and ModePlayStream wait for the engine's report once their request is sent.
constexpr int64_t kWaitMs = 10000;

// These asserts pin the public codes to the numbers the shared blocking layer and reports use, so
// a renumbering fails the build.
static_assert(WQR_COMMON_FAILED == code::kFailed && WQR_COMMON_NET_FAILED == code::kNetFailed &&
              WQR_COMMON_NET_TIMEOUT == code::kNetTimeout && WQR_COMMON_SHAKE_ERROR == code::kShakeError &&
              WQR_COMMON_STREAMNUM_FULL == code::kStreamNumFull);
static_assert(WQR_REPORT_TEARDOWN == report::kTeardown && WQR_REPORT_PLAY == report::kPlay &&
              WQR_REPORT_SENDMSG_FAILED == report::kSendFailed && WQR_REPORT_TIMEOUT == report::kTimeout &&
              WQR_REPORT_ERROR == report::kError && WQR_REPORT_PLAY_END == report::kPlayEnd &&
              WQR_REPORT_STREAMNUM_FULL == report::kStreamNumFull && WQR_REPORT_THIRD_STOP == report::kThirdStop);
static_assert(RM_SENDMSG_FAILED == state_code::kSendFailed && RM_SESSION_TIMEOUT == state_code::kTimeout &&
              RM_SESSION_ERROR == state_code::kError && RM_STREAMNUM_FULL == state_code::kStreamNumFull &&
              RM_THIRD_STOP == state_code::kThirdStop && RM_SESSION_OVER == state_code::kSessionOver);

// Maps a scale index to the scale sent in PLAY. For example, index 0 gives -16, index 9 gives 1
// and index 14 gives 202.
const float kScale[RM_SCALE_COUNT] = {-16, -8, -4, -2, -1, -0.5f, -0.25f, 0.25f, 0.5f, 1,    2,   4,
                                      8,   16, 202, 204, 208, 216, -202, -204, -208, -216, 301};

using Channel = ReportChannel;

// The picture receiver passes each packet to RM_JpegRelay and stops a stream through
// RM_StopStream.
PictureReceiver::Hooks picture_hooks() {
  PictureReceiver::Hooks h;
  h.relay = RM_JpegRelay;
  h.stop = RM_StopStream;
  h.log = &pelora::rm::log;
  h.thread_name = "RM_TcpDataRcvProc";
  h.init_text = "RM_InitTcpRecv";
  return h;
}

// The blocking layer drives the engine only through these hooks: select a slot, release or abandon
// a reservation, stop, read the session id, and wait for callbacks.
BlockingLayer::Hooks layer_hooks() {
  BlockingLayer::Hooks h;
  h.select = RM_SelectSession;
  h.release = release_reservation;
  h.abandon = abandon_start;
  h.stop = stop_session;
  h.session_id = RM_GetSessionID;
  h.wait_for_callbacks = pelora::rm::wait_for_callbacks;
  h.log = &pelora::rm::log;
  return h;
}

// Holds the slot count, the blocking layer and the user callbacks. The callbacks are atomics so
// relays on engine threads can read them while a repeated QDRP_RM_Init replaces them.
class Client {
 public:
  explicit Client(uint32_t n) : count(n), layer(n, layer_hooks(), picture_hooks()) {}
  ~Client() { stop(); }

  bool start() { return layer.start_pictures(); }

  // Client's destructor and QDRP_RM_Init's failure path both stop in this order.
  void stop() {
    engine_shutdown();
    layer.stop_pictures();
  }

  const uint32_t count;
  BlockingLayer layer;
  std::atomic<QDRP_RM_STATE_REPORT_CB> state_cb{nullptr};
  std::atomic<QDRP_RM_DATA_CB> data_cb{nullptr};
  std::atomic<QDRP_RM_PICTURE_CB> picture_cb{nullptr};
};

std::mutex g_client_mu;
std::unique_ptr<Client> g_client;
// g_client owns the client under g_client_mu. g_client_ptr is published with release ordering so
// entry points and relays can read it through client() without the mutex.
std::atomic<Client*> g_client_ptr{nullptr};

Client* client() { return g_client_ptr.load(std::memory_order_acquire); }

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
  // Constructed on the first call, after g_client, so at exit it is destroyed first and can still
  // stop the client.
  static ClientOwner owner;
  if (count == 0) return WQR_COMMON_INVALID_PARAM;
  std::lock_guard<std::mutex> g(g_client_mu);
  // A repeated call only replaces callbacks given as non-null and answers ALREADY_INIT. The count
  // and log_cb are then ignored.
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
  // Published before RM_Init so the engine's reports and data find the client. On failure it is
  // unpublished before being stopped and freed.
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
  // Blocks inside the layer. The first lambda records the slot picked, for the log; the second
  // creates the engine task on it.
  const uint32_t result = cl->layer.start(
      url, type, local_ip, port, [&](uint64_t picked) { n = picked; },
      [&](uint64_t picked) {
        return RM_CreateStreamTask(picked, url, type, local_ip, port, begin, end, keep, speed, cb, describe);
      },
      session_no, session_id);
  if (result == 0) RM_LOG(2, "Start Stream Ok [chl=%ld Type=%u url:%s]", static_cast<long>(n), type, url);
  RM_LOG(1, "QDRP_RM_StartStreamEx Done=%ld SessionNo:%ld/%s Type=%u Dest:%s:%d Speed:%f Time(%ld-%ld)",
         static_cast<long>(result), static_cast<long>(n), result == 0 ? session_id : "", type, local_ip, port,
         static_cast<double>(speed), static_cast<long>(begin), static_cast<long>(end));
  (void)reserved;
  return result;
}

uint32_t QDRP_RM_StopStream(uint64_t n) {
  Client* cl = client();
  if (!cl || !number_in_range(n, cl->count)) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  return cl->layer.stop(n);
}

uint32_t QDRP_RM_PauseStream(uint64_t n) {
  Client* cl = client();
  if (!cl || !number_in_range(n, cl->count)) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  Channel& c = cl->layer.channel(n);
  // A caller of another number waits on the slot: this session has ended.
  if (!c.arm(n)) return WQR_COMMON_SHAKE_ERROR;
  uint32_t r = RM_ControlStream(n, 1, 0, 0);
  if (r == 0) {
    uint32_t report = 0;
    // Only a PAUSE report within kWaitMs is success; a timeout or any other report gives FAILED.
    // The channel is disarmed on every path.
    r = c.wait(kWaitMs, report) && report == WQR_REPORT_PAUSE ? 0 : WQR_COMMON_FAILED;
  }
  c.disarm(n);
  return r;
}

uint32_t RM_ModePlayStream(uint64_t n, time_t t, float scale) {
  Client* cl = client();
  if (!cl || !number_in_range(n, cl->count)) {
    RM_LOG(4, "Invalid Param [%ld] [%f]", static_cast<long>(n), static_cast<double>(scale));
    return WQR_COMMON_INVALID_PARAM;
  }
  Channel& c = cl->layer.channel(n);
  if (!c.arm(n)) return WQR_COMMON_SHAKE_ERROR;
  uint32_t r = RM_ControlStream(n, 0, t, scale);
  // WQR_COMMON_IN_PROCESS right after a PLAY_END report becomes 0. It then goes through the same
  // wait for a PLAY report as a sent request. Any other IN_PROCESS is returned without waiting.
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
    const bool got = c.wait(kWaitMs, report);
    if (!(got && report == WQR_REPORT_PLAY)) {
      RM_LOG(4, "Control Stream Error [%d]", got ? static_cast<int>(report) : -1);
      r = WQR_COMMON_FAILED;
    }
  }
  c.disarm(n);
  RM_LOG(1, "RM_ModePlayStream [ulSessionNo=%ld, fScale=%f, tiPlayTime=%ld]", static_cast<long>(n),
         static_cast<double>(scale), static_cast<long>(t));
  return r;
}

uint32_t QDRP_RM_SetScale(uint64_t n, uint32_t i) {
  Client* cl = client();
  if (!cl || !number_in_range(n, cl->count)) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  if (i >= RM_SCALE_COUNT) {
    RM_LOG(4, "Invalid enScale [%u]", i);
    return WQR_COMMON_INVALID_PARAM;
  }
  // Index checked here; time 0 keeps the play position.
  return RM_ModePlayStream(n, 0, kScale[i]);
}

uint32_t QDRP_RM_SetPlayTime(uint64_t n, time_t t) {
  RM_LOG(2, "Session [%ld] PlayTime[%ld] ", static_cast<long>(n), static_cast<long>(t));
  // Scale 0 keeps the session's scale. RM_ModePlayStream checks the number.
  return RM_ModePlayStream(n, t, 0);
}

uint32_t QDRP_RM_PlayStreamWithTime(uint64_t n, uint32_t i, time_t t) {
  Client* cl = client();
  if (!cl || !number_in_range(n, cl->count)) {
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

// The engine's report function. It passes each report to the layer along with the state callback
// current at that moment.
void RM_StateReport(uint64_t n, uint32_t report) {
  Client* cl = client();
  if (!cl || !number_in_range(n, cl->count)) return;
  cl->layer.report(n, report, cl->state_cb.load());
}

void RM_DataRelay(uint64_t n, uint8_t* data, uint32_t len) {
  Client* cl = client();
  if (!cl) return;
  // Each call reads the callback afresh; nothing happens while it is unset.
  if (QDRP_RM_DATA_CB cb = cl->data_cb.load()) cb(n, data, len);
}

void RM_JpegRelay(uint64_t n, uint8_t* packet, uint32_t len) {
  Client* cl = client();
  if (!cl) return;
  // Same as RM_DataRelay, for pictures from the TCP receiver.
  if (QDRP_RM_PICTURE_CB cb = cl->picture_cb.load()) cb(n, packet, len);
}

}  // extern "C"
