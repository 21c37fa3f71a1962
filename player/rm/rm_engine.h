// The machinery of an RTSP client engine, shared by the player's client and
// the device SDK's RTSP core: the table of session slots, the receive thread
// that cuts every connection into interleaved media and RTSP messages, the
// main thread that hands messages to the client and steps each session, the
// bounded connect, sending, reply matching and the stop and abandon paths.
// What the two clients do differently (their requests, state machines, result
// texts and callbacks) stays in each client, behind the virtual functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "player/rm/rm_poll_wake.h"
#include "player/rm/rm_shared.h"

namespace pelora::rm {

// Numbers both clients' interfaces give the same meaning (each client checks
// its own names against them).
namespace code {  // results
constexpr uint32_t kFailed = 100;
constexpr uint32_t kInvalidParam = 101;
constexpr uint32_t kNetFailed = 310;
constexpr uint32_t kNetTimeout = 311;
constexpr uint32_t kShakeError = 312;
constexpr uint32_t kStreamNumFull = 313;
constexpr uint32_t kInProcess = 402;
// Only between the engine and its blocking layer: the session has ended
// already (or its number is one of an earlier session of the slot), so
// there is nothing to tear down or wait for.
constexpr uint32_t kEnded = 0x7E0D;
// Only between the engine and its blocking layer: a request of the session
// (a seek, a pause) awaits its answer; the session is torn down once it is
// answered, or ends when the answer never comes.
constexpr uint32_t kStopPending = 0x7E0E;
}  // namespace code
namespace state {  // session states
constexpr uint32_t kIdle = 0;
constexpr uint32_t kKeepStream = 3;  // streaming after the keep-stream ANNOUNCE
constexpr uint32_t kMsgError = 5;
constexpr uint32_t kTeardownWait = 6;
constexpr uint32_t kTeardownError = 7;
constexpr uint32_t kTeardownOk = 8;
}  // namespace state
namespace report {  // engine reports
constexpr uint32_t kTeardown = 0;
constexpr uint32_t kPlay = 1;
constexpr uint32_t kSendFailed = 3;
constexpr uint32_t kTimeout = 4;
constexpr uint32_t kError = 5;
constexpr uint32_t kPlayEnd = 7;
constexpr uint32_t kStreamNumFull = 8;
constexpr uint32_t kThirdStop = 9;
}  // namespace report
namespace state_code {  // codes of the state callback
constexpr uint32_t kSendFailed = 0;
constexpr uint32_t kTimeout = 1;
constexpr uint32_t kError = 2;
constexpr uint32_t kStreamNumFull = 3;
constexpr uint32_t kThirdStop = 4;
constexpr uint32_t kSessionOver = 5;
}  // namespace state_code

// A session number names a slot and one session of it: slot + count *
// generation, where the generation counts the sessions of the slot that have
// ended (modulo what keeps every number below 2^31: the SDKs keep it in
// 32-bit fields). A number is never valid again once its session has ended,
// so whoever still holds it can touch no later session of the slot; the
// first session of each slot keeps the slot's own number.
uint64_t number_generations(uint64_t count);
inline bool number_in_range(uint64_t number, uint64_t count) {
  return count > 0 && number < count * number_generations(count);
}
inline uint64_t slot_of(uint64_t number, uint64_t count) { return number % count; }

using DataFn = void (*)(uint64_t session_no, uint8_t* payload, uint32_t len);
using ReportFn = void (*)(uint64_t session_no, uint32_t report);

// What the engine itself reads and writes of a session slot's record; each
// client's record extends it.
struct SessionCore {
  virtual ~SessionCore() = default;
  std::mutex mu;
  uint64_t number = 0;  // the slot (the caller's session number adds the generation)
  std::string server_addr;
  uint16_t server_port = 554;
  int sock = 0;  // 0 before first use, -1 closed
  std::string session_id;
  uint64_t last_cseq = 0;
  uint64_t last_status = 0;
  std::atomic<uint32_t> state{state::kIdle};
  int64_t activity_ms = 0;  // last request sent or reply taken
  std::string request_url;  // without user information
  std::string user, password;
  // The challenge the credentials answer.
  uint32_t auth_required = 0;
  uint32_t scheme = 0;  // 0 none, 1 Digest, 2 Basic
  std::string realm, nonce;
  std::string answered_nonce;
  int auth_tries = 0;  // authenticated requests refused so far
  // Keeping the stream: 1 OPTIONS every 10 s, 0 one keep-stream ANNOUNCE.
  uint32_t keep_alive = 1;
  int64_t keepalive_ms = 0;  // last OPTIONS sent
  uint64_t misses = 0;       // OPTIONS that went unanswered in a row
  DataFn data_cb = nullptr;  // null: the engine's default
};

// A URL taken apart by the client before the engine connects.
struct UrlParts {
  std::string request_url;  // user information removed
  std::string user, password;
  std::string session_id;  // one the URL carries ("" for none)
  std::string server_addr;
  uint16_t server_port = 0;
};

struct EngineRules {
  const char* recv_thread_name = "RM_ClientRcvProc";
  const char* main_thread_name = "RM_MainProc";
  int64_t main_wait_ms = 1000;
  size_t recv_buffer = 30720;  // per session
  size_t recv_chunk = 10240;   // one read
  size_t max_message = 10240;  // one ring slot
  SplitRules split;
  // Reports go out after each pass with no slot lock held, rather than at
  // once under the session's lock.
  bool report_after_pass = false;
  // A connection the server closed wakes the main thread at once.
  bool kick_on_close = false;
  // Challenges: the longest realm or nonce, how many refusals of our
  // credentials end the session (0: only a refusal of the challenge they
  // answered), and whether a challenge without credentials in the URL ends it.
  size_t max_challenge_field = 255;
  int max_auth_refusals = 0;
  bool auth_needs_credentials = false;
  // The client's numbers of the states in which a session plays.
  uint32_t play_wait = 0;      // a PLAY on the wire
  uint32_t play_error = 0;     // PLAY refused
  uint32_t play_ok = 0;        // PLAY answered
  uint32_t streaming = 0;      // streaming, OPTIONS due every 10 s
  uint32_t options_wait = 0;   // an OPTIONS on the wire
  uint32_t options_error = 0;  // OPTIONS refused
  // The first OPTIONS goes right after PLAY (else 10 s later).
  bool first_keepalive_at_once = false;
  // A streaming session whose connection the server closed ends at once
  // (else when its next request fails or times out).
  bool end_on_closed_connection = false;
};

// Puts the Authorization line the session's challenge asks for into a
// request of `method` (nothing when none was asked): 0, or 100 for a scheme
// it does not know. A line that cannot be built (no CSeq line) is logged and
// the request goes without it.
uint32_t insert_authorization(const SessionCore& s, const char* method, std::string& req, LogFn log);

// Connects to addr:port without blocking for longer than `ms` of the process
// clock: the socket (non-blocking) or -1.
int connect_bounded(const std::string& addr, uint16_t port, int64_t ms, LogFn log);
// The local address a connected socket leaves from ("" when unknown).
std::string local_address(int fd);

class Engine {
 public:
  Engine(uint64_t count, const EngineRules& rules, ReportFn report, DataFn default_data, LogFn log);
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the two threads; false when they could not run.
  bool start();
  // Stops and joins them (several times is fine).
  void stop();

