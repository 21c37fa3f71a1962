// The device SDK's RTSP core: the session table, the receive thread that
// splits each connection into interleaved media and RTSP messages (through
// the splitter it shares with the player's client), and the main thread that
// applies replies and steps each session.
#include "devsdk/src/soap/rm/wqr_rm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/thread_name.h"
#include "devsdk/src/soap/rm/xrm_internal.h"
#include "player/rm/rm_poll_wake.h"
#include "player/rm/rm_shared.h"
#include "player/rm/wqr_rm.h"

struct XRM_SEM_S {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
};

namespace pelora::xrm {

namespace {

constexpr int64_t kMainWaitMs = 200;
constexpr int64_t kReplyTimeoutMs = 11000;     // SETUP and PLAY: more than 10 s
constexpr int64_t kOptionsTimeoutMs = 6000;    // more than 5 s
constexpr int64_t kTeardownTimeoutMs = 2000;   // more than 1 s
constexpr int64_t kKeepAliveMs = 10000;
constexpr int64_t kConnectTimeoutMs = 5000;
constexpr uint64_t kOptionsRetries = 3;

int64_t now_ms() { return pelora::clock().now_ms(); }

bool is_streaming(uint32_t st) {
  return st == XRM_STATE_STREAMING || st == XRM_STATE_OPTIONS_WAIT || st == XRM_STATE_STREAMING_KEEPSTREAM;
}

bool awaits_reply(uint32_t st) {
  return st == XRM_STATE_SETUP_WAIT || st == XRM_STATE_PLAY_WAIT || st == XRM_STATE_OPTIONS_WAIT ||
         st == XRM_STATE_TEARDOWN_WAIT;
}

using pelora::rm::clock_wait;

const pelora::rm::SplitRules kSplit = [] {
  pelora::rm::SplitRules r;
  r.max_channel = 2;  // 0 media, 1 its control reports, 2 a second media
  r.max_frame = kMaxFrame;
  r.max_message = kRecvBuffer - kRecvChunk;
  r.log_every_rtcp = true;
  r.rtcp_text = "---------->RTCP MSG<------------";
  r.correct_text = "XRM_CorrectBufError Success.";
  return r;
}();

struct RecvState {
  int fd = -1;
  uint64_t gen = 0;
  std::vector<char> buf;
  pelora::rm::SplitState split;
};

struct Slot {
  Session s;
  pelora::rm::CallbackGate gate;  // the receive thread is inside the data callback
  uint64_t gen = 0;
  bool reserved = false;   // picked by XRM_GetFreeSession for a start to come
  bool starting = false;   // a start is connecting
  bool abandoned = false;  // nobody waits for its start: tear down once playing
};

using Reports = std::vector<std::pair<uint64_t, uint32_t>>;

class Core {
 public:
  Core(uint64_t count, XRM_STATE_REPORT_CB report, XRM_DATA_CB data)
      : count_(count),
        report_(report),
        data_(data),
        slots_(count),
        recv_(count),
        ring_(3 * count, kMaxMessage, &log) {
    for (uint64_t i = 0; i < count; ++i) {
      slots_[i].s.number = i;
      recv_[i].buf.assign(kRecvBuffer, 0);
      recv_[i].split.buf = recv_[i].buf.data();
      recv_[i].split.cap = kRecvBuffer;
    }
  }
  ~Core() { stop(); }

  bool start() {
    if (!wake_.open()) return false;
    try {
      recv_thread_ = std::thread([this] { XRM_ClientRcvProc(); });
      main_thread_ = std::thread([this] { XRM_MainProc(); });
    } catch (...) {
      stop();
      return false;
    }
    return true;
  }

  void stop() {
    run_ = false;
    kick_main();
    wake_.wake();
    if (recv_thread_.joinable()) recv_thread_.join();
    if (main_thread_.joinable()) main_thread_.join();
    for (auto& sl : slots_)
      if (sl.s.sock > 0) ::close(sl.s.sock), sl.s.sock = -1;
    wake_.close_all();
  }

  uint64_t count() const { return count_; }
  Slot& slot(uint64_t n) { return slots_[n]; }

  uint32_t get_free(uint64_t* out);
  uint32_t create(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port, uint32_t keep);
  uint32_t stop_stream(uint64_t n);
  void abandon(uint64_t n);
  // Returns once no data callback of session n runs (not from a callback).
  void wait_for_callbacks(uint64_t n) {
    if (std::this_thread::get_id() != recv_thread_.get_id()) slots_[n].gate.wait_idle();
  }

