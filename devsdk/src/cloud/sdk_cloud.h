// The device SDK's cloud module: blocking HTTP requests over libcurl, the
// DDNS and cloud-account device lookups, and the probe of a device's web
// server that decides the login protocol and ports.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

// Result codes of the cloud module (the SDK's last-error codes).
#define SYRVEX_E_HTTP_REQUEST_FAILED 601u
#define SYRVEX_E_JSON_PARSE_FAILED 602u
#define SYRVEX_E_ITEM_NOT_EXIST 603u
#define SYRVEX_E_PORT_DECODE_FAILED 604u
#define SYRVEX_E_DEV_TYPE_INVALID 605u
#define SYRVEX_E_DOMAIN_NOT_EXIST 606u
#define SYRVEX_E_ALREADY_NEWEST 701u
#define SYRVEX_E_VERSION_CHECK_FAILED 702u

// Authentication kinds of the request functions (with credentials).
#define SDK_CLOUD_AUTH_BASIC 0
#define SDK_CLOUD_AUTH_DIGEST 1

// Protocol types a probe decides.
#define SDK_CLOUD_PROTO_VMP 0u
#define SDK_CLOUD_PROTO_SOAP 1u
#define SDK_CLOUD_PROTO_UNKNOWN 2u

// Service slots of a port table, in the order the services are named.
enum SDK_CLOUD_PORT_E {
  SDK_CLOUD_PORT_HTTP = 0,
  SDK_CLOUD_PORT_HTTPS,
  SDK_CLOUD_PORT_SDK,
  SDK_CLOUD_PORT_RTSP,
  SDK_CLOUD_PORT_SERVICE,
  SDK_CLOUD_PORT_REPLAY,
  SDK_CLOUD_PORT_LIVE,
  SDK_CLOUD_PORT_STUN,
  SDK_CLOUD_PORT_STUN_TUNNEL,
  SDK_CLOUD_PORT_BUTT  // 9: no such service
};

// A reply body: heap text, NUL-terminated after every append; the size
// excludes the terminator. Zeroed by the caller before a request and freed
// by it afterwards (a failed request may leave a partial body).
struct SDK_HTTP_RESP_S {
  char* pcData;
  size_t ulSize;
};

// Local ports per slot, then the NAT ports (as reached from outside the
// device's network) per slot.
struct SDK_CLOUD_PORTS_S {
  int32_t alLocal[SDK_CLOUD_PORT_BUTT];
  int32_t alNat[SDK_CLOUD_PORT_BUTT];
};

// A device as the DDNS service or the cloud account describes it.
struct SDK_CLOUD_DEV_INFO_S {
  SDK_CLOUD_PORTS_S ports;
  char ip[20];   // public (NAT) address
  char li[20];   // address inside the device's network
  char du[64];   // device user name
  char dp[64];   // device password
  char n[64];    // name in the cloud service
  char sn[64];   // serial number
  char sip[20];  // server address, kept as given
  char os[32];   // online state; "false" means offline
};

