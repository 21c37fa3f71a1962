// The event server against socat senders, and the road of a pushed text to
// an alarm record.
#include "vmssdk/sdk/src/event_threads.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/sdk/src/sdk_manager.h"

namespace ns_NetSDK {
namespace {

using pelora::testing::Process;
using pelora::testing::wait_until;

std::mutex g_mu;
std::vector<std::string> g_texts;

int on_text(const char* text) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_texts.emplace_back(text);
  return 0;
}

std::vector<std::string> texts() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_texts;
}

class EventServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelora::testing::have_program("socat")) GTEST_SKIP() << "socat not installed";
    pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
    SetEventServerCallBack(&on_text);
  }

  // Pushes `text` with socat in `block`-byte writes, each its own segment.
  void push(const std::string& text, int block = 8192) {
    const std::string path = dir_.file("push" + std::to_string(pushes_++));
    std::ofstream(path, std::ios::binary) << text;
    Process p({"socat", "-u", "-t", "0", "-b", std::to_string(block), "FILE:" + path,
               "TCP:127.0.0.1:" + std::to_string(port_) + ",nodelay"});
    ASSERT_EQ(p.wait(std::chrono::seconds(20)), 0);
  }

  uint16_t start(CEventServerThreadYAPI& server) {
    EXPECT_EQ(server.JThread::Start(), JThread::kOk);
    EXPECT_TRUE(wait_until([&] { return server.GetListenPort() != 0; }));
    port_ = server.GetListenPort();
    return port_;
  }

  pelora::testing::TempDir dir_;
  int pushes_ = 0;
  uint16_t port_ = 0;
};

TEST_F(EventServer, TextInSeveralSegmentsArrivesWhole) {
  CEventServerThreadYAPI server;
  start(server);
  std::string text = R"({"AlarmInfo":{"AlarmType":1,"AlarmSrc":")" + std::string(3000, 'q') + "\"}}";
  push(text, 7);
  ASSERT_TRUE(wait_until([] { return texts().size() == 1; }));
  EXPECT_EQ(texts()[0], text);
  push("second");
  ASSERT_TRUE(wait_until([] { return texts().size() == 2; }));
  EXPECT_EQ(texts()[1], "second");  // the buffer was cleared between texts
}

TEST_F(EventServer, LongTextIsCutAt65534) {
  CEventServerThreadYAPI server;
  start(server);
  push(std::string(70000, 'z'));
  ASSERT_TRUE(wait_until([] { return texts().size() == 1; }));
  EXPECT_EQ(texts()[0].size(), 65534u);
}

TEST_F(EventServer, SilentPeerHoldsTheNextForFiveSecondsOfTheClock) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  CEventServerThreadYAPI server;
  start(server);
  // A peer that connects and says nothing.
  Process silent({"socat", "-u", "EXEC:sleep 120", "TCP:127.0.0.1:" + std::to_string(port_)});
  ASSERT_TRUE(wait_until([&] { return server.Accepted() == 1; }));
  push("after the silent one");  // waits in the listen backlog

  EXPECT_FALSE(wait_until([] { return !texts().empty(); }, std::chrono::milliseconds(200)));
  clk.advance(CEventServerThreadYAPI::kIdleMs - 1);
  EXPECT_FALSE(wait_until([] { return !texts().empty(); }, std::chrono::milliseconds(200)));
  clk.advance(1);
  ASSERT_TRUE(wait_until([] { return texts().size() == 2; }));
  EXPECT_EQ(texts()[0], "");  // the silent connection's empty text
  EXPECT_EQ(texts()[1], "after the silent one");
}

TEST_F(EventServer, TakenFirstPortMovesToTheNext) {
  // Two free neighbouring ports; the first is taken by a listener of ours.
  const uint16_t first = pelora::testing::free_port_pair();
  ASSERT_NE(first, 0);
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(first);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  pelora::set_port_range("vmssdk.event", {first, 999});

  CEventServerThreadYAPI server;
  EXPECT_EQ(start(server), first + 1);
  push("moved");
  EXPECT_TRUE(wait_until([] { return texts().size() == 1; }));
  ::close(taken);
}

struct Record {
  tagSURVMSAlarmReport report;
  uint32_t len;
};
std::vector<Record> g_records;

void on_alarm(const tagSURVMSAlarmReport* r, void* reserved, uint32_t len, void* user) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_records.push_back({*r, len});
}

size_t records() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_records.size();
}

TEST_F(EventServer, PushedTextBecomesOneAlarmRecord) {
  ASSERT_EQ(SURVMS_Init(), TRUE);
  CSDKManager* m = CSDKManager::Instance();
  port_ = m->event_server_thread->GetListenPort();
  ASSERT_TRUE(wait_until([&] { return (port_ = m->event_server_thread->GetListenPort()) != 0; }));

  // Nobody takes alarm records yet: they are dropped and counted, not hoarded.
  push(R"({"AlarmInfo":{"AlarmType":5}})");
  ASSERT_TRUE(wait_until([&] { return m->alarm_report_thread->Dropped() == 1; }));
  EXPECT_EQ(m->alarm_report_thread->Queued(), 0u);

  m->alarm_report_thread->SetCallBack(&on_alarm, nullptr);
  push(R"(garbage)");  // does not parse: nothing queued
  push(R"({"AlarmInfo":{"AlarmType":7,"AlarmSubType":2,"TimeStamp":"1700000001","AlarmSeq":3,"AlarmSrcID":4,"AlarmSrc":"door"}})");
  ASSERT_TRUE(wait_until([] { return records() == 1; }));
  EXPECT_FALSE(wait_until([] { return records() > 1; }, std::chrono::milliseconds(200)));
  std::lock_guard<std::mutex> lk(g_mu);
  EXPECT_EQ(g_records[0].len, 4296u);
  EXPECT_EQ(g_records[0].report.kind, 0u);
  EXPECT_EQ(g_records[0].report.alarm_type, 7);
  EXPECT_EQ(g_records[0].report.time_stamp, 1700000001);
  EXPECT_STREQ(g_records[0].report.alarm_src, "door");
}

TEST(AlarmReport, QueueIsBounded) {
  CAlarmReportThreadYAPI t;  // not started: nothing is taken out
  t.SetCallBack(&on_alarm, nullptr);
  tagSURVMSAlarmReport r{};
  for (size_t i = 0; i < CAlarmReportThreadYAPI::kMaxQueued + 10; ++i) t.PushAlarm(r);
  EXPECT_EQ(t.Queued(), CAlarmReportThreadYAPI::kMaxQueued);
  EXPECT_EQ(t.Dropped(), 10u);
}

}  // namespace
}  // namespace ns_NetSDK