  void kick_main() { ring_.kick(); }

 private:
  void XRM_ClientRcvProc();
  void XRM_RecvSessionData(uint64_t i);
  void XRM_MainProc();
  void XRM_ProcessReply(XRM_RTSP_MSG_S& m, uint64_t from, const std::string& text, Reports& reports);
  bool accept_challenge(Session& s, const std::string& text);
  void XRM_ProcessSession(Session& s, Reports& reports);

  uint32_t send(Session& s, const char* what, const std::string& text) {
    XRM_LOG(1, "[SessionNo:%lu]Send %s%s", static_cast<unsigned long>(s.number), what, text.c_str());
    if (s.sock <= 0) {
      XRM_LOG(4, "Invalid Socket!!! Init Msg First ");
      return XRM_INVALID_PARAM;
    }
    const ssize_t n = ::send(s.sock, text.data(), text.size(), MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(text.size())) {
      XRM_LOG(4, "Send Error Msg:%s", text.c_str());
      close_socket(s);
      return XRM_FAILED;
    }
    s.activity_ms = now_ms();
    return 0;
  }

  // The receive thread closes descriptors itself, so it never polls a
  // number that was reused meanwhile.
  void close_socket(Session& s) {
    if (s.sock > 0) {
      ::shutdown(s.sock, SHUT_RDWR);
      wake_.defer_close(s.sock);
    }
    s.sock = -1;
  }

  void end(Session& s, uint32_t code, Reports& reports) {
    close_socket(s);
    s.state = XRM_STATE_IDLE;
    reports.emplace_back(s.number, code);
  }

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

  const uint64_t count_;
  XRM_STATE_REPORT_CB report_;
  XRM_DATA_CB data_;
  std::vector<Slot> slots_;
  std::vector<RecvState> recv_;

  std::mutex sel_mu_;
  uint64_t sel_counter_ = 0;

  pelora::rm::MessageRing ring_;