  uint64_t count() const { return count_; }
  // The record of a slot.
  SessionCore& session(uint64_t slot);
  // The slot a session number names: false for a number out of range.
  bool slot_for(uint64_t number, uint64_t* slot) const;
  // The number the slot's current (or next) session has.
  uint64_t number_of(uint64_t slot);

  // The functions below take session numbers; a number whose session has
  // ended acts on nothing.

  // Picks and reserves an idle slot: 0 with the number of its next session,
  // or 100.
  uint32_t select(uint64_t* out);
  // Gives back a reserved slot whose start never came.
  void release(uint64_t n);

  // Starts session n on `url`: 0 (also when it streams already), 402 when it
  // is busy, 101 for a number that is not the slot's, 100 when the URL,
  // destination or connection fail. `fill` sets
  // the client's own fields under the session's lock, once the connection
  // stands; `local` is the destination given, or the connection's own
  // address when none was.
  using Fill = std::function<void(SessionCore& s, const std::string& local)>;
  uint32_t create(uint64_t n, const char* url, const char* local_ip, uint32_t initial_state, const Fill& fill);
  // Tears a streaming session down: 0 (its end will be reported), 402 while
  // it is between states, code::kEnded when it has ended already.
  uint32_t stop_stream(uint64_t n);
  // A start nobody waits for any more: torn down as soon as it plays, or at
  // once when it already does.
  void abandon(uint64_t n);
  // True (once) when the start of the slot's session was abandoned; called
  // when it plays.
  bool take_abandoned(uint64_t slot);
  // Copies session n's ID (63 characters at most): 0, 100 when idle.
  uint32_t session_id(uint64_t n, char* out);
  // Returns once no data callback of session n runs (not from a callback).
  void wait_for_callbacks(uint64_t n);
  // Clock time at which the main thread's last finished pass began.
  int64_t last_pass_ms() const { return last_pass_ms_.load(); }

