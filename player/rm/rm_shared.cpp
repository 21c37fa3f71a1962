// Stateless RTSP pieces shared by the player's client and the device SDK's
// RTSP core (see rm_shared.h).
#include "player/rm/rm_shared.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "player/rm/rm_md5.h"

namespace pelora::rm {

// Formats in two passes: the first vsnprintf only measures, and the copy ap2 is needed because
// that pass uses up ap. An empty result or a format error gives an empty string.
std::string format_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // One extra byte for the terminator that vsnprintf writes; the second resize trims it.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}


namespace {

// Casts to unsigned char first, because tolower is undefined for negative char values.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool blank(char c) { return c == ' ' || c == '\t'; }

// Values copied into header lines must not carry CR, LF or other control bytes, which would break
// the line or start a new one.
bool has_control_chars(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string md5_hex(const std::string& text) {
  char hex[33];
  MD5_CalcHex(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()), hex);
  return hex;
}

// Puts line right after the first line that holds "CSeq:", which is case-sensitive here. It
// returns 703 when there is no such line or it has no newline. line must carry its own CRLF.
uint32_t insert_after_cseq(std::string& req, const std::string& line) {
  const size_t c = req.find("CSeq:");
  if (c == std::string::npos) return 703;
  const size_t e = req.find('\n', c);
  if (e == std::string::npos) return 703;
  req.insert(e + 1, line);
  return 0;
}

// Reads the parameters of one challenge ("realm=\"x\", nonce=y, ...") into
// realm and nonce; names in any case, values quoted or plain.
uint32_t read_challenge_params(std::string_view p, size_t max_field, bool want_nonce, Challenge* out, LogFn log) {
  // Only the first realm and the first nonce count. For example, realm="cam", nonce=abc,
  // stale=FALSE gives realm cam and nonce abc, and stale is skipped.
  bool have_realm = false, have_nonce = false;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && (blank(p[i]) || p[i] == ',')) ++i;
    const size_t ns = i;
    while (i < p.size() && p[i] != '=' && p[i] != ',' && !blank(p[i])) ++i;
    const std::string_view name = p.substr(ns, i - ns);
    while (i < p.size() && blank(p[i])) ++i;
    // A token with no '=' is skipped; an empty name here can only mean the end of the input.
    if (i >= p.size() || p[i] != '=') {
      if (name.empty()) break;
      continue;
    }
    ++i;
    while (i < p.size() && blank(p[i])) ++i;
    std::string_view value;
    if (i < p.size() && p[i] == '"') {
      // A quoted value runs to the next quote, with no escapes. An unterminated quote fails the
      // whole challenge.
      const size_t q = p.find('"', i + 1);
      if (q == std::string_view::npos) {
        RM_SHARED_LOG(log, 4, "Not Find EndTarget:\"");
        return 101;
      }
      value = p.substr(i + 1, q - i - 1);
      i = q + 1;
    } else {
      const size_t vs = i;
      while (i < p.size() && p[i] != ',' && !blank(p[i])) ++i;
      value = p.substr(vs, i - vs);
    }
    const bool is_realm = iequals(name, "realm"), is_nonce = iequals(name, "nonce");
    if (!is_realm && !is_nonce) continue;
    // The length and control-byte checks apply only to realm and nonce, the two values copied out.
    if (value.size() > max_field || has_control_chars(value)) {
      RM_SHARED_LOG(log, 4, "Challenge field %.*s refused (length %zu)", static_cast<int>(name.size()), name.data(),
                    value.size());
      return 101;
    }
    if (is_realm && !have_realm) out->realm.assign(value), have_realm = true;
    if (is_nonce && !have_nonce) out->nonce.assign(value), have_nonce = true;
  }
  if (!have_realm) {
    RM_SHARED_LOG(log, 4, "Not Find StartTarget:realm=");
    return 101;
  }
  if (want_nonce && !have_nonce) {
    RM_SHARED_LOG(log, 4, "Not Find StartTarget:nonce=");
    return 101;
  }
  return 0;
}

}  // namespace

