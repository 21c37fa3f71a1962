// Peers of the cloud client's tests: coturn as the STUN server and the
// simulated cloud service (tools/cloud_sim) with its rendezvous routes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::cloudtest {

// coturn answering classic STUN on `addresses` (the first is the primary;
// the second answers CHANGE-REQUEST's change-IP), port `port` and port + 1.
// With `ns` it runs inside that network namespace.
class Coturn {
 public:
  explicit Coturn(std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2"}, uint16_t port = 0,
                  const std::string& ns = "");
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // "address:port" of the primary address.
  std::string server() const { return addresses_[0] + ":" + std::to_string(port_); }
  std::string log() const;

 private:
  pelora::testing::TempDir dir_;
  std::vector<std::string> addresses_;
  std::unique_ptr<pelora::testing::Process> proc_;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// The simulated cloud service with a devices file (JSON text).
class CloudSim {
 public:
  explicit CloudSim(const std::string& devices_json, const std::string& bind = "127.0.0.1",
                    const std::string& ns = "");
  bool ok() const { return port_ != 0 && push_port_ != 0; }
  uint16_t port() const { return port_; }
  uint16_t push_port() const { return push_port_; }
  std::string base() const { return "http://" + bind_ + ":" + std::to_string(port_); }
  // The requests it received (JSON text), and one POST of JSON to a route.
  std::string requests() const;
  std::string post(const std::string& path, const std::string& json) const;
  std::string log() const;

 private:
  pelora::testing::TempDir dir_;
  std::string bind_, ns_;
  std::unique_ptr<pelora::testing::Process> proc_;
  uint16_t port_ = 0, push_port_ = 0;
};

}  // namespace pelora::cloudtest
