// RTSP client texts: URLs and credentials, authentication, the request texts
// and the reply parser. Nothing here touches a socket.
#include <arpa/inet.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/redact.h"
#include "player/base/player_runtime.h"
#include "player/rm/rm_internal.h"
#include "player/rm/rm_md5.h"
#include "player/rm/rm_shared.h"

namespace pelora::rm {

namespace {

std::atomic<QDRP_RM_LOG_CB> g_log{nullptr};
std::atomic<uint64_t> g_cseq{0};

bool starts_with_ci(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

uint32_t add_auth(const char* method, WQR_RTSP_SESSION_S& s, std::string& req) {
  return insert_authorization(s, method, req, &pelora::rm::log);
}

void take_cseq(WQR_RTSP_SESSION_S& s) { s.last_cseq = next_cseq(); }

// Reads a value up to white space after `pos`; false when it is missing or
// longer than `max`.
bool read_token(std::string_view text, size_t pos, size_t max, std::string& out) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  size_t e = pos;
  while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e])) && text[e] != '\0') ++e;
  if (e == pos || e - pos > max) return false;
  out.assign(text.substr(pos, e - pos));
  return true;
}

void copy_field(char* dst, size_t cap, const std::string& v) {
  const size_t n = v.size() < cap - 1 ? v.size() : cap - 1;
  std::memcpy(dst, v.data(), n);
  dst[n] = '\0';
}

bool read_control(std::string_view msg, const char* media, size_t from, size_t* end_pos, std::string& out,
                  const char* err) {
  const size_t m = msg.find(media, from);
  if (m == std::string_view::npos) return false;
  const size_t c = msg.find("a=control:", m);
  if (c == std::string_view::npos) return false;
  if (end_pos) *end_pos = c + 10;
  if (!read_token(msg, c + 10, kMaxControl, out)) RM_LOG(2, "%s", err);
  return true;
}

}  // namespace

void set_log(QDRP_RM_LOG_CB log) { g_log.store(log); }

void log(uint32_t level, const char* file, int line, const char* fmt, ...) {
  const QDRP_RM_LOG_CB cb = g_log.load();
  if (!cb && !QDRP_SDK_GetLogCB()) return;
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  const std::string text = pelora::redact_secrets(buf);
  if (cb)
    cb(level, file, static_cast<uint32_t>(line), "%s", text.c_str());
  else
    QDRP_SDK_WriteLog(static_cast<int>(level), file, line, "%s", text.c_str());
}

uint64_t next_cseq() { return next_cseq(g_cseq); }

uint32_t session_id_from_url(WQR_RTSP_SESSION_S& s) {
  const size_t p = s.request_url.find("SessionID");
  if (p == std::string::npos) return 0;
  s.session_id = s.request_url.substr(p + 9, kMaxSessionId);
  s.request_url.resize(p);
  RM_LOG(2, "Session ID:%s", s.session_id.c_str());
  return 0;
}

uint32_t parse_user_password(const std::string& url, WQR_RTSP_SESSION_S& s) {
  std::string user, pass, rest;
  if (split_user_password(url, kMaxCredential, &user, &pass, &rest, &pelora::rm::log) != 0) return WQR_COMMON_FAILED;
  s.user = std::move(user);
  s.password = std::move(pass);
  if (rest != url) s.request_url = std::move(rest);
  return 0;
}

uint32_t get_authenticate_info(std::string_view reply, WQR_RTSP_SESSION_S& s) {
  Challenge c;
  const uint32_t r = parse_challenge(reply, kMaxChallengeField, &c, &pelora::rm::log);
  if (r != 0) {
    if (r != WQR_COMMON_NO_AUTH_TYPE) RM_LOG(4, "RM_GetRtspString fail, error(%u)", r);
    return r;
  }
  s.scheme = c.scheme;
  s.realm = std::move(c.realm);
  s.nonce = std::move(c.nonce);
  return 0;
}

uint32_t add_digest_auth(const char* method, const WQR_RTSP_SESSION_S& s, std::string& req) {
  return insert_digest_auth(req, method, s.user, s.password, s.realm, s.nonce, s.request_url);
}

