// The cloud client's log sink, tick, owned threads and HTTP requests.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/clock.h"
#include "tunnel/cloud/libcloud_internal.h"
#include "tunnel/t2u/t2u_log.h"

namespace pelora::cloud {
namespace {

std::atomic<LibcloudLogCallBack> g_log{nullptr};
constexpr int kLogThreshold = 8;
constexpr int kMaxLine = 1021;
std::atomic<int32_t> g_tickSeconds{10};

constexpr size_t kMaxReply = 1u << 20;

}  // namespace

// Uses the same level threshold as the sink lookup, so CLOUD_LOG skips formatting its arguments
// entirely when no sink would receive the line.
bool log_enabled(int level) { return Libcloud_GetLogFunc(level) != nullptr; }

void log_line(int level, const char* file, int line, const char* fmt, ...) {
  LibcloudLogCallBack cb = Libcloud_GetLogFunc(level);
  if (cb == nullptr) return;
  // Keeps only the part after the last slash of __FILE__, so a line reads like
  // "[libcloud_base.cpp:393] message".
  const char* base = std::strrchr(file, '/');
  base = base != nullptr ? base + 1 : file;
  char text[kMaxLine + 2];
  const int n = std::snprintf(text, sizeof text, "[%s:%d] ", base, line);
  va_list ap;
  va_start(ap, fmt);
  // The formatted message is appended after the n-character prefix; a non-positive length means
  // nothing is passed to the sink.
  const int len = pelora::t2u::finish_log_line(text, sizeof text, n, fmt, ap);
  va_end(ap);
  if (len > 0) cb(level, text);
}

int64_t tick_ms() { return static_cast<int64_t>(g_tickSeconds.load()) * 1000; }

// Finished threads are joined first so the list does not grow with every stream; after
// stop_and_join has set stop_, no new thread is started.
bool ThreadSet::start(std::function<void(const std::atomic<bool>& stop)> body) {
  std::lock_guard<std::mutex> lk(mu_);
  reap_locked();
  if (stop_) return false;
  // The item is placed in the list before its thread exists so the lambda can hold a reference to
  // it; std::list never moves its elements.
  items_.emplace_back();
  Item& item = items_.back();
  try {
    item.thread = std::thread([this, &item, body = std::move(body)] {
      body(stop_);
      // done is set only after the body returns, so reap_locked joins only threads that have
      // already finished and does not wait long while holding mu_.
      item.done = true;
    });
  } catch (const std::system_error&) {
    // If the thread cannot be created, the empty item is removed again so that reap_locked never
    // joins a thread that was never started.
    items_.pop_back();
    return false;
  }
  return true;
}

void ThreadSet::reap_locked() {
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->done) {
      it->thread.join();
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

// stop_ is set under the lock, so later start calls refuse; the items are then joined outside the
// lock, each body having been told to stop through stop_.
void ThreadSet::stop_and_join() {
  std::list<Item> items;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
    items.splice(items.end(), items_);
  }
  for (Item& item : items) item.thread.join();
}

// The stop flag is checked before the deadline: with ms 0 this returns true at once, unless stop
// is already set, in which case it returns false.
bool sleep_unless(const std::atomic<bool>& stop, int64_t ms) {
  Clock& c = clock();
  const int64_t deadline = c.now_ms() + ms;
  for (;;) {
    if (stop) return false;
    const int64_t left = deadline - c.now_ms();
    if (left <= 0) return true;
    // Short real slices: the stop flag is seen within a few milliseconds.
    auto slice = c.real_slice(left);
    if (slice > std::chrono::milliseconds(5)) slice = std::chrono::milliseconds(5);
    std::this_thread::sleep_for(slice);
  }
}

namespace {

std::once_flag g_curlOnce;

// Per-request state that every curl callback reaches through its data pointer; it lives on the
// caller's stack for the duration of perform.
struct Transfer {
  int64_t start = 0;
  int64_t connectLimit = 0;
  int64_t totalLimit = 0;
  bool connected = false;
  const char* body = nullptr;
  size_t bodyLeft = 0;
  std::string* reply = nullptr;
};

// A nonzero return aborts the transfer. The total limit applies at any time, the connect limit
// only until on_prereq has run; for a GET that means 5000 ms to connect and 10000 ms overall.
int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(p);
  const int64_t elapsed = clock().now_ms() - t->start;
  if (elapsed >= t->totalLimit) return 1;
  if (!t->connected && elapsed >= t->connectLimit) return 1;
  return 0;
}

// Runs once the connection is made and before the request is sent, which ends the connect phase
// for on_progress.
int on_prereq(void* p, char*, char*, int, int) {
  static_cast<Transfer*>(p)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Libcloud_HttpWriteCallBack: appends to the reply; a reply beyond the
// bound ends the transfer.
size_t on_write(char* data, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t n = size * count;
  // With 10 bytes left under the 1 MiB bound, a 20-byte chunk returns 0, and curl then ends the
  // transfer with a write error.
  if (t->reply->size() + n > kMaxReply) {
    std::fprintf(stderr, "not enough memory (realloc returned NULL)");
    return 0;
  }
  t->reply->append(data, n);
  return n;
}

// Libcloud_HttpReadCallBack.
size_t on_read(char* buf, size_t size, size_t count, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t n = size * count;
  // Once bodyLeft reaches 0 every further call returns 0, which tells curl that the body is
  // complete.
  if (n > t->bodyLeft) n = t->bodyLeft;
  std::memcpy(buf, t->body, n);
  t->body += n;
  t->bodyLeft -= n;
  return n;
}

CURL* new_request(const std::string& url, Transfer* t, int64_t connectMs, int64_t totalMs) {
  // call_once runs the global initialisation a single time even when two threads start their first
  // request at once; a failure is only printed.
  std::call_once(g_curlOnce, [] {
    const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) std::fprintf(stderr, "curl_global_init() failed: %s\n", curl_easy_strerror(rc));
  });
  CURL* c = curl_easy_init();
  if (c == nullptr) return nullptr;
  t->connectLimit = connectMs;
  t->totalLimit = totalMs;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The base URL is a setting: it may not make the client read files or
  // speak anything but HTTP(S). Certificates stay verified (the default).
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops curl from using signals for timeouts in this multithreaded process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t);
  // Progress reporting must be switched on, or the xferinfo callback is never called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, t);
  // Both limits are counted from this moment, after the handle has been set up.
  t->start = clock().now_ms();
  return c;
}

