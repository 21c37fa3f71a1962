/*
 * Builds request URLs from the session context, runs the shared GET-then-decode step, owns the
 * decoded reply tree, and strips header blocks from captured transfers. GetReply chains HttpGet
 * into CYapiReply::Parse, so a caller gets either its own transfer-failure code or the parse
 * result.
 */
#include "vmssdk/sdk/yapi/base_yapi.h"

#include <cjson/cJSON.h>

#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/yapi/yapi_http.h"
#include "vmssdk/sdk/yapi/yapi_protocol.h"

namespace ns_NetSDK {

namespace {
constexpr size_t kUrlMax = 259;
}  // namespace

std::string CBaseYAPI::Url(const std::string& path) const {
  std::string url = "HTTP://" + ctx_.texts[kTextIP] + ":" + std::to_string(static_cast<uint16_t>(ctx_.port)) +
                    "/YAPI/V1.0/" + path;
  if (url.size() > kUrlMax) url.resize(kUrlMax);
  return url;
}

int32_t CBaseYAPI::GetReply(const std::string& url, const char* what, int32_t http_failure, CYapiReply& reply) {
  std::string text;
  if (HttpGet(url, AuthHeader(), text) != 0) {
    VMS_LOG(4, "Http Get %s failed, url : %s", what, url.c_str());
    return http_failure;
  }
  return reply.Parse(text);
}

CYapiReply::~CYapiReply() {
  if (root_) cJSON_Delete(root_);
}

int32_t CYapiReply::Parse(const std::string& text) {
  // A reply may be parsed more than once. The old tree is freed and both pointers cleared first,
  // so after a failed parse Data() is null.
  if (root_) cJSON_Delete(root_);
  root_ = nullptr;
  data_ = nullptr;
  const int32_t ret = ParseResponse(text.c_str(), nullptr, &data_, &root_);
  if (ret != 0) VMS_LOG(4, "Parse Responce faild. retcode: %d", ret);
  return ret;
}

std::string CapturedBody(const std::string& capture) {
  // Every block of header lines starts with a status line; a 100 Continue
  // block may come before the final one.
  size_t pos = capture.find("HTTP/");
  // Text with no status line at all is taken to be all body.
  if (pos == std::string::npos) return capture;
  // Each block that starts with "HTTP/" is skipped, up to and including its blank line. So
  // "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n...\r\n\r\n{...}" yields "{...}".
  while (capture.compare(pos, 5, "HTTP/") == 0) {
    const size_t end = capture.find("\r\n\r\n", pos);
    // A header block missing its closing blank line gives an empty body.
    if (end == std::string::npos) return std::string();
    pos = end + 4;
  }
  return capture.substr(pos);
}

}  // namespace ns_NetSDK
