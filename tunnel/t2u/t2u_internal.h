// Tunnel state. Everything here is touched on the runner's loop thread only,
// except the options and counters (atomics) and what create/free hand over.
#pragma once

#include <event2/event.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/t2u/t2u.h"
#include "tunnel/t2u/t2u_rtt.h"

namespace pelora::t2u {

struct Runner;

// A one-shot timer measured on pelora::clock(). libevent waits in real time,
// so the wait is the clock's real slice for the span, and an early expiry
// (a scaled or manual clock) simply waits again for what is left.
class ClockTimer {
 public:
  using Fn = void (*)(void*);
  ClockTimer() = default;
  ~ClockTimer();
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  bool init(event_base* base, Fn fn, void* arg);
  bool arm(int64_t clock_ms);
  void cancel();
  bool pending() const;
  // Clock time the armed timer falls due.
  int64_t deadline() const { return deadline_; }

 private:
  static void trampoline(evutil_socket_t, short, void* self);
  bool schedule(int64_t clock_ms);
  event* ev_ = nullptr;
  Fn fn_ = nullptr;
  void* arg_ = nullptr;
  int64_t deadline_ = 0;
};

// Owns a libevent event; deleting frees it.
struct EventDeleter {
  void operator()(event* e) const {
    if (e) event_free(e);
  }
};
using EventPtr = std::unique_ptr<event, EventDeleter>;

}  // namespace pelora::t2u

struct T2uSession;

struct T2uMessage {
  T2uSession* session = nullptr;
  std::vector<uint8_t> datagram;  // whole datagram as it goes out next
  uint32_t seq = 0;
  uint64_t retrans = 0;
  pelora::t2u::ClockTimer timer;
  // Loss recovery: when it first and last went out, how often in all, and how
  // many of those were early resends (they back off like a retransmission timer).
  int64_t first_send_ms = 0;
  int64_t last_send_ms = 0;
  uint32_t sends = 0;
  uint32_t early = 0;
};

// A missing sequence number the receiving side asked for: when, and how often.
struct T2uRequestSlot {
  uint32_t seq = 0;
  uint32_t count = 0;  // 0: slot unused
  int64_t last_ms = 0;
};

enum : uint32_t { kSessionConnecting = 1, kSessionConnected = 2, kSessionClosing = 3 };

struct T2uSession {
  ~T2uSession();
  T2uRule* rule = nullptr;
  int sock = -1;
  uint64_t handle = 0;
  uint32_t state = kSessionConnecting;

  uint32_t send_seq = 0;
  std::map<uint32_t, std::unique_ptr<T2uMessage>> pending;

  uint32_t last_delivered = 0;
  std::map<uint32_t, std::vector<uint8_t>> buffered;  // bodies of out-of-order data
  uint32_t last_requested = 0;

  // A delivered datagram the local socket could not take whole: the rest is
  // written when the socket drains, and only then acknowledged.
  bool stalled = false;
  uint32_t stall_seq = 0;
  uint32_t stall_len = 0;
  std::vector<uint8_t> stall_rest;

  // Loss recovery (contexts with recovery on): the round-trip estimate, the
  // sender's early-resend timer for its oldest unacknowledged message and the
  // receiver's timer that asks again for gaps still open. Requests are kept
  // by sequence number modulo the largest window, which holds every number
  // that can be missing at once.
  bool recovery = true;
  pelora::t2u::RttEstimator rtt;
  pelora::t2u::ClockTimer early_timer;
  pelora::t2u::ClockTimer gap_timer;
  T2uRequestSlot requests[64];

  uint64_t connect_attempts = 0;
  bool reading = false;  // TCP read event registered
  bool eof = false;      // local side finished sending
  bool dead = false;
  int64_t last_send_ms = 0;

  pelora::t2u::EventPtr read_ev;     // TCP read (connected)
  pelora::t2u::EventPtr connect_ev;  // local connect completion (mode 1, connecting)
  pelora::t2u::EventPtr write_ev;    // local socket drained (stalled)
  pelora::t2u::ClockTimer connect_timer;
  pelora::t2u::ClockTimer idle_timer;
};

struct T2uRule {
  uint32_t mode = 0;
  int listen_sock = -1;
  pelora::t2u::EventPtr listen_ev;
  std::string name;
  T2uContext* ctx = nullptr;
  std::map<uint64_t, std::unique_ptr<T2uSession>> connected;
  std::map<uint64_t, std::unique_ptr<T2uSession>> connecting;
  sockaddr_in target{};
};

struct T2uContext {
  int sock = -1;
  pelora::t2u::Runner* runner = nullptr;
  std::map<std::string, std::unique_ptr<T2uRule>> rules;
  pelora::t2u::EventPtr udp_ev;
  std::atomic<uint64_t> options[5] = {0, 500, 3, 16, 900};
  std::atomic<int64_t> stats[3] = {0, 0, 0};
  // Loss recovery beyond the fixed message time-out: gaps asked for again
  // after about a round trip, early resends, acknowledgements read as
  // cumulative. Off, the context behaves exactly as the plain protocol
  // describes (a peer of that kind is simulated so in tests).
  std::atomic<bool> recovery{true};
};

namespace pelora::t2u {

struct Runner {
  event_base* base = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  std::thread thread;
  std::thread::id loop_id;

  // Control channel: an in-process queue; the eventfd only wakes the loop.
  struct Job {
    std::function<void()> fn;
    bool done = false;
  };
  int wake_fd = -1;
  EventPtr wake_ev;
  std::deque<Job*> queue;  // guarded by mu

  std::map<T2uContext*, std::unique_ptr<T2uContext>> contexts;

  // Sessions ended inside their own callbacks are freed on the next turn.
  std::vector<std::unique_ptr<T2uSession>> graveyard;
  EventPtr reap_ev;
};

// Runner life (runner.cpp).
Runner* runner_new();
void runner_free(Runner* r);
bool on_loop_thread(const Runner* r);
// Runs `fn` on the loop thread and returns once it ran (at once when called
// on the loop thread). False when the runner is not running.
bool runner_run(Runner* r, const std::function<void()>& fn);
void runner_bury(Runner* r, std::unique_ptr<T2uSession> s);

// Loop-thread parts of contexts and rules (session.cpp).
bool context_attach(Runner* r, T2uContext* ctx);
void context_delete(Runner* r, T2uContext* ctx);
bool rule_attach(T2uContext* ctx, std::unique_ptr<T2uRule>& rule);

uint64_t context_option(const T2uContext* ctx, int option);
// Switches the context's loss recovery (on by default); for sessions made afterwards.
void set_context_recovery(T2uContext* ctx, bool on);
uint32_t next_session_value();
// Test hook: the value the session counter stands at.
void set_session_counter(uint32_t value);
// Acts on one datagram from the peer (on the loop thread).
void dispatch_datagram(T2uContext* ctx, const uint8_t* datagram, size_t n);
// Test hook: the same from another thread, returning once it was handled.
void dispatch_for_testing(T2uContext* ctx, const uint8_t* datagram, size_t n);

}  // namespace pelora::t2u
