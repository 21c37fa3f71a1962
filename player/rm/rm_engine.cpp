/*
 * Runs RTSP sessions over a fixed set of slots with two threads. The receive thread polls each
 * open connection and splits the incoming bytes: media frames go to the data callback, and text
 * messages go into the ring. The main thread drains the ring into on_message and then steps every
 * slot's state machine, which also enforces keep-alive and the time limits. Caller threads select
 * a slot, create a session on it (the connect runs outside the lock and the slot is filled under
 * it), stop it or abandon it. A session number combines the slot with the count of sessions ended
 * there, so a number that has outlived its session no longer matches.
 */
#include "player/rm/rm_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/clock.h"
#include "common/thread_name.h"
#include "player/rm/wqr_rm.h"

namespace pelora::rm {

namespace {
int64_t now_ms() { return pelora::clock().now_ms(); }
constexpr int64_t kConnectTimeoutMs = 5000;
constexpr int64_t kKeepAliveMs = 10000;
constexpr int64_t kOptionsTimeoutMs = 6000;   // more than 5 s
constexpr int64_t kTeardownTimeoutMs = 2000;  // more than 1 s
// OPTIONS misses tolerated while streaming: misses 1 to 3 resend at once, and the fourth ends the
// session.
constexpr uint64_t kOptionsRetries = 3;
constexpr size_t kMaxUrl = 255;
}  // namespace

#define ENGINE_LOG(level, ...) RM_SHARED_LOG(log_, level, __VA_ARGS__)

// Per-slot bookkeeping beside the session. Apart from the gate, its fields are read and written
// with the session's mutex held.
struct Engine::Slot {
  std::unique_ptr<SessionCore> s;
  CallbackGate gate;       // the receive thread is inside the data callback
  uint64_t gen = 0;        // bumped by every start
  uint64_t ends = 0;       // sessions that ended: the generation in the number
  bool reserved = false;   // picked by select() for a start to come
  bool starting = false;   // a start is connecting
  bool abandoned = false;  // its start gave up waiting: tear down once playing
  bool played = false;     // its start succeeded: the caller holds the number
};

// Receive-thread view of one session's connection.
struct Engine::RecvState {
  int fd = -1;
  // The slot generation the buffered bytes belong to; a mismatch with Slot::gen makes the receive
  // thread discard them.
  uint64_t gen = 0;
  std::vector<char> buf;
  SplitState split;
  DataFn cb = nullptr;
};

// The number of generations a slot's numbers cycle through, so every number stays below INT32_MAX.
// For count 4 that is 536870911 generations, and numbers run up to 3 + 4 × 536870910 = 2147483643.
// A count of zero, or one at least INT32_MAX, leaves one generation, so numbers equal slot
// indexes.
uint64_t number_generations(uint64_t count) {
  constexpr uint64_t kNumbers = static_cast<uint64_t>(INT32_MAX);
  return count == 0 || count >= kNumbers ? 1 : kNumbers / count;
}

// Connects a non-blocking TCP socket within ms milliseconds. Between polls of at most 100 ms it
// re-reads the time left from pelora::clock(). Returns the descriptor, or -1 after logging and
// closing.
int connect_bounded(const std::string& addr, uint16_t port, int64_t ms, LogFn log) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    RM_SHARED_LOG(log, 4, "Create socket:ERROR[%d]", errno);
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
      const int64_t deadline = now_ms() + ms;
      // Counts as timed out unless a poll reports the socket writable; SO_ERROR then gives the
      // connect's real result, 0 on success.
      err = ETIMEDOUT;
      for (;;) {
        pelora::Clock& c = pelora::clock();
        const int64_t left = deadline - c.now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        const auto slice = std::min(c.real_slice(left), std::chrono::microseconds(100000));
        // At least 1 ms, so a slice under a millisecond does not become a zero-timeout poll that
        // spins.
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
    RM_SHARED_LOG(log, 4, " connect socket:ERROR[%d] ", err);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Signs the request with Digest (scheme 1) or Basic (scheme 2) once a challenge was accepted.
// Failing to add the header is only logged, and 0 is still returned.
uint32_t insert_authorization(const SessionCore& s, const char* method, std::string& req, LogFn log) {
  if (!s.auth_required) return 0;
  uint32_t r;
  if (s.scheme == 1) {
    r = insert_digest_auth(req, method, s.user, s.password, s.realm, s.nonce, s.request_url);
  } else if (s.scheme == 2) {
    r = insert_basic_auth(req, s.user, s.password);
  } else {
    RM_SHARED_LOG(log, 4, "Unknown Authenticate type:%u", s.scheme);
    return code::kFailed;
  }
  if (r != 0) RM_SHARED_LOG(log, 4, "Authorization not added, error(%u)", r);
  return 0;
}

// The local IPv4 address a connected socket leaves from, or an empty string when it cannot be
// read.
std::string local_address(int fd) {
  sockaddr_in a{};
  socklen_t al = sizeof a;
  char ip[INET_ADDRSTRLEN] = "";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) == 0 && inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip))
    return ip;
  return {};
}