// Runs the request: the HTTP status, or `failed` when the transfer failed
// (the two requests report that differently).
int32_t perform(CURL* c, int32_t failed) {
  const CURLcode rc = curl_easy_perform(c);
  int32_t status = failed;
  if (rc != CURLE_OK) {
    std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
  } else {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int32_t>(code);
  }
  curl_easy_cleanup(c);
  return status;
}

}  // namespace

int32_t http_get(const std::string& url, const std::string& cred, std::string* reply) {
  Transfer t;
  t.reply = reply;
  CURL* c = new_request(url, &t, 5000, 10000);
  // A missing handle is reported like a failed transfer, with 1.
  if (c == nullptr) return 1;
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(c, CURLOPT_USERPWD, cred.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "libcurl-agent/1.0");
  return perform(c, 1);
}

int32_t http_post(const std::string& url, const std::string& body, std::string* reply) {
  Transfer t;
  t.reply = reply;
  t.body = body.data();
  t.bodyLeft = body.size();
  CURL* c = new_request(url, &t, 5000, 15000);
  // 0 tells the caller that no request could be made, as opposed to -1 for a failed transfer.
  if (c == nullptr) return 0;
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(c, CURLOPT_READDATA, &t);
  // Declaring the size up front lets curl send a Content-Length header instead of a chunked body.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  return perform(c, -1);
}

// Any port in the URL is ignored; the result is the first IPv4 answer, or 0 when parsing or
// resolving fails.
uint32_t resolve_url_host(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return 0;
  uint32_t ip = 0;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
      // Converted to host order to match rendezvousIp and stunIp.
      ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
      ::freeaddrinfo(res);
    }
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ip;
}

}  // namespace pelora::cloud

using namespace pelora::cloud;

extern "C" {

int32_t Libcloud_SetLogCallBack(LibcloudLogCallBack cb, void* /*context*/) {
  // The context argument is ignored; the same sink is also installed for t2u.
  g_log.store(cb);
  t2u_set_log_callback(cb);
  return 0;
}

LibcloudLogCallBack Libcloud_GetLogFunc(int level) {
  return level <= kLogThreshold ? g_log.load() : nullptr;
}

int32_t Libcloud_SetSleepTime(int32_t seconds) {
  // Zero or negative values are refused and the previous tick is kept.
  if (seconds <= 0) {
    CLOUD_LOG(3, "Set SleepTime failed,settime is %d", seconds);
    return -1;
  }
  g_tickSeconds = seconds;
  return 0;
}

}  // extern "C"