uint32_t add_basic_auth(const WQR_RTSP_SESSION_S& s, std::string& req) {
  return insert_basic_auth(req, s.user, s.password);
}

void add_back_channel(std::string& req) {
  const size_t a = req.find("Agent:");
  if (a == std::string::npos) {
    RM_LOG(4, "RM_AddBackChannelMsg fail, RM_SEARCH_STR fail");
    return;
  }
  const size_t e = req.find('\n', a);
  if (e == std::string::npos) {
    RM_LOG(4, "RM_AddBackChannelMsg fail, strrchr fail");
    return;
  }
  req.insert(e + 1, "Require: www.onvif.org/ver20/backchannel\r\n");
}

std::string join_control(const std::string& request_url, const std::string& control) {
  if (control.empty()) return std::string();
  if (starts_with_ci(control, "rtsp://") || starts_with_ci(control, "rtsps://")) return control;
  if (control == "*") return request_url;
  // Relative controls resolve against the request URL as a directory: servers
  // answer "<url>stream=0" with 404 and want "<url>/stream=0".
  if (!request_url.empty() && request_url.back() == '/') return request_url + control;
  return request_url + "/" + control;
}

uint32_t build_describe(WQR_RTSP_SESSION_S& s, std::string& out) {
  take_cseq(s);
  out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nAccept: %s\r\nUser-Agent: %s\r\n\r\n", "DESCRIBE",
               s.request_url.c_str(), static_cast<long>(s.last_cseq), "application/sdp", "QDRP");
  if (s.stream_type == 10) add_back_channel(out);
  return add_auth("DESCRIBE", s, out);
}

uint32_t build_setup(WQR_RTSP_SESSION_S& s, int index, std::string& out) {
  const std::string& ctl = index == 0 ? s.video_ctl : index == 1 ? s.audio_ctl : s.back_ctl;
  const bool has_id = !s.session_id.empty();
  take_cseq(s);
  // Transport: <kind>;unicast[;interleaved=..][;destination=..;client_port=..].
  // A Session line goes with every track after the first (for the back-channel
  // transport only with the back-channel track), and with the first for the
  // RTP transports when the id is known already (one given in the URL).
  const char* kind;
  const char* interleaved = nullptr;
  bool destination = true;
  bool with_session = index != 0;
  switch (s.stream_type) {
    case 0:
      kind = "RTP/AVP/TCP";
      interleaved = index == 0 ? "interleaved=0-1" : "interleaved=2-3";
      destination = false;
      with_session = index != 0 || has_id;
      break;
    case 1:
      kind = "RTP/AVP";
      with_session = index != 0 || has_id;
      break;
    case 2:
    case 4:
    case 5:
      kind = s.stream_type == 2 ? "TS/TCP" : s.stream_type == 4 ? "ZENTROV1/TCP" : "ZENTROV2/TCP";
      interleaved = index == 0 ? "interleaved=0-1" : "interleaved=2-3";
      break;
    case 3:
      kind = "TS/UDP";
      break;
    case 9:
      kind = "ES/UDP";
      break;
    case 10:
      kind = "RTP/AVP/TCP";
      interleaved = index == 2 ? "interleaved=4-5" : "interleaved=2-3";
      destination = false;
      with_session = index == 2;
      break;
    default:
      RM_LOG(4, "Un-Support Stream Type[%u]", s.stream_type);
      return WQR_COMMON_FAILED;
  }
  out = format_text("SETUP %s RTSP/1.0\r\nCSeq: %ld\r\nTransport: %s;unicast", ctl.c_str(), static_cast<long>(s.last_cseq),
               kind);
  if (interleaved) out += format_text(";%s", interleaved);
  if (destination)
    out += format_text(";destination=%s;client_port=%d-%d", s.dest_addr.c_str(), s.client_port[0], s.client_port[1]);
  if (with_session) out += format_text("\r\nSession: %s", s.session_id.c_str());
  out += "\r\nUser-Agent: QDRP\r\n\r\n";
  if (add_auth("SETUP", s, out) != 0) return WQR_COMMON_FAILED;
  if (s.stream_type == 10) add_back_channel(out);
  return 0;
}

