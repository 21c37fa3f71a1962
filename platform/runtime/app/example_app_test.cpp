// A tiny app on the runtime: it launches through the application object,
// runs a repeating 5 s traffic tick (fired at once) and a 30 s re-login tick,
// stops the traffic tick in the background while a 60 s background task
// runs on the global queue, and on return restarts it and, after an absence
// under 61 s, queries what it missed. Its window is the command: minimised
// is the background, restored is the foreground.
#include <gtest/gtest.h>

#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/runtime/app/app_test_support.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::platform {
namespace {

class ExampleApp : public ApplicationDelegate {
 public:
  std::vector<std::string> log;
  int traffic_ticks = 0;
  int relogin_ticks = 0;
  std::unique_ptr<QWindow> window;

  bool did_finish_launching(const LaunchOptions&) override {
    window = std::make_unique<QWindow>();
    window->resize(400, 300);
    window->show();
    relogin_ = Timer::schedule(30, true, [this](Timer&) { ++relogin_ticks; });
    start_traffic();
    observer_ = NotificationCenter::default_center().observe("BEGIN_BACKGROUND_TASK_EVENT",
                                                             [this](const Notification&) { log.push_back("task-begun"); });
    log.push_back("launched");
    return true;
  }

  void did_enter_background() override {
    Application* app = Application::shared();
    entered_background_ms_ = pelora::clock().now_ms();
    traffic_->invalidate();
    traffic_.reset();
    task_ = app->begin_background_task([this, app] {
      app->end_background_task(task_);
      task_ = kInvalidBackgroundTask;
      log.push_back("task-expired");
    });
    global_queue()->async([] { NotificationCenter::default_center().post("BEGIN_BACKGROUND_TASK_EVENT"); });
    dispatch_after(60, global_queue(), [this, app] {
      main_queue_async([this, app] {
        app->end_background_task(task_);
        task_ = kInvalidBackgroundTask;
        log.push_back("task-ended");
      });
    });
    log.push_back("background");
  }

  void will_enter_foreground() override {
    if (pelora::clock().now_ms() - entered_background_ms_ < 61'000) log.push_back("query-missed");
    start_traffic();
    log.push_back("foreground");
  }

  ~ExampleApp() override {
    // The loop keeps a timer until it is invalidated; its action points here.
    relogin_->invalidate();
    if (traffic_) traffic_->invalidate();
  }

  BackgroundTaskId task() const { return task_; }
  bool traffic_running() const { return traffic_ != nullptr; }

 private:
  void start_traffic() {
    traffic_ = Timer::schedule(5, true, [this](Timer&) { ++traffic_ticks; });
    traffic_->fire();
  }

  std::shared_ptr<Timer> relogin_;
  std::shared_ptr<Timer> traffic_;
  Observation observer_;
  BackgroundTaskId task_ = kInvalidBackgroundTask;
  int64_t entered_background_ms_ = 0;
};

TEST(ExampleApp, LaunchesRunsTimersAndMovesToTheBackgroundAndBackOnCommand) {
  testing::QtApp qt;
  ManualClock clock;
  ScopedClock scoped(clock);
  ScopedHeldGlobalQueue held;
  ExampleApp example;
  Application app(&example);
  auto settle = [&](Application::State want) {
    return pelora::testing::wait_until([&] {
      QCoreApplication::processEvents();
      drain_main_queue();
      run_global_queue();
      return app.state() == want;
    });
  };

  main_queue_async([&] {
    app.launch();
    app.watch_windows(true);
  });
  ASSERT_TRUE(settle(Application::State::active));
  EXPECT_EQ(example.log, (std::vector<std::string>{"launched"}));
  EXPECT_EQ(example.traffic_ticks, 1) << "fired at once";
  advance_main_loop(clock, 60);
  EXPECT_EQ(example.traffic_ticks, 13);
  EXPECT_EQ(example.relogin_ticks, 2);

  // Command: minimise the window.
  example.window->showMinimized();
  ASSERT_TRUE(settle(Application::State::background));
  EXPECT_FALSE(example.traffic_running());
  EXPECT_NE(example.task(), kInvalidBackgroundTask);
  advance_main_loop(clock, 59.9);
  run_global_queue();
  drain_main_queue();
  EXPECT_EQ(example.traffic_ticks, 13) << "no traffic tick in the background";
  EXPECT_EQ(example.relogin_ticks, 3) << "the re-login tick keeps running";
  EXPECT_NE(example.task(), kInvalidBackgroundTask);
  advance_main_loop(clock, 0.1);
  run_global_queue();
  drain_main_queue();
  EXPECT_EQ(example.task(), kInvalidBackgroundTask);

  // Command: restore it after 60.5 s away: the missed events are queried.
  example.window->showNormal();
  ASSERT_TRUE(settle(Application::State::active));
  EXPECT_TRUE(example.traffic_running());
  EXPECT_EQ(example.traffic_ticks, 14);

  // A long absence: the background task runs out and expires; no query.
  app.set_background_budget(30);
  example.window->showMinimized();
  ASSERT_TRUE(settle(Application::State::background));
  advance_main_loop(clock, 90);
  run_global_queue();
  drain_main_queue();
  example.window->showNormal();
  ASSERT_TRUE(settle(Application::State::active));
  EXPECT_EQ(example.log, (std::vector<std::string>{"launched", "background", "task-begun", "task-ended", "query-missed",
                                                   "foreground", "background", "task-begun", "task-expired",
                                                   "task-ended", "foreground"}));
  app.terminate();
  EXPECT_EQ(app.state(), Application::State::terminated);
}

}  // namespace
}  // namespace pelora::platform
