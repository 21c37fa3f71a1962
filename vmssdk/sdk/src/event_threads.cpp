#include "vmssdk/sdk/src/event_threads.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/thread_name.h"
#include "vmssdk/sdk/src/survms_log.h"

namespace ns_NetSDK {

static_assert(sizeof(tagSURVMSAlarmReport) == 4296, "the alarm record is 4296 bytes");

namespace {

std::atomic<EventMsgCallBack> g_event_cb{nullptr};

// Longest real-time block of a wait, so a stop or a clock change is seen soon.
int poll_slice_ms(int64_t clock_ms_left) {
  const auto slice = std::min<std::chrono::microseconds>(pelora::clock().real_slice(clock_ms_left),
                                                         std::chrono::milliseconds(100));
  return std::max<int>(1, static_cast<int>((slice.count() + 999) / 1000));
}

// One server's connection while its text arrives.
struct PushedText {
  int fd;
  in_addr_t address;    // network order: a host's share of the places
  std::string peer;     // address:port, to say in the log whom a drop hit
  int64_t deadline_ms;  // the whole text by then (process clock)
  std::string text;
  int error;  // of the read that failed
};

enum class TextEnd { kOpen, kClosed, kFull, kFailed, kDeadline };

std::string PeerText(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// One read of what the sender has; how its text ended, or kOpen.
TextEnd ReadMore(PushedText& t) {
  char chunk[4096];
  const size_t room = CEventServerThreadYAPI::kMaxText - t.text.size();
  const ssize_t n = ::recv(t.fd, chunk, std::min(sizeof chunk, room), 0);
  if (n == 0) return TextEnd::kClosed;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return TextEnd::kOpen;
    t.error = errno;
    return TextEnd::kFailed;
  }
  t.text.append(chunk, static_cast<size_t>(n));
  return t.text.size() >= CEventServerThreadYAPI::kMaxText ? TextEnd::kFull : TextEnd::kOpen;
}

// Closes the connection (nothing is ever written back) and hands the text on
// as it stands, also when it was cut short: a sender that keeps its
// connection open after its text is served at the deadline.
void HandOn(PushedText& t, TextEnd end) {
  ::close(t.fd);
  t.fd = -1;
  switch (end) {
    case TextEnd::kDeadline:
      VMS_LOG(4, "Event sender %s dropped: no end of its text within %lld ms, %zu bytes taken", t.peer.c_str(),
              static_cast<long long>(CEventServerThreadYAPI::kMessageMs), t.text.size());
      break;
    case TextEnd::kFull:
      VMS_LOG(4, "Event sender %s dropped: text cut at %zu bytes", t.peer.c_str(), t.text.size());
      break;
    case TextEnd::kFailed:
      VMS_LOG(4, "Event sender %s dropped: read failed (%d) after %zu bytes", t.peer.c_str(), t.error,
              t.text.size());
      break;
    case TextEnd::kClosed:
    case TextEnd::kOpen:
      break;
  }
  if (EventMsgCallBack cb = g_event_cb.load()) cb(t.text.c_str());
}

int start_thread(CEventServerThreadYAPI& t) { return t.StartListening(); }
int start_thread(JThread& t) { return t.Start(); }

// Process-wide instances: created once, kept for the process. An instance
// whose thread was stopped (SURVMS_Cleanup) or ended by itself is started
// again, so an initialisation after a clean-up has its threads back.
template <class T>
T* start_instance(T*& slot, const char* failure_text) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lk(mu);
  if (!slot) slot = new T();
  if (!slot->IsRunning() && start_thread(*slot) != JThread::kOk) VMS_LOG(5, "%s", failure_text);
  return slot;
}

CEventServerThreadYAPI* g_event_server = nullptr;
CAlarmReportThreadYAPI* g_alarm_thread = nullptr;
CExceptionThreadYAPI* g_exception_thread = nullptr;

}  // namespace

int SetEventServerCallBack(EventMsgCallBack cb) {
  g_event_cb.store(cb);
  return 0;
}

pelora::PortRange EventServerPortRange() { return pelora::port_range("vmssdk.event", {52000, 999}); }

// ---- event server -------------------------------------------------------

CEventServerThreadYAPI* CEventServerThreadYAPI::Start() {
  return start_instance(g_event_server, "EventServerThread not start");
}

