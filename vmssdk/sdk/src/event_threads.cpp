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
#include <cstring>
#include <mutex>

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

CEventServerThreadYAPI::CEventServerThreadYAPI() : buffer_(new char[kBufferSize]) {}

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
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  const int fd = listen_fd_;
  if (fd < 0) return nullptr;
  int64_t backoff_ms = 0;  // 0 while accepting works
  while (ShouldRun()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;  // looks at the stop flag between waits
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // A failure that persists (no descriptors left) leaves the connection
      // pending, so the listener stays readable: retrying at once would spin
      // and flood the log. Log the first failure and wait ever longer.
      accept_failures_.fetch_add(1);
      if (backoff_ms == 0) VMS_LOG(4, "Create recv socket failed.");
      backoff_ms = backoff_ms == 0 ? kAcceptBackoffFirstMs : std::min(backoff_ms * 2, kAcceptBackoffMaxMs);
      WaitStop(backoff_ms);
      continue;
    }
    backoff_ms = 0;
    accepted_.fetch_add(1);
    Serve(conn);
    ::close(conn);
  }
  ::close(fd);
  listen_fd_ = -1;
  port_.store(0);
  return nullptr;
}

void CEventServerThreadYAPI::Serve(int conn) {
  char* buf = buffer_.get();
  std::memset(buf, 0, kBufferSize);
  size_t have = 0;
  const size_t limit = kBufferSize - 1;  // the byte after the text stays 0
  int64_t idle_from = pelora::clock().now_ms();
  while (have < limit && ShouldRun()) {
    const int64_t left = idle_from + kIdleMs - pelora::clock().now_ms();
    if (left <= 0) break;  // 5 s without data
    pollfd p{conn, POLLIN, 0};
    const int r = ::poll(&p, 1, poll_slice_ms(left));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = ::recv(conn, buf + have, limit - have, 0);
    if (n <= 0) break;  // closed by the peer, or failed
    have += static_cast<size_t>(n);
    idle_from = pelora::clock().now_ms();
  }
  if (EventMsgCallBack cb = g_event_cb.load()) cb(buf);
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
