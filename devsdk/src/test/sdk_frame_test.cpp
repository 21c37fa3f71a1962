// Context, last error, log lines, error tables, OS layer and utilities.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_os.h"
#include "devsdk/src/sdk_util.h"

namespace {

using namespace std::chrono_literals;

struct ContextGuard {
  ContextGuard() {
    SDK_AllocContext();
    EXPECT_EQ(SDK_InitCommon(), 0u);
  }
  ~ContextGuard() { SDK_DestroyContext(); }
};

void on_exception(int32_t, int32_t, int32_t, void*) {}
void on_exception2(int32_t, int32_t, int32_t, void*) {}

TEST(SdkContext, LastErrorAndCallbackSetters) {
  EXPECT_EQ(SYRVEX_GetLastError(), 13u);
  EXPECT_EQ(SYRVEX_SetExceptionCallBack(0, nullptr, on_exception, nullptr), 0);
  ContextGuard ctx;
  EXPECT_EQ(SYRVEX_GetLastError(), 0u);
  EXPECT_EQ(SYRVEX_SetExceptionCallBack(0, nullptr, on_exception, nullptr), 1);
  EXPECT_EQ(SYRVEX_SetExceptionCallBack(0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SYRVEX_GetLastError(), 5u);
  EXPECT_EQ(SDK_GetContext()->pfnExceptionCB.load(), &on_exception);
  EXPECT_EQ(SYRVEX_SetAlarmCallBack(nullptr), 0);
  // A later success leaves the failure readable.
  EXPECT_EQ(SYRVEX_SetExceptionCallBack(0, nullptr, on_exception2, nullptr), 1);
  EXPECT_EQ(SYRVEX_GetLastError(), 5u);
}

TEST(SdkLog, LineFormatCutAndRedaction) {
  ContextGuard ctx;
  testing::internal::CaptureStdout();
  SDK_ConsoleLog(12, "sdk_user", 32, "pstUserCB malloc memory err");
  SDK_WriteLog(7, "f", 1, "%s", std::string(600, 'x').c_str());
  SDK_WriteLog(1, "f", 2, "rtsp://admin:secret@127.0.0.1/x");
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SyrVexSDK:ulRet:12 sdk_user 32 pstUserCB malloc memory err \n"), std::string::npos);
  EXPECT_NE(out.find("SyrVexSDK:ulRet:7 f 1 " + std::string(511, 'x') + " \n"), std::string::npos);
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

TEST(SdkError, ThreeTables) {
  struct Row {
    uint32_t (*fn)(uint32_t);
    uint32_t in, out;
  };
  const Row rows[] = {
      {SDK_PlayerErrToSDK, 0, 0},       {SDK_PlayerErrToSDK, 2, 5},       {SDK_PlayerErrToSDK, 3, 12},
      {SDK_PlayerErrToSDK, 257, 407},   {SDK_PlayerErrToSDK, 258, 401},   {SDK_PlayerErrToSDK, 259, 400},
      {SDK_PlayerErrToSDK, 513, 402},   {SDK_PlayerErrToSDK, 514, 405},   {SDK_PlayerErrToSDK, 517, 406},
      {SDK_PlayerErrToSDK, 520, 408},   {SDK_PlayerErrToSDK, 1, 1},       {SDK_PlayerErrToSDK, 50000, 1},
      {SDK_VMPErrToSDK, 0, 1},          {SDK_VMPErrToSDK, 1, 1},          {SDK_VMPErrToSDK, 50000, 1},
      {SDK_VMPErrToSDK, 50002, 16},     {SDK_VMPErrToSDK, 50100, 28},     {SDK_VMPErrToSDK, 50103, 31},
      {SDK_VMPErrToSDK, 50300, 150},    {SDK_VMPErrToSDK, 50301, 151},    {SDK_VMPErrToSDK, 50399, 152},
      {SDK_VMPErrToSDK, 50401, 250},    {SDK_VMPErrToSDK, 50403, 251},    {SDK_VMPErrToSDK, 50404, 252},
      {SDK_VMPErrToSDK, 50500, 300},    {SDK_VMPErrToSDK, 50508, 308},    {SDK_VMPErrToSDK, 50800, 103},
      {SDK_VMPErrToSDK, 50801, 101},    {SDK_VMPErrToSDK, 50802, 104},    {SDK_VMPErrToSDK, 50803, 105},
      {SDK_VMPErrToSDK, 50804, 106},    {SDK_VMPErrToSDK, 50805, 107},    {SDK_VMPErrToSDK, 50806, 102},
      {SDK_VMPErrToSDK, 50900, 350},    {SDK_VMPErrToSDK, 50902, 352},    {SDK_VMPErrToSDK, 50903, 354},
      {SDK_VMPErrToSDK, 50904, 353},    {SDK_VMPErrToSDK, 50509, 1},      {SDK_SOAPErrToSDK, 0, 0},
      {SDK_SOAPErrToSDK, 1, 1},         {SDK_SOAPErrToSDK, 50000, 1},     {SDK_SOAPErrToSDK, 259, 500},
      {SDK_SOAPErrToSDK, 262, 108},     {SDK_SOAPErrToSDK, 263, 104},     {SDK_SOAPErrToSDK, 459, 104},
      {SDK_SOAPErrToSDK, 357, 1},       {SDK_SOAPErrToSDK, 358, 5},       {SDK_SOAPErrToSDK, 456, 801},
      {SDK_SOAPErrToSDK, 466, 25},      {SDK_SOAPErrToSDK, 468, 9},       {SDK_SOAPErrToSDK, 472, 19},
      {SDK_SOAPErrToSDK, 507, 515},     {SDK_SOAPErrToSDK, 626, 313},     {SDK_SOAPErrToSDK, 682, 424},
      {SDK_SOAPErrToSDK, 50301, 151},   {SDK_VmpErrToSdk, 50801, 101},    {SDK_SoapErrToSdk, 460, 101},
      {SDK_PlayerErrToSdk, 259, 400},
  };
  for (const Row& r : rows) EXPECT_EQ(r.fn(r.in), r.out) << "code " << r.in;
}

struct TzGuard {
  explicit TzGuard(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzGuard() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_;
  std::string old_;
};

TEST(SdkUtil, TimeConversionsInTwoZones) {
  struct Row {
    const char* tz;
    tagSYRVEXTime t;
    uint32_t local_sec;  // the fields read as local time of the zone
    uint32_t utc_sec;    // the fields read as UTC
  };
  const Row rows[] = {
      {"Europe/Berlin", {2000, 1, 1, 0, 0, 0}, 946681200u, 946684800u},
      {"Europe/Berlin", {2021, 7, 1, 12, 0, 0}, 1625133600u, 1625140800u},  // summer time
      {"Europe/Berlin", {2021, 10, 31, 1, 59, 59}, 1635638399u, 1635645599u},  // before the fall-back
      {"America/New_York", {2000, 1, 1, 0, 0, 0}, 946702800u, 946684800u},
      {"America/New_York", {2021, 7, 1, 12, 0, 0}, 1625155200u, 1625140800u},
      {"America/New_York", {2021, 3, 14, 3, 30, 0}, 1615707000u, 1615692600u},  // just after spring-forward
  };
  for (const Row& r : rows) {
    TzGuard tz(r.tz);
    uint32_t sec = 0;
    SDK_TimeToSec(&r.t, &sec, 0);
    EXPECT_EQ(sec, r.local_sec) << r.tz << " " << r.t.dwYear << "-" << r.t.dwMonth;
    SDK_TimeToSec(&r.t, &sec, 1);
    EXPECT_EQ(sec, r.utc_sec) << r.tz;
    tagSYRVEXTime back{};
    SDK_SecToTime(r.local_sec, &back, 0);
    EXPECT_EQ(0, memcmp(&back, &r.t, sizeof(back))) << r.tz;
    SDK_SecToTime(r.utc_sec, &back, 1);
    EXPECT_EQ(0, memcmp(&back, &r.t, sizeof(back))) << r.tz;
  }
}

TEST(SdkUtil, AddressConversions) {
  uint32_t v = 1;
  SDK_IPStrToInt("127.1.2.10", &v);
  const uint8_t le[4] = {127, 1, 2, 10};
  EXPECT_EQ(v, le[0] | le[1] << 8 | le[2] << 16 | static_cast<uint32_t>(le[3]) << 24);
  SDK_IPStrToIntBE("127.1.2.10", &v);
  EXPECT_EQ(v, 0x7F01020Au);
  char text[16];
  EXPECT_EQ(SDK_IntToIPStr(v, text), 10);
  EXPECT_STREQ(text, "127.1.2.10");
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "300.1.1.1", "a.b.c.d"}) {
    v = 7;
    SDK_IPStrToInt(bad, &v);
    EXPECT_EQ(v, 0u) << bad;
    v = 7;
    SDK_IPStrToIntBE(bad, &v);
    EXPECT_EQ(v, 0u) << bad;
  }
  EXPECT_EQ(SDK_IsBigEndian(), 0);
}

int listen_on(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SdkUtil, LocalAddressAndFreePorts) {
  const uint16_t port = pelora::testing::free_port(SOCK_STREAM);
  const int srv = listen_on(port);
  ASSERT_GE(srv, 0);
  EXPECT_EQ(SDK_GetLocalIP("127.0.0.1", port), 0x7F000001u);
  close(srv);
  EXPECT_EQ(SDK_GetLocalIP("127.0.0.1", port), SDK_INVALID_IP);  // refused at once
  EXPECT_EQ(SDK_GetLocalIP("not-an-address", port), SDK_INVALID_IP);

  // Start and start+2 busy: the search steps by two past them.
  const uint16_t base = static_cast<uint16_t>(pelora::testing::free_port(SOCK_STREAM) & ~1u);
  const int b0 = listen_on(base), b2 = listen_on(static_cast<uint16_t>(base + 2));
  if (b0 < 0 || b2 < 0) GTEST_SKIP() << "ports taken meanwhile";
  uint16_t got = 0;
  int32_t sock = -1;
  ASSERT_EQ(SDK_BindFreePort(1, base, static_cast<uint16_t>(base + 100), &got, &sock), 0u);
  EXPECT_GE(got, base + 4);
  EXPECT_EQ((got - base) % 2, 0);
  close(sock);
  EXPECT_EQ(SDK_BindFreePort(1, base, static_cast<uint16_t>(base + 1), &got, &sock), 9u);
  EXPECT_EQ(SDK_GetFreeXpPort(1, base, base, nullptr), 5u);
  close(b0);
  close(b2);
}

TEST(SdkOs, WakeUpObjects) {
  pelora::ScaledClock clk(100.0);
  pelora::ScopedClock scoped(clk);
  SDK_SEMA_S sema;
  ASSERT_EQ(sema_init(&sema), 0);
  sema_post(&sema);  // before anyone waits
  EXPECT_EQ(sema_timewait(&sema, 5000), 0);

  // Nothing posted: the full 5 s of the clock pass, not less.
  const int64_t t0 = clk.now_ms();
  EXPECT_EQ(sema_timewait(&sema, 5000), ETIMEDOUT);
  EXPECT_GE(clk.now_ms() - t0, 5000);

  std::atomic<int> result{-1};
  std::thread waiter([&] { result = sema_timewait(&sema, 60000); });
  sema_post(&sema);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  sema_destroy(&sema);

  // Semaphores are independent and start at 0.
  OVRA_SDK_SEM_S *a = nullptr, *b = nullptr;
  ASSERT_EQ(OVRA_SDK_sem_create(&a), 0);
  ASSERT_EQ(OVRA_SDK_sem_create(&b), 0);
  EXPECT_EQ(OVRA_SDK_sem_timedwait(a, 0, 0), 1);
  EXPECT_EQ(OVRA_SDK_sem_post(a), 0);
  EXPECT_EQ(OVRA_SDK_sem_timedwait(b, 0, 0), 1);
  EXPECT_EQ(OVRA_SDK_sem_timedwait(a, 0, 0), 0);
  EXPECT_EQ(OVRA_SDK_sem_timedwait(nullptr, 0, 0), 2);
  OVRA_SDK_sem_destroy(a);
  OVRA_SDK_sem_destroy(b);

  EXPECT_EQ(OVRA_SDK_mutex_lock(nullptr), -1);
  EXPECT_EQ(OVRA_SDK_mutex_unlock(nullptr), 0);
}

TEST(SdkOs, PoolRunsTasksInOrderWhenAWorkerFrees) {
  SDK_THREAD_POOL_S* pool = nullptr;
  ASSERT_EQ(thread_pool_create(&pool, 5), 0);
  static std::mutex mu;
  static std::condition_variable cv;
  static int released = 0;
  static std::atomic<int> started{0};
  static std::vector<int> order;
  released = 0;
  started = 0;
  order.clear();
  auto blocker = [](uintptr_t) {
    started++;
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [] { return released > 0; });
    released--;
  };
  auto record = [](uintptr_t n) {
    std::lock_guard<std::mutex> lk(mu);
    order.push_back(static_cast<int>(n));
  };
  for (int i = 0; i < 5; i++) ASSERT_EQ(thread_pool_add_task(pool, blocker, 0), 0);
  ASSERT_TRUE(pelora::testing::wait_until([] { return started.load() == 5; }));
  ASSERT_EQ(thread_pool_add_task(pool, record, 6), 0);
  ASSERT_EQ(thread_pool_add_task(pool, record, 7), 0);
  {
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_TRUE(order.empty());
    released = 1;
  }
  cv.notify_all();
  ASSERT_TRUE(pelora::testing::wait_until([] {
    std::lock_guard<std::mutex> lk(mu);
    return order.size() == 2;
  }));
  EXPECT_EQ(order, (std::vector<int>{6, 7}));
  {
    std::lock_guard<std::mutex> lk(mu);
    released = 4;
  }
  cv.notify_all();
  thread_pool_destroy(pool);
}

TEST(SdkOs, ThreadsAndTimeArithmetic) {
  static std::atomic<bool> ran{false};
  pthread_t th;
  ASSERT_EQ(OVRA_SDK_thr_create([](void*) -> void* { ran = true; return nullptr; }, nullptr, 0, 0, 0, &th), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(OVRA_SDK_thr_join(th), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ran.load());

  COM_TIME_S t{10, 700};
  COM_AddTimeMs(&t, 1500);
  EXPECT_EQ(t.u64Sec, 12u);
  EXPECT_EQ(t.u32Ms, 200u);
  const COM_TIME_S a{12, 200}, b{10, 700};
  EXPECT_EQ(COM_GetTimeDiffMs(&a, &b), 1500);
  COM_AddTimeMs(&t, -700);  // borrows a second instead of wrapping
  EXPECT_EQ(t.u64Sec, 11u);
  EXPECT_EQ(t.u32Ms, 500u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(COM_GetTimeDiffMs(nullptr, &b), 2);
  testing::internal::GetCapturedStdout();
}

}  // namespace
