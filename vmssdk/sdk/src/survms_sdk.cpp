// The frame around the SURVMS_ interface: last error, log, exception
// callback, the internal stream-status and event-message callbacks, start-up.
#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/redact.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/event_parser.h"
#include "vmssdk/sdk/src/event_threads.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/src/survms_frame.h"
#include "vmssdk/sdk/src/survms_log.h"

using namespace ns_NetSDK;

namespace {

std::atomic<int32_t> g_last_error{0};

std::mutex g_log_file_mu;
std::string g_log_file;

// Serialises SURVMS_Init: two first calls at once create one manager.
std::mutex g_init_mu;
bool g_curl_ready = false;

constexpr size_t kLogChars = 510;

// The SDK's threads run for the whole process; at exit they are stopped and
// joined before the statics they use (the clock, the log name) go away.
void stop_threads_at_exit() {
  CSDKManager* m = CSDKManager::Instance();
  if (!m) return;
  m->keepalive_thread.Kill();
  if (auto* t = m->event_server_thread.load()) t->Kill();
  if (auto* t = m->alarm_report_thread.load()) t->Kill();
  if (auto* t = m->exception_thread.load()) t->Kill();
}

}  // namespace

namespace ns_NetSDK {

void SetLastError(int32_t code) { g_last_error.store(code, std::memory_order_relaxed); }

bool CheckParam(const void* p, const char* name) {
  if (p) return true;
  VMS_LOG(4, "Invalid param, %s : %p", name, p);
  SetLastError(SURVMS_ERR_INVALID_PARAM);
  return false;
}

// A fixed-size text field up to its NUL, never past its end.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string LogFileName() {
  std::lock_guard<std::mutex> lk(g_log_file_mu);
  return g_log_file;
}

int32_t StreamStatusToException(int status) {
  return status >= 0 && status <= 5 ? SURVMS_EXCEPTION_STREAM_BASE + status : SURVMS_EXCEPTION_STREAM_OTHER;
}

}  // namespace ns_NetSDK

extern "C" {

int32_t SURVMS_GetLastError(void) { return g_last_error.load(std::memory_order_relaxed); }

void SURVMS_SetLogFile(const char* name) {
  if (!name) return;
  std::lock_guard<std::mutex> lk(g_log_file_mu);
  if (g_log_file.empty()) g_log_file = name;
}

void SURVMS_WriteLog(int level, const char* file, int line, int module, const char* fmt, ...) {
  if (!fmt) return;
  char buf[512] = {};
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, kLogChars + 1, fmt, ap);
  va_end(ap);
  // Credentials in URLs and Authorization lines never reach the output.
  std::string text = pelora::redact_secrets(buf);
  if (text.size() > kLogChars) text.resize(kLogChars);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
}

SURVMS_BOOL SURVMS_SetExceptionCallBack(SURVMS_ExceptionCallBack cb, void* user_data) {
  CSDKManager* m = CSDKManager::Instance();
  if (!m) {
    VMS_LOG(4, "SDK not initialised");
    SetLastError(-1);
    return FALSE;
  }
  m->SetExceptionCallBack(cb, user_data);
  return TRUE;
}

void SURVMS_StreamStatusCB(uintptr_t session_id, int status) {
  CSDKManager* m = CSDKManager::Instance();
  CNetMedia* media = m ? m->GetMediaBySessionID(session_id) : nullptr;
  if (!media) {
    VMS_LOG(4, "Not find the session, session ID : %d", static_cast<int>(session_id));
    return;
  }
  m->ReportException(reinterpret_cast<uintptr_t>(media), StreamStatusToException(status));
  m->ReleaseMedia(media);
}

int SURVMS_AlarmMsgCB(const char* text) {
  if (!text) {
    VMS_LOG(4, "Alarm Msg invalid, pszBuf : %p", static_cast<const void*>(text));
    return 0;
  }
  tagSURVMSAlarmReport record;
  std::memset(&record, 0, sizeof record);
  if (ParseEventMessage(text, &record) != 0) {
    VMS_LOG(4, "Analyze event message failed");
    return 0;
  }
  if (CSDKManager* m = CSDKManager::Instance()) m->PushAlarm(&record);
  return 0;
}

