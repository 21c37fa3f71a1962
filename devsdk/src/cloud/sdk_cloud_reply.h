// Inside the cloud module: a request's reply with its status, and the JSON
// document parsed from it, both released on every way out.
#pragma once

#include <stdint.h>

#include <memory>

#include "devsdk/src/cloud/sdk_cloud.h"

struct SDK_CLOUD_JSON_FREE_S {
  void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using SDK_CLOUD_JSON_P = std::unique_ptr<cJSON, SDK_CLOUD_JSON_FREE_S>;

class SDK_CLOUD_REPLY_C {
 public:
  SDK_CLOUD_REPLY_C() = default;
  ~SDK_CLOUD_REPLY_C();
  SDK_CLOUD_REPLY_C(const SDK_CLOUD_REPLY_C&) = delete;
  SDK_CLOUD_REPLY_C& operator=(const SDK_CLOUD_REPLY_C&) = delete;

  // What every lookup and probe accepts as an answer: status 200 with a body
  // of more than 2 bytes (an empty JSON object or array is none).
  bool Usable() const;
  // The body as JSON, or null after logging "parse [...] failed" (602). A
  // body that may carry credentials is logged by its size only.
  SDK_CLOUD_JSON_P Parse(bool bShowBody) const;

  SDK_HTTP_RESP_S stResp{};
  int32_t lStatus = -1;
};
