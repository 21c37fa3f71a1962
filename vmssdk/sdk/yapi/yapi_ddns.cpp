/*
 * Resolves a registered name to its current address and port through a DDNS service's "GetDevInfo"
 * POST, and decodes that service's {"result","data"} replies. CloudGetDDNSInfo builds the request,
 * sends it with HttpPost, and hands the reply to CloudDecodeResponse. It then reads "ip" and "np"
 * from the data part of the returned tree and frees the tree itself.
 */
#include "vmssdk/sdk/yapi/yapi_ddns.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "vmssdk/sdk/base/common_func.h"
#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/src/vms_util.h"
#include "vmssdk/sdk/yapi/yapi_http.h"

namespace ns_NetSDK {

namespace {
// This is the longest text hashed into "p"; longer word-plus-name text is cut to this many bytes.
constexpr size_t kDigestTextMax = 63;
// Size of the buffer that receives "np", terminator included.
constexpr size_t kNetPortMax = 64;
}  // namespace

std::string DDNSServiceWord() {
  const char* word = std::getenv("PELORA_VMS_DDNS_WORD");
  // An unset or empty variable falls back to the built-in word.
  return word && *word ? word : "zenddns";
}

int32_t CloudDecodeResponse(const char* reply, bool want_data, cJSON** data, cJSON** root) {
  if (!reply) {
    VMS_LOG(4, "Invalid param.");
    return 5;
  }
  const char* open = std::strchr(reply, '{');
  cJSON* doc = nullptr;
  // Parsing starts at the first '{' and needs a '}' somewhere in the reply, so any text before the
  // brace, such as header lines, is skipped.
  if (open && std::strchr(reply, '}')) doc = cJSON_ParseWithOpts(open, nullptr, 0);
  if (!doc) {
    VMS_LOG(4, "Failed to decode response message.");
    return 20;
  }
  int32_t result = -1;
  // A reply without an integer "result" keeps -1 and so fails through CloudResultToError.
  GetJsonItemInt(doc, "result", result);
  if (result != 0) {
    cJSON_Delete(doc);
    return CloudResultToError(result);
  }
  cJSON* payload = cJSON_GetObjectItem(doc, "data");
  if (want_data && !payload) {
    VMS_LOG(4, "Get Data failed.");
    cJSON_Delete(doc);
    return 20;
  }
  // `data` points inside the tree, so it is usable only while the tree handed out in `root` is
  // alive.
  if (data) *data = payload;
  if (root) {
    *root = doc;
  } else {
    cJSON_Delete(doc);
  }
  return 0;
}

int32_t CloudGetDDNSInfo(const std::string& url, const std::string& name, std::string& ip, uint16_t& port) {
  const std::string word = DDNSServiceWord();
  std::string hashed = word + name;
  // With a 7-byte word and a 60-byte name, the 67 bytes are cut to 63 before hashing.
  if (hashed.size() > kDigestTextMax) hashed.resize(kDigestTextMax);
  char digest[33] = {};
  MD5HexDigest(reinterpret_cast<const unsigned char*>(hashed.data()), static_cast<uint32_t>(hashed.size()), digest);

  cJSON* req = cJSON_CreateObject();
  cJSON_AddStringToObject(req, "t", "GetDevInfo");
  cJSON_AddStringToObject(req, "n", name.c_str());
  cJSON_AddStringToObject(req, "u", word.c_str());
  cJSON_AddStringToObject(req, "p", digest);
  char* printed = cJSON_PrintUnformatted(req);
  const std::string body = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(req);

  std::string reply;
  const int32_t posted = HttpPost(url, body, reply);
  if (posted != 0) {
    VMS_LOG(4, "Http post get ddns info failed, the  url: %s ", url.c_str());
    return posted;
  }
  cJSON* data = nullptr;
  cJSON* root = nullptr;
  const int32_t decoded = CloudDecodeResponse(reply.c_str(), true, &data, &root);
  if (decoded != 0) {
    VMS_LOG(4, "Analysis Responce failed. retcode: %d", decoded);
    return decoded;
  }
  std::string got_ip;
  int ret = GetJsonItemString(data, "ip", got_ip);
  if (ret != 0) {
    VMS_LOG(4, "Parse IP address failed, retcode : %d", ret);
    cJSON_Delete(root);
    return ret;
  }
  // `ip` is written before "np" is read, so an "np" failure still leaves `ip` changed.
  ip = got_ip;
  char np[kNetPortMax] = {};
  ret = GetJsonItemToBuffer(data, "np", np, sizeof np);
  cJSON_Delete(root);
  if (ret != 0) {
    VMS_LOG(4, "Parse net port failed, retcode : %d", ret);
    return ret;
  }
  const char* field = np;
  while (*field == ';') ++field;
  port = static_cast<uint16_t>(SafeAtoi(field) & 0xffff);
  return 0;
}

}  // namespace ns_NetSDK
