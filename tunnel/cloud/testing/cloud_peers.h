// Peers of the cloud client's tests: coturn as the STUN server and the
// simulated cloud service (tools/cloud_sim) with its rendezvous routes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "tools/cloud_device/cloud_device.h"
#include "tunnel/t2u/t2u.h"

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

// The simulated cloud service (tools/cloud_sim) with a devices file (JSON
// text) and `extra` arguments; with `ns` it runs inside that network namespace.
class CloudSim {
 public:
  explicit CloudSim(const std::string& devices_json, const std::vector<std::string>& extra = {},
                    const std::string& bind = "127.0.0.1", const std::string& ns = "");
  bool ok() const { return port_ != 0 && push_port_ != 0; }
  uint16_t port() const { return port_; }
  uint16_t push_port() const { return push_port_; }
  std::string base() const { return "http://" + bind_ + ":" + std::to_string(port_); }
  // The requests it received (JSON text, fetched with the curl tool), and
  // one POST of JSON to a route.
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

namespace pelora::cloudtest {

// Accepts TCP connections on 127.0.0.1 and writes `greeting` to each, then
// echoes what it reads until the peer closes.
class Greeter {
 public:
  explicit Greeter(std::string greeting);
  ~Greeter();
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void loop();
  std::string greeting_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// The simulated cloud device (tools/cloud_device) in-process: once
// registered with the simulated service it serves `services` (name -> TCP
// port on 127.0.0.1) through the tunnel the phone opens to it.
class CloudDevice {
 public:
  CloudDevice(std::string name, std::map<std::string, uint16_t> services, const std::string& ip = "127.0.0.1");
  ~CloudDevice();
  uint16_t port() const { return port_; }
  // "<t>Register</t>" to the service's push port; true once it answered.
  bool register_with(const std::string& ip, uint16_t push_port);
  // Probes received from the phone.
  int probes() const { return probes_.load(); }
  bool serving() const { return serving_.load(); }
  // The device goes away: its tunnel context and socket end.
  void kill();

 private:
  void loop();
  std::string name_;
  std::vector<pelora::clouddevice::Service> services_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, serving_{false};
  std::atomic<int> probes_{0};
  std::mutex mu_;
  T2uContext* ctx_ = nullptr;
  std::thread thread_;
};

}  // namespace pelora::cloudtest
