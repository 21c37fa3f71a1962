// RTSP client engine: the session table, the receive thread that splits each
// connection into replies and interleaved media, and the main thread that
// applies replies and steps every session's state machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "player/rm/rm_shared.h"

namespace pelora::rm {

namespace {

constexpr int64_t kInitTimeoutMs = 6000;
constexpr int64_t kReplyTimeoutMs = 11000;
constexpr int64_t kKeepAliveMs = 10000;
constexpr int64_t kOptionsTimeoutMs = 6000;
constexpr int64_t kTeardownTimeoutMs = 2000;
constexpr int64_t kMainWaitMs = 1000;
constexpr uint64_t kOptionsRetries = 3;
constexpr int kMaxAuthRefusals = 2;

int64_t now_ms() { return pelora::clock().now_ms(); }

// States with a request on the wire.
bool awaits_reply(uint32_t st) {
  switch (st) {
    case WQR_SESSION_DESCRIBE_WAIT:
    case WQR_SESSION_SETUP_VIDEO_WAIT:
    case WQR_SESSION_SETUP_AUDIO_WAIT:
    case WQR_SESSION_SETUP_BACKAUDIO_WAIT:
    case WQR_SESSION_PLAY_WAIT:
    case WQR_SESSION_OPTIONS_WAIT:
    case WQR_SESSION_PAUSE_WAIT:
    case WQR_SESSION_TEARDOWN_WAIT:
      return true;
    default:
      return false;
  }
}

bool is_streaming(uint32_t st) {
  return st == WQR_SESSION_PLAYING || st == WQR_SESSION_OPTIONS_WAIT || st == WQR_SESSION_PLAYING_NOKEEPALIVE;
}

// Receive-thread view of one session's connection.
struct RecvState {
  int fd = -1;
  uint64_t gen = 0;
  std::vector<char> buf;
  SplitState split;
  QDRP_RM_DATA_CB cb = nullptr;
};

struct Slot {
  WQR_RTSP_SESSION_S s;
  CallbackGate gate;  // the receive thread is inside the data callback
  uint64_t gen = 0;        // bumped by every start
  bool reserved = false;  // picked by RM_SelectSession for a start to come
  bool starting = false;  // a start is connecting
  bool abandoned = false;  // its start gave up waiting: tear down once playing
};

class Engine {
 public:
  Engine(uint32_t count, WQR_RM_REPORT_FN report, QDRP_RM_DATA_CB default_data)
      : count_(count),
        report_(report),
        default_data_(default_data),
        slots_(count),
        recv_(count),
        ring_(3 * static_cast<size_t>(count), kMaxMessage, &pelora::rm::log) {
    for (uint32_t i = 0; i < count; ++i) {
      slots_[i].s.number = i;
      recv_[i].buf.assign(kRecvBuffer, 0);
      recv_[i].split.buf = recv_[i].buf.data();
      recv_[i].split.cap = kRecvBuffer;
    }
  }
  ~Engine() { stop(); }

  bool start() {
    if (!wake_.open()) return false;
    try {
      recv_thread_ = std::thread([this] { recv_loop(); });
      main_thread_ = std::thread([this] { main_loop(); });
    } catch (...) {
      stop();
      return false;
    }
    return true;
  }

  void stop() {
    run_ = false;
    kick_main();
    wake_recv();
    if (recv_thread_.joinable()) recv_thread_.join();
    if (main_thread_.joinable()) main_thread_.join();
    for (auto& sl : slots_)
      if (sl.s.sock > 0) ::close(sl.s.sock), sl.s.sock = -1;
    wake_.close_all();
  }

  uint32_t count() const { return count_; }
  Slot& slot(uint64_t n) { return slots_[n]; }

  uint32_t select_session(uint64_t* out) {
    std::lock_guard<std::mutex> g(sel_mu_);
    for (uint32_t i = 0; i < count_; ++i) {
      const uint64_t n = (i + sel_counter_) % count_;
      Slot& sl = slots_[n];
      std::lock_guard<std::mutex> sg(sl.s.mu);
      // The pick is reserved, so two callers starting at once never share it.
      if (sl.s.state.load() == WQR_SESSION_IDLE && !sl.starting && !sl.reserved) {
        sl.reserved = true;
        ++sel_counter_;
        *out = n;
        RM_LOG(2, "Session[%lu] Select For New", static_cast<unsigned long>(n));
        return 0;
      }
    }
    RM_LOG(4, "Can't Find A Spare Session For New Rtsp");
    return WQR_COMMON_FAILED;
  }

  uint32_t create(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port, time_t begin,
                  time_t end, uint32_t keep, float speed, QDRP_RM_DATA_CB cb, uint32_t describe);
  uint32_t stop_stream(uint64_t n);
  // Returns once no data callback of session n runs; with its connection
  // closed, none starts afterwards.
  void wait_for_callbacks(uint64_t n);
  uint32_t control(uint64_t n, uint32_t pause, time_t t, float scale);

