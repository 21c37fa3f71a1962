// pelora-vmp-sim: the simulated VMP recorder (see --help).
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/thread_name.h"
#include "tools/cli/stop_signals.h"
#include "tools/vmp_sim/simulator.h"

int main(int argc, char** argv) {
  using pelora::vmpsim::Config;
  Config cfg;
  bool help = false;
  std::string error;
  if (!pelora::vmpsim::parse_args(std::vector<std::string>(argv + 1, argv + argc), cfg, help, error)) {
    std::fprintf(stderr, "pelora-vmp-sim: %s\n%s", error.c_str(), pelora::vmpsim::usage().c_str());
    return 2;
  }
  if (help) {
    std::fputs(pelora::vmpsim::usage().c_str(), stdout);
    return 0;
  }
  // Every thread inherits this mask; only sigwait below sees the signals.
  const sigset_t stop_signals = pelora::tools::block_stop_signals();

  pelora::vmpsim::Simulator sim(cfg);
  if (!sim.start(error)) {
    std::fprintf(stderr, "pelora-vmp-sim: %s\n", error.c_str());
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
