// A VMS server's YAPI replies: the response envelope with its status codes
// and each list a session reads from it (devices, channels, organisations,
// records, alarm logs), fetched over HTTP from a loopback peer that answers
// with the input; and the login's Digest challenge line. Byte 0 picks the
// request, byte 1 is its argument, the rest is the reply body.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "fuzz/http_peer.h"
#include "vmssdk/sdk/src/query_list.h"
#include "vmssdk/sdk/yapi/query_yapi.h"
#include "vmssdk/sdk/yapi/yapi_protocol.h"

using namespace ns_NetSDK;

namespace {

struct Env {
  pelora::fuzz::HttpPeer peer;
  CYAPIRequestContext ctx;
  Env() {
    ctx.texts[kTextIP] = "127.0.0.1";
    ctx.port = peer.port();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  if (size < 2) return 0;
  const int which = data[0] % 8;
  const int32_t arg = static_cast<int8_t>(data[1]);
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The envelope and the challenge as pure texts.
  cJSON *created = nullptr, *reply_data = nullptr, *root = nullptr;
  ParseResponse(body.c_str(), &created, &reply_data, &root);
  if (root != nullptr) cJSON_Delete(root);
  std::string realm, nonce;
  ParseDigestChallenge(body, realm, nonce);

  env.peer.serve({body});
  switch (which) {
    case 0: {
      CDevInfoQueryList list;
      CManageYAPI(env.ctx).GetDevInfoList(arg, &list);
      break;
    }
    case 1: {
      CDevChnQueryList list;
      CManageYAPI(env.ctx).GetDevChnList(arg, arg & 7, &list);
      break;
    }
    case 2: {
      COrgQueryList list;
      CManageYAPI(env.ctx).GetOrgInfoList(arg, &list);
      break;
    }
    case 3: {
      CRecordQueryList list;
      tagSURVMSFindCond cond{};
      cond.channel_id = 1;
      cond.end_time = 86400;
      CMediaYAPI(env.ctx).FindRecordFiles(cond, &list);
      break;
    }
    case 4: {
      CAlarmLogQueryList list;
      tagSURVMSAlarmFindCond cond{};
      cond.page_row = 50;
      uint32_t total = 0;
      CAlarmYAPI(env.ctx).FindAlarmLogs(cond, &list, &total);
      break;
    }
    case 5: {
      std::string url;
      CMediaYAPI(env.ctx).GetLiveStreamUrl(1, 0, url);
      break;
    }
    case 6: {
      std::string url;
      CMediaYAPI(env.ctx).GetRecordStreamUrl(1, 0, 0, url);
      break;
    }
    default:
      break;  // the texts alone
  }
  return 0;
}
