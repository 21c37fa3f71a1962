/*
 * Keeps the process's sessions and streams in two handle maps, each keyed by the object's address
 * and guarded by its own lock, and hands out objects with a reference added so callers can use
 * them outside the lock. A caller gets an object from GetSession, GetMedia or GetMediaBySessionID
 * and returns it with ReleaseSession or ReleaseMedia, while Add and Remove move the map's own
 * reference in and out. Logins are kept unique by credentials, streams are published only under a
 * live session, and find handles are searched through every session. Alarms and exceptions go to
 * whichever worker thread objects are set and are dropped when none is.
 */
#include "vmssdk/sdk/src/sdk_manager.h"

#include <atomic>

#include "vmssdk/sdk/src/event_threads.h"

namespace ns_NetSDK {

namespace {
// Written by SetInstance with release and read with acquire, so a thread that sees the pointer
// also sees the constructed manager.
std::atomic<CSDKManager*> g_manager{nullptr};
}  // namespace

CSDKManager* CSDKManager::Instance() { return g_manager.load(std::memory_order_acquire); }
void CSDKManager::SetInstance(CSDKManager* m) { g_manager.store(m, std::memory_order_release); }

CSDKManager::~CSDKManager() {
  // Only managers of tests end; the process's one lives on. Each map owns one
  // reference of its objects. The keep-alive thread stops first: its set
  // holds plain pointers that stay valid only while the session map's
  // references do (a cycle takes its own reference from them), and its
  // reports come to this manager.
  keepalive_thread.Kill();
  // Releasing each map's reference deletes an object only when no call still holds one of its own.
  for (auto& [h, m] : media_map_) m->Release();
  for (auto& [h, s] : session_map_) s->Release();
}

CNetYAPI* CSDKManager::GetSession(uintptr_t user_handle) {
  CReadLockGuard g(&session_lock_);
  auto it = session_map_.find(user_handle);
  if (it == session_map_.end()) return nullptr;
  // The reference is added before the read lock is dropped. RemoveSession needs the write lock, so
  // the map's reference keeps the object alive until this one is in place.
  it->second->AddRef();
  return it->second;
}

CNetMedia* CSDKManager::GetMedia(uintptr_t play_handle) {
  CReadLockGuard g(&media_lock_);
  auto it = media_map_.find(play_handle);
  if (it == media_map_.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

void CSDKManager::ReleaseSession(CNetYAPI* session) {
  if (session) session->Release();
}

void CSDKManager::ReleaseMedia(CNetMedia* media) {
  if (media) media->Release();
}

void CSDKManager::AddSession(CNetYAPI* session) {
  CWriteLockGuard g(&session_lock_);
  session_map_[reinterpret_cast<uintptr_t>(session)] = session;
}

void CSDKManager::AddMedia(CNetMedia* media) {
  CWriteLockGuard g(&media_lock_);
  media_map_[reinterpret_cast<uintptr_t>(media)] = media;
}

bool CSDKManager::AddMediaOfSession(CNetMedia* media) {
  CReadLockGuard g(&session_lock_);
  // The session read lock stays held through AddMedia's media write lock; this is the one place
  // the two locks nest.
  if (session_map_.count(media->GetUserHandle()) == 0) return false;
  AddMedia(media);
  return true;
}

CNetYAPI* CSDKManager::RemoveSession(uintptr_t user_handle) {
  CWriteLockGuard g(&session_lock_);
  auto it = session_map_.find(user_handle);
  if (it == session_map_.end()) return nullptr;
  CNetYAPI* s = it->second;
  session_map_.erase(it);
  return s;
}

CNetMedia* CSDKManager::RemoveMedia(uintptr_t play_handle) {
  CWriteLockGuard g(&media_lock_);
  auto it = media_map_.find(play_handle);
  if (it == media_map_.end()) return nullptr;
  CNetMedia* m = it->second;
  media_map_.erase(it);
  return m;
}

namespace {
bool SameLogin(CNetYAPI* s, const std::string& addr, int32_t port, const std::string& user,
               const std::string& password) {
  return s->GetDevAddr() == addr && s->GetLoginPort() == port && s->GetUserName() == user &&
         s->GetPassword() == password;
}
}  // namespace

uintptr_t CSDKManager::FindLoggedIn(const std::string& addr, int32_t port, const std::string& user,
                                    const std::string& password) {
  CReadLockGuard g(&session_lock_);
  // Returns the first match in handle order. Credentials compare as exact text, so the same host
  // given once as a name and once as an address counts as two logins.
  for (auto& [h, s] : session_map_) {
    if (SameLogin(s, addr, port, user, password)) return h;
  }
  return 0;
}

uintptr_t CSDKManager::AddSessionUnique(CNetYAPI* session) {
  CWriteLockGuard g(&session_lock_);
  // Checked and inserted under one write lock, so two concurrent logins with the same credentials
  // end with one entry: the second caller gets the first's handle and still owns its own session.
  for (auto& [h, s] : session_map_) {
    if (SameLogin(s, session->GetDevAddr(), session->GetLoginPort(), session->GetUserName(),
                  session->GetPassword()))
      return h;
  }
  const uintptr_t handle = reinterpret_cast<uintptr_t>(session);
  session_map_[handle] = session;
  return handle;
}

size_t CSDKManager::MediaCount() {
  CReadLockGuard g(&media_lock_);
  return media_map_.size();
}

std::vector<CNetMedia*> CSDKManager::RemoveMediaOfUser(uintptr_t user_handle) {
  std::vector<CNetMedia*> taken;
  CWriteLockGuard g(&media_lock_);
  // erase returns the next iterator, so the loop never steps from an erased one.
  for (auto it = media_map_.begin(); it != media_map_.end();) {
    if (it->second->GetUserHandle() == user_handle) {
      taken.push_back(it->second);
      it = media_map_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

bool CSDKManager::PortOfSession(uintptr_t session_id, uint32_t* port) {
  CReadLockGuard g(&media_lock_);
  for (auto& [h, m] : media_map_) {
    // Only streams in open mode count; a stream in any other mode yields no port even when its
    // session number matches.
    if (m->GetPlayMode() == CNetMedia::kModeOpen && m->GetSessionID() == session_id) {
      *port = m->GetPort();
      return true;
    }
  }
  return false;
}

CNetMedia* CSDKManager::GetMediaBySessionID(uintptr_t session_id) {
  CReadLockGuard g(&media_lock_);
  for (auto& [h, m] : media_map_) {
    // Unlike PortOfSession, this ignores the play mode; the first stream in handle order with the
    // number wins.
    if (m->GetSessionID() == session_id) {
      m->AddRef();
      return m;
    }
  }
  return nullptr;
}

bool CSDKManager::UseQuery(uintptr_t find_handle, const std::function<bool(CBaseQuery*)>& use) {
  CReadLockGuard g(&session_lock_);
  // Each session's UseQuery takes its find-handle lock inside this session lock, the order the
  // header fixes; the search stops at the first session that holds the handle.
  for (auto& [h, s] : session_map_) {
    if (s->UseQuery(find_handle, use)) return true;
  }
  return false;
}

int CSDKManager::PushAlarm(const tagSURVMSAlarmReport* record) {
  // The pointer is loaded once so the check and the push use the same thread object. A null record
  // or a missing report thread drops the alarm, and the result is 0 either way.
  CAlarmReportThreadYAPI* reports = alarm_report_thread.load();
  if (record && reports) reports->PushAlarm(*record);
  return 0;
}

void CSDKManager::SetExceptionCallBack(SURVMS_ExceptionCallBack cb, void* user_data) {
  if (CExceptionThreadYAPI* t = exception_thread.load()) t->SetCallBack(cb, user_data);
}

int CSDKManager::ReportException(uintptr_t handle, int32_t code) {
  // Without an exception thread the report is dropped; the result is 0 either way.
  if (CExceptionThreadYAPI* t = exception_thread.load()) t->PushException(handle, code);
  return 0;
}

bool UseQueryByHandle(uintptr_t find_handle, const std::function<bool(CBaseQuery*)>& use) {
  CSDKManager* m = CSDKManager::Instance();
  // False until SetInstance has stored a manager.
  return m && m->UseQuery(find_handle, use);
}

}  // namespace ns_NetSDK
