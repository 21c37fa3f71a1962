#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/event_threads.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/src/survms_frame.h"

namespace ns_NetSDK {
namespace {

using pelora::testing::wait_until;

// Every test here runs in its own process; the SDK's event server gets a port
// of the test's choosing instead of 52000.
void pick_event_port() {
  pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
}

TEST(VmsLog, WritesTheMessageCutTo510) {
  const struct {
    std::string message;
    std::string printed;
  } cases[] = {
      {"short", "short\n"},
      {std::string(600, 'x'), std::string(510, 'x') + "\n"},
      {"50% done", "50% done\n"},
      {"Open url failed, Url: rtsp://admin:secret@10.0.0.2/live", "Open url failed, Url: rtsp://admin:***@10.0.0.2/live\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    SURVMS_WriteLog(4, __FILE__, __LINE__, SURVMS_LOG_MODULE, "%s", c.message.c_str());
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
}

TEST(VmsLog, LogFileKeepsTheFirstName) {
  SURVMS_SetLogFile(nullptr);
  EXPECT_EQ(LogFileName(), "");
  SURVMS_SetLogFile("first.log");
  SURVMS_SetLogFile("second.log");
  EXPECT_EQ(LogFileName(), "first.log");
}

TEST(VmsInit, SecondCallCreatesNothingAndLastErrorStays) {
  pick_event_port();
  // Before start-up the callback cannot be set: a failure with its code.
  EXPECT_EQ(SURVMS_SetExceptionCallBack(nullptr, nullptr), FALSE);
  const int32_t failed = SURVMS_GetLastError();
  EXPECT_NE(failed, 0);

  ASSERT_EQ(SURVMS_Init(), TRUE);
  CSDKManager* m = CSDKManager::Instance();
  ASSERT_NE(m, nullptr);
  const auto* event = m->event_server_thread.load();
  const auto* alarm = m->alarm_report_thread.load();
  const auto* exc = m->exception_thread.load();
  ASSERT_TRUE(event && alarm && exc);
  EXPECT_EQ(LogFileName(), "survmssdk.log");

  ASSERT_EQ(SURVMS_Init(), TRUE);
  EXPECT_EQ(CSDKManager::Instance(), m);
  EXPECT_EQ(m->event_server_thread.load(), event);
  EXPECT_EQ(m->alarm_report_thread.load(), alarm);
  EXPECT_EQ(m->exception_thread.load(), exc);
  // Successes leave the failed call's code readable.
  EXPECT_EQ(SURVMS_SetExceptionCallBack(nullptr, nullptr), TRUE);
  EXPECT_EQ(SURVMS_GetLastError(), failed);
}

TEST(VmsInit, ConcurrentFirstCallsMakeOneManager) {
  pick_event_port();
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  std::vector<CSDKManager*> seen(6, nullptr);
  std::vector<int> results(6, -1);
  for (size_t i = 0; i < seen.size(); ++i)
    ts.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = SURVMS_Init();
      seen[i] = CSDKManager::Instance();
    });
  go = true;
  for (auto& t : ts) t.join();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(results[i], TRUE);
    EXPECT_EQ(seen[i], seen[0]);
  }
  EXPECT_EQ(CEventServerThreadYAPI::Start(), seen[0]->event_server_thread.load());
  EXPECT_EQ(CExceptionThreadYAPI::Start(), seen[0]->exception_thread.load());
}

struct Delivery {
  uintptr_t handle;
  int32_t code;
  int64_t at_ms;
};
std::mutex g_mu;
std::vector<Delivery> g_deliveries;

void on_exception(uintptr_t handle, int32_t code, void* reserved, void* user) {
  EXPECT_EQ(reserved, nullptr);
  EXPECT_EQ(user, &g_deliveries);
  std::lock_guard<std::mutex> lk(g_mu);
  g_deliveries.push_back({handle, code, pelora::clock().now_ms()});
}

size_t delivered() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_deliveries.size();
}

// Waits for `n` deliveries, moving the driven clock along meanwhile.
bool drive_until(pelora::ManualClock& clk, size_t n) {
  return wait_until([&] {
    if (delivered() >= n) return true;
    clk.advance(5);
    return false;
  });
}

TEST(VmsExceptions, QueuedInOrderAndStreamStatuses) {
  // Installed for the rest of the process: the SDK's threads read it.
  auto* clk = new pelora::ManualClock;
  pelora::set_clock(clk);
  pick_event_port();
  ASSERT_EQ(SURVMS_Init(), TRUE);
  CSDKManager* m = CSDKManager::Instance();

  // Two exceptions before any callback: kept, then delivered in order, one
  // per 30 ms poll.
  m->ReportException(0x1111, 0x8000);
  m->ReportException(0x2222, 0x8000);
  m->ReportException(0, 0x8000);  // no handle: dropped
  EXPECT_EQ(m->exception_thread.load()->Queued(), 2u);
  ASSERT_EQ(SURVMS_SetExceptionCallBack(&on_exception, &g_deliveries), TRUE);
  ASSERT_TRUE(drive_until(*clk, 2));

  // Stream statuses of a known session reach the app with its play handle.
  auto* media = new CNetMedia;
  media->SetSessionID(77);
  m->AddMedia(media);
  const uintptr_t play = reinterpret_cast<uintptr_t>(media);
  const struct {
    int status;
    int32_t code;
  } statuses[] = {{0, 1900}, {3, 1903}, {5, 1905}, {6, 0xFFFF}, {-1, 0xFFFF}};
  for (const auto& s : statuses) SURVMS_StreamStatusCB(77, s.status);
  // A session nobody plays raises nothing.
  SURVMS_StreamStatusCB(78, 1);
  EXPECT_EQ(media->RefCount(), 1);  // the look-up's reference was given back
  ASSERT_TRUE(drive_until(*clk, 2 + std::size(statuses)));
  m->ReportException(0x3333, 1);  // a marker: nothing came before it
  ASSERT_TRUE(drive_until(*clk, 3 + std::size(statuses)));

  std::lock_guard<std::mutex> lk(g_mu);
  ASSERT_EQ(g_deliveries.size(), 3 + std::size(statuses));
  EXPECT_EQ(g_deliveries[0].handle, 0x1111u);
  EXPECT_EQ(g_deliveries[1].handle, 0x2222u);
  for (size_t i = 1; i < g_deliveries.size(); ++i)
    EXPECT_GE(g_deliveries[i].at_ms - g_deliveries[i - 1].at_ms, 30) << i;
  for (size_t i = 0; i < std::size(statuses); ++i) {
    EXPECT_EQ(g_deliveries[2 + i].handle, play);
    EXPECT_EQ(g_deliveries[2 + i].code, statuses[i].code);
  }
  EXPECT_EQ(g_deliveries.back().handle, 0x3333u);
}

}  // namespace
}  // namespace ns_NetSDK
