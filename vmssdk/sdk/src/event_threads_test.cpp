// The event server against socat senders, and the road of a pushed text to
// an alarm record.
#include "vmssdk/sdk/src/event_threads.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/src/survms_frame.h"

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
    std::lock_guard<std::mutex> lk(g_mu);
    g_texts.clear();  // the tests also run one after another in one process
  }

  // Pushes `text` with socat in `block`-byte writes, each its own segment.
  // A server that stops reading (a text past its limit) may close while socat
  // still writes: then socat's own exit code says nothing.
  void push(const std::string& text, int block = 8192, bool whole = true) {
    const std::string path = dir_.file("push" + std::to_string(pushes_++));
    std::ofstream(path, std::ios::binary) << text;
    Process p({"socat", "-u", "-t", "0", "-b", std::to_string(block), "FILE:" + path,
               "TCP:127.0.0.1:" + std::to_string(port_) + ",nodelay"});
    const int rc = p.wait(std::chrono::seconds(20));
    if (whole) {
      ASSERT_EQ(rc, 0);
    }
  }

  uint16_t start(CEventServerThreadYAPI& server) {
    EXPECT_EQ(server.StartListening(), JThread::kOk);
    port_ = server.GetListenPort();
    EXPECT_NE(port_, 0);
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
  push(std::string(70000, 'z'), 8192, false);
  ASSERT_TRUE(wait_until([] { return texts().size() == 1; }));
  EXPECT_EQ(texts()[0].size(), 65534u);
}

// A sender of the test's own, connected to 127.0.0.1:`port`, so the test says
// when each byte goes. Its local port names it in the server's log; `from`
// is the loopback address it sends from (each one another host to the server).
struct Sender {
  explicit Sender(uint16_t port, const char* from = "127.0.0.1") {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected = bound && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    if (connected && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) local_port = ntohs(a.sin_port);
  }
  ~Sender() { ::close(fd); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool send_text(const std::string& bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the server has closed the connection (nothing is ever written back).
  bool closed_by_server() const {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }

  int fd = -1;
  bool bound = false;
  bool connected = false;
  uint16_t local_port = 0;
};

// The loopback address of the `i`th host of a test.
std::string host(size_t i) { return "127.0.0." + std::to_string(2 + i); }

// A sender that trickles a byte every 4 s never finishes its text: it is
// dropped at its deadline, counted from its connect, and an alarm pushed
// meanwhile by another server reaches the callback at once.
TEST_F(EventServer, TricklingSenderIsDroppedAtItsDeadlineAndDelaysNoOther) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  CEventServerThreadYAPI server;
  start(server);
  Sender trickler(port_);
  ASSERT_TRUE(trickler.connected);
  ASSERT_TRUE(wait_until([&] { return server.Accepted() == 1; }));
  ASSERT_TRUE(trickler.send_text("{"));
  clk.advance(4000);
  ASSERT_TRUE(trickler.send_text("\""));
  ::testing::internal::CaptureStdout();

  const std::string alarm = R"({"AlarmInfo":{"AlarmType":7}})";
  push(alarm);
  const bool alarm_in_time = wait_until([] { return texts().size() == 1; });
  clk.advance(999);  // 4999 ms after its connect
  const bool early_drop = wait_until([&] { return trickler.closed_by_server(); }, std::chrono::milliseconds(100));
  clk.advance(1);
  const bool dropped = wait_until([&] { return trickler.closed_by_server(); });
  const bool handed_on = wait_until([] { return texts().size() == 2; });
  server.Kill();
  const std::string log = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(alarm_in_time) << "the alarm waited behind the trickling sender";
  EXPECT_EQ(texts()[0], alarm);
  EXPECT_FALSE(early_drop);
  EXPECT_TRUE(dropped) << "a byte every 4 s kept the connection";
  // What the trickler sent is handed on as any text cut short by the deadline.
  ASSERT_TRUE(handed_on);
  EXPECT_EQ(texts()[1].substr(0, 1), "{");
  const std::string peer = "127.0.0.1:" + std::to_string(trickler.local_port);
  EXPECT_NE(log.find(peer), std::string::npos) << log;
  EXPECT_NE(log.find("5000 ms"), std::string::npos) << log;
}

// Senders that say nothing fill every place: a further one waits in the
// listen backlog, but no longer than their deadline, and is served then.
TEST_F(EventServer, SendersBeyondTheBoundWaitOneDeadlineAtMost) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  CEventServerThreadYAPI server;
  start(server);
  std::vector<std::unique_ptr<Sender>> silent;
  for (size_t i = 0; i < CEventServerThreadYAPI::kMaxSenders; ++i) {
    const size_t per_host = CEventServerThreadYAPI::kMaxSendersPerAddress;
    silent.push_back(std::make_unique<Sender>(port_, host(i / per_host).c_str()));
    ASSERT_TRUE(silent.back()->connected);
  }
  ASSERT_TRUE(wait_until([&] { return server.Accepted() == CEventServerThreadYAPI::kMaxSenders; }));
  push("one more");  // its connect completes in the backlog

