// The query-list, record-search, alarm-log and PTZ calls of the SURVMS_
// interface.
#include <algorithm>
#include <cstring>
#include <string>

#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/query_list.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/src/survms_frame.h"
#include "vmssdk/sdk/src/survms_log.h"

using namespace ns_NetSDK;

namespace {

// Looks the session up with a reference that goes on every way out.
class SessionRef {
 public:
  // The constructor sets SURVMS_ERR_NO_SESSION itself when the lookup fails, including when there
  // is no manager yet, so callers only return on a false test.
  explicit SessionRef(uintptr_t user_id) {
    manager_ = CSDKManager::Instance();
    session_ = manager_ ? manager_->GetSession(user_id) : nullptr;
    if (!session_) {
      VMS_LOG(4, "Not find the device");
      SetLastError(SURVMS_ERR_NO_SESSION);
    }
  }
  // The reference from GetSession is released only when the lookup succeeded, on every way out of
  // the caller's scope.
  ~SessionRef() {
    if (session_) manager_->ReleaseSession(session_);
  }
  SessionRef(const SessionRef&) = delete;
  SessionRef& operator=(const SessionRef&) = delete;
  // This is only usable after the bool test passed; otherwise it yields null.
  CNetYAPI* operator->() const { return session_; }
  explicit operator bool() const { return session_ != nullptr; }

 private:
  CSDKManager* manager_ = nullptr;
  CNetYAPI* session_ = nullptr;
};

bool CheckUser(uintptr_t user_id) { return CheckParam(reinterpret_cast<void*>(user_id), "lpUserID"); }

// Creates a list of kind `List`, fills it through `fill` (the session and
// the list) and hands it to the session's find-handle map.
template <class List, class Fill>
SURVMS_FindHandle FindList(uintptr_t user_id, const char* fail_text, Fill fill) {
  // An unknown session returns 0 here, and SessionRef has already stored the last error.
  SessionRef session(user_id);
  if (!session) return 0;
  // The new list belongs to this function until AddQuery. On a failed fill it is deleted, so no
  // handle to it ever escapes.
  auto* list = new List();
  const int32_t ret = fill(session, list);
  if (ret != 0) {
    delete list;
    VMS_LOG(4, "%s, retcode : %d", fail_text, ret);
    SetLastError(ret);
    return 0;
  }
  // From here the session holds the list, and the handle given out is the list's own address.
  session->AddQuery(list);
  return reinterpret_cast<SURVMS_FindHandle>(list);
}

// Hands out the first record of the `List` behind `find` through `put`,
// holding the list while it does.
template <class List, class Put>
SURVMS_BOOL FindNext(uintptr_t find, const void* out, const char* out_name, Put put) {
  // Both the find handle and the caller's output pointer must be non-null before any lookup
  // happens.
  if (!CheckParam(reinterpret_cast<void*>(find), "lpFindHandle") || !CheckParam(out, out_name)) return FALSE;
  // The outcome stays kNoList when the handle names no query, or names a list of another kind,
  // because the callback then never sets it.
  enum { kNoList, kEnd, kDelivered } outcome = kNoList;
  size_t left = 0;
  // The callback returns false on every path, which leaves the list in place; FindClose returns
  // true from the same callback to close a list.
  UseQueryByHandle(find, [&](CBaseQuery* q) {
    auto* list = dynamic_cast<List*>(q);
    if (!list) return false;
    typename List::Record record;
    // TakeFirst fails once the list is drained. The size is copied out only for the log line, so
    // it is read while the list is still held.
    if (!list->TakeFirst(record)) {
      outcome = kEnd;
      left = list->Size();
      return false;
    }
    // The record is written to the caller's buffer before TRUE is returned, so the output is only
    // touched on success.
    put(record);
    outcome = kDelivered;
    return false;
  });
  switch (outcome) {
    case kDelivered:
      return TRUE;
    case kEnd:
      VMS_LOG(4, "Find end, list size : %d", static_cast<int>(left));
      break;
    case kNoList:
      VMS_LOG(4, "This handle not exist");
      break;
  }
  // An exhausted list and an unknown or mismatched handle both end with SURVMS_ERR_LIST_END.
  SetLastError(SURVMS_ERR_LIST_END);
  return FALSE;
}

// Removes and frees the `List` behind `find`. A handle no session holds is
// closed already: TRUE.
template <class List>
SURVMS_BOOL FindClose(uintptr_t find) {
  if (!CheckParam(reinterpret_cast<void*>(find), "lpFindHandle")) return FALSE;
  bool other_kind = false;
  // The callback returns true only for a list of this kind. If no session has the handle, the
  // callback never runs, other_kind stays false and the result is TRUE.
  UseQueryByHandle(find, [&](CBaseQuery* q) {
    if (dynamic_cast<List*>(q)) return true;
    other_kind = true;
    return false;
  });
  if (other_kind) {
    VMS_LOG(4, "This handle not exist");
    SetLastError(SURVMS_ERR_LIST_END);
    return FALSE;
  }
  return TRUE;
}

// A plain struct assignment. Callers ignore the TRUE it returns.
template <class T>
SURVMS_BOOL CopyOut(T* out, const T& record) {
  *out = record;
  return TRUE;
}

}  // namespace

