#include "vmssdk/sdk/src/net_yapi.h"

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

CBaseQuery* CNetYAPI::FindQuery(uintptr_t handle) {
  CReadLockGuard g(&find_lock_);
  auto it = find_map_.find(handle);
  return it == find_map_.end() ? nullptr : it->second;
}

}  // namespace ns_NetSDK