Engine::Engine(uint64_t count, const EngineRules& rules, ReportFn report, DataFn default_data, LogFn log)
    : log_(log),
      count_(count),
      generations_(number_generations(count)),
      rules_(rules),
      report_(report),
      default_data_(default_data),
      slots_(count),
      recv_(count),
      ring_(3 * count, rules.max_message, log) {
  // Each slot's receive buffer is allocated once here, and split.buf points into it, so the vector
  // must not be resized afterwards.
  for (uint64_t i = 0; i < count; ++i) {
    recv_[i].buf.assign(rules_.recv_buffer, 0);
    recv_[i].split.buf = recv_[i].buf.data();
    recv_[i].split.cap = rules_.recv_buffer;
  }
}

Engine::~Engine() { stop(); }

// Valid only after adopt filled the slot; start() refuses to run until every slot has been
// adopted.
SessionCore& Engine::session(uint64_t slot) { return *slots_[slot].s; }

bool Engine::slot_for(uint64_t number, uint64_t* slot) const {
  if (!number_in_range(number, count_)) return false;
  *slot = slot_of(number, count_);
  return true;
}

// The caller holds the slot's session mutex. The number is slot + count × (ends mod generations):
// with count 4, slot 2 after 3 ended sessions is 14. Each end shifts it by count until the
// generations wrap.
uint64_t Engine::number_locked(uint64_t slot) const {
  return slot + count_ * (slots_[slot].ends % generations_);
}

uint64_t Engine::number_of(uint64_t slot) {
  std::lock_guard<std::mutex> g(slots_[slot].s->mu);
  return number_locked(slot);
}

// s.number holds the slot index (see adopt), so a number is current only while no session of that
// slot has ended since it was handed out.
bool Engine::owns(const SessionCore& s, uint64_t number) const { return number_locked(s.number) == number; }

// n is a slot index, and it is stored as the session's number field, which the engine uses as the
// slot throughout.
void Engine::adopt(uint64_t n, std::unique_ptr<SessionCore> s) {
  s->number = n;
  slots_[n].s = std::move(s);
}