  pelora::rm::PollWake wake_;
  std::atomic<bool> run_{true};
  std::thread recv_thread_, main_thread_;
};

std::mutex g_core_mu;
std::atomic<Core*> g_core_ptr{nullptr};

// Owns the core until process exit. The extension's exit owner (another file,
// so destroyed in an unspecified order) may still ask it to stop afterwards:
// it only sees the pointer, cleared here before the core is freed.
struct CoreHolder {
  std::unique_ptr<Core> core;
  ~CoreHolder() {
    std::lock_guard<std::mutex> g(g_core_mu);
    g_core_ptr.store(nullptr, std::memory_order_release);
    core.reset();
  }
};
CoreHolder g_core;

Core* core() { return g_core_ptr.load(std::memory_order_acquire); }

// Stops the threads before the process's statics go away.
struct CoreOwner {
  ~CoreOwner() { shutdown(); }
};

// ---- receive thread ---------------------------------------------------------

void Core::XRM_ClientRcvProc() {
  pelora::set_thread_name("XRM_ClientRcvProc");
  XRM_LOG(2, "XRM_ClientRcvProc IN");
  std::vector<pollfd> fds;
  std::vector<uint64_t> who;
  while (run_) {
    wake_.flush_closes();
    fds.clear();
    who.clear();
    fds.push_back(wake_.entry());
    who.push_back(UINT64_MAX);
    for (uint64_t i = 0; i < count_; ++i) {
      Slot& sl = slots_[i];
      RecvState& rs = recv_[i];
      std::lock_guard<std::mutex> g(sl.s.mu);
      const int fd = sl.s.sock;
      if (fd == -1 || fd == 0) continue;
      if (rs.gen != sl.gen || rs.fd != fd) {
        rs.gen = sl.gen;
        rs.fd = fd;
        rs.split.len = 0;
        rs.split.partial = 0;
      }
      fds.push_back({fd, POLLIN, 0});
      who.push_back(i);
    }
    if (!wake_.poll(fds, 500)) continue;
    for (size_t k = 1; k < fds.size(); ++k)
      if (fds[k].revents) XRM_RecvSessionData(who[k]);
  }
}

void Core::XRM_RecvSessionData(uint64_t i) {
  Slot& sl = slots_[i];
  RecvState& rs = recv_[i];
  pelora::rm::make_room(rs.split, kSplit, kRecvChunk, &log);
  const ssize_t n = ::recv(rs.fd, rs.split.buf + rs.split.len, kRecvChunk, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    {
      std::lock_guard<std::mutex> g(sl.s.mu);
      if (sl.s.sock == rs.fd) {
        ::close(rs.fd);
        sl.s.sock = -1;
      }
    }
    rs.fd = -1;
    // A streaming session sends nothing for a long time: the pass ends it now.
    kick_main();
    return;
  }
  if (n < 0) return;
  rs.split.len += static_cast<size_t>(n);
  {
    // The session may have ended (or started anew) since the poll set was
    // built: the bytes of a closed connection are no one's any more.
    std::lock_guard<std::mutex> g(sl.s.mu);
    if (sl.s.sock != rs.fd || sl.gen != rs.gen) {
      rs.split.len = 0;
      rs.split.partial = 0;
      return;
    }
    sl.gate.enter();
  }
  struct Sink : pelora::rm::SplitSink {
    Core* c = nullptr;
    uint64_t i = 0;
    void frame(unsigned, uint8_t* p, uint32_t len) override {
      if (c->data_) c->data_(i, p, len);
    }
    void message(const char* text, size_t len) override { c->ring_.put(i, text, len); }
  } sink;
  sink.c = this;
  sink.i = i;
  pelora::rm::split_buffer(rs.split, kSplit, sink, &log);
  sl.gate.leave();
}

// ---- main thread --------------------------------------------------------------

void Core::XRM_MainProc() {
  pelora::set_thread_name("XRM_MainProc");
  XRM_LOG(2, "XRM_MainProc IN");
  std::string text;
  text.reserve(kMaxMessage);
  Reports reports;
  while (run_) {
    ring_.wait(kMainWaitMs, run_);
    if (!run_) break;
    uint64_t from = 0;
    while (ring_.get(from, text)) {
      XRM_RTSP_MSG_S m;
      if (XRM_ParseRTSPMsg(text.data(), static_cast<uint32_t>(text.size()), &m) != 0) {
        // The message is dropped; the rest follow at once.
        XRM_LOG(4, "XRM_ParseRTSPMsg ERR");
        continue;
      }
      if (m.usKind == 0) XRM_ProcessReply(m, from, text, reports);
    }
    // The pass runs after every wait, also one that ran out: the time limits
    // need it.
    for (auto& sl : slots_) {
      std::lock_guard<std::mutex> g(sl.s.mu);
      XRM_ProcessSession(sl.s, reports);
    }
    // Reports go out without any slot lock held.
    for (const auto& [n, code] : reports)
      if (report_) report_(n, code);
    reports.clear();
  }
}

bool Core::accept_challenge(Session& s, const std::string& text) {
  pelora::rm::Challenge c;
  if (pelora::rm::parse_challenge(text, kMaxChallengeField, &c, &log) != 0) {
    XRM_LOG(4, "GetAuthenticateInfo fail");
    return false;
  }
  // Credentials are sent once per new challenge: a refusal of the same
  // challenge (or of Basic) means they are wrong.
  if (s.auth_required && (c.scheme == 2 || (c.scheme == s.scheme && c.nonce == s.answered_nonce))) {
    XRM_LOG(4, "Session[%lu] Authentication refused", static_cast<unsigned long>(s.number));
    return false;
  }
  if (s.user.empty() && s.password.empty()) {
    XRM_LOG(4, "Session[%lu] Authentication asked, no credentials in the URL", static_cast<unsigned long>(s.number));
    return false;
  }
  s.scheme = c.scheme;
  s.realm = std::move(c.realm);
  s.nonce = std::move(c.nonce);
  s.answered_nonce = s.nonce;
  s.auth_required = 1;
  return true;
}

void Core::XRM_ProcessReply(XRM_RTSP_MSG_S& m, uint64_t from, const std::string& text, Reports& reports) {
  if (m.ulNoCSeq) {
    // Some servers leave CSeq out of an error reply: it answers the request
    // outstanding on the connection that carried it.
    if (from >= count_) return;
    Session& s = slots_[from].s;
    std::lock_guard<std::mutex> g(s.mu);
    if (!awaits_reply(s.state.load())) return;
    m.ulCSeq = s.last_cseq;
  }
  for (auto& sl : slots_) {
    Session& s = sl.s;
    std::lock_guard<std::mutex> g(s.mu);
    if (s.state == XRM_STATE_IDLE || s.last_cseq != m.ulCSeq) continue;
    s.activity_ms = now_ms();
    const uint64_t st = m.ulStateCode;
    auto refuse = [&](uint32_t to, const char* what) {
      s.last_status = st;
      XRM_LOG(4, "%s Reply State[%lu]", what, static_cast<unsigned long>(st));
      s.state = to;
    };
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
            end(s, XRM_REPORT_ERROR, reports);
          }
        } else {
          refuse(XRM_STATE_SETUP_ERROR, "SETUP VIDEO");
        }
        break;
      case XRM_STATE_PLAY_WAIT:
        if (st == 200)
          s.state = XRM_STATE_PLAY_OK;
        else
          refuse(XRM_STATE_PLAY_ERROR, "PLAY");
        break;
      case XRM_STATE_OPTIONS_WAIT:
        if (st == 200) {
          s.state = XRM_STATE_STREAMING;
          s.misses = 0;
        } else {
          refuse(XRM_STATE_OPTIONS_ERROR, "OPTION");
        }
        break;
      case XRM_STATE_TEARDOWN_WAIT:
        if (st == 200)
          s.state = XRM_STATE_TEARDOWN_OK;
        else
          refuse(XRM_STATE_TEARDOWN_ERROR, "TEARDOWN");
        break;
      case XRM_STATE_STREAMING_KEEPSTREAM:
        XRM_LOG(3, "Shouldn't Be Any Replay Msg For NoKeepAlive Session[%lu]", static_cast<unsigned long>(s.number));
        break;
      default:
        XRM_LOG(3, "Un-process Session[%lu] State=0x%x", static_cast<unsigned long>(s.number), s.state.load());
        break;
    }
    return;
  }
}