  EXPECT_FALSE(wait_until([&] { return server.Accepted() > CEventServerThreadYAPI::kMaxSenders; },
                          std::chrono::milliseconds(200)));
  clk.advance(CEventServerThreadYAPI::kMessageMs);
  ASSERT_TRUE(wait_until([] { return texts().size() == CEventServerThreadYAPI::kMaxSenders + 1; }));
  EXPECT_EQ(texts().back(), "one more");
  for (const auto& s : silent) EXPECT_TRUE(wait_until([&] { return s->closed_by_server(); }));
}

// One host that opens connection after connection holds no more than its
// share of the places: the ones beyond it are closed at once, and logged, and
// another server's alarm goes through without waiting for any deadline.
TEST_F(EventServer, OneHostHoldsAFewPlacesAtMost) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  CEventServerThreadYAPI server;
  start(server);
  ::testing::internal::CaptureStdout();
  std::vector<std::unique_ptr<Sender>> greedy;
  for (size_t i = 0; i < CEventServerThreadYAPI::kMaxSenders; ++i) {
    greedy.push_back(std::make_unique<Sender>(port_, host(0).c_str()));
    ASSERT_TRUE(greedy.back()->connected);
  }
  push("from another server");
  const bool alarm_in_time = wait_until([] { return texts().size() == 1; });
  // Accepted in the order they connected: the first ones have the places.
  const size_t share = CEventServerThreadYAPI::kMaxSendersPerAddress;
  const bool beyond_closed = wait_until([&] {
    for (size_t i = share; i < greedy.size(); ++i)
      if (!greedy[i]->closed_by_server()) return false;
    return true;
  });
  size_t share_closed = 0;
  for (size_t i = 0; i < share; ++i) share_closed += greedy[i]->closed_by_server() ? 1 : 0;
  server.Kill();
  const std::string log = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(alarm_in_time) << "one host's connections held off every other server";
  EXPECT_TRUE(beyond_closed) << "connections beyond the host's share were kept";
  EXPECT_EQ(share_closed, 0u);
  EXPECT_NE(log.find(host(0) + ":" + std::to_string(greedy[share]->local_port)), std::string::npos) << log;
}

TEST_F(EventServer, TakenFirstPortMovesToTheNext) {
  // The first port is taken by a listener of ours (on a port the kernel picks,
  // so no other program holds it), and its neighbour is free.
  int taken = -1;
  uint16_t first = 0;
  for (int i = 0; i < 50 && first == 0; ++i) {
    taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const uint16_t p = ntohs(a.sin_port);
    const int next = ::socket(AF_INET, SOCK_STREAM, 0);
    a.sin_port = htons(static_cast<uint16_t>(p + 1));
    const bool free = p < 65535 && ::bind(next, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(next);
    if (free) {
      first = p;
    } else {
      ::close(taken);
    }
  }
  ASSERT_NE(first, 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  pelora::set_port_range("vmssdk.event", {first, 999});

  CEventServerThreadYAPI server;
  EXPECT_EQ(start(server), first + 1);
  push("moved");
  EXPECT_TRUE(wait_until([] { return texts().size() == 1; }));
  ::close(taken);
}

// The listener's own descriptor, found by the port it listens on.
int ListenerOf(uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int listening = 0;
    socklen_t ll = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ll) == 0 &&
        listening)
      return fd;
  }
  return -1;
}

