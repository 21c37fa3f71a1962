// The cloud module's HTTP layer: one libcurl easy handle per request, the
// reply collected in memory, time-outs measured on pelora::clock().
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/sdk_cloud_reply.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/t2u/sdk_t2u.h"

namespace {

// A reply larger than this is no answer of a device or the cloud service;
// the transfer is stopped rather than letting a peer grow our memory.
constexpr size_t kMaxReplyBytes = 1u << 20;

// POST and PUT both use these two limits. A GET's total limit is the caller's timeout instead.
constexpr int64_t kPostConnectMs = 5000;
constexpr int64_t kPostTotalMs = 15000;
// For a GET the connect limit is the smaller of the total and this cap: a 30 s timeout gives 10000
// ms to connect, and a 4 s timeout gives 4000 ms.
constexpr int64_t kGetConnectCapMs = 10000;

// Deployment value of the cloud service; PELORA_CLOUD_URL overrides it
// before the app sets one.
constexpr const char* kDefaultCloudUrl = "https://cloud.pelora.invalid";
// Loaded into g_acDdnsWord by load_settings the first time any setting is read or stored.
constexpr const char* kDefaultDdnsWord = "zenddns";

// curl_global_init runs once per process. Its outcome is kept so every later SDK_CLOUD_GlobalInit
// returns the same 0 or -1 without retrying.
std::once_flag g_initOnce;
int32_t g_initResult = 0;

// Guards the flag and both buffers. The buffers are filled lazily, so the first get or set also
// loads the defaults.
std::mutex g_settingsMu;
bool g_settingsLoaded = false;
// Fixed sizes: a longer value is cut by copy_cut, so an 80-character URL is stored as its first 63
// characters.
char g_acServerUrl[64];
char g_acDdnsWord[32];

// snprintf with "%s" always NUL-terminates inside ulSize and truncates longer text. A size of 0
// writes nothing.
void copy_cut(char* pcDst, size_t ulSize, const char* pcSrc) {
  if (ulSize == 0) return;
  snprintf(pcDst, ulSize, "%s", pcSrc);
}

// Callers hold g_settingsMu.
void load_settings() {
  // Only the first call reads the environment; a later change of PELORA_CLOUD_URL is not seen.
  if (g_settingsLoaded) return;
  const char* pcEnv = getenv("PELORA_CLOUD_URL");
  copy_cut(g_acServerUrl, sizeof(g_acServerUrl), (pcEnv != nullptr && pcEnv[0] != '\0') ? pcEnv : kDefaultCloudUrl);
  copy_cut(g_acDdnsWord, sizeof(g_acDdnsWord), kDefaultDdnsWord);
  g_settingsLoaded = true;
}

// N is taken from the field itself, so the cut always matches the buffer. Defaults are loaded
// first, so storing one field still gives the other its default.
template <size_t N>
int32_t store_setting(char (&acField)[N], const char* pcValue) {
  // A null value is refused with -1, and the stored value stays as it was.
  if (pcValue == nullptr) return -1;
  std::lock_guard<std::mutex> lk(g_settingsMu);
  load_settings();
  copy_cut(acField, N, pcValue);
  return 0;
}

// Copies under the lock so a concurrent store cannot be read half-written. The output holds at
// most u32BufSize-1 characters.
void read_setting(const char* pcField, char* pcBuf, uint32_t u32BufSize) {
  std::lock_guard<std::mutex> lk(g_settingsMu);
  load_settings();
  copy_cut(pcBuf, u32BufSize, pcField);
}

// Time limits of one transfer on the injectable clock: libcurl asks the
// progress callback about once a second even while the peer is silent, and
// a non-zero answer ends the transfer.
struct Transfer {
  // Set just before curl_easy_perform, so the time spent on setup is not counted.
  int64_t startMs = 0;
  int64_t connectLimitMs = 0;  // 0: none
  int64_t totalLimitMs = 0;    // 0: none
  // Once this is set, only the total limit applies.
  bool connected = false;
  // Points into the caller's string; on_upload advances it as libcurl takes bytes.
  const char* pcBody = nullptr;  // streamed POST body
  size_t ulBodyLeft = 0;
  SDK_HTTP_RESP_S* pstResp = nullptr;
};

// Example with 5000/15000: at 5200 ms elapsed and not yet connected, it returns 1. Once connected,
// the transfer may run until 15000 ms. A non-zero return makes curl_easy_perform fail, so perform
// returns -1.
int on_progress(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* pstXfer = static_cast<Transfer*>(pUser);
  const int64_t elapsed = pelora::clock().now_ms() - pstXfer->startMs;
  if (pstXfer->totalLimitMs > 0 && elapsed >= pstXfer->totalLimitMs) return 1;
  if (!pstXfer->connected && pstXfer->connectLimitMs > 0 && elapsed >= pstXfer->connectLimitMs) return 1;
  return 0;
}

// libcurl calls the pre-request callback after the connection is made and before the request is
// sent, which marks the end of the connect phase.
int on_connected(void* pUser, char*, char*, int, int) {
  static_cast<Transfer*>(pUser)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Appends each chunk and keeps the buffer NUL-terminated so callers can treat it as a C string.
// Returning 0 instead of ulLen makes libcurl end with a write error, and pstResp keeps what was
// collected so far.
size_t on_body(char* pcData, size_t ulSize, size_t ulCount, void* pUser) {
  auto* pstResp = static_cast<Transfer*>(pUser)->pstResp;
  const size_t ulLen = ulSize * ulCount;
  // Example: with 1048000 bytes held, a 1000-byte chunk exceeds 1048576, so the transfer stops.
  if (pstResp->ulSize + ulLen > kMaxReplyBytes) {
    SDK_LOG(7, "reply larger than %zu bytes, transfer stopped", kMaxReplyBytes);
    return 0;
  }
  // The extra byte is for the terminator. realloc of a null pcData acts as malloc, so the first
  // chunk needs no special case.
  char* pcNew = static_cast<char*>(realloc(pstResp->pcData, pstResp->ulSize + ulLen + 1));
  if (pcNew == nullptr) {
    SDK_LOG(7, "not enough memory (realloc returned NULL)");
    return 0;
  }
  pstResp->pcData = pcNew;
  memcpy(pcNew + pstResp->ulSize, pcData, ulLen);
  pstResp->ulSize += ulLen;
  pcNew[pstResp->ulSize] = '\0';
  return ulLen;
}

// Hands over at most what fits in libcurl's buffer. A return of 0, once ulBodyLeft reaches 0,
// tells libcurl the body has ended.
size_t on_upload(char* pcBuf, size_t ulSize, size_t ulCount, void* pUser) {
  auto* pstXfer = static_cast<Transfer*>(pUser);
  size_t ulLen = ulSize * ulCount;
  if (ulLen > pstXfer->ulBodyLeft) ulLen = pstXfer->ulBodyLeft;
  memcpy(pcBuf, pstXfer->pcBody, ulLen);
  pstXfer->pcBody += ulLen;
  pstXfer->ulBodyLeft -= ulLen;
  return ulLen;
}

enum class Method { kGet, kPost, kPut };

// Returns the HTTP status, -1 when the transfer failed, or 0 when no handle could be made. The
// reply is appended to pstResp, whose pcData the caller frees. For PUT no auth kind is set, so
// libcurl's default of Basic applies and lAuthKind is ignored.
int32_t perform(Method method, const char* pcUrl, const char* pcCred, int32_t lAuthKind, const char* pcBody,
                int64_t connectLimitMs, int64_t totalLimitMs, SDK_HTTP_RESP_S* pstResp) {
  SDK_CLOUD_GlobalInit();
  CURL* pCurl = curl_easy_init();
  if (pCurl == nullptr) return 0;

  Transfer stXfer;
  stXfer.connectLimitMs = connectLimitMs;
  stXfer.totalLimitMs = totalLimitMs;
  stXfer.pstResp = pstResp;

  curl_easy_setopt(pCurl, CURLOPT_URL, pcUrl);
  // Device pages and cloud services speak HTTP; a user-given base URL must
  // not make the SDK read local files or speak other protocols.
  curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its own time-outs. The limits here come from on_progress
  // instead.
  curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
  if (pcCred != nullptr) {
    curl_easy_setopt(pCurl, CURLOPT_USERPWD, pcCred);
    if (method != Method::kPut) {
      if (lAuthKind == SDK_CLOUD_AUTH_DIGEST) {
        SDK_LOG(0, "use digest auth");
        curl_easy_setopt(pCurl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
      } else {
        curl_easy_setopt(pCurl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      }
    }
  }
  switch (method) {
    case Method::kGet:
      curl_easy_setopt(pCurl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(pCurl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
      break;
    case Method::kPost:
      // The body is streamed through on_upload. Giving its length lets libcurl send a
      // Content-Length rather than a chunked body.
      stXfer.pcBody = pcBody;
      stXfer.ulBodyLeft = strlen(pcBody);
      curl_easy_setopt(pCurl, CURLOPT_POST, 1L);
      curl_easy_setopt(pCurl, CURLOPT_READFUNCTION, on_upload);
      curl_easy_setopt(pCurl, CURLOPT_READDATA, &stXfer);
      curl_easy_setopt(pCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stXfer.ulBodyLeft));
      break;
    case Method::kPut:
      curl_easy_setopt(pCurl, CURLOPT_CUSTOMREQUEST, "PUT");
      // libcurl does not copy POSTFIELDS data, so pcBody must live until curl_easy_perform
      // returns, which it does because this call is synchronous.
      curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, pcBody);
      break;
  }
  curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &stXfer);
  // Without this the transfer-info callback is never called, and no time limit would apply at all.
  curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, &stXfer);
  curl_easy_setopt(pCurl, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(pCurl, CURLOPT_PREREQDATA, &stXfer);

  stXfer.startMs = pelora::clock().now_ms();
  const CURLcode enRes = curl_easy_perform(pCurl);
  // Stays -1 on any libcurl failure, including aborts by the callbacks.
  int32_t lStatus = -1;
  if (enRes != CURLE_OK) {
    SDK_LOG(static_cast<uint32_t>(enRes), "curl_easy_perform() failed: %d, str: %s\n", static_cast<int>(enRes),
            curl_easy_strerror(enRes));
  } else {
    long lCode = 0;
    curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lCode);
    lStatus = static_cast<int32_t>(lCode);
  }
  curl_easy_cleanup(pCurl);
  return lStatus;
}

// Letters, digits, '-', '.' and '_'. '~' is not in the set, so it is percent-encoded as %7E.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

// The reply owns the collected body and frees it when it goes out of scope.
SDK_CLOUD_REPLY_C::~SDK_CLOUD_REPLY_C() { free(stResp.pcData); }

// Needs status 200 and more than 2 bytes of body, so a reply of "{}" counts as unusable.
bool SDK_CLOUD_REPLY_C::Usable() const { return lStatus == 200 && stResp.pcData != nullptr && stResp.ulSize > 2; }

// Returns null on invalid JSON. With bShowBody false the log shows only the size, never the text.
SDK_CLOUD_JSON_P SDK_CLOUD_REPLY_C::Parse(bool bShowBody) const {
  SDK_CLOUD_JSON_P pDoc(cJSON_Parse(stResp.pcData));
  if (pDoc == nullptr) {
    const char* pcErr = cJSON_GetErrorPtr();
    const std::string shown = bShowBody ? std::string(stResp.pcData)
                                        : "reply of " + std::to_string(stResp.ulSize) + " bytes withheld";
    SDK_LOG(SYRVEX_E_JSON_PARSE_FAILED, "parse [%s] failed, err %s\n", shown.c_str(),
            bShowBody && pcErr != nullptr ? pcErr : "");
  }
  return pDoc;
}

extern "C" {

int32_t SDK_CLOUD_GlobalInit(void) {
  std::call_once(g_initOnce, [] {
    const CURLcode enRes = curl_global_init(CURL_GLOBAL_ALL);
    if (enRes != CURLE_OK) {
      fprintf(stderr, "curl_global_init failed: %s\n", curl_easy_strerror(enRes));
      g_initResult = -1;
    }
  });
  return g_initResult;
}

// Returns 0 on a null argument. A timeout of 0 gives total and connect limits of 0, which means no
// limit at all.
int32_t SDK_CLOUD_HttpGet(const char* pcUrl, const char* pcCred, int32_t lAuthKind, uint32_t u32TimeoutSec,
                          SDK_HTTP_RESP_S* pstResp) {
  if (pcUrl == nullptr || pstResp == nullptr) return 0;
  const int64_t totalMs = static_cast<int64_t>(u32TimeoutSec) * 1000;
  const int64_t connectMs = totalMs < kGetConnectCapMs ? totalMs : kGetConnectCapMs;
  return perform(Method::kGet, pcUrl, pcCred, lAuthKind, nullptr, connectMs, totalMs, pstResp);
}

// Fixed limits of 5 s to connect and 15 s in all. A null body is sent as an empty one.
int32_t SDK_CLOUD_HttpPost(const char* pcUrl, const char* pcCred, int32_t lAuthKind, const char* pcBody,
                           SDK_HTTP_RESP_S* pstResp) {
  if (pcUrl == nullptr || pstResp == nullptr) return 0;
  return perform(Method::kPost, pcUrl, pcCred, lAuthKind, pcBody == nullptr ? "" : pcBody, kPostConnectMs,
                 kPostTotalMs, pstResp);
}

int32_t SDK_CLOUD_HttpPut(const char* pcUrl, const char* pcCred, const char* pcBody, SDK_HTTP_RESP_S* pstResp) {
  if (pcUrl == nullptr || pstResp == nullptr) return 0;
  return perform(Method::kPut, pcUrl, pcCred, SDK_CLOUD_AUTH_BASIC, pcBody == nullptr ? "" : pcBody, kPostConnectMs,
                 kPostTotalMs, pstResp);
}

// The output buffer is 3*u32MaxLen+1 bytes, the worst case when every byte becomes %XX. At most
// u32MaxLen characters are read, or fewer up to the first NUL. Example: "a b/" gives "a+b%2F". The
// caller frees the result.
char* SDK_CLOUD_UrlEncode(const char* pcText, uint32_t u32MaxLen, uint32_t* pu32OutLen) {
  static const char kHex[] = "0123456789ABCDEF";
  if (pcText == nullptr) pcText = "";
  char* pcOut = static_cast<char*>(malloc(static_cast<size_t>(u32MaxLen) * 3 + 1));
  if (pcOut == nullptr) return nullptr;
  size_t ulOut = 0;
  for (uint32_t i = 0; i < u32MaxLen && pcText[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(pcText[i]);
    if (is_unreserved(c)) {
      pcOut[ulOut++] = static_cast<char>(c);
    } else if (c == ' ') {
      pcOut[ulOut++] = '+';
    } else {
      pcOut[ulOut++] = '%';
      pcOut[ulOut++] = kHex[c >> 4];
      pcOut[ulOut++] = kHex[c & 0x0F];
    }
  }
  pcOut[ulOut] = '\0';
  if (pu32OutLen != nullptr) *pu32OutLen = static_cast<uint32_t>(ulOut);
  return pcOut;
}

// A string member is copied, cut to the buffer size. JSON null gives an empty string. A missing
// member returns SYRVEX_E_ITEM_NOT_EXIST, and any other type returns SYRVEX_E_JSON_PARSE_FAILED.
uint32_t SDK_CLOUD_GetJsonString(const cJSON* pstObj, const char* pcName, uint32_t u32BufSize, char* pcBuf) {
  const cJSON* pstItem = cJSON_GetObjectItem(pstObj, pcName);
  if (pstItem == nullptr) {
    SDK_LOG(SYRVEX_E_ITEM_NOT_EXIST, "get item %s failed", pcName);
    return SYRVEX_E_ITEM_NOT_EXIST;
  }
  if (cJSON_IsString(pstItem)) {
    if (pstItem->valuestring == nullptr) {
      SDK_LOG(4, "item->valuestring is NULL");
      return 4;
    }
    copy_cut(pcBuf, u32BufSize, pstItem->valuestring);
    return 0;
  }
  if (cJSON_IsNull(pstItem)) {
    if (u32BufSize > 0) pcBuf[0] = '\0';
    return 0;
  }
  SDK_LOG(SYRVEX_E_JSON_PARSE_FAILED, "unknown json type %d", pstItem->type);
  return SYRVEX_E_JSON_PARSE_FAILED;
}

// A string member is read with strtoll and clamped to int32, so "12abc" gives 12 and "3000000000"
// gives INT32_MAX. A number member uses cJSON's valueint.
uint32_t SDK_CLOUD_GetJsonInt(const cJSON* pstObj, const char* pcName, int32_t* plValue) {
  const cJSON* pstItem = cJSON_GetObjectItem(pstObj, pcName);
  if (pstItem == nullptr) {
    SDK_LOG(SYRVEX_E_ITEM_NOT_EXIST, "get item %s fail", pcName);
    return SYRVEX_E_ITEM_NOT_EXIST;
  }
  if (cJSON_IsString(pstItem)) {
    if (pstItem->valuestring == nullptr) {
      SDK_LOG(4, "item->valuestring is NULL");
      return 4;
    }
    // Leading decimal digits (after an optional sign); none gives 0.
    long long llValue = strtoll(pstItem->valuestring, nullptr, 10);
    if (llValue > INT32_MAX) llValue = INT32_MAX;
    if (llValue < INT32_MIN) llValue = INT32_MIN;
    *plValue = static_cast<int32_t>(llValue);
    return 0;
  }
  if (cJSON_IsNumber(pstItem)) {
    *plValue = pstItem->valueint;
    return 0;
  }
  SDK_LOG(SYRVEX_E_JSON_PARSE_FAILED, "unknown json type %d", pstItem->type);
  return SYRVEX_E_JSON_PARSE_FAILED;
}

int32_t SDK_CLOUD_SetServerURL(const char* pcUrl) {
  // The tunnel's rendezvous requests go to the same service.
  if (pcUrl == nullptr || SDK_T2U_SetCloudURL(pcUrl) != 0) return -1;
  return store_setting(g_acServerUrl, pcUrl);
}

// Copies the current URL, cut to the buffer, and loads the default on first use.
void SDK_CLOUD_GetServerURL(char* pcBuf, uint32_t u32BufSize) { read_setting(g_acServerUrl, pcBuf, u32BufSize); }

int32_t SDK_CLOUD_SetDDNSServiceWord(const char* pcWord) { return store_setting(g_acDdnsWord, pcWord); }

void SDK_CLOUD_GetDDNSServiceWord(char* pcBuf, uint32_t u32BufSize) {
  read_setting(g_acDdnsWord, pcBuf, u32BufSize);
}

}  // extern "C"
