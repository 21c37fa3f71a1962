#include "player/base/player_runtime.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"

namespace {

struct Captured {
  uint32_t level, module, reserved, line;
  std::string file, text;
};

std::mutex g_mu;
std::vector<Captured> g_lines;

int capture_cb(uint32_t level, uint32_t module, uint32_t reserved, const char* file, uint32_t line,
               const char* text) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.push_back({level, module, reserved, line, file ? file : "", text ? text : ""});
  return 0;
}

int other_cb(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char*) { return 0; }

class PlayerLogCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    QDRP_SDK_SetLogCB(capture_cb);
  }
  void TearDown() override { QDRP_SDK_SetLogCB(nullptr); }
};

TEST_F(PlayerLogCallbackTest, FormatsPidThreadAndMessage) {
  QDRP_SDK_WriteLog(3, "/src/player/x.cpp", 42, "value %d and %s", 7, "text");
  ASSERT_EQ(g_lines.size(), 1u);
  const Captured& c = g_lines[0];
  EXPECT_EQ(c.level, 3u);
  EXPECT_EQ(c.module, 358u);
  EXPECT_EQ(c.reserved, 0u);
  EXPECT_EQ(c.file, "/src/player/x.cpp");
  EXPECT_EQ(c.line, 42u);
  const std::string prefix = "[" + std::to_string(getpid()) + "-";
  EXPECT_EQ(c.text.rfind(prefix, 0), 0u) << c.text;
  EXPECT_NE(c.text.find("] value 7 and text"), std::string::npos) << c.text;
}

TEST_F(PlayerLogCallbackTest, LongMessageIsCutNotOverrun) {
  const std::string big(5000, 'x');
  QDRP_SDK_WriteLog(2, "f.cpp", 1, "%s", big.c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].text.size(), 1023u);
}

TEST_F(PlayerLogCallbackTest, CredentialsAreRedacted) {
  QDRP_SDK_WriteLog(2, "f.cpp", 1, "open rtsp://admin:s3cret@127.0.0.1/live\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].text.find("s3cret"), std::string::npos) << g_lines[0].text;
  EXPECT_EQ(g_lines[0].text.find("YWRtaW46czNjcmV0"), std::string::npos) << g_lines[0].text;
  EXPECT_NE(g_lines[0].text.find("rtsp://admin:"), std::string::npos);
}

TEST_F(PlayerLogCallbackTest, HeaderRedactionIgnoresCase) {
  // No URL on the line: the header alone, in a case its sender chose.
  QDRP_SDK_WriteLog(2, "f.cpp", 1, "sent AuthoriZation: Digest response=\"d3adb33f\"");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].text.find("d3adb33f"), std::string::npos) << g_lines[0].text;
  EXPECT_NE(g_lines[0].text.find("AuthoriZation:"), std::string::npos) << g_lines[0].text;
}

TEST_F(PlayerLogCallbackTest, SlotRules) {
  // A default callback never replaces an installed one.
  QDRP_SDK_SetDefaultLogCB(other_cb);
  EXPECT_EQ(QDRP_SDK_GetLogCB(), &capture_cb);
  // NULL silences everything.
  QDRP_SDK_SetLogCB(nullptr);
  QDRP_SDK_WriteLog(4, "f.cpp", 1, "dropped");
  EXPECT_TRUE(g_lines.empty());
  QDRP_SDK_SetDefaultLogCB(other_cb);
  EXPECT_EQ(QDRP_SDK_GetLogCB(), &other_cb);
}

// The default writer's tests share one process-wide writer; each points it
// at its own folder.
class PlayerLogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir_.path().c_str(), 1);
    mkdir(dir_.file("Desktop").c_str(), 0775);
    ASSERT_EQ(PlayerLog_Init(), 0u);
    folder_ = dir_.file("logs");
  }
  void TearDown() override { setenv("HOME", home_.c_str(), 1); }
  std::string current() const { return folder_ + "/Player_SDK00.log"; }
  std::string backup() const { return folder_ + "/Player_SDK01.log"; }

  pelora::testing::TempDir dir_;
  std::string home_;
  std::string folder_;
};

