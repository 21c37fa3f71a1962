// The private X server the real-window tests run on: a server slow to start
// on a loaded machine is waited for as long as the machine's deadlines
// allow, not skipped after a fixed time.
#include "platform/media/testing/xvfb.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "common/testing/test_support.h"

namespace pelora::media::testing {
namespace {

TEST(PrivateXServer, AServerSlowToStartIsWaitedForByTheMachinesDeadline) {
  if (!pelora::testing::have_program("Xvfb")) GTEST_SKIP() << "no Xvfb";
  std::string real;
  ASSERT_EQ(pelora::testing::run({"sh", "-c", "command -v Xvfb"}, &real), 0);
  real = real.substr(0, real.find('\n'));
  // An Xvfb that takes 21 s to come up, as a busy two-core machine can.
  pelora::testing::TempDir bin;
  {
    std::ofstream script(bin.file("Xvfb"));
    script << "#!/bin/sh\nsleep 21\nexec '" << real << "' \"$@\"\n";
  }
  ASSERT_EQ(chmod(bin.file("Xvfb").c_str(), 0755), 0);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
  Xvfb slow;
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(slow.ok()) << "the server was given up on before it started";
}

}  // namespace
}  // namespace pelora::media::testing