  // Sends a built request on the session's connection (session mutex held).
  uint32_t send(WQR_RTSP_SESSION_S& s, const char* what, const std::string& text) {
    RM_LOG(1, "[SessionNo:%lu]Send %s: %s", static_cast<unsigned long>(s.number), what, text.c_str());
    if (s.sock <= 0) {
      RM_LOG(4, "Invalid Socket!!! Init Msg First ");
      return WQR_COMMON_INVALID_PARAM;
    }
    const ssize_t n = ::send(s.sock, text.data(), text.size(), MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(text.size())) {
      RM_LOG(4, "Send Error Msg:%s", text.c_str());
      close_socket(s);
      return WQR_COMMON_FAILED;
    }
    s.last_send_ms = now_ms();
    return 0;
  }

  // Closes the session's connection. The receive thread does the close()
  // itself so that it never polls a descriptor number that was reused.
  void close_socket(WQR_RTSP_SESSION_S& s) {
    if (s.sock > 0) {
      ::shutdown(s.sock, SHUT_RDWR);
      wake_.defer_close(s.sock);
    }
    s.sock = -1;
  }

  void kick_main() { ring_.kick(); }

  void wake_recv() { wake_.wake(); }

  void report(WQR_RTSP_SESSION_S& s, uint32_t code) {
    if (report_) report_(s.number, code);
  }

 private:
  void main_loop();
  void recv_loop();
  uint32_t recv_data(uint32_t i);
  void process_reply(WQR_RTSP_MSG_S& m, uint64_t from, const std::string& text);
  void process_notification(const WQR_RTSP_MSG_S& m, const std::string& text);
  bool accept_challenge(WQR_RTSP_SESSION_S& s, const std::string& text);
  void step(WQR_RTSP_SESSION_S& s);
  void timeout(WQR_RTSP_SESSION_S& s) {
    RM_LOG(4, "RTSP Session[%d] Timeout No.%lu", static_cast<int>(s.state.load()), static_cast<unsigned long>(s.number));
    end(s, WQR_REPORT_TIMEOUT);
  }
  void end(WQR_RTSP_SESSION_S& s, uint32_t code) {
    close_socket(s);
    s.state = WQR_SESSION_IDLE;
    report(s, code);
  }

  const uint32_t count_;
  WQR_RM_REPORT_FN report_;
  QDRP_RM_DATA_CB default_data_;
  std::vector<Slot> slots_;
  std::vector<RecvState> recv_;

  std::mutex sel_mu_;
  uint64_t sel_counter_ = 0;

  MessageRing ring_;

  PollWake wake_;  // of the receive thread

  std::atomic<bool> run_{true};
  std::thread recv_thread_, main_thread_;
};

std::mutex g_engine_mu;
std::atomic<Engine*> g_engine_ptr{nullptr};
std::atomic<int64_t> g_last_pass_ms{INT64_MIN};  // clock at the start of the last finished pass

// Owns the engine until process exit. Other static owners (the client layer's)
// may still ask it to stop after this one is gone, as static destruction order
// between files is unspecified: they only ever see the pointer, which is
// cleared here before the engine is freed.
struct EngineOwner {
  std::unique_ptr<Engine> engine;
  ~EngineOwner() {
    std::lock_guard<std::mutex> g(g_engine_mu);
    g_engine_ptr.store(nullptr, std::memory_order_release);
    engine.reset();
  }
};
EngineOwner g_engine;

Engine* engine() { return g_engine_ptr.load(std::memory_order_acquire); }

// ---- receive thread -------------------------------------------------------

void Engine::recv_loop() {
  pelora::set_thread_name("RM_ClientRcvProc");
  RM_LOG(2, "RM_ClientRcvProc IN");
  std::vector<pollfd> fds;
  std::vector<uint32_t> who;
  while (run_) {
    wake_.flush_closes();
    fds.clear();
    who.clear();
    fds.push_back(wake_.entry());
    who.push_back(UINT32_MAX);
    for (uint32_t i = 0; i < count_; ++i) {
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
        rs.split.rtcp = 0;
      }
      rs.cb = sl.s.data_cb ? sl.s.data_cb : default_data_;
      if (sl.s.state == WQR_SESSION_INIT) {
        sl.s.state = WQR_SESSION_DESCRIBE;
        sl.s.last_send_ms = now_ms();
        if (sl.s.dest_addr.empty()) {
          sockaddr_in a{};
          socklen_t al = sizeof a;
          char ip[INET_ADDRSTRLEN] = "";
          if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) == 0 &&
              inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip)) {
            sl.s.dest_addr = ip;
            RM_LOG(2, "Socket[%d] Use Local Ip For Dest. [%s:%d]", fd, ip, ntohs(a.sin_port));
          } else {
            RM_LOG(4, "Get Local Sock Name Error[%d]", fd);
          }
        }
        kick_main();
      }
      fds.push_back({fd, POLLIN, 0});
      who.push_back(i);
    }
    if (!wake_.poll(fds, 500)) continue;
    for (size_t k = 1; k < fds.size(); ++k)
      if (fds[k].revents) recv_data(who[k]);
  }
}

