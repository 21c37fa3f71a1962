// Tests of the app against the simulated cloud service (tools/cloud_sim):
// the service on a free port of 127.0.0.1 with its test control paths, and
// the app's folders under a temporary root for the test program.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/python_sim.h"
#include "common/testing/test_support.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/http/http_client.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"

namespace pelora::app::cloudtest {

// Documents, caches, data folder and bundle under a fresh folder, removed
// with the object.
class TempAppRoot {
 public:
  explicit TempAppRoot(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
    platform::set_paths_root(path_);
    platform::set_bundle_path(path_ + "/bundle");
    std::filesystem::create_directories(path_ + "/bundle");
  }
  ~TempAppRoot() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  TempAppRoot(const TempAppRoot&) = delete;
  TempAppRoot& operator=(const TempAppRoot&) = delete;
  const std::string& path() const { return path_; }
  std::string bundle() const { return path_ + "/bundle"; }

 private:
  std::string path_;
};

class CloudServiceSim : public pelora::testing::PythonSim {
 public:
  CloudServiceSim() : PythonSim("tools/cloud_sim/pelora-cloud-sim", {}) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // A control request of the test's own (not through the code under test).
  platform::Value control(const std::string& method, const std::string& path, const std::string& body = "") const {
    const platform::HttpResponse r = platform::http_perform({method, url() + path, {}, body, 10});
    return r.ok() ? platform::json_parse(r.body).value_or(platform::Value()) : platform::Value();
  }
  // Merges accounts, devices, faults, the store or a fixed code (see account_service.py).
  bool configure(const std::string& json) const {
    return control("POST", "/sim/cloud/config", json)["ok"].to_bool();
  }
  // Every request it received: method, path, segment, content_type,
  // authorization, basic_user, basic_password, body.
  platform::Value requests() const { return control("GET", "/sim/cloud/requests"); }
  size_t requestCount() const {
    const platform::Value v = requests();
    return v.array() ? v.array()->size() : 0;
  }
  platform::Value lastRequest() const {
    const platform::Value v = requests();
    return v.array() && !v.array()->empty() ? v.array()->back() : platform::Value();
  }
  platform::Value state() const { return control("GET", "/sim/cloud/state"); }
};

// What the shell's `md5sum` says of the text: the digest the service expects.
inline std::string md5sum(const std::string& text) {
  std::string out;
  EXPECT_EQ(pelora::testing::run({"/bin/sh", "-c", "printf %s \"$0\" | md5sum", text}, &out), 0);
  return out.substr(0, 32);
}

// The requests of one kind a service received, oldest first: commands by
// "t", queries by path.
inline std::vector<platform::Value> requestsOf(const CloudServiceSim& sim, const std::string& kind) {
  std::vector<platform::Value> out;
  const platform::Value all = sim.requests();
  if (!all.array()) return out;
  for (const platform::Value& r : *all.array())
    if (r["body"]["t"].to_string() == kind || r["path"].to_string() == kind) out.push_back(r);
  return out;
}

// A test suite with the app's folders under a temporary root and the
// simulated service, both for the whole suite; each test starts on Wi-Fi.
class CloudServiceSuite : public ::testing::Test {
 protected:
  // Derived suites may do more after calling this.
  static void SetUpTestSuite() {
    root_ = new TempAppRoot("pelora_cloud_suite");
    sim_ = new CloudServiceSim();
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete root_;
    sim_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->ready()) << sim_->log();
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  }
  void TearDown() override {
    platform::Reachability::set_fake_status(std::nullopt);
    platform::set_preferred_languages({});
  }

  static inline TempAppRoot* root_ = nullptr;
  static inline CloudServiceSim* sim_ = nullptr;
};

}  // namespace pelora::app::cloudtest
