/*
 * Logs a session in, logs it out and keeps it alive over the YAPI HTTP calls, keeping all session
 * state in the shared request context `ctx_`. Login fills the context's texts in a fixed order:
 * first user and password, then the target address (replaced by a DDNS lookup when it is no IP
 * address), then the local address routed towards it, and finally realm, nonce and the Digest
 * Authorization line built from a challenge PUT. Logout and KeepAlive reuse that Authorization
 * line through PutSimple, so they only work after a Login.
 */
#include "vmssdk/sdk/yapi/system_yapi.h"

#include <cjson/cJSON.h>

#include "vmssdk/sdk/base/common_func.h"
#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/yapi/yapi_ddns.h"
#include "vmssdk/sdk/yapi/yapi_http.h"
#include "vmssdk/sdk/yapi/yapi_protocol.h"

namespace ns_NetSDK {

int32_t CSystemYAPI::Login(const std::string& addr, int32_t port, const std::string& user,
                           const std::string& password, tagSURVMSSELogInfo* se_log) {
  // These texts are stored before any step can fail, so a failed login still leaves the user,
  // password and given address in the context.
  ctx_.texts[kTextUser] = user;
  ctx_.texts[kTextPassword] = password;
  ctx_.texts[kTextIP] = addr;
  ctx_.port = port;

  if (!IsIPAddress(addr.c_str())) {
    const size_t cut = addr.find_last_of("/\\");
    const std::string base = cut == std::string::npos ? addr : addr.substr(0, cut);
    const std::string name = cut == std::string::npos ? addr : addr.substr(cut + 1);
    std::string ip;
    uint16_t ddns_port = 0;
    const int32_t ret = CloudGetDDNSInfo(base + "/v3/s", name, ip, ddns_port);
    if (ret != 0) {
      VMS_LOG(4, "Get DDNS info failed, retcode :%d, Url : %s", ret, addr.c_str());
      return ret;
    }
    ctx_.texts[kTextIP] = ip;
    ctx_.port = ddns_port;
  }
  // The route is looked up towards where the requests really go: the DDNS
  // step's address when there was one.
  if (GetLocalIPAddress(ctx_.texts[kTextIP].c_str(), static_cast<uint16_t>(ctx_.port), ctx_.texts[kTextLocalIP]) !=
      0) {
    VMS_LOG(4, "Get local ip address failed.");
    return kYapiNoChallenge;
  }

  const std::string url = Url("System/Security/Login");
  std::string challenge;
  // The first PUT sends the context's current Authorization line, which is empty on a fresh
  // context, and keeps only the Digest challenge header. Success is judged only by whether a
  // parsable challenge line came back.
  HttpPutChallenge(url, ctx_.texts[kTextAuth], challenge);
  std::string realm, nonce;
  if (challenge.empty() || !ParseDigestChallenge(challenge, realm, nonce)) {
    VMS_LOG(4, "Http Put Connect the device faild.");
    return kYapiNoChallenge;
  }
  ctx_.texts[kTextRealm] = realm;
  ctx_.texts[kTextNonce] = nonce;
  // The Digest line is computed for the login URL and stays in the context for all later requests.
  ctx_.texts[kTextAuth] = MakeDigestAuthorization(user, password, realm, nonce, url);

  cJSON* body = cJSON_CreateObject();
  cJSON_AddStringToObject(body, "IP", ctx_.texts[kTextLocalIP].c_str());
  // The port is cast to 16 bits, so a stored port of 70000 is sent as 4464.
  cJSON_AddNumberToObject(body, "Port", static_cast<uint16_t>(ctx_.port));
  cJSON_AddStringToObject(body, "ServerIP", ctx_.texts[kTextIP].c_str());
  char* printed = cJSON_Print(body);
  const std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(body);

  std::string reply;
  if (HttpPut(url, ctx_.texts[kTextAuth], text, reply) != 0) {
    VMS_LOG(4, "Http Put login failed, url : %s ", url.c_str());
    return -1;
  }
  cJSON* data = nullptr;
  cJSON* root = nullptr;
  const int32_t ret = ParseResponse(reply.c_str(), nullptr, &data, &root);
  if (ret != 0) {
    VMS_LOG(4, "Parse Responce faild. retcode: %d", ret);
    // Only a wrong-password or locked code fills the caller's SELog counters, and only when the
    // caller passed `se_log`.
    if ((ret == kYapiWrongPassword || ret == kYapiLocked) && se_log) {
      GetJsonItemInt(data, "SELogCount", se_log->SELogCount);
      GetJsonItemInt(data, "SELogTime", se_log->SELogTime);
    }
  }
  // The parsed tree is freed on every path after parsing, including failures, so the `data` read
  // above is not used past this point.
  if (root) cJSON_Delete(root);
  return ret;
}

int32_t CSystemYAPI::PutSimple(const char* path, const char* what) {
  const std::string url = Url(path);
  std::string reply;
  // The body is a single space, as in the challenge PUT. A failed transfer gives -1; otherwise the
  // result is the parsed reply's code.
  if (HttpPut(url, ctx_.texts[kTextAuth], " ", reply) != 0) {
    VMS_LOG(4, "Http Put %s failed, url : %s", what, url.c_str());
    return -1;
  }
  cJSON* root = nullptr;
  const int32_t ret = ParseResponse(reply.c_str(), nullptr, nullptr, &root);
  if (root) cJSON_Delete(root);
  if (ret != 0) VMS_LOG(4, "Parse Responce faild. retcode: %d", ret);
  return ret;
}

int32_t CSystemYAPI::Logout() { return PutSimple("System/Security/Logout", "Logout"); }

int32_t CSystemYAPI::KeepAlive() { return PutSimple("System/Security/Keepalive", "KeepAlive"); }

}  // namespace ns_NetSDK