void Core::XRM_ProcessSession(Session& s, Reports& reports) {
  const unsigned long no = static_cast<unsigned long>(s.number);
  for (;;) {
    const int64_t elapsed = now_ms() - s.activity_ms;
    const uint32_t st = s.state.load();
    // A streaming connection the camera closed ends the session now, not
    // at the next request (which, in keep-stream mode, never comes).
    if (is_streaming(st) && s.sock == -1) {
      XRM_LOG(4, "Session[%lu] connection closed by the server", no);
      s.state = XRM_STATE_MSG_ERROR;
      continue;
    }
    switch (st) {
      case XRM_STATE_IDLE:
      case XRM_STATE_STREAMING_KEEPSTREAM:
        return;
      case XRM_STATE_MSG_ERROR:
        XRM_LOG(4, "MSG ERROR No.%lu", no);
        end(s, XRM_REPORT_SENDMSG_FAILED, reports);
        return;
      case XRM_STATE_TEARDOWN_WAIT:
        if (elapsed >= kTeardownTimeoutMs) {
          XRM_LOG(4, "TEARDOWN Timeout No.%lu", no);
          end(s, XRM_REPORT_TIMEOUT, reports);
        }
        return;
      case XRM_STATE_TEARDOWN_ERROR:
        XRM_LOG(4, "TEARDOWN ERROR No.%lu", no);
        end(s, XRM_REPORT_ERROR, reports);
        return;
      case XRM_STATE_TEARDOWN_OK:
        XRM_LOG(2, "WQR_SESSION_TEARDOWN_OK No.%lu", no);
        end(s, XRM_REPORT_TEARDOWN, reports);
        return;
      case XRM_STATE_SETUP:
        if (s.setup_url.empty()) {
          s.setup_url = s.request_url;
          XRM_LOG(1, "Use Passed-In URL For Stream Setup");
        }
        s.state = XRM_MsgSetup(s) == 0 ? XRM_STATE_SETUP_WAIT
                                                                              : XRM_STATE_MSG_ERROR;
        return;
      case XRM_STATE_SETUP_WAIT:
      case XRM_STATE_PLAY_WAIT:
        if (elapsed >= kReplyTimeoutMs) {
          XRM_LOG(4, "RTSP Session[%d] Timeout No.%lu", static_cast<int>(st), no);
          end(s, XRM_REPORT_TIMEOUT, reports);
        }
        return;
      case XRM_STATE_SETUP_ERROR:
        XRM_LOG(4, "SESSION SETUP_VIDEO ERROR, No.%lu", no);
        end(s, s.last_status == 503 ? XRM_REPORT_STREAMNUM_FULL : XRM_REPORT_ERROR, reports);
        return;
      case XRM_STATE_SETUP_OK:
        XRM_LOG(1, "Audio Stream Skip, Setup OK >> Play");
        s.state = XRM_MsgPlay(s, 0, 0) == 0 ? XRM_STATE_PLAY_WAIT
                                                                                  : XRM_STATE_MSG_ERROR;
        return;
      case XRM_STATE_PLAY_ERROR:
      case XRM_STATE_OPTIONS_ERROR:
        XRM_LOG(4, "SESSION[%d] ERROR No.%lu", static_cast<int>(st), no);
        s.state = XRM_MsgTeardown(s) == 0 ? XRM_STATE_TEARDOWN_WAIT : XRM_STATE_MSG_ERROR;
        return;
      case XRM_STATE_PLAY_OK: {
        XRM_LOG(2, "WQR_SESSION_PLAY_OK No.%lu", no);
        Slot& sl = slots_[s.number];
        if (sl.abandoned) {
          // Nobody holds this session any more: end it rather than stream on.
          sl.abandoned = false;
          XRM_LOG(3, "Session[%lu] start was abandoned, tearing down", no);
          s.state = XRM_MsgTeardown(s) == 0 ? XRM_STATE_TEARDOWN_WAIT : XRM_STATE_MSG_ERROR;
        } else if (s.keep_alive == 1) {
          s.state = XRM_STATE_STREAMING;
          s.keepalive_ms = now_ms();
          reports.emplace_back(s.number, XRM_REPORT_PLAY);
        } else if (XRM_MsgKeepStream(s) == 0) {
          s.state = XRM_STATE_STREAMING_KEEPSTREAM;
          reports.emplace_back(s.number, XRM_REPORT_PLAY);
        } else {
          s.state = XRM_STATE_MSG_ERROR;
        }
        return;
      }
      case XRM_STATE_OPTIONS_WAIT:
        if (elapsed >= kOptionsTimeoutMs) {
          if (++s.misses <= kOptionsRetries) {
            XRM_LOG(4, "RTSP Session[%d] PRE-Timeout No.%lu Count%lu", XRM_STATE_STREAMING, no,
                    static_cast<unsigned long>(s.misses));
            s.state = XRM_STATE_STREAMING;
            s.keepalive_ms = 0;
            continue;
          }
          XRM_LOG(4, "RTSP Session[%d] Timeout No.%lu", static_cast<int>(st), no);
          end(s, XRM_REPORT_TIMEOUT, reports);
        }
        return;
      case XRM_STATE_STREAMING:
        if (s.keepalive_ms == 0 || now_ms() - s.keepalive_ms >= kKeepAliveMs) {
          if (XRM_MsgOption(s) == 0) {
            s.state = XRM_STATE_OPTIONS_WAIT;
            s.keepalive_ms = now_ms();
          } else {
            s.state = XRM_STATE_MSG_ERROR;
            continue;
          }
        }
        return;
      default:
        XRM_LOG(1, "Unknown Session State[%d]!!!No.%lu", static_cast<int>(st), no);
        return;
    }
  }
}

