// One VMS session: the object behind a user handle.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vmssdk/sdk/src/base_query.h"
#include "vmssdk/sdk/src/ref_object.h"

namespace ns_NetSDK {

// One request module's endpoint. texts[0] is the host of the module's request
// URLs (in the login record: address, user name, password in texts[0..2]);
// texts[6] is the extra header line its requests carry (the authorisation
// line the login stores).
struct CYAPIRequestContext {
  static constexpr int kTexts = 7;
  std::string texts[kTexts];
  int32_t port = 82;
};

class CNetYAPI : public CRefObject {
 public:
  // Request modules, in this order; the last is the login record.
  enum Module { kSystem = 0, kManage, kMedia, kPtz, kUnused5, kAlarm, kUnused7, kLoginRecord, kModules };

  CNetYAPI() = default;
  ~CNetYAPI() override;

  std::string GetDevAddr() const { return contexts_[kLoginRecord].texts[0]; }
  std::string GetUserName() const { return contexts_[kLoginRecord].texts[1]; }
  std::string GetPassword() const { return contexts_[kLoginRecord].texts[2]; }
  int32_t GetLoginPort() const { return contexts_[kLoginRecord].port; }

  CYAPIRequestContext& Context(Module m) { return contexts_[m]; }

  // Find handles of the lists this session created; the session owns them.
  void AddQuery(CBaseQuery* query);
  // Erases and deletes the list; false when the session does not hold it.
  bool CloseQuery(uintptr_t handle);
  // The list behind `handle`, or null (takes the find-handle lock for reading).
  CBaseQuery* FindQuery(uintptr_t handle);

  int32_t keepalive_failures = 0;

 private:
  CRWLock find_lock_;
  std::map<uintptr_t, CBaseQuery*> find_map_;
  CYAPIRequestContext contexts_[kModules];
};

}  // namespace ns_NetSDK
