// The simulated recorder of the benchmarks: pelora-vmp-sim on ports it picks,
// behind nginx serving the web pages a login probes (its kind and its ports).
// Header-only, so Release builds without the test libraries have it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/testing/sim_child.h"
#include "devsdk/src/cloud/test/cloud_peers.h"

namespace pelora::benchpeers {

struct VmpRecorder {
  // `sim` the simulator's binary; `args` its options after the ports.
  VmpRecorder(const std::string& sim, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {sim, "--port", "0", "--control-port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!this->sim.start(argv)) return;
    const std::string s = std::to_string(this->sim.port);
    web = std::make_unique<pelora::cloudtest::Nginx>(pelora::cloudtest::Pages{
        {"Version.html", R"({"DeviceType":"NVR","URL":"cgi/ports.json"})"},
        {"cgi/ports.json", R"({"IPAddr":["127.0.0.1"],"HTTPPort":0,"APPPort":)" + s + R"(,"LivePort":)" + s +
                               R"(,"RTSPPort":554,"NATHTTPPort":0,"NATAPPPort":)" + s + R"(,"NATLivePort":)" + s +
                               R"(,"NATRTSPPort":554})"}});
    ok = web->ok();
  }
  pelora::testing::SimChild sim;
  std::unique_ptr<pelora::cloudtest::Nginx> web;
  bool ok = false;
};

}  // namespace pelora::benchpeers
