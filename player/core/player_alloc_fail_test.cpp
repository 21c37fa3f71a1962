// Ports whose decode or file thread could not get its decode context and
// ended on its own: a caller feeding the port must not wait for room that
// never comes, and the interface still sees the file it opened until the
// close. The program makes that one allocation fail on request.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "player/core/player_decode.h"
#include "player/core/player_manager.h"
#include "player/core/player_sdk_func.h"
#include "player/mp4/mp4_test_media.h"

namespace {

std::atomic<bool> g_fail_decode_ctx{false};

}  // namespace

// The ports allocate their decode context with the non-throwing new; one
// such allocation of the context's size fails once armed. Everything else
// goes to the sanitizer's allocator unchanged.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (n == sizeof(PLAYER_DECODE_CTX_S) && g_fail_decode_ctx.exchange(false)) return nullptr;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using namespace std::chrono_literals;
using pelora::testing::wait_until;

int QuietLog(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char*) { return 0; }

// True while a thread of this process carries the name.
bool thread_named(const std::string& name) {
  DIR* d = opendir("/proc/self/task");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  closedir(d);
  return found;
}

std::string port_thread(const char* prefix, SN_PORT port) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%03u", prefix, port);
  return name;
}

class PlayerAllocFail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SNPlayer_SetWriteLogCB(QuietLog);
    ASSERT_EQ(SNPlayer_Init(), 1);
  }
  void SetUp() override { ASSERT_EQ(SNPlayer_AllocPort(&port_), 1); }
  void TearDown() override {
    g_fail_decode_ctx = false;
    SNPlayer_FreePort(port_);
  }
  SN_PORT port_ = 0;
};

// With the decode thread gone nothing drains the packet buffer: feeding past
// its depth returns (refused) instead of holding the caller, and with it the
// port's lock, for ever; the port then closes.
TEST_F(PlayerAllocFail, FeedingAPortWhoseDecodeThreadEndedReturns) {
  g_fail_decode_ctx = true;
  ASSERT_EQ(SNPlayer_OpenInputStream(port_, nullptr, 0), 1);
  ASSERT_TRUE(wait_until([&] { return !g_fail_decode_ctx.load() && !thread_named(port_thread("PlayerDec", port_)); },
                         10s));
  std::vector<uint8_t> pkt(112, 0x03);
  pkt[0] = 0x80;
  pkt[1] = 0x80 | 96;
  std::atomic<int> fed{0};
  std::thread feeder([&] {
    for (int i = 0; i < 1010; ++i) {
      pkt[3] = static_cast<uint8_t>(i);
      SNPlayer_InputMediaData(port_, pkt.data(), static_cast<uint32_t>(pkt.size()));
      ++fed;
    }
  });
  const bool returned = wait_until([&] { return fed.load() == 1010; }, 20s);
  EXPECT_TRUE(returned) << "the feeder waits for room after " << fed.load() << " packets";
  if (!returned) Player_GetPort(port_)->blocking_input.store(0);  // lets the test end
  feeder.join();
  EXPECT_EQ(SNPlayer_CloseInputStream(port_), 1);
  EXPECT_EQ(Player_GetPort(port_)->state.load(), static_cast<uint32_t>(PLAYER_SOURCE_NONE));
}

// The file source belongs to the open file until the close: a file thread
// that ended on its own leaves it to the interface calls, which go on
// answering from it.
TEST_F(PlayerAllocFail, FileStaysOpenAfterItsThreadEnded) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  pelora::testing::TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), false, 50, 25, 25);
  ASSERT_FALSE(es.empty());
  const std::string file = dir.file("f.mp4");
  ASSERT_EQ(pelora::mp4test::write_mp4(file, pelora::mp4test::split_access_units(es, false), false, 25), 0);
  g_fail_decode_ctx = true;
  ASSERT_EQ(SNPlayer_OpenMediaFile(port_, file.c_str()), 1);
  // Asked while the thread ends and after it has.
  uint32_t seconds = 0;
  bool answered = true;
  ASSERT_TRUE(wait_until([&] {
    answered = answered && SNPlayer_GetFileTime(port_, &seconds) == 1;
    return !g_fail_decode_ctx.load() && !thread_named(port_thread("PlayerFile", port_));
  }, 10s));
  EXPECT_TRUE(answered);
  ASSERT_EQ(SNPlayer_GetFileTime(port_, &seconds), 1);
  EXPECT_GT(seconds, 0u);
  ASSERT_EQ(SNPlayer_SetPlayedTime(port_, 1), 1);
  EXPECT_EQ(SNPlayer_CloseMediaFile(port_), 1);
  EXPECT_EQ(SNPlayer_GetFileTime(port_, &seconds), 0);
}

}  // namespace