// Refuses unless every slot has a session, then opens the wake channel and launches both threads.
// If a thread launch throws, stop() joins whichever thread did start.
bool Engine::start() {
  for (const auto& sl : slots_)
    if (!sl.s) return false;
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

// Clears run_ and wakes both loops so they notice, joins them, and then closes any sockets still
// open. A second call finds nothing to join.
void Engine::stop() {
  run_ = false;
  kick_main();
  wake_.wake();
  if (recv_thread_.joinable()) recv_thread_.join();
  if (main_thread_.joinable()) main_thread_.join();
  for (auto& sl : slots_)
    if (sl.s && sl.s->sock > 0) ::close(sl.s->sock), sl.s->sock = -1;
  wake_.close_all();
}

// ---- receive thread -------------------------------------------------------

void Engine::recv_loop() {
  pelora::set_thread_name(rules_.recv_thread_name);
  ENGINE_LOG(2, "%s IN", rules_.recv_thread_name);
  std::vector<pollfd> fds;
  std::vector<uint64_t> who;
  while (run_) {
    // begin_set seeds fds and who with an entry of their own, so the results are read from index
    // 1, with who[k] aligned to fds[k].
    wake_.begin_set(fds, who);
    for (uint64_t i = 0; i < count_; ++i) {
      Slot& sl = slots_[i];
      RecvState& rs = recv_[i];
      SessionCore& s = *sl.s;
      std::lock_guard<std::mutex> g(s.mu);
      const int fd = s.sock;
      // Descriptor 0 counts as no socket here, as it does in send and close_socket.
      if (fd == -1 || fd == 0) continue;
      // A new generation or a new descriptor means a new connection, so the split state left over
      // from the old one is dropped.
      if (rs.gen != sl.gen || rs.fd != fd) {
        rs.gen = sl.gen;
        rs.fd = fd;
        rs.split.len = 0;
        rs.split.partial = 0;
        rs.split.rtcp = 0;
      }
      // The callback is sampled under the lock, and recv_data uses this copy.
      rs.cb = s.data_cb ? s.data_cb : default_data_;
      on_connection(s, fd);
      fds.push_back({fd, POLLIN, 0});
      who.push_back(i);
    }
    if (!wake_.poll(fds, 500)) continue;
    for (size_t k = 1; k < fds.size(); ++k)
      if (fds[k].revents) recv_data(who[k]);
  }
}

// Reads one chunk into the slot's buffer and splits it outside the session lock, so a data
// callback may call into the engine. The gate brackets the callback for wait_for_callbacks.
void Engine::recv_data(uint64_t i) {
  Slot& sl = slots_[i];
  SessionCore& s = *sl.s;
  RecvState& rs = recv_[i];
  make_room(rs.split, rules_.split, rules_.recv_chunk, log_);
  const ssize_t n = ::recv(rs.fd, rs.split.buf + rs.split.len, rules_.recv_chunk, 0);
  // End of stream or a hard error closes the connection, but only if the session still has that
  // descriptor: a new start may already have installed another.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    {
      std::lock_guard<std::mutex> g(s.mu);
      if (s.sock == rs.fd) {
        ::close(rs.fd);
        s.sock = -1;
      }
    }
    rs.fd = -1;
    // Where the rules ask for it, the main thread runs a pass now rather than at its next timed
    // wait, so the closed connection is noticed at once.
    if (rules_.kick_on_close) kick_main();
    return;
  }
  if (n < 0) return;
  rs.split.len += static_cast<size_t>(n);
  uint64_t number = 0;
  {
    // The session may have ended (or started anew) since the poll set was
    // built: the bytes of a closed connection are no one's any more.
    std::lock_guard<std::mutex> g(s.mu);
    if (s.sock != rs.fd || sl.gen != rs.gen) {
      rs.split.len = 0;
      rs.split.partial = 0;
      return;
    }
    // The connection is the current session's, and its number stays valid
    // until the session ends, which closes the connection first.
    number = number_locked(i);
    // Entered while the lock still proves the connection current, so a stop that ends the session
    // later and then waits on the gate cannot miss this callback.
    sl.gate.enter();
  }
  // Media frames go straight to the callback with the session number, and text messages go to the
  // ring tagged with the slot for the main thread.
  struct Sink : SplitSink {
    Engine* e = nullptr;
    uint64_t i = 0;
    uint64_t number = 0;
    DataFn cb = nullptr;
    void frame(unsigned, uint8_t* p, uint32_t len) override {
      if (cb) cb(number, p, len);
    }
    void message(const char* text, size_t len) override { e->ring_.put(i, text, len); }
  } sink;
  sink.e = this;
  sink.i = i;
  sink.number = number;
  sink.cb = rs.cb;
  split_buffer(rs.split, rules_.split, sink, log_);
  sl.gate.leave();
}

void Engine::wait_for_callbacks(uint64_t n) {
  // From inside a callback the wait would be for itself.
  if (std::this_thread::get_id() == recv_thread_.get_id()) return;
  // An out-of-range number waits for nothing.
  uint64_t slot = 0;
  if (slot_for(n, &slot)) slots_[slot].gate.wait_idle();
}

// ---- main thread ------------------------------------------------------------

void Engine::main_loop() {
  pelora::set_thread_name(rules_.main_thread_name);
  ENGINE_LOG(2, "%s IN", rules_.main_thread_name);
  std::string text;
  text.reserve(rules_.max_message);
  while (run_) {
    ring_.wait(rules_.main_wait_ms, run_);
    if (!run_) break;
    const int64_t pass_ms = now_ms();
    uint64_t from = 0;
    // A message that does not parse is dropped; the rest follow at once.
    while (ring_.get(from, text)) on_message(from, text);
    // The pass runs after every wait, also one that ran out: the time limits
    // need it.
    for (auto& sl : slots_) {
      std::lock_guard<std::mutex> g(sl.s->mu);
      step(*sl.s);
    }
    for (const auto& [n, code] : pending_)
      if (report_) report_(n, code);
    pending_.clear();
    last_pass_ms_ = pass_ms;
  }
}