// Rules of this client's connection splitter.
const SplitRules kSplit = [] {
  SplitRules r;
  r.max_channel = 5;  // 0/2 RTP, 1/3 RTCP, 4/5 the back channel
  r.max_frame = kRecvChunk - 1;
  r.max_message = kRecvBuffer - kRecvChunk;
  r.log_every_rtcp = false;
  r.rtcp_text = "-------->RTCP Msg(%lu)<-----------";
  r.correct_text = "RM_CorrectBufError Success.";
  return r;
}();

uint32_t Engine::recv_data(uint32_t i) {
  Slot& sl = slots_[i];
  RecvState& rs = recv_[i];
  make_room(rs.split, kSplit, kRecvChunk, &pelora::rm::log);
  const ssize_t n = ::recv(rs.fd, rs.split.buf + rs.split.len, kRecvChunk, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    std::lock_guard<std::mutex> g(sl.s.mu);
    if (sl.s.sock == rs.fd) {
      ::close(rs.fd);
      sl.s.sock = -1;
    }
    rs.fd = -1;
    return WQR_COMMON_FAILED;
  }
  if (n < 0) return 0;
  rs.split.len += static_cast<size_t>(n);
  {
    // The session may have ended (or started anew) since the poll set was
    // built: the bytes of a closed connection are no one's any more.
    std::lock_guard<std::mutex> g(sl.s.mu);
    if (sl.s.sock != rs.fd || sl.gen != rs.gen) {
      rs.split.len = 0;
      rs.split.partial = 0;
      return 0;
    }
    sl.gate.enter();
  }
  struct Sink : SplitSink {
    Engine* e;
    uint32_t i;
    QDRP_RM_DATA_CB cb;
    void frame(unsigned, uint8_t* p, uint32_t len) override {
      if (cb) cb(i, p, len);
    }
    void message(const char* text, size_t len) override { e->ring_.put(i, text, len); }
  } sink;
  sink.e = this;
  sink.i = i;
  sink.cb = rs.cb;
  split_buffer(rs.split, kSplit, sink, &pelora::rm::log);
  sl.gate.leave();
  return 0;
}

void Engine::wait_for_callbacks(uint64_t n) {
  // From inside a callback the wait would be for itself.
  if (std::this_thread::get_id() == recv_thread_.get_id()) return;
  slots_[n].gate.wait_idle();
}

// ---- main thread ------------------------------------------------------------

void Engine::main_loop() {
  pelora::set_thread_name("RM_MainProc");
  RM_LOG(2, "RM_MainProc IN");
  std::string text;
  text.reserve(kMaxMessage);
  while (run_) {
    ring_.wait(kMainWaitMs, run_);
    if (!run_) break;
    const int64_t pass_ms = now_ms();
    uint64_t from = 0;
    while (ring_.get(from, text)) {
      WQR_RTSP_MSG_S m;
      if (RM_ParseRTSPMsg(text.data(), static_cast<uint32_t>(text.size()), &m) != 0) {
        RM_LOG(4, "RM_ParseRTSPMsg ERR");
        kick_main();  // the rest waits for the next wake-up, which is now
        break;
      }
      if (m.ulMethod == WQR_METHOD_ANNOUNCE)
        process_notification(m, text);
      else if (m.usKind == 0)
        process_reply(m, from, text);
    }
    for (auto& sl : slots_) {
      std::lock_guard<std::mutex> g(sl.s.mu);
      step(sl.s);
    }
    g_last_pass_ms = pass_ms;
  }
}

bool Engine::accept_challenge(WQR_RTSP_SESSION_S& s, const std::string& text) {
  if (get_authenticate_info(text, s) != 0) {
    RM_LOG(4, "GetAuthenticateInfo fail");
    return false;
  }
  if (s.auth_required) {
    // Our credentials were refused: retry only for a new challenge, and only
    // a few times, so a wrong password cannot loop.
    ++s.auth_tries;
    if (s.auth_tries >= kMaxAuthRefusals || (s.scheme == 1 && s.nonce == s.answered_nonce) || s.scheme == 2) {
      RM_LOG(4, "Session[%lu] Authentication refused", static_cast<unsigned long>(s.number));
      return false;
    }
  }
  s.auth_required = 1;
  s.answered_nonce = s.nonce;
  return true;
}