TEST_F(PlayerLogWriterTest, LineFormatAndLevelFilter) {
  ASSERT_EQ(PlayerLog_Config(2, folder_.c_str(), 1024), 0u);
  pelora::ManualClock clk(1000, 1700000000123);
  pelora::ScopedClock scoped(clk);
  PlayerLog_Write(2, "/a/b/net_recv.cpp", 17, "written");
  PlayerLog_Write(1, "/a/b/net_recv.cpp", 18, "too low");
  PlayerLog_Write(6, "/a/b/net_recv.cpp", 19, "too high");
  PlayerLog_Write(4, "C:\\src\\win.cpp", 20, "backslash");
  PlayerLog_Write(3, "dir/ovrafile.cpp", 21, "prefix");
  PlayerLog_Write(3, "x.cpp", 22, "");
  const std::string s = pelora::testing::read_file(current());
  EXPECT_NE(s.find(".123[INFO][net_recv.cpp-17]written\r\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("too low"), std::string::npos);
  EXPECT_EQ(s.find("too high"), std::string::npos);
  EXPECT_NE(s.find("[ERROR][win.cpp-20]backslash\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("[WARN][file.cpp-21]prefix\r\n"), std::string::npos) << s;
  // Every line starts with a "YYYY-MM-DD hh:mm:ss.mmm" stamp.
  ASSERT_GE(s.size(), 23u);
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[10], ' ');
  EXPECT_EQ(s[19], '.');
}

TEST_F(PlayerLogWriterTest, ConfigResults) {
  EXPECT_EQ(PlayerLog_Config(2, folder_.c_str(), 0), 2u);
  EXPECT_EQ(PlayerLog_Config(2, folder_.c_str(), 5000), 0u);
  EXPECT_EQ(PlayerLog_GetSizeLimit(), 1572864u);
  EXPECT_EQ(PlayerLog_Config(9, folder_.c_str(), 10), 0u);  // level kept
  EXPECT_EQ(PlayerLog_GetLevel(), 2u);
  EXPECT_EQ(PlayerLog_GetSizeLimit(), 10240u);
  EXPECT_EQ(PlayerLog_Config(2, dir_.file("no/such/deep").c_str(), 10), 1u);
  EXPECT_EQ(PlayerLog_Config(0, folder_.c_str(), 10), 14u);
  PlayerLog_Write(4, "x.cpp", 1, "off");
  EXPECT_EQ(pelora::testing::read_file(current()).find("off"), std::string::npos);
  // The default folder is $HOME/Desktop/PlayerFile/.
  EXPECT_EQ(PlayerLog_Config(2, nullptr, 10), 0u);
  PlayerLog_Write(2, "x.cpp", 1, "home");
  EXPECT_NE(pelora::testing::read_file(dir_.file("Desktop/PlayerFile/Player_SDK00.log")).find("home"),
            std::string::npos);
}

TEST_F(PlayerLogWriterTest, RotatesIntoBackupBeforeTheLimit) {
  ASSERT_EQ(PlayerLog_Config(2, folder_.c_str(), 4), 0u);  // 4096 bytes
  const std::string pad(200, 'p');
  for (int i = 0; i < 60; ++i) {
    char text[300];
    std::snprintf(text, sizeof text, "line%03d %s", i, pad.c_str());
    PlayerLog_Write(2, "r.cpp", 1, text);
    struct stat st;
    ASSERT_EQ(stat(current().c_str(), &st), 0);
    EXPECT_LE(st.st_size, 4096) << "line " << i;
  }
  const std::string cur = pelora::testing::read_file(current());
  const std::string old = pelora::testing::read_file(backup());
  EXPECT_NE(cur.find("line059"), std::string::npos);
  EXPECT_FALSE(old.empty());
  // The backup holds older lines than the current file.
  const auto first_num = [](const std::string& s) { return std::stoi(s.substr(s.find("line") + 4, 3)); };
  EXPECT_LT(first_num(old), first_num(cur));
  EXPECT_EQ(old.find("line059"), std::string::npos);
  // Only two files ever exist.
  std::string out;
  pelora::testing::run({"ls", folder_}, &out);
  EXPECT_EQ(out, "Player_SDK00.log\nPlayer_SDK01.log\n");
}

TEST(PlayerNormalizeDir, Separators) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/tmp/logs", "/tmp/logs/"}, {"/tmp/logs/", "/tmp/logs/"}, {"C:\\logs", "C:\\logs\\"},
      {"C:\\logs\\", "C:\\logs\\"}, {"rel", "rel\\"},
  };
  for (const Case& c : cases) {
    char out[PLAYER_LOG_PATH_LEN];
    ASSERT_EQ(PlayerLog_NormalizeDir(c.in, out), 0u);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[PLAYER_LOG_PATH_LEN];
  EXPECT_EQ(PlayerLog_NormalizeDir(nullptr, out), 2u);
  const std::string huge(1000, 'a');
  ASSERT_EQ(PlayerLog_NormalizeDir(huge.c_str(), out), 0u);
  EXPECT_LT(std::strlen(out), static_cast<size_t>(PLAYER_LOG_PATH_LEN));
}

TEST(PlayerMulticast, AddressClassification) {
  struct Case {
    const char* ip;
    int is;
  } cases[] = {{"239.1.1.1", 1}, {"224.0.0.0", 1}, {"239.255.255.255", 1}, {"240.0.0.1", 0},
               {"255.255.255.255", 0}, {"223.255.255.255", 0}, {"127.0.0.1", 0}, {"not-an-ip", 0},
               {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(WQP_IsMulticastIP(c.ip), c.is) << (c.ip ? c.ip : "(null)");
}

TEST(PlayerMulticast, JoinedSocketReceivesTheGroup) {
  const uint16_t port = pelora::testing::free_port(SOCK_DGRAM);
  const int rx = WQP_Socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  EXPECT_EQ(WQP_AddMulticast(rx, "127.0.0.1", 0, "127.0.0.1", port), -1);  // not a group
  if (WQP_AddMulticast(rx, "127.0.0.1", 0, "239.255.77.1", port) != 0) {
    WQP_CloseSocket(rx);
    GTEST_SKIP() << "loopback has no multicast here";
  }
  const int tx = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr lo;
  inet_pton(AF_INET, "127.0.0.1", &lo);
  ASSERT_EQ(setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo), 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  inet_pton(AF_INET, "239.255.77.1", &dst.sin_addr);
  ASSERT_EQ(sendto(tx, "hello", 5, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 5);
  timeval tv{2, 0};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[16];
  EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 5);
  WQP_DropMulticast(rx, "127.0.0.1", 0, "239.255.77.1", port);
  close(tx);
  EXPECT_EQ(WQP_CloseSocket(rx), 0);
}

TEST(PlayerTime, TimeOfDayReadsTheInjectedClockInMilliseconds) {
  pelora::ManualClock clk(5000, 1700000000456);
  pelora::ScopedClock scoped(clk);
  timeval a;
  ASSERT_EQ(WQP_GetTimeOfDay(&a, nullptr), 0);
  EXPECT_EQ(a.tv_sec, 1700000000);
  EXPECT_EQ(a.tv_usec, 456);
  clk.advance(1700);
  timeval b;
  WQP_GetTimeOfDay(&b, nullptr);
  EXPECT_EQ(WQP_TimeDiffMs(&b, &a), 1700);
  EXPECT_EQ(WQP_GetTimeOfDay(nullptr, nullptr), 2);
  EXPECT_EQ(WQP_GetLocalTime(nullptr), nullptr);
  struct tm tm;
  ASSERT_EQ(WQP_GetLocalTime(&tm), &tm);
  EXPECT_EQ(tm.tm_year, 2023);
  const QDRP_SDK_TIME_S t = QDRP_SDK_GetLocalTime();
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.millisecond, 156);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
}

void* store_priority(void* arg) {
  int policy;
  sched_param sp;
  pthread_getschedparam(pthread_self(), &policy, &sp);
  static_cast<std::atomic<int>*>(arg)->store(sp.sched_priority + 1);
  return nullptr;
}

TEST(PlayerThreads, CreateAndJoin) {
  std::atomic<int> seen{0};
  pthread_t t;
  ASSERT_EQ(QDRP_SDK_thr_create(store_priority, &seen, 0, 1000, 0, &t), 0);
  EXPECT_EQ(QDRP_SDK_thr_join(t), 0);
  EXPECT_EQ(seen.load(), sched_get_priority_max(SCHED_OTHER) + 1);
  seen = 0;
  ASSERT_EQ(RM_thr_create(store_priority, &seen, QDRP_THR_SCHED_OTHER | QDRP_THR_JOINABLE, 1000, 0, &t), 0);
  QDRP_SDK_thr_join(t);
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(QDRP_SDK_thr_create(nullptr, nullptr, 0, 0, 0, &t), -1);
}

// A thread that joins itself (as a close called from a port's own callback
// would) hears EDEADLK instead of a success that leaves it unjoined; its
// owner then joins it.
void* join_self(void* arg) {
  static_cast<std::atomic<int>*>(arg)->store(QDRP_SDK_thr_join(pthread_self()));
  return nullptr;
}

TEST(PlayerThreads, JoiningItselfIsAnErrorAndTheOwnerJoinsAfter) {
  std::atomic<int> rc{-1};
  pthread_t t;
  ASSERT_EQ(QDRP_SDK_thr_create(join_self, &rc, 0, 0, 0, &t), 0);
  EXPECT_EQ(QDRP_SDK_thr_join(t), 0);
  EXPECT_EQ(rc.load(), EDEADLK);
}

TEST(PlayerSemWait, PollsEveryHundredMilliseconds) {
  // A modest speed-up keeps scheduling delays on a loaded machine small in
  // clock time; the bounds only tell the attempt counts apart.
  pelora::ScaledClock fast(10.0);
  pelora::ScopedClock scoped(fast);
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 0), 0);
  int64_t t0 = fast.now_ms();
  EXPECT_EQ(RM_SemWait(&sem, 1000, 0), 3u);
  int64_t waited = fast.now_ms() - t0;
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 2500);
  // The short flag caps the wait at 3 s whatever the time given.
  t0 = fast.now_ms();
  EXPECT_EQ(RM_SemWait(&sem, 10000, 1), 3u);
  waited = fast.now_ms() - t0;
  EXPECT_GE(waited, 3000);
  EXPECT_LT(waited, 9000);
  // Under 100 ms: no attempt at all, even with the semaphore posted.
  sem_post(&sem);
  EXPECT_EQ(RM_SemWait(&sem, 99, 0), 3u);
  EXPECT_EQ(RM_SemWait(&sem, 1000, 0), 0u);
  sem_destroy(&sem);
}