// Runs fn, under the session's lock, on the active session whose outstanding CSeq matches the
// reply, and refreshes activity_ms so the reply-wait limits start again. A reply that matches no
// active session is dropped.
void Engine::with_reply_session(uint64_t from, bool no_cseq, uint64_t cseq,
                                const std::function<void(SessionCore&)>& fn) {
  if (no_cseq) {
    // Servers leave CSeq out of some error replies: such a reply answers the
    // request outstanding on the connection that carried it.
    if (from >= count_) return;
    SessionCore& s = *slots_[from].s;
    std::lock_guard<std::mutex> g(s.mu);
    if (!awaits_reply(s.state.load())) return;
    cseq = s.last_cseq;
  }
  for (auto& sl : slots_) {
    SessionCore& s = *sl.s;
    std::lock_guard<std::mutex> g(s.mu);
    // Idle slots are skipped, so the leftover CSeq of an ended session cannot match.
    if (s.state == state::kIdle || s.last_cseq != cseq) continue;
    s.activity_ms = now_ms();
    fn(s);
    return;
  }
}

uint32_t Engine::send(SessionCore& s, const char* what, const std::string& text) {
  ENGINE_LOG(1, "[SessionNo:%lu]Send %s%s", static_cast<unsigned long>(s.number), what, text.c_str());
  if (s.sock <= 0) {
    ENGINE_LOG(4, "Invalid Socket!!! Init Msg First ");
    return code::kInvalidParam;
  }
  // MSG_NOSIGNAL keeps a peer that has closed the connection from raising SIGPIPE. Any short write
  // counts as failure and closes the socket.
  const ssize_t n = ::send(s.sock, text.data(), text.size(), MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(text.size())) {
    ENGINE_LOG(4, "Send Error Msg:%s", text.c_str());
    close_socket(s);
    return code::kFailed;
  }
  s.activity_ms = now_ms();
  return 0;
}

// shutdown ends both directions at once. The descriptor is handed to wake_ to close later rather
// than closed here, and sock is set to -1 either way.
void Engine::close_socket(SessionCore& s) {
  if (s.sock > 0) {
    ::shutdown(s.sock, SHUT_RDWR);
    wake_.defer_close(s.sock);
  }
  s.sock = -1;
}

// Records a challenge so later requests can be signed. With max_auth_refusals 3, the first
// challenge is accepted, and refusals after credentials were sent raise auth_tries to 1, 2 and
// then 3, so the third refusal fails.
bool Engine::accept_challenge(SessionCore& s, std::string_view reply) {
  Challenge c;
  if (parse_challenge(reply, rules_.max_challenge_field, &c, log_) != 0) {
    ENGINE_LOG(4, "GetAuthenticateInfo fail");
    return false;
  }
  if (s.auth_required) {
    // Our credentials were refused: retry only for a new challenge (and, where
    // the client says so, only a few times), so a wrong password cannot loop.
    ++s.auth_tries;
    // A refused Basic answer is never retried, since its credentials cannot change. Digest retries
    // only for a new scheme or a fresh nonce.
    if ((rules_.max_auth_refusals > 0 && s.auth_tries >= rules_.max_auth_refusals) || c.scheme == 2 ||
        (c.scheme == s.scheme && c.nonce == s.answered_nonce)) {
      ENGINE_LOG(4, "Session[%lu] Authentication refused", static_cast<unsigned long>(s.number));
      return false;
    }
  }
  if (rules_.auth_needs_credentials && s.user.empty() && s.password.empty()) {
    ENGINE_LOG(4, "Session[%lu] Authentication asked, no credentials in the URL", static_cast<unsigned long>(s.number));
    return false;
  }
  s.scheme = c.scheme;
  s.realm = std::move(c.realm);
  s.nonce = std::move(c.nonce);
  s.answered_nonce = s.nonce;
  s.auth_required = 1;
  return true;
}

