// Peers of the cloud module's tests, all on 127.0.0.1 with ports they pick:
// nginx as a device's web server and as the cloud account service, a socat
// listener that accepts and never answers, the simulated cloud service (the
// tunnel tests' CloudSim) and the simulated device web side
// (pelora_device_web_sim.py). Plus the SDK log, captured.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/test_support.h"
#include "tunnel/cloud/testing/cloud_peers.h"

namespace pelora::cloudtest {

using Pages = std::map<std::string, std::string>;

// nginx serving `files` (path below the web root -> content). Paths below
// /m/ are the cloud account service: JSON behind Basic authentication of
// the accounts in `accounts` (user -> password, stored hashed). With `tls`
// it speaks HTTPS with a certificate of its own that nobody trusts.
class Nginx {
 public:
  explicit Nginx(const Pages& files, const Pages& accounts = {}, bool tls = false);
  ~Nginx();
  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  std::string base() const { return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_); }
  std::string error_log() const;

 private:
  pelora::testing::TempDir dir_;
  std::unique_ptr<pelora::testing::Process> proc_;
  uint16_t port_ = 0;
  bool tls_ = false;
};

// Accepts connections, reads what comes and never answers.
class SilentListener {
 public:
  // Port 0: one it picks.
  explicit SilentListener(uint16_t port = 0);
  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // Whether `text` arrived on any of them (a client that has sent its
  // request is past its connect phase).
  bool received(const std::string& text) const;

 private:
  pelora::testing::TempDir dir_;
  std::unique_ptr<pelora::testing::Process> proc_;
  uint16_t port_ = 0;
};

// Log lines of the device SDK while it lives (it owns the SDK context).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Whether a line containing `text` was written, and with which code
  // (-1 when none).
  bool has(const std::string& text) const { return code_of(text) >= 0; }
  int64_t code_of(const std::string& text) const;
  std::string all() const;
  void clear();
};

// The simulated web side of a device: `pages` served as files, the
// recorder's CGI and the camera's network-test path answered by `script`
// (see the simulator's help). Every request it saw, in order.
class DeviceWeb {
 public:
  struct Request {
    std::string method, path;
    std::string text;  // the body as sent
    int cmd = -1;      // a CGI command's number
  };
  DeviceWeb(const Pages& pages, const std::string& script);
  uint16_t port() const { return port_; }
  std::string out() const;
  std::vector<Request> requests() const;
  // The CGI commands in the order they came.
  std::vector<int> commands() const;

 private:
  pelora::testing::TempDir dir_;
  std::unique_ptr<pelora::testing::Process> proc_;
  uint16_t port_ = 0;
};

}  // namespace pelora::cloudtest
