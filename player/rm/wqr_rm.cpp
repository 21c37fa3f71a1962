// The player's RTSP client engine: DESCRIBE, SETUP of each stream, PLAY,
// PAUSE and OPTIONS keep-alive, and the server's ANNOUNCE notifications, on
// the engine machinery (slots, threads, splitting, sending) it shares with
// the device SDK's RTSP core.
#include <cstring>
#include <memory>
#include <string>

#include "common/clock.h"
#include "player/rm/rm_engine.h"
#include "player/rm/rm_internal.h"
#include "player/rm/rm_shared.h"

namespace pelora::rm {

namespace {

// These asserts tie this file's result codes and session states to the shared engine's numbering.
// If either side is renumbered, the build fails here rather than the two sides quietly
// disagreeing.
static_assert(WQR_COMMON_FAILED == code::kFailed && WQR_COMMON_INVALID_PARAM == code::kInvalidParam &&
              WQR_COMMON_IN_PROCESS == code::kInProcess);
static_assert(WQR_SESSION_IDLE == state::kIdle && WQR_SESSION_MSG_ERROR == state::kMsgError &&
              WQR_SESSION_TEARDOWN_WAIT == state::kTeardownWait);

// Limit for a session left in WQR_SESSION_INIT with no connection reported. On each pass, step
// measures elapsed time from activity_ms against this and ends the session with a timeout report.
constexpr int64_t kInitTimeoutMs = 6000;
// Limit for an answer to DESCRIBE, SETUP, PLAY or PAUSE, counted from activity_ms. Once it passes,
// step calls timeout, which ends the session.
constexpr int64_t kReplyTimeoutMs = 11000;

int64_t now_ms() { return pelora::clock().now_ms(); }

// Builds the tuning the shared Engine runs with: thread names, buffer and splitter sizes, and
// authentication limits. It also names which of this client's states the shared code should use
// for PLAY waits, errors and success, for streaming, and for OPTIONS keep-alive.
EngineRules player_rules() {
  EngineRules r;
  r.recv_thread_name = "RM_ClientRcvProc";
  r.main_thread_name = "RM_MainProc";
  r.main_wait_ms = 1000;
  r.recv_buffer = kRecvBuffer;
  r.recv_chunk = kRecvChunk;
  r.max_message = kMaxMessage;
  r.split.max_channel = 5;  // 0/2 RTP, 1/3 RTCP, 4/5 the back channel
  // The splitter caps a frame one byte below a receive chunk and a whole message at the buffer
  // size minus one chunk.
  r.split.max_frame = kRecvChunk - 1;
  r.split.max_message = kRecvBuffer - kRecvChunk;
  r.split.log_every_rtcp = false;
  r.split.rtcp_text = "-------->RTCP Msg(%lu)<-----------";
  r.split.correct_text = "RM_CorrectBufError Success.";
  r.report_after_pass = false;
  r.kick_on_close = false;
  r.max_challenge_field = kMaxChallengeField;
  r.max_auth_refusals = 2;
  r.auth_needs_credentials = false;
  r.play_wait = WQR_SESSION_PLAY_WAIT;
  r.play_error = WQR_SESSION_PLAY_ERROR;
  r.play_ok = WQR_SESSION_PLAY_OK;
  r.streaming = WQR_SESSION_PLAYING;
  r.options_wait = WQR_SESSION_OPTIONS_WAIT;
  r.options_error = WQR_SESSION_OPTIONS_ERROR;
  r.first_keepalive_at_once = true;
  r.end_on_closed_connection = false;
  return r;
}

// These three states count as a live stream. control accepts commands only in the first two;
// PLAYING_NOKEEPALIVE answers with WQR_COMMON_IN_PROCESS there.
bool streaming(uint32_t st) {
  return st == WQR_SESSION_PLAYING || st == WQR_SESSION_OPTIONS_WAIT || st == WQR_SESSION_PLAYING_NOKEEPALIVE;
}

// Supplies the player's RTSP state machine to the shared Engine. on_message routes parsed server
// messages, step advances each session through DESCRIBE, the SETUPs and PLAY, and control sends
// PAUSE or a new PLAY on a running session.
class PlayerEngine : public Engine {
 public:
  PlayerEngine(uint32_t count, WQR_RM_REPORT_FN report, QDRP_RM_DATA_CB default_data)
      : Engine(count, player_rules(), report, default_data, &pelora::rm::log) {
    // Every slot gets a WQR_RTSP_SESSION_S. That is what makes the static_cast in sess and in the
    // overrides valid for any slot number.
    for (uint32_t i = 0; i < count; ++i) adopt(i, std::make_unique<WQR_RTSP_SESSION_S>());
  }
  // stop runs in the derived destructor, while overrides such as step and on_message still belong
  // to PlayerEngine.
  ~PlayerEngine() override { stop(); }

