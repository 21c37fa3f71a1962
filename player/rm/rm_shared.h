// The stateless RTSP pieces that the player's client and the device SDK's
// RTSP core share: header lookup and reply parsing, credentials in URLs,
// challenges and Authorization lines, and the splitter that cuts a connection
// into interleaved frames and RTSP messages. Each client passes its own log
// function, limits and texts; engines, tables and threads stay separate.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <atomic>

#include "common/clock.h"

namespace pelora::rm {

// A client's log function (level, source file, line, printf format, ...).
using LogFn = void (*)(uint32_t level, const char* file, int line, const char* fmt, ...);

#define RM_SHARED_LOG(fn, level, ...) \
  do {                                \
    if (fn) (fn)((level), __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

// The header part of a message: everything before its blank line (the whole
// text when it has none). Header lookups never look past it, so names in a
// body (an SDP's "s=Session ...") are never taken for headers.
std::string_view message_head(std::string_view msg);

// Finds header `name` among the lines after the first, whatever the case of
// its name, with optional blanks before and after the colon. `value` runs to
// the line end, trailing blanks removed. `from` names the line to start at
// (an offset into `head`), so repeated headers can be walked; `next` receives
// the offset after the found line. False when there is none.
bool find_header(std::string_view head, std::string_view name, std::string_view* value, size_t from = 0,
                 size_t* next = nullptr);

// Case-insensitive equality and search.
bool iequals(std::string_view a, std::string_view b);
size_t ifind(std::string_view text, std::string_view what, size_t from = 0);

// Decimal number after optional blanks; false when none or it overflows.
bool read_decimal(std::string_view text, size_t pos, uint64_t* out);

// What the two clients read from a status line and its headers.
struct ParsedReply {
  bool is_announce = false;  // an ANNOUNCE request from the server
  uint64_t status = 0;
  bool has_cseq = false;     // false only for an error status without CSeq
  uint64_t cseq = 0;
  std::string session_id;    // the Session value's first word ("" when none)
};

struct ReplyRules {
  bool accept_announce = false;  // parse a server ANNOUNCE instead of refusing it
  bool strip_timeout = false;    // drop ";timeout=..." from the Session value
  size_t max_session_id = 63;
};

// Parses the status line, CSeq and Session of a message: 0 or 100, logging
// the failing step ("RTSP_VER ERR", "HDR_CSEQ ERR" ...). A reply with an
// error status (300 and above) and no CSeq parses, with has_cseq false, so the
// engine can match it to the request outstanding on its connection.
uint32_t parse_reply(std::string_view msg, const ReplyRules& rules, ParsedReply* out, LogFn log);

// Percent-decoding of URL user information (invalid escapes kept as they are).
void percent_decode(std::string_view in, std::string& out);
// The reverse, for user information put into a URL: everything but RFC
// 3986's unreserved characters is escaped, so '@', ':' and '/' survive.
std::string percent_encode(std::string_view in);

// Takes "user:password@" out of "rtsp://user:password@host...": the last at
// sign before the first "/" ends it, the first colon splits it, both halves
// are percent-decoded. `url_out` gets the URL without them. 0, or 100 for a URL
// that is not an RTSP URL of 20 characters or more, or for credentials longer
// than `max_credential` or holding control characters.
uint32_t split_user_password(std::string_view url, size_t max_credential, std::string* user, std::string* password,
                             std::string* url_out, LogFn log);

// The challenge of a 401 reply, read from its WWW-Authenticate headers in any
// case and parameter order. Digest wins over Basic. Scheme 1 Digest, 2 Basic.
struct Challenge {
  uint32_t scheme = 0;
  std::string realm, nonce;
};
// 0; 101 when a parameter is missing, longer than `max_field` or holds control
// characters; 702 when neither scheme is offered.
uint32_t parse_challenge(std::string_view reply, size_t max_field, Challenge* out, LogFn log);

// Authorization lines inserted directly after the request's CSeq line: 0,
// 703 (no CSeq line) or 101 (Base64 failed). Digest hashes `method` and `uri`
// without qop.
uint32_t insert_digest_auth(std::string& req, const char* method, std::string_view user, std::string_view password,
                            std::string_view realm, std::string_view nonce, std::string_view uri);
uint32_t insert_basic_auth(std::string& req, std::string_view user, std::string_view password);

// Splits the bytes of one RTSP connection into interleaved frames and RTSP
// messages (replies, and ANNOUNCE requests of the server), skipping garbage
// to the next recognisable start. The buffer is the caller's.
struct SplitRules {
  unsigned max_channel = 5;        // "$" followed by a higher channel is garbage
  size_t max_frame = 10239;        // longer interleaved lengths are garbage
  size_t max_message = 20480;      // longer messages are dropped
  bool log_every_rtcp = false;     // false: one RTCP line per thousand frames
  const char* rtcp_text = "-------->RTCP Msg(%lu)<-----------";
  const char* correct_text = "RM_CorrectBufError Success.";
};

struct SplitState {
  char* buf = nullptr;
  size_t cap = 0;  // bytes the buffer holds
  size_t len = 0;
  int partial = 0;  // 0 at a boundary, 1 inside a message, 2 inside a frame
  uint64_t rtcp = 0;
};

class SplitSink {
 public:
  virtual ~SplitSink() = default;
  // An even-numbered channel's payload (valid during the call only).
  virtual void frame(unsigned channel, uint8_t* payload, uint32_t len) = 0;
  // A whole RTSP message, head, blank line and body.
  virtual void message(const char* text, size_t len) = 0;
};

// Cuts what the state's buffer holds; a partial frame or message stays at
// the buffer's start for the next read.
void split_buffer(SplitState& st, const SplitRules& rules, SplitSink& sink, LogFn log);
// Drops bytes up to the next "$" frame start, "RTSP/1.0 " or "ANNOUNCE ".
void correct_buffer(SplitState& st, const SplitRules& rules, LogFn log);
// Makes room for one read of `chunk` bytes (correcting a buffer that
// cannot take it).
void make_room(SplitState& st, const SplitRules& rules, size_t chunk, LogFn log);

// Waits on `cv` until `pred` holds or `ms` of the process clock pass. The
// clock is looked up again for every slice, so a test may swap it while an
// engine thread waits.
template <class Pred>
bool clock_wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t ms, Pred pred) {
  const int64_t start = pelora::clock().now_ms();
  while (!pred()) {
    pelora::Clock& c = pelora::clock();
    const int64_t left = start + ms - c.now_ms();
    if (left <= 0) return pred();
    cv.wait_for(lk, std::min(c.real_slice(left), std::chrono::microseconds(100000)));
  }
  return true;
}

// printf into a string (a request text).
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The next CSeq of a client's counter (never 0, also once it wrapped).
inline uint64_t next_cseq(std::atomic<uint64_t>& counter) {
  uint64_t v = counter.fetch_add(1) + 1;
  while (v == 0) v = counter.fetch_add(1) + 1;
  return v;
}

// Text a caller hands in for a request line or header: no control
// characters, blanks or any of `forbidden`.
bool safe_request_text(const char* text, size_t len, const char* forbidden);

// Marks a receive thread's delivery to one session's data callback, so that
// a stop can wait until none runs: its caller may then free what the
// callback uses. Never waited on from the receive thread itself.
class CallbackGate {
 public:
  void enter() {
    std::lock_guard<std::mutex> g(mu_);
    busy_ = true;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> g(mu_);
      busy_ = false;
    }
    cv_.notify_all();
  }
  void wait_idle() {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [&] { return !busy_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
};

// The ring between an engine's receive thread (one producer) and its main
// thread (one consumer): whole messages, each with the session whose
// connection carried it.
class MessageRing {
 public:
  MessageRing(size_t slots, size_t max_message, LogFn log);
  // False when the message is too long or the ring full (the message is lost).
  bool put(uint64_t from, const char* text, size_t len);
  bool get(uint64_t& from, std::string& out);
  // Wakes the consumer without a message.
  void kick();
  // Waits up to `ms` of the process clock for a message, a kick or `stop`.
  void wait(int64_t ms, const std::atomic<bool>& run);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> text_;
  std::vector<uint64_t> from_;
  size_t w_ = 0, r_ = 0;
  bool kick_ = false;
  const size_t max_message_;
  const LogFn log_;
};

// Hand-off between a caller blocked on a session and the engine's report,
// one per slot. The wait is for one session number: a report under another
// number (an earlier session of the slot) never reaches it.
class ReportChannel {
 public:
  // Starts a wait for session `number`'s report, forgetting an earlier
  // report. False, with nothing changed, while a caller of another number
  // waits, unless `take_over` (a start, whose number is the slot's newest).
  bool arm(uint64_t number, bool take_over = false);
  // Ends the wait of `number` (and forgets its report); a wait of another
  // number stays.
  void disarm(uint64_t number);
  // Hands a report of `number` to its waiting caller, and one that
  // `ends_session` also to a stop waiting for that number: false when nobody
  // took it.
  bool post(uint64_t number, uint32_t report, bool ends_session);
  // Waits up to `ms` of the process clock: false when no report came (the
  // wait then ends, as by disarm).
  bool wait(int64_t ms, uint32_t& report);
  // A stop's wait for the end of session `number`, beside (never instead of)
  // a caller waiting for the answer to a request of it: a stop during a seek
  // leaves the seek's wait alone. False, with nothing changed, while a
  // caller of another number waits (the slot holds a newer session).
  bool arm_end(uint64_t number);
  void disarm_end(uint64_t number);
  bool wait_end(int64_t ms, uint32_t& report);
  // The last report kept, and keeping one without a waiter.
  uint32_t last();
  void keep(uint32_t report);

 private:
  bool wait_on(int64_t ms, const bool& has, const uint32_t& value, bool& waiting, uint32_t& report);

  std::mutex mu_;
  std::condition_variable cv_;
  bool waiting_ = false;
  uint64_t number_ = 0;  // whose report is awaited
  bool has_report_ = false;
  uint32_t last_report_ = 0;
  bool end_waiting_ = false;
  uint64_t end_number_ = 0;  // whose end a stop awaits
  bool has_end_ = false;
  uint32_t end_report_ = 0;
};

}  // namespace pelora::rm