void Engine::process_reply(WQR_RTSP_MSG_S& m, uint64_t from, const std::string& text) {
  if (m.ulNoCSeq) {
    // Servers leave CSeq out of some error replies: such a reply answers the
    // request outstanding on the connection that carried it.
    if (from >= count_) return;
    WQR_RTSP_SESSION_S& s = slots_[from].s;
    std::lock_guard<std::mutex> g(s.mu);
    if (!awaits_reply(s.state.load())) return;
    m.ulCSeq = s.last_cseq;
  }
  for (auto& sl : slots_) {
    WQR_RTSP_SESSION_S& s = sl.s;
    std::lock_guard<std::mutex> g(s.mu);
    if (s.state == WQR_SESSION_IDLE || s.last_cseq != m.ulCSeq) continue;
    s.last_send_ms = now_ms();
    const uint64_t st = m.ulStateCode;
    const bool ok = st == 200;
    auto fail = [&](uint32_t to, const char* what) {
      s.last_status = st;
      RM_LOG(4, "%s Reply State[%lu]", what, static_cast<unsigned long>(st));
      s.state = to;
    };
    switch (s.state.load()) {
      case WQR_SESSION_PLAYING_NOKEEPALIVE:
        RM_LOG(3, "Shouldn't Be Any Replay Msg For NoKeepAlive Session[%lu]", static_cast<unsigned long>(s.number));
        break;
      case WQR_SESSION_TEARDOWN_WAIT:
        if (ok)
          s.state = WQR_SESSION_TEARDOWN_OK;
        else
          fail(WQR_SESSION_TEARDOWN_ERROR, "TEARDOWN");
        break;
      case WQR_SESSION_DESCRIBE_WAIT:
        if (ok) {
          s.video_ctl = join_control(s.request_url, m.szVideoControl);
          s.audio_ctl = join_control(s.request_url, m.szAudioControl);
          s.back_ctl = join_control(s.request_url, m.szBackAudioControl);
          s.state = WQR_SESSION_DESCRIBE_OK;
        } else if (st == 401) {
          s.last_status = 401;
          RM_LOG(2, "DESCRIBE Reply State[%lu], Need Authenticate", static_cast<unsigned long>(st));
          if (accept_challenge(s, text))
            s.state = WQR_SESSION_DESCRIBE;
          else
            fail(WQR_SESSION_DESCRIBE_ERROR, "DESCRIBE");
        } else {
          fail(WQR_SESSION_DESCRIBE_ERROR, "DESCRIBE");
        }
        break;
      case WQR_SESSION_SETUP_VIDEO_WAIT:
        if (ok) {
          s.session_id = m.szSessionID;
          s.state = WQR_SESSION_SETUP_VIDEO_OK;
        } else if (st == 401) {
          s.last_status = 401;
          if (accept_challenge(s, text))
            s.state = WQR_SESSION_DESCRIBE_OK;
          else
            fail(WQR_SESSION_SETUP_VIDEO_ERROR, "SETUP VIDEO");
        } else {
          fail(WQR_SESSION_SETUP_VIDEO_ERROR, "SETUP VIDEO");
        }
        break;
      case WQR_SESSION_SETUP_AUDIO_WAIT:
      case WQR_SESSION_SETUP_BACKAUDIO_WAIT: {
        const bool audio = s.state == WQR_SESSION_SETUP_AUDIO_WAIT;
        if (ok) {
          if (s.session_id.empty() && audio) s.session_id = m.szSessionID;
          if (m.szSessionID[0] && s.session_id != m.szSessionID)
            RM_LOG(3, "SETUP A&V SessionId Conflict V[%s]:A[%s]", s.session_id.c_str(), m.szSessionID);
          s.state = audio ? WQR_SESSION_SETUP_AUDIO_OK : WQR_SESSION_SETUP_BACKAUDIO_OK;
        } else {
          fail(audio ? WQR_SESSION_SETUP_AUDIO_ERROR : WQR_SESSION_SETUP_BACKAUDIO_ERROR,
               audio ? "SETUP AUDIO" : "SETUP BACK AUDIO");
        }
        break;
      }
      case WQR_SESSION_PLAY_WAIT:
        if (ok)
          s.state = WQR_SESSION_PLAY_OK;
        else
          fail(WQR_SESSION_PLAY_ERROR, "PLAY");
        break;
      case WQR_SESSION_OPTIONS_WAIT:
        if (ok) {
          s.state = WQR_SESSION_PLAYING;
          s.retry = 0;
        } else {
          fail(WQR_SESSION_OPTIONS_ERROR, "OPTION");
        }
        break;
      case WQR_SESSION_PAUSE_WAIT:
        if (ok)
          s.state = WQR_SESSION_PAUSE_OK;
        else
          fail(WQR_SESSION_PAUSE_ERROR, "PAUSE");
        break;
      default:
        RM_LOG(3, "Un-process Session[%lu] State=0x%x", static_cast<unsigned long>(s.number), s.state.load());
        break;
    }
    return;
  }
}

void Engine::process_notification(const WQR_RTSP_MSG_S& m, const std::string& text) {
  if (m.szSessionID[0]) {
    for (auto& sl : slots_) {
      WQR_RTSP_SESSION_S& s = sl.s;
      std::lock_guard<std::mutex> g(s.mu);
      if (s.state == WQR_SESSION_IDLE || s.session_id != m.szSessionID) continue;
      switch (m.ulNotifyCode) {
        case 2002:
          RM_LOG(2, "Video Play End:Report&Pause");
          report(s, WQR_REPORT_PLAY_END);
          break;
        case 2004:
          RM_LOG(2, "Sesseion Play Complete:Third Control Close");
          s.state = WQR_SESSION_THIRD_STOP;
          kick_main();
          break;
        case 2001:
        case 2003:
          RM_LOG(4, "Sesseion Internal Error Quit:%u", m.ulNotifyCode);
          end(s, WQR_REPORT_ERROR);
          break;
        default:
          break;
      }
      return;
    }
  }
  RM_LOG(4, "Drop This Request Message:\n %s ", text.c_str());
}