// An accept that keeps failing while the listener stays readable (as when
// the process is out of descriptors and the connection stays pending; here
// the listener is shut down under the thread, which keeps poll readable and
// accept failing): the listener waits on the clock between tries, logging
// once, instead of spinning.
TEST_F(EventServer, PersistentAcceptFailureBacksOffOnTheClock) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  CEventServerThreadYAPI server;
  start(server);
  const int listener = ListenerOf(port_);
  ASSERT_GE(listener, 0);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);

  const bool failed = wait_until([&] { return server.AcceptFailures() >= 1; });
  // While the clock stands still no further try is made; each wait is
  // twice the one before.
  const bool spun = wait_until([&] { return server.AcceptFailures() > 1; }, std::chrono::milliseconds(300));
  uint64_t tries[3] = {};
  if (failed && !spun) {
    for (int i = 0; i < 3; ++i) {
      const int64_t wait = CEventServerThreadYAPI::kAcceptBackoffFirstMs << i;
      clk.advance(wait - 1);
      tries[i] = server.AcceptFailures();
      clk.advance(1);
      wait_until([&] { return server.AcceptFailures() == tries[i] + 1; });
    }
  }
  server.Kill();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(failed);
  EXPECT_FALSE(spun) << server.AcceptFailures() << " accepts failed while the clock stood still";
  EXPECT_EQ(tries[0], 1u);
  EXPECT_EQ(tries[1], 2u);
  EXPECT_EQ(tries[2], 3u);
  EXPECT_EQ(server.AcceptFailures(), 4u);
  size_t lines = 0;
  for (size_t at = 0; (at = out.find("Create recv socket failed.", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << "one log line for a run of failures";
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
  port_ = m->event_server_thread.load()->GetListenPort();
  ASSERT_TRUE(wait_until([&] { return (port_ = m->event_server_thread.load()->GetListenPort()) != 0; }));

  // Nobody takes alarm records yet: they are dropped and counted, not hoarded.
  push(R"({"AlarmInfo":{"AlarmType":5}})");
  ASSERT_TRUE(wait_until([&] { return m->alarm_report_thread.load()->Dropped() == 1; }));
  EXPECT_EQ(m->alarm_report_thread.load()->Queued(), 0u);

  m->alarm_report_thread.load()->SetCallBack(&on_alarm, nullptr);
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

std::atomic<int> g_exceptions{0};

void on_exception(uintptr_t, int32_t, void*, void*) { ++g_exceptions; }

int exceptions() { return g_exceptions.load(); }
// A clean-up stops the SDK's threads; the next initialisation has them back,
// and pushed events, alarm records and exceptions flow again.
TEST_F(EventServer, InitAfterCleanupRunsTheThreadsAgain) {
  ASSERT_EQ(SURVMS_Init(), TRUE);
  CSDKManager* m = CSDKManager::Instance();
  SURVMS_Cleanup();
  EXPECT_FALSE(m->event_server_thread.load()->IsRunning());
  ASSERT_EQ(SURVMS_Init(), TRUE);
  EXPECT_TRUE(m->event_server_thread.load()->IsRunning());
  EXPECT_TRUE(m->alarm_report_thread.load()->IsRunning());
  EXPECT_TRUE(m->exception_thread.load()->IsRunning());
  EXPECT_TRUE(m->keepalive_thread.IsRunning());

  ASSERT_TRUE(wait_until([&] { return (port_ = m->event_server_thread.load()->GetListenPort()) != 0; }));
  m->alarm_report_thread.load()->SetCallBack(&on_alarm, nullptr);
  const size_t before = records();
  push(R"({"AlarmInfo":{"AlarmType":9}})");
  EXPECT_TRUE(wait_until([&] { return records() == before + 1; }));

  ASSERT_EQ(SURVMS_SetExceptionCallBack(&on_exception, nullptr), TRUE);
  m->ReportException(0x1234, SURVMS_EXCEPTION_DEVICE_LOST);
  EXPECT_TRUE(wait_until([] { return exceptions() == 1; }));
}

// With no port of its range free the event server cannot listen: the SDK
// says so instead of running without pushed alarms, and the next
// initialisation, with the port free again, brings the listener up.
TEST_F(EventServer, InitFailsWithTheReasonWhileNoEventPortCanBeBound) {
  SURVMS_Cleanup();  // the listener of an earlier test is not kept
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  const uint16_t only = ntohs(a.sin_port);
  pelora::set_port_range("vmssdk.event", {only, 1});

  SetLastError(0);
  ::testing::internal::CaptureStdout();
  const SURVMS_BOOL while_taken = SURVMS_Init();
  const std::string log = ::testing::internal::GetCapturedStdout();
  const int32_t why = SURVMS_GetLastError();
  ::close(taken);
  const SURVMS_BOOL once_free = SURVMS_Init();

  EXPECT_EQ(while_taken, FALSE);
  EXPECT_EQ(why, SURVMS_ERR_EVENT_PORT);
  EXPECT_NE(log.find("Bind port failed."), std::string::npos) << log;
  EXPECT_EQ(once_free, TRUE);
  CSDKManager* m = CSDKManager::Instance();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->event_server_thread.load()->GetListenPort(), only);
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
