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

namespace pelora::rm {

namespace {

std::atomic<QDRP_RM_LOG_CB> g_log{nullptr};
std::atomic<uint64_t> g_cseq{0};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

bool has_control_chars(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool starts_with_ci(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

std::string md5_hex(const std::string& text) {
  char hex[33];
  MD5_CalcHex(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()), hex);
  return hex;
}

// Copies the text between `start` and the next `end` (after `from`).
uint32_t get_between(std::string_view text, size_t from, std::string_view start, std::string_view end,
                     std::string& out) {
  const size_t a = text.find(start, from);
  if (a == std::string_view::npos) {
    RM_LOG(4, "Not Find StartTarget:%.*s", static_cast<int>(start.size()), start.data());
    return WQR_COMMON_INVALID_PARAM;
  }
  const size_t b = text.find(end, a + start.size());
  if (b == std::string_view::npos) {
    RM_LOG(4, "Not Find EndTarget:%.*s", static_cast<int>(end.size()), end.data());
    return WQR_COMMON_INVALID_PARAM;
  }
  const std::string_view v = text.substr(a + start.size(), b - a - start.size());
  if (v.size() > kMaxChallengeField || has_control_chars(v)) {
    RM_LOG(4, "Challenge field %.*s refused (length %zu)", static_cast<int>(start.size()), start.data(), v.size());
    return WQR_COMMON_INVALID_PARAM;
  }
  out.assign(v);
  return 0;
}

// Inserts `line` (ending in CR LF) after the request's CSeq line.
uint32_t insert_after_cseq(std::string& req, const std::string& line) {
  const size_t c = req.find("CSeq:");
  if (c == std::string::npos) return WQR_COMMON_NO_CSEQ_LINE;
  const size_t e = req.find('\n', c);
  if (e == std::string::npos) return WQR_COMMON_NO_CSEQ_LINE;
  req.insert(e + 1, line);
  return 0;
}

uint32_t add_auth(const char* method, WQR_RTSP_SESSION_S& s, std::string& req) {
  if (!s.auth_required) return 0;
  uint32_t r;
  if (s.scheme == 1)
    r = add_digest_auth(method, s, req);
  else if (s.scheme == 2)
    r = add_basic_auth(s, req);
  else {
    RM_LOG(4, "Unknown Authenticate type:%u", s.scheme);
    return WQR_COMMON_FAILED;
  }
  if (r != 0) RM_LOG(4, "Authorization not added, error(%u)", r);
  return 0;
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

// Skips one token after `pos` (the header name) and returns the start of the next.
size_t skip_token(std::string_view text, size_t pos) {
  while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

bool read_u64(std::string_view text, size_t pos, uint64_t& out) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
  uint64_t v = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    const uint64_t d = static_cast<uint64_t>(text[pos] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++pos;
  }
  out = v;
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

uint64_t next_cseq() {
  uint64_t v = g_cseq.fetch_add(1) + 1;
  while (v == 0) v = g_cseq.fetch_add(1) + 1;  // wrapped: 0 is never used
  return v;
}

bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int h = hex(in[i + 1]), l = hex(in[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return true;
}

uint32_t session_id_from_url(WQR_RTSP_SESSION_S& s) {
  const size_t p = s.request_url.find("SessionID");
  if (p == std::string::npos) return 0;
  s.session_id = s.request_url.substr(p + 9, kMaxSessionId);
  s.request_url.resize(p);
  RM_LOG(2, "Session ID:%s", s.session_id.c_str());
  return 0;
}

uint32_t parse_user_password(const std::string& url, WQR_RTSP_SESSION_S& s) {
  if (url.size() < 20 || url.compare(0, 7, "rtsp://") != 0) {
    RM_LOG(4, "Invalid RTSP URL\n");
    return WQR_COMMON_FAILED;
  }
  s.user.clear();
  s.password.clear();
  const size_t slash = url.find('/', 7);
  const std::string_view authority =
      std::string_view(url).substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
  // The last at-sign ends the user information, so raw '@' in a password works.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return 0;
  const std::string_view info = authority.substr(0, at);
  const size_t colon = info.find(':');
  std::string user, pass;
  percent_decode(info.substr(0, colon), user);
  if (colon != std::string_view::npos) percent_decode(info.substr(colon + 1), pass);
  if (user.size() > kMaxCredential || pass.size() > kMaxCredential || has_control_chars(user) ||
      has_control_chars(pass)) {
    RM_LOG(4, "Invalid user information in URL (user %zu, password %zu characters)", user.size(), pass.size());
    return WQR_COMMON_FAILED;
  }
  s.user = std::move(user);
  s.password = std::move(pass);
  s.request_url = "rtsp://" + url.substr(7 + at + 1);
  return 0;
}

uint32_t get_authenticate_info(std::string_view reply, WQR_RTSP_SESSION_S& s) {
  const size_t digest = reply.find("Digest");
  std::string realm, nonce;
  if (digest != std::string_view::npos) {
    // Realm and nonce of the Digest challenge itself, not of a Basic one before it.
    uint32_t r = get_between(reply, digest, "realm=\"", "\"", realm);
    if (r == 0) r = get_between(reply, digest, "nonce=\"", "\"", nonce);
    if (r != 0) {
      RM_LOG(4, "RM_GetRtspString fail, error(%u)", r);
      return r;
    }
    s.scheme = 1;
  } else if (reply.find("Basic") != std::string_view::npos) {
    const uint32_t r = get_between(reply, 0, "realm=\"", "\"", realm);
    if (r != 0) {
      RM_LOG(4, "RM_GetRtspString fail, error(%u)", r);
      return r;
    }
    s.scheme = 2;
  } else {
    RM_LOG(4, "Not Find Authenticate type");
    return WQR_COMMON_NO_AUTH_TYPE;
  }
  s.realm = std::move(realm);
  s.nonce = std::move(nonce);
  return 0;
}

uint32_t add_digest_auth(const char* method, const WQR_RTSP_SESSION_S& s, std::string& req) {
  const std::string ha1 = md5_hex(s.user + ":" + s.realm + ":" + s.password);
  const std::string ha2 = md5_hex(std::string(method) + ":" + s.request_url);
  const std::string response = md5_hex(ha1 + ":" + s.nonce + ":" + ha2);
  return insert_after_cseq(req, "Authorization: Digest username=\"" + s.user + "\", realm=\"" + s.realm +
                                    "\", nonce=\"" + s.nonce + "\", uri=\"" + s.request_url + "\", response=\"" +
                                    response + "\"\r\n");
}

uint32_t add_basic_auth(const WQR_RTSP_SESSION_S& s, std::string& req) {
  const std::string plain = s.user + ":" + s.password;
  std::string enc(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = Base64_Encode(enc.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size()));
  if (n <= 0) return WQR_COMMON_INVALID_PARAM;
  enc.resize(static_cast<size_t>(n - 1));
  return insert_after_cseq(req, "Authorization: Basic " + enc + "\r\n");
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
  out = format("%s %s RTSP/1.0\r\nCSeq: %ld\r\nAccept: %s\r\nUser-Agent: %s\r\n\r\n", "DESCRIBE",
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
  out = format("SETUP %s RTSP/1.0\r\nCSeq: %ld\r\nTransport: %s;unicast", ctl.c_str(), static_cast<long>(s.last_cseq),
               kind);
  if (interleaved) out += format(";%s", interleaved);
  if (destination)
    out += format(";destination=%s;client_port=%d-%d", s.dest_addr.c_str(), s.client_port[0], s.client_port[1]);
  if (with_session) out += format("\r\nSession: %s", s.session_id.c_str());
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
    range = format("clock=%04d%02d%02dT%02d%02d%02dZ-%04d%02d%02dT%02d%02d%02dZ", tb.tm_year + 1900, tb.tm_mon + 1,
                   tb.tm_mday, tb.tm_hour, tb.tm_min, tb.tm_sec, te.tm_year + 1900, te.tm_mon + 1, te.tm_mday,
                   te.tm_hour, te.tm_min, te.tm_sec);
    out = format("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nScale: %f\r\nSpeed: %f\r\nRange: %s\r\nUser-Agent: "
                 "%s\r\n\r\n",
                 "PLAY", s.request_url.c_str(), cseq, s.session_id.c_str(), static_cast<double>(s.scale),
                 static_cast<double>(s.speed), range.c_str(), "QDRP");
    s.begin_time = 0;
  } else if (s.range_flag == 1) {
    out = format("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nScale: %f\r\nUser-Agent: %s\r\n\r\n", "PLAY",
                 s.request_url.c_str(), cseq, s.session_id.c_str(), static_cast<double>(s.scale), "QDRP");
  } else {
    out = format("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nScale: %f\r\nRange: %s\r\nUser-Agent: %s\r\n\r\n",
                 "PLAY", s.request_url.c_str(), cseq, s.session_id.c_str(), static_cast<double>(s.scale),
                 range.c_str(), "QDRP");
  }
  if (add_auth("PLAY", s, out) != 0) return WQR_COMMON_FAILED;
  if (s.stream_type == 10) add_back_channel(out);
  return 0;
}

uint32_t build_simple(WQR_RTSP_SESSION_S& s, const char* method, std::string& out) {
  take_cseq(s);
  out = format("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nUser-Agent: %s\r\n\r\n", method,
               s.request_url.c_str(), static_cast<long>(s.last_cseq), s.session_id.c_str(), "QDRP");
  return add_auth(method, s, out);
}

uint32_t build_keep_stream(WQR_RTSP_SESSION_S& s, std::string& out) {
  take_cseq(s);
  out = format("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\n%s\r\n\r\n", "ANNOUNCE", s.request_url.c_str(),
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
    if (!read_u64(u, end + 1, v) || v == 0 || v > 65535) {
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
  const size_t head_end = m.find("\r\n\r\n");
  const std::string_view head = m.substr(0, head_end);
  size_t pos;
  if (m.compare(0, 9, "ANNOUNCE ") == 0) {
    // A server notification: its code is the number the body begins with.
    out->ulMethod = WQR_METHOD_ANNOUNCE;
    uint64_t code = 0;
    if (head_end != std::string_view::npos && read_u64(m, head_end + 4, code) && code <= UINT32_MAX)
      out->ulNotifyCode = static_cast<uint32_t>(code);
  } else {
    pos = m.find("RTSP/1.0");
    if (pos == std::string_view::npos) {
      RM_LOG(4, "RTSP_VER ERR");
      return WQR_COMMON_FAILED;
    }
    if (!read_u64(m, skip_token(m, pos), out->ulStateCode)) {
      RM_LOG(4, "RTSP_VER ulStateCode ERR");
      return WQR_COMMON_FAILED;
    }
    const uint64_t st = out->ulStateCode;
    out->usKind = (st == 200 || st == 401 || st == 503) ? 0 : 2;
  }
  pos = head.find("CSeq");
  if (pos == std::string_view::npos) {
    RM_LOG(4, "HDR_CSEQ ERR");
    return WQR_COMMON_FAILED;
  }
  if (!read_u64(head, skip_token(head, pos), out->ulCSeq)) {
    RM_LOG(4, "HDR_CSEQ ulCSeq ERR");
    out->ulCSeq = 0;
    return WQR_COMMON_FAILED;
  }
  // Only the header: an SDP body carries "Session" in its s= line.
  pos = head.find("Session");
  if (pos != std::string_view::npos) {
    std::string token;
    if (!read_token(head, skip_token(head, pos), 255, token) ||
        token.substr(0, token.find(';')).size() > kMaxSessionId) {
      RM_LOG(2, "HDR_SESSION szSessionID");
      out->szSessionID[0] = '\0';
      return WQR_COMMON_FAILED;
    }
    const size_t t = token.find(";timeout");
    copy_field(out->szSessionID, sizeof out->szSessionID, t == std::string::npos ? token : token.substr(0, t));
  }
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
