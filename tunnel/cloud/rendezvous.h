// Texts exchanged with the cloud rendezvous service: the tunnel session id,
// the TryStun/TryTurn request body, and what is read from the device lookup
// and request replies. No I/O here; the HTTP side uses these.
#pragma once

#include <string>

namespace pelora::cloud {

// A fresh session id from the kernel's generator: 35 characters, groups of
// 8, 4, 4 and 16 upper-case hex digits, every two digits the code of a letter
// or digit. There is no clock-seeded fallback: empty when no random bytes came.
std::string new_session_id();

// Name of a NAT type as the service knows it ("StunTypeOther" out of range).
const char* nat_type_name(int type);

struct StunRequest {
  int type = 1;  // 1 TryStun, 2 TryTurn, other: empty word
  std::string device_name, user, password, session_id, operation;
  int port1 = 0, port2 = 0;
  int nat_type = 0;
  std::string ip1, ip2;
};

// The XML body of a TryStun/TryTurn request (values escaped), at most 4095
// characters; empty when it would not fit.
std::string stun_request_body(const StunRequest& r);

// Device entry as the lookup reply ("<ip>", "<np>", "<dp>", "<du>", "<n>",
// "<sip>", "<sn>") gives it.
struct DeviceLookup {
  std::string ip;
  int nat_port1 = 0, nat_port2 = 0;
  std::string password, user, name, stun_server, serial;
};
// Reads the elements in order; false at the first missing one (the fields
// found so far stay filled).
bool parse_device_lookup(const std::string& reply, DeviceLookup* out);

// True when the reply accepts the request; `tunnel_mode` receives the JSON
// member "TunnelMode":"<m>" (empty value without "<m>"), cut to 31 characters.
bool parse_stun_reply(const std::string& reply, std::string* tunnel_mode);

}  // namespace pelora::cloud
