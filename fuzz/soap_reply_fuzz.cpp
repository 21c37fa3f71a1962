// A SOAP camera's replies to the device SDK: the SOAP device interface
// (login, keep-alive, capability, PTZ, logout) and ONVIF (profiles, stream
// URI, presets, event subscription), fetched by the real gSOAP clients from
// a loopback peer that answers with the input. Byte 0 picks the call; the
// bodies of its requests' replies follow in order as pieces (fuzz_pieces.h).
#include <cstring>
#include <string>
#include <vector>

#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/mw_sdk_event_client.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "fuzz/fuzz_pieces.h"
#include "fuzz/http_peer.h"

namespace {

struct Env {
  pelora::fuzz::HttpPeer peer;
  Env() {
    const MW_SDK_SCRAMBLE_S s = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&s);
  }
};

// A SOAP user as the login path fills it, reaching the peer.
struct SoapUser {
  SDK_SOAP_USER_S block{};
  UserCB user{};
  explicit SoapUser(uint16_t port) {
    user.pstSoap = &block;
    MW_SDK_USER_LOGIN_INFO_S* l = MW_SDK_LoginInfo(&user);
    std::strcpy(l->szUserName, "admin");
    std::strcpy(l->szPassword, "s3cret");
    std::strcpy(l->szUserID, "sim-session-1");
    std::strcpy(l->szServerIP, "127.0.0.1");
    l->usServerPort = port;
    std::strcpy(user.szDevIp, "127.0.0.1");
    user.usMediaPort = 10554;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  if (size == 0) return 0;
  const int which = data[0] % 10;
  env.peer.serve(pelora::fuzz::pieces(data + 1, size - 1, 8), "application/soap+xml; charset=utf-8");
  SoapUser u(env.peer.port());
  switch (which) {
    case 0:
      MW_SDK_Login(&u.user);
      break;
    case 1:
      MW_SDK_UserKeepAlive(&u.user);
      break;
    case 2: {
      char buf[4096];
      uint32_t len = sizeof buf;
      MW_SDK_GetCapability(&u.user, 2, &len, buf);
      break;
    }
    case 3: {
      MW_SDK_ONVIF_PROFILES_S list{};
      if (MW_SDK_ONVIF_GetProfiles(&u.user, &list) == 0) MW_SDK_ONVIF_FreeProfiles(list.pstProfiles, list.u32Count);
      break;
    }
    case 4: {
      char uri[MW_SDK_URI_LEN];
      MW_SDK_ONVIF_GetStreamUri(&u.user, 1, 0, uri);
      break;
    }
    case 5: {
      MW_SDK_ONVIF_PRESET_S preset{};
      preset.u32Index = 3;
      std::strcpy(preset.szName, "door");
      MW_SDK_ONVIF_SetPreset(&u.user, 1, &preset);
      break;
    }
    case 6:
      MW_SDK_ONVIF_GotoPreset(&u.user, 1, 3);
      break;
    case 7:
      MW_SDK_EVENT_Subscribe(&u.user, MW_SDK_EVENT_TYPE_ALARM);
      break;
    case 8: {
      OVRA_MW_PTZ_COMMAND_S cmd{21, 3, -4, 5};
      MW_SDK_PtzCommand(&u.user, 2, &cmd);
      break;
    }
    default:
      MW_SDK_Logout(&u.user);
      break;
  }
  return 0;
}
