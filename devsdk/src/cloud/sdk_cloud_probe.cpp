// What a device is and where its services listen, asked of its web server;
// devices without these pages are judged by the port they were reached on.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/sdk_cloud_reply.h"
#include "devsdk/src/sdk_log.h"

namespace {

// Every page fetch (Version.html and the port-list page) gets 5 seconds, passed as the time-out
// argument of SDK_CLOUD_HttpGet.
constexpr uint32_t kPageTimeoutSec = 5;
// Size of the path read from the "URL" member: GetProtocol writes at most this many bytes into the
// caller's pcPath, so any caller passing a path buffer must give it 128 bytes.
constexpr uint32_t kPathSize = 128;

// Well-known ports of devices without a port-list page.
constexpr uint16_t kSoapLoginPort = 81;
// protocol_by_port maps 81 to SOAP and 6060 to VMP, and GetPortList writes the same two numbers as
// the SDK port when it has to guess.
constexpr uint16_t kVmpLoginPort = 6060;
// Filled into the local table only on the guessing branch, when no port-list page is known.
constexpr int32_t kRtspPort = 554;
constexpr int32_t kLivePort = 7070;

void fetch(const char* pcAddr, uint16_t usPort, const char* pcPath, SDK_CLOUD_REPLY_C& page) {
  const std::string url = std::string(pcAddr) + ":" + std::to_string(usPort) + "/" + pcPath;
  page.lStatus = SDK_CLOUD_HttpGet(url.c_str(), nullptr, SDK_CLOUD_AUTH_BASIC, kPageTimeoutSec, &page.stResp);
}

// Only these two ports are recognised; any other, the HTTP port included, gives UNKNOWN.
uint32_t protocol_by_port(uint16_t usPort) {
  if (usPort == kSoapLoginPort) return SDK_CLOUD_PROTO_SOAP;
  if (usPort == kVmpLoginPort) return SDK_CLOUD_PROTO_VMP;
  return SDK_CLOUD_PROTO_UNKNOWN;
}

}  // namespace

