/*
 * Tests the application object against a recording delegate, with the clock under the test's
 * control so that timed work such as local notifications and background-task budgets fires on
 * exact seconds. Life-cycle cases replay command lists and compare the delegate calls, interleaved
 * with their notifications, in order. Other tests cover window visibility, the notification
 * presenter, the background budget, SIGPIPE and URL opening. URL tests put a scripted xdg-open
 * first on PATH to record its arguments, and the last test starts a private session bus with a
 * Python service to see notifications and the screen-saver inhibit arrive there.
 */
#include "platform/runtime/app/application.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QUrl>
#include <QWindow>
#include <cerrno>
#include <fstream>

#include "common/testing/test_support.h"
#include "platform/runtime/app/app_test_support.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::platform {
namespace {

using pelora::testing::wait_until;
using testing::QtApp;
using testing::RecordingDelegate;

class ApplicationTest : public ::testing::Test {
 protected:
  QtApp qt_;
  // The tests move time only through advance_main_loop on this clock, so a notification due after
  // 5 s fires exactly when 5 s have been advanced.
  ManualClock clock_;
  ScopedClock scoped_{clock_};
  // Declared before all_, so it outlives the observation whose callback writes into it.
  RecordingDelegate delegate_;
  // Each delegate call is followed by the notification of the same name.
  Observation all_ = NotificationCenter::default_center().observe("", [this](const Notification& n) {
    // Keeps only names starting with "Application" and strips that 11-character prefix and the
    // 12-character "Notification" suffix, so "ApplicationDidBecomeActiveNotification" is logged as
    // "N:DidBecomeActive" among the delegate's own calls.
    if (n.name.rfind("Application", 0) == 0) delegate_.calls.push_back("N:" + n.name.substr(11, n.name.size() - 11 - 12));
  });
};

struct LifeCase {
  const char* what;
  std::vector<std::string> commands;
  std::vector<std::string> want;
};

TEST_F(ApplicationTest, LifeCycleCallbacksComeInTheOrderTheAppReliesOn) {
  // Each case lists the only calls that may result: commands that do not fit the current state
  // (background before launch, foreground while active, a second launch, anything after terminate)
  // must add nothing, and terminating while active passes through will_resign_active first.
  const LifeCase cases[] = {
      {"launch", {"launch"},
       {"did_finish_launching", "N:DidFinishLaunching", "did_become_active", "N:DidBecomeActive"}},
      {"to the background and back",
       {"launch", "background", "foreground"},
       {"did_finish_launching", "N:DidFinishLaunching", "did_become_active", "N:DidBecomeActive",
        "will_resign_active", "N:WillResignActive", "did_enter_background", "N:DidEnterBackground",
        "will_enter_foreground", "N:WillEnterForeground", "did_become_active", "N:DidBecomeActive"}},
      {"repeated commands change nothing",
       {"background", "launch", "foreground", "background", "background", "launch"},
       {"did_finish_launching", "N:DidFinishLaunching", "did_become_active", "N:DidBecomeActive",
        "will_resign_active", "N:WillResignActive", "did_enter_background", "N:DidEnterBackground"}},
      {"terminate while active",
       {"launch", "terminate", "background", "foreground", "terminate"},
       {"did_finish_launching", "N:DidFinishLaunching", "did_become_active", "N:DidBecomeActive",
        "will_resign_active", "N:WillResignActive", "will_terminate", "N:WillTerminate"}},
      {"terminate from the background",
       {"launch", "background", "terminate"},
       {"did_finish_launching", "N:DidFinishLaunching", "did_become_active", "N:DidBecomeActive",
        "will_resign_active", "N:WillResignActive", "did_enter_background", "N:DidEnterBackground",
        "will_terminate", "N:WillTerminate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    delegate_.calls.clear();
    // A fresh object per case starts not launched; it is destroyed at the end of each pass, before
    // the next one is built, so only one exists at a time.
    Application app(&delegate_);
    EXPECT_EQ(Application::shared(), &app);
    for (const auto& cmd : c.commands) {
      if (cmd == "launch") app.launch();
      if (cmd == "background") app.enter_background();
      if (cmd == "foreground") app.enter_foreground();
      if (cmd == "terminate") app.terminate();
    }
    EXPECT_EQ(delegate_.calls, c.want);
  }
}

TEST_F(ApplicationTest, HiddenOrMinimisedWindowsAreTheBackground) {
  Application app(&delegate_);
  app.launch();
  app.watch_windows(true);
  QWindow window;
  window.resize(320, 240);
  // Visibility changes arrive as Qt events, so the wait pumps both the Qt loop and the main queue
  // until the state matches.
  auto state_becomes = [&](Application::State s) {
    return wait_until([&] {
      QCoreApplication::processEvents();
      drain_main_queue();
      return app.state() == s;
    });
  };
  drain_main_queue();
  // With watching on but no window shown yet, the app stays active rather than counting an empty
  // window set as hidden.
  EXPECT_EQ(app.state(), Application::State::active) << "no window shown yet is not the background";

  window.show();
  ASSERT_TRUE(state_becomes(Application::State::active));
  window.hide();
  ASSERT_TRUE(state_becomes(Application::State::background));
  window.show();
  ASSERT_TRUE(state_becomes(Application::State::active));
  window.showMinimized();
  ASSERT_TRUE(state_becomes(Application::State::background));
  window.showNormal();
  ASSERT_TRUE(state_becomes(Application::State::active));

  // Switching windows (one hides as the next shows) is not a trip to the background.
  QWindow next;
  // From here any delegate call means a state change happened during the switch.
  delegate_.calls.clear();
  window.hide();
  next.show();
  // Several rounds give a transition that would only show up on a later event pass the chance to
  // appear.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    drain_main_queue();
  }
  EXPECT_EQ(app.state(), Application::State::active);
  // The message after << is only evaluated when the check fails, so front() is called only on a
  // non-empty list.
  EXPECT_TRUE(delegate_.calls.empty()) << delegate_.calls.front();
}

TEST_F(ApplicationTest, LocalNotificationsFireOnTheClockSetTheBadgeAndShowInTheBackground) {
  Application app(&delegate_);
  std::vector<LocalNotification> shown;
  app.set_notification_presenter([&](const LocalNotification& n) { shown.push_back(n); });
  app.launch();
  LocalNotification alarm;
  alarm.title = "Alarm";
  alarm.body = "motion on channel 1";
  alarm.fire_after_s = 5;
  alarm.badge = 3;
  alarm.user_info = {{"sn", Value("ABC123")}};
  // The identifier is left empty on both schedules, so each gets its own assigned one; both delays
  // count from now, at 5 s and 10 s.
  const std::string first = app.schedule_local_notification(alarm);
  alarm.fire_after_s = 10;
  alarm.title = "Later";
  const std::string second = app.schedule_local_notification(alarm);
  EXPECT_NE(first, second);
  EXPECT_EQ(app.scheduled_local_notifications().size(), 2u);

  // 4.9 s leaves the first one 0.1 s short; the next 0.1 s reaches exactly 5 s.
  advance_main_loop(clock_, 4.9);
  EXPECT_TRUE(delegate_.received.empty());
  advance_main_loop(clock_, 0.1);
  ASSERT_EQ(delegate_.received.size(), 1u) << "an active app gets it through its delegate";
  EXPECT_EQ(delegate_.received[0].user_info.at("sn"), Value("ABC123"));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(app.badge_number(), 3);

  // The badge is cleared so that 3 seen after the second notification fires must come from that
  // notification.
  app.set_badge_number(0);
  app.enter_background();
  // The clock reaches 10 s, when "Later" is due; in the background it goes to the presenter, not
  // the delegate.
  advance_main_loop(clock_, 5);
  ASSERT_EQ(shown.size(), 1u) << "in the background it goes to the desktop";
  EXPECT_EQ(shown[0].title, "Later");
  EXPECT_EQ(app.badge_number(), 3);

  app.schedule_local_notification(alarm);
  app.schedule_local_notification(alarm);
  app.cancel_all_local_notifications();
  const std::string kept = app.schedule_local_notification(alarm);
  app.cancel_local_notification(kept);
  // 20 s passes every delay of the cancelled copies, so any that survived cancellation would have
  // been shown.
  advance_main_loop(clock_, 20);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_TRUE(app.scheduled_local_notifications().empty());
}

TEST_F(ApplicationTest, BackgroundTaskExpiresWhenTheBudgetRunsOut) {
  Application app(&delegate_);
  app.launch();
  // The task the app begins on entering the background, ended after 60 s.
  BackgroundTaskId short_task = kInvalidBackgroundTask;
  int short_expired = 0;
  BackgroundTaskId long_task = kInvalidBackgroundTask;
  int long_expired = 0;
  app.enter_background();
  short_task = app.begin_background_task([&] {
    ++short_expired;
    app.end_background_task(short_task);
  });
  // This handler ends its own task and clears the id, as the header requires of an expiration
  // handler.
  long_task = app.begin_background_task([&] {
    ++long_expired;
    app.end_background_task(long_task);
    long_task = kInvalidBackgroundTask;
  });
  EXPECT_NE(short_task, kInvalidBackgroundTask);
  EXPECT_NE(short_task, long_task);
  EXPECT_EQ(app.running_background_tasks(), 2u);
  advance_main_loop(clock_, 60);
  // Ended at 60 s of the default 180 s budget, so 120 s are left and only the long task can still
  // expire.
  app.end_background_task(short_task);
  EXPECT_NEAR(app.background_time_remaining(), 120, 0.01);
  // 60 + 119.9 s is just short of the budget; the next 0.1 s reaches 180 s.
  advance_main_loop(clock_, 119.9);
  EXPECT_EQ(long_expired, 0);
  advance_main_loop(clock_, 0.1);
  EXPECT_EQ(long_expired, 1);
  EXPECT_EQ(short_expired, 0);
  EXPECT_EQ(long_task, kInvalidBackgroundTask);
  EXPECT_EQ(app.running_background_tasks(), 0u);

  // Back in the foreground before the budget ends: nothing expires.
  app.enter_foreground();
  app.enter_background();
  int expired = 0;
  app.begin_background_task([&] { ++expired; });
  // Returning to the foreground before the budget runs out must drop the pending expiry, even with
  // the task never ended.
  app.enter_foreground();
  advance_main_loop(clock_, 400);
  EXPECT_EQ(expired, 0);
}

TEST_F(ApplicationTest, SigpipeIsIgnoredAndIdleTimerFlagKept) {
  Application app(&delegate_);
  struct sigaction sa {};
  // The handler is read back only to check that the constructor set SIGPIPE to ignored for the
  // process.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  // Writing to a socket whose peer is closed raises SIGPIPE; ignored, it becomes a -1 return with
  // EPIPE instead of ending the test process.
  EXPECT_EQ(write(fds[0], "x", 1), -1) << "the process is still here";
  EXPECT_EQ(errno, EPIPE);
  close(fds[0]);

  EXPECT_FALSE(app.idle_timer_disabled());
  app.set_idle_timer_disabled(true);
  EXPECT_TRUE(app.idle_timer_disabled());
  app.set_idle_timer_disabled(false);
  EXPECT_FALSE(app.idle_timer_disabled());
}

// The desktop's opener stood in for by a script first on PATH: it keeps
// its arguments, one a line, and answers as the case says (xdg-open exits 3
// with "no method available" on a desktop without a browser).
class FakeOpener {
 public:
  // Saves PATH, writes a script that appends each argument as a line to the args file and then
  // runs `answer`, and puts its directory first on PATH so the name xdg-open resolves to it; the
  // destructor puts PATH back.
  explicit FakeOpener(const std::string& answer) : path_(getenv("PATH") ? getenv("PATH") : "") {
    const std::string script = dir_.file("xdg-open");
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << dir_.file("args")
                          << "'; done\n" << answer << "\n";
    ::chmod(script.c_str(), 0755);
    setenv("PATH", (dir_.path() + ":" + path_).c_str(), 1);
  }
  ~FakeOpener() { setenv("PATH", path_.c_str(), 1); }
  std::string args() const { return pelora::testing::read_file(dir_.file("args")); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  pelora::testing::TempDir dir_;
  std::string path_;
};

TEST_F(ApplicationTest, OpenUrlSaysItOpenedOnlyWhenAHandlerTookTheAddress) {
  struct Case {
    const char* what;
    const char* answer;
    const char* url;
    bool opened;
  } cases[] = {
      {"a browser took it", "exit 0", "https://127.0.0.1/store/page?id=1", true},
      {"a mail program took it", "exit 0", "mailto:someone@example.invalid", true},
      {"no browser on the desktop", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3",
       "https://127.0.0.1/terms", false},
      {"the handler failed", "exit 4", "https://127.0.0.1/help", false},
  };
  Application app(&delegate_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new opener per case gets its own directory, so the args file holds only this case's call.
    FakeOpener opener(c.answer);
    EXPECT_EQ(app.open_url(c.url), c.opened);
    // One line equal to the URL means it was passed as a single argument, unchanged.
    EXPECT_EQ(opener.args(), std::string(c.url) + "\n") << "the address is the one argument";
  }
}

TEST_F(ApplicationTest, OpenUrlRefusesOtherSchemesAndNeverRunsTheAddress) {
  FakeOpener opener("exit 0");
  Application app(&delegate_);
  // File paths, an empty string, script and share schemes, plain text and an unknown scheme must
  // all be refused before any program runs.
  for (const char* refused : {"file:///etc/passwd", "/etc/passwd", "", "javascript:alert(1)", "not a url",
                              "smb://127.0.0.1/share", "x-unknown:thing"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(app.open_url(refused));
  }
  // Empty args show the opener was never started for any refused value.
  EXPECT_EQ(opener.args(), "");
  // Text a shell would run stays text: the opener gets it as its argument.
  const std::string url = "https://127.0.0.1/a?b=$(touch%20" + opener.file("ran") + ")";
  EXPECT_TRUE(app.open_url(url));
  EXPECT_FALSE(std::ifstream(opener.file("ran")).good());
  EXPECT_NE(opener.args().find("$(touch"), std::string::npos) << opener.args();
}

TEST(DesktopServices, NotificationsAndScreenSaverInhibitReachTheSessionBus) {
  if (!pelora::testing::have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon missing";
  pelora::testing::TempDir dir;
  const std::string address = "unix:path=" + dir.file("bus");
  {
    std::ofstream conf(dir.file("bus.conf"));
    // A session bus that listens on a socket in the temp dir and allows any name to be owned and
    // any message sent, so the test service can take the desktop service names.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         << "<busconfig><type>session</type><listen>" << address
         << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  pelora::testing::Process bus({"dbus-daemon", "--nofork", "--config-file=" + dir.file("bus.conf")}, dir.file("bus.log"));
  // The daemon creates the socket file once it listens; connecting earlier would fail.
  ASSERT_TRUE(wait_until([&] { return access(dir.file("bus").c_str(), F_OK) == 0; }));
  // Set before the Qt application and the application object are built below, so the session bus
  // they find is this private one.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  const std::string out = dir.file("notes");
  pelora::testing::Process server({"/usr/bin/python3", pelora::testing::source_dir() +
                                                          "/platform/runtime/app/testdata/notification_server.py",
                                   out},
                                  dir.file("server.log"));
  // The service writes "ready" once it is on the bus; notifications sent before that could be
  // lost.
  ASSERT_TRUE(wait_until([&] { return pelora::testing::read_file(out).find("ready") != std::string::npos; }))
      << pelora::testing::read_file(dir.file("server.log"));

  QtApp qt;
  ManualClock clock;
  ScopedClock scoped(clock);
  RecordingDelegate delegate;
  Application app(&delegate);
  app.launch();
  app.enter_background();
  LocalNotification n;
  n.title = "告警";
  n.body = "channel 2: motion";
  n.sound = "default";
  n.fire_after_s = 3;
  app.schedule_local_notification(n);
  // The app is in the background, so at 3 s the notification goes through the default presenter
  // onto the session bus.
  advance_main_loop(clock, 3);
  ASSERT_TRUE(wait_until([&] {
    QCoreApplication::processEvents();
    return pelora::testing::read_file(out).find("channel 2: motion") != std::string::npos;
  })) << pelora::testing::read_file(out);
  const std::string text = pelora::testing::read_file(out);
  // The summary field must carry the non-ASCII title intact, as the service records it in escaped
  // form.
  EXPECT_NE(text.find("\"summary\": \"\\u544a\\u8b66\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"sound\": \"default\""), std::string::npos) << text;

  // The idle-timer flag holds the screen saver off while set.
  app.set_idle_timer_disabled(true);
  ASSERT_TRUE(wait_until([&] { return pelora::testing::read_file(out).find("\"inhibit\": \"Pelora\"") != std::string::npos; }));
  app.set_idle_timer_disabled(false);
  ASSERT_TRUE(wait_until([&] {
    QCoreApplication::processEvents();
    return pelora::testing::read_file(out).find("\"uninhibit\": 4242") != std::string::npos;
  })) << pelora::testing::read_file(out);
}

}  // namespace
}  // namespace pelora::platform

