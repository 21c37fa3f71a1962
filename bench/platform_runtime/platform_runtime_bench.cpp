// Main-loop figures with the global queue loaded, side by side with bare Qt
// in the same run:
//  1. post-to-run latency of main_queue_async from a worker thread, against
//     QMetaObject::invokeMethod(app, fn, Qt::QueuedConnection);
//  2. lateness of a repeating 1/30 s Timer (the live grid's refresh),
//     against a repeating precise QTimer of 33 ms.
// The load: global-queue blocks that spin for 2 ms and queue themselves
// again, two per core.
//
// Usage: platform_runtime_bench [posts] [timer-seconds]
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/loop/timer.h"
#include "bench/testing/usage.h"

using SteadyClock = std::chrono::steady_clock;
using namespace pelora::platform;

namespace {

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

struct Stats {
  double p50, p99, max;
};

Stats stats(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  auto at = [&](double q) { return static_cast<double>(v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]); };
  return {at(0.5), at(0.99), static_cast<double>(v.back())};
}

std::atomic<bool> g_stop_load{false};
std::atomic<int> g_load_running{0};

void load_block() {
  if (g_stop_load) {
    --g_load_running;
    return;
  }
  const auto until = SteadyClock::now() + std::chrono::milliseconds(2);
  volatile uint64_t x = 0;
  while (SteadyClock::now() < until) x = x + 1;
  global_queue()->async(load_block);
}

// Posts one at a time from a worker thread: the next is posted when the
// previous has run, so each sample is one hop.
std::vector<int64_t> post_latencies(int n, const std::function<void(std::function<void()>)>& post) {
  std::vector<int64_t> out;
  out.reserve(n);
  std::atomic<int> done{0};
  std::thread poster([&] {
    for (int i = 0; i < n; ++i) {
      const int64_t t0 = now_us();
      post([&, t0] {
        out.push_back(now_us() - t0);
        ++done;
      });
      while (done.load() <= i) std::this_thread::yield();
    }
  });
  while (done.load() < n) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  poster.join();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[posts=20000] [timer seconds=5]",
                             "Main-loop latency with the global queue loaded, and a repeating timer's lateness, "
                             "beside bare Qt in the same run.");
  const int posts = argc > 1 ? std::atoi(argv[1]) : 20000;
  const double timer_s = argc > 2 ? std::atof(argv[2]) : 5.0;
  QCoreApplication app(argc, argv);

  const int loaders = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  g_load_running = loaders;
  for (int i = 0; i < loaders; ++i) global_queue()->async(load_block);
  std::printf("global queue load: %d blocks spinning 2 ms each, re-queued\n\n", loaders);

  // Warm-up of both paths.
  post_latencies(200, [](std::function<void()> f) { main_queue_async(std::move(f)); });
  post_latencies(200, [&](std::function<void()> f) { QMetaObject::invokeMethod(&app, std::move(f), Qt::QueuedConnection); });

  const Stats ours = stats(post_latencies(posts, [](std::function<void()> f) { main_queue_async(std::move(f)); }));
  const Stats qt = stats(post_latencies(
      posts, [&](std::function<void()> f) { QMetaObject::invokeMethod(&app, std::move(f), Qt::QueuedConnection); }));
  std::printf("post-to-run latency, %d posts (us)     p50      p99      max\n", posts);
  std::printf("  main_queue_async                  %8.1f %8.1f %8.1f\n", ours.p50, ours.p99, ours.max);
  std::printf("  QMetaObject::invokeMethod (queued) %7.1f %8.1f %8.1f\n\n", qt.p50, qt.p99, qt.max);

  // Timer lateness against the ideal schedule start + k * interval.
  std::vector<int64_t> ours_late;
  {
    const int64_t interval = 33333;
    const int64_t start = now_us();
    int64_t k = 0;
    auto t = Timer::schedule(1.0 / 30, true, [&](Timer&) {
      ++k;
      ours_late.push_back(now_us() - (start + k * interval));
    });
    const int64_t end = start + static_cast<int64_t>(timer_s * 1e6);
    while (now_us() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    t->invalidate();
  }
  std::vector<int64_t> qt_late;
  {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(33);
    const int64_t start = now_us();
    int64_t k = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      ++k;
      qt_late.push_back(now_us() - (start + k * 33000));
    });
    timer.start();
    const int64_t end = start + static_cast<int64_t>(timer_s * 1e6);
    while (now_us() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer.stop();
  }
  const Stats tl = stats(ours_late);
  const Stats ql = stats(qt_late);
  std::printf("timer lateness over %.0f s (us)             fires    p50      p99      max\n", timer_s);
  std::printf("  Timer 1/30 s (pelora::clock)        %6zu %8.1f %8.1f %8.1f\n", ours_late.size(), tl.p50, tl.p99, tl.max);
  std::printf("  QTimer 33 ms precise                %6zu %8.1f %8.1f %8.1f\n", qt_late.size(), ql.p50, ql.p99, ql.max);

  g_stop_load = true;
  while (g_load_running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