TEST(PlayerRuntime, MutexAndStubs) {
  EXPECT_EQ(QDRP_SDK_mutex_init(nullptr), -1);
  EXPECT_EQ(QDRP_SDK_mutex_lock(nullptr), -1);
  EXPECT_EQ(QDRP_SDK_mutex_unlock(nullptr), 0);
  EXPECT_EQ(QDRP_SDK_mutex_destroy(nullptr), 0);
  pthread_mutex_t m;
  EXPECT_EQ(QDRP_SDK_mutex_init(&m), 0);
  EXPECT_EQ(QDRP_SDK_mutex_lock(&m), 0);
  EXPECT_EQ(QDRP_SDK_mutex_unlock(&m), 0);
  EXPECT_EQ(QDRP_SDK_mutex_destroy(&m), 0);
  uint32_t v = 0;
  EXPECT_EQ(Audio_GetMicVolume(&v), 7u);
  EXPECT_EQ(Audio_SetMicVolume(3), 7u);
  pelora::testing::TempDir d;
  EXPECT_EQ(QDRP_SDK_mkdir(d.file("one").c_str(), 0775), 0);
  EXPECT_EQ(QDRP_SDK_mkdir(d.file("one").c_str(), 0775), -1);
  EXPECT_EQ(QDRP_SDK_mkdir(d.file("a/b").c_str(), 0775), -1);
}

}  // namespace