extern "C" {

// dev_type is cast to int32_t as it stands, so values above INT32_MAX arrive negative.
SURVMS_FindHandle SURVMS_FindDevInfoList(SURVMS_UserHandle user_id, uint32_t dev_type) {
  if (!CheckUser(user_id)) return 0;
  return FindList<CDevInfoQueryList>(user_id, "Find device list failed", [&](SessionRef& s, CDevInfoQueryList* l) {
    return s->GetDevInfoList(static_cast<int32_t>(dev_type), l);
  });
}

// This pairs with SURVMS_FindDevInfoList. Each call consumes one record, until
// SURVMS_ERR_LIST_END.
SURVMS_BOOL SURVMS_FindNextDevInfo(SURVMS_FindHandle find, tagSURVMSDevBasicInfo* info) {
  return FindNext<CDevInfoQueryList>(find, info, "pstDevBasicInfo",
                                     [&](const tagSURVMSDevBasicInfo& r) { CopyOut(info, r); });
}

SURVMS_BOOL SURVMS_FindCloseDevInfo(SURVMS_FindHandle find) { return FindClose<CDevInfoQueryList>(find); }

SURVMS_FindHandle SURVMS_FindOrgInfoList(SURVMS_UserHandle user_id, uint32_t org_id) {
  if (!CheckUser(user_id)) return 0;
  return FindList<COrgQueryList>(user_id, "Find device list failed", [&](SessionRef& s, COrgQueryList* l) {
    return s->GetOrgInfoList(static_cast<int32_t>(org_id), l);
  });
}

// Org lists are read the same way, one record per call, out of an org find handle.
SURVMS_BOOL SURVMS_FindNextOrgInfo(SURVMS_FindHandle find, tagSURVMSOrgInfo* info) {
  return FindNext<COrgQueryList>(find, info, "pstOrgInfo", [&](const tagSURVMSOrgInfo& r) { CopyOut(info, r); });
}

SURVMS_FindHandle SURVMS_FindDevChnList(SURVMS_UserHandle user_id, uint32_t dev_id, uint32_t chl_type) {
  if (!CheckUser(user_id)) return 0;
  // dev_id and chl_type both go to the session as int32_t.
  return FindList<CDevChnQueryList>(user_id, "Get Channel Info List failed", [&](SessionRef& s, CDevChnQueryList* l) {
    return s->GetDevChnList(static_cast<int32_t>(dev_id), static_cast<int32_t>(chl_type), l);
  });
}

SURVMS_BOOL SURVMS_FindNextDevChn(SURVMS_FindHandle find, tagSURVMSDevChnInfo* info) {
  return FindNext<CDevChnQueryList>(find, info, "pstDevChnInfo",
                                    [&](const tagSURVMSDevChnInfo& r) { CopyOut(info, r); });
}

SURVMS_BOOL SURVMS_FindCloseDevChn(SURVMS_FindHandle find) { return FindClose<CDevChnQueryList>(find); }

SURVMS_FindHandle SURVMS_FindFileList(SURVMS_UserHandle user_id, const tagSURVMSFindCond* cond) {
  if (!CheckUser(user_id) || !CheckParam(cond, "pstFindCond")) return 0;
  return FindList<CRecordQueryList>(user_id, "fild Record Files failed",
                                    [&](SessionRef& s, CRecordQueryList* l) { return s->FindRecordFiles(*cond, l); });
}

SURVMS_BOOL SURVMS_FindNextFile(SURVMS_FindHandle find, tagSURVMSFindData* data) {
  // record_type is cut to its low 8 bits. A 10-character name copies 10 bytes with a NUL at index
  // 10; a longer name stops at the field size minus one.
  return FindNext<CRecordQueryList>(find, data, "pstFindData", [&](const CRecordElement& r) {
    data->begin_time = r.begin_time;
    data->end_time = r.end_time;
    data->record_type = static_cast<uint8_t>(r.record_type);
    // At most 255 characters, always terminated.
    const size_t n = std::min(r.file_name.size(), sizeof data->file_name - 1);
    std::memcpy(data->file_name, r.file_name.data(), n);
    data->file_name[n] = '\0';
  });
}

SURVMS_FindHandle SURVMS_FindAlarmLogList(SURVMS_UserHandle user_id, const tagSURVMSAlarmFindCond* cond,
                                          uint32_t* total) {
  // total is checked as well. Its value comes only from FindAlarmLogs, which fills it alongside
  // the list.
  if (!CheckUser(user_id) || !CheckParam(cond, "pstFindCond") || !CheckParam(total, "pulTotalNum")) return 0;
  return FindList<CAlarmLogQueryList>(
      user_id, "fild alarm log info list failed",
      [&](SessionRef& s, CAlarmLogQueryList* l) { return s->FindAlarmLogs(*cond, l, total); });
}

SURVMS_BOOL SURVMS_FindNextAlarmLog(SURVMS_FindHandle find, tagSURVMSAlarmLogInfo* info) {
  return FindNext<CAlarmLogQueryList>(find, info, "pstAlarmLogInfo",
                                      [&](const tagSURVMSAlarmLogInfo& r) { CopyOut(info, r); });
}

SURVMS_BOOL SURVMS_FindCloseAlarmLog(SURVMS_FindHandle find) { return FindClose<CAlarmLogQueryList>(find); }

// Nothing is queued here: the PTZ request goes straight to the session, and a non-zero result
// becomes the last error.
SURVMS_BOOL SURVMS_PTZControl(SURVMS_UserHandle user_id, uint32_t channel_id, uint32_t command, uint32_t speed) {
  if (!CheckUser(user_id)) return FALSE;
  SessionRef session(user_id);
  if (!session) return FALSE;
  const int32_t ret = session->PTZControl(channel_id, static_cast<int32_t>(command), static_cast<int32_t>(speed));
  if (ret != 0) {
    VMS_LOG(4, "Set PTZ control failed, retcode : %d", ret);
    SetLastError(ret);
    return FALSE;
  }
  return TRUE;
}

SURVMS_BOOL SURVMS_PTZPresetCtrl(SURVMS_UserHandle user_id, uint32_t channel_id, uint32_t type,
                                 tagSURVMSPreset* preset) {
  // preset must be non-null. It is passed by reference to PTZPreset, and type is logged with the
  // failure code.
  if (!CheckUser(user_id) || !CheckParam(preset, "pstPreset")) return FALSE;
  SessionRef session(user_id);
  if (!session) return FALSE;
  const int32_t ret = session->PTZPreset(channel_id, type, *preset);
  if (ret != 0) {
    VMS_LOG(4, "Preset control failed, (retcode:%d, cmd type:%d)", ret, static_cast<int>(type));
    SetLastError(ret);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
