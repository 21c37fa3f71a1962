// Internals of the RTSP client shared by its source files and its tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "player/rm/rm_engine.h"
#include "player/rm/rm_shared.h"
#include "player/rm/wqr_rm.h"

// A session of the player's client: the engine's record and what the
// player's requests need besides.
struct WQR_RTSP_SESSION_S : pelora::rm::SessionCore {
  std::string video_ctl, audio_ctl, back_ctl;
  float scale = 0;
  uint32_t stream_type = 0;
  std::string dest_addr;
  uint16_t client_port[2] = {0, 0};
  float speed = 0;
  int64_t begin_time = 0, end_time = 0;
  uint32_t range_flag = 0;
  uint32_t describe_flag = 1;
};

namespace pelora::rm {

// Longest fields accepted from callers and servers.
constexpr size_t kMaxUrl = 255;
constexpr size_t kMaxSessionId = 63;
constexpr size_t kMaxControl = 255;
constexpr size_t kMaxCredential = 255;
constexpr size_t kMaxChallengeField = 255;
constexpr size_t kMaxMessage = 10240;  // ring slot
constexpr size_t kRecvBuffer = 30720;
constexpr size_t kRecvChunk = 10240;

// Logging through the client's log callback; every line is redacted.
void set_log(QDRP_RM_LOG_CB log);
void log(uint32_t level, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
#define RM_LOG(level, ...) ::pelora::rm::log((level), __FILE__, __LINE__, __VA_ARGS__)

// Next CSeq of the module (shared by all sessions; never 0).
uint64_t next_cseq();

// URL handling.
uint32_t session_id_from_url(WQR_RTSP_SESSION_S& s);
uint32_t parse_user_password(const std::string& url, WQR_RTSP_SESSION_S& s);

// Challenge from a 401 reply: 0, 100, 101 (field missing or too long), 702.
uint32_t get_authenticate_info(std::string_view reply, WQR_RTSP_SESSION_S& s);
// Inserts the Authorization line after the CSeq line: 0 or 703.
uint32_t add_digest_auth(const char* method, const WQR_RTSP_SESSION_S& s, std::string& req);
uint32_t add_basic_auth(const WQR_RTSP_SESSION_S& s, std::string& req);
void add_back_channel(std::string& req);

// Request texts. Each takes the next CSeq into the session; 0 or 100.
uint32_t build_describe(WQR_RTSP_SESSION_S& s, std::string& out);
uint32_t build_setup(WQR_RTSP_SESSION_S& s, int index, std::string& out);
uint32_t build_play(WQR_RTSP_SESSION_S& s, int64_t t, float scale, std::string& out);
uint32_t build_simple(WQR_RTSP_SESSION_S& s, const char* method, std::string& out);  // PAUSE TEARDOWN OPTIONS
uint32_t build_keep_stream(WQR_RTSP_SESSION_S& s, std::string& out);

// A control from the SDP joined to the request URL.
std::string join_control(const std::string& request_url, const std::string& control);

// Stops and joins the engine's threads (process exit).
void engine_shutdown();
// Tears session n down: as RM_StopStream, but code::kEnded for a session
// that has ended already (the blocking layer then has nothing to wait for).
uint32_t stop_session(uint64_t n);
// Gives back a session picked by RM_SelectSession whose start never came.
void release_reservation(uint64_t n);
// A start stopped waiting for its session: the session is torn down as soon
// as it plays (or at once when it already does) instead of streaming on.
void abandon_start(uint64_t n);
// Returns once no data callback of session n runs (not from a callback).
void wait_for_callbacks(uint64_t n);
// Clock time at which the main thread's last finished pass began (tests).
int64_t engine_last_pass_ms();
// State of a session's slot, and the number of a slot's current (or next)
// session (tests).
uint32_t engine_state(uint64_t n);
uint64_t engine_number(uint64_t slot);

}  // namespace pelora::rm
