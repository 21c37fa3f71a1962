/*
 * Tracks an application's life-cycle state (not launched, active, background, terminated) under
 * one mutex, calling the delegate and posting a named notification at each step. A window watcher
 * moves the app between foreground and background from the visibility of its top-level windows,
 * deciding on a later main-queue turn. Local notifications are one-shot timers keyed by
 * identifier; on firing they go to the delegate when active, otherwise to a presenter, by default
 * the desktop notification service over D-Bus. Entering background arms a budget timer that calls
 * the expiration handler of each background task still running. Screen-saver inhibition and
 * opening addresses go through the desktop as well.
 */
#include "platform/runtime/app/application.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <QWindow>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include "common/clock.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::platform {

namespace {

// The most recently constructed Application; a destructor clears it only if it still points at
// that object.
std::atomic<Application*> g_shared{nullptr};

// The session bus of a desktop session, without trying to start one (a bus
// started on demand would outlive the app and a headless run).
bool session_bus_available() {
  // An address in the environment is taken as a bus without checking it.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Otherwise the bus socket must already exist under the runtime directory.
  return runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The desktop notification service (the freedesktop.org interface every
// Linux desktop serves). Sent without waiting: a missing service must not
// hold up the main loop.
void present_on_desktop(const LocalNotification& n) {
  // QDBus needs a Qt application object, so without one nothing is sent.
  if (!session_bus_available() || !QCoreApplication::instance()) {
    PELORA_LOG_INFO("no desktop session: notification \"%s\" not shown", n.title.c_str());
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    PELORA_LOG_INFO("no session bus: notification \"%s\" not shown", n.title.c_str());
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  QVariantMap hints;
  if (!n.sound.empty()) hints.insert("sound-name", qs(n.sound));
  const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Pelora")
                                                                    : QCoreApplication::applicationName();
  // Notify's arguments in order: app name, 0 to make a new notification, no icon, summary, body,
  // no actions, hints, and -1 for the server's own timeout.
  call << app << static_cast<uint>(0) << QString() << qs(n.title) << qs(n.body) << QStringList() << hints
       << static_cast<int>(-1);
  bus.send(call);
}

// Follows show, hide and minimise of the top-level windows.
class WindowWatcher : public QObject {
 public:
  explicit WindowWatcher(Application* app) : app_(app) {}

  bool eventFilter(QObject* obj, QEvent* ev) override {
    switch (ev->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
      case QEvent::Close:
        // The filter sits on the application, so it sees every object's events; only windows
        // count.
        if (qobject_cast<QWindow*>(obj)) schedule();
        break;
      default:
        break;
    }
    // The event always goes on to its target.
    return false;
  }

  // Decided on a later turn: a page switch hides one window and shows the
  // next, which must not look like a trip to the background.
  void schedule() {
    // Several events in one turn lead to one decision.
    if (pending_) return;
    pending_ = true;
    // The watcher may be deleted by watch_windows(false) before the queued call runs.
    QPointer<WindowWatcher> self(this);
    main_queue_async([self] {
      if (!self) return;
      self->pending_ = false;
      self->decide();
    });
  }

  void decide() {
    bool shown = false;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
      if (!w->isVisible()) continue;
      seen_window_ = true;
      // A minimised window has been seen but does not count as shown; with every visible window
      // minimised, the app goes to the background.
      if (!(w->windowStates() & Qt::WindowMinimized)) shown = true;
    }
    // Until some window has been visible, an empty screen means starting up, not background.
    if (!seen_window_) return;  // nothing shown yet: the app is still starting
    if (shown) {
      app_->enter_foreground();
    } else {
      app_->enter_background();
    }
  }

 private:
  Application* app_;
  bool pending_ = false;
  bool seen_window_ = false;
};

}  // namespace

struct Application::Impl {
  mutable std::mutex mu;
  State state = State::not_launched;
  int badge = 0;
  struct Scheduled {
    LocalNotification n;
    std::shared_ptr<Timer> timer;
  };
  std::map<std::string, Scheduled> scheduled;
  uint64_t next_notification = 1;
  // Called for a notification that fires while the app is not active.
  Presenter presenter = present_on_desktop;
  std::map<BackgroundTaskId, std::function<void()>> tasks;
  BackgroundTaskId next_task = 1;
  // Seconds of background time before the expiration handlers run.
  double budget_s = 180;
  int64_t background_since_ms = 0;
  std::shared_ptr<Timer> budget_timer;
  bool idle_disabled = false;
  // Cookie from the screen saver's Inhibit; 0 means none is held.
  uint32_t inhibit_cookie = 0;
  // Becomes null when the watcher is deleted, either here or by its Qt parent.
  QPointer<WindowWatcher> watcher;
  QMetaObject::Connection quit_connection;
};

Application::Application(ApplicationDelegate* delegate) : delegate_(delegate), impl_(std::make_unique<Impl>()) {
  // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  g_shared = this;
  if (QCoreApplication* qapp = QCoreApplication::instance())
    impl_->quit_connection = QObject::connect(qapp, &QCoreApplication::aboutToQuit, [this] { terminate(); });
}

Application::~Application() {
  // Disconnected first, so a quit later cannot call terminate() on a destroyed object.
  QObject::disconnect(impl_->quit_connection);
  watch_windows(false);
  cancel_all_local_notifications();
  if (impl_->budget_timer) impl_->budget_timer->invalidate();
  set_idle_timer_disabled(false);
  Application* me = this;
  // Clears the shared pointer only if a newer Application has not replaced it.
  g_shared.compare_exchange_strong(me, nullptr);
}

Application* Application::shared() { return g_shared.load(); }

Application::State Application::state() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->state;
}

void Application::change_state(State to) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->state = to;
}

