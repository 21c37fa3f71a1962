// The device SDK's RTSP core: SETUP on the URL (no DESCRIBE), PLAY, then
// OPTIONS every 10 s or one keep-stream ANNOUNCE, on the engine machinery
// (slots, threads, splitting, sending) it shares with the player's client.
#include "devsdk/src/soap/rm/wqr_rm.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "devsdk/src/soap/rm/xrm_internal.h"
#include "player/rm/rm_engine.h"
#include "player/rm/rm_shared.h"

struct XRM_SEM_S {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
};

namespace pelora::xrm {

namespace {

using pelora::rm::SessionCore;
namespace code = pelora::rm::code;
namespace state = pelora::rm::state;

static_assert(XRM_FAILED == code::kFailed && XRM_INVALID_PARAM == code::kInvalidParam &&
              XRM_IN_PROCESS == code::kInProcess);
static_assert(XRM_STATE_IDLE == state::kIdle && XRM_STATE_MSG_ERROR == state::kMsgError &&
              XRM_STATE_TEARDOWN_WAIT == state::kTeardownWait);

constexpr int64_t kReplyTimeoutMs = 11000;     // SETUP and PLAY: more than 10 s

int64_t now_ms() { return pelora::clock().now_ms(); }

bool streaming(uint32_t st) {
  return st == XRM_STATE_STREAMING || st == XRM_STATE_OPTIONS_WAIT || st == XRM_STATE_STREAMING_KEEPSTREAM;
}

using pelora::rm::clock_wait;

pelora::rm::EngineRules xrm_rules() {
  pelora::rm::EngineRules r;
  r.recv_thread_name = "XRM_ClientRcvProc";
  r.main_thread_name = "XRM_MainProc";
  r.main_wait_ms = 200;
  r.recv_buffer = kRecvBuffer;
  r.recv_chunk = kRecvChunk;
  r.max_message = kMaxMessage;
  r.split.max_channel = 2;  // 0 media, 1 its control reports, 2 a second media
  r.split.max_frame = kMaxFrame;
  r.split.max_message = kRecvBuffer - kRecvChunk;
  r.split.log_every_rtcp = true;
  r.split.rtcp_text = "---------->RTCP MSG<------------";
  r.split.correct_text = "XRM_CorrectBufError Success.";
  // Reports reach the glue, which calls back into the core: no slot lock
  // may be held then.
  r.report_after_pass = true;
  // A streaming session sends nothing for a long time: the pass ends it at once.
  r.kick_on_close = true;
  r.max_challenge_field = kMaxChallengeField;
  r.max_auth_refusals = 0;  // any new challenge is answered
  r.auth_needs_credentials = true;
  r.play_wait = XRM_STATE_PLAY_WAIT;
  r.play_error = XRM_STATE_PLAY_ERROR;
  r.play_ok = XRM_STATE_PLAY_OK;
  r.streaming = XRM_STATE_STREAMING;
  r.options_wait = XRM_STATE_OPTIONS_WAIT;
  r.options_error = XRM_STATE_OPTIONS_ERROR;
  r.first_keepalive_at_once = false;
  r.end_on_closed_connection = true;
  return r;
}

class XrmEngine : public pelora::rm::Engine {
 public:
  XrmEngine(uint64_t count, XRM_STATE_REPORT_CB report, XRM_DATA_CB data)
      : Engine(count, xrm_rules(), report, data, &log) {
    for (uint64_t i = 0; i < count; ++i) adopt(i, std::make_unique<Session>());
  }
  ~XrmEngine() override { stop(); }

  uint32_t create(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port, uint32_t keep) {
    return Engine::create(n, url, local_ip, XRM_STATE_SETUP, [&](SessionCore& core, const std::string& local) {
      auto& s = static_cast<Session&>(core);
      s.setup_url.clear();
      s.transport = type;
      s.keep_alive = keep == 1 ? 1 : 0;  // anything else keeps the stream by ANNOUNCE
      s.client_port[0] = port;
      s.client_port[1] = static_cast<uint16_t>(port + 1);
      s.local_addr = local;
      s.scale = 0;
    });
  }

 protected:
  bool on_message(uint64_t from, const std::string& text) override {
    XRM_RTSP_MSG_S m;
    if (XRM_ParseRTSPMsg(text.data(), static_cast<uint32_t>(text.size()), &m) != 0) {
      XRM_LOG(4, "XRM_ParseRTSPMsg ERR");
      return false;
    }
    if (m.usKind == 0) XRM_ProcessReply(m, from, text);
    return true;
  }
  void step(SessionCore& core) override;
  bool is_streaming(uint32_t st) const override { return streaming(st); }
  bool awaits_reply(uint32_t st) const override {
    return st == XRM_STATE_SETUP_WAIT || st == XRM_STATE_PLAY_WAIT || st == XRM_STATE_OPTIONS_WAIT ||
           st == XRM_STATE_TEARDOWN_WAIT;
  }
  uint32_t send_teardown(SessionCore& s) override { return XRM_MsgTeardown(static_cast<Session&>(s)); }
  uint32_t send_options(SessionCore& s) override { return XRM_MsgOption(static_cast<Session&>(s)); }
  uint32_t send_keep_stream(SessionCore& s) override { return XRM_MsgKeepStream(static_cast<Session&>(s)); }
  uint32_t parse_url(const std::string& url, pelora::rm::UrlParts& out) override {
    Session tmp;
    if (XRM_RetrieveUserPass(url, tmp) != 0) return XRM_FAILED;
    out.request_url = std::move(tmp.request_url);
    out.user = std::move(tmp.user);
    out.password = std::move(tmp.password);
    return 0;
  }