 protected:
  // A message the receive thread cut from session `from`'s connection.
  // False when it does not parse (it is dropped).
  virtual bool on_message(uint64_t from, const std::string& text) = 0;
  // One step of a session (its lock held), after every wait of the main thread.
  virtual void step(SessionCore& s) = 0;
  virtual bool is_streaming(uint32_t st) const = 0;
  virtual bool awaits_reply(uint32_t st) const = 0;
  // Build and send the client's TEARDOWN, OPTIONS and keep-stream ANNOUNCE:
  // 0 when sent.
  virtual uint32_t send_teardown(SessionCore& s) = 0;
  virtual uint32_t send_options(SessionCore& s) = 0;
  virtual uint32_t send_keep_stream(SessionCore& s) = 0;
  // Takes the URL apart: 0 or a failure code (logged by the client).
  virtual uint32_t parse_url(const std::string& url, UrlParts& out) = 0;
  // The receive thread found session s's connection (its lock held).
  virtual void on_connection(SessionCore& s, int fd) { (void)s, (void)fd; }

  // The states both clients step the same way: PLAY answered, streaming with
  // OPTIONS every 10 s (an unanswered one sent again after 6 s, three times)
  // or after one keep-stream ANNOUNCE, and the end of a session. kAgain: the
  // state changed and the session is to be stepped again at once.
  enum class Step { kNotMine, kDone, kAgain };
  Step step_stream(SessionCore& s);
  // The answer (`status`) to a PLAY, OPTIONS or TEARDOWN, or an answer a
  // session in keep-stream mode never expects: false for other states.
  bool reply_stream(SessionCore& s, uint64_t status);
  // A request of a playing session was refused: TEARDOWN, or the end.
  void teardown_after_error(SessionCore& s);

  // Installs slot n's record (from the client's constructor).
  void adopt(uint64_t n, std::unique_ptr<SessionCore> s);

  // Runs `fn` on the session, locked, whose last request a reply with
  // `cseq` answers. A reply without CSeq (`no_cseq`) answers the request
  // outstanding on the connection that carried it. The session's activity
  // time is renewed first.
  void with_reply_session(uint64_t from, bool no_cseq, uint64_t cseq, const std::function<void(SessionCore&)>& fn);

  // Sends a built request on the session's connection (its lock held): 0,
  // 101 without a connection, 100 when the send fails (the connection is
  // closed). `what` leads the log line.
  uint32_t send(SessionCore& s, const char* what, const std::string& text);
  // Closes the session's connection; the receive thread does the close()
  // itself, so it never polls a number that was reused.
  void close_socket(SessionCore& s);
  // Takes the challenge of a 401 reply to the session's last request (its
  // lock held): true when the request goes again with credentials. They
  // answer each new challenge once; a refusal of the challenge they answered,
  // or of Basic, ends the session.
  bool accept_challenge(SessionCore& s, std::string_view reply);
  // Ends the session: connection closed, slot idle, `report` given under its
  // number, which is never valid again.
  void end(SessionCore& s, uint32_t report);
  // Reports under the session's number (its lock held).
  void report(SessionCore& s, uint32_t code);
  // The slot of a number and whether it is that slot's session's (the
  // session's lock held).
  bool owns(const SessionCore& s, uint64_t number) const;
  void kick_main() { ring_.kick(); }

  const LogFn log_;

 private:
  struct Slot;
  struct RecvState;
  void recv_loop();
  void recv_data(uint64_t i);
  void main_loop();

  // Number of the slot's session (its lock held).
  uint64_t number_locked(uint64_t slot) const;

  const uint64_t count_;
  const uint64_t generations_;
  const EngineRules rules_;
  const ReportFn report_;
  const DataFn default_data_;
  std::vector<Slot> slots_;
  std::vector<RecvState> recv_;
  std::mutex sel_mu_;
  uint64_t sel_counter_ = 0;
  MessageRing ring_;
  PollWake wake_;  // of the receive thread
  std::vector<std::pair<uint64_t, uint32_t>> pending_;  // reports of the pass (main thread)
  std::atomic<bool> run_{true};
  std::atomic<int64_t> last_pass_ms_{INT64_MIN};
  std::thread recv_thread_, main_thread_;
};

// The one engine of a client in a process. Other static owners may still
// ask it to stop after this one is gone (static destruction order between
// files is unspecified): they only ever see the pointer, cleared here before
// the engine is freed.
class EngineHolder {
 public:
  ~EngineHolder();
  Engine* get() const { return ptr_.load(std::memory_order_acquire); }
  // Starts and installs `e`: 0, or the code to give when one stands already
  // (`already`) or it could not start (`failed`).
  uint32_t install(std::unique_ptr<Engine> e, uint32_t already, uint32_t failed);
  bool installed();
  // Stops and joins the engine's threads (process exit).
  void shutdown();

 private:
  std::mutex mu_;
  std::unique_ptr<Engine> engine_;
  std::atomic<Engine*> ptr_{nullptr};
};

}  // namespace pelora::rm