namespace {
void post(const char* name) { NotificationCenter::default_center().post(name); }
}  // namespace

void Application::launch(const LaunchOptions& options) {
  // Launches once; later calls do nothing.
  if (state() != State::not_launched) return;
  change_state(State::active);
  if (delegate_) delegate_->did_finish_launching(options);
  post(kApplicationDidFinishLaunching);
  // The delegate may already have terminated the app from did_finish_launching; it then never
  // becomes active.
  if (state() != State::active) return;  // the delegate moved on already
  if (delegate_) delegate_->did_become_active();
  post(kApplicationDidBecomeActive);
}

void Application::enter_background() {
  if (state() != State::active) return;
  if (delegate_) delegate_->will_resign_active();
  post(kApplicationWillResignActive);
  change_state(State::background);
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->background_since_ms = pelora::clock().now_ms();
    if (impl_->budget_timer) impl_->budget_timer->invalidate();
    // Replaces any earlier budget timer, so the budget counts from the latest entry into
    // background.
    impl_->budget_timer = Timer::schedule(impl_->budget_s, false, [this](Timer&) {
      // Time is up: every task still running gets its expiration handler.
      std::vector<std::function<void()>> expirations;
      {
        std::lock_guard<std::mutex> g2(impl_->mu);
        // Handlers are copied under the lock and called outside it: a handler that calls
        // end_background_task takes the same mutex, and std::mutex is not recursive.
        for (auto& [id, handler] : impl_->tasks) expirations.push_back(handler);
      }
      for (auto& e : expirations)
        if (e) e();
      std::lock_guard<std::mutex> g2(impl_->mu);
      if (!impl_->tasks.empty())
        PELORA_LOG_WARN("%zu background task(s) still running after their expiration", impl_->tasks.size());
    });
  }
  if (delegate_) delegate_->did_enter_background();
  post(kApplicationDidEnterBackground);
}

void Application::enter_foreground() {
  // Cancelling the budget timer means no expiration handler runs for this stay in the background.
  if (state() != State::background) return;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->budget_timer) impl_->budget_timer->invalidate();
    impl_->budget_timer.reset();
  }
  if (delegate_) delegate_->will_enter_foreground();
  post(kApplicationWillEnterForeground);
  // The delegate may have terminated the app from will_enter_foreground.
  if (state() != State::background) return;
  change_state(State::active);
  if (delegate_) delegate_->did_become_active();
  post(kApplicationDidBecomeActive);
}

void Application::terminate() {
  const State s = state();
  // Repeats do nothing, so both the aboutToQuit hook and application_main may call it.
  if (s == State::terminated || s == State::not_launched) return;
  // From background, will_resign_active already went out on entering it, so it is not sent again.
  if (s == State::active) {
    if (delegate_) delegate_->will_resign_active();
    post(kApplicationWillResignActive);
  }
  change_state(State::terminated);
  if (delegate_) delegate_->will_terminate();
  post(kApplicationWillTerminate);
}

void Application::watch_windows(bool on) {
  QGuiApplication* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // At most one watcher; the application object becomes its Qt parent.
  if (on && gui && !impl_->watcher) {
    impl_->watcher = new WindowWatcher(this);
    impl_->watcher->setParent(gui);
    gui->installEventFilter(impl_->watcher);
    // Makes a first decision without waiting for a window event.
    impl_->watcher->schedule();
  } else if (!on && impl_->watcher) {
    // Deleting the watcher also removes it as an event filter and nulls the QPointer.
    delete impl_->watcher.data();
  }
}

int Application::badge_number() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->badge;
}