// Steps the states from PLAY onward. Returns kAgain after a change that leaves more to do on a
// further step, kDone when nothing more happens now, and kNotMine for states it does not handle.
Engine::Step Engine::step_stream(SessionCore& s) {
  const unsigned long no = static_cast<unsigned long>(s.number);
  const uint32_t st = s.state.load();
  const int64_t now = now_ms();
  // A streaming connection the server closed ends the session now, not at
  // the next request (which, in keep-stream mode, never comes).
  if (rules_.end_on_closed_connection && is_streaming(st) && s.sock == -1) {
    ENGINE_LOG(4, "Session[%lu] connection closed by the server", no);
    s.state = state::kMsgError;
    return Step::kAgain;
  }
  // A stop came while a request was in progress: now that the session is
  // back to streaming, its teardown goes out.
  if (is_streaming(st) && take_abandoned(s.number)) {
    ENGINE_LOG(3, "Session[%lu] stopped during a request, tearing down", no);
    s.state = send_teardown(s) == 0 ? state::kTeardownWait : state::kMsgError;
    return Step::kAgain;
  }
  if (st == state::kKeepStream) return Step::kDone;
  if (st == state::kMsgError) {
    ENGINE_LOG(4, "MSG ERROR No.%lu", no);
    end(s, report::kSendFailed);
    return Step::kDone;
  }
  if (st == state::kTeardownWait) {
    if (now - s.activity_ms >= kTeardownTimeoutMs) {
      ENGINE_LOG(4, "TEARDOWN Timeout No.%lu", no);
      end(s, report::kTimeout);
    }
    return Step::kDone;
  }
  if (st == state::kTeardownError) {
    ENGINE_LOG(4, "TEARDOWN ERROR No.%lu", no);
    end(s, report::kError);
    return Step::kDone;
  }
  if (st == state::kTeardownOk) {
    ENGINE_LOG(2, "WQR_SESSION_TEARDOWN_OK No.%lu", no);
    end(s, report::kTeardown);
    return Step::kDone;
  }
  if (st == rules_.play_ok) {
    ENGINE_LOG(2, "WQR_SESSION_PLAY_OK No.%lu", no);
    if (take_abandoned(s.number)) {
      // Nobody holds this session any more: end it rather than stream on.
      ENGINE_LOG(3, "Session[%lu] start was abandoned, tearing down", no);
      s.state = send_teardown(s) == 0 ? state::kTeardownWait : state::kMsgError;
    } else if (s.keep_alive) {
      // played marks that the caller now holds the number; stop_stream uses it to tell a playing
      // session from one still being set up.
      slots_[s.number].played = true;
      s.state = rules_.streaming;
      // first_keepalive_at_once backdates the timer by the full interval, so the first OPTIONS
      // goes out on the next step.
      s.keepalive_ms = rules_.first_keepalive_at_once ? now - kKeepAliveMs : now;
      report(s, report::kPlay);
    } else if (send_keep_stream(s) == 0) {
      slots_[s.number].played = true;
      s.state = state::kKeepStream;
      report(s, report::kPlay);
    } else {
      s.state = state::kMsgError;
    }
    return Step::kDone;
  }
  if (st == rules_.streaming) {
    // With keepalive_ms at 0, nothing happens at 9999 ms, and an OPTIONS goes out at 10000.
    if (now - s.keepalive_ms < kKeepAliveMs) return Step::kDone;
    if (send_options(s) != 0) {
      s.state = state::kMsgError;
      return Step::kAgain;
    }
    s.state = rules_.options_wait;
    s.keepalive_ms = now;
    return Step::kDone;
  }
  if (st == rules_.options_wait) {
    // Each wait lasts 6 s from the last activity. Misses 1 to 3 backdate the timer so an OPTIONS
    // is resent at once, and the fourth miss ends the session with kTimeout. A 200 reply resets
    // misses.
    if (now - s.activity_ms < kOptionsTimeoutMs) return Step::kDone;
    if (++s.misses <= kOptionsRetries) {
      ENGINE_LOG(4, "RTSP Session[%d] PRE-Timeout No.%lu Count%lu", static_cast<int>(rules_.streaming), no,
                 static_cast<unsigned long>(s.misses));
      s.state = rules_.streaming;
      s.keepalive_ms = now - kKeepAliveMs;
      return Step::kAgain;
    }
    ENGINE_LOG(4, "RTSP Session[%d] Timeout No.%lu", static_cast<int>(st), no);
    end(s, report::kTimeout);
    return Step::kDone;
  }
  return Step::kNotMine;
}