// Everything before the blank line, or the whole message when there is none yet.
std::string_view message_head(std::string_view msg) {
  const size_t e = msg.find("\r\n\r\n");
  return e == std::string_view::npos ? msg : msg.substr(0, e);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A plain scan that tries each start position and compares case-insensitively; a search from past
// the end finds nothing.
size_t ifind(std::string_view text, std::string_view what, size_t from) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (iequals(text.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

bool find_header(std::string_view head, std::string_view name, std::string_view* value, size_t from, size_t* next) {
  // The first line is the status or request line; headers follow it.
  size_t pos = from;
  // from 0 skips the status or request line. A nonzero from must be a line start, such as a *next
  // from an earlier call, so repeated headers can be walked.
  if (pos == 0) {
    const size_t e = head.find('\n');
    if (e == std::string_view::npos) return false;
    pos = e + 1;
  }
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t after = end + 1;
    // After the name only blanks may come before the colon, so a header whose name merely starts
    // with the wanted one, such as Session-Foo when Session is wanted, does not match.
    if (line.size() >= name.size() && iequals(line.substr(0, name.size()), name)) {
      size_t i = name.size();
      while (i < line.size() && blank(line[i])) ++i;
      if (i < line.size() && line[i] == ':') {
        ++i;
        while (i < line.size() && blank(line[i])) ++i;
        std::string_view v = line.substr(i);
        while (!v.empty() && blank(v.back())) v.remove_suffix(1);
        if (value) *value = v;
        if (next) *next = after;
        return true;
      }
    }
    pos = after;
  }
  return false;
}

// Skips blanks and reads digits up to the first non-digit, so "12abc" gives 12. It fails on no
// digits or on a value above UINT64_MAX, checked before the multiply.
bool read_decimal(std::string_view text, size_t pos, uint64_t* out) {
  while (pos < text.size() && blank(text[pos])) ++pos;
  if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
  uint64_t v = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    const uint64_t d = static_cast<uint64_t>(text[pos] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++pos;
  }
  *out = v;
  return true;
}

uint32_t parse_reply(std::string_view m, const ReplyRules& rules, ParsedReply* out, LogFn log) {
  *out = ParsedReply{};
  // Anything after a NUL is ignored, because the buffer is handled as C text.
  const size_t nul = m.find('\0');
  if (nul != std::string_view::npos) m = m.substr(0, nul);
  const std::string_view head = message_head(m);
  if (rules.accept_announce && m.compare(0, 9, "ANNOUNCE ") == 0) {
    out->is_announce = true;
  } else {
    const size_t pos = m.find("RTSP/1.0");
    if (pos == std::string_view::npos) {
      RM_SHARED_LOG(log, 4, "RTSP_VER ERR");
      return 100;
    }
    size_t p = pos;
    while (p < m.size() && !std::isspace(static_cast<unsigned char>(m[p]))) ++p;
    if (!read_decimal(m, p, &out->status)) {
      RM_SHARED_LOG(log, 4, "RTSP_VER ulStateCode ERR");
      return 100;
    }
  }
  std::string_view v;
  if (!find_header(head, "CSeq", &v)) {
    // An error reply, status 300 or above, may lack CSeq; it is accepted with has_cseq false.
    if (!out->is_announce && out->status >= 300) {
      out->has_cseq = false;
    } else {
      RM_SHARED_LOG(log, 4, "HDR_CSEQ ERR");
      return 100;
    }
  } else if (!read_decimal(v, 0, &out->cseq)) {
    RM_SHARED_LOG(log, 4, "HDR_CSEQ ulCSeq ERR");
    out->cseq = 0;
    return 100;
  } else {
    out->has_cseq = true;
  }
  if (find_header(head, "Session", &v)) {
    size_t e = 0;
    while (e < v.size() && !std::isspace(static_cast<unsigned char>(v[e]))) ++e;
    std::string_view id = v.substr(0, e);
    if (rules.strip_timeout) {
      const size_t t = ifind(id, ";timeout");
      if (t != std::string_view::npos) id = id.substr(0, t);
    }
    if (id.empty() || id.size() > rules.max_session_id) {
      RM_SHARED_LOG(log, 2, "HDR_SESSION szSessionID");
      return 100;
    }
    out->session_id.assign(id);
  }
  return 0;
}

// Keeps letters, digits and - . _ ~ and writes every other byte as %XX in upper-case hex, so "a
// b@" becomes "a%20b%40".
std::string percent_encode(std::string_view in) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

void percent_decode(std::string_view in, std::string& out) {
  out.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    // An escape is decoded only when both hex digits are valid; otherwise the '%' is copied
    // literally, so "%zz" stays as it is and "p%40ss" becomes "p@ss".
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
}

uint32_t split_user_password(std::string_view url, size_t max_credential, std::string* user, std::string* password,
                             std::string* url_out, LogFn log) {
  if (url.size() < 20 || url.compare(0, 7, "rtsp://") != 0) {
    RM_SHARED_LOG(log, 4, "Invalid RTSP URL\n");
    return 100;
  }
  user->clear();
  password->clear();
  const size_t slash = url.find('/', 7);
  const std::string_view authority = url.substr(7, slash == std::string_view::npos ? std::string_view::npos : slash - 7);
  // The last at sign ends the user information, so a raw '@' in a password works.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    // Without user information the URL is copied unchanged, and the user and password stay empty.
    url_out->assign(url);
    return 0;
  }
  const std::string_view info = authority.substr(0, at);
  const size_t colon = info.find(':');
  std::string u, p;
  percent_decode(info.substr(0, colon), u);
  if (colon != std::string_view::npos) percent_decode(info.substr(colon + 1), p);
  if (u.size() > max_credential || p.size() > max_credential || has_control_chars(u) || has_control_chars(p)) {
    RM_SHARED_LOG(log, 4, "Invalid user information in URL (user %zu, password %zu characters)", u.size(), p.size());
    return 100;
  }
  *user = std::move(u);
  *password = std::move(p);
  url_out->assign("rtsp://");
  url_out->append(url.substr(7 + at + 1));
  return 0;
}

uint32_t parse_challenge(std::string_view reply, size_t max_field, Challenge* out, LogFn log) {
  const std::string_view head = message_head(reply);
  std::string_view basic_params, v;
  bool basic = false;
  size_t from = 0, next = 0;
  // Walks every WWW-Authenticate header. The first Digest one wins at once, even if a Basic one
  // came earlier; if its parameters are bad, that error is returned and no Basic is tried.
  while (find_header(head, "WWW-Authenticate", &v, from, &next)) {
    from = next;
    size_t e = 0;
    while (e < v.size() && !blank(v[e])) ++e;
    const std::string_view scheme = v.substr(0, e);
    if (iequals(scheme, "Digest")) {
      Challenge c;
      const uint32_t r = read_challenge_params(v.substr(e), max_field, true, &c, log);
      if (r != 0) return r;
      c.scheme = 1;
      *out = std::move(c);
      return 0;
    }
    // Only the first Basic challenge is kept, as a fallback in case no Digest header follows.
    if (iequals(scheme, "Basic") && !basic) basic = true, basic_params = v.substr(e);
  }
  if (basic) {
    Challenge c;
    const uint32_t r = read_challenge_params(basic_params, max_field, false, &c, log);
    if (r != 0) return r;
    c.scheme = 2;
    *out = std::move(c);
    return 0;
  }
  RM_SHARED_LOG(log, 4, "Not Find Authenticate type");
  // 702 means no Digest or Basic challenge was found; bad parameters return 101 instead.
  return 702;
}

uint32_t insert_digest_auth(std::string& req, const char* method, std::string_view user, std::string_view password,
                            std::string_view realm, std::string_view nonce, std::string_view uri) {
  const std::string u(user), r(realm), n(nonce), w(uri);
  // Digest without qop: HA1 = MD5(user:realm:password), HA2 = MD5(method:uri), and the response is
  // MD5(HA1:nonce:HA2), all as hex text.
  const std::string ha1 = md5_hex(u + ":" + r + ":" + std::string(password));
  const std::string ha2 = md5_hex(std::string(method) + ":" + w);
  const std::string response = md5_hex(ha1 + ":" + n + ":" + ha2);
  return insert_after_cseq(req, "Authorization: Digest username=\"" + u + "\", realm=\"" + r + "\", nonce=\"" + n +
                                    "\", uri=\"" + w + "\", response=\"" + response + "\"\r\n");
}

uint32_t insert_basic_auth(std::string& req, std::string_view user, std::string_view password) {
  const std::string plain = std::string(user) + ":" + std::string(password);
  // Sized for the full encoding plus one byte: "admin:secret" is 12 bytes, which gives 4 × 4 + 1 =
  // 17.
  std::string enc(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n =
      Base64_Encode(enc.data(), reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  if (n <= 0) return 101;
  // Keeps n - 1 of the n bytes Base64_Encode reports.
  enc.resize(static_cast<size_t>(n - 1));
  return insert_after_cseq(req, "Authorization: Basic " + enc + "\r\n");
}

// ---- connection splitter ----------------------------------------------------

namespace {

bool is_frame_start(const char* p, size_t avail, const SplitRules& r) {
  // An interleaved frame starts with '$' and a channel byte no higher than max_channel, so two
  // bytes are needed to tell.
  return avail >= 2 && p[0] == '$' && static_cast<unsigned char>(p[1]) <= r.max_channel;
}

bool is_message_start(const char* p, size_t avail) {
  // A held message is either a reply status line or an ANNOUNCE request; nine bytes are needed to
  // tell.
  return avail >= 9 && (std::memcmp(p, "RTSP/1.0 ", 9) == 0 || std::memcmp(p, "ANNOUNCE ", 9) == 0);
}

void remove_front(SplitState& st, size_t k) {
  std::memmove(st.buf, st.buf + k, st.len - k);
  st.len -= k;
  // The buffer is kept NUL-terminated when there is room, because later code reads it as text.
  if (st.len < st.cap) st.buf[st.len] = '\0';
}

}  // namespace

// Drops everything before the first frame or message start, or the whole buffer when none is
// found. Callers first overwrite buf[0] with '~' so offset 0 cannot match itself and at least one
// byte goes.
void correct_buffer(SplitState& st, const SplitRules& rules, LogFn log) {
  size_t pos = st.len;
  for (size_t i = 0; i < st.len; ++i) {
    if (is_frame_start(st.buf + i, st.len - i, rules) || is_message_start(st.buf + i, st.len - i)) {
      pos = i;
      break;
    }
  }
  RM_SHARED_LOG(log, 1, "lCurRcvLen[%ld], lRemoveStartPos[%ld].", static_cast<long>(st.len), static_cast<long>(pos));
  remove_front(st, pos);
  st.partial = 0;
  RM_SHARED_LOG(log, 1, "%s", rules.correct_text);
}

void make_room(SplitState& st, const SplitRules& rules, size_t chunk, LogFn log) {
  // One byte is always left spare for the terminator that remove_front writes.
  while (st.len + chunk > st.cap - 1) {
    RM_SHARED_LOG(log, 3, "Unkwon Pack Cause Buffer Full:CorrectBufError");
    st.buf[0] = '~';
    correct_buffer(st, rules, log);
  }
}

void split_buffer(SplitState& st, const SplitRules& rules, SplitSink& sink, LogFn log) {
  char* b = st.buf;
  // Nine bytes are the least that can show a message start; less is held until more arrives.
  while (st.len > 9) {
    // partial remembers that the head is an incomplete frame, so the next call resumes it without
    // testing the start again.
    if (st.partial == 2 || is_frame_start(b, st.len, rules)) {
      // Big-endian 16-bit length after '$' and the channel byte: bytes 0x05 0xDC give 1500, so
      // 1504 bytes must be held.
      const size_t L = (static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]);
      if (L > rules.max_frame) {
        RM_SHARED_LOG(log, 4, "Error Pack Len[%d]", static_cast<int>(L));
        // The '~' makes the next pass go to the junk branch, which calls correct_buffer.
        b[0] = '~';
        st.partial = 0;
        continue;
      }
      if (st.len < L + 4) {
        st.partial = 2;
        return;
      }
      const unsigned ch = static_cast<unsigned char>(b[1]);
      // Odd channels carry RTCP and are only counted, logged on the first and every 1000th packet
      // unless log_every_rtcp is set; even channels go to the sink.
      if (ch & 1) {
        if (rules.log_every_rtcp || st.rtcp % 1000 == 0)
          RM_SHARED_LOG(log, 2, rules.rtcp_text, static_cast<unsigned long>(st.rtcp + 1));
        ++st.rtcp;
      } else {
        sink.frame(ch, reinterpret_cast<uint8_t*>(b + 4), static_cast<uint32_t>(L));
      }
      remove_front(st, L + 4);
      st.partial = 0;
    } else if (st.partial == 1 || is_message_start(b, st.len)) {
      const std::string_view held(b, st.len);
      const size_t he = held.find("\r\n\r\n");
      if (he == std::string_view::npos) {
        st.partial = 1;
        return;
      }
      uint64_t body = 0;
      std::string_view cl;
      bool bad_length = false;
      if (find_header(held.substr(0, he), "Content-Length", &cl)) {
        size_t k = 0;
        while (k < cl.size() && std::isdigit(static_cast<unsigned char>(cl[k]))) ++k;
        // Only a plain decimal that the buffer can hold is a length we trust.
        bad_length = k == 0 || k != cl.size() || k > 9 || !read_decimal(cl, 0, &body);
      }
      // For example, a head ending at 120 with Content-Length 300 gives 120 + 4 + 300 = 424 bytes.
      const uint64_t total = he + 4 + body;
      if (bad_length || total > rules.max_message) {
        RM_SHARED_LOG(log, 3, "RTSP message too long or bad length [%lu], dropped", static_cast<unsigned long>(total));
        b[0] = '~';
        correct_buffer(st, rules, log);
        continue;
      }
      if (st.len < total) {
        st.partial = 1;
        return;
      }
      sink.message(b, static_cast<size_t>(total));
      remove_front(st, static_cast<size_t>(total));
      st.partial = 0;
    } else {
      RM_SHARED_LOG(log, 3, "Unkwon Pack Received:CorrectBufError");
      b[0] = '~';
      correct_buffer(st, rules, log);
    }
  }
}

// ---- engine parts ------------------------------------------------------------

bool safe_request_text(const char* text, size_t len, const char* forbidden) {
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Rejects space, every control byte, DEL and any byte in forbidden, so request text cannot
    // split a request line or a header.
    if (c <= 0x20 || c == 0x7f || std::strchr(forbidden, c)) return false;
  }
  return true;
}

MessageRing::MessageRing(size_t slots, size_t max_message, LogFn log)
    : text_(slots < 2 ? 2 : slots), from_(text_.size()), max_message_(max_message), log_(log) {
  for (auto& t : text_) t.reserve(max_message);
}

bool MessageRing::put(uint64_t from, const char* text, size_t len) {
  // A message must be shorter than max_message, the size each slot reserved.
  if (len >= max_message_) {
    RM_SHARED_LOG(log_, 4, "Msg size error[%d]", static_cast<int>(len));
    return false;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    const size_t next = (w_ + 1) % text_.size();
    // The ring is full when writing would catch up with the reader; the new message is refused,
    // not overwritten.
    if (next == r_) {
      RM_SHARED_LOG(log_, 4, "!!!Rtsp Msg Buf Full!!!");
      return false;
    }
    text_[w_].assign(text, len);
    from_[w_] = from;
    w_ = next;
  }
  // Notified after the lock is released, so the woken waiter does not block on mu_ at once.
  cv_.notify_all();
  return true;
}

bool MessageRing::get(uint64_t& from, std::string& out) {
  std::lock_guard<std::mutex> g(mu_);
  // Never blocks: it returns false on an empty ring, and messages come out in the order they were
  // put.
  if (r_ == w_) return false;
  out.assign(text_[r_]);
  from = from_[r_];
  r_ = (r_ + 1) % text_.size();
  return true;
}

void MessageRing::kick() {
  {
    std::lock_guard<std::mutex> g(mu_);
    kick_ = true;
  }
  cv_.notify_all();
}

// Returns on stop, a kick, a queued message or the timeout. kick_ is cleared so that each kick
// wakes a wait only once.
void MessageRing::wait(int64_t ms, const std::atomic<bool>& run) {
  std::unique_lock<std::mutex> lk(mu_);
  clock_wait(lk, cv_, ms, [&] { return !run || kick_ || r_ != w_; });
  kick_ = false;
}

bool ReportChannel::arm(uint64_t number, bool take_over) {
  std::lock_guard<std::mutex> g(mu_);
  // Another session's pending wait is kept unless take_over is set; a new arm drops any report
  // left unread.
  if (waiting_ && number_ != number && !take_over) return false;
  waiting_ = true;
  number_ = number;
  has_report_ = false;
  return true;
}

void ReportChannel::disarm(uint64_t number) {
  std::lock_guard<std::mutex> g(mu_);
  // A disarm for an older number leaves a later session's wait alone.
  if (number_ != number) return;
  waiting_ = false;
  has_report_ = false;
}

bool ReportChannel::post(uint64_t number, uint32_t report, bool ends_session) {
  bool taken = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    // One report can reach both the ordinary waiter and the end waiter; false means no waiter
    // matched the number.
    if (waiting_ && number_ == number) {
      last_report_ = report;
      has_report_ = true;
      taken = true;
    }
    if (ends_session && end_waiting_ && end_number_ == number) {
      end_report_ = report;
      has_end_ = true;
      taken = true;
    }
  }
  if (taken) cv_.notify_all();
  return taken;
}