extern "C" {

// A page that cannot be fetched is not an error: the result is 0 with the protocol guessed from
// the port and pcPath left untouched, which is how GetPortList, starting from an empty path, knows
// to guess its ports.
uint32_t SDK_CLOUD_GetProtocol(const char* pcAddr, uint16_t usPort, uint32_t* pu32Protocol, char* pcPath) {
  if (pcAddr == nullptr || pu32Protocol == nullptr) return 4;
  SDK_CLOUD_REPLY_C page;
  fetch(pcAddr, usPort, "Version.html", page);
  // A refused connection, a 404 or a body of "{}" all fall back to the port rule here.
  if (!page.Usable()) {
    SDK_LOG(0, "port %lu get http msg failed, try as sdk port\n", static_cast<unsigned long>(usPort));
    *pu32Protocol = protocol_by_port(usPort);
    return 0;
  }
  const SDK_CLOUD_JSON_P doc = page.Parse(true);
  // On 602 neither *pu32Protocol nor pcPath has been written.
  if (doc == nullptr) return SYRVEX_E_JSON_PARSE_FAILED;

  char acType[32] = "";
  // VMP stays for a missing DeviceType and for any type that is not exactly "IPC" and contains no
  // "NVR": "IPC2" logs and gives VMP, "NVR4" gives VMP without a log.
  uint32_t u32Protocol = SDK_CLOUD_PROTO_VMP;
  if (SDK_CLOUD_GetJsonString(doc.get(), "DeviceType", sizeof(acType), acType) != 0) {
    SDK_LOG(0, "get item[DeviceType] failed, assume VMP protocol\n");
  } else if (strcmp(acType, "IPC") == 0) {
    u32Protocol = SDK_CLOUD_PROTO_SOAP;
  } else if (strstr(acType, "NVR") == nullptr) {
    SDK_LOG(0, "unknown dev type %s, assume VMP protocol\n", acType);
  }
  *pu32Protocol = u32Protocol;

  // A missing URL member only logs; pcPath keeps its old text, an empty one in GetPortList's case.
  if (pcPath != nullptr && SDK_CLOUD_GetJsonString(doc.get(), "URL", kPathSize, pcPath) != 0) {
    SDK_LOG(1, "get item[URL] failed\n");
  }
  return 0;
}

uint32_t SDK_CLOUD_GetPortList(const char* pcAddr, uint16_t usPort, uint32_t* pu32Protocol, int32_t* plNat,
                               SDK_CLOUD_PORTS_S* pstPorts) {
  if (pcAddr == nullptr || pu32Protocol == nullptr || plNat == nullptr || pstPorts == nullptr) return 4;
  char acPath[kPathSize] = "";
  // A failure here (602 from the parse) is passed on as is, possibly before *pu32Protocol was set.
  if (const uint32_t u32Ret = SDK_CLOUD_GetProtocol(pcAddr, usPort, pu32Protocol, acPath); u32Ret != 0) {
    SDK_LOG(u32Ret, "get version failed");
    return u32Ret;
  }
  int32_t* alLocal = pstPorts->alLocal;
  // Example: a device reached on port 8000 whose page says "IPC" but has no URL gets SOAP, SDK
  // port 81, RTSP 554, Live 7070. The HTTP slot and the whole NAT table are not written.
  if (acPath[0] == '\0') {
    SDK_LOG(0, "port %lu get http msg failed, guess sdk port from protocol %lu", static_cast<unsigned long>(usPort),
            static_cast<unsigned long>(*pu32Protocol));
    *plNat = 0;
    alLocal[SDK_CLOUD_PORT_RTSP] = kRtspPort;
    alLocal[SDK_CLOUD_PORT_LIVE] = kLivePort;
    if (*pu32Protocol == SDK_CLOUD_PROTO_SOAP) {
      alLocal[SDK_CLOUD_PORT_SDK] = kSoapLoginPort;
    } else if (*pu32Protocol == SDK_CLOUD_PROTO_VMP) {
      alLocal[SDK_CLOUD_PORT_SDK] = kVmpLoginPort;
    } else {
      // Unknown protocol: the port the device was reached on is taken as its SDK port.
      alLocal[SDK_CLOUD_PORT_SDK] = usPort;
    }
    return 0;
  }

  SDK_CLOUD_REPLY_C page;
  fetch(pcAddr, usPort, acPath, page);
  // The listed page is unreadable: only the SDK slot is set, the protocol from Version.html is
  // overwritten by the port rule and *plNat is left as the caller had it.
  if (!page.Usable()) {
    SDK_LOG(0, "port %lu get http msg failed, try as sdk port\n", static_cast<unsigned long>(usPort));
    alLocal[SDK_CLOUD_PORT_SDK] = usPort;
    *pu32Protocol = protocol_by_port(usPort);
    return 0;
  }
  const SDK_CLOUD_JSON_P doc = page.Parse(true);
  if (doc == nullptr) return SYRVEX_E_JSON_PARSE_FAILED;
  const cJSON* pstAddrs = cJSON_GetObjectItem(doc.get(), "IPAddr");
  // Both tables are untouched on this failure and on the parse failure above.
  if (pstAddrs == nullptr) {
    const char* pcErr = cJSON_GetErrorPtr();
    SDK_LOG(SYRVEX_E_ITEM_NOT_EXIST, "get item IPAddr failed, err %s\n", pcErr != nullptr ? pcErr : "");
    return SYRVEX_E_ITEM_NOT_EXIST;
  }
  // The device lists the addresses it owns; reached at another one, it sits
  // behind a NAT router and its NAT ports are the ones to use.
  *plNat = 1;
  // Walks from the last element down; an IPAddr that is not an array starts at -1, so NAT stays 1.
  // The match is exact text, so pcAddr must be written the way the device lists it.
  for (int i = cJSON_IsArray(pstAddrs) ? cJSON_GetArraySize(pstAddrs) - 1 : -1; i >= 0; --i) {
    const cJSON* pstAddr = cJSON_GetArrayItem(pstAddrs, i);
    if (cJSON_IsString(pstAddr) && strcmp(pstAddr->valuestring, pcAddr) == 0) {
      *plNat = 0;
      break;
    }
  }

  int32_t* alNat = pstPorts->alNat;
  struct Member {
    const char* pcName;
    int32_t* plSlot;
  };
  // The SDK slot is filled from "APPPort"; HTTPS and the other slots are not read from this page.
  const Member astMembers[] = {
      {"HTTPPort", &alLocal[SDK_CLOUD_PORT_HTTP]},   {"APPPort", &alLocal[SDK_CLOUD_PORT_SDK]},
      {"LivePort", &alLocal[SDK_CLOUD_PORT_LIVE]},   {"RTSPPort", &alLocal[SDK_CLOUD_PORT_RTSP]},
      {"NATHTTPPort", &alNat[SDK_CLOUD_PORT_HTTP]},  {"NATAPPPort", &alNat[SDK_CLOUD_PORT_SDK]},
      {"NATLivePort", &alNat[SDK_CLOUD_PORT_LIVE]},  {"NATRTSPPort", &alNat[SDK_CLOUD_PORT_RTSP]},
  };
  uint32_t u32Failed = 0;
  // All eight members are read even after a failure; OR-ing the codes only says that some read
  // failed, not which one. A missing member leaves its slot as it was.
  for (const Member& stMember : astMembers) u32Failed |= SDK_CLOUD_GetJsonInt(doc.get(), stMember.pcName, stMember.plSlot);
  // Missing members are only logged along with the whole table; the list still counts as read and
  // 0 is returned.
  if (u32Failed != 0) {
    SDK_LOG(u32Failed,
            "get item failed, port list[HTTPPort %d, NATHTTPPort %d, APPPort %d, NATAPPPort %d, LivePort %d, "
            "NATLivePort %d, RTSPPort %d, NATRTSPPort %d]",
            alLocal[SDK_CLOUD_PORT_HTTP], alNat[SDK_CLOUD_PORT_HTTP], alLocal[SDK_CLOUD_PORT_SDK],
            alNat[SDK_CLOUD_PORT_SDK], alLocal[SDK_CLOUD_PORT_LIVE], alNat[SDK_CLOUD_PORT_LIVE],
            alLocal[SDK_CLOUD_PORT_RTSP], alNat[SDK_CLOUD_PORT_RTSP]);
  }
  return 0;
}

}  // extern "C"
