// VMS SDK event figures, printed:
//  1. exception and alarm records per second through the report threads
//     (one record per 30 ms poll bounds them) and the latency of one record;
//  2. event texts per second the event server takes from socat senders
//     (several senders at once, read side by side by one poll loop).
//
// Usage: vmssdk_events_bench [records] [texts] [senders]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/event_threads.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "bench/testing/usage.h"

using Clock = std::chrono::steady_clock;
using namespace ns_NetSDK;

namespace {

std::atomic<int> g_exceptions{0};
std::atomic<int> g_alarms{0};
std::atomic<int64_t> g_last_ns{0};

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void on_exception(uintptr_t, int32_t, void*, void*) {
  g_last_ns = now_ns();
  ++g_exceptions;
}
void on_alarm(const tagSURVMSAlarmReport*, void*, uint32_t, void*) {
  g_last_ns = now_ns();
  ++g_alarms;
}

void wait_for(std::atomic<int>& counter, int n, double limit_s) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(limit_s);
  while (counter.load() < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[records=100] [texts=200] [senders=4]",
                             "Exception and alarm records per second through the report threads, and event texts per"
                             " second the event server takes from socat senders.");
  const int records = argc > 1 ? std::atoi(argv[1]) : 100;
  const int texts = argc > 2 ? std::atoi(argv[2]) : 200;
  const int senders = argc > 3 ? std::atoi(argv[3]) : 4;
  pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
  if (!SURVMS_Init()) return 1;
  CSDKManager* m = CSDKManager::Instance();
  SURVMS_SetExceptionCallBack(&on_exception, nullptr);
  m->alarm_report_thread.load()->SetCallBack(&on_alarm, nullptr);

  // 1. Report threads.
  {
    const int64_t t0 = now_ns();
    for (int i = 0; i < records; ++i) m->ReportException(0x1000 + i, 0x8000);
    wait_for(g_exceptions, records, records * 0.1 + 5);
    const double s = (g_last_ns - t0) / 1e9;
    std::printf("exceptions: %d records in %.2f s = %.1f records/s\n", g_exceptions.load(), s, g_exceptions / s);
  }
  {
    tagSURVMSAlarmReport r{};
    const int64_t t0 = now_ns();
    for (int i = 0; i < records; ++i) m->PushAlarm(&r);
    wait_for(g_alarms, records, records * 0.1 + 5);
    const double s = (g_last_ns - t0) / 1e9;
    std::printf("alarms:     %d records in %.2f s = %.1f records/s\n", g_alarms.load(), s, g_alarms / s);
  }
  {
    double sum = 0, worst = 0;
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
      const int before = g_exceptions.load();
      const int64_t t0 = now_ns();
      m->ReportException(0x42, 1);
      wait_for(g_exceptions, before + 1, 2);
      const double ms = (g_last_ns - t0) / 1e6;
      sum += ms;
      worst = std::max(worst, ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(7 * i % 30));  // vary the phase against the poll
    }
    std::printf("latency of one exception: mean %.1f ms, worst %.1f ms (poll 30 ms)\n", sum / rounds, worst);
  }

  // 2. Event texts from socat senders.
  if (!pelora::testing::have_program("socat")) {
    std::printf("socat not installed: event server figures skipped\n");
    return 0;
  }
  pelora::testing::TempDir dir;
  const std::string path = dir.file("alarm.json");
  std::ofstream(path) << R"({"AlarmInfo":{"AlarmType":7,"AlarmSubType":2,"TimeStamp":1700000001,"AlarmSeq":3,"AlarmSrcID":4,"AlarmSrc":"door"}})";
  std::atomic<int> sent{0};
  const uint16_t port = m->event_server_thread.load()->GetListenPort();
  const uint64_t accepted0 = m->event_server_thread.load()->Accepted();
  const auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (int s = 0; s < senders; ++s)
    ts.emplace_back([&] {
      while (sent.fetch_add(1) < texts)
        pelora::testing::run({"socat", "-u", "-t", "0", "FILE:" + path, "TCP:127.0.0.1:" + std::to_string(port)});
    });
  for (auto& t : ts) t.join();
  while (m->event_server_thread.load()->Accepted() - accepted0 < static_cast<uint64_t>(texts) &&
         Clock::now() - t0 < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  const uint64_t got = m->event_server_thread.load()->Accepted() - accepted0;
  std::printf("event server: %llu texts from %d socat senders in %.2f s = %.0f texts/s (socat start included)\n",
              static_cast<unsigned long long>(got), senders, s, got / s);
  // The same text from in-process senders: the server's own pace, without
  // socat's process start.
  {
    std::string body;
    {
      FILE* f = std::fopen(path.c_str(), "rb");
      char b[512];
      const size_t n = f ? std::fread(b, 1, sizeof b, f) : 0;
      if (f) std::fclose(f);
      body.assign(b, n);
    }
    const int n = texts * 10;
    const uint64_t before = m->event_server_thread.load()->Accepted();
    const auto t1 = Clock::now();
    for (int i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        (void)!::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
      ::close(fd);
      // Keep the listen backlog (100) from overflowing.
      while (static_cast<uint64_t>(i + 1) - (m->event_server_thread.load()->Accepted() - before) > 50)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    while (m->event_server_thread.load()->Accepted() - before < static_cast<uint64_t>(n) &&
           Clock::now() - t1 < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double s1 = std::chrono::duration<double>(Clock::now() - t1).count();
    std::printf("event server: %llu texts from an in-process sender in %.2f s = %.0f texts/s\n",
                static_cast<unsigned long long>(m->event_server_thread.load()->Accepted() - before), s1,
                (m->event_server_thread.load()->Accepted() - before) / s1);
  }
  // The parsed records beyond the 30 ms poll wait in the bounded queue or were dropped.
  std::printf("alarm queue after the burst: %zu queued, %llu dropped\n", m->alarm_report_thread.load()->Queued(),
              static_cast<unsigned long long>(m->alarm_report_thread.load()->Dropped()));
  return 0;
}