 private:
  void XRM_ProcessReply(const XRM_RTSP_MSG_S& m, uint64_t from, const std::string& text);

  // The requests: built, logged and sent on the session's connection. 0, or
  // 100 when not sent (310 for PLAY).
  uint32_t XRM_MsgSetup(Session& s) {
    std::string req;
    if (build_setup(s, req) != 0) return XRM_FAILED;
    return send(s, "MsgSetup: ", req) == 0 ? 0 : XRM_FAILED;
  }
  uint32_t XRM_MsgPlay(Session& s, uint64_t start_time, float scale) {
    std::string req;
    build_play(s, start_time, scale, req);
    return send(s, "MsgPlay: ", req) == 0 ? 0 : XRM_NET_FAILED;
  }
  uint32_t XRM_MsgOption(Session& s) {
    std::string req;
    build_simple(s, "OPTIONS", req);
    return send(s, "MsgOption: ", req) == 0 ? 0 : XRM_FAILED;
  }
  uint32_t XRM_MsgKeepStream(Session& s) {
    std::string req;
    build_keep_stream(s, req);
    return send(s, "MsgKeepStream ", req) == 0 ? 0 : XRM_FAILED;
  }
  uint32_t XRM_MsgTeardown(Session& s) {
    std::string req;
    build_simple(s, "TEARDOWN", req);
    return send(s, "XRM_MsgTeardown: ", req) == 0 ? 0 : XRM_FAILED;
  }
};

pelora::rm::EngineHolder g_core;

XrmEngine* core() { return static_cast<XrmEngine*>(g_core.get()); }

// Stops the threads before the process's statics go away.
struct CoreOwner {
  ~CoreOwner() { shutdown(); }
};

void XrmEngine::XRM_ProcessReply(const XRM_RTSP_MSG_S& m, uint64_t from, const std::string& text) {
  with_reply_session(from, m.ulNoCSeq != 0, m.ulCSeq, [&](pelora::rm::SessionCore& core) {
    auto& s = static_cast<Session&>(core);
    const uint64_t st = m.ulStateCode;
    auto refuse = [&](uint32_t to, const char* what) {
      s.last_status = st;
      XRM_LOG(4, "%s Reply State[%lu]", what, static_cast<unsigned long>(st));
      s.state = to;
    };
    if (reply_stream(s, st)) return;
    switch (s.state.load()) {
      case XRM_STATE_SETUP_WAIT:
        if (st == 200) {
          s.session_id = m.szSessionID;
          s.state = XRM_STATE_SETUP_OK;
        } else if (st == 401) {
          s.last_status = 401;
          XRM_LOG(2, "SETUP VIDEO Reply State[%lu], Need Authenticate", static_cast<unsigned long>(st));
          if (accept_challenge(s, text)) {
            s.state = XRM_STATE_SETUP;
          } else {
            XRM_LOG(4, "SESSION SETUP_VIDEO ERROR, No.%lu", static_cast<unsigned long>(s.number));
            end(s, XRM_REPORT_ERROR);
          }
        } else {
          refuse(XRM_STATE_SETUP_ERROR, "SETUP VIDEO");
        }
        break;
      default:
        XRM_LOG(3, "Un-process Session[%lu] State=0x%x", static_cast<unsigned long>(s.number), s.state.load());
        break;
    }
  });
}

void XrmEngine::step(pelora::rm::SessionCore& core) {
  auto& s = static_cast<Session&>(core);
  const unsigned long no = static_cast<unsigned long>(s.number);
  for (;;) {
    const Step shared = step_stream(s);
    if (shared == Step::kAgain) continue;
    if (shared == Step::kDone) return;
    const int64_t elapsed = now_ms() - s.activity_ms;
    const uint32_t st = s.state.load();
    switch (st) {
      case XRM_STATE_IDLE:
        return;
      case XRM_STATE_SETUP:
        if (s.setup_url.empty()) {
          s.setup_url = s.request_url;
          XRM_LOG(1, "Use Passed-In URL For Stream Setup");
        }
        s.state = XRM_MsgSetup(s) == 0 ? XRM_STATE_SETUP_WAIT : XRM_STATE_MSG_ERROR;
        return;
      case XRM_STATE_SETUP_WAIT:
      case XRM_STATE_PLAY_WAIT:
        if (elapsed >= kReplyTimeoutMs) {
          XRM_LOG(4, "RTSP Session[%d] Timeout No.%lu", static_cast<int>(st), no);
          end(s, XRM_REPORT_TIMEOUT);
        }
        return;
      case XRM_STATE_SETUP_ERROR:
        XRM_LOG(4, "SESSION SETUP_VIDEO ERROR, No.%lu", no);
        end(s, s.last_status == 503 ? XRM_REPORT_STREAMNUM_FULL : XRM_REPORT_ERROR);
        return;
      case XRM_STATE_SETUP_OK:
        XRM_LOG(1, "Audio Stream Skip, Setup OK >> Play");
        s.state = XRM_MsgPlay(s, 0, 0) == 0 ? XRM_STATE_PLAY_WAIT : XRM_STATE_MSG_ERROR;
        return;
      case XRM_STATE_PLAY_ERROR:
      case XRM_STATE_OPTIONS_ERROR:
        teardown_after_error(s);
        return;
      default:
        XRM_LOG(1, "Unknown Session State[%d]!!!No.%lu", static_cast<int>(st), no);
        return;
    }
  }
}

}  // namespace

void shutdown() { g_core.shutdown(); }

void wait_for_callbacks(uint64_t n) {
  XrmEngine* c = core();
  if (c) c->wait_for_callbacks(n);
}

uint32_t stop_session(uint64_t n) {
  XrmEngine* c = core();
  if (!c || !pelora::rm::number_in_range(n, c->count())) {
    XRM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return XRM_INVALID_PARAM;
  }
  return c->stop_stream(n);
}

}  // namespace pelora::xrm

