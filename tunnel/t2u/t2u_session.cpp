// Rules, sessions and the reliable stream. Runs on the loop thread only.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <algorithm>
#include <climits>

#include "common/clock.h"
#include "tunnel/t2u/t2u_internal.h"
#include "tunnel/t2u/t2u_log.h"
#include "tunnel/t2u/t2u_wire.h"

namespace pelora::t2u {

namespace {

std::atomic<uint32_t> g_session_counter{0};

event_base* base_of(const T2uRule* rule) { return rule->ctx->runner->base; }
uint64_t opt(const T2uSession* s, int option) { return context_option(s->rule->ctx, option); }
int64_t now_ms() { return pelora::clock().now_ms(); }
void* vp(const void* p) { return const_cast<void*>(p); }

// libevent calls back through C: nothing may unwind through it. The only
// exception in these paths is running out of memory; the work at hand is
// then dropped (a datagram counts as lost and is repaired by a resend).
template <void (*F)(evutil_socket_t, short, void*)>
void guarded(evutil_socket_t fd, short what, void* arg) {
  try {
    F(fd, what, arg);
  } catch (...) {
    T2U_LOG(3, "out of memory in tunnel callback");
  }
}

void send_datagram(T2uContext* ctx, T2uSession* s, const uint8_t* d, size_t n) {
  // Stamped before the send: once the peer sees the datagram, the session's
  // state already reflects it.
  if (s) s->last_send_ms = now_ms();
  if (::send(ctx->sock, d, n, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    T2U_LOG(0, "send on udp socket %d failed: %d", ctx->sock, errno);
  }
}

void send_datagram(T2uContext* ctx, T2uSession* s, const std::vector<uint8_t>& d) {
  send_datagram(ctx, s, d.data(), d.size());
}

void send_ack(T2uSession* s, uint32_t seq, int32_t count) {
  uint8_t d[kAckSize];
  write_ack(d, s->handle, seq, count);
  send_datagram(s->rule->ctx, s, d, sizeof d);
}

T2uSession* find_connected(T2uContext* ctx, uint64_t handle) {
  for (auto& [name, rule] : ctx->rules) {
    auto it = rule->connected.find(handle);
    if (it != rule->connected.end()) return it->second.get();
  }
  return nullptr;
}

std::unique_ptr<T2uSession> take(std::map<uint64_t, std::unique_ptr<T2uSession>>& m, T2uSession* s) {
  auto it = m.find(s->handle);
  if (it == m.end() || it->second.get() != s) return nullptr;
  std::unique_ptr<T2uSession> owned = std::move(it->second);
  m.erase(it);
  return owned;
}

void stop_events(T2uSession* s) {
  if (s->read_ev) event_del(s->read_ev.get());
  if (s->connect_ev) event_del(s->connect_ev.get());
  if (s->write_ev) event_del(s->write_ev.get());
  s->connect_timer.cancel();
  s->idle_timer.cancel();
  s->early_timer.cancel();
  s->gap_timer.cancel();
  s->reading = false;
}

// A session that never became connected: no close datagram.
void t2u_free_connecting_session(T2uSession* s) {
  stop_events(s);
  s->dead = true;
  if (s->sock >= 0) ::close(s->sock);
  s->sock = -1;
  auto owned = take(s->rule->connecting, s);
  if (owned) runner_bury(s->rule->ctx->runner, std::move(owned));
}

void t2u_delete_session(T2uSession* s, bool by_peer) {
  T2uRule* rule = s->rule;
  stop_events(s);
  s->dead = true;
  if (!by_peer) {
    // Nothing acknowledges a close, and a lost one leaves the peer's session
    // and its connection open until the idle time-out: send it three times
    // (a close for a handle the peer no longer has is ignored there).
    const auto close = build_datagram(kClose, s->handle, 0, nullptr, 0);
    for (int i = 0; i < 3; ++i) send_datagram(rule->ctx, s, close);
  }
  const int sock = s->sock;
  if (s->sock >= 0) ::close(s->sock);
  s->sock = -1;
  T2U_LOG(0, "session end with %d send buffers.", static_cast<int>(s->pending.size()));
  T2U_LOG(0, "session end with %d recv buffers.",
          static_cast<int>(s->buffered.size() + (s->stalled ? 1 : 0)));
  s->buffered.clear();
  s->pending.clear();
  s->stall_rest.clear();
  s->stalled = false;
  auto owned = take(rule->connected, s);
  T2U_LOG(0, "delete connected session: %p, sock: %d", vp(s), sock);
  if (owned) runner_bury(rule->ctx->runner, std::move(owned));
}

void t2u_session_check_closing(T2uSession* s) {
  if (!s->dead && s->state == kSessionClosing && s->pending.empty() && s->buffered.empty() &&
      !s->stalled) {
    t2u_delete_session(s, false);
  }
}

void t2u_session_set_closing(T2uSession* s) { s->state = kSessionClosing; }

// ---- sending ----------------------------------------------------------------

void send_message(T2uSession* s, T2uMessage* m) {
  const int64_t now = now_ms();
  if (m->sends++ == 0) m->first_send_ms = now;
  m->last_send_ms = now;
  send_datagram(s->rule->ctx, s, m->datagram);
}

// Whether a message still has resends left under the fixed time-out; one
// that ran out stays pending without being sent again.
bool message_alive(const T2uSession* s, const T2uMessage* m) {
  return m->retrans <= opt(s, T2U_OPT_WINDOW);
}

// The oldest unacknowledged message is sent again once it has gone about a
// round trip without its acknowledgement (doubling for every early resend),
// long before the message time-out: a lost datagram at the tail of a burst
// has no later datagram to reveal the gap to the receiver.
void schedule_early_resend(T2uSession* s) {
  if (!s->recovery || s->dead) return;
  if (s->pending.empty()) {
    s->early_timer.cancel();
    return;
  }
  const T2uMessage* m = s->pending.begin()->second.get();
  if (!message_alive(s, m)) {
    s->early_timer.cancel();
    return;
  }
  const int64_t due = m->last_send_ms + s->rtt.interval_ms(m->early);
  s->early_timer.arm(std::max<int64_t>(0, due - now_ms()));
}

void early_resend_cb_(void* arg) {
  auto* s = static_cast<T2uSession*>(arg);
  if (s->pending.empty()) return;
  T2uMessage* m = s->pending.begin()->second.get();
  if (!message_alive(s, m)) return;
  if (now_ms() >= m->last_send_ms + s->rtt.interval_ms(m->early)) {
    ++m->early;
    send_message(s, m);
  }
  schedule_early_resend(s);
}

void message_timeout_cb_(void* arg) {
  auto* m = static_cast<T2uMessage*>(arg);
  T2uSession* s = m->session;
  const uint64_t r = m->retrans++;
  if (r <= opt(s, T2U_OPT_WINDOW)) {
    m->timer.arm(static_cast<int64_t>(opt(s, T2U_OPT_TIMEOUT_MS)));
    // An early resend that went out this very moment makes this one a copy.
    if (!s->recovery || now_ms() - m->last_send_ms >= RttEstimator::kFloorMs) send_message(s, m);
    if (m == s->pending.begin()->second.get()) schedule_early_resend(s);
  } else {
    T2U_LOG(3, "timeout for message: %p, in session: %p", vp(m), vp(s));
    t2u_session_set_closing(s);
  }
}

void t2u_add_request_message(T2uSession* s, const uint8_t* data, size_t n) {
  auto m = std::make_unique<T2uMessage>();
  m->session = s;
  m->seq = ++s->send_seq;
  m->datagram = build_datagram(kData, s->handle, m->seq, data, n);
  m->timer.init(base_of(s->rule), message_timeout_cb_, m.get());
  m->timer.arm(static_cast<int64_t>(opt(s, T2U_OPT_TIMEOUT_MS)));
  T2uMessage* raw = m.get();
  const bool first = s->pending.empty();
  s->pending[m->seq] = std::move(m);
  send_message(s, raw);
  if (first) schedule_early_resend(s);
}

void resume_reading(T2uSession* s) {
  if (s->dead || s->reading || s->eof || !s->read_ev) return;
  if (event_add(s->read_ev.get(), nullptr) == 0) {
    s->reading = true;
    T2U_LOG(0, "readd event with session: %p, sock: %d", vp(s), s->sock);
  }
}

void t2u_session_process_tcp(evutil_socket_t fd, short, void* arg) {
  auto* s = static_cast<T2uSession*>(arg);
  if (s->pending.size() >= opt(s, T2U_OPT_WINDOW)) {
    T2U_LOG(1, "data not confirmed, disable event for session: %p %d", vp(s),
            static_cast<int>(s->pending.size()));
    event_del(s->read_ev.get());
    s->reading = false;
    return;
  }
  uint8_t buf[kMaxBody];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n > 0) {
    s->rule->ctx->stats[T2U_STAT_SENT_BYTES] += n;
    t2u_add_request_message(s, buf, static_cast<size_t>(n));
    return;
  }
  if (n == 0) {
    T2U_LOG(1, "local connection on socket %d finished sending", static_cast<int>(fd));
    // End of stream: what was read must still reach the peer, so the close
    // waits until every sent message is acknowledged.
    s->eof = true;
    event_del(s->read_ev.get());
    s->reading = false;
    t2u_session_set_closing(s);
    t2u_session_check_closing(s);
    return;
  }
  const int err = errno;
  if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
    T2U_LOG(3, "recv failed on socket %d, blocked ...", static_cast<int>(fd));
    return;
  }
  T2U_LOG(3, "recv failed on socket %d, read_bytes(%d). %d", static_cast<int>(fd), static_cast<int>(n),
          err);
  t2u_delete_session(s, false);
}

// ---- receiving ----------------------------------------------------------------

void deliver_chain(T2uSession* s, uint32_t seq, const uint8_t* data, size_t len);

void session_write_ready_cb_(evutil_socket_t fd, short, void* arg) {
  auto* s = static_cast<T2uSession*>(arg);
  if (!s->stalled) {
    event_del(s->write_ev.get());
    return;
  }
  const ssize_t w = ::send(fd, s->stall_rest.data(), s->stall_rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (w <= 0) {
    T2U_LOG(2, "send on session: %p failed. error: %d", vp(s), errno);
    send_ack(s, s->stall_seq, -1);
    s->stalled = false;
    s->stall_rest.clear();
    event_del(s->write_ev.get());
    t2u_session_set_closing(s);
    t2u_session_check_closing(s);
    return;
  }
  s->rule->ctx->stats[T2U_STAT_RECEIVED_BYTES] += w;
  s->stall_rest.erase(s->stall_rest.begin(), s->stall_rest.begin() + w);
  if (!s->stall_rest.empty()) return;
  event_del(s->write_ev.get());
  s->stalled = false;
  send_ack(s, s->stall_seq, static_cast<int32_t>(s->stall_len));
  s->last_delivered = s->stall_seq;
  auto next = s->buffered.find(s->last_delivered + 1);
  if (next != s->buffered.end()) {
    const std::vector<uint8_t> body = std::move(next->second);
    s->buffered.erase(next);
    deliver_chain(s, s->last_delivered + 1, body.data(), body.size());
    return;
  }
  t2u_session_check_closing(s);
}

// Writes `data` (datagram `seq` = last delivered + 1) and every buffered
// successor to the local socket, acknowledging each once it is written whole.
// The bytes are only copied when the socket cannot take them at once.
void deliver_chain(T2uSession* s, uint32_t seq, const uint8_t* data, size_t len) {
  std::vector<uint8_t> successor;  // the buffered body being written
  for (;;) {
    const ssize_t w = ::send(s->sock, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int err = errno;
    if (w == static_cast<ssize_t>(len)) {
      s->rule->ctx->stats[T2U_STAT_RECEIVED_BYTES] += w;
      send_ack(s, seq, static_cast<int32_t>(len));
      s->last_delivered = seq;
      auto next = s->buffered.find(seq + 1);
      if (next == s->buffered.end()) break;
      successor = std::move(next->second);
      s->buffered.erase(next);
      data = successor.data();
      len = successor.size();
      ++seq;
      continue;
    }
    if (w > 0 || (w < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR))) {
      // The local program reads slower than the peer sends: keep the rest
      // here and acknowledge once it is written, so a resent or duplicated
      // datagram can never be written twice.
      const size_t done = w > 0 ? static_cast<size_t>(w) : 0;
      T2U_LOG(2, "Application performance issue. send on socket blocked, %d != %d", static_cast<int>(done),
              static_cast<int>(len));
      if (done) s->rule->ctx->stats[T2U_STAT_RECEIVED_BYTES] += static_cast<int64_t>(done);
      s->stalled = true;
      s->stall_seq = seq;
      s->stall_len = static_cast<uint32_t>(len);
      s->stall_rest.assign(data + done, data + len);
      if (!s->write_ev) {
        s->write_ev.reset(event_new(base_of(s->rule), s->sock, EV_WRITE | EV_PERSIST, guarded<session_write_ready_cb_>, s));
      }
      if (!s->write_ev || event_add(s->write_ev.get(), nullptr) != 0) {
        T2U_LOG(3, "add write event failed for session: %p", vp(s));
        t2u_delete_session(s, false);
      }
      return;
    }
    send_ack(s, seq, -1);
    T2U_LOG(2, "send on session: %p failed. error: %d", vp(s), err);
    t2u_session_set_closing(s);
    break;
  }
  t2u_session_check_closing(s);
}

T2uRequestSlot& request_slot(T2uSession* s, uint32_t seq) {
  return s->requests[seq % (sizeof s->requests / sizeof s->requests[0])];
}

// A requested number arrived: a request answered at its first asking times
// the round trip (a repeated one could be answered by either asking).
void note_arrival(T2uSession* s, uint32_t seq) {
  T2uRequestSlot& slot = request_slot(s, seq);
  if (slot.count == 0 || slot.seq != seq) return;
  if (slot.count == 1) s->rtt.sample(now_ms() - slot.last_ms);
  slot.count = 0;
}

// Asks for every number missing before `upto` that was never asked for, or
// whose last request went unanswered for about a round trip (backing off
// with every repeat).
void request_gaps(T2uSession* s, uint32_t upto) {
  const uint32_t w = static_cast<uint32_t>(opt(s, T2U_OPT_WINDOW));
  const int64_t now = now_ms();
  for (uint32_t i = 1; i <= w; ++i) {
    const uint32_t m = s->last_delivered + i;
    if (upto - m == 0 || upto - m > w) break;
    if (s->buffered.count(m)) continue;
    if (s->stalled && m == s->stall_seq) continue;
    T2uRequestSlot& slot = request_slot(s, m);
    if (slot.count != 0 && slot.seq == m) {
      if (now - slot.last_ms < s->rtt.interval_ms(slot.count - 1)) continue;
      ++slot.count;
    } else {
      slot = T2uRequestSlot{m, 1, now};
    }
    slot.last_ms = now;
    send_datagram(s->rule->ctx, s, build_datagram(kRetransRequest, s->handle, m, nullptr, 0));
    if (s->last_requested - m > w) s->last_requested = m;
  }
}

// When the earliest open request falls due to be asked again; the gap timer
// waits for it, so a gap is asked for again even when nothing more arrives.
void arm_gap_timer(T2uSession* s) {
  if (s->buffered.empty()) return;
  const uint32_t w = static_cast<uint32_t>(opt(s, T2U_OPT_WINDOW));
  int64_t due = INT64_MAX;
  for (uint32_t i = 1; i <= w; ++i) {
    const uint32_t m = s->last_delivered + i;
    const T2uRequestSlot& slot = request_slot(s, m);
    if (slot.count == 0 || slot.seq != m || s->buffered.count(m)) continue;
    due = std::min(due, slot.last_ms + s->rtt.interval_ms(slot.count - 1));
  }
  if (due == INT64_MAX) return;
  if (s->gap_timer.pending() && s->gap_timer.deadline() <= due) return;
  s->gap_timer.arm(std::max<int64_t>(0, due - now_ms()));
}

void gap_timer_cb_(void* arg) {
  auto* s = static_cast<T2uSession*>(arg);
  if (s->dead || s->buffered.empty()) return;
  uint32_t highest = s->buffered.begin()->first;
  for (const auto& [seq, body] : s->buffered) {
    if (seq - s->last_delivered > highest - s->last_delivered) highest = seq;
  }
  request_gaps(s, highest);
  arm_gap_timer(s);
}

void t2u_session_handle_data_request(T2uSession* s, uint32_t seq, const uint8_t* body, size_t n) {
  const uint32_t w = static_cast<uint32_t>(opt(s, T2U_OPT_WINDOW));
  const uint32_t d = seq - s->last_delivered;
  if (s->recovery && d != 0 && d <= w) note_arrival(s, seq);
  if (d == 1) {
    if (s->stalled) return;  // acknowledged once the local socket took it
    deliver_chain(s, seq, body, n);
    return;
  }
  if (d == 0 || d > w) {
    // Already delivered: its acknowledgement was lost, so acknowledge it
    // again in full or the sender would resend it until it gives up.
    const bool delivered = s->last_delivered - seq < 0x80000000u;
    send_ack(s, seq, delivered ? static_cast<int32_t>(n) : 0);
    return;
  }
  T2U_LOG(1, "we want:%lu but:%lu", static_cast<unsigned long>(s->last_delivered + 1),
          static_cast<unsigned long>(seq));
  if (!s->buffered.count(seq) && s->buffered.size() < w) {
    s->buffered.emplace(seq, std::vector<uint8_t>(body, body + n));
  }
  if (s->recovery) {
    request_gaps(s, seq);
    arm_gap_timer(s);
    return;
  }
  for (uint32_t i = 1; i <= w; ++i) {
    const uint32_t m = s->last_delivered + i;
    if (m == seq || s->buffered.count(m)) continue;
    if (s->stalled && m == s->stall_seq) continue;
    if (seq - m <= w && s->last_requested - m > w) {
      send_datagram(s->rule->ctx, s, build_datagram(kRetransRequest, s->handle, m, nullptr, 0));
      s->last_requested = m;
    }
  }
}

void t2u_message_handle_data_response(T2uSession* s, T2uMessage* m, int32_t c) {
  const size_t n = m->datagram.size() - kOverhead;
  if (c < 0) {
    T2U_LOG(2, "data response with error for session: %p, value: %d", vp(s), c);
    t2u_delete_session(s, false);
    return;
  }
  const uint32_t seq = m->seq;
  if (static_cast<size_t>(c) == n) {
    if (s->recovery && m->sends == 1) s->rtt.sample(now_ms() - m->first_send_ms);
    s->pending.erase(seq);
    resume_reading(s);
  } else if (c > 0 && static_cast<size_t>(c) < n) {
    // The peer wrote the first c bytes: resend only the rest.
    m->datagram.erase(m->datagram.begin() + kHeaderSize, m->datagram.begin() + kHeaderSize + c);
  }
  if (s->recovery && c > 0) {
    // The peer writes datagrams to its connection strictly in order, so any
    // acknowledgement of one means every earlier one was written whole:
    // those whose own acknowledgement was lost are done too.
    bool freed = false;
    while (!s->pending.empty() && s->pending.begin()->first != seq &&
           seq - s->pending.begin()->first < 0x80000000u) {
      s->pending.erase(s->pending.begin());
      freed = true;
    }
    if (freed) resume_reading(s);
    schedule_early_resend(s);
  }
  t2u_session_check_closing(s);
}

void session_idle_cb_(void* arg) {
  auto* s = static_cast<T2uSession*>(arg);
  const int64_t limit = static_cast<int64_t>(opt(s, T2U_OPT_IDLE_TIMEOUT_S)) * 1000;
  const int64_t idle = now_ms() - s->last_send_ms;
  if (idle >= limit) {
    T2U_LOG(2, "delete timeout session: %p", vp(s));
    t2u_delete_session(s, false);
    return;
  }
  const int64_t left = limit - idle;
  s->idle_timer.arm(left > 1000 ? left : 1000);
}

// Connected: start reading the local socket and watching for idleness.
bool session_go_connected(T2uSession* s) {
  s->state = kSessionConnected;
  s->read_ev.reset(event_new(base_of(s->rule), s->sock, EV_READ | EV_PERSIST, guarded<t2u_session_process_tcp>, s));
  if (!s->read_ev || event_add(s->read_ev.get(), nullptr) != 0) return false;
  s->reading = true;
  if (!s->idle_timer.init(base_of(s->rule), session_idle_cb_, s)) return false;
  return s->idle_timer.arm(static_cast<int64_t>(opt(s, T2U_OPT_IDLE_TIMEOUT_S)) * 1000);
}

// ---- connecting ---------------------------------------------------------------

void send_connect_request(T2uSession* s) {
  send_datagram(s->rule->ctx, s, build_connect_request(static_cast<uint32_t>(s->handle), s->rule->name.c_str()));
}

void session_connect_timeout_cb_(void* arg) {
  auto* s = static_cast<T2uSession*>(arg);
  ++s->connect_attempts;
  if (s->connect_attempts >= opt(s, T2U_OPT_CONNECT_ATTEMPTS)) {
    T2U_LOG(2, "timeout for accept session connection, session: %lu, retry: %lu, delay: %lums",
            static_cast<unsigned long>(s->handle), static_cast<unsigned long>(opt(s, T2U_OPT_CONNECT_ATTEMPTS)),
            static_cast<unsigned long>(opt(s, T2U_OPT_TIMEOUT_MS)));
    t2u_free_connecting_session(s);
    return;
  }
  s->connect_timer.arm(static_cast<int64_t>(opt(s, T2U_OPT_TIMEOUT_MS)));
  if (s->rule->mode == 0) send_connect_request(s);
}

void session_connect_success_cb_(evutil_socket_t fd, short, void* arg) {
  auto* s = static_cast<T2uSession*>(arg);
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    T2U_LOG(2, "connect for session: %p with handle: %" PRIu64 " failed.", vp(s), s->handle);
    t2u_free_connecting_session(s);
    return;
  }
  T2uRule* rule = s->rule;
  s->connect_timer.cancel();
  s->connect_ev.reset();
  auto owned = take(rule->connecting, s);
  if (!owned) return;
  s->send_seq = 0;
  rule->connected[s->handle] = std::move(owned);
  if (!session_go_connected(s)) {
    T2U_LOG(3, "add event for session: %p failed", vp(s));
    t2u_delete_session(s, false);
    return;
  }
  send_datagram(rule->ctx, s, build_connect_response(s->handle, 0));
  T2U_LOG(1, "connect for session: %p with handle: %" PRIu64 " success. sock: %d", vp(s), s->handle, s->sock);
}

void t2u_session_handle_connect_response(T2uSession* s, uint64_t handle, uint32_t result) {
  if (result != 0) {
    T2U_LOG(2, "connect for session: %p with handle: %" PRIu64 " failed.", vp(s), s->handle);
    t2u_free_connecting_session(s);
    return;
  }
  T2uRule* rule = s->rule;
  if ((handle >> 32) == 0 || find_connected(rule->ctx, handle)) {
    T2U_LOG(2, "drop connect response with handle: %" PRIu64, handle);
    return;
  }
  s->connect_timer.cancel();
  auto owned = take(rule->connecting, s);
  if (!owned) return;
  s->handle = handle;
  rule->connected[handle] = std::move(owned);
  if (!session_go_connected(s)) {
    T2U_LOG(3, "add event for session: %p failed", vp(s));
    t2u_delete_session(s, false);
    return;
  }
  T2U_LOG(1, "connect for session: %p with handle: %" PRIu64 " success. sock: %d", vp(s), s->handle, s->sock);
}

void t2u_add_connecting_session(T2uRule* rule, int sock, uint32_t peer) {
  const uint32_t v = next_session_value();
  auto owned = std::make_unique<T2uSession>();
  T2uSession* s = owned.get();
  s->rule = rule;
  s->sock = sock;
  s->handle = peer ? (static_cast<uint64_t>(v) << 32) | peer : v;
  s->state = kSessionConnecting;
  s->last_send_ms = now_ms();
  s->recovery = rule->ctx->recovery.load();
  s->rtt.reset(static_cast<int64_t>(context_option(rule->ctx, T2U_OPT_TIMEOUT_MS)));
  if (!s->early_timer.init(base_of(rule), early_resend_cb_, s) || !s->gap_timer.init(base_of(rule), gap_timer_cb_, s)) {
    T2U_LOG(3, "add recovery timers failed for session: %p", vp(s));
    ::close(sock);
    s->sock = -1;
    return;
  }
  T2U_LOG(0, "create new session %p handle: %" PRIu64 ", sock :%d", vp(s), s->handle, sock);
  if (!s->connect_timer.init(base_of(rule), session_connect_timeout_cb_, s) ||
      !s->connect_timer.arm(static_cast<int64_t>(context_option(rule->ctx, T2U_OPT_TIMEOUT_MS)))) {
    T2U_LOG(3, "add connect timer failed for session: %p", vp(s));
    ::close(sock);
    s->sock = -1;
    return;
  }
  if (rule->mode != 0) {
    s->connect_ev.reset(event_new(base_of(rule), sock, EV_WRITE, guarded<session_connect_success_cb_>, s));
    if (!s->connect_ev || event_add(s->connect_ev.get(), nullptr) != 0) {
      T2U_LOG(3, "add connect event failed for session: %p", vp(s));
      ::close(sock);
      s->sock = -1;
      return;
    }
    T2U_LOG(0, "add extra event for connecting session: %p handle: %" PRIu64 " sock: %d", vp(s), s->handle, sock);
  }
  if (rule->connecting.count(s->handle)) {
    T2U_LOG(2, "session handle in use: %" PRIu64, s->handle);
    ::close(sock);
    s->sock = -1;
    return;
  }
  rule->connecting[s->handle] = std::move(owned);
  if (rule->mode == 0) {
    s->send_seq = 0;
    send_connect_request(s);
  } else {
    const int r = ::connect(sock, reinterpret_cast<const sockaddr*>(&rule->target), sizeof rule->target);
    if (r != 0 && errno != EINPROGRESS) {
      T2U_LOG(3, "connect socket failed");
      t2u_free_connecting_session(s);
      return;
    }
  }
  T2U_LOG(0, "add connecting session: %p to rule: %p", vp(s), vp(rule));
}

void t2u_rule_handle_connect_request(T2uRule* rule, uint32_t peer) {
  // A repeated request (its answer is pending or was lost) must not open a
  // second connection to the service: the requester would go on with one of
  // them and leave the other open until the idle time-out.
  for (auto& [handle, s] : rule->connecting) {
    if (static_cast<uint32_t>(handle) == peer) {
      T2U_LOG(1, "repeated connect request for session: %p", vp(s.get()));
      return;
    }
  }
  for (auto& [handle, s] : rule->connected) {
    // Once data came from the requester it had the answer; a request with
    // the same value is then a new session of a restarted requester.
    if (static_cast<uint32_t>(handle) == peer && s->last_delivered == 0 && s->buffered.empty() && !s->stalled) {
      T2U_LOG(1, "repeated connect request, answer again for session: %p", vp(s.get()));
      send_datagram(rule->ctx, s.get(), build_connect_response(s->handle, 0));
      return;
    }
  }
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    T2U_LOG(3, "create socket failed");
    return;
  }
  t2u_add_connecting_session(rule, sock, peer);
}

