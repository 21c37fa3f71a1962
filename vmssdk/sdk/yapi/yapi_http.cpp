/*
 * Carries out every HTTP operation through one private Perform. Each call builds a fresh libcurl
 * easy handle, sets the method and body, adds the header list, chooses where reply bytes and
 * header lines go, runs the transfer blocking and copies the results into the caller's string. A
 * Transfer record lent to the callbacks holds the start time, whether the connection was made and
 * the challenge buffer. The progress callback ends the transfer once the clock passes the limits.
 * The public wrappers only pick the Method and which of header and body to pass.
 */
#include "vmssdk/sdk/yapi/yapi_http.h"

#include <curl/curl.h>

#include <cstring>

#include "common/clock.h"
#include "vmssdk/sdk/src/survms_log.h"

namespace ns_NetSDK {

namespace {

// Each header line is searched for this prefix; it matches anywhere in the line.
constexpr char kChallengeMark[] = "WWW-Authenticate: Digest realm";

enum class Method { kGet, kPost, kPostCapture, kPutChallenge, kPut, kDelete };

// Per-call state lent to the callbacks by pointer. It lives on Perform's stack for the whole of
// curl_easy_perform.
struct Transfer {
  int64_t start_ms = 0;
  bool connected = false;
  std::string* reply = nullptr;
  char challenge[kChallengeBufferSize] = {};
};

// A non-zero return aborts the transfer, which curl_easy_perform reports as an error, so Perform
// returns -1. With start_ms 0 and the clock at 10000, elapsed equals kHttpTotalTimeoutMs and the
// transfer ends. The connect limit applies only until OnConnected has run.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const int64_t elapsed = pelora::clock().now_ms() - t->start_ms;
  if (elapsed >= kHttpTotalTimeoutMs) return 1;
  if (!t->connected && elapsed >= kHttpConnectTimeoutMs) return 1;
  return 0;
}

// libcurl calls this once the connection is made and before the request is sent; from then on only
// the total limit applies.
int OnConnected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// The challenge reply's body has no reader; it is not written anywhere.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// `body` must be non-null for the post, put and delete methods, and `out` must always be non-null.
// A null `header` means no header list at all, not even Content-Type.
int32_t Perform(Method method, const std::string& url, const std::string* header, const std::string* body,
                std::string* out) {
  CURL* curl = curl_easy_init();
  if (!curl) {
    VMS_LOG(4, "curl_easy_init error with NULL pCurlHandle.");
    return -1;
  }
  Transfer t;
  std::string reply;
  t.reply = &reply;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Server addresses come from users and DDNS replies: HTTP only, never files
  // or other protocols.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // Time-outs are our own; signals would not be safe in a threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);

  // libcurl keeps only the pointer given to CURLOPT_POSTFIELDS, so this blank and the caller's
  // body must outlive curl_easy_perform.
  const std::string blank = " ";
  switch (method) {
    case Method::kGet:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case Method::kPost:
    case Method::kPostCapture:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
      break;
    case Method::kPutChallenge:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, blank.c_str());
      break;
    case Method::kPut:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
      break;
    case Method::kDelete:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
      break;
  }

  curl_slist* headers = nullptr;
  if (header) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // An empty caller line adds nothing.
    if (!header->empty()) headers = curl_slist_append(headers, header->c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }

  // Both capturing methods let the header callback write into t.challenge, and a later matching
  // line overwrites an earlier one.
  const bool capture = method == Method::kPostCapture || method == Method::kPutChallenge;
  if (capture) {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpHeaderCallBack);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, t.challenge);
  }
  // With CURLOPT_HEADER set, the capture POST also gets the status and header lines in its written
  // reply, ahead of the body.
  curl_easy_setopt(curl, CURLOPT_HEADER, method == Method::kPostCapture ? 1L : 0L);
  if (method == Method::kPutChallenge) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpWriteCallBack);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  }

  t.start_ms = pelora::clock().now_ms();
  const CURLcode res = curl_easy_perform(curl);
  // The header list is freed only after the handle that refers to it is cleaned up.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  // `out` is written even when the transfer failed, with whatever arrived. The default case
  // appends, so the caller's earlier text stays in front, while the two capture cases replace it.
  switch (method) {
    case Method::kPostCapture:
      *out = std::string(t.challenge) + reply;
      break;
    case Method::kPutChallenge:
      *out = t.challenge;
      break;
    default:
      *out += reply;
      break;
  }
  // Any libcurl error is -1, including a callback abort or the write limit; the HTTP status plays
  // no part.
  if (res != CURLE_OK) {
    VMS_LOG(4, "Http connection end.Return value[%d]", static_cast<int>(res));
    return -1;
  }
  return 0;
}

}  // namespace

// Returning less than n makes libcurl stop with a write error. With 8388600 bytes held, a 100-byte
// chunk would pass 8388608, so 0 is returned.
size_t HttpWriteCallBack(char* data, size_t size, size_t count, void* target) {
  auto* s = static_cast<std::string*>(target);
  if (!s || !data) return 0;
  const size_t n = size * count;
  if (s->size() + n > kHttpMaxReplyBytes) {
    VMS_LOG(4, "reply larger than %zu bytes, transfer stopped", kHttpMaxReplyBytes);
    return 0;
  }
  s->append(data, n);
  return n;
}

// At most 1023 bytes are copied after zero-filling, so the kept line is always terminated.
// Returning n for every line keeps the transfer going.
size_t HttpHeaderCallBack(char* line, size_t size, size_t count, void* buffer) {
  const size_t n = size * count;
  if (!line || !buffer) return n;
  std::string_view text(line, n);
  if (text.find(kChallengeMark) != std::string_view::npos) {
    char* buf = static_cast<char*>(buffer);
    std::memset(buf, 0, kChallengeBufferSize);
    std::memcpy(buf, line, std::min(n, kChallengeBufferSize - 1));
  }
  return n;
}

int32_t HttpGet(const std::string& url, const std::string& header, std::string& reply) {
  return Perform(Method::kGet, url, &header, nullptr, &reply);
}

int32_t HttpPost(const std::string& url, const std::string& body, std::string& reply) {
  return Perform(Method::kPost, url, nullptr, &body, &reply);
}

int32_t HttpPostCapture(const std::string& url, const std::string& header, const std::string& body,
                        std::string& reply) {
  return Perform(Method::kPostCapture, url, &header, &body, &reply);
}

int32_t HttpPutChallenge(const std::string& url, const std::string& header, std::string& challenge) {
  return Perform(Method::kPutChallenge, url, &header, nullptr, &challenge);
}

int32_t HttpPut(const std::string& url, const std::string& header, const std::string& body, std::string& reply) {
  return Perform(Method::kPut, url, &header, &body, &reply);
}

int32_t HttpDelete(const std::string& url, const std::string& header, const std::string& body,
                   std::string& reply) {
  return Perform(Method::kDelete, url, &header, &body, &reply);
}

}  // namespace ns_NetSDK
