// Tests' handle on tools/vms_sim/pelora-vms-sim: started on a free port of
// 127.0.0.1 and stopped with the object; behaviour set and requests read
// through its control paths.
#pragma once

#include <cjson/cJSON.h>
#include <cstdio>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/python_sim.h"
#include "common/testing/test_support.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/yapi/yapi_http.h"

namespace ns_NetSDK::testing {

struct SimRequest {
  std::string method, path, authorization, body;
};

// One of our Python simulators from tools/, on a free port of 127.0.0.1,
// ready once it printed "listening on"; stopped with the object.
class PythonSim : public pelora::testing::PythonSim {
 public:
  using pelora::testing::PythonSim::PythonSim;
  std::string base() const { return "HTTP://127.0.0.1:" + std::to_string(port()); }
};

class VmsSim : public PythonSim {
 public:
  explicit VmsSim(std::vector<std::string> extra = {}) : PythonSim("tools/vms_sim/pelora-vms-sim", std::move(extra)) {}

  bool Configure(const std::string& json) {
    std::string reply;
    return HttpPost(base() + "/sim/config", json, reply) == 0 && reply.find("\"ok\"") != std::string::npos;
  }

  std::vector<SimRequest> Requests() {
    std::vector<SimRequest> out;
    std::string reply;
    if (HttpGet(base() + "/sim/requests", "", reply) != 0) return out;
    cJSON* arr = cJSON_Parse(reply.c_str());
    cJSON* item = nullptr;
    cJSON_ArrayForEach(item, arr) {
      auto text = [&](const char* k) {
        const cJSON* v = cJSON_GetObjectItem(item, k);
        return std::string(cJSON_IsString(v) ? v->valuestring : "");
      };
      out.push_back({text("method"), text("path"), text("authorization"), text("body")});
    }
    cJSON_Delete(arr);
    return out;
  }

  // GET /sim/state: the inventory, presets and PTZ bodies received; the
  // caller frees the tree.
  cJSON* State() {
    std::string reply;
    if (HttpGet(base() + "/sim/state", "", reply) != 0) return nullptr;
    return cJSON_Parse(reply.c_str());
  }

  // Requests whose path ends in `suffix`, in arrival order.
  std::vector<SimRequest> RequestsTo(const std::string& suffix) {
    std::vector<SimRequest> out;
    for (auto& r : Requests())
      if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(r);
    return out;
  }

  size_t CountPath(const std::string& suffix) { return RequestsTo(suffix).size(); }
};

// SURVMS_Login to `sim` on 127.0.0.1 as user "admin".
inline SURVMS_UserHandle LoginTo(const VmsSim& sim, const char* password) {
  tagSURVMSUserInfo u{};
  std::snprintf(u.user_name, sizeof u.user_name, "admin");
  std::snprintf(u.password, sizeof u.password, "%s", password);
  tagSURVMSUserIPAddr a{};
  std::snprintf(a.ip, sizeof a.ip, "127.0.0.1");
  a.port = sim.port();
  tagSURVMSSELogInfo se{};
  return SURVMS_Login(&u, &a, &se);
}

}  // namespace ns_NetSDK::testing
