// The VMS SDK's three process-wide event threads.
//
//  - CEventServerThreadYAPI: a TCP listener on the first free port of the
//    "vmssdk.event" range (52000..52998 by default) where servers push event
//    texts; each text goes to the event-message callback (SURVMS_AlarmMsgCB
//    once the SDK is up). Any host of the network can connect, so one poll
//    loop reads a bounded number of senders side by side, each with a
//    deadline for its whole text: a sender that stalls or trickles holds
//    only its own place, for a bounded time, and one address holds only a
//    few places however many connections it opens.
//  - CAlarmReportThreadYAPI: hands queued alarm records to its callback.
//  - CExceptionThreadYAPI: hands queued (handle, code) pairs to the app's
//    exception callback.
// Producers only queue; callbacks run on the two report threads, one record
// per 30 ms poll. The SDK creates each once and keeps it for the process,
// starting its thread again at an initialisation after a clean-up; the loops
// stop when their owner kills them, so a destroyed object never leaves its
// thread behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "common/port_range.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/base/jthread.h"

namespace ns_NetSDK {

// The event-message callback: the received text (NUL-terminated).
using EventMsgCallBack = int (*)(const char* text);
// Stores the callback process-wide, replacing any earlier one. Returns 0.
int SetEventServerCallBack(EventMsgCallBack cb);

// Ports the event server tries, first to last.
pelora::PortRange EventServerPortRange();

class CEventServerThreadYAPI : public JThread {
 public:
  static constexpr size_t kMaxText = 0xfffe;  // longer texts are cut there
  // From its accept, a sender has this long to send its text and close; a
  // text still open then is handed on as it stands and the sender dropped.
  static constexpr int64_t kMessageMs = 5000;
  // Senders read at once; further ones wait in the listen backlog, at most
  // one deadline, until a place is free.
  static constexpr size_t kMaxSenders = 16;
  // Places one sender address may hold at once: a host that opens connection
  // after connection must not keep every other server's alarms out.
  static constexpr size_t kMaxSendersPerAddress = 4;
  static constexpr int kBacklog = 100;
  // Waits after failed accepts in a row: the first, doubled up to the last.
  static constexpr int64_t kAcceptBackoffFirstMs = 100;
  static constexpr int64_t kAcceptBackoffMaxMs = 2000;

  // Why the listener could not be opened (besides JThread::Start's codes).
  static constexpr int kErrSocket = -10;
  static constexpr int kErrBind = -11;  // no port of the range was free
  static constexpr int kErrListen = -12;

  // The process's instance, created on the first call; whenever its thread
  // is not running, StartListening runs. A failed start is logged and the
  // instance returned all the same: IsRunning() and LastStartResult() tell.
  static CEventServerThreadYAPI* Start();

  CEventServerThreadYAPI() = default;
  ~CEventServerThreadYAPI() override;

  // Binds the first free port of the range and listens there before the
  // thread that serves it starts, so the caller learns at once whether
  // pushed events can arrive: kOk, kErrSocket, kErrBind, kErrListen, or a
  // code of JThread::Start.
  int StartListening();
  int LastStartResult() const { return last_start_.load(); }
  // Whether `code` (a LastStartResult) says the listener could not be opened.
  static bool IsListenerError(int code) { return code == kErrSocket || code == kErrBind || code == kErrListen; }

  // The port the listener bound; 0 before it did (or when it could not),
  // and again once the thread ended.
  uint16_t GetListenPort() const { return port_.load(); }
  // Connections accepted so far, and accepts that failed.
  uint64_t Accepted() const { return accepted_.load(); }
  uint64_t AcceptFailures() const { return accept_failures_.load(); }

 protected:
  // Serves the listener StartListening opened, and closes it at the end; a
  // thread started without one ends at once.
  void* Thread() override;

 private:
  int OpenListener();

  int listen_fd_ = -1;  // set before the thread starts, closed by it at its end
  std::atomic<int> last_start_{kOk};
  std::atomic<uint16_t> port_{0};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> accept_failures_{0};
};

class CAlarmReportThreadYAPI : public JThread {
 public:
  static constexpr int64_t kPollMs = 30;
  // Records kept at most while a callback is set; more are dropped.
  static constexpr size_t kMaxQueued = 1024;

  static CAlarmReportThreadYAPI* Start();

  CAlarmReportThreadYAPI() = default;
  ~CAlarmReportThreadYAPI() override;

  // Queues a copy. While no callback is set nobody could ever take the record,
  // so it is dropped and counted; a full queue drops the new record too.
  int PushAlarm(const tagSURVMSAlarmReport& record);
  // Inside the SDK only: the interface offers no way to set it.
  void SetCallBack(SURVMS_AlarmCallBack cb, void* user_data);
  size_t Queued();
  uint64_t Dropped() const { return dropped_.load(); }

 protected:
  void* Thread() override;

 private:
  SURVMS_AlarmCallBack cb_ = nullptr;
  void* user_data_ = nullptr;
  CRWLock lock_;  // the queue and the callback pair
  std::deque<tagSURVMSAlarmReport> queue_;
  std::atomic<uint64_t> dropped_{0};
};

class CExceptionThreadYAPI : public JThread {
 public:
  static constexpr int64_t kPollMs = 30;

  static CExceptionThreadYAPI* Start();

  CExceptionThreadYAPI() = default;
  ~CExceptionThreadYAPI() override;

  int SetCallBack(SURVMS_ExceptionCallBack cb, void* user_data);
  // A null handle is dropped.
  int PushException(uintptr_t handle, int32_t code);
  size_t Queued();

 protected:
  void* Thread() override;

 private:
  struct Entry {
    uintptr_t handle;
    int32_t code;
  };
  SURVMS_ExceptionCallBack cb_ = nullptr;
  void* user_data_ = nullptr;
  CRWLock lock_;
  std::deque<Entry> queue_;
};

}  // namespace ns_NetSDK
