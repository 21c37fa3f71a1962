// A test program's children end with it, however it ends, and the program
// keeps out of the user's own folders.
#include "common/testing/child_guard.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::TempDir;
using pelora::testing::wait_until;

constexpr const char* kInnerFlag = "PELORA_CHILD_GUARD_INNER";

std::string self() {
  char exe[4096] = {};
  return ::readlink("/proc/self/exe", exe, sizeof exe - 1) > 0 ? exe : "";
}

// Run by the outer test in a program of its own: starts a child that starts
// a grandchild, then dies the way a killed or aborted test dies, with no
// destructor run.
TEST(ChildGuard, InnerProgramDiesWithItsChildren) {
  const char* pidfile = std::getenv(kInnerFlag);
  if (!pidfile) GTEST_SKIP() << "run by ChildGuard.ChildrenEndWhenTheProgramIsKilled";
  static Process child({"sh", "-c", std::string("sleep 300 & echo $! > ") + pidfile + "; wait"});
  ASSERT_TRUE(wait_until([&] { return !read_file(pidfile).empty(); }, 10s));
  ::kill(::getpid(), SIGKILL);
}

TEST(ChildGuard, ChildrenEndWhenTheProgramIsKilled) {
  TempDir dir;
  const std::string pidfile = dir.file("grandchild.pid");
  // The killed program cannot remove its private home: it makes it in ours.
  Process inner({"env", std::string(kInnerFlag) + "=" + pidfile, "TMPDIR=" + dir.path(), self(),
                 "--gtest_filter=ChildGuard.InnerProgramDiesWithItsChildren"});
  EXPECT_EQ(inner.wait(60s), 128 + SIGKILL);
  const pid_t grandchild = std::atoi(read_file(pidfile).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(wait_until([&] { return ::kill(grandchild, 0) != 0; }, 10s)) << "the grandchild outlived its program";
  ::kill(grandchild, SIGKILL);
}

TEST(TestHome, ProgramsKeepOutOfTheUsersFolders) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string home = std::getenv("HOME");
  EXPECT_NE(home, pw->pw_dir);
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char* v = std::getenv(var);
    ASSERT_NE(v, nullptr) << var;
    EXPECT_EQ(std::string(v).rfind(home + "/", 0), 0u) << var << "=" << v;
  }
}

}  // namespace
