// What every request module of a session shares: its request context (texts:
// 0 address, 1 user name, 2 password, 3 nonce, 4 realm, 5 local address,
// 6 Authorization line), the URL of a path under /YAPI/V1.0/ and the decoded
// reply envelope.
#pragma once

#include <cstdint>
#include <string>

#include "vmssdk/sdk/base/common_func.h"
#include "vmssdk/sdk/src/net_yapi.h"

#include <cjson/cJSON.h>

#include "vmssdk/sdk/src/survms_log.h"

namespace ns_NetSDK {

enum YapiText { kTextIP = 0, kTextUser, kTextPassword, kTextNonce, kTextRealm, kTextLocalIP, kTextAuth };

// Further results of the request modules.
constexpr int32_t kYapiHttpFailed = 201;
constexpr int32_t kYapiNoData = 204;
constexpr int32_t kYapiEmptyList = 205;

class CYapiReply;

class CBaseYAPI {
 public:
  explicit CBaseYAPI(CYAPIRequestContext& ctx) : ctx_(ctx) {}

  // "HTTP://address:port/YAPI/V1.0/" + path, the port as 16 bits; cut to 259
  // characters, the size of the request buffers.
  std::string Url(const std::string& path) const;
  const std::string& AuthHeader() const { return ctx_.texts[kTextAuth]; }

 protected:
  // GETs `url` with the Authorization line and decodes the envelope into
  // `reply`. A transfer failure logs "Http Get <what> failed, url : ..." and
  // gives `http_failure`; else ParseResponse's result.
  int32_t GetReply(const std::string& url, const char* what, int32_t http_failure, CYapiReply& reply);

  CYAPIRequestContext& ctx_;
};

// A reply envelope decoded by ParseResponse; frees its tree.
class CYapiReply {
 public:
  CYapiReply() = default;
  ~CYapiReply();
  CYapiReply(const CYapiReply&) = delete;
  CYapiReply& operator=(const CYapiReply&) = delete;

  // ParseResponse's result; logs "Parse Responce faild. retcode: %d" when
  // it is not 0.
  int32_t Parse(const std::string& text);
  cJSON* Data() const { return data_; }

 private:
  cJSON* root_ = nullptr;
  cJSON* data_ = nullptr;
};

// Record fields from the members of one reply element. A member that is
// missing or of another type leaves the field as it is.
inline void ReadU32(const cJSON* obj, const char* name, uint32_t& field) {
  int32_t v = 0;
  if (GetJsonItemInt(obj, name, v) == 0) field = static_cast<uint32_t>(v);
}
inline void ReadI64(const cJSON* obj, const char* name, int64_t& field) { GetJsonItemInt64(obj, name, field); }
inline void ReadFlag(const cJSON* obj, const char* name, uint8_t& field) {
  bool v = false;
  if (GetJsonItemBool(obj, name, v) == 0) field = v ? 1 : 0;
}
template <size_t N>
void ReadText(const cJSON* obj, const char* name, char (&field)[N]) {
  GetJsonItemToBuffer(obj, name, field, N);
}

// The array `key` of the reply's Data, each element read into a cleared
// record and appended: 204 without the array, 205 when it is empty.
template <class List, class Reader>
int32_t FillList(const CYapiReply& reply, const char* key, const char* null_text, List* list, Reader read) {
  const cJSON* arr = cJSON_GetObjectItem(reply.Data(), key);
  if (!cJSON_IsArray(arr)) {
    VMS_LOG(4, "%s", null_text);
    return kYapiNoData;
  }
  if (cJSON_GetArraySize(arr) == 0) {
    VMS_LOG(4, " Get empty list");
    return kYapiEmptyList;
  }
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, arr) {
    typename List::Record record{};
    read(e, record);
    list->Append(record);
  }
  return 0;
}

// The reply body of a capture transfer: what follows the blank line that
// ends the last block of header lines.
std::string CapturedBody(const std::string& capture);

}  // namespace ns_NetSDK