bool ReportChannel::arm_end(uint64_t number) {
  std::lock_guard<std::mutex> g(mu_);
  // Refused while a different session is waiting for its ordinary report.
  if (waiting_ && number_ != number) return false;
  end_waiting_ = true;
  end_number_ = number;
  has_end_ = false;
  return true;
}

void ReportChannel::disarm_end(uint64_t number) {
  std::lock_guard<std::mutex> g(mu_);
  if (end_number_ != number) return;
  end_waiting_ = false;
  has_end_ = false;
}

bool ReportChannel::wait_end(int64_t ms, uint32_t& report) {
  return wait_on(ms, has_end_, end_report_, end_waiting_, report);
}

bool ReportChannel::wait(int64_t ms, uint32_t& report) {
  return wait_on(ms, has_report_, last_report_, waiting_, report);
}

// A caller that gave up waits no more: a report coming after this goes to
// whoever hears of sessions ending on their own, not into a channel nobody reads.
bool ReportChannel::wait_on(int64_t ms, const bool& has, const uint32_t& value, bool& waiting, uint32_t& report) {
  std::unique_lock<std::mutex> lk(mu_);
  // has is a reference to the member, so the predicate sees each post. On a timeout, report gets
  // whatever value is stored, which may be stale.
  const bool got = clock_wait(lk, cv_, ms, [&] { return has; });
  report = value;
  if (!got) waiting = false;
  return got;
}

uint32_t ReportChannel::last() {
  std::lock_guard<std::mutex> g(mu_);
  return last_report_;
}

void ReportChannel::keep(uint32_t report) {
  std::lock_guard<std::mutex> g(mu_);
  // Unlike post, it sets no has_report_, so it wakes no waiter and only changes what last returns.
  last_report_ = report;
}

}  // namespace pelora::rm
