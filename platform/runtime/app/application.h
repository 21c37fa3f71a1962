// The application object: the life cycle the app's delegate sees (launch,
// background, foreground, termination), the badge number, local
// notifications shown as desktop notifications, background tasks with an
// expiration handler, the idle-timer flag and opening URLs on the desktop.
//
// Order of the delegate's calls, each followed by the notification of the
// same name on the default centre:
//   launch:      did_finish_launching, did_become_active
//   background:  will_resign_active, did_enter_background
//   foreground:  will_enter_foreground, did_become_active
//   terminate:   (will_resign_active when active) will_terminate
// With window watching on, the app is in the background while every one of
// its top-level windows is hidden or minimised, and back when one shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/data/value.h"

namespace pelora::platform {

inline constexpr const char* kApplicationDidFinishLaunching = "ApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationDidBecomeActive = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActive = "ApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackground = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForeground = "ApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminate = "ApplicationWillTerminateNotification";

struct LocalNotification {
  std::string identifier;        // assigned when empty
  double fire_after_s = 0;       // from scheduling, on pelora::clock()
  std::string title;
  std::string body;
  std::string sound;             // empty: silent
  int badge = -1;                // the application badge it sets when it fires; -1 leaves it
  Value::Dict user_info;
};

// The launch options: a remote notification the app was started by (when a
// local command or a test asks for it) and the URL it was opened with.
struct LaunchOptions {
  Value remote_notification;
  std::string url;
};

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool did_finish_launching(const LaunchOptions&) { return true; }
  virtual void did_become_active() {}
  virtual void will_resign_active() {}
  virtual void did_enter_background() {}
  virtual void will_enter_foreground() {}
  virtual void will_terminate() {}
  // A local notification that fired while the app was active (in the
  // background it is shown on the desktop instead).
  virtual void did_receive_local_notification(const LocalNotification&) {}
  virtual void did_register_for_remote_notifications(const std::string& device_token) {}
  virtual void did_fail_to_register_for_remote_notifications(const std::string& error) {}
  virtual void did_receive_remote_notification(const Value& payload) {}
  // A URL handed over by another program; answers whether it was handled.
  virtual bool open_url(const std::string& url) { return false; }
};

using BackgroundTaskId = uint64_t;
inline constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

class Application {
 public:
  enum class State { not_launched, active, background, terminated };

  // Works over the Qt application object that exists (a QApplication when
  // windows are wanted); without one, only the calls below drive it. Ignores
  // SIGPIPE for the whole process: a peer closing a socket must not kill
  // the app. There is one application object at a time.
  explicit Application(ApplicationDelegate* delegate);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* shared();
  ApplicationDelegate* delegate() const { return delegate_; }
  State state() const;

  void launch(const LaunchOptions& options = {});
  void enter_background();
  void enter_foreground();
  // Runs the termination callbacks (also done when the Qt loop quits).
  void terminate();
  // Follows the top-level windows: all hidden or minimised is the background.
  void watch_windows(bool on);

  int badge_number() const;
  void set_badge_number(int n);

  // Local notifications: each fires once after its delay, on the main loop.
  std::string schedule_local_notification(LocalNotification n);
  void cancel_local_notification(const std::string& identifier);
  void cancel_all_local_notifications();
  std::vector<LocalNotification> scheduled_local_notifications() const;
  // How notifications reach the desktop (default: the desktop notification
  // service on the session bus). Tests and a headless run may replace it.
  using Presenter = std::function<void(const LocalNotification&)>;
  void set_notification_presenter(Presenter p);
  // Shows a notification now (active or not).
  void present_notification(const LocalNotification& n);

  // Background tasks: the app may finish work for up to background_budget_s
  // of clock time after entering the background (default 180 s); then each
  // running task's expiration handler runs on the main loop, and the task
  // must be ended there.
  BackgroundTaskId begin_background_task(std::function<void()> expiration);
  void end_background_task(BackgroundTaskId id);
  size_t running_background_tasks() const;
  void set_background_budget(double seconds);
  double background_time_remaining() const;

  // While set, the screen saver and display sleep are held off (through the
  // desktop's screen-saver service when it answers).
  void set_idle_timer_disabled(bool disabled);
  bool idle_timer_disabled() const;

  // Opens `url` with the desktop's handler (through xdg-open); true only
  // when a handler took it. Only network and message schemes are passed on
  // (http, https, mailto, tel, sms); local files and programs are refused.
  bool open_url(const std::string& url);
  // Hands a URL given by another program to the delegate.
  bool handle_open_url(const std::string& url);

  struct Impl;

 private:
  void change_state(State to);
  ApplicationDelegate* delegate_;
  std::unique_ptr<Impl> impl_;
};

// A process entry point in the usual shape: builds the Qt application
// (widgets), the application object with `delegate`, launches it from the
// event loop, watches the windows and runs until the loop quits.
int application_main(int argc, char** argv, ApplicationDelegate* delegate, const LaunchOptions& options = {});

}  // namespace pelora::platform