void Engine::step(WQR_RTSP_SESSION_S& s) {
  const unsigned long no = static_cast<unsigned long>(s.number);
  std::string req;
  for (;;) {
    const int64_t elapsed = now_ms() - s.last_send_ms;
    switch (s.state.load()) {
      case WQR_SESSION_IDLE:
      case WQR_SESSION_PLAYING_NOKEEPALIVE:
        return;
      case WQR_SESSION_INIT:
        RM_LOG(4, "Session Init wait No.%lu new(%d) act(%d)", no, s.sock, 0);
        if (elapsed >= kInitTimeoutMs) {
          RM_LOG(4, "Session Init Timeout No.%lu", no);
          end(s, WQR_REPORT_TIMEOUT);
        }
        return;
      case WQR_SESSION_DESCRIBE:
        if (!s.describe_flag) {
          s.state = WQR_SESSION_DESCRIBE_OK;
          continue;
        }
        s.state = build_describe(s, req) == 0 && send(s, "MsgDescribe", req) == 0 ? WQR_SESSION_DESCRIBE_WAIT
                                                                                  : WQR_SESSION_DESCRIBE_ERROR;
        return;
      case WQR_SESSION_DESCRIBE_OK:
        if (s.stream_type == 10) {
          s.state = WQR_SESSION_SETUP_VIDEO_OK;
          continue;
        }
        if (s.video_ctl.empty()) {
          s.video_ctl = s.request_url;
          RM_LOG(1, "Use Passed-In URL For Stream Setup");
        }
        s.state = build_setup(s, 0, req) == 0 && send(s, "MsgSetup", req) == 0 ? WQR_SESSION_SETUP_VIDEO_WAIT
                                                                               : WQR_SESSION_MSG_ERROR;
        return;
      case WQR_SESSION_SETUP_VIDEO_OK:
        if (!s.audio_ctl.empty()) {
          s.state = build_setup(s, 1, req) == 0 && send(s, "MsgSetup", req) == 0 ? WQR_SESSION_SETUP_AUDIO_WAIT
                                                                                 : WQR_SESSION_MSG_ERROR;
          return;
        }
        RM_LOG(1, "Audio Stream Skip, Setup OK >> Play");
        s.state = build_play(s, 0, 0, req) == 0 && send(s, "MsgPlay", req) == 0 ? WQR_SESSION_PLAY_WAIT
                                                                                : WQR_SESSION_MSG_ERROR;
        return;
      case WQR_SESSION_SETUP_AUDIO_OK:
        if (!s.back_ctl.empty()) {
          s.state = build_setup(s, 2, req) == 0 && send(s, "MsgSetup", req) == 0 ? WQR_SESSION_SETUP_BACKAUDIO_WAIT
                                                                                 : WQR_SESSION_MSG_ERROR;
          return;
        }
        RM_LOG(1, "Back Audio Stream Skip, Setup OK >> Play");
        [[fallthrough]];
      case WQR_SESSION_SETUP_BACKAUDIO_OK:
        s.state = build_play(s, 0, 0, req) == 0 && send(s, "MsgPlay", req) == 0 ? WQR_SESSION_PLAY_WAIT
                                                                                : WQR_SESSION_MSG_ERROR;
        return;
      case WQR_SESSION_PLAY_OK:
        RM_LOG(2, "WQR_SESSION_PLAY_OK No.%lu", no);
        if (slots_[s.number].abandoned) {
          // Nobody holds this session any more: end it rather than stream on.
          slots_[s.number].abandoned = false;
          RM_LOG(3, "Session[%lu] start was abandoned, tearing down", no);
          s.state = build_simple(s, "TEARDOWN", req) == 0 && send(s, "RM_MsgTeardown", req) == 0
                        ? WQR_SESSION_TEARDOWN_WAIT
                        : WQR_SESSION_MSG_ERROR;
        } else if (s.keep_alive) {
          s.state = WQR_SESSION_PLAYING;
          s.last_keepalive_ms = now_ms() - kKeepAliveMs;
          report(s, WQR_REPORT_PLAY);
        } else if (build_keep_stream(s, req) == 0 && send(s, "MsgKeepStream", req) == 0) {
          s.state = WQR_SESSION_PLAYING_NOKEEPALIVE;
          report(s, WQR_REPORT_PLAY);
        } else {
          s.state = WQR_SESSION_MSG_ERROR;
        }
        return;
      case WQR_SESSION_PLAYING:
        if (now_ms() - s.last_keepalive_ms >= kKeepAliveMs) {
          if (build_simple(s, "OPTIONS", req) == 0 && send(s, "MsgOption", req) == 0) {
            s.state = WQR_SESSION_OPTIONS_WAIT;
            s.last_keepalive_ms = now_ms();
          } else {
            s.state = WQR_SESSION_MSG_ERROR;
          }
        }
        return;
      case WQR_SESSION_OPTIONS_WAIT:
        if (elapsed >= kOptionsTimeoutMs) {
          if (++s.retry <= kOptionsRetries) {
            RM_LOG(4, "RTSP Session[%d] PRE-Timeout No.%lu Count%lu", 26, no, static_cast<unsigned long>(s.retry));
            s.state = WQR_SESSION_PLAYING;
            s.last_keepalive_ms = now_ms() - kKeepAliveMs;
            continue;
          }
          timeout(s);
        }
        return;
      case WQR_SESSION_PAUSE_OK:
        RM_LOG(2, "WQR_SESSION_PAUSE_OK No.%lu", no);
        s.state = WQR_SESSION_PLAYING;
        s.last_keepalive_ms = now_ms();
        report(s, WQR_REPORT_PAUSE);
        return;
      case WQR_SESSION_DESCRIBE_WAIT:
      case WQR_SESSION_SETUP_VIDEO_WAIT:
      case WQR_SESSION_SETUP_AUDIO_WAIT:
      case WQR_SESSION_SETUP_BACKAUDIO_WAIT:
      case WQR_SESSION_PLAY_WAIT:
      case WQR_SESSION_PAUSE_WAIT:
        if (elapsed >= kReplyTimeoutMs) timeout(s);
        return;
      case WQR_SESSION_TEARDOWN_WAIT:
        if (elapsed >= kTeardownTimeoutMs) {
          RM_LOG(4, "TEARDOWN Timeout No.%lu", no);
          end(s, WQR_REPORT_TIMEOUT);
        }
        return;
      case WQR_SESSION_SETUP_AUDIO_ERROR:
      case WQR_SESSION_SETUP_BACKAUDIO_ERROR:
      case WQR_SESSION_PLAY_ERROR:
      case WQR_SESSION_OPTIONS_ERROR:
      case WQR_SESSION_PAUSE_ERROR:
        RM_LOG(4, "SESSION[%d] ERROR No.%lu", static_cast<int>(s.state.load()), no);
        s.state = build_simple(s, "TEARDOWN", req) == 0 && send(s, "RM_MsgTeardown", req) == 0
                      ? WQR_SESSION_TEARDOWN_WAIT
                      : WQR_SESSION_MSG_ERROR;
        return;
      case WQR_SESSION_DESCRIBE_ERROR:
        RM_LOG(4, "SESSION DESCRIBE ERROR No.%lu", no);
        end(s, WQR_REPORT_ERROR);
        return;
      case WQR_SESSION_SETUP_VIDEO_ERROR:
        RM_LOG(4, "SESSION SETUP_VIDEO ERROR, No.%lu", no);
        end(s, s.last_status == 503 ? WQR_REPORT_STREAMNUM_FULL : WQR_REPORT_ERROR);
        return;
      case WQR_SESSION_TEARDOWN_ERROR:
        RM_LOG(4, "TEARDOWN ERROR No.%lu", no);
        end(s, WQR_REPORT_ERROR);
        return;
      case WQR_SESSION_TEARDOWN_OK:
        RM_LOG(2, "WQR_SESSION_TEARDOWN_OK No.%lu", no);
        end(s, WQR_REPORT_TEARDOWN);
        return;
      case WQR_SESSION_MSG_ERROR:
        RM_LOG(4, "MSG ERROR No.%lu", no);
        end(s, WQR_REPORT_SENDMSG_FAILED);
        return;
      case WQR_SESSION_THIRD_STOP:
        RM_LOG(2, "SESSION THIRD STOP No.%lu", no);
        end(s, WQR_REPORT_THIRD_STOP);
        return;
      default:
        RM_LOG(1, "Unknown Session State[%d]!!!No.%lu", static_cast<int>(s.state.load()), no);
        return;
    }
  }
}