// ---- caller-thread operations -------------------------------------------------

uint32_t Core::get_free(uint64_t* out) {
  std::lock_guard<std::mutex> g(sel_mu_);
  for (uint64_t i = 0; i < count_; ++i) {
    const uint64_t n = (i + sel_counter_) % count_;
    Slot& sl = slots_[n];
    std::lock_guard<std::mutex> sg(sl.s.mu);
    // The pick is reserved, so two callers starting at once never share it.
    if (sl.s.state.load() == XRM_STATE_IDLE && !sl.starting && !sl.reserved) {
      sl.reserved = true;
      ++sel_counter_;
      *out = n;
      XRM_LOG(2, "Session[%lu] Select For New", static_cast<unsigned long>(n));
      return 0;
    }
  }
  XRM_LOG(4, "Can't Find A Spare Session For New Rtsp");
  return XRM_FAILED;
}

// Connects without blocking for longer than the connect limit: -1 on failure.
int connect_bounded(const std::string& addr, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    XRM_LOG(4, "Create socket:ERROR[%d]", errno);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  int err = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      const int64_t deadline = now_ms() + kConnectTimeoutMs;
      err = ETIMEDOUT;
      for (;;) {
        pelora::Clock& c = pelora::clock();
        const int64_t left = deadline - c.now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        const auto slice = std::min(c.real_slice(left), std::chrono::microseconds(100000));
        const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, slice.count() / 1000)));
        if (r < 0 && errno != EINTR) {
          err = errno;
          break;
        }
        if (r > 0) {
          socklen_t el = sizeof err;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) err = errno;
          break;
        }
      }
    }
  }
  if (err != 0) {
    XRM_LOG(4, " connect socket:ERROR[%d] ", err);
    ::close(fd);
    return -1;
  }
  return fd;
}