uint32_t build_play(WQR_RTSP_SESSION_S& s, int64_t t, float scale, std::string& out) {
  if (scale == 0) {
    if (s.scale == 0) s.scale = s.speed = 1.0f;
  } else {
    s.scale = s.speed = scale;
  }
  if (t != 0) s.begin_time = t;
  std::string range = t == 0 ? "npt=0.000-" : "";
  take_cseq(s);
  const long cseq = static_cast<long>(s.last_cseq);
  if (s.begin_time != 0 && s.end_time != 0) {
    const time_t b = static_cast<time_t>(s.begin_time), e = static_cast<time_t>(s.end_time);
    struct tm tb {}, te {};
    gmtime_r(&b, &tb);
    gmtime_r(&e, &te);
    range = format_text("clock=%04d%02d%02dT%02d%02d%02dZ-%04d%02d%02dT%02d%02d%02dZ", tb.tm_year + 1900, tb.tm_mon + 1,
                   tb.tm_mday, tb.tm_hour, tb.tm_min, tb.tm_sec, te.tm_year + 1900, te.tm_mon + 1, te.tm_mday,
                   te.tm_hour, te.tm_min, te.tm_sec);
    out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nScale: %f\r\nSpeed: %f\r\nRange: %s\r\nUser-Agent: "
                 "%s\r\n\r\n",
                 "PLAY", s.request_url.c_str(), cseq, s.session_id.c_str(), static_cast<double>(s.scale),
                 static_cast<double>(s.speed), range.c_str(), "QDRP");
    s.begin_time = 0;
  } else if (s.range_flag == 1) {
    out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nScale: %f\r\nUser-Agent: %s\r\n\r\n", "PLAY",
                 s.request_url.c_str(), cseq, s.session_id.c_str(), static_cast<double>(s.scale), "QDRP");
  } else {
    out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nScale: %f\r\nRange: %s\r\nUser-Agent: %s\r\n\r\n",
                 "PLAY", s.request_url.c_str(), cseq, s.session_id.c_str(), static_cast<double>(s.scale),
                 range.c_str(), "QDRP");
  }
  if (add_auth("PLAY", s, out) != 0) return WQR_COMMON_FAILED;
  if (s.stream_type == 10) add_back_channel(out);
  return 0;
}

uint32_t build_simple(WQR_RTSP_SESSION_S& s, const char* method, std::string& out) {
  take_cseq(s);
  out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nUser-Agent: %s\r\n\r\n", method,
               s.request_url.c_str(), static_cast<long>(s.last_cseq), s.session_id.c_str(), "QDRP");
  return add_auth(method, s, out);
}

uint32_t build_keep_stream(WQR_RTSP_SESSION_S& s, std::string& out) {
  take_cseq(s);
  out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\n%s\r\n\r\n", "ANNOUNCE", s.request_url.c_str(),
               static_cast<long>(s.last_cseq), s.session_id.c_str(),
               "Content-Length: 24\r\nContent-Type: text/parameters\r\n\r\nANNOUNCE_KEEP_STREAM");
  return add_auth("ANNOUNCE", s, out);
}

}  // namespace pelora::rm

using namespace pelora::rm;

extern "C" {

uint32_t RM_ParseRtspUrlAddr(const char* url, char* addr64, uint16_t* port) {
  if (!url || !addr64 || !port) return WQR_COMMON_INVALID_PARAM;
  const std::string_view u(url);
  if (u.size() < 20 || u.compare(0, 7, "rtsp://") != 0) {
    RM_LOG(4, "Invalid RTSP URL\n");
    return WQR_COMMON_FAILED;
  }
  const size_t end = u.find_first_of("/:", 7);
  if (end == std::string_view::npos) {
    RM_LOG(4, "Invalid IP in URL [Execeed]");
    return WQR_COMMON_INVALID_IP;
  }
  const std::string host(u.substr(7, end - 7));
  uint32_t p = 554;
  if (u[end] == ':') {
    uint64_t v = 0;
    if (!read_decimal(u, end + 1, &v) || v == 0 || v > 65535) {
      RM_LOG(4, "Invalid port in URL");
      return WQR_COMMON_INVALID_IP;
    }
    p = static_cast<uint32_t>(v);
  } else {
    RM_LOG(2, "No Server Port:Use 554");
  }
  if (host.size() >= 64) {
    RM_LOG(4, "Invalid IP in URL [too long %d ]", static_cast<int>(host.size()));
    return WQR_COMMON_INVALID_IP;
  }
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1 || a.s_addr == INADDR_ANY || a.s_addr == INADDR_NONE) {
    RM_LOG(4, "Invalid IP in URL [unkown=%s]", host.c_str());
    return WQR_COMMON_INVALID_IP;
  }
  std::memcpy(addr64, host.c_str(), host.size() + 1);
  *port = static_cast<uint16_t>(p);
  RM_LOG(4, "Retrieve IP&PORT Ok [%s:%u]", host.c_str(), p);
  return 0;
}

