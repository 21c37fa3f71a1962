// Device lookups by DDNS name and by cloud account, and the port lists both
// replies carry.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/sdk_cloud_reply.h"
#include "devsdk/src/sdk_log.h"
#include "player/rm/rm_md5.h"

namespace {

// The DDNS service takes at most this many bytes of a name.
constexpr uint32_t kDdnsNameBytes = 64;
// Whole-request time-out in seconds for the cloud account GET.
constexpr uint32_t kAccountTimeoutSec = 10;

// Ordered like SDK_CLOUD_PORT_E, so a name's position is its slot. SDK_CLOUD_GetPortIndex depends
// on this.
const char* const kPortNames[SDK_CLOUD_PORT_BUTT] = {"http", "https",  "sdk",  "rtsp",       "service",
                                                     "replay", "live", "stun", "stun_tunnel"};

void copy_member(const cJSON* pstObj, const char* pcName, char* pcField, uint32_t u32FieldSize) {
  // A member that is missing or of another type leaves the field as it was.
  SDK_CLOUD_GetJsonString(pstObj, pcName, u32FieldSize, pcField);
}

// Reads the three port lists of a reply object into the record. 0 or 603;
// a list that does not decode is logged and leaves the ports as they were.
uint32_t read_ports(const cJSON* pstObj, SDK_CLOUD_PORTS_S* pstPorts) {
  const cJSON* pstNames = cJSON_GetObjectItem(pstObj, "pl");
  const cJSON* pstLocal = cJSON_GetObjectItem(pstObj, "lp");
  const cJSON* pstNat = cJSON_GetObjectItem(pstObj, "np");
  // cJSON_GetStringValue yields null for an absent item and for a non-string one, so a list sent
  // as a number counts as missing.
  const char* pcNames = cJSON_GetStringValue(pstNames);
  const char* pcLocal = cJSON_GetStringValue(pstLocal);
  const char* pcNat = cJSON_GetStringValue(pstNat);
  if (pcNames == nullptr || pcLocal == nullptr || pcNat == nullptr) {
    SDK_LOG(SYRVEX_E_ITEM_NOT_EXIST, "item not exist, ports name %p, local %p, nat %p\n",
            static_cast<const void*>(pcNames), static_cast<const void*>(pcLocal), static_cast<const void*>(pcNat));
    return SYRVEX_E_ITEM_NOT_EXIST;
  }
  // Copies are decoded because SDK_CLOUD_DecodePortList cuts its texts in place, and the strings
  // inside the cJSON document must stay intact.
  std::string names(pcNames), local(pcLocal), nat(pcNat);
  if (SDK_CLOUD_DecodePortList(names.data(), local.data(), nat.data(), pstPorts) != 0) {
    // A list that does not decode is only logged; the lookup still succeeds with the ports
    // unchanged.
    SDK_LOG(SYRVEX_E_PORT_DECODE_FAILED, "port decode failed, %s, %s, %s\n", pcNames, pcLocal, pcNat);
  }
  return 0;
}

// The checks every lookup reply goes through: the parsed document, or null
// with 601 / 602 in *pu32Ret. `bShowBody` is false for replies that carry the
// device's credentials.
SDK_CLOUD_JSON_P parse_reply(const SDK_CLOUD_REPLY_C& reply, const std::string& url, bool bShowBody,
                             uint32_t* pu32Ret) {
  if (!reply.Usable()) {
    // Every reply that Usable rejects is reported as 601, with the status, body pointer and length
    // logged.
    SDK_LOG(SYRVEX_E_HTTP_REQUEST_FAILED, "get nat info failed, respone %d, data %p, len %d, url %s\n",
            reply.lStatus, static_cast<void*>(reply.stResp.pcData), static_cast<int>(reply.stResp.ulSize),
            url.c_str());
    *pu32Ret = SYRVEX_E_HTTP_REQUEST_FAILED;
    return nullptr;
  }
  // A document that does not parse gives 602.
  SDK_CLOUD_JSON_P pDoc = reply.Parse(bShowBody);
  *pu32Ret = pDoc == nullptr ? SYRVEX_E_JSON_PARSE_FAILED : 0;
  return pDoc;
}

// Leading decimal digits of a port item; none gives 0.
int32_t port_value(const char* pcItem) { return static_cast<int32_t>(strtol(pcItem, nullptr, 10)); }

}  // namespace