void rule_process_accept_cb_(evutil_socket_t fd, short, void* arg) {
  auto* rule = static_cast<T2uRule*>(arg);
  const int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c < 0) return;
  t2u_add_connecting_session(rule, c, 0);
}

// ---- dispatch -------------------------------------------------------------------

void context_process_udp_cb_(evutil_socket_t fd, short, void* arg) {
  auto* ctx = static_cast<T2uContext*>(arg);
  uint8_t buf[kMaxDatagram];
  // MSG_TRUNC reports the real size, so an oversized datagram is not
  // mistaken for a shorter valid one.
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      T2U_LOG(3, "recv from udp socket failed, context: %p", vp(ctx));
    }
    return;
  }
  dispatch_datagram(ctx, buf, static_cast<size_t>(n));
}

}  // namespace

void dispatch_datagram(T2uContext* ctx, const uint8_t* buf, size_t n) {
  Datagram d;
  switch (parse_datagram(buf, n, d)) {
    case ParseResult::kOk:
      break;
    case ParseResult::kUnknown:
      T2U_LOG(2, "recv unknown packet from context: %p", vp(ctx));
      return;
    case ParseResult::kBadType:
      T2U_LOG(2, "recv unknown packet from context: %p, type: %d", vp(ctx), d.type);
      return;
    case ParseResult::kMalformed:
      T2U_LOG(2, "drop malformed packet from context: %p, type: %d, length: %zu", vp(ctx), d.type, n);
      return;
  }
  switch (d.type) {
    case kConnectRequest: {
      const char* name = reinterpret_cast<const char*>(d.body);
      auto it = ctx->rules.find(name);
      if (it == ctx->rules.end() || it->second->mode == 0) {
        T2U_LOG(2, "no rule match the service: %s", name);
        return;
      }
      t2u_rule_handle_connect_request(it->second.get(), static_cast<uint32_t>(d.handle));
      return;
    }
    case kConnectResponse: {
      const uint64_t low = d.handle & 0xffffffffu;
      for (auto& [name, rule] : ctx->rules) {
        auto it = rule->connecting.find(low);
        if (it != rule->connecting.end() && rule->mode == 0) {
          t2u_session_handle_connect_response(it->second.get(), d.handle, get_be32(d.body));
          return;
        }
      }
      T2U_LOG(2, "no session match the handle: %" PRIu64 " -> %" PRIu64, d.handle, low);
      return;
    }
    case kClose: {
      T2uSession* s = find_connected(ctx, d.handle);
      if (!s) return;
      T2U_LOG(1, "close session:%p, as peer already closed.", vp(s));
      t2u_delete_session(s, true);
      return;
    }
    case kData: {
      T2uSession* s = find_connected(ctx, d.handle);
      if (!s) {
        T2U_LOG(2, "no session match the handle: %" PRIu64, d.handle);
        return;
      }
      t2u_session_handle_data_request(s, d.seq, d.body, d.body_len);
      return;
    }
    case kAck:
    case kRetransRequest: {
      T2uSession* s = find_connected(ctx, d.handle);
      if (!s) {
        T2U_LOG(2, "no session match the handle: %" PRIu64, d.handle);
        return;
      }
      auto it = s->pending.find(d.seq);
      if (it == s->pending.end()) {
        T2U_LOG(2, "no message match the seq: %d", static_cast<int>(d.seq));
        return;
      }
      if (d.type == kAck) {
        t2u_message_handle_data_response(s, it->second.get(), static_cast<int32_t>(get_be32(d.body)));
      } else {
        T2U_LOG(1, "retrans: %lu", static_cast<unsigned long>(d.seq));
        send_message(s, it->second.get());
      }
      return;
    }
    default:
      return;
  }
}

