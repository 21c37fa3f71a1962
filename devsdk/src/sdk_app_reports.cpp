#include "devsdk/src/sdk_app_reports.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/thread_name.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_worker.h"

namespace {

// A report copied out of whatever noticed it, so that the callback can run
// after that thread let go of its locks and records.
struct AppReport {
  bool bAlarm = false;
  int32_t lType = 0;  // exception reports
  int32_t lUserID = 0;
  int32_t lHandle = 0;           // the stream handle or the channel
  tagSYRVEXAlarmInfo stAlarm{};  // alarm reports
};

struct Reports {
  SdkWorker worker;
  // Under worker.mu: the queue, whether reports are taken, and how many
  // were queued and how many are done with (delivered or dropped).
  std::deque<AppReport> queue;
  bool bOpen = false;
  uint64_t u64Queued = 0;
  uint64_t u64Done = 0;
  std::condition_variable doneCv;
};

// Never destroyed: a context that is never freed (the SDK's own case) keeps
// the thread waiting on this state until the process ends.
Reports& g_state = *new Reports;
thread_local bool t_bReportThread = false;

void deliver(const AppReport& stReport) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return;
  if (stReport.bAlarm) {
    SYRVEX_AlarmMessCB pfn = pstCtx->gpfAlarmTrapCallBack.load();
    tagSYRVEXAlarmInfo stInfo = stReport.stAlarm;  // the callback may write into its copy
    if (pfn != nullptr) pfn(stReport.lUserID, stReport.lHandle, &stInfo, sizeof(stInfo));
  } else {
    SYRVEX_ExceptionCB pfn = pstCtx->pfnExceptionCB.load();
    if (pfn != nullptr) pfn(stReport.lType, stReport.lUserID, stReport.lHandle, pstCtx->pExceptionUser.load());
  }
}

void* report_proc(void*) {
  pelora::set_thread_name("__SdkReportProc");
  t_bReportThread = true;
  for (;;) {
    AppReport stReport;
    {
      std::unique_lock<std::mutex> lk(g_state.worker.mu);
      g_state.worker.stopCv.wait(lk, [] { return g_state.worker.StopAsked() || !g_state.queue.empty(); });
      if (g_state.worker.StopAsked()) break;
      stReport = g_state.queue.front();
      g_state.queue.pop_front();
    }
    deliver(stReport);  // no lock of ours held: the callback may call anything
    {
      std::lock_guard<std::mutex> lk(g_state.worker.mu);
      ++g_state.u64Done;
    }
    g_state.doneCv.notify_all();
  }
  return nullptr;
}

void queue(const AppReport& stReport) {
  {
    std::lock_guard<std::mutex> lk(g_state.worker.mu);
    if (!g_state.bOpen) return;
    g_state.queue.push_back(stReport);
    ++g_state.u64Queued;
  }
  g_state.worker.stopCv.notify_all();
}

}  // namespace

extern "C" {

uint32_t SDK_StartAppReports(void) {
  const bool bStarted = g_state.worker.Start(report_proc, [] { g_state.bOpen = true; });
  if (!bStarted) {
    std::lock_guard<std::mutex> lk(g_state.worker.mu);
    g_state.bOpen = false;
  }
  return bStarted ? 0 : 25;
}

uint32_t SDK_StopAppReports(void) {
  if (t_bReportThread) return 25;
  {
    std::lock_guard<std::mutex> lk(g_state.worker.mu);
    g_state.bOpen = false;
  }
  g_state.worker.Stop();
  {
    std::lock_guard<std::mutex> lk(g_state.worker.mu);
    g_state.u64Done += g_state.queue.size();
    g_state.queue.clear();
  }
  g_state.doneCv.notify_all();
  return 0;
}

void SDK_ReportException(int32_t lType, int32_t lUserID, int32_t lHandle) {
  AppReport stReport;
  stReport.lType = lType;
  stReport.lUserID = lUserID;
  stReport.lHandle = lHandle;
  queue(stReport);
}

void SDK_ReportAlarm(int32_t lUserID, int32_t lChannel, const tagSYRVEXAlarmInfo* pstInfo) {
  if (pstInfo == nullptr) return;
  AppReport stReport;
  stReport.bAlarm = true;
  stReport.lUserID = lUserID;
  stReport.lHandle = lChannel;
  stReport.stAlarm = *pstInfo;
  queue(stReport);
}

int32_t SDK_WaitAppReports(int64_t s64TimeoutMs) {
  if (t_bReportThread) return 0;
  std::unique_lock<std::mutex> lk(g_state.worker.mu);
  const uint64_t u64Target = g_state.u64Queued;
  const bool bDone = g_state.doneCv.wait_for(lk, std::chrono::milliseconds(s64TimeoutMs),
                                             [&] { return g_state.u64Done >= u64Target; });
  return bDone ? 1 : 0;
}

}  // extern "C"
