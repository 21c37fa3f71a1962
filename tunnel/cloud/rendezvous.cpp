/*
 * Builds and reads the rendezvous texts without I/O. Requests are assembled with every value
 * XML-escaped. Replies are read by finding a tag and taking the text up to the next '<', with a
 * fixed cap on each field. Session ids come from getrandom, mapped onto letters and digits and
 * printed as hex.
 */
#include "tunnel/cloud/rendezvous.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace pelora::cloud {
namespace {

// Longest values kept: 63 for most fields, 19 for the stun server and 31 for the tunnel mode; 4095
// is the largest request body.
constexpr size_t kFieldMax = 63;
constexpr size_t kStunServerMax = 19;
constexpr size_t kTunnelModeMax = 31;
constexpr size_t kBodyMax = 4095;

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The text after `tag` up to the next '<'; false when the tag is absent or
// its value is empty.
bool element(const std::string& reply, const char* tag, size_t max, std::string* out) {
  const auto at = reply.find(tag);
  if (at == std::string::npos) return false;
  const size_t from = at + std::char_traits<char>::length(tag);
  const auto end = reply.find('<', from);
  std::string v = reply.substr(from, end == std::string::npos ? std::string::npos : end - from);
  // An empty value counts as missing, so "<ip></ip>" fails the lookup.
  if (v.empty()) return false;
  if (v.size() > max) v.resize(max);
  *out = v;
  return true;
}

}  // namespace

std::string new_session_id() {
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char b[32];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for; the loop continues, retries on EINTR and
  // gives up with an empty id on any other error.
  while (got < sizeof b) {
    const ssize_t r = getrandom(b + got, sizeof b - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<size_t>(r);
  }
  unsigned char c[16];
  // Each of the 16 bytes picks a letter or digit: byte 10 gives 'a', which the format below prints
  // as "61".
  for (int i = 0; i < 16; ++i) c[i] = static_cast<unsigned char>(kAlphabet[b[i] % 62]);
  char out[64];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X%02X%02X", c[0], c[1],
                c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
  return out;
}

const char* nat_type_name(int type) {
  static const char* const kNames[] = {"StunTypeUnknown",       "StunTypeFailure", "StunTypeOpen",
                                       "StunTypeBlocked",       "StunTypeConeNat", "StunTypeRestrictedNat",
                                       "StunTypePortRestrictedNat", "StunTypeSymNat", "StunTypeSymFirewall"};
  return type >= 0 && type <= 8 ? kNames[type] : "StunTypeOther";
}

std::string stun_request_body(const StunRequest& r) {
  // Each element, and the closing tag, is preceded by 24 spaces; "ci" is always empty and "pl" is
  // fixed.
  const std::string sep(24, ' ');
  const char* word = r.type == 1 ? "TryStun" : r.type == 2 ? "TryTurn" : "";
  const std::pair<const char*, std::string> elements[] = {
      {"t", word},
      {"n", r.device_name},
      {"u", r.user},
      {"p", r.password},
      {"ci", ""},
      {"pl", "stun;stun_tunnel"},
      {"sp", std::to_string(r.port1) + ";" + std::to_string(r.port2)},
      {"cid", r.session_id},
      {"si", std::string(nat_type_name(r.nat_type)) + ";" + r.ip1 + ";" + r.ip2},
      {"op", r.operation},
  };
  std::string body = "<root>";
  for (const auto& [name, value] : elements) {
    body += sep;
    body += std::string("<") + name + ">" + escape(value) + "</" + name + ">";
  }
  body += sep + "</root>";
  // The size is checked after the body is built, so an oversized operation yields an empty body
  // rather than a cut one.
  if (body.size() > kBodyMax) return {};
  return body;
}

bool parse_device_lookup(const std::string& reply, DeviceLookup* out) {
  *out = DeviceLookup{};
  if (!element(reply, "<ip>", kFieldMax, &out->ip)) return false;
  std::string np;
  if (!element(reply, "<np>", kFieldMax, &np)) return false;
  char* end = nullptr;
  const long a = std::strtol(np.c_str(), &end, 10);
  // Ports are read only when the first number is followed by ';': "16060;17070" gives both,
  // "70000;5" gives 0 and 5, and text without ';' leaves both at 0 without failing.
  if (end != np.c_str() && *end == ';') {
    out->nat_port1 = (a >= 0 && a <= 65535) ? static_cast<int>(a) : 0;
    const char* second = end + 1;
    const long b = std::strtol(second, &end, 10);
    if (end != second) out->nat_port2 = (b >= 0 && b <= 65535) ? static_cast<int>(b) : 0;
  }
  return element(reply, "<dp>", kFieldMax, &out->password) && element(reply, "<du>", kFieldMax, &out->user) &&
         element(reply, "<n>", kFieldMax, &out->name) &&
         element(reply, "<sip>", kStunServerMax, &out->stun_server) &&
         element(reply, "<sn>", kFieldMax, &out->serial);
}

bool parse_stun_reply(const std::string& reply, std::string* tunnel_mode) {
  // Without the literal "<r>Ok</r>" the reply is refused and tunnel_mode is left as it was.
  if (reply.find("<r>Ok</r>") == std::string::npos) return false;
  std::string mode;
  element(reply, "<m>", kTunnelModeMax, &mode);
  // The cut applies to the whole member: the 14-character prefix leaves room for 17 characters, so
  // a mode longer than 16 loses its closing quote.
  std::string member = "\"TunnelMode\":\"" + mode + "\"";
  if (member.size() > kTunnelModeMax) member.resize(kTunnelModeMax);
  if (tunnel_mode != nullptr) *tunnel_mode = member;
  return true;
}

}  // namespace pelora::cloud