void Application::set_badge_number(int n) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->badge = n;
}

std::string Application::schedule_local_notification(LocalNotification n) {
  std::lock_guard<std::mutex> g(impl_->mu);
  // Unnamed notifications get "local-1", "local-2" and so on, counted per Application.
  if (n.identifier.empty()) n.identifier = "local-" + std::to_string(impl_->next_notification++);
  const std::string id = n.identifier;
  auto old = impl_->scheduled.find(id);
  // An identifier already scheduled is replaced: its timer is stopped and its entry dropped.
  if (old != impl_->scheduled.end()) {
    old->second.timer->invalidate();
    impl_->scheduled.erase(old);
  }
  // The callback captures only the id and looks it up when it fires, so a notification cancelled
  // in the meantime is not shown.
  auto timer = Timer::schedule(n.fire_after_s, false, [this, id](Timer&) {
    LocalNotification fired;
    State s;
    {
      std::lock_guard<std::mutex> g2(impl_->mu);
      auto it = impl_->scheduled.find(id);
      if (it == impl_->scheduled.end()) return;
      fired = std::move(it->second.n);
      impl_->scheduled.erase(it);
      // A negative badge leaves the app's badge number as it was.
      if (fired.badge >= 0) impl_->badge = fired.badge;
      s = impl_->state;
    }
    // The state is read under the same lock as the removal; the delegate or presenter is then
    // called outside the lock.
    if (s == State::active) {
      if (delegate_) delegate_->did_receive_local_notification(fired);
    } else {
      present_notification(fired);
    }
  });
  impl_->scheduled[id] = Impl::Scheduled{std::move(n), std::move(timer)};
  return id;
}

void Application::cancel_local_notification(const std::string& identifier) {
  std::shared_ptr<Timer> t;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    auto it = impl_->scheduled.find(identifier);
    if (it == impl_->scheduled.end()) return;
    t = std::move(it->second.timer);
    impl_->scheduled.erase(it);
  }
  // The timer is stopped outside the lock.
  t->invalidate();
}

void Application::cancel_all_local_notifications() {
  std::map<std::string, Impl::Scheduled> all;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    // The swap empties the map under the lock; the timers are stopped afterwards, outside it.
    all.swap(impl_->scheduled);
  }
  for (auto& [id, s] : all) s.timer->invalidate();
}

std::vector<LocalNotification> Application::scheduled_local_notifications() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<LocalNotification> out;
  for (auto& [id, s] : impl_->scheduled) out.push_back(s.n);
  return out;
}

void Application::set_notification_presenter(Presenter p) {
  std::lock_guard<std::mutex> g(impl_->mu);
  // A null presenter brings back the desktop one.
  impl_->presenter = p ? std::move(p) : Presenter(present_on_desktop);
}

void Application::present_notification(const LocalNotification& n) {
  Presenter p;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    // Copied so the presenter runs outside the lock and may call back into the Application.
    p = impl_->presenter;
  }
  p(n);
}

BackgroundTaskId Application::begin_background_task(std::function<void()> expiration) {
  std::lock_guard<std::mutex> g(impl_->mu);
  // Task ids start at 1 and only grow, so an ended id is never handed out again.
  const BackgroundTaskId id = impl_->next_task++;
  impl_->tasks.emplace(id, std::move(expiration));
  return id;
}

void Application::end_background_task(BackgroundTaskId id) {
  std::function<void()> dropped;
  // The guard is declared after dropped and so is destroyed first: the handler is released after
  // the mutex is unlocked.
  std::lock_guard<std::mutex> g(impl_->mu);
  auto it = impl_->tasks.find(id);
  if (it == impl_->tasks.end()) return;
  dropped = std::move(it->second);
  impl_->tasks.erase(it);
}

size_t Application::running_background_tasks() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->tasks.size();
}

void Application::set_background_budget(double seconds) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->budget_s = seconds;
}

double Application::background_time_remaining() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  // Outside the background there is no limit.
  if (impl_->state != State::background) return std::numeric_limits<double>::max();
  // A budget of 180 s with 45000 ms spent in the background leaves 135 s; once past the budget,
  // the answer is 0.
  const double left = impl_->budget_s - static_cast<double>(pelora::clock().now_ms() - impl_->background_since_ms) / 1000.0;
  return left > 0 ? left : 0;
}