// ---- caller-thread operations -----------------------------------------------

uint32_t Engine::create(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port, time_t begin,
                        time_t end, uint32_t keep, float speed, QDRP_RM_DATA_CB cb, uint32_t describe) {
  Slot& sl = slots_[n];
  WQR_RTSP_SESSION_S& s = sl.s;
  {
    std::lock_guard<std::mutex> g(s.mu);
    const uint32_t st = s.state;
    if (is_streaming(st)) {
      RM_LOG(2, "Session[%lu] Streaming[State:%u]", static_cast<unsigned long>(n), st);
      return 0;
    }
    if (st != WQR_SESSION_IDLE || sl.starting) {
      RM_LOG(2, "Session[%lu](%u) In Process", static_cast<unsigned long>(n), st);
      return WQR_COMMON_IN_PROCESS;
    }
    sl.starting = true;
    sl.reserved = false;
  }
  // Everything up to the connect happens on a private record; the slot is
  // filled under its mutex once the connection stands.
  WQR_RTSP_SESSION_S tmp;
  uint32_t result = 0;
  int fd = -1;
  const size_t url_len = strnlen(url, 4096);
  // Both go into request texts: no line breaks, spaces or parameter
  // separators may ride in with them.
  const size_t ip_len = strnlen(local_ip, 64);
  if (url_len > 1024 || ip_len > 63 || !safe_request_text(url, url_len, "") ||
      !safe_request_text(local_ip, ip_len, ";,\"")) {
    RM_LOG(4, "URL or destination refused (length %zu/%zu or forbidden characters)", url_len, ip_len);
    result = WQR_COMMON_FAILED;
  }
  if (result == 0) {
    tmp.request_url.assign(url, url_len);
    session_id_from_url(tmp);
    if (parse_user_password(tmp.request_url, tmp) != 0) {
      RM_LOG(4, "URL >>>> Retrieve Username&Password Error");
      result = WQR_COMMON_FAILED;
    } else if (tmp.request_url.size() > kMaxUrl) {
      RM_LOG(4, "URL too long [%zu]", tmp.request_url.size());
      result = WQR_COMMON_FAILED;
    } else if (RM_ParseRtspUrl(tmp.request_url.c_str(), &tmp) != 0) {
      RM_LOG(4, "URL >>>> Retrieve IP&PORT Error");
      result = WQR_COMMON_FAILED;
    }
  }
  if (result == 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      RM_LOG(4, "Create socket:ERROR[%d]", errno);
      result = WQR_COMMON_FAILED;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(tmp.server_port);
      inet_pton(AF_INET, tmp.server_addr.c_str(), &a.sin_addr);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        RM_LOG(4, " connect socket:ERROR[%d] ", errno);
        RM_LOG(4, "Msg Init Error [%s:%u]", tmp.server_addr.c_str(), tmp.server_port);
        ::close(fd);
        fd = -1;
        result = WQR_COMMON_FAILED;
      } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
    }
  }
  std::lock_guard<std::mutex> g(s.mu);
  sl.starting = false;
  if (result != 0) return result;
  ++sl.gen;
  sl.abandoned = false;
  s.server_addr = tmp.server_addr;
  s.server_port = tmp.server_port;
  s.request_url = tmp.request_url;
  s.session_id = tmp.session_id;
  s.user = tmp.user;
  s.password = tmp.password;
  s.sock = fd;
  s.number = n;
  s.stream_type = type;
  s.keep_alive = keep;
  s.client_port[0] = port;
  s.client_port[1] = static_cast<uint16_t>(port + 1);
  s.last_send_ms = now_ms();
  s.last_keepalive_ms = 0;
  s.retry = 0;
  s.last_cseq = 0;
  s.last_status = 0;
  s.dest_addr = local_ip;
  s.video_ctl.clear();
  s.audio_ctl.clear();
  s.back_ctl.clear();
  s.auth_required = 0;
  s.scheme = 0;
  s.realm.clear();
  s.nonce.clear();
  s.auth_tries = 0;
  s.answered_nonce.clear();
  s.describe_flag = describe;
  s.speed = speed;
  s.scale = 0;
  s.range_flag = (begin != 0 && end != 0) ? 1 : 0;
  s.begin_time = begin;
  s.end_time = end;
  s.data_cb = cb;
  s.state = WQR_SESSION_INIT;
  wake_recv();
  kick_main();
  RM_LOG(4, "start stream Done [%s:%u]", s.server_addr.c_str(), s.server_port);
  return 0;
}