  WQR_RTSP_SESSION_S& sess(uint64_t n) { return static_cast<WQR_RTSP_SESSION_S&>(session(n)); }

  // Engine::create handles the slot, URL and local address; the lambda fills in the player's own
  // fields. RTCP uses the next port, so port 5000 gives 5000/5001, and 65535 wraps to 0 through
  // the uint16_t cast. The range flag is set only when both times are nonzero: begin 1000 with end
  // 0 gives 0. The control URLs are cleared because step later treats an empty one as "no DESCRIBE
  // result".
  uint32_t create(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port, time_t begin,
                  time_t end, uint32_t keep, float speed, QDRP_RM_DATA_CB cb, uint32_t describe) {
    return Engine::create(n, url, local_ip, WQR_SESSION_INIT, [&](SessionCore& core, const std::string& local) {
      auto& s = static_cast<WQR_RTSP_SESSION_S&>(core);
      s.stream_type = type;
      s.keep_alive = keep;
      s.client_port[0] = port;
      s.client_port[1] = static_cast<uint16_t>(port + 1);
      s.dest_addr = local;
      s.video_ctl.clear();
      s.audio_ctl.clear();
      s.back_ctl.clear();
      s.describe_flag = describe;
      s.speed = speed;
      s.scale = 0;
      s.range_flag = (begin != 0 && end != 0) ? 1 : 0;
      s.begin_time = begin;
      s.end_time = end;
      s.data_cb = cb;
    });
  }
  uint32_t control(uint64_t n, uint32_t pause, time_t t, float scale);