// Applies a reply's status to the state that awaited it: 200 moves on, and any other status is
// recorded and leads to the refusal state. Returns false when the state awaits none of these
// replies.
bool Engine::reply_stream(SessionCore& s, uint64_t status) {
  const uint32_t st = s.state.load();
  auto settle = [&](uint32_t ok, uint32_t refused, const char* what) {
    if (status == 200) {
      s.state = ok;
      return;
    }
    s.last_status = status;
    ENGINE_LOG(4, "%s Reply State[%lu]", what, static_cast<unsigned long>(status));
    s.state = refused;
  };
  if (st == state::kKeepStream) {
    ENGINE_LOG(3, "Shouldn't Be Any Replay Msg For NoKeepAlive Session[%lu]", static_cast<unsigned long>(s.number));
  } else if (st == state::kTeardownWait) {
    settle(state::kTeardownOk, state::kTeardownError, "TEARDOWN");
  } else if (st == rules_.play_wait) {
    settle(rules_.play_ok, rules_.play_error, "PLAY");
  } else if (st == rules_.options_wait) {
    settle(rules_.streaming, rules_.options_error, "OPTION");
    if (status == 200) s.misses = 0;
  } else {
    return false;
  }
  return true;
}

// Tries an orderly TEARDOWN; if even that cannot be sent, kMsgError ends the session on its next
// step.
void Engine::teardown_after_error(SessionCore& s) {
  ENGINE_LOG(4, "SESSION[%d] ERROR No.%lu", static_cast<int>(s.state.load()), static_cast<unsigned long>(s.number));
  s.state = send_teardown(s) == 0 ? state::kTeardownWait : state::kMsgError;
}

// The socket is closed first, so the receive thread sees it gone and discards any bytes still
// buffered. The report comes before ends is bumped, so it carries the number the caller holds.
void Engine::end(SessionCore& s, uint32_t code) {
  close_socket(s);
  s.state = state::kIdle;
  report(s, code);
  // The next session of the slot gets a number of its own: a holder of this
  // one can neither stop nor hear of it.
  ++slots_[s.number].ends;
}

// With report_after_pass the report is queued, and main_loop sends it after every slot has been
// stepped.
void Engine::report(SessionCore& s, uint32_t code) {
  const uint64_t number = number_locked(s.number);
  if (rules_.report_after_pass)
    pending_.emplace_back(number, code);
  else if (report_)
    report_(number, code);
}

// ---- caller-thread operations -----------------------------------------------

uint32_t Engine::select(uint64_t* out) {
  std::lock_guard<std::mutex> g(sel_mu_);
  for (uint64_t i = 0; i < count_; ++i) {
    const uint64_t n = (i + sel_counter_) % count_;
    Slot& sl = slots_[n];
    std::lock_guard<std::mutex> sg(sl.s->mu);
    // The pick is reserved, so two callers starting at once never share it.
    if (sl.s->state.load() == state::kIdle && !sl.starting && !sl.reserved) {
      sl.reserved = true;
      ++sel_counter_;
      *out = number_locked(n);
      ENGINE_LOG(2, "Session[%lu] Select For New", static_cast<unsigned long>(n));
      return 0;
    }
  }
  ENGINE_LOG(4, "Can't Find A Spare Session For New Rtsp");
  return code::kFailed;
}

// Only the holder of the current number can clear the reservation.
void Engine::release(uint64_t number) {
  uint64_t n = 0;
  if (!slot_for(number, &n)) return;
  Slot& sl = slots_[n];
  std::lock_guard<std::mutex> g(sl.s->mu);
  if (owns(*sl.s, number)) sl.reserved = false;
}

