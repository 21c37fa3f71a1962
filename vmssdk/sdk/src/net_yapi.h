// One VMS session: the object behind a user handle.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/base_query.h"
#include "vmssdk/sdk/src/ref_object.h"

namespace ns_NetSDK {

class CDevInfoQueryList;
class CDevChnQueryList;
class COrgQueryList;
class CRecordQueryList;
class CAlarmLogQueryList;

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
  // Where the requests go: the system module's address, which a DDNS login
  // resolved; the login record keeps the text the caller gave.
  std::string GetIP() const { return contexts_[kSystem].texts[0]; }

  // Logs in through the system module, then fills the login record and hands
  // it to every module. 0 or the system module's code. Runs once, before the
  // session is published.
  int32_t Login(const std::string& addr, int32_t port, const std::string& user, const std::string& password,
                tagSURVMSSELogInfo* se_log);
  int32_t Logout();
  int32_t KeepAlive();
  // Copies the login record into every module; the address and port stay
  // those the system module reached.
  void ShareLoginInfo();
  static std::string MakeNonceAuthorization(const std::string& nonce);

  // Requests of the management, media, PTZ and alarm modules (0 or a code).
  int32_t GetDevInfoList(int32_t type, CDevInfoQueryList* list);
  int32_t GetDevChnList(int32_t dev_id, int32_t type, CDevChnQueryList* list);
  int32_t GetOrgInfoList(int32_t org_id, COrgQueryList* list);
  int32_t GetLiveStreamUrl(uint32_t channel, uint32_t stream, std::string& url);
  int32_t GetRecordStreamUrl(uint32_t channel, uint32_t record_type, uint32_t location, std::string& url);
  int32_t FindRecordFiles(const tagSURVMSFindCond& cond, CRecordQueryList* list);
  int32_t PTZControl(uint32_t channel, int32_t command, int32_t speed);
  int32_t PTZPreset(uint32_t channel, uint32_t type, const tagSURVMSPreset& preset);
  int32_t FindAlarmLogs(const tagSURVMSAlarmFindCond& cond, CAlarmLogQueryList* list, uint32_t* total);

  int32_t GetKeepAliveFailCount() const { return keepalive_failures; }
  void SetKeepAliveFailCount(int32_t n) { keepalive_failures = n; }

  // Find handles of the lists this session created; the session owns them.
  void AddQuery(CBaseQuery* query);
  // Erases and deletes the list; false when the session does not hold it.
  bool CloseQuery(uintptr_t handle);
  // Deletes every list of the session (logout).
  void CloseAllQueries();
  // Runs `use` on the list behind `handle` with the find-handle lock held,
  // so no close or logout frees it meanwhile; `use` answers true to have the
  // list erased and deleted. False when the session does not hold `handle`.
  bool UseQuery(uintptr_t handle, const std::function<bool(CBaseQuery*)>& use);

  // Read and written by the keep-alive thread alone.
  int32_t keepalive_failures = 0;

 private:
  CRWLock find_lock_;
  std::map<uintptr_t, CBaseQuery*> find_map_;
  CYAPIRequestContext contexts_[kModules];
};

}  // namespace ns_NetSDK
