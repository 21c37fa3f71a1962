/*
 * Implements a VMS session. Login fills each request module's context, each request wrapper builds
 * a module object over its module's context, and the find map owns the query lists the session
 * hands out. Login must come first: it fills the login record from the caller's values and from
 * fields of the system module's context, then ShareLoginInfo copies that record into every module,
 * keeping the address and port the system module reached. The find map is keyed by each list's own
 * address. Every removal takes a list out under the find-handle lock and deletes it after the lock
 * is released, except in the destructor.
 */
#include "vmssdk/sdk/src/net_yapi.h"

#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/yapi/query_yapi.h"
#include "vmssdk/sdk/yapi/system_yapi.h"

namespace ns_NetSDK {

CNetYAPI::~CNetYAPI() {
  // Lists never closed by their caller go with their session.
  CWriteLockGuard g(&find_lock_);
  for (auto& [handle, query] : find_map_) delete query;
  find_map_.clear();
}

void CNetYAPI::AddQuery(CBaseQuery* query) {
  CWriteLockGuard g(&find_lock_);
  // The handle is the list's address, so it is unique while the list lives; adding the same list
  // twice just rewrites its entry.
  find_map_[reinterpret_cast<uintptr_t>(query)] = query;
}

bool CNetYAPI::CloseQuery(uintptr_t handle) {
  CBaseQuery* query = nullptr;
  {
    CWriteLockGuard g(&find_lock_);
    auto it = find_map_.find(handle);
    if (it == find_map_.end()) return false;
    query = it->second;
    find_map_.erase(it);
  }
  // The list is deleted after the lock is dropped, so its destructor never runs while other
  // find-handle calls wait on the lock.
  delete query;
  return true;
}

void CNetYAPI::CloseAllQueries() {
  std::map<uintptr_t, CBaseQuery*> taken;
  {
    CWriteLockGuard g(&find_lock_);
    // Swapping leaves the map empty at once, so later look-ups miss these handles while the lists
    // are deleted outside the lock.
    taken.swap(find_map_);
  }
  for (auto& [handle, query] : taken) delete query;
}

bool CNetYAPI::UseQuery(uintptr_t handle, const std::function<bool(CBaseQuery*)>& use) {
  CBaseQuery* erased = nullptr;
  {
    CWriteLockGuard g(&find_lock_);
    auto it = find_map_.find(handle);
    if (it == find_map_.end()) return false;
    // `use` runs under the same write lock that guards the erase, so no close can slip between the
    // use and the removal.
    if (use(it->second)) {
      erased = it->second;
      find_map_.erase(it);
    }
  }
  delete erased;
  // True once the handle was found, whatever `use` answered.
  return true;
}

int32_t CNetYAPI::GetDevInfoList(int32_t type, CDevInfoQueryList* list) {
  // Each request builds a temporary module object over that module's context, which carries the
  // host, port and header line that Login shared.
  return CManageYAPI(contexts_[kManage]).GetDevInfoList(type, list);
}

int32_t CNetYAPI::GetDevChnList(int32_t dev_id, int32_t type, CDevChnQueryList* list) {
  return CManageYAPI(contexts_[kManage]).GetDevChnList(dev_id, type, list);
}

int32_t CNetYAPI::GetOrgInfoList(int32_t org_id, COrgQueryList* list) {
  return CManageYAPI(contexts_[kManage]).GetOrgInfoList(org_id, list);
}

int32_t CNetYAPI::GetLiveStreamUrl(uint32_t channel, uint32_t stream, std::string& url) {
  return CMediaYAPI(contexts_[kMedia]).GetLiveStreamUrl(channel, stream, url);
}

int32_t CNetYAPI::GetRecordStreamUrl(uint32_t channel, uint32_t record_type, uint32_t location, std::string& url) {
  return CMediaYAPI(contexts_[kMedia]).GetRecordStreamUrl(channel, record_type, location, url);
}

int32_t CNetYAPI::FindRecordFiles(const tagSURVMSFindCond& cond, CRecordQueryList* list) {
  return CMediaYAPI(contexts_[kMedia]).FindRecordFiles(cond, list);
}

int32_t CNetYAPI::PTZControl(uint32_t channel, int32_t command, int32_t speed) {
  return CPtzYAPI(contexts_[kPtz]).PTZControl(channel, command, speed);
}

int32_t CNetYAPI::PTZPreset(uint32_t channel, uint32_t type, const tagSURVMSPreset& preset) {
  return CPtzYAPI(contexts_[kPtz]).PTZPreset(channel, type, preset);
}

int32_t CNetYAPI::FindAlarmLogs(const tagSURVMSAlarmFindCond& cond, CAlarmLogQueryList* list, uint32_t* total) {
  return CAlarmYAPI(contexts_[kAlarm]).FindAlarmLogs(cond, list, total);
}

std::string CNetYAPI::MakeNonceAuthorization(const std::string& nonce) {
  std::string line = "Authorization: Digest nonce=\"" + nonce + "\"";
  // A long nonce is cut so the line keeps its first 259 characters. For example, a 250-character
  // nonce gives 29 + 250 + 1 = 280 characters, and the last 21 are dropped.
  if (line.size() > 259) line.resize(259);
  return line;
}

int32_t CNetYAPI::Login(const std::string& addr, int32_t port, const std::string& user, const std::string& password,
                        tagSURVMSSELogInfo* se_log) {
  CYAPIRequestContext& sys = contexts_[kSystem];
  const int32_t ret = CSystemYAPI(sys).Login(addr, port, user, password, se_log);
  // On failure the login record is left as it was and nothing is shared.
  if (ret != 0) {
    VMS_LOG(4, "login failed : %d", ret);
    return ret;
  }
  CYAPIRequestContext& rec = contexts_[kLoginRecord];
  rec.texts[kTextIP] = addr;
  rec.texts[kTextUser] = user;
  rec.texts[kTextPassword] = password;
  rec.port = port;
  // Nonce, realm and local address are read from the system module's context after its login;
  // address, user name, password and port come from the caller.
  rec.texts[kTextNonce] = sys.texts[kTextNonce];
  rec.texts[kTextRealm] = sys.texts[kTextRealm];
  rec.texts[kTextLocalIP] = sys.texts[kTextLocalIP];
  rec.texts[kTextAuth] = MakeNonceAuthorization(sys.texts[kTextNonce]);
  ShareLoginInfo();
  return 0;
}

void CNetYAPI::ShareLoginInfo() {
  // Copied before the loop, because its first pass (m == kSystem) overwrites the system context
  // with the record, whose address is the caller's text.
  const std::string reached = contexts_[kSystem].texts[kTextIP];
  const int32_t reached_port = contexts_[kSystem].port;
  // Every module below the login record, the unused slots included, gets the record.
  for (int m = 0; m < kLoginRecord; ++m) {
    contexts_[m] = contexts_[kLoginRecord];
    contexts_[m].texts[kTextIP] = reached;
    contexts_[m].port = reached_port;
  }
}

int32_t CNetYAPI::Logout() { return CSystemYAPI(contexts_[kSystem]).Logout(); }

int32_t CNetYAPI::KeepAlive() { return CSystemYAPI(contexts_[kSystem]).KeepAlive(); }

}  // namespace ns_NetSDK
