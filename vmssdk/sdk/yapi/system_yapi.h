// The system requests of a session: login with its Digest challenge, logout
// and keep-alive, on one request context (texts: 0 address, 1 user name,
// 2 password, 3 nonce, 4 realm, 5 local address, 6 Authorization line).
#pragma once

#include <cstdint>
#include <string>

#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/yapi/base_yapi.h"

namespace ns_NetSDK {

class CSystemYAPI : public CBaseYAPI {
 public:
  using CBaseYAPI::CBaseYAPI;

  // An address that is no IPv4 address is "DDNS URL/name": the lookup at
  // URL + "/v3/s" replaces the context's address and port first.
  int32_t Login(const std::string& addr, int32_t port, const std::string& user, const std::string& password,
                tagSURVMSSELogInfo* se_log);
  int32_t Logout();
  int32_t KeepAlive();


 private:
  int32_t PutSimple(const char* path, const char* what);
};

}  // namespace ns_NetSDK
