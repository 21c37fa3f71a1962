// Start-up and clean-up with no device. Every thread the library starts
// (message receive, keep-alive, the SOAP event server, the player's) must be
// ended and joined by the clean-up: an app that ends, or starts the library
// again, must find nothing of the last run still running or listening. Only
// the RTSP manager's threads stay: its core starts once in a process and its
// owner joins them at exit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/mw_sdk_event_client.h"
#include "devsdk/src/t2u/sdk_t2u.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::wait_until;

std::set<pid_t> threads_of_this_process() {
  std::set<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(e->d_name)));
  closedir(dir);
  return ids;
}

bool of_the_rtsp_manager(const std::string& thread_name) { return thread_name.rfind("XRM_", 0) == 0; }

// The names of the threads not in `before` but the RTSP manager's.
std::string threads_left_beyond(const std::set<pid_t>& before) {
  std::string names;
  for (pid_t id : threads_of_this_process()) {
    if (before.count(id) != 0) continue;
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!of_the_rtsp_manager(name)) names += " \"" + name + "\"";
  }
  return names;
}

}  // namespace

TEST(SyrvexInit, CleanupEndsEveryThreadTheStartUpStartedAndAStartUpAfterItServesAgain) {
  // A sanitizer's runtime starts its own helper thread at the first thread
  // the process makes: it belongs in the picture taken before the library starts.
  std::thread([] {}).join();
  const std::set<pid_t> before = threads_of_this_process();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("start-up " + std::to_string(round));
    ASSERT_TRUE(pelora::apitest::start_sdk(false));
    EXPECT_NE(0, MW_SDK_EVENT_ServerPort()) << "the event server did not listen";
    EXPECT_GT(threads_of_this_process().size(), before.size());
    SDK_Cleanup();
    EXPECT_EQ(0, MW_SDK_EVENT_ServerPort()) << "the event server still listens";
    std::string left;
    EXPECT_TRUE(wait_until([&] { return (left = threads_left_beyond(before)).empty(); }, 5s))
        << "still running after the clean-up:" << left;
  }
}

// A user the clean-up finds still listed (lost to its keep-alive, or never
// logged out) takes its cloud tunnel with it.
TEST(SyrvexInit, CleanupEndsTheTunnelOfAUserStillListed) {
  ASSERT_TRUE(pelora::apitest::start_sdk(false));
  const uint32_t tunnels = SDK_T2U_Live();
  UserCB* user = nullptr;
  ASSERT_EQ(0u, SDK_AddUserCB(&user));
  user->pvTunnel = SDK_T2U_Create();
  user->u32CloudFlag = 1;
  SDK_ReleaseUserCB(user);
  ASSERT_EQ(tunnels + 1, SDK_T2U_Live());
  SDK_Cleanup();
  EXPECT_EQ(tunnels, SDK_T2U_Live()) << "the tunnel outlived the clean-up";
}
