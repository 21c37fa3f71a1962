// What arrives on the tunnel's UDP sockets besides STUN replies: the cloud
// service's pushes (TryStun starts hole punching, TryDetect a UDP test
// stream) and the peer's hole-punching probes. The texts are XML-like and
// read by element; no I/O here.
#pragma once

#include <cstdint>
#include <string>

namespace pelora::cloud {

// A TryStun push: where the peer waits and the session to open.
struct TryStunPush {
  std::string peer_ip;    // "<ci>", at most 15 characters
  int32_t peer_port = 0;  // the second number of "<sp>a;b</sp>"
  std::string session;    // "<cid>", at most 63
  std::string operation;  // "<op>", at most 255
};
// False when the push names no peer address, no port in 1..65535 or no session.
bool parse_try_stun_push(const std::string& msg, TryStunPush* out);

// A TryDetect push: the UDP test stream to send. An element a push lacks
// (or whose number does not read) keeps the value of the push before it.
struct TryDetectPush {
  std::string src_ip, dst_ip;  // "<si>", "<di>", at most 15 characters
  int32_t src_port = 0;        // "<sp>"
  int32_t dst_port = 0;        // "<dp>"
  int32_t len = 0;             // "<pl>"
  int32_t count = 0;           // "<pn>"
  int32_t interval = 0;        // "<pt>"
};
void parse_try_detect_push(const std::string& msg, TryDetectPush* values);

// A probe "<root><PeerID>..</PeerID><PeerIP>..</PeerIP><PeerPort>..</PeerPort></root>";
// missing elements read as empty or 0.
struct PeerProbe {
  std::string id;  // at most 63 characters
  std::string ip;  // at most 15
  int32_t port = 0;
};
PeerProbe parse_peer_probe(const std::string& msg);
std::string peer_probe_text(const char* session, const char* ip, int32_t port);

}  // namespace pelora::cloud
