// A headless Qt application, a manual clock and a delegate that records its
// calls, shared by the application tests and the example app.
#pragma once

#include <stdlib.h>

#include <QGuiApplication>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"

namespace pelora::platform::testing {

// Built as QtApp's first member, so the offscreen platform is set before QGuiApplication reads it.
struct Headless {
  Headless() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

struct QtApp {
  Headless headless;
  // Qt keeps argc and argv by reference, so they are members that live as long as app.
  int argc = 1;
  char arg0[8] = "pelora";
  char* argv[2] = {arg0, nullptr};
  QGuiApplication app{argc, argv};
  // Runs before any member is destroyed, so work still queued runs while the app object exists.
  ~QtApp() { drain_main_queue(); }
};

// Records each life-cycle call by name, in order, and keeps every local notification handed to it.
class RecordingDelegate : public ApplicationDelegate {
 public:
  std::vector<std::string> calls;
  std::vector<LocalNotification> received;
  bool did_finish_launching(const LaunchOptions&) override {
    calls.push_back("did_finish_launching");
    return true;
  }
  void did_become_active() override { calls.push_back("did_become_active"); }
  void will_resign_active() override { calls.push_back("will_resign_active"); }
  void did_enter_background() override { calls.push_back("did_enter_background"); }
  void will_enter_foreground() override { calls.push_back("will_enter_foreground"); }
  void will_terminate() override { calls.push_back("will_terminate"); }
  void did_receive_local_notification(const LocalNotification& n) override { received.push_back(n); }
};

}  // namespace pelora::platform::testing