extern "C" {

// Process-wide HTTP library set-up, done once (concurrent first callers
// wait for it). 0, or -1 when the library refuses.
int32_t SDK_CLOUD_GlobalInit(void);

// Blocking requests. The HTTP status when the transfer completed, -1 when
// it failed (no connection, time-out, write error), 0 when no handle could
// be made. Credentials are "user:password" or null (then no
// authentication). Time-outs run on pelora::clock().
// GET: time-out in seconds, 0 for none (the connect phase is capped at 10 s).
int32_t SDK_CLOUD_HttpGet(const char* pcUrl, const char* pcCred, int32_t lAuthKind, uint32_t u32TimeoutSec,
                          SDK_HTTP_RESP_S* pstResp);
// POST of a text body: 5 s to connect, 15 s in all.
int32_t SDK_CLOUD_HttpPost(const char* pcUrl, const char* pcCred, int32_t lAuthKind, const char* pcBody,
                           SDK_HTTP_RESP_S* pstResp);
// PUT of a text body (Basic credentials): 5 s to connect, 15 s in all.
int32_t SDK_CLOUD_HttpPut(const char* pcUrl, const char* pcCred, const char* pcBody, SDK_HTTP_RESP_S* pstResp);

// Form-style encoding of at most u32MaxLen bytes (fewer at a NUL): letters,
// digits, "-", "." and "_" stay, a space becomes "+", every other byte
// "%XX". A new heap text the caller frees, or null without memory.
char* SDK_CLOUD_UrlEncode(const char* pcText, uint32_t u32MaxLen, uint32_t* pu32OutLen);

// Members of a JSON object (names compared without regard to case).
// Text reader: a text (cut to the buffer) or null (empty text). Integer
// reader: a number, or a text holding a decimal number. 0, 4 (a text member
// without text), 602 (another JSON type; the output is untouched) or 603
// (no such member).
uint32_t SDK_CLOUD_GetJsonString(const cJSON* pstObj, const char* pcName, uint32_t u32BufSize, char* pcBuf);
uint32_t SDK_CLOUD_GetJsonInt(const cJSON* pstObj, const char* pcName, int32_t* plValue);

// The cloud service base URL used by the account lookup (at most 63
// characters kept). 0, or -1 for a missing URL.
int32_t SDK_CLOUD_SetServerURL(const char* pcUrl);
// Copies the current base URL (NUL-terminated, cut to the buffer).
void SDK_CLOUD_GetServerURL(char* pcBuf, uint32_t u32BufSize);

// The DDNS service word that the GetDevInfo request names and digests. It is
// a constant of the service's wire format (not a secret); deployments may
// change it. At most 31 characters kept; 0, or -1 for a missing word.
int32_t SDK_CLOUD_SetDDNSServiceWord(const char* pcWord);
void SDK_CLOUD_GetDDNSServiceWord(char* pcBuf, uint32_t u32BufSize);

// DDNS lookup: POST GetDevInfo to "<server>/v3/s". Fills ports, ip, li, sn.
// 0, 1, 7, 601, 602, 603 or 606.
uint32_t SDK_CLOUD_GetDDNSInfo(const char* pcServer, const char* pcDevName, SDK_CLOUD_DEV_INFO_S* pstInfo);
// Cloud account lookup: GET "<base>/m/<name>" with Basic credentials.
// Fills every field. 0, 4, 7, 601, 602 or 603.
uint32_t SDK_CLOUD_GetDevInfo(const char* pcUser, const char* pcPassword, const char* pcDevName,
                              SDK_CLOUD_DEV_INFO_S* pstInfo);
// Decodes the ";"-separated service names with their local and NAT ports
// (the texts are cut up in place). 0, 4 or 604 (ports end before the names;
// the table is then untouched).
uint32_t SDK_CLOUD_DecodePortList(char* pcNames, char* pcLocal, char* pcNat, SDK_CLOUD_PORTS_S* pstPorts);
// The slot of a service name (any case), or 9.
uint32_t SDK_CLOUD_GetPortIndex(const char* pcName);

// Probe of "<addr>:<port>/Version.html": writes the protocol type (unless it
// returns 602) and, with a 128-character buffer, the port-list path. 0 or 602.
uint32_t SDK_CLOUD_GetProtocol(const char* pcAddr, uint16_t usPort, uint32_t* pu32Protocol, char* pcPath);
// The probe followed by the device's port-list page: protocol, NAT flag (1
// when the device does not know the address it was reached at) and ports.
// 0, 602 or 603.
uint32_t SDK_CLOUD_GetPortList(const char* pcAddr, uint16_t usPort, uint32_t* pu32Protocol, int32_t* plNat,
                               SDK_CLOUD_PORTS_S* pstPorts);

}  // extern "C"
