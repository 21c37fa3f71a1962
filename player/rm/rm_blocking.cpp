#include "player/rm/rm_blocking.h"

#include <string>

#include "player/rm/wqr_rm.h"

namespace pelora::rm {

namespace {
constexpr int64_t kWaitMs = 10000;
constexpr size_t kMaxCredential = 255;

// The result of a blocking call whose wait ended with `got`/`report`, where
// `success` is the report it hoped for.
uint32_t outcome(bool got, uint32_t rep, uint32_t success) {
  if (!got) return code::kFailed;
  if (rep == success) return 0;
  switch (rep) {
    case report::kStreamNumFull: return success == report::kPlay ? code::kStreamNumFull : code::kFailed;
    case report::kSendFailed: return code::kNetFailed;
    case report::kTimeout: return code::kNetTimeout;
    case report::kError: return code::kShakeError;
    default: return code::kFailed;
  }
}
}  // namespace

#define LAYER_LOG(level, ...) RM_SHARED_LOG(hooks_.log, level, __VA_ARGS__)

BlockingLayer::BlockingLayer(uint64_t count, const Hooks& hooks, const PictureReceiver::Hooks& pictures)
    : hooks_(hooks), channels_(count), pictures_(static_cast<uint32_t>(count), pictures) {}

BlockingLayer::~BlockingLayer() { pictures_.stop(); }

uint32_t BlockingLayer::start(const char* url, uint32_t type, const char* local_ip, uint16_t port,
                              const std::function<void(uint64_t)>& selected,
                              const std::function<uint32_t(uint64_t)>& create, uint64_t* out, char* session_id) {
  uint64_t n = 0;
  if (hooks_.select(&n) != 0) {
    LAYER_LOG(4, "%s", hooks_.no_session_text);
    return code::kFailed;
  }
  ReportChannel& c = channel(n);
  // The number is the slot's newest: a caller still waiting on the slot
  // holds the number of a session that has ended.
  c.arm(n, true);
  if ((type == 4 || type == 5) && local_ip[0] == '\0') {
    // Pictures are pushed to us: only the session's server may connect.
    LAYER_LOG(2, "Jpeg Send To LocalMachine[%d]", port);
    std::string user, password, bare;
    char server[64] = "";
    uint16_t server_port = 0;
    uint32_t r = split_user_password(url, kMaxCredential, &user, &password, &bare, hooks_.log);
    if (r == 0) r = RM_ParseRtspUrlAddr(bare.c_str(), server, &server_port);
    if (r == 0) r = pictures_.init(port, n, server);
    if (r != 0) {
      LAYER_LOG(4, hooks_.picture_text, static_cast<long>(n));
      hooks_.release(n);
      c.disarm(n);
      return code::kFailed;
    }
  }
  if (selected) selected(n);
  const uint32_t r = create(n);
  if (r != 0) {
    LAYER_LOG(4, hooks_.create_text, static_cast<long>(n));
    pictures_.uninit(n);
    hooks_.release(n);
    c.disarm(n);
    return r;
  }
  uint32_t rep = 0;
  const bool got = c.wait(kWaitMs, rep);
  const uint32_t res = outcome(got, rep, report::kPlay);
  if (res == 0) {
    *out = n;
    hooks_.session_id(n, session_id);
  } else if (res == code::kStreamNumFull) {
    LAYER_LOG(4, hooks_.full_text, static_cast<long>(n));
  } else if (res == code::kNetFailed) {
    LAYER_LOG(4, hooks_.net_failed_text, static_cast<long>(n));
  } else if (res == code::kNetTimeout) {
    LAYER_LOG(4, hooks_.timeout_text, static_cast<long>(n));
  } else if (res == code::kShakeError) {
    LAYER_LOG(4, hooks_.shake_text, static_cast<long>(n));
  } else {
    LAYER_LOG(4, hooks_.other_text, static_cast<long>(n), got ? static_cast<int>(rep) : -1);
    // The caller gets no session: one that comes up later must not stream
    // on unowned.
    if (!got) hooks_.abandon(n);
  }
  if (res != 0) pictures_.uninit(n);
  c.disarm(n);
  return res;
}

uint32_t BlockingLayer::stop(uint64_t n) {
  if (!number_in_range(n, count())) return code::kInvalidParam;
  ReportChannel& c = channel(n);
  // Another number's caller waits on the slot: its session is the slot's
  // newest, so this one has ended.
  if (!c.arm_end(n)) return 0;
  uint32_t r = hooks_.stop(n);
  if (r == code::kEnded) {
    // Its end was reported already (or the number is an earlier session's):
    // nothing to wait for. What it held goes; a later session's stays.
    c.disarm_end(n);
    hooks_.wait_for_callbacks(n);
    pictures_.uninit(n);
    return 0;
  }
  // kStopPending: a request of the session awaits its answer; the engine
  // tears the session down once it is in. Either way the stop answers only
  // when the session has ended, and fails if it has not within the wait.
  if (r != 0 && r != code::kStopPending) {
    c.disarm_end(n);
    return r;
  }
  uint32_t rep = 0;
  const bool ended = c.wait_end(kWaitMs, rep);
  r = outcome(ended, rep, report::kTeardown);
  if (!ended) LAYER_LOG(4, "Session[%ld] did not end within the stop's wait", static_cast<long>(n));
  // The session ended and its connection is closed: once a callback still
  // delivering its last bytes is done, none comes, and the caller may free
  // what its callback uses.
  if (ended) hooks_.wait_for_callbacks(n);
  pictures_.uninit(n);
  c.disarm_end(n);
  return r;
}

namespace {
// Reports after which the session is gone: what a stop waits for.
bool ends_session(uint32_t rep) {
  switch (rep) {
    case report::kTeardown:
    case report::kSendFailed:
    case report::kTimeout:
    case report::kError:
    case report::kStreamNumFull:
    case report::kThirdStop:
      return true;
    default:
      return false;
  }
}
}  // namespace

void BlockingLayer::report(uint64_t n, uint32_t rep, void (*state_cb)(uint64_t, uint32_t)) {
  if (!number_in_range(n, count())) return;
  ReportChannel& c = channel(n);
  if (c.post(n, rep, ends_session(rep))) {
    LAYER_LOG(1, "%s Channel=%ld SetEvent[%u]", hooks_.report_text, static_cast<long>(n), rep);
    return;
  }
  if (rep == report::kPlayEnd) c.keep(rep);
  int code = -1;
  const char* name = nullptr;
  switch (rep) {
    case report::kSendFailed: code = state_code::kSendFailed, name = "RM_SENDMSG_FAILED"; break;
    case report::kTimeout: code = state_code::kTimeout, name = "RM_SESSION_TIMEOUT"; break;
    case report::kError: code = state_code::kError, name = "RM_SESSION_ERROR"; break;
    case report::kStreamNumFull: code = state_code::kStreamNumFull, name = "RM_STREAMNUM_FULL"; break;
    case report::kPlayEnd: code = state_code::kSessionOver, name = "RM_SESSION_OVER"; break;
    case report::kThirdStop: code = state_code::kThirdStop, name = "RM_THIRD_STOP"; break;
    case report::kTeardown: break;
    default: LAYER_LOG(3, "[Warning] Session State[%u]", rep); break;
  }
  // A closed session (also one torn down by the engine itself) frees its
  // picture receiver.
  if (code == state_code::kSendFailed || code == state_code::kTimeout || code == state_code::kError ||
      code == state_code::kStreamNumFull || rep == report::kTeardown)
    pictures_.uninit(n);
  if (name) {
    LAYER_LOG(hooks_.state_text_level, "%s", name);
    if (state_cb) state_cb(n, static_cast<uint32_t>(code));
  }
  LAYER_LOG(1, "%s Channel=%ld ReportSubFunction[%u]", hooks_.report_text, static_cast<long>(n), rep);
}

}  // namespace pelora::rm