uint32_t Engine::create(uint64_t number, const char* url, const char* local_ip, uint32_t initial_state,
                        const Fill& fill) {
  uint64_t n = 0;
  if (!slot_for(number, &n)) return code::kInvalidParam;
  Slot& sl = slots_[n];
  SessionCore& s = *sl.s;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (!owns(s, number)) {
      ENGINE_LOG(4, "Session[%lu] number %lu is of an ended session", static_cast<unsigned long>(n),
                 static_cast<unsigned long>(number));
      return code::kInvalidParam;
    }
    const uint32_t st = s.state;
    if (is_streaming(st)) {
      ENGINE_LOG(2, "Session[%lu] Streaming[State:%u]", static_cast<unsigned long>(n), st);
      return 0;
    }
    if (st != state::kIdle || sl.starting) {
      ENGINE_LOG(2, "Session[%lu](%u) In Process", static_cast<unsigned long>(n), st);
      return code::kInProcess;
    }
    sl.starting = true;
    // The reservation becomes starting, and select skips the slot in both states.
    sl.reserved = false;
  }
  // Everything up to the connect works on private records; the slot is
  // filled under its lock once the connection stands.
  uint32_t result = 0;
  // strnlen stops at 4096 for the URL and 64 for the address, so an overlong input is measured
  // only that far and then refused by the limits below.
  const size_t url_len = strnlen(url, 4096);
  const size_t ip_len = strnlen(local_ip, 64);
  // Both go into request texts: no line breaks, blanks or parameter
  // separators may ride in with them.
  if (url_len > 1024 || ip_len > 63 || !safe_request_text(url, url_len, "") ||
      !safe_request_text(local_ip, ip_len, ";,\"")) {
    ENGINE_LOG(4, "URL or destination refused (length %zu/%zu or forbidden characters)", url_len, ip_len);
    result = code::kFailed;
  }
  UrlParts parts;
  char addr[64] = "";
  if (result == 0 && parse_url(std::string(url, url_len), parts) != 0) {
    ENGINE_LOG(4, "URL >>>> Retrieve Username&Password Error");
    result = code::kFailed;
  } else if (result == 0 && parts.request_url.size() > kMaxUrl) {
    ENGINE_LOG(4, "URL too long [%zu]", parts.request_url.size());
    result = code::kFailed;
  } else if (result == 0 && RM_ParseRtspUrlAddr(parts.request_url.c_str(), addr, &parts.server_port) != 0) {
    ENGINE_LOG(4, "URL >>>> Retrieve IP&PORT Error");
    result = code::kFailed;
  }
  parts.server_addr = addr;
  int fd = -1;
  std::string local(local_ip, ip_len);
  if (result == 0) {
    fd = connect_bounded(parts.server_addr, parts.server_port, kConnectTimeoutMs, log_);
    if (fd < 0) {
      ENGINE_LOG(4, "Msg Init Error [%s:%u]", addr, parts.server_port);
      result = code::kFailed;
    } else if (local.empty()) {
      // No destination given: the address this connection leaves from.
      local = local_address(fd);
    }
  }
  // Locked again for the rest. starting is cleared on failure as well, which leaves the slot idle
  // and selectable again.
  std::lock_guard<std::mutex> g(s.mu);
  sl.starting = false;
  if (result != 0) return result;
  // The new generation makes the receive thread drop any split state left from the slot's previous
  // connection.
  ++sl.gen;
  sl.abandoned = false;
  sl.played = false;
  s.server_addr = parts.server_addr;
  s.server_port = parts.server_port;
  s.request_url = parts.request_url;
  s.session_id = parts.session_id;
  s.user = parts.user;
  s.password = parts.password;
  s.sock = fd;
  s.activity_ms = now_ms();
  s.last_cseq = 0;
  s.last_status = 0;
  s.auth_required = 0;
  s.scheme = 0;
  s.realm.clear();
  s.nonce.clear();
  s.answered_nonce.clear();
  s.auth_tries = 0;
  s.keepalive_ms = 0;
  s.misses = 0;
  s.data_cb = nullptr;
  // fill completes the client-specific fields before the initial state is set, all under the same
  // lock the main thread steps with.
  fill(s, local);
  s.state = initial_state;
  // Wakes the receive thread to poll the new socket and the main thread to step the new state
  // without waiting out their timeouts.
  wake_.wake();
  kick_main();
  ENGINE_LOG(4, "start stream Done [%s:%u]", s.server_addr.c_str(), s.server_port);
  return 0;
}

