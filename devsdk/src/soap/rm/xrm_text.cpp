// Texts of the device SDK's RTSP core: its requests, their Authorization
// lines, credentials in the URL and the reply parser. The parsing,
// credential and challenge pieces are the player's, run with this core's
// limits and log.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "common/redact.h"
#include "devsdk/src/soap/rm/xrm_internal.h"
#include "player/rm/rm_shared.h"

namespace pelora::xrm {

namespace {

using pelora::rm::format_text;

std::atomic<XRM_LOG_CB> g_log{nullptr};
std::atomic<uint64_t> g_cseq{0};

// "rtsp://user:***@host" -> "rtsp://***@host": not even the user name of a
// URL goes into a log line.
std::string hide_user_info(std::string text) {
  for (size_t p = text.find("://"); p != std::string::npos; p = text.find("://", p + 3)) {
    const size_t start = p + 3;
    // The user information may itself hold '@': the last one before the path ends it.
    size_t at = std::string::npos;
    for (size_t i = start; i < text.size() && text[i] != '/' && !std::isspace(static_cast<unsigned char>(text[i])) &&
                           text[i] != '"';
         ++i)
      if (text[i] == '@') at = i;
    if (at != std::string::npos) text.replace(start, at - start, "***");
  }
  return text;
}

uint32_t add_auth(const char* method, Session& s, std::string& req) {
  return pelora::rm::insert_authorization(s, method, req, &log);
}

}  // namespace

void set_log(XRM_LOG_CB log) { g_log.store(log); }

void log(uint32_t level, const char* file, int line, const char* fmt, ...) {
  const XRM_LOG_CB cb = g_log.load();
  if (!cb) return;
  char buf[8192];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  const std::string text = hide_user_info(pelora::redact_secrets(buf));
  cb(level, file, static_cast<uint32_t>(line), "%s", text.c_str());
}

uint64_t next_cseq() { return pelora::rm::next_cseq(g_cseq); }

uint32_t build_setup(Session& s, std::string& out) {
  const char* kind = nullptr;
  bool interleaved = false, destination = false;
  switch (s.transport) {
    case XRM_STREAM_RTP_TCP: kind = "RTP/AVP/TCP", interleaved = true; break;
    case XRM_STREAM_RTP_UDP: kind = "RTP/AVP", destination = true; break;
    case XRM_STREAM_TS_UDP: kind = "TS/UDP", destination = true; break;
    case XRM_STREAM_TS_TCP: kind = "TS/TCP", interleaved = destination = true; break;
    case XRM_STREAM_ZENTROV1_TCP: kind = "ZENTROV1/TCP", interleaved = destination = true; break;
    case XRM_STREAM_ZENTROV2_TCP: kind = "ZENTROV2/TCP", interleaved = destination = true; break;
    default:
      XRM_LOG(4, "Un-Support Stream Type[%u]", s.transport);
      return XRM_FAILED;
  }
  s.last_cseq = next_cseq();
  const long cseq = static_cast<long>(s.last_cseq);
  if (interleaved && !destination)
    out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nTransport: %s;unicast;%s\r\nUser-Agent: %s\r\n\r\n", "SETUP",
                 s.setup_url.c_str(), cseq, kind, "interleaved=0-1", kUserAgent);
  else if (!interleaved)
    out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nTransport: %s;unicast;destination=%s;client_port=%d-%d\r\nUser-Agent: "
                 "%s\r\n\r\n",
                 "SETUP", s.setup_url.c_str(), cseq, kind, s.local_addr.c_str(), s.client_port[0], s.client_port[1],
                 kUserAgent);
  else
    out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nTransport: %s;unicast;%s;destination=%s;client_port=%d-%d\r\n"
                 "User-Agent: %s\r\n\r\n",
                 "SETUP", s.setup_url.c_str(), cseq, kind, "interleaved=0-1", s.local_addr.c_str(), s.client_port[0],
                 s.client_port[1], kUserAgent);
  return add_auth("SETUP", s, out);
}

uint32_t build_play(Session& s, uint64_t start_time, float scale, std::string& out) {
  if (scale != 0)
    s.scale = scale;
  else if (s.scale == 0)
    s.scale = 1.0f;
  s.last_cseq = next_cseq();
  out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nScale: %f\r\nRange: %s\r\nUser-Agent: %s\r\n\r\n", "PLAY",
               s.request_url.c_str(), static_cast<long>(s.last_cseq), s.session_id.c_str(),
               static_cast<double>(s.scale), start_time == 0 ? "npt=0.000-" : "", kUserAgent);
  return add_auth("PLAY", s, out);
}

uint32_t build_simple(Session& s, const char* method, std::string& out) {
  s.last_cseq = next_cseq();
  out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\nUser-Agent: %s\r\n\r\n", method, s.request_url.c_str(),
               static_cast<long>(s.last_cseq), s.session_id.c_str(), kUserAgent);
  return add_auth(method, s, out);
}

uint32_t build_keep_stream(Session& s, std::string& out) {
  s.last_cseq = next_cseq();
  out = format_text("%s %s RTSP/1.0\r\nCSeq: %ld\r\nSession: %s\r\n%s\r\n\r\n", "ANNOUNCE", s.request_url.c_str(),
               static_cast<long>(s.last_cseq), s.session_id.c_str(),
               "Content-Length: 24\r\nContent-Type: text/parameters\r\n\r\nANNOUNCE_KEEP_STREAM");
  return add_auth("ANNOUNCE", s, out);
}

uint32_t XRM_RetrieveUserPass(const std::string& url, Session& s) {
  std::string user, pass, rest;
  if (pelora::rm::split_user_password(url, kMaxCredential, &user, &pass, &rest, &log) != 0) return XRM_FAILED;
  s.user = std::move(user);
  s.password = std::move(pass);
  s.request_url = std::move(rest);
  return 0;
}

}  // namespace pelora::xrm

extern "C" uint32_t XRM_ParseRTSPMsg(const char* msg, uint32_t len, XRM_RTSP_MSG_S* out) {
  if (!msg || !out) return XRM_INVALID_PARAM;
  std::memset(out, 0, sizeof *out);
  pelora::rm::ParsedReply r;
  // A device's own requests (ANNOUNCE) fail at the status and are dropped;
  // the Session value is kept whole, a timeout parameter included, as every
  // later request must carry it.
  const pelora::rm::ReplyRules rules{false, false, pelora::xrm::kMaxSessionId};
  if (pelora::rm::parse_reply(std::string_view(msg, len), rules, &r, &pelora::xrm::log) != 0) return XRM_FAILED;
  out->ulStateCode = r.status;
  out->usKind = (r.status == 200 || r.status == 401 || r.status == 503) ? 0 : 2;
  out->ulCSeq = r.cseq;
  out->ulNoCSeq = r.has_cseq ? 0 : 1;
  std::memcpy(out->szSessionID, r.session_id.data(), r.session_id.size());
  out->szSessionID[r.session_id.size()] = '\0';
  return 0;
}