void dispatch_for_testing(T2uContext* ctx, const uint8_t* datagram, size_t n) {
  runner_run(ctx->runner, [&] { dispatch_datagram(ctx, datagram, n); });
}

namespace {

void delete_rule(T2uContext* ctx, T2uRule* rule) {
  rule->listen_ev.reset();
  if (rule->mode == 0 && rule->listen_sock >= 0) ::close(rule->listen_sock);
  rule->listen_sock = -1;
  while (!rule->connected.empty()) t2u_delete_session(rule->connected.begin()->second.get(), false);
  while (!rule->connecting.empty()) t2u_free_connecting_session(rule->connecting.begin()->second.get());
  T2U_LOG(1, "delete the rule %p, name: %s from context: %p", vp(rule), rule->name.c_str(), vp(ctx));
}

}  // namespace

uint64_t context_option(const T2uContext* ctx, int option) {
  return ctx->options[option].load(std::memory_order_relaxed);
}

void set_context_recovery(T2uContext* ctx, bool on) { ctx->recovery.store(on); }

uint32_t next_session_value() {
  uint32_t cur = g_session_counter.load();
  uint32_t next;
  do {
    next = cur == UINT32_MAX ? 1u : cur + 1u;
  } while (!g_session_counter.compare_exchange_weak(cur, next));
  return next;
}