// Returns 0 once a TEARDOWN has been sent or the session has been forced into kMsgError. It
// returns kEnded for a stale number or an idle session, kInProcess for a session its start still
// owns, and kStopPending when the teardown waits for an outstanding reply.
uint32_t Engine::stop_stream(uint64_t number) {
  uint64_t n = 0;
  if (!slot_for(number, &n)) return code::kInvalidParam;
  SessionCore& s = *slots_[n].s;
  std::lock_guard<std::mutex> g(s.mu);
  if (!owns(s, number)) {
    // Its end was reported; the slot may serve another stream by now.
    ENGINE_LOG(2, "Session[%lu] number %lu ended before its stop", static_cast<unsigned long>(n),
               static_cast<unsigned long>(number));
    return code::kEnded;
  }
  ENGINE_LOG(4, "Session[%d] Stop stream Done [%s:%u]", static_cast<int>(n), s.server_addr.c_str(), s.server_port);
  const uint32_t st = s.state;
  if (st == state::kIdle) {
    ENGINE_LOG(2, "Session[%lu](%u) Closed", static_cast<unsigned long>(n), st);
    return code::kEnded;
  }
  // A stop from inside a data callback runs on the receive thread, the
  // only reader of replies: waiting for one would hold every session's
  // media until the time limit. The session ends at once instead.
  const bool on_recv_thread = std::this_thread::get_id() == recv_thread_.get_id();
  if (!is_streaming(st)) {
    // A session still being set up is its start's to end. One that played
    // and now awaits the answer to a request (a seek, a pause) is torn down
    // once the answer is in, or ends when it never comes.
    if (!slots_[n].played || st == state::kTeardownWait) {
      ENGINE_LOG(2, "Session[%lu](%u) In Process", static_cast<unsigned long>(n), st);
      return slots_[n].played ? code::kStopPending : code::kInProcess;
    }
    if (!on_recv_thread) {
      ENGINE_LOG(2, "Session[%lu](%u) In Process: torn down once answered", static_cast<unsigned long>(n), st);
      slots_[n].abandoned = true;
      return code::kStopPending;
    }
  }
  if (send_teardown(s) == 0) {
    // On the receive thread no reply will be read while the callback runs, so the session is taken
    // as torn down at once. Elsewhere the main thread waits up to 2 s for the reply.
    s.state = on_recv_thread ? state::kTeardownOk : state::kTeardownWait;
    if (on_recv_thread) kick_main();
  } else {
    ENGINE_LOG(4, "Msg Teardown Error>> Force Close");
    s.state = state::kMsgError;
    kick_main();
  }
  return 0;
}

// A session not yet streaming gets the abandoned flag, which step_stream acts on at PLAY_OK or on
// its return to streaming. A streaming session is stopped now, after the lock is released, because
// stop_stream locks the same std::mutex, which is not recursive.
void Engine::abandon(uint64_t number) {
  uint64_t n = 0;
  if (!slot_for(number, &n)) return;
  Slot& sl = slots_[n];
  {
    std::lock_guard<std::mutex> g(sl.s->mu);
    if (!owns(*sl.s, number)) return;
    sl.reserved = false;
    const uint32_t st = sl.s->state;
    if (st == state::kIdle) return;
    if (!is_streaming(st)) {
      sl.abandoned = true;
      return;
    }
  }
  stop_stream(number);
}

// Reads and clears the flag in one step, so the teardown goes out once; the caller holds the
// session's lock.
bool Engine::take_abandoned(uint64_t slot) {
  Slot& sl = slots_[slot];
  const bool was = sl.abandoned;
  sl.abandoned = false;
  return was;
}

// Copies at most 63 characters plus the terminator, so out needs 64 bytes.
uint32_t Engine::session_id(uint64_t number, char* out) {
  uint64_t n = 0;
  if (!slot_for(number, &n)) return code::kInvalidParam;
  SessionCore& s = *slots_[n].s;
  std::lock_guard<std::mutex> g(s.mu);
  if (!owns(s, number) || s.state == state::kIdle) {
    ENGINE_LOG(4, "SESSION_CLOSE[%ld] Unable Get SessionID", static_cast<long>(n));
    return code::kFailed;
  }
  const size_t k = std::min<size_t>(s.session_id.size(), 63);
  std::memcpy(out, s.session_id.data(), k);
  out[k] = '\0';
  ENGINE_LOG(2, "SESSION[%ld] ID:%s", static_cast<long>(n), out);
  return 0;
}

// ---- the installed engine ---------------------------------------------------

EngineHolder::~EngineHolder() {
  std::lock_guard<std::mutex> g(mu_);
  ptr_.store(nullptr, std::memory_order_release);
  engine_.reset();
}

// Only the first successful install keeps its engine. A later one returns already, and an engine
// whose start fails is dropped with failed, leaving nothing installed.
uint32_t EngineHolder::install(std::unique_ptr<Engine> e, uint32_t already, uint32_t failed) {
  std::lock_guard<std::mutex> g(mu_);
  if (engine_) return already;
  if (!e->start()) return failed;
  engine_ = std::move(e);
  ptr_.store(engine_.get(), std::memory_order_release);
  return 0;
}

bool EngineHolder::installed() {
  std::lock_guard<std::mutex> g(mu_);
  return engine_ != nullptr;
}

// Stops the threads but keeps the engine object, so ptr_ still points at a live engine until the
// holder is destroyed.
void EngineHolder::shutdown() {
  std::lock_guard<std::mutex> g(mu_);
  if (Engine* e = ptr_.load(std::memory_order_acquire)) e->stop();
}

}  // namespace pelora::rm
