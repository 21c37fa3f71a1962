/*
 * Delivers player report messages on a background thread: Report_SendMsg copies a
 * PLAYER_REPORT_MSG_S into a packet queue, and Report_Thread drains it in rounds 40 ms apart,
 * passing each message to the callback from Report_SetCallback, except port-free messages, which
 * go to Player_FinishDeferredFree. Report_Init rebuilds the queue and starts the thread, stopping
 * any earlier thread first; Report_Stop clears the running flag and joins. All calls share one
 * process-wide context reached through ctx().
 */
#include "player/core/com_report.h"

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/thread_name.h"
#include "player/base/player_runtime.h"
#include "player/core/module_queue.h"
#include "player/core/player_manager.h"

namespace {

struct ReportContext {
  pthread_t thread{};
  bool has_thread = false;
  std::atomic<uint32_t> running{0};
  PACKET_QUEUE_S queue;
  std::atomic<PLAYER_REPORT_CB> callback{nullptr};
  std::mutex wake_mu;
  std::condition_variable wake_cv;
};

ReportContext& ctx() {
  static ReportContext* c = new ReportContext;  // lives with the process
  return *c;
}

}  // namespace

uint32_t Report_Init() {
  ReportContext& c = ctx();
  // The old thread is stopped before its queue is destroyed, so it cannot read a freed queue.
  if (c.has_thread) Report_Stop();
  QUEUE_DestroyPacketBuffer(&c.queue);
  uint32_t rc = QUEUE_InitPacketBuffer(&c.queue, 276, 256);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Report_Init fail, QUEUE_InitPacketBuffer failed, size:%d, num:%d ", 276, 256);
  } else {
    c.running.store(1);
    if (QDRP_SDK_thr_create(Report_Thread, &c, 0, 0, 0, &c.thread) == 0) {
      c.has_thread = true;
      return 0;
    }
    PLAYER_LOG(PLAYER_LOG_ERROR, "Report_Init fail, QDRP_SDK_thr_create fail");
    rc = 8;
  }
  // Both failure paths end with no thread and no queue; rc is the queue's error, or 8 when the
  // thread did not start.
  c.running.store(0);
  QUEUE_DestroyPacketBuffer(&c.queue);
  c.has_thread = false;
  return rc;
}

uint32_t Report_SendMsg(uint32_t port, const PLAYER_REPORT_MSG_S* msg) {
  if (!msg) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Report Info is null", static_cast<int>(port));
    return 2;
  }
  // The whole message is queued; a queue error is logged and returned to the caller.
  const uint32_t rc = QUEUE_AddPacket(reinterpret_cast<const uint8_t*>(msg), sizeof *msg, &ctx().queue);
  if (rc != 0)
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Report_SendMsg fail, QUEUE_AddPacket fail, error(0x%x)",
               static_cast<int>(port), rc);
  return rc;
}

uint32_t Report_GetMsg(uint32_t* type, const uint8_t** msg) {
  uint8_t* data = nullptr;
  uint32_t len = 0;
  const uint32_t rc = QUEUE_GetPacket(&ctx().queue, &data, &len);
  if (rc != 0) return rc;
  // Returns 1 for an entry longer than a message or shorter than its 4-byte type; the type is
  // copied out because the queue data need not be aligned, and msg points into queue storage past
  // it.
  if (len > sizeof(PLAYER_REPORT_MSG_S) || len < 4) return 1;
  std::memcpy(type, data, 4);
  *msg = data + 4;
  return 0;
}

void Report_SetCallback(PLAYER_REPORT_CB cb) { ctx().callback.store(cb); }

void Report_Stop() {
  ReportContext& c = ctx();
  // Returns at once without a thread, so Stop before Init or a second Stop does nothing.
  if (!c.has_thread) return;
  {
    // Under the wait's mutex, so the stop cannot fall between the thread's
    // look at the flag and its wait.
    std::lock_guard<std::mutex> lock(c.wake_mu);
    c.running.store(0);
  }
  c.wake_cv.notify_all();
  QDRP_SDK_thr_join(c.thread);
  c.has_thread = false;
}

void* Report_Thread(void* arg) {
  pelora::set_thread_name("PlayerReport");
  ReportContext& c = *static_cast<ReportContext*>(arg);
  while (c.running.load()) {
    uint32_t type = 0;
    const uint8_t* msg = nullptr;
    uint32_t rc;
    // Every queued message is drained before waiting; an error other than 1 ends this round.
    while ((rc = Report_GetMsg(&type, &msg)) != QUEUE_ERR_EMPTY) {
      if (rc == 1) continue;  // a bad entry is skipped
      if (rc != 0) break;
      if (type == PLAYER_REPORT_PORT_FREE) {
        uint32_t port_and_serial[2];
        // The payload starts with two uint32 values, port then serial.
        std::memcpy(port_and_serial, msg, sizeof port_and_serial);
        Player_FinishDeferredFree(port_and_serial[0], port_and_serial[1]);
        continue;
      }
      // The callback is loaded per message, so a change applies from the next one; with none set
      // the message is dropped.
      if (PLAYER_REPORT_CB cb = c.callback.load()) cb(type, msg);
    }
    // A polling interval, not a time-out: real time, woken early by Stop.
    std::unique_lock<std::mutex> lock(c.wake_mu);
    // The predicate lets Stop's notify end the wait early instead of after 40 ms.
    c.wake_cv.wait_for(lock, std::chrono::milliseconds(40), [&] { return c.running.load() == 0; });
  }
  return nullptr;
}
