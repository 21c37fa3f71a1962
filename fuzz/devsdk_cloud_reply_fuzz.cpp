// The device SDK cloud module's JSON replies: the DDNS lookup, the cloud
// account's device lookup, a device's "Version.html" and its port-list page,
// fetched by the real HTTP layer from a loopback peer that answers with the
// input; and the ";"-separated port lists alone. Byte 0 picks the request;
// reply bodies follow in order as pieces (fuzz_pieces.h).
#include <cstdlib>
#include <string>
#include <vector>

#include "devsdk/src/cloud/sdk_cloud.h"
#include "fuzz/fuzz_pieces.h"
#include "fuzz/http_peer.h"

namespace {

struct Env {
  pelora::fuzz::HttpPeer peer;
  std::string base;
  Env() {
    if (SDK_CLOUD_GlobalInit() != 0) std::abort();
    base = "http://127.0.0.1:" + std::to_string(peer.port());
    SDK_CLOUD_SetServerURL(base.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  if (size == 0) return 0;
  const int which = data[0] % 5;
  const std::vector<std::string> bodies = pelora::fuzz::pieces(data + 1, size - 1, 4);
  env.peer.serve(bodies);
  SDK_CLOUD_DEV_INFO_S info{};
  switch (which) {
    case 0:
      SDK_CLOUD_GetDDNSInfo(env.base.c_str(), "camera-1", &info);
      break;
    case 1:
      SDK_CLOUD_GetDevInfo("user", "password", "camera-1", &info);
      break;
    case 2: {
      uint32_t protocol = 0;
      char path[128] = "";
      SDK_CLOUD_GetProtocol("http://127.0.0.1", env.peer.port(), &protocol, path);
      break;
    }
    case 3: {
      uint32_t protocol = 0;
      int32_t nat = 0;
      SDK_CLOUD_PORTS_S ports{};
      SDK_CLOUD_GetPortList("http://127.0.0.1", env.peer.port(), &protocol, &nat, &ports);
      break;
    }
    default: {
      // The three lists of a lookup reply, as texts cut in place.
      std::vector<std::string> lists = bodies;
      lists.resize(3);
      SDK_CLOUD_PORTS_S ports{};
      SDK_CLOUD_DecodePortList(lists[0].data(), lists[1].data(), lists[2].data(), &ports);
      break;
    }
  }
  return 0;
}