uint32_t Engine::stop_stream(uint64_t n) {
  WQR_RTSP_SESSION_S& s = slots_[n].s;
  std::lock_guard<std::mutex> g(s.mu);
  RM_LOG(4, "Session[%d] Stop stream Done [%s:%u]", static_cast<int>(n), s.server_addr.c_str(), s.server_port);
  const uint32_t st = s.state;
  if (st == WQR_SESSION_IDLE) {
    RM_LOG(2, "Session[%lu](%u) Closed", static_cast<unsigned long>(n), st);
    return 0;
  }
  if (!is_streaming(st)) {
    RM_LOG(2, "Session[%lu](%u) In Process", static_cast<unsigned long>(n), st);
    return WQR_COMMON_IN_PROCESS;
  }
  std::string req;
  if (build_simple(s, "TEARDOWN", req) == 0 && send(s, "RM_MsgTeardown", req) == 0) {
    s.state = WQR_SESSION_TEARDOWN_WAIT;
  } else {
    RM_LOG(4, "Msg Teardown Error>> Force Close");
    s.state = WQR_SESSION_MSG_ERROR;
    kick_main();
  }
  return 0;
}

uint32_t Engine::control(uint64_t n, uint32_t pause, time_t t, float scale) {
  WQR_RTSP_SESSION_S& s = slots_[n].s;
  std::lock_guard<std::mutex> g(s.mu);
  const uint32_t st = s.state;
  if (st == WQR_SESSION_IDLE) {
    RM_LOG(2, "Session[%lu](%u) Closed", static_cast<unsigned long>(n), st);
    return WQR_COMMON_SHAKE_ERROR;
  }
  if (st != WQR_SESSION_PLAYING && st != WQR_SESSION_OPTIONS_WAIT) {
    RM_LOG(2, "Session[%lu](%u) In Process", static_cast<unsigned long>(n), st);
    return WQR_COMMON_IN_PROCESS;
  }
  std::string req;
  uint32_t r;
  if (pause) {
    r = build_simple(s, "PAUSE", req);
    if (r == 0 && send(s, "MsgPause", req) != 0) r = WQR_COMMON_NET_FAILED;
    s.state = WQR_SESSION_PAUSE_WAIT;
  } else {
    r = build_play(s, t, scale, req);
    if (r == 0 && send(s, "MsgPlay", req) != 0) r = WQR_COMMON_NET_FAILED;
    s.state = WQR_SESSION_PLAY_WAIT;
  }
  s.retry = 0;
  if (r != 0) {
    RM_LOG(4, "Msg Send Error>> Force Close");
    s.state = WQR_SESSION_MSG_ERROR;
    kick_main();
  }
  return r;
}

}  // namespace

}  // namespace pelora::rm

