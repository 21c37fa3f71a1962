/*
 * Reads the pushes and probes by plain substring search. element_text takes the text after a tag
 * up to the next '<', and element_int takes a number that must be followed directly by its closing
 * tag. The first occurrence of a tag wins, and values that are too long are cut rather than
 * rejected.
 */
#include "tunnel/cloud/push_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelora::cloud {
namespace {

// Text of `tag` up to the next '<', at most `max` characters; false when absent.
bool element_text(const std::string& msg, const char* tag, size_t max, std::string* out) {
  const auto at = msg.find(tag);
  if (at == std::string::npos) return false;
  const size_t from = at + std::strlen(tag);
  const auto end = msg.find('<', from);
  // An empty value still counts as found, unlike in the rendezvous reader.
  std::string v = msg.substr(from, end == std::string::npos ? std::string::npos : end - from);
  if (v.size() > max) v.resize(max);
  *out = v;
  return true;
}

// "<tag>%d</tag>" (with the closing tag); false when absent or not a number.
bool element_int(const std::string& msg, const char* open, const char* close, int32_t* out) {
  const auto at = msg.find(open);
  if (at == std::string::npos) return false;
  const char* p = msg.c_str() + at + std::strlen(open);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  // strtol reads a long, so a value beyond int32 is refused, as is "<pn>12 </pn>", where a space
  // comes before the closing tag.
  if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  if (std::strncmp(end, close, std::strlen(close)) != 0) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool parse_try_stun_push(const std::string& msg, TryStunPush* out) {
  *out = TryStunPush{};
  const auto sp = msg.find("<sp>");
  if (sp != std::string::npos) {
    int a = 0, b = 0;
    // Both numbers must read; "<sp>5000;6000</sp>" sets peer_port to 6000 and the first number is
    // discarded.
    if (std::sscanf(msg.c_str() + sp, "<sp>%d;%d</sp>", &a, &b) == 2) out->peer_port = b;
  }
  element_text(msg, "<ci>", 15, &out->peer_ip);
  element_text(msg, "<cid>", 63, &out->session);
  element_text(msg, "<op>", 255, &out->operation);
  return !out->peer_ip.empty() && out->peer_port > 0 && out->peer_port <= 65535 && !out->session.empty();
}

void parse_try_detect_push(const std::string& msg, TryDetectPush* values) {
  element_int(msg, "<sp>", "</sp>", &values->src_port);
  element_int(msg, "<dp>", "</dp>", &values->dst_port);
  element_int(msg, "<pl>", "</pl>", &values->len);
  element_int(msg, "<pn>", "</pn>", &values->count);
  element_int(msg, "<pt>", "</pt>", &values->interval);
  element_text(msg, "<si>", 15, &values->src_ip);
  element_text(msg, "<di>", 15, &values->dst_ip);
}

PeerProbe parse_peer_probe(const std::string& msg) {
  PeerProbe p;
  element_text(msg, "<PeerID>", 63, &p.id);
  element_text(msg, "<PeerIP>", 15, &p.ip);
  // A port that does not read, or is not closed by </PeerPort>, stays 0.
  element_int(msg, "<PeerPort>", "</PeerPort>", &p.port);
  return p;
}

std::string peer_probe_text(const char* session, const char* ip, int32_t port) {
  char t[256];
  std::snprintf(t, sizeof t, "<root><PeerID>%s</PeerID><PeerIP>%s</PeerIP><PeerPort>%d</PeerPort></root>", session,
                ip, port);
  return t;
}

}  // namespace pelora::cloud