uint32_t Core::create(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port, uint32_t keep) {
  Slot& sl = slots_[n];
  Session& s = sl.s;
  {
    std::lock_guard<std::mutex> g(s.mu);
    const uint32_t st = s.state;
    if (is_streaming(st)) {
      XRM_LOG(2, "Session[%lu] Streaming[State:%u]", static_cast<unsigned long>(n), st);
      return 0;
    }
    if (st != XRM_STATE_IDLE || sl.starting) {
      XRM_LOG(2, "Session[%lu](%u) In Process", static_cast<unsigned long>(n), st);
      return XRM_IN_PROCESS;
    }
    sl.starting = true;
    sl.reserved = false;
  }
  // Everything up to the connect works on a private record; the slot is
  // filled under its lock once the connection stands.
  Session tmp;
  uint32_t result = 0;
  const size_t url_len = strnlen(url, 4096);
  const size_t ip_len = strnlen(local_ip, 64);
  // Both go into request texts: no line breaks, blanks or parameter
  // separators may ride in with them.
  if (url_len > 1024 || ip_len > 63 || !pelora::rm::safe_request_text(url, url_len, "") ||
      !pelora::rm::safe_request_text(local_ip, ip_len, ";,\"")) {
    XRM_LOG(4, "URL or destination refused (length %zu/%zu or forbidden characters)", url_len, ip_len);
    result = XRM_FAILED;
  }
  char addr[64] = "";
  uint16_t server_port = 0;
  if (result == 0 && XRM_RetrieveUserPass(std::string(url, url_len), tmp) != 0) {
    XRM_LOG(4, "URL >>>> Retrieve Username&Password Error");
    result = XRM_FAILED;
  } else if (result == 0 && tmp.request_url.size() > kMaxUrl) {
    XRM_LOG(4, "URL too long [%zu]", tmp.request_url.size());
    result = XRM_FAILED;
  } else if (result == 0 && RM_ParseRtspUrlAddr(tmp.request_url.c_str(), addr, &server_port) != 0) {
    XRM_LOG(4, "URL >>>> Retrieve IP&PORT Error");
    result = XRM_FAILED;
  }
  int fd = -1;
  std::string local(local_ip, ip_len);
  if (result == 0) {
    fd = connect_bounded(addr, server_port);
    if (fd < 0) {
      XRM_LOG(4, "Msg Init Error [%s:%u]", addr, server_port);
      result = XRM_FAILED;
    } else if (local.empty()) {
      // No destination given: the address this connection leaves from.
      sockaddr_in a{};
      socklen_t al = sizeof a;
      char ip[INET_ADDRSTRLEN] = "";
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) == 0 && inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip))
        local = ip;
    }
  }
  std::lock_guard<std::mutex> g(s.mu);
  sl.starting = false;
  if (result != 0) return result;
  ++sl.gen;
  sl.abandoned = false;
  s.server_addr = addr;
  s.server_port = server_port;
  s.request_url = tmp.request_url;
  s.setup_url.clear();
  s.user = tmp.user;
  s.password = tmp.password;
  s.sock = fd;
  s.transport = type;
  s.keep_alive = keep;
  s.client_port[0] = port;
  s.client_port[1] = static_cast<uint16_t>(port + 1);
  s.activity_ms = now_ms();
  s.keepalive_ms = 0;
  s.misses = 0;
  s.last_cseq = 0;
  s.last_status = 0;
  s.local_addr = local;
  s.session_id.clear();
  s.scale = 0;
  s.auth_required = 0;
  s.scheme = 0;
  s.realm.clear();
  s.nonce.clear();
  s.answered_nonce.clear();
  s.state = XRM_STATE_SETUP;
  wake_.wake();
  XRM_LOG(4, "setup1 sem_post(XghRtspMsgEvent);");
  kick_main();
  XRM_LOG(4, "start stream Done [%s:%u]", s.server_addr.c_str(), s.server_port);
  return 0;
}