void set_session_counter(uint32_t value) { g_session_counter.store(value); }

bool context_attach(Runner* r, T2uContext* ctx) {
  ctx->udp_ev.reset(event_new(r->base, ctx->sock, EV_READ | EV_PERSIST, guarded<context_process_udp_cb_>, ctx));
  if (!ctx->udp_ev || event_add(ctx->udp_ev.get(), nullptr) != 0) return false;
  r->contexts[ctx].reset(ctx);
  T2U_LOG(1, "add context:%p to runner: %p, sock: %d", vp(ctx), vp(r), ctx->sock);
  return true;
}

void context_delete(Runner* r, T2uContext* ctx) {
  auto it = r->contexts.find(ctx);
  if (it == r->contexts.end()) return;
  for (auto& [name, rule] : ctx->rules) delete_rule(ctx, rule.get());
  ctx->rules.clear();
  ctx->udp_ev.reset();
  T2U_LOG(0, "delete the context %p with sock %d", vp(ctx), ctx->sock);
  // Sessions ended above may still be referenced by libevent this turn;
  // they are only freed by the reaper, after the rules are gone.
  r->contexts.erase(it);
}

bool rule_attach(T2uContext* ctx, std::unique_ptr<T2uRule>& rule) {
  if (ctx->rules.count(rule->name)) {
    T2U_LOG(3, "rule name exists: %s", rule->name.c_str());
    return false;
  }
  if (rule->mode == 0) {
    rule->listen_ev.reset(event_new(ctx->runner->base, rule->listen_sock, EV_READ | EV_PERSIST,
                                    guarded<rule_process_accept_cb_>, rule.get()));
    if (!rule->listen_ev || event_add(rule->listen_ev.get(), nullptr) != 0) {
      T2U_LOG(3, "add event for rule listen failed, rule: %p", vp(rule.get()));
      rule->listen_ev.reset();
      return false;
    }
    T2U_LOG(0, "add event for rule listen, rule: %p, sock: %d", vp(rule.get()), rule->listen_sock);
  }
  ctx->rules[rule->name] = std::move(rule);
  return true;
}

}  // namespace pelora::t2u

T2uSession::~T2uSession() {
  if (sock >= 0) ::close(sock);
}
