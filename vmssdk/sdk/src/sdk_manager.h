// The VMS SDK's manager: every logged-in session and open stream of the
// process, reached by handle, and the way the rest of the SDK queues alarms
// and exceptions for the app.
//
// Locks: the session lock guards the session map, the media lock the media
// map. The media lock is taken inside the session lock only to publish a
// stream (AddMediaOfSession), never the other way round. A map lock may be
// held while an object's count lock is taken (look-ups), never the other way
// round. A session's find-handle lock comes after the session lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/base/jthread.h"
#include "vmssdk/sdk/src/net_media.h"
#include "vmssdk/sdk/src/net_yapi.h"
#include "vmssdk/sdk/yapi/keepalive.h"

namespace ns_NetSDK {

class CAlarmReportThreadYAPI;
class CEventServerThreadYAPI;
class CExceptionThreadYAPI;

class CSDKManager {
 public:
  CSDKManager() : keepalive_thread(this) {}
  ~CSDKManager();
  CSDKManager(const CSDKManager&) = delete;
  CSDKManager& operator=(const CSDKManager&) = delete;

  // The process's manager (null until SURVMS_Init); never destroyed.
  static CSDKManager* Instance();
  static void SetInstance(CSDKManager* m);

  // The object with one reference added (under the map's read lock), or null.
  CNetYAPI* GetSession(uintptr_t user_handle);
  CNetMedia* GetMedia(uintptr_t play_handle);
  // Drop a look-up's reference; null is ignored.
  void ReleaseSession(CNetYAPI* session);
  void ReleaseMedia(CNetMedia* media);

  // The map takes over the object's first reference.
  void AddSession(CNetYAPI* session);
  void AddMedia(CNetMedia* media);
  // Publishes `media` only while the session of its user handle is in the
  // session map, checked and inserted in one step under the session lock:
  // a logout erases its session before it collects the session's streams, so
  // a stream opened across a logout is either collected by it or refused
  // here. False (the caller still owns `media`) when the session is gone.
  bool AddMediaOfSession(CNetMedia* media);
  // Erases the handle and hands back the map's reference, or null.
  CNetYAPI* RemoveSession(uintptr_t user_handle);
  CNetMedia* RemoveMedia(uintptr_t play_handle);
  // The session logged in with exactly this address text, port, user name
  // and password, or 0. Takes no reference.
  uintptr_t FindLoggedIn(const std::string& addr, int32_t port, const std::string& user,
                         const std::string& password);
  // Inserts `session` unless a matching one (as FindLoggedIn) is there, in
  // one step under the session lock. The handle that is in the map now;
  // when it is not `session`'s the caller still owns `session`.
  uintptr_t AddSessionUnique(CNetYAPI* session);
  size_t MediaCount();
  // Erases every stream of `user_handle` and hands back the map's references.
  std::vector<CNetMedia*> RemoveMediaOfUser(uintptr_t user_handle);

  // The stream whose RTSP session number is `session_id`, with a reference.
  CNetMedia* GetMediaBySessionID(uintptr_t session_id);
  // The play port of the open stream whose RTSP session number is
  // `session_id`; false when none is in the map.
  bool PortOfSession(uintptr_t session_id, uint32_t* port);
  // Runs `use` on the list behind a find handle in whichever session holds
  // it, under the session lock and that session's find-handle lock (see
  // CNetYAPI::UseQuery). False when no session holds the handle.
  bool UseQuery(uintptr_t find_handle, const std::function<bool(CBaseQuery*)>& use);

  int PushAlarm(const tagSURVMSAlarmReport* record);
  void SetExceptionCallBack(SURVMS_ExceptionCallBack cb, void* user_data);
  int ReportException(uintptr_t handle, int32_t code);

  CKeepAliveYAPI keepalive_thread;
  // Set by SURVMS_Init while the event server of an earlier init may be
  // handing alarms to the report thread: read and written whole.
  std::atomic<CExceptionThreadYAPI*> exception_thread{nullptr};
  std::atomic<CEventServerThreadYAPI*> event_server_thread{nullptr};
  std::atomic<CAlarmReportThreadYAPI*> alarm_report_thread{nullptr};

 private:
  std::map<uintptr_t, CNetMedia*> media_map_;
  CRWLock media_lock_;
  CRWLock session_lock_;
  std::map<uintptr_t, CNetYAPI*> session_map_;
};

// CSDKManager::UseQuery on the process's manager; false without one.
bool UseQueryByHandle(uintptr_t find_handle, const std::function<bool(CBaseQuery*)>& use);

}  // namespace ns_NetSDK
