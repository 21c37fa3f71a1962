// The simulated cloud device's side of a tunnel, written from the wire format
// alone: it registers a UDP socket with the cloud service's push port
// ("<t>Register</t><n>NAME</n>", answered "<r>Ok</r>"), knocks towards the
// phone when the service pushes "<t>TryStun</t>" with the phone's address,
// answers the phone's XML probes with the address they came from, and once
// the phone has seen it serves TCP services on the punched socket through t2u
// mode-1 rules. Used by pelora-cloud-device and by the tests' in-process device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tunnel/t2u/t2u.h"

namespace pelora::clouddevice {

// A TCP service the device offers through the tunnel.
struct Service {
  std::string name, ip;
  uint16_t port = 0;
};

// A UDP socket bound to ip:0; `port` gets its port. -1 when it cannot be bound.
int open_socket(const std::string& ip, uint16_t& port);

// Registers `fd` under `name` with the service's push port ip:push_port,
// `attempts` times 250 ms apart until it answers; false when it never did or
// `stop` was set.
bool register_socket(int fd, const std::string& name, const std::string& ip, uint16_t push_port, int attempts,
                     const std::atomic<bool>& stop);

// What the device saw while it waited for a tunnel.
struct TunnelEvents {
  // A TryStun push: the session and where the knock went.
  std::function<void(const std::string& session, const std::string& ip, uint16_t port)> knocked;
  // A probe of the session from the phone.
  std::function<void(const std::string& ip, uint16_t port)> probed;
  // A service the tunnel refused to carry.
  std::function<void(const std::string& service)> refused;
};

// Waits on registered `fd` for a TryStun push and the phone's probes; once the
// phone has seen the device, connects `fd` to it and serves `services`. The
// tunnel's context, or null on `stop` or when none can be made.
T2uContext* await_tunnel(int fd, const std::vector<Service>& services, const std::atomic<bool>& stop,
                         const TunnelEvents& events = {});

}  // namespace pelora::clouddevice