uint32_t RM_ParseRtspUrl(const char* url, WQR_RTSP_SESSION_S* session) {
  if (!session) return WQR_COMMON_INVALID_PARAM;
  char addr[64];
  uint16_t port = 0;
  const uint32_t r = RM_ParseRtspUrlAddr(url, addr, &port);
  if (r != 0) return r;
  session->server_addr = addr;
  session->server_port = port;
  return 0;
}

uint32_t RM_ParseRTSPMsg(const char* msg, uint32_t len, WQR_RTSP_MSG_S* out) {
  if (!msg || !out) return WQR_COMMON_INVALID_PARAM;
  std::memset(out, 0, sizeof *out);
  std::string_view m(msg, len);
  const size_t nul = m.find('\0');
  if (nul != std::string_view::npos) m = m.substr(0, nul);
  ParsedReply r;
  const ReplyRules rules{true, true, kMaxSessionId};
  if (parse_reply(m, rules, &r, &pelora::rm::log) != 0) return WQR_COMMON_FAILED;
  if (r.is_announce) {
    // A server notification: its code is the number the body begins with.
    out->ulMethod = WQR_METHOD_ANNOUNCE;
    const size_t head_end = m.find("\r\n\r\n");
    uint64_t code = 0;
    if (head_end != std::string_view::npos && read_decimal(m, head_end + 4, &code) && code <= UINT32_MAX)
      out->ulNotifyCode = static_cast<uint32_t>(code);
  } else {
    out->ulStateCode = r.status;
    out->usKind = (r.status == 200 || r.status == 401 || r.status == 503) ? 0 : 2;
  }
  out->ulCSeq = r.cseq;
  out->ulNoCSeq = r.has_cseq ? 0 : 1;
  copy_field(out->szSessionID, sizeof out->szSessionID, r.session_id);
  std::string v;
  if (read_control(m, "m=video", 0, nullptr, v, "HDR_STREAM_CONTROL Video ERR"))
    copy_field(out->szVideoControl, sizeof out->szVideoControl, v);
  size_t after_audio = 0;
  v.clear();
  if (read_control(m, "m=audio", 0, &after_audio, v, "HDR_STREAM_CONTROL Audio ERR")) {
    copy_field(out->szAudioControl, sizeof out->szAudioControl, v);
    v.clear();
    if (read_control(m, "m=audio", after_audio, nullptr, v, "HDR_STREAM_CONTROL Audio ERR"))
      copy_field(out->szBackAudioControl, sizeof out->szBackAudioControl, v);
  }
  return 0;
}

uint32_t RM_HexEncodeInPlace(unsigned char* bytes, uint32_t len) {
  static const char kHex[] = "0123456789abcdef";
  if (!bytes) return WQR_COMMON_INVALID_PARAM;
  char* tmp = new (std::nothrow) char[2 * static_cast<size_t>(len) + 1];
  if (!tmp) {
    RM_LOG(4, "malloc(size:%d) failed", static_cast<int>(2 * len + 1));
    return WQR_COMMON_NO_MEMORY;
  }
  for (uint32_t i = 0; i < len; ++i) {
    tmp[2 * i] = kHex[bytes[i] >> 4];
    tmp[2 * i + 1] = kHex[bytes[i] & 0xf];
  }
  tmp[2 * static_cast<size_t>(len)] = '\0';
  std::memcpy(bytes, tmp, 2 * static_cast<size_t>(len) + 1);
  delete[] tmp;
  return 0;
}

}  // extern "C"
