// pelora-camera-sim: the simulated camera (see --help).
#include "tools/camera_sim/camera_sim.h"
#include "tools/sim_common/sim_setup.h"

int main(int argc, char** argv) {
  using namespace pelora::camsim;
  return pelora::tools::simulator_main<Simulator, Config>("pelora-camera-sim", argc, argv, parse_args, usage);
}