extern "C" {

uint32_t SDK_CLOUD_GetPortIndex(const char* pcName) {
  // A linear, case-insensitive search of the nine names. Null or an unknown name gives 9
  // (SDK_CLOUD_PORT_BUTT).
  if (pcName == nullptr) return SDK_CLOUD_PORT_BUTT;
  for (uint32_t i = 0; i < SDK_CLOUD_PORT_BUTT; ++i) {
    if (strcasecmp(pcName, kPortNames[i]) == 0) return i;
  }
  return SDK_CLOUD_PORT_BUTT;
}

uint32_t SDK_CLOUD_DecodePortList(char* pcNames, char* pcLocal, char* pcNat, SDK_CLOUD_PORTS_S* pstPorts) {
  if (pcNames == nullptr || pcLocal == nullptr || pcNat == nullptr || pstPorts == nullptr) return 4;
  // Decoded into a zeroed local table and copied out only on success. A failure leaves *pstPorts
  // untouched, and services the lists do not name get port 0.
  SDK_CLOUD_PORTS_S stTable{};
  char* pcSaveNames = nullptr;
  char* pcSaveLocal = nullptr;
  char* pcSaveNat = nullptr;
  // Each list has its own save pointer, so the three lists are walked in step, one item from each
  // per pass.
  char* pcName = strtok_r(pcNames, ";", &pcSaveNames);
  char* pcLocalItem = strtok_r(pcLocal, ";", &pcSaveLocal);
  char* pcNatItem = strtok_r(pcNat, ";", &pcSaveNat);
  // Stops at the first list to run out. For names "http;rtsp", local "80;554" and NAT "8080", http
  // gets 80 and 8080, rtsp is left over, and 604 is returned. Extra port items beyond the names
  // are ignored.
  while (pcName != nullptr && pcLocalItem != nullptr && pcNatItem != nullptr) {
    const uint32_t u32Slot = SDK_CLOUD_GetPortIndex(pcName);
    // An unknown name still uses up one local and one NAT item, keeping later pairs aligned.
    if (u32Slot >= SDK_CLOUD_PORT_BUTT) {
      SDK_LOG(0, "unknown port[%s], ignore", pcName);
    } else {
      stTable.alLocal[u32Slot] = port_value(pcLocalItem);
      stTable.alNat[u32Slot] = port_value(pcNatItem);
    }
    pcName = strtok_r(nullptr, ";", &pcSaveNames);
    pcLocalItem = strtok_r(nullptr, ";", &pcSaveLocal);
    pcNatItem = strtok_r(nullptr, ";", &pcSaveNat);
  }
  // Names left over mean the port lists ended first.
  if (pcName != nullptr) return SYRVEX_E_PORT_DECODE_FAILED;
  *pstPorts = stTable;
  return 0;
}

uint32_t SDK_CLOUD_GetDDNSInfo(const char* pcServer, const char* pcDevName, SDK_CLOUD_DEV_INFO_S* pstInfo) {
  if (pcServer == nullptr || pcDevName == nullptr || pstInfo == nullptr) return 4;
  // At most 64 bytes of the name are encoded. The digest and the "n" member both use this encoded
  // form.
  char* pcEncoded = SDK_CLOUD_UrlEncode(pcDevName, kDdnsNameBytes, nullptr);
  if (pcEncoded == nullptr) {
    SDK_LOG(7, "url encode failed, dev name %s", pcDevName);
    return 7;
  }
  // 32 bytes hold the 31 characters kept of the service word.
  char acWord[32];
  SDK_CLOUD_GetDDNSServiceWord(acWord, sizeof(acWord));
  const std::string url = std::string(pcServer) + "/v3/s";
  // The digest that proves the request to the service: MD5 of the service
  // word directly followed by the name as sent.
  const std::string digestText = std::string(acWord) + pcEncoded;
  // 32 hex digits plus the terminator.
  char acDigest[33];
  MD5_CalcHex(reinterpret_cast<const unsigned char*>(digestText.data()), static_cast<uint32_t>(digestText.size()),
              acDigest);
  const std::string body = std::string("{\"t\":\"GetDevInfo\",\"n\":\"") + pcEncoded + "\",\"u\":\"" + acWord +
                           "\",\"p\":\"" + acDigest + "\"}";
  // Freed only after both the digest and the body have used it.
  free(pcEncoded);

  SDK_CLOUD_REPLY_C reply;
  // No credentials are sent, so the authentication kind has no effect.
  reply.lStatus = SDK_CLOUD_HttpPost(url.c_str(), nullptr, SDK_CLOUD_AUTH_BASIC, body.c_str(), &reply.stResp);
  uint32_t u32Ret = 0;
  const SDK_CLOUD_JSON_P doc = parse_reply(reply, url, true, &u32Ret);
  if (doc == nullptr) return u32Ret;

  int32_t lResult = -1;
  // A missing or non-numeric result counts as -1, which is a failure.
  if (SDK_CLOUD_GetJsonInt(doc.get(), "result", &lResult) != 0) lResult = -1;
  // Result 23 is mapped to 606 before the data object is checked.
  if (lResult == 23) return SYRVEX_E_DOMAIN_NOT_EXIST;
  const cJSON* pstData = cJSON_GetObjectItem(doc.get(), "data");
  // Any other nonzero result, or a "data" member that is not an object, gives 1.
  if (lResult != 0 || !cJSON_IsObject(pstData)) return 1;

  // Ports are read first. Missing lists return 603 before any address field is touched.
  if ((u32Ret = read_ports(pstData, &pstInfo->ports)) != 0) return u32Ret;
  // Members that are absent leave the record's fields as they were, so a caller needs a cleared
  // record to tell them apart.
  copy_member(pstData, "ip", pstInfo->ip, sizeof(pstInfo->ip));
  copy_member(pstData, "li", pstInfo->li, sizeof(pstInfo->li));
  copy_member(pstData, "sn", pstInfo->sn, sizeof(pstInfo->sn));
  return 0;
}

uint32_t SDK_CLOUD_GetDevInfo(const char* pcUser, const char* pcPassword, const char* pcDevName,
                              SDK_CLOUD_DEV_INFO_S* pstInfo) {
  if (pcUser == nullptr || pcPassword == nullptr || pcDevName == nullptr || pstInfo == nullptr) return 4;
  // The whole name is encoded here, unlike the 64-byte cut of the DDNS lookup.
  char* pcEncoded = SDK_CLOUD_UrlEncode(pcDevName, static_cast<uint32_t>(strlen(pcDevName)), nullptr);
  if (pcEncoded == nullptr) {
    SDK_LOG(7, "url encode failed, dev name %s", pcDevName);
    return 7;
  }
  char acBase[64];
  // 64 bytes hold the 63 characters kept of the base URL.
  SDK_CLOUD_GetServerURL(acBase, sizeof(acBase));
  const std::string url = std::string(acBase) + "/m/" + pcEncoded;
  free(pcEncoded);
  const std::string cred = std::string(pcUser) + ":" + pcPassword;

  SDK_CLOUD_REPLY_C reply;
  reply.lStatus = SDK_CLOUD_HttpGet(url.c_str(), cred.c_str(), SDK_CLOUD_AUTH_BASIC, kAccountTimeoutSec, &reply.stResp);
  uint32_t u32Ret = 0;
  // The body is not shown in logs because this reply carries the device's user name and password.
  const SDK_CLOUD_JSON_P doc = parse_reply(reply, url, false, &u32Ret);
  if (doc == nullptr) return u32Ret;

  // The account reply holds the port lists and fields at its top level, not under "data".
  if ((u32Ret = read_ports(doc.get(), &pstInfo->ports)) != 0) return u32Ret;
  copy_member(doc.get(), "ip", pstInfo->ip, sizeof(pstInfo->ip));
  copy_member(doc.get(), "li", pstInfo->li, sizeof(pstInfo->li));
  copy_member(doc.get(), "du", pstInfo->du, sizeof(pstInfo->du));
  copy_member(doc.get(), "dp", pstInfo->dp, sizeof(pstInfo->dp));
  copy_member(doc.get(), "n", pstInfo->n, sizeof(pstInfo->n));
  copy_member(doc.get(), "sn", pstInfo->sn, sizeof(pstInfo->sn));
  copy_member(doc.get(), "sip", pstInfo->sip, sizeof(pstInfo->sip));
  copy_member(doc.get(), "os", pstInfo->os, sizeof(pstInfo->os));
  return 0;
}

}  // extern "C"