using namespace pelora::xrm;

extern "C" {

XRM_SEM_S* XRM_SemCreate(void) { return new (std::nothrow) XRM_SEM_S; }

void XRM_SemDestroy(XRM_SEM_S* sem) { delete sem; }

void XRM_SemPost(XRM_SEM_S* sem) {
  if (!sem) return;
  {
    std::lock_guard<std::mutex> g(sem->mu);
    ++sem->count;
  }
  sem->cv.notify_all();
}

uint32_t XRM_SemTimedWait(XRM_SEM_S* sem, uint64_t ms, int32_t long_wait) {
  if (!sem) return XRM_INVALID_PARAM;
  if (long_wait) ms = 30000;
  if (ms == 0) return 3;
  std::unique_lock<std::mutex> lk(sem->mu);
  if (!clock_wait(lk, sem->cv, static_cast<int64_t>(ms), [&] { return sem->count > 0; })) return 1;
  --sem->count;
  return 0;
}

uint32_t XRM_Init(uint64_t count, XRM_STATE_REPORT_CB report, XRM_DATA_CB data, XRM_LOG_CB log_cb) {
  static CoreOwner owner;
  if (g_core.installed()) return XRM_ALREADY_INIT;
  set_log(log_cb);
  std::unique_ptr<XrmEngine> c;
  try {
    c = std::make_unique<XrmEngine>(count, report, data);
  } catch (...) {
    XRM_LOG(4, "fail to WQR_MALLOC WQR_RTSP_SESSION_S");
    return XRM_NO_MEMORY;
  }
  const uint32_t r = g_core.install(std::move(c), XRM_ALREADY_INIT, XRM_FAILED);
  if (r == 0) XRM_LOG(2, "XRM_Init Succeed");
  return r;
}

uint32_t XRM_GetFreeSession(uint64_t* session_no) {
  XrmEngine* c = core();
  if (!c || !session_no || c->count() == 0) {
    if (c && session_no) XRM_LOG(4, "Can't Find A Spare Session For New Rtsp");
    return XRM_FAILED;
  }
  return c->select(session_no);
}

uint32_t XRM_CreateStreamTask(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port,
                              uint32_t keep) {
  XrmEngine* c = core();
  if (!c || !pelora::rm::number_in_range(n, c->count()) || !url || !local_ip) {
    XRM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return XRM_INVALID_PARAM;
  }
  return c->create(n, url, type, local_ip, port, keep);
}

uint32_t XRM_StopStream(uint64_t n) {
  // A stop pending on a request's answer is under way, as one whose
  // TEARDOWN went out.
  const uint32_t r = stop_session(n);
  return r == pelora::rm::code::kEnded || r == pelora::rm::code::kStopPending ? 0 : r;
}

void XRM_AbandonStart(uint64_t n) {
  XrmEngine* c = core();
  if (c) c->abandon(n);
}

uint32_t XRM_GetSessionID(uint64_t n, char* out) {
  XrmEngine* c = core();
  if (!c || !pelora::rm::number_in_range(n, c->count()) || !out) {
    XRM_LOG(4, "INVALID_PARAM:Session[%ld] pcSessionID=NULL", static_cast<long>(n));
    return XRM_INVALID_PARAM;
  }
  return c->session_id(n, out);
}

uint32_t XRM_GetState(uint64_t n) {
  XrmEngine* c = core();
  return c && c->count() > 0 ? c->session(pelora::rm::slot_of(n, c->count())).state.load()
                             : static_cast<uint32_t>(XRM_STATE_IDLE);
}

}  // extern "C"