 protected:
  // A parse failure returns false. An ANNOUNCE goes to process_notification whatever its kind. Any
  // other message reaches process_reply only with usKind 0 (status 200, 401 or 503); kind 2
  // replies are accepted and dropped.
  bool on_message(uint64_t from, const std::string& text) override {
    WQR_RTSP_MSG_S m;
    if (RM_ParseRTSPMsg(text.data(), static_cast<uint32_t>(text.size()), &m) != 0) {
      RM_LOG(4, "RM_ParseRTSPMsg ERR");
      return false;
    }
    if (m.ulMethod == WQR_METHOD_ANNOUNCE)
      process_notification(m, text);
    else if (m.usKind == 0)
      process_reply(m, from, text);
    return true;
  }
  void step(SessionCore& core) override;
  bool is_streaming(uint32_t st) const override { return streaming(st); }
  // These are the states in which a request is out and an answer is expected.
  bool awaits_reply(uint32_t st) const override {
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
  // TEARDOWN and OPTIONS carry only the common headers. A failure to build or to send collapses to
  // WQR_COMMON_FAILED.
  uint32_t send_teardown(SessionCore& s) override { return send_simple(s, "TEARDOWN", "RM_MsgTeardown: "); }
  uint32_t send_options(SessionCore& s) override { return send_simple(s, "OPTIONS", "MsgOption: "); }
  uint32_t send_keep_stream(SessionCore& core) override {
    auto& s = static_cast<WQR_RTSP_SESSION_S&>(core);
    std::string req;
    // Both the build and the send must return 0. Either failure gives WQR_COMMON_FAILED, not its
    // own code.
    return build_keep_stream(s, req) == 0 && send(s, "MsgKeepStream: ", req) == 0 ? 0 : WQR_COMMON_FAILED;
  }
  uint32_t send_simple(SessionCore& core, const char* method, const char* what) {
    auto& s = static_cast<WQR_RTSP_SESSION_S&>(core);
    std::string req;
    return build_simple(s, method, req) == 0 && send(s, what, req) == 0 ? 0 : WQR_COMMON_FAILED;
  }
  // Works on a scratch session so the session parsers can be reused without touching a live slot.
  // session_id_from_url runs first, then parse_user_password splits the credentials. out is
  // written only when both succeed.
  uint32_t parse_url(const std::string& url, UrlParts& out) override {
    WQR_RTSP_SESSION_S tmp;
    tmp.request_url = url;
    session_id_from_url(tmp);
    if (parse_user_password(tmp.request_url, tmp) != 0) return WQR_COMMON_FAILED;
    out.request_url = std::move(tmp.request_url);
    out.session_id = std::move(tmp.session_id);
    out.user = std::move(tmp.user);
    out.password = std::move(tmp.password);
    return 0;
  }
  // The connection stands: DESCRIBE goes out on the next pass.
  void on_connection(SessionCore& s, int fd) override {
    // Only a session still in INIT moves on; a connection reported in any other state changes
    // nothing. Resetting activity_ms starts the reply clock for the DESCRIBE about to be sent.
    if (s.state != WQR_SESSION_INIT) return;
    s.state = WQR_SESSION_DESCRIBE;
    s.activity_ms = now_ms();
    RM_LOG(2, "Socket[%d] connected for session %lu", fd, static_cast<unsigned long>(s.number));
    kick_main();
  }

 private:
  void process_reply(const WQR_RTSP_MSG_S& m, uint64_t from, const std::string& text);
  void process_notification(const WQR_RTSP_MSG_S& m, const std::string& text);
  // Logs the state the session was stuck in, then ends it with WQR_REPORT_TIMEOUT.
  void timeout(WQR_RTSP_SESSION_S& s) {
    RM_LOG(4, "RTSP Session[%d] Timeout No.%lu", static_cast<int>(s.state.load()), static_cast<unsigned long>(s.number));
    end(s, WQR_REPORT_TIMEOUT);
  }
};

EngineHolder g_engine;

// Returns whatever g_engine holds, cast back to PlayerEngine. Every entry point below checks it
// for null before use.
PlayerEngine* engine() { return static_cast<PlayerEngine*>(g_engine.get()); }

void PlayerEngine::process_reply(const WQR_RTSP_MSG_S& m, uint64_t from, const std::string& text) {
  // with_reply_session picks the session for this connection and CSeq; a reply flagged without a
  // CSeq is matched by the flag. It then runs the lambda on that session.
  with_reply_session(from, m.ulNoCSeq != 0, m.ulCSeq, [&](pelora::rm::SessionCore& core) {
    auto& s = static_cast<WQR_RTSP_SESSION_S&>(core);
    const uint64_t st = m.ulStateCode;
    const bool ok = st == 200;
    // Records the status, which step later reads (503 on video SETUP), logs it, and moves to the
    // error state that step acts on next.
    auto fail = [&](uint32_t to, const char* what) {
      s.last_status = st;
      RM_LOG(4, "%s Reply State[%lu]", what, static_cast<unsigned long>(st));
      s.state = to;
    };
    // The shared code sees the status first. When reply_stream takes the reply, nothing below
    // runs.
    if (reply_stream(s, m.ulStateCode)) return;
    switch (s.state.load()) {
      case WQR_SESSION_DESCRIBE_WAIT:
        if (ok) {
          // The control URLs from the description are joined to the request URL. An empty result
          // later means "use the request URL" for video, or "skip this SETUP" for audio and back
          // audio.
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
          // The video SETUP's Session header becomes the id sent on later requests and the one
          // ANNOUNCE messages are matched against.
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
        // Audio and back audio share this branch. Only the audio SETUP adopts an id, and only if
        // none is stored yet, as when stream_type 10 skipped the video SETUP. A different
        // non-empty id is logged, and the stored one stays. Any non-200 status fails, with no
        // retry on 401.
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
      case WQR_SESSION_PAUSE_WAIT:
        if (ok)
          s.state = WQR_SESSION_PAUSE_OK;
        else
          fail(WQR_SESSION_PAUSE_ERROR, "PAUSE");
        break;
      // A reply reaching a state that neither reply_stream nor this switch handles is only logged.
      default:
        RM_LOG(3, "Un-process Session[%lu] State=0x%x", static_cast<unsigned long>(s.number), s.state.load());
        break;
    }
  });
}

void PlayerEngine::process_notification(const WQR_RTSP_MSG_S& m, const std::string& text) {
  // Each session's mutex is held while it is checked. The first non-idle session whose id matches
  // handles the ANNOUNCE, and the function then returns, even for an unlisted code. With no id, or
  // no match, the message is logged and dropped.
  if (m.szSessionID[0]) {
    for (uint64_t i = 0; i < count(); ++i) {
      auto& s = sess(i);
      std::lock_guard<std::mutex> g(s.mu);
      if (s.state == WQR_SESSION_IDLE || s.session_id != m.szSessionID) continue;
      switch (m.ulNotifyCode) {
        // 2002 only reports PLAY_END and leaves the state as it is. 2004 hands over to step, which
        // ends the session with THIRD_STOP. 2001 and 2003 end it at once with ERROR.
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

void PlayerEngine::step(pelora::rm::SessionCore& core) {
  auto& s = static_cast<WQR_RTSP_SESSION_S&>(core);
  const unsigned long no = static_cast<unsigned long>(s.number);
  std::string req;
  // step_stream handles the shared states first. kAgain means it changed the state and the loop
  // must look again; kDone ends this pass. A `continue` below chains to the new state within the
  // same pass, and a `return` waits for the next pass.
  for (;;) {
    const Step shared = step_stream(s);
    if (shared == Step::kAgain) continue;
    if (shared == Step::kDone) return;
    const int64_t elapsed = now_ms() - s.activity_ms;
    switch (s.state.load()) {
      case WQR_SESSION_IDLE:
        return;
      case WQR_SESSION_INIT:
        // The session waits here for on_connection; the line is logged on every pass until then or
        // until the timeout.
        RM_LOG(4, "Session Init wait No.%lu new(%d) act(%d)", no, s.sock, 0);
        if (elapsed >= kInitTimeoutMs) {
          RM_LOG(4, "Session Init Timeout No.%lu", no);
          end(s, WQR_REPORT_TIMEOUT);
        }
        return;
      case WQR_SESSION_DESCRIBE:
        // With describe_flag 0, no control URLs exist because create cleared them. The video SETUP
        // therefore uses the request URL, and the audio and back-channel SETUPs are skipped.
        if (!s.describe_flag) {
          s.state = WQR_SESSION_DESCRIBE_OK;
          continue;
        }
        // A DESCRIBE that cannot be built or sent goes to DESCRIBE_ERROR, which ends the session
        // with ERROR on a later pass.
        s.state = build_describe(s, req) == 0 && send(s, "MsgDescribe: ", req) == 0 ? WQR_SESSION_DESCRIBE_WAIT
                                                                                  : WQR_SESSION_DESCRIBE_ERROR;
        return;
      case WQR_SESSION_DESCRIBE_OK:
        // Stream type 10 skips the video SETUP and carries on as if it had succeeded, to the audio
        // SETUP or straight to PLAY.
        if (s.stream_type == 10) {
          s.state = WQR_SESSION_SETUP_VIDEO_OK;
          continue;
        }
        if (s.video_ctl.empty()) {
          s.video_ctl = s.request_url;
          RM_LOG(1, "Use Passed-In URL For Stream Setup");
        }
        // The second argument of build_setup selects the track: 0 video, 1 audio, 2 back channel.
        s.state = build_setup(s, 0, req) == 0 && send(s, "MsgSetup: ", req) == 0 ? WQR_SESSION_SETUP_VIDEO_WAIT
                                                                               : WQR_SESSION_MSG_ERROR;
        return;
      case WQR_SESSION_SETUP_VIDEO_OK:
        if (!s.audio_ctl.empty()) {
          s.state = build_setup(s, 1, req) == 0 && send(s, "MsgSetup: ", req) == 0 ? WQR_SESSION_SETUP_AUDIO_WAIT
                                                                                 : WQR_SESSION_MSG_ERROR;
          return;
        }
        RM_LOG(1, "Audio Stream Skip, Setup OK >> Play");
        // Time 0 and scale 0 are the values RM_ControlStream documents as "keep position" and
        // "keep the session's scale".
        s.state = build_play(s, 0, 0, req) == 0 && send(s, "MsgPlay: ", req) == 0 ? WQR_SESSION_PLAY_WAIT
                                                                                : WQR_SESSION_MSG_ERROR;
        return;
      case WQR_SESSION_SETUP_AUDIO_OK:
        if (!s.back_ctl.empty()) {
          s.state = build_setup(s, 2, req) == 0 && send(s, "MsgSetup: ", req) == 0 ? WQR_SESSION_SETUP_BACKAUDIO_WAIT
                                                                                 : WQR_SESSION_MSG_ERROR;
          return;
        }
        RM_LOG(1, "Back Audio Stream Skip, Setup OK >> Play");
        // With no back channel, SETUP_AUDIO_OK sends PLAY exactly as BACKAUDIO_OK does.
        [[fallthrough]];
      case WQR_SESSION_SETUP_BACKAUDIO_OK:
        s.state = build_play(s, 0, 0, req) == 0 && send(s, "MsgPlay: ", req) == 0 ? WQR_SESSION_PLAY_WAIT
                                                                                : WQR_SESSION_MSG_ERROR;
        return;
      // The session returns to PLAYING so control accepts the next command, and the keep-alive
      // clock restarts. The PAUSE report is what QDRP_RM_PauseStream waits for.
      case WQR_SESSION_PAUSE_OK:
        RM_LOG(2, "WQR_SESSION_PAUSE_OK No.%lu", no);
        s.state = WQR_SESSION_PLAYING;
        s.keepalive_ms = now_ms();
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
      // These errors come after the video SETUP has passed or been skipped. They go through
      // teardown_after_error, whereas DESCRIBE and video SETUP errors end the session at once
      // below.
      case WQR_SESSION_SETUP_AUDIO_ERROR:
      case WQR_SESSION_SETUP_BACKAUDIO_ERROR:
      case WQR_SESSION_PLAY_ERROR:
      case WQR_SESSION_OPTIONS_ERROR:
      case WQR_SESSION_PAUSE_ERROR:
        teardown_after_error(s);
        return;
      case WQR_SESSION_DESCRIBE_ERROR:
        RM_LOG(4, "SESSION DESCRIBE ERROR No.%lu", no);
        end(s, WQR_REPORT_ERROR);
        return;
      case WQR_SESSION_SETUP_VIDEO_ERROR:
        RM_LOG(4, "SESSION SETUP_VIDEO ERROR, No.%lu", no);
        // A 503 on the video SETUP, recorded by fail, is reported as STREAMNUM_FULL; any other
        // status is reported as ERROR.
        end(s, s.last_status == 503 ? WQR_REPORT_STREAMNUM_FULL : WQR_REPORT_ERROR);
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

// slot_for maps the number to its slot. The slot's mutex is held across the state check, the send
// and the state change.
uint32_t PlayerEngine::control(uint64_t number, uint32_t pause, time_t t, float scale) {
  uint64_t n = 0;
  if (!slot_for(number, &n)) return WQR_COMMON_INVALID_PARAM;
  WQR_RTSP_SESSION_S& s = sess(n);
  std::lock_guard<std::mutex> g(s.mu);
  const uint32_t st = s.state;
  // A number whose session ended is closed, whatever the slot does now.
  if (st == WQR_SESSION_IDLE || !owns(s, number)) {
    RM_LOG(2, "Session[%lu](%u) Closed", static_cast<unsigned long>(n), st);
    return WQR_COMMON_SHAKE_ERROR;
  }
  // Only a running session with no other request out but an OPTIONS keep-alive may start a PAUSE
  // or PLAY. Any other state answers WQR_COMMON_IN_PROCESS.
  if (st != WQR_SESSION_PLAYING && st != WQR_SESSION_OPTIONS_WAIT) {
    RM_LOG(2, "Session[%lu](%u) In Process", static_cast<unsigned long>(n), st);
    return WQR_COMMON_IN_PROCESS;
  }
  std::string req;
  uint32_t r;
  if (pause) {
    r = build_simple(s, "PAUSE", req);
    // A build failure keeps its own code, while a send failure becomes WQR_COMMON_NET_FAILED.
    if (r == 0 && send(s, "MsgPause: ", req) != 0) r = WQR_COMMON_NET_FAILED;
    // The wait state is set before r is checked. On any failure, the branch below replaces it with
    // MSG_ERROR.
    s.state = WQR_SESSION_PAUSE_WAIT;
  } else {
    r = build_play(s, t, scale, req);
    if (r == 0 && send(s, "MsgPlay: ", req) != 0) r = WQR_COMMON_NET_FAILED;
    s.state = WQR_SESSION_PLAY_WAIT;
  }
  s.misses = 0;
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

// A count of 0 is rejected, and a second call gets ALREADY_INIT. The log callback is set before
// construction so the allocation failure can be logged. install is also given ALREADY_INIT to
// return if another engine got in first.
uint32_t RM_Init(uint32_t count, WQR_RM_REPORT_FN report, QDRP_RM_DATA_CB default_data, QDRP_RM_LOG_CB log) {
  if (count == 0) return WQR_COMMON_INVALID_PARAM;
  if (g_engine.installed()) return WQR_COMMON_ALREADY_INIT;
  set_log(log);
  std::unique_ptr<PlayerEngine> e;
  try {
    e = std::make_unique<PlayerEngine>(count, report, default_data);
  } catch (...) {
    RM_LOG(4, "fail to WQR_MALLOC WQR_RTSP_SESSION_S");
    return WQR_COMMON_FAILED;
  }
  const uint32_t r = g_engine.install(std::move(e), WQR_COMMON_ALREADY_INIT, WQR_COMMON_FAILED);
  if (r == 0) RM_LOG(2, "RM_Init Succeed");
  return r;
}

uint32_t RM_SelectSession(uint64_t* session_no) {
  PlayerEngine* e = engine();
  if (!e || !session_no) return WQR_COMMON_INVALID_PARAM;
  return e->select(session_no);
}

uint32_t RM_CreateStreamTask(uint64_t n, const char* url, uint32_t type, const char* local_ip, uint16_t port,
                             time_t begin, time_t end, uint32_t keep, float speed, QDRP_RM_DATA_CB cb,
                             uint32_t describe) {
  PlayerEngine* e = engine();
  // The number must fall within the engine's slots, and both strings must be non-null, before
  // create is tried.
  if (!e || !number_in_range(n, e->count()) || !url || !local_ip) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  return e->create(n, url, type, local_ip, port, begin, end, keep, speed, cb, describe);
}

uint32_t RM_StopStream(uint64_t n) {
  // A stop pending on a request's answer is under way, as one whose
  // TEARDOWN went out.
  const uint32_t r = stop_session(n);
  // Both kEnded and kStopPending count as success for the caller.
  return r == code::kEnded || r == code::kStopPending ? 0 : r;
}

uint32_t RM_ControlStream(uint64_t n, uint32_t pause, time_t t, float scale) {
  PlayerEngine* e = engine();
  if (!e || !number_in_range(n, e->count())) return WQR_COMMON_INVALID_PARAM;
  return e->control(n, pause, t, scale);
}

uint32_t RM_GetSessionID(uint64_t n, char* out) {
  PlayerEngine* e = engine();
  if (!e || !number_in_range(n, e->count()) || !out) {
    RM_LOG(4, "INVALID_PARAM:Session[%ld] pcSessionID=NULL", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  // out must hold 64 bytes, as the header's out64 states.
  return e->session_id(n, out);
}

}  // extern "C"

namespace pelora::rm {
void engine_shutdown() { g_engine.shutdown(); }
// Used by RM_StopStream and as the blocking layer's stop hook. It returns the engine's code
// unchanged.
uint32_t stop_session(uint64_t n) {
  PlayerEngine* e = engine();
  if (!e || !number_in_range(n, e->count())) {
    RM_LOG(4, "Session Num Invalid[%ld]", static_cast<long>(n));
    return WQR_COMMON_INVALID_PARAM;
  }
  return e->stop_stream(n);
}
void release_reservation(uint64_t n) {
  PlayerEngine* e = engine();
  if (e) e->release(n);
}
void abandon_start(uint64_t n) {
  PlayerEngine* e = engine();
  if (e) e->abandon(n);
}
void wait_for_callbacks(uint64_t n) {
  PlayerEngine* e = engine();
  if (e) e->wait_for_callbacks(n);
}
int64_t engine_last_pass_ms() {
  PlayerEngine* e = engine();
  // INT64_MIN stands for "no engine installed".
  return e ? e->last_pass_ms() : INT64_MIN;
}
// State of a session's slot, for tests.
uint32_t engine_state(uint64_t n) {
  PlayerEngine* e = engine();
  // slot_of folds the number onto its slot. With no engine the answer is IDLE.
  return e ? e->session(slot_of(n, e->count())).state.load() : static_cast<uint32_t>(WQR_SESSION_IDLE);
}
uint64_t engine_number(uint64_t slot) {
  PlayerEngine* e = engine();
  // With no engine, or a slot out of range, the slot value itself comes back.
  return e && slot < e->count() ? e->number_of(slot) : slot;
}
}  // namespace pelora::rm