CEventServerThreadYAPI::~CEventServerThreadYAPI() { Kill(); }

int CEventServerThreadYAPI::StartListening() {
  int rc = IsRunning() ? kErrRunning : OpenListener();
  if (rc == kOk) {
    rc = JThread::Start();
    if (rc != kOk) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      port_.store(0);
    }
  }
  last_start_.store(rc);
  return rc;
}

int CEventServerThreadYAPI::OpenListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::printf("socket() failed: %d", errno);
    std::fflush(stdout);
    return kErrSocket;
  }
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    ::close(fd);
    return kErrSocket;
  }
  // Servers push from anywhere on their network: every address listens.
  const pelora::PortRange range = EventServerPortRange();
  uint16_t bound = 0;
  for (uint32_t i = 0; i < range.count && bound == 0; ++i) {
    const uint16_t port = static_cast<uint16_t>(range.first + i);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) bound = port;
  }
  if (bound == 0) {
    VMS_LOG(4, "Bind port failed.");
    ::close(fd);
    return kErrBind;
  }
  if (::listen(fd, kBacklog) != 0) {
    VMS_LOG(4, "Listen port failed.");
    ::close(fd);
    return kErrListen;
  }
  listen_fd_ = fd;
  port_.store(bound);
  VMS_LOG(2, "the net port is %d", bound);
  return kOk;
}

void* CEventServerThreadYAPI::Thread() {
  pelora::set_thread_name("vms_event_srv");
  const int listener = listen_fd_;
  if (listener < 0) return nullptr;
  std::vector<PushedText> senders;
  senders.reserve(kMaxSenders);
  std::vector<pollfd> polled;
  int64_t backoff_ms = 0;  // 0 while accepting works
  int64_t retry_at = 0;    // after a failed accept, no try before this
  bool full_logged = false;
  int64_t full_logged_at = 0;
  bool refused_logged = false;
  int64_t refused_logged_at = 0;
  while (ShouldRun()) {
    const int64_t now = pelora::clock().now_ms();
    const bool room = senders.size() < kMaxSenders;
    // Once per deadline at most: senders that keep every place come back.
    if (!room && (!full_logged || now - full_logged_at >= kMessageMs)) {
      VMS_LOG(4, "Event senders at the limit of %zu: the next ones wait", kMaxSenders);
      full_logged = true;
      full_logged_at = now;
    }
    const bool accepting = room && (backoff_ms == 0 || now >= retry_at);

    polled.clear();
    int64_t wake = now + 100;  // the stop flag is looked at between waits
    for (const PushedText& t : senders) {
      polled.push_back({t.fd, POLLIN, 0});
      wake = std::min(wake, t.deadline_ms);
    }
    if (accepting) polled.push_back({listener, POLLIN, 0});
    if (room && !accepting) wake = std::min(wake, retry_at);
    const int ready = ::poll(polled.data(), polled.size(), poll_slice_ms(std::max<int64_t>(wake - now, 0)));

    // Each sender that has something is read once a round, so a fast one
    // cannot starve the rest; ended texts are handed on at once.
    const int64_t after = pelora::clock().now_ms();
    for (size_t i = 0; i < senders.size(); ++i) {
      PushedText& t = senders[i];
      TextEnd end = TextEnd::kOpen;
      if (ready > 0 && polled[i].revents != 0) end = ReadMore(t);
      if (end == TextEnd::kOpen && after >= t.deadline_ms) end = TextEnd::kDeadline;
      if (end != TextEnd::kOpen) HandOn(t, end);
    }
    std::erase_if(senders, [](const PushedText& t) { return t.fd < 0; });

    if (accepting && ready > 0 && polled.back().revents != 0) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int conn = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn >= 0) {
        backoff_ms = 0;
        accepted_.fetch_add(1);
        const size_t held = static_cast<size_t>(std::count_if(
            senders.begin(), senders.end(), [&](const PushedText& t) { return t.address == peer.sin_addr.s_addr; }));
        if (held < kMaxSendersPerAddress) {
          senders.push_back({conn, peer.sin_addr.s_addr, PeerText(peer), after + kMessageMs, {}, 0});
        } else {
          // A host that keeps reopening its connections is logged once per
          // deadline at most.
          ::close(conn);
          if (!refused_logged || after - refused_logged_at >= kMessageMs) {
            VMS_LOG(4, "Event sender %s dropped: its address holds %zu places already", PeerText(peer).c_str(), held);
            refused_logged = true;
            refused_logged_at = after;
          }
        }
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        // A failure that persists (no descriptors left) leaves the connection
        // pending, so the listener stays readable: retrying at once would spin
        // and flood the log. Log the first failure and wait ever longer,
        // serving the senders already in meanwhile.
        accept_failures_.fetch_add(1);
        if (backoff_ms == 0) VMS_LOG(4, "Create recv socket failed.");
        backoff_ms = backoff_ms == 0 ? kAcceptBackoffFirstMs : std::min(backoff_ms * 2, kAcceptBackoffMaxMs);
        retry_at = after + backoff_ms;
      }
    }
  }
  // Stopped: texts still open are not handed on.
  for (PushedText& t : senders) ::close(t.fd);
  ::close(listener);
  listen_fd_ = -1;
  port_.store(0);
  return nullptr;
}

