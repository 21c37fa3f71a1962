// pelora-vmp-sim: the simulated VMP recorder (see --help).
#include "tools/sim_common/sim_setup.h"
#include "tools/vmp_sim/simulator.h"

int main(int argc, char** argv) {
  using namespace pelora::vmpsim;
  return pelora::tools::simulator_main<Simulator, Config>("pelora-vmp-sim", argc, argv, parse_args, usage);
}
