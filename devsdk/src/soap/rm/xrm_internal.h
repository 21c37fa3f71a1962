// Internals of the device SDK's RTSP core shared by its source files and tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "devsdk/src/soap/rm/wqr_rm.h"
#include "player/rm/rm_engine.h"

namespace pelora::xrm {

// Limits of the core.
constexpr size_t kRecvBuffer = 24000;  // per session
constexpr size_t kRecvChunk = 8000;    // one read
constexpr size_t kMaxMessage = 8000;   // one ring slot
constexpr size_t kMaxFrame = 7999;     // longest interleaved payload
constexpr size_t kMaxUrl = 255;
constexpr size_t kMaxSessionId = 63;
constexpr size_t kMaxCredential = 255;  // user name, password
constexpr size_t kMaxChallengeField = 255;  // realm, nonce
constexpr const char* kUserAgent = "Zentrov";

// One session slot: the engine's record and what this core's requests need
// besides.
struct Session : pelora::rm::SessionCore {
  std::string setup_url;
  float scale = 0;
  uint32_t transport = 0;
  std::string local_addr;
  uint16_t client_port[2] = {0, 0};
};

// Logging through the core's log callback; user information of URLs and
// Authorization values never reach it.
void set_log(XRM_LOG_CB log);
void log(uint32_t level, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
#define XRM_LOG(level, ...) ::pelora::xrm::log((level), __FILE__, __LINE__, __VA_ARGS__)

// The module's CSeq counter (never 0).
uint64_t next_cseq();

// Request texts; each takes the next CSeq into the session. 0, or 100 for a
// transport the core does not offer.
uint32_t build_setup(Session& s, std::string& out);
uint32_t build_play(Session& s, uint64_t start_time, float scale, std::string& out);
uint32_t build_simple(Session& s, const char* method, std::string& out);  // OPTIONS, TEARDOWN
uint32_t build_keep_stream(Session& s, std::string& out);

// Credentials out of the URL: 0 or 100; the session's request URL loses them.
uint32_t XRM_RetrieveUserPass(const std::string& url, Session& s);

// Stops and joins the core's threads (process exit, tests).
void shutdown();
// Returns once no data callback of session n runs (not from a callback).
void wait_for_callbacks(uint64_t n);
// Tears session n down: as XRM_StopStream, but pelora::rm::code::kEnded for
// a session that has ended already (nothing to wait for).
uint32_t stop_session(uint64_t n);

}  // namespace pelora::xrm