// ---- alarm report thread -------------------------------------------------

CAlarmReportThreadYAPI* CAlarmReportThreadYAPI::Start() {
  return start_instance(g_alarm_thread, "Alarm report Thread not start");
}

CAlarmReportThreadYAPI::~CAlarmReportThreadYAPI() { Kill(); }

int CAlarmReportThreadYAPI::PushAlarm(const tagSURVMSAlarmReport& record) {
  CWriteLockGuard g(&lock_);
  if (!cb_ || queue_.size() >= kMaxQueued) {
    dropped_.fetch_add(1);
    return 0;
  }
  queue_.push_back(record);
  return 0;
}

void CAlarmReportThreadYAPI::SetCallBack(SURVMS_AlarmCallBack cb, void* user_data) {
  CWriteLockGuard g(&lock_);
  cb_ = cb;
  user_data_ = user_data;
}

size_t CAlarmReportThreadYAPI::Queued() {
  CWriteLockGuard g(&lock_);
  return queue_.size();
}

void* CAlarmReportThreadYAPI::Thread() {
  pelora::set_thread_name("vms_alarm_rpt");
  // The copy handed to the callback lives here, not on every round's stack.
  auto copy = std::make_unique<tagSURVMSAlarmReport>();
  while (ShouldRun()) {
    SURVMS_AlarmCallBack cb = nullptr;
    void* user = nullptr;
    {
      CWriteLockGuard g(&lock_);
      if (cb_ && !queue_.empty()) {
        *copy = queue_.front();
        queue_.pop_front();
        cb = cb_;
        user = user_data_;
      }
    }
    // Called with no lock held, so the callback may push again.
    if (cb) cb(copy.get(), nullptr, sizeof(tagSURVMSAlarmReport), user);
    WaitStop(kPollMs);
  }
  return nullptr;
}

// ---- exception thread ----------------------------------------------------

CExceptionThreadYAPI* CExceptionThreadYAPI::Start() {
  return start_instance(g_exception_thread, "Exception Thread not start");
}

CExceptionThreadYAPI::~CExceptionThreadYAPI() { Kill(); }

int CExceptionThreadYAPI::SetCallBack(SURVMS_ExceptionCallBack cb, void* user_data) {
  CWriteLockGuard g(&lock_);
  cb_ = cb;
  user_data_ = user_data;
  return 0;
}

int CExceptionThreadYAPI::PushException(uintptr_t handle, int32_t code) {
  if (handle == 0) return 0;
  CWriteLockGuard g(&lock_);
  queue_.push_back({handle, code});
  return 0;
}

size_t CExceptionThreadYAPI::Queued() {
  CWriteLockGuard g(&lock_);
  return queue_.size();
}

void* CExceptionThreadYAPI::Thread() {
  pelora::set_thread_name("vms_exception");
  while (ShouldRun()) {
    SURVMS_ExceptionCallBack cb = nullptr;
    void* user = nullptr;
    Entry e{};
    {
      CWriteLockGuard g(&lock_);
      if (cb_ && !queue_.empty()) {
        e = queue_.front();
        queue_.pop_front();
        cb = cb_;
        user = user_data_;
      }
    }
    if (cb) cb(e.handle, e.code, nullptr, user);
    WaitStop(kPollMs);
  }
  return nullptr;
}

}  // namespace ns_NetSDK
