// Port ranges that the libraries bind at fixed numbers by default.
//
// Every fixed local port (pushed-picture listeners, tunnel local ports, event
// servers, ...) is taken from a named range. The default is what the protocol
// or device expects; tests and deployments can move a range so that several
// instances run side by side:
//   - in code:        pelora::set_port_range("rtsp.push", {40000, 100});
//   - in environment: PELORA_PORTS_RTSP_PUSH=40000-40099
//     (name upper-cased, '.' and '-' become '_').
#pragma once

#include <cstdint>
#include <string>

namespace pelora {

struct PortRange {
  uint16_t first = 0;
  uint16_t count = 0;  // number of ports, first .. first+count-1
  uint16_t last() const { return static_cast<uint16_t>(first + (count ? count - 1 : 0)); }
  bool contains(uint16_t p) const { return count && p >= first && p <= last(); }
};

// The range named `name`: an override set in code, else the environment,
// else `fallback`.
PortRange port_range(const std::string& name, PortRange fallback);
// Overrides (count 0 removes the override).
void set_port_range(const std::string& name, PortRange range);

}  // namespace pelora
