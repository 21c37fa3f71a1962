// pelora-camera-sim: the simulated camera (see --help).
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/camera_sim/camera_sim.h"
#include "tools/cli/stop_signals.h"

int main(int argc, char** argv) {
  pelora::camsim::Config cfg;
  bool help = false;
  std::string error;
  if (!pelora::camsim::parse_args(std::vector<std::string>(argv + 1, argv + argc), cfg, help, error)) {
    std::fprintf(stderr, "pelora-camera-sim: %s\n%s", error.c_str(), pelora::camsim::usage().c_str());
    return 2;
  }
  if (help) {
    std::fputs(pelora::camsim::usage().c_str(), stdout);
    return 0;
  }
  const sigset_t stop_signals = pelora::tools::block_stop_signals();
  pelora::camsim::Simulator sim(cfg);
  if (!sim.start(error)) {
    std::fprintf(stderr, "pelora-camera-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("control on 127.0.0.1:%u\n", sim.control_port());
  std::printf("listening on %s:%u\n", cfg.bind.c_str(), sim.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  sim.stop();
  return 0;
}
