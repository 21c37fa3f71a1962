// The cloud tunnel's texts from the network: the rendezvous service's
// device-lookup and TryStun/TryTurn replies, its TryStun and TryDetect UDP
// pushes and the peer's hole-punching probes. One input is read as each.
#include <cstdint>
#include <string>

#include "tunnel/cloud/push_text.h"
#include "tunnel/cloud/rendezvous.h"

using namespace pelora::cloud;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DeviceLookup lookup;
  parse_device_lookup(text, &lookup);
  std::string mode;
  parse_stun_reply(text, &mode);
  TryStunPush stun;
  parse_try_stun_push(text, &stun);
  // A push's values carry over to the next one: read twice.
  TryDetectPush detect;
  parse_try_detect_push(text, &detect);
  parse_try_detect_push(text, &detect);
  const PeerProbe probe = parse_peer_probe(text);
  // The answer a probe gets repeats what was read from it.
  const std::string answer = peer_probe_text(probe.id.c_str(), probe.ip.c_str(), probe.port);
  parse_peer_probe(answer);
  return 0;
}