SURVMS_BOOL SURVMS_Init(void) {
  std::lock_guard<std::mutex> lk(g_init_mu);
  SURVMS_SetLogFile("survmssdk.log");
  CSDKManager* m = CSDKManager::Instance();
  if (!m) {
    m = new CSDKManager();
    CSDKManager::SetInstance(m);
    std::atexit(&stop_threads_at_exit);
  }
  // Each start returns the existing thread when there is one, and starts its
  // thread again when it does not run.
  CEventServerThreadYAPI* server = CEventServerThreadYAPI::Start();
  m->event_server_thread = server;
  if (!server->IsRunning()) {
    VMS_LOG(5, "Alarm event server thread not start");
    const bool no_port = CEventServerThreadYAPI::IsListenerError(server->LastStartResult());
    SetLastError(no_port ? SURVMS_ERR_EVENT_PORT : SURVMS_ERR_THREAD_START);
    return FALSE;
  }
  SetEventServerCallBack(&SURVMS_AlarmMsgCB);
  m->alarm_report_thread = CAlarmReportThreadYAPI::Start();
  if (!m->alarm_report_thread.load()->IsRunning()) {
    VMS_LOG(5, "Alarm report thread not start");
    SetLastError(SURVMS_ERR_THREAD_START);
    return FALSE;
  }
  if (!m->keepalive_thread.IsRunning() && m->keepalive_thread.Start() != JThread::kOk) {
    VMS_LOG(5, "Keep alive thread not start");
    SetLastError(SURVMS_ERR_THREAD_START);
    return FALSE;
  }
  m->exception_thread = CExceptionThreadYAPI::Start();
  if (!m->exception_thread.load()->IsRunning()) {
    VMS_LOG(5, "Exception thread not start");
    SetLastError(SURVMS_ERR_THREAD_START);
    return FALSE;
  }
  if (!g_curl_ready) {
    curl_global_init(CURL_GLOBAL_ALL);
    g_curl_ready = true;
  }
  InitMediaModule();
  return TRUE;
}

void SURVMS_Cleanup(void) {
  std::lock_guard<std::mutex> lk(g_init_mu);
  stop_threads_at_exit();
}

SURVMS_UserHandle SURVMS_Login(const tagSURVMSUserInfo* user, const tagSURVMSUserIPAddr* addr,
                               tagSURVMSSELogInfo* se_log) {
  if (!user) {
    VMS_LOG(4, "Invalid param, pstUserInfo : %p", static_cast<const void*>(user));
    SetLastError(SURVMS_ERR_INVALID_PARAM);
    return 0;
  }
  if (!addr) {
    VMS_LOG(4, "Invalid param, pstUserIPAddr : %p", static_cast<const void*>(addr));
    SetLastError(SURVMS_ERR_INVALID_PARAM);
    return 0;
  }
  if (!se_log) {
    VMS_LOG(4, "Invalid param, pstSELogInfo : %p", static_cast<const void*>(se_log));
    SetLastError(SURVMS_ERR_INVALID_PARAM);
    return 0;
  }
  CSDKManager* m = CSDKManager::Instance();
  if (!m) {
    VMS_LOG(4, "SDK not initialised");
    SetLastError(-1);
    return 0;
  }
  const std::string ip = FieldText(addr->ip, sizeof addr->ip);
  const std::string name = FieldText(user->user_name, sizeof user->user_name);
  const std::string password = FieldText(user->password, sizeof user->password);

  // Only the very same login is shared: another user name or password on
  // the same server is a session of its own.
  if (uintptr_t existing = m->FindLoggedIn(ip, addr->port, name, password)) {
    VMS_LOG(2, "The device is exist");
    return existing;
  }
  auto* session = new CNetYAPI();
  const int32_t ret = session->Login(ip, addr->port, name, password, se_log);
  if (ret != 0) {
    VMS_LOG(4, "login failed, IP : %s, retcode : %d", ip.c_str(), ret);
    session->Release();
    SetLastError(ret);
    return 0;
  }
  m->keepalive_thread.AddDevice(session);
  const uintptr_t handle = m->AddSessionUnique(session);
  if (handle != reinterpret_cast<uintptr_t>(session)) {
    // The same login finished first on another thread: keep that session.
    m->keepalive_thread.RemoveDevice(session);
    session->Logout();
    session->Release();
    VMS_LOG(2, "The device is exist");
  }
  return handle;
}

SURVMS_BOOL SURVMS_Logout(SURVMS_UserHandle user_id) {
  if (!user_id) {
    VMS_LOG(4, "Invalid param, lpUserID : %p", reinterpret_cast<void*>(user_id));
    SetLastError(SURVMS_ERR_INVALID_PARAM);
    return FALSE;
  }
  CSDKManager* m = CSDKManager::Instance();
  if (!m) {
    VMS_LOG(4, "SDK not initialised");
    SetLastError(-1);
    return FALSE;
  }
  // A running keep-alive cycle holds its own reference of the session.
  m->keepalive_thread.RemoveDevice(reinterpret_cast<CNetYAPI*>(user_id));
  // Session and streams leave the maps under the locks; closing them and the
  // logout request happen outside, so other calls never wait on the network.
  // The session goes first: from then on no new stream of it is published
  // (AddMediaOfSession), so collecting its streams afterwards misses none.
  CNetYAPI* session = m->RemoveSession(user_id);
  if (!session) {
    VMS_LOG(4, "Not find the device.");
    SetLastError(SURVMS_ERR_NO_SESSION);
    return FALSE;
  }
  for (CNetMedia* media : m->RemoveMediaOfUser(user_id)) {
    media->Close();
    m->ReleaseMedia(media);
  }
  session->CloseAllQueries();
  session->Logout();
  m->ReleaseSession(session);
  return TRUE;
}

}  // extern "C"