using namespace pelora::rm;

extern "C" {

uint32_t RM_Init(uint32_t count, WQR_RM_REPORT_FN report, QDRP_RM_DATA_CB default_data, QDRP_RM_LOG_CB log) {
  std::lock_guard<std::mutex> g(g_engine_mu);
  if (count == 0) return WQR_COMMON_INVALID_PARAM;
  if (g_engine.engine) return WQR_COMMON_ALREADY_INIT;
  set_log(log);
  std::unique_ptr<Engine> e;
  try {
    e = std::make_unique<Engine>(count, report, default_data);
  } catch (...) {
    RM_LOG(4, "fail to WQR_MALLOC WQR_RTSP_SESSION_S");
    return WQR_COMMON_FAILED;
  }
  if (!e->start()) return WQR_COMMON_FAILED;
  g_engine.engine = std::move(e);
  g_engine_ptr.store(g_engine.engine.get(), std::memory_order_release);
  RM_LOG(2, "RM_Init Succeed");
  return 0;
}

uint32_t RM_SelectSession(uint64_t* session_no) {
  Engine* e = engine();
  if (!e || !session_no) return WQR_COMMON_INVALID_PARAM;
  return e->select_session(session_no);
}

uint32_t RM_CreateStreamTask(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port,
                             time_t begin, time_t end, uint32_t keep, float speed, QDRP_RM_DATA_CB cb,
                             uint32_t describe) {
  Engine* e = engine();
  if (!e || n >= e->count() || !url || !local_ip) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  return e->create(n, url, type, local_ip, port, begin, end, keep, speed, cb, describe);
}

uint32_t RM_StopStream(uint64_t n) {
  Engine* e = engine();
  if (!e || n >= e->count()) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  return e->stop_stream(n);
}

uint32_t RM_ControlStream(uint64_t n, uint32_t pause, time_t t, float scale) {
  Engine* e = engine();
  if (!e || n >= e->count()) return WQR_COMMON_INVALID_PARAM;
  return e->control(n, pause, t, scale);
}

uint32_t RM_GetSessionID(uint64_t n, char* out) {
  Engine* e = engine();
  if (!e || n >= e->count() || !out) {
    RM_LOG(4, "INVALID_PARAM:Session[%ld] pcSessionID=NULL", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  WQR_RTSP_SESSION_S& s = e->slot(n).s;
  std::lock_guard<std::mutex> g(s.mu);
  if (s.state == WQR_SESSION_IDLE) {
    RM_LOG(4, "SESSION_CLOSE[%ld] Unable Get SessionID", static_cast<long>(n));
    return WQR_COMMON_FAILED;
  }
  const size_t k = std::min<size_t>(s.session_id.size(), 63);
  std::memcpy(out, s.session_id.data(), k);
  out[k] = '\0';
  RM_LOG(2, "SESSION[%ld] ID:%s", static_cast<long>(n), out);
  return 0;
}

}  // extern "C"

namespace pelora::rm {
// Stops and joins the engine's threads (process exit).
void engine_shutdown() {
  std::lock_guard<std::mutex> g(g_engine_mu);
  if (Engine* e = g_engine_ptr.load(std::memory_order_acquire)) e->stop();
}
void release_reservation(uint64_t n) {
  Engine* e = engine();
  if (!e || n >= e->count()) return;
  Slot& sl = e->slot(n);
  std::lock_guard<std::mutex> g(sl.s.mu);
  sl.reserved = false;
}
void abandon_start(uint64_t n) {
  Engine* e = engine();
  if (!e || n >= e->count()) return;
  Slot& sl = e->slot(n);
  {
    std::lock_guard<std::mutex> g(sl.s.mu);
    const uint32_t st = sl.s.state;
    if (st == WQR_SESSION_IDLE) return;
    if (!is_streaming(st)) {
      sl.abandoned = true;
      return;
    }
  }
  e->stop_stream(n);
}
void wait_for_callbacks(uint64_t n) {
  Engine* e = engine();
  if (e && n < e->count()) e->wait_for_callbacks(n);
}
int64_t engine_last_pass_ms() { return g_last_pass_ms.load(); }
// State of a session, for tests.
uint32_t engine_state(uint64_t n) {
  Engine* e = engine();
  return e && n < e->count() ? e->slot(n).s.state.load() : static_cast<uint32_t>(WQR_SESSION_IDLE);
}
}  // namespace pelora::rm