uint32_t Core::stop_stream(uint64_t n) {
  Session& s = slots_[n].s;
  std::lock_guard<std::mutex> g(s.mu);
  XRM_LOG(4, "Stop stream Done [%s:%u]", s.server_addr.c_str(), s.server_port);
  const uint32_t st = s.state;
  if (st == XRM_STATE_IDLE) {
    XRM_LOG(2, "Session[%lu](%u) Closed", static_cast<unsigned long>(n), st);
    return 0;
  }
  if (!is_streaming(st)) {
    XRM_LOG(2, "Session[%lu](%u) In Process", static_cast<unsigned long>(n), st);
    return XRM_IN_PROCESS;
  }
  if (XRM_MsgTeardown(s) == 0) {
    s.state = XRM_STATE_TEARDOWN_WAIT;
  } else {
    XRM_LOG(4, "Msg Teardown Error>> Force Close");
    s.state = XRM_STATE_MSG_ERROR;
    kick_main();
  }
  return 0;
}

void Core::abandon(uint64_t n) {
  Slot& sl = slots_[n];
  {
    std::lock_guard<std::mutex> g(sl.s.mu);
    sl.reserved = false;
    const uint32_t st = sl.s.state;
    if (st == XRM_STATE_IDLE) return;
    if (!is_streaming(st)) {
      sl.abandoned = true;
      return;
    }
  }
  stop_stream(n);
}

}  // namespace

void shutdown() {
  std::lock_guard<std::mutex> g(g_core_mu);
  if (Core* c = g_core_ptr.load(std::memory_order_acquire)) c->stop();
}

void wait_for_callbacks(uint64_t n) {
  Core* c = core();
  if (c && n < c->count()) c->wait_for_callbacks(n);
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
  std::lock_guard<std::mutex> g(g_core_mu);
  if (g_core.core) return XRM_ALREADY_INIT;
  set_log(log_cb);
  std::unique_ptr<Core> c;
  try {
    c = std::make_unique<Core>(count, report, data);
  } catch (...) {
    XRM_LOG(4, "fail to WQR_MALLOC WQR_RTSP_SESSION_S");
    return XRM_NO_MEMORY;
  }
  if (!c->start()) return XRM_FAILED;
  g_core.core = std::move(c);
  g_core_ptr.store(g_core.core.get(), std::memory_order_release);
  XRM_LOG(2, "XRM_Init Succeed");
  return 0;
}

uint32_t XRM_GetFreeSession(uint64_t* session_no) {
  Core* c = core();
  if (!c || !session_no || c->count() == 0) {
    if (c && session_no) XRM_LOG(4, "Can't Find A Spare Session For New Rtsp");
    return XRM_FAILED;
  }
  return c->get_free(session_no);
}

uint32_t XRM_CreateStreamTask(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port,
                              uint32_t keep) {
  Core* c = core();
  if (!c || n >= c->count() || !url || !local_ip) {
    XRM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return XRM_INVALID_PARAM;
  }
  return c->create(n, url, type, local_ip, port, keep);
}

uint32_t XRM_StopStream(uint64_t n) {
  Core* c = core();
  if (!c || n >= c->count()) {
    XRM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return XRM_INVALID_PARAM;
  }
  return c->stop_stream(n);
}

void XRM_AbandonStart(uint64_t n) {
  Core* c = core();
  if (c && n < c->count()) c->abandon(n);
}

uint32_t XRM_GetSessionID(uint64_t n, char* out) {
  Core* c = core();
  if (!c || n >= c->count() || !out) {
    XRM_LOG(4, "INVALID_PARAM:Session[%ld] pcSessionID=NULL", static_cast<long>(n));
    return XRM_INVALID_PARAM;
  }
  Session& s = c->slot(n).s;
  std::lock_guard<std::mutex> g(s.mu);
  if (s.state == XRM_STATE_IDLE) {
    XRM_LOG(4, "SESSION_CLOSE[%ld] Unable Get SessionID", static_cast<long>(n));
    return XRM_FAILED;
  }
  const size_t k = std::min<size_t>(s.session_id.size(), kMaxSessionId);
  std::memcpy(out, s.session_id.data(), k);
  out[k] = '\0';
  XRM_LOG(2, "SESSION[%ld] ID:%s", static_cast<long>(n), out);
  return 0;
}

uint32_t XRM_GetState(uint64_t n) {
  Core* c = core();
  return c && n < c->count() ? c->slot(n).s.state.load() : static_cast<uint32_t>(XRM_STATE_IDLE);
}

}  // extern "C"
