#include "vmssdk/sdk/src/net_yapi.h"

#include "vmssdk/sdk/src/survms_log.h"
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
  delete query;
  return true;
}

void CNetYAPI::CloseAllQueries() {
  std::map<uintptr_t, CBaseQuery*> taken;
  {
    CWriteLockGuard g(&find_lock_);
    taken.swap(find_map_);
  }
  for (auto& [handle, query] : taken) delete query;
}

CBaseQuery* CNetYAPI::FindQuery(uintptr_t handle) {
  CReadLockGuard g(&find_lock_);
  auto it = find_map_.find(handle);
  return it == find_map_.end() ? nullptr : it->second;
}

std::string CNetYAPI::MakeNonceAuthorization(const std::string& nonce) {
  std::string line = "Authorization: Digest nonce=\"" + nonce + "\"";
  if (line.size() > 259) line.resize(259);
  return line;
}

int32_t CNetYAPI::Login(const std::string& addr, int32_t port, const std::string& user, const std::string& password,
                        tagSURVMSSELogInfo* se_log) {
  CYAPIRequestContext& sys = contexts_[kSystem];
  const int32_t ret = CSystemYAPI(sys).Login(addr, port, user, password, se_log);
  if (ret != 0) {
    VMS_LOG(4, "login failed : %d", ret);
    return ret;
  }
  CYAPIRequestContext& rec = contexts_[kLoginRecord];
  rec.texts[kTextIP] = addr;
  rec.texts[kTextUser] = user;
  rec.texts[kTextPassword] = password;
  rec.port = port;
  rec.texts[kTextNonce] = sys.texts[kTextNonce];
  rec.texts[kTextRealm] = sys.texts[kTextRealm];
  rec.texts[kTextLocalIP] = sys.texts[kTextLocalIP];
  rec.texts[kTextAuth] = MakeNonceAuthorization(sys.texts[kTextNonce]);
  ShareLoginInfo();
  return 0;
}

void CNetYAPI::ShareLoginInfo() {
  const std::string reached = contexts_[kSystem].texts[kTextIP];
  const int32_t reached_port = contexts_[kSystem].port;
  for (int m = 0; m < kLoginRecord; ++m) {
    contexts_[m] = contexts_[kLoginRecord];
    contexts_[m].texts[kTextIP] = reached;
    contexts_[m].port = reached_port;
  }
}

int32_t CNetYAPI::Logout() { return CSystemYAPI(contexts_[kSystem]).Logout(); }

int32_t CNetYAPI::KeepAlive() { return CSystemYAPI(contexts_[kSystem]).KeepAlive(); }

}  // namespace ns_NetSDK