void Application::set_idle_timer_disabled(bool disabled) {
  uint32_t cookie = 0;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    // Repeating the current setting does nothing.
    if (impl_->idle_disabled == disabled) return;
    impl_->idle_disabled = disabled;
    cookie = impl_->inhibit_cookie;
    // The old cookie is taken for release and the slot cleared, even if nothing below is sent.
    impl_->inhibit_cookie = 0;
  }
  // The flag changes even when there is no bus to tell.
  if (!QCoreApplication::instance() || !session_bus_available()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  const QString service = "org.freedesktop.ScreenSaver";
  if (disabled) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/ScreenSaver", service, "Inhibit");
    call << QStringLiteral("Pelora") << QStringLiteral("video is playing");
    // Waits at most 1000 ms, since the cookie is needed to release the inhibition later.
    QDBusReply<uint> reply = bus.call(call, QDBus::Block, 1000);
    if (reply.isValid()) {
      std::lock_guard<std::mutex> g(impl_->mu);
      impl_->inhibit_cookie = reply.value();
    }
  } else if (cookie != 0) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/ScreenSaver", service, "UnInhibit");
    call << cookie;
    bus.send(call);
  }
}

bool Application::idle_timer_disabled() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->idle_disabled;
}

namespace {

// How long the desktop's opener may take to say whether a handler took the
// address. One without a handler answers at once; one still running after
// this has started a handler that keeps it waiting (a browser it launched).
constexpr int64_t kOpenerAnswerMs = 5000;

// Runs xdg-open itself, without a shell, the address its one argument: Qt's
// own call reports success once the opener started, although with no
// browser installed it then fails ("no method available").
bool open_with_desktop_opener(const QString& address) {
  auto opener = std::make_unique<QProcess>();
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({address});
  // The opener gets no input from the app.
  opener->setStandardInputFile(QProcess::nullDevice());
  // Its error text is kept for the log; anything it prints otherwise goes on
  // to the app's own output, not into a buffer nobody reads.
  opener->setProcessChannelMode(QProcess::ForwardedOutputChannel);
  opener->start();
  if (!opener->waitForStarted()) {
    PELORA_LOG_WARN("no desktop opener to open an address with");
    return false;
  }
  const int64_t deadline = pelora::clock().now_ms() + kOpenerAnswerMs;
  // Checks every 50 ms whether the opener has ended.
  while (!opener->waitForFinished(50)) {
    // Stops waiting if the process is gone without finishing normally.
    if (opener->state() == QProcess::NotRunning) break;
    if (pelora::clock().now_ms() < deadline) continue;
    // Still waiting on the handler it started: the address was taken. The
    // application keeps the opener until it ends (or the app does).
    QProcess* running = opener.release();
    // The application object becomes the owner, and the process deletes itself once it finishes.
    running->setParent(QCoreApplication::instance());
    QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
    return true;
  }
  const QByteArray said = opener->readAllStandardError().trimmed();
  // Only a normal exit with code 0 counts as opened.
  if (opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0) return true;
  PELORA_LOG_WARN("the desktop opened no handler for the address (exit %d): %s", opener->exitCode(),
                  said.left(200).constData());
  return false;
}

}  // namespace

bool Application::open_url(const std::string& url) {
  const QUrl u(qs(url), QUrl::StrictMode);
  // Strict parsing rejects malformed addresses; an address without a scheme is refused too.
  if (!u.isValid() || u.scheme().isEmpty()) return false;
  static const char* const kSchemes[] = {"http", "https", "mailto", "tel", "sms"};
  // Lower-cased, so "HTTPS" passes the list as "https".
  const QString scheme = u.scheme().toLower();
  bool allowed = false;
  for (const char* s : kSchemes)
    if (scheme == QLatin1String(s)) allowed = true;
  if (!allowed) {
    PELORA_LOG_WARN("refused to open a URL of scheme \"%s\"", scheme.toStdString().c_str());
    return false;
  }
  // Needs a GUI application object, as the opener runs as its child.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  // Fully encoded, so the opener receives no raw spaces or non-ASCII characters.
  return open_with_desktop_opener(u.toString(QUrl::FullyEncoded));
}

// False when there is no delegate.
bool Application::handle_open_url(const std::string& url) { return delegate_ && delegate_->open_url(url); }

int application_main(int argc, char** argv, ApplicationDelegate* delegate, const LaunchOptions& options) {
  std::unique_ptr<QApplication> owned;
  // An application object made by the caller is reused and left to the caller.
  if (!QCoreApplication::instance()) owned = std::make_unique<QApplication>(argc, argv);
  int rc = 0;
  {
    Application app(delegate);
    // Queued, so launch runs from the event loop once exec has started it.
    main_queue_async([&app, options] {
      app.launch(options);
      app.watch_windows(true);
    });
    rc = QCoreApplication::exec();
    // The app is terminated and then destroyed at the end of this block, before the owned
    // QApplication, which was declared earlier.
    app.terminate();
  }
  return rc;
}

}  // namespace pelora::platform
