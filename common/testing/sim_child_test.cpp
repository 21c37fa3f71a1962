// Reading the port a simulator says it listens on, and a Python simulator
// that binds its own port: no port is picked by the test and bound later by
// the child, where another test could take it in between.
#include "common/testing/sim_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/testing/python_sim.h"
#include "common/testing/test_support.h"

namespace pelora::testing {
namespace {

TEST(SimOutput, ListeningPortIsReadFromItsOwnLine) {
  const struct {
    const char* out;
    uint16_t port;
  } cases[] = {
      {"listening on 127.0.0.1:40123\n", 40123},
      {"push on 127.0.0.1:5000\nlistening on 127.0.0.1:40124\n", 40124},
      {"control on 127.0.0.1:7000\nlistening on 0.0.0.0:554\n", 554},
      {"listening on [::1]:8080\n", 8080},
      {"listening on 127.0.0.1:40125", 40125},  // the line still being written
      {"push on 127.0.0.1:5000\n", 0},
      {"listening on 127.0.0.1:\n", 0},
      {"listening on 127.0.0.1:70000\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(listening_port(c.out), c.port) << c.out;
}

TEST(SimOutput, APythonSimulatorServesOnThePortItReports) {
  PythonSim sim("tools/vms_sim/pelora-vms-sim", {});
  ASSERT_TRUE(sim.ready()) << sim.log();
  ASSERT_NE(sim.port(), 0);
  const int fd = connect_loopback(sim.port());
  EXPECT_GE(fd, 0) << "nothing accepts on the port it reported";
  if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace pelora::testing
