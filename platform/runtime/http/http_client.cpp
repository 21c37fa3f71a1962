/*
 * Sends HTTP requests through libcurl, either blocking on the calling thread or on one shared
 * worker thread that drives a curl multi handle. An HttpEngine creates HttpOperations. enqueue
 * checks reachability, has the operation build its final request, wraps that request in a Transfer
 * and hands it to HttpQueue. The worker moves new transfers into its running map under a mutex,
 * performs them, ends any that pass their deadline on the process clock, and posts each outcome to
 * the main queue, where one handler runs. Transfer owns the curl handle, header list and multipart
 * body, and turns curl codes and HTTP statuses into the response's error.
 */
#include "platform/runtime/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/thread_name.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/encoding.h"

namespace pelora::platform {

namespace {

// Copies and lowercases byte by byte; casting to unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return s;
}

std::string host_of(const std::string& url) {
  const size_t scheme = url.find("://");
  size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  size_t to = url.find_first_of("/?#", from);
  std::string authority = url.substr(from, to == std::string::npos ? std::string::npos : to - from);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') return authority.substr(1, authority.find(']') - 1);
  return authority.substr(0, authority.find(':'));
}

// Loopback needs no network; every other host needs one (a fake status
// set by tests decides for every host).
bool network_allows(const std::string& url) {
  const std::string host = lower(host_of(url));
  const bool loopback = host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
  return Reachability::current_status() != kNotReachable || (loopback && !Reachability::fake_status_set());
}

// Codes not listed fall to kHttpErrorUnknown. CURLE_FILESIZE_EXCEEDED comes from the size limit
// set in prepare.
int error_of(CURLcode c) {
  switch (c) {
    case CURLE_OK: return kHttpOk;
    case CURLE_OPERATION_TIMEDOUT: return kHttpErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kHttpErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return kHttpErrorCannotConnectToHost;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return kHttpErrorBadURL;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return kHttpErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: return kHttpErrorSecureConnectionFailed;
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WEIRD_SERVER_REPLY: return kHttpErrorBadServerResponse;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return kHttpErrorConnectionLost;
    default: return kHttpErrorUnknown;
  }
}

}  // namespace

// One transfer: the easy handle and what it collects.
struct Transfer {
  HttpRequest request;
  Value form_fields;                // multipart fields beside the files
  std::vector<HttpFilePart> files;  // a multipart body when not empty
  HttpResponse response;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  // An absolute time in ms on pelora::clock(), set in prepare. Either on_progress or the queue
  // compares it with now.
  int64_t deadline_ms = 0;
  bool too_big = false;
  bool timed_out = false;

  // Destroying the easy handle also ends its use of the header list and mime body.
  // curl_slist_free_all and curl_mime_free accept null, so a Transfer whose prepare failed still
  // destroys cleanly.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_mime_free(mime);
  }

  // A negative limit becomes 0, so any non-empty body is refused; a limit above the platform cap
  // is lowered to kHttpMaxReplyBytes.
  int64_t max_reply_bytes() const { return std::clamp<int64_t>(request.max_reply_bytes, 0, kHttpMaxReplyBytes); }

  static size_t on_body(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // Checks the running total before appending. With a limit of 10, a body of 8 and a chunk of 4,
    // the total is 12, so the chunk is refused. Returning 0 makes curl abort with a write error,
    // and too_big lets finish report an oversized reply instead of that error.
    if (static_cast<int64_t>(t->response.body.size() + size * n) > t->max_reply_bytes()) {
      t->too_big = true;
      return 0;
    }
    t->response.body.append(p, size * n);
    return size * n;
  }

  static size_t on_header(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string line(p, size * n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      t->response.headers.clear();  // a new reply (after a redirection or 100 Continue)
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      t->response.headers.emplace_back(line.substr(0, colon), value);
    }
    return size * n;
  }

  // Read by the synchronous path; the queue checks deadlines itself.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return aborts the transfer. timed_out then makes finish report
    // kHttpErrorTimedOut, whatever code curl gives.
    auto* t = static_cast<Transfer*>(self);
    if (pelora::clock().now_ms() >= t->deadline_ms) {
      t->timed_out = true;
      return 1;
    }
    return 0;
  }

  // Text parts from the form_fields dictionary come first, then one part per file with its name,
  // bytes, file name and optional type. curl_mime_data copies the bytes, so the temporary text may
  // go out of scope.
  void build_mime() {
    mime = curl_mime_init(easy);
    if (const Value::Dict* d = form_fields.dict()) {
      for (const auto& [k, v] : *d) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, k.c_str());
        const std::string text = v.to_string();
        curl_mime_data(part, text.data(), text.size());
      }
    }
    for (const HttpFilePart& f : files) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, f.field.c_str());
      curl_mime_data(part, f.data.data(), f.data.size());
      curl_mime_filename(part, f.file_name.c_str());
      if (!f.mime_type.empty()) curl_mime_type(part, f.mime_type.c_str());
    }
  }

  // Returns false only when no easy handle can be made. progress_deadline is true for
  // http_perform, where curl's progress callback enforces the deadline. The queue passes false and
  // checks deadlines in its own loop.
  bool prepare(bool progress_deadline) {
    easy = curl_easy_init();
    if (!easy) return false;
    if (!files.empty()) build_mime();
    // For example, timeout_seconds 2.5 gives a deadline 2500 ms after now.
    deadline_ms = pelora::clock().now_ms() + static_cast<int64_t>(request.timeout_seconds * 1000);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals, which matters because transfers run on worker threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl refuses a reply whose announced length is over the limit. on_body still catches bodies
    // that announce no length or grow past it.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_reply_bytes()));
    // The empty string makes curl offer every encoding it supports and decode the reply, so
    // on_body limits the decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    if (progress_deadline) {
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    }
    for (const auto& [name, value] : request.headers) {
      // curl_slist_append copies each "Name: value" string, so the temporary built here may go.
      header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" pause before bodies.
    header_list = curl_slist_append(header_list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    const std::string method = request.method;
    // A multipart body is sent as POST whatever the method, because this branch sets no custom
    // method.
    if (mime) {
      curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    } else if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      // CURLOPT_POSTFIELDS does not copy, so request.body, owned by this Transfer, must stay
      // unchanged until the transfer ends. POST uses curl's plain POST; any other method, such as
      // PUT or DELETE, sends the same body under CURLOPT_CUSTOMREQUEST.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return true;
  }

  // Fills status and error once the transfer ended with `code`.
  void finish(CURLcode code) {
    // The order of checks matters: a time-out or oversize wins over curl's code, and curl's code
    // wins over the status. A 404 reply gives error 404; a 304 gives kHttpErrorBadServerResponse
    // with status 304 kept.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (timed_out) {
      response.error = kHttpErrorTimedOut;
      response.error_text = "the request timed out";
    } else if (too_big) {
      response.error = kHttpErrorBadServerResponse;
      response.error_text = "the reply is larger than allowed";
    } else if (code != CURLE_OK) {
      response.error = error_of(code);
      response.error_text = curl_easy_strerror(code);
    } else if (status >= 200 && status <= 299) {
      response.error = kHttpOk;
    } else if (status >= 400 && status <= 599) {
      response.error = static_cast<int>(status);
      response.error_text = "HTTP status " + std::to_string(status);
    } else {
      response.error = kHttpErrorBadServerResponse;
      response.error_text = "unexpected HTTP status " + std::to_string(status);
    }
    // The body is kept only for replies 200-299 and error replies 400-599. A 304 body, or a
    // partial body from a time-out, is cleared.
    if (response.error != kHttpOk && (response.status < 400 || response.status > 599)) response.body.clear();
  }
};

namespace {

// call_once runs curl_global_init exactly once, even when several threads call at the same time.
// Later calls only check the flag.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's global set-up belongs at program start, on the main thread,
// before other threads run. Left to the first request, it ran on whichever
// worker asked first, and the TLS library's start-up state then belonged to
// that worker for the rest of the program.
[[maybe_unused]] const bool kCurlSetUpAtLoad = (ensure_curl(), true);

// Status stays 0 and headers and body stay empty, since nothing was received.
HttpResponse fail(int code, const char* text) {
  HttpResponse r;
  r.error = code;
  r.error_text = text;
  return r;
}

// Always posts to the main queue, even for failures found before sending, so no handler ever runs
// inside enqueue. Capturing op keeps the operation alive until the handler has run. A missing
// handler means nothing runs.
void deliver(const std::shared_ptr<HttpOperation>& op, HttpOperation::Handler completion,
             HttpOperation::Handler error, HttpResponse r) {
  main_queue_async([op, completion = std::move(completion), error = std::move(error), r = std::move(r)] {
    if (r.ok()) {
      if (completion) completion(r);
    } else if (error) {
      error(r);
    }
  });
}

}  // namespace

// The shared operation queue: one owned worker thread driving a curl multi
// handle; transfers run in parallel, each bounded by its own deadline.
class HttpQueue {
 public:
  // A function-local static, created on first use and destroyed at program exit.
  static HttpQueue& shared() {
    static HttpQueue q;
    return q;
  }

  // prepare runs on the caller's thread. The worker thread starts on the first add, under the
  // lock. The wakeup after the lock is released interrupts curl_multi_poll so the worker takes the
  // new item without waiting out its sleep.
  void add(std::shared_ptr<HttpOperation> op, std::unique_ptr<Transfer> t) {
    if (!t->prepare(false)) {
      deliver(op, op->completion_, op->error_, fail(kHttpErrorUnknown, "no transfer handle"));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      incoming_.push_back({std::move(op), std::move(t)});
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    curl_multi_wakeup(multi_);
  }

  // stop_ is set under the lock that run checks, then the wakeup ends any poll. Handles still
  // running leave the multi handle before running_.clear() destroys their Transfers, and before
  // the multi is cleaned up. Their handlers do not run.
  ~HttpQueue() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto& [easy, item] : running_) curl_multi_remove_handle(multi_, easy);
    running_.clear();
    curl_multi_cleanup(multi_);
  }

 private:
  struct Item {
    std::shared_ptr<HttpOperation> op;
    std::unique_ptr<Transfer> transfer;
  };

  HttpQueue() {
    ensure_curl();
    multi_ = curl_multi_init();
  }

  // An unknown handle is ignored. The Item is moved out and erased before delivery. Its Transfer,
  // with the easy handle, is destroyed at the end of this call, after the response has been moved
  // into the posted task.
  void complete(CURL* easy, CURLcode code) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    Item item = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    item.transfer->finish(code);
    deliver(item.op, item.op->completion_, item.op->error_, std::move(item.transfer->response));
  }

  void run() {
    set_thread_name("pelora-http");
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        // Only the worker adds handles to the multi; other threads reach it only through
        // curl_multi_wakeup, which may be called from another thread.
        for (Item& item : incoming_) {
          CURL* easy = item.transfer->easy;
          curl_multi_add_handle(multi_, easy);
          running_[easy] = std::move(item);
        }
        incoming_.clear();
      }
      int still = 0;
      curl_multi_perform(multi_, &still);
      // still is reused here as curl's count of queued messages. Each finished transfer produces
      // one CURLMSG_DONE.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &still)) {
        if (msg->msg == CURLMSG_DONE) complete(msg->easy_handle, msg->data.result);
      }
      // Deadlines on the process clock.
      const int64_t now = pelora::clock().now_ms();
      int64_t nearest = INT64_MAX;
      std::vector<CURL*> late;
      // Late handles are gathered first, because complete erases from running_, which would break
      // this loop. The same pass finds the nearest deadline still ahead.
      for (auto& [easy, item] : running_) {
        if (item.transfer->deadline_ms <= now) {
          late.push_back(easy);
        } else {
          nearest = std::min(nearest, item.transfer->deadline_ms);
        }
      }
      for (CURL* easy : late) {
        // timed_out makes finish report a time-out rather than the code passed in.
        running_[easy].transfer->timed_out = true;
        complete(easy, CURLE_OPERATION_TIMEDOUT);
      }
      // Sleep until curl has work, a new operation arrives, or the nearest deadline.
      long curl_ms = -1;
      curl_multi_timeout(multi_, &curl_ms);
      // The base wait is 60 s when nothing runs, curl's own timeout when it gives one, and 1 s
      // otherwise.
      int64_t wait_ms = running_.empty() ? 60'000 : (curl_ms < 0 ? 1000 : curl_ms);
      if (nearest != INT64_MAX) {
        // The wait is capped by the clock's real_slice of the time left to the nearest deadline,
        // and never drops below 1 ms, so the loop does not spin on a zero wait.
        const auto slice = pelora::clock().real_slice(nearest - now);
        wait_ms = std::min<int64_t>(wait_ms, std::max<int64_t>(1, slice.count() / 1000));
      }
      // Returns early on socket activity or on a curl_multi_wakeup from add or the destructor;
      // deadlines are then checked again.
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<int64_t>(wait_ms, 60'000)), nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  bool stop_ = false;
  std::deque<Item> incoming_;
  // Keyed by the easy handle, which is what curl_multi_info_read reports.
  std::map<CURL*, Item> running_;  // worker thread only
  std::thread thread_;
};

// A linear, case-insensitive search that returns the first match. An empty value and a missing
// header both give "".
std::string HttpResponse::header(const std::string& name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return {};
}

// A non-dictionary gives "". Keys come in the dictionary's iteration order. An array value repeats
// its key as "k[]" once per item, a dictionary value is sent as its JSON text, and any other value
// goes through to_string.
std::string http_form_encode(const Value& params) {
  std::string out;
  const Value::Dict* d = params.dict();
  if (!d) return out;
  auto add = [&](const std::string& k, const Value& v) {
    if (!out.empty()) out += '&';
    out += percent_escape(k) + "=" + percent_escape(v.kind() == Value::Kind::Dict ? json_text(v) : v.to_string());
  };
  for (const auto& [k, v] : *d) {
    if (const Value::Array* a = v.array()) {
      for (const Value& item : *a) add(k + "[]", item);
    } else {
      add(k, v);
    }
  }
  return out;
}

// Removes every header of the same name, in any case, then appends the new one, so it replaces the
// engine's copied headers too.
void HttpOperation::set_header(const std::string& name, const std::string& value) {
  auto& hs = request_.headers;
  hs.erase(std::remove_if(hs.begin(), hs.end(), [&](const auto& h) { return lower(h.first) == lower(name); }),
           hs.end());
  hs.emplace_back(name, value);
}

// The method is already uppercase from operation_with_url. For GET, HEAD and DELETE, a base URL
// ".../m" with {n:3} becomes ".../m?n=3", and ".../m?a=1" becomes ".../m?a=1&n=3". Other methods
// with files get no body here; the params travel as multipart fields instead. Content-Type is
// appended, so one set through set_header stays beside it.
HttpRequest HttpOperation::build() const {
  HttpRequest r = request_;
  const bool has_params = params_.dict() && !params_.dict()->empty();
  if (r.method == "GET" || r.method == "HEAD" || r.method == "DELETE") {
    if (has_params) r.url += (r.url.find('?') == std::string::npos ? "?" : "&") + http_form_encode(params_);
  } else if (files_.empty()) {
    if (json_) {
      r.body = json_text(params_.dict() ? params_ : Value(Value::Dict{}));
      r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    } else {
      r.body = http_form_encode(params_);
      r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    }
  }
  return r;
}

HttpEngine::HttpEngine(std::string host, HttpHeaders custom_headers, bool tls)
    : host_(std::move(host)), headers_(std::move(custom_headers)), tls_(tls) {}

std::shared_ptr<HttpOperation> HttpEngine::operation(const std::string& path, Value params,
                                                     const std::string& method) const {
  const std::string p = !path.empty() && path[0] == '/' ? path.substr(1) : path;
  return operation_with_url((tls_ ? "https://" : "http://") + host_ + "/" + p, std::move(params), method);
}

std::shared_ptr<HttpOperation> HttpEngine::operation_with_url(const std::string& url, Value params,
                                                              const std::string& method) const {
  // Plain new is used because the constructor is private to HttpOperation's friends, out of
  // make_shared's reach.
  std::shared_ptr<HttpOperation> op(new HttpOperation());
  op->request_.url = url;
  // An empty method means GET. Uppercasing turns "post" into "POST" to match the comparisons in
  // build and prepare.
  op->request_.method = method.empty() ? "GET" : method;
  for (char& c : op->request_.method) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  op->request_.headers = headers_;
  op->params_ = std::move(params);
  return op;
}

void HttpEngine::enqueue(std::shared_ptr<HttpOperation> op) const {
  ensure_curl();
  // Reachability is read at enqueue time. A refusal is still delivered through the main queue, and
  // nothing is sent.
  if (!network_allows(op->request_.url)) {
    deliver(op, op->completion_, op->error_,
            fail(kHttpErrorNotConnectedToInternet, "the device is not connected to a network"));
    return;
  }
  auto t = std::make_unique<Transfer>();
  t->request = op->build();
  // Params become multipart fields only when there are files; otherwise build has already placed
  // them in the query or the body.
  if (!op->files_.empty()) {
    t->files = op->files_;
    t->form_fields = op->params_;
  }
  HttpQueue::shared().add(std::move(op), std::move(t));
}

// Blocks the calling thread until curl returns. prepare(true) turns on the progress callback,
// which ends the transfer once the clock reaches the deadline.
HttpResponse http_perform(const HttpRequest& request) {
  ensure_curl();
  if (!network_allows(request.url)) {
    return fail(kHttpErrorNotConnectedToInternet, "the device is not connected to a network");
  }
  Transfer t;
  t.request = request;
  if (!t.prepare(true)) return fail(kHttpErrorUnknown, "no transfer handle");
  const CURLcode code = curl_easy_perform(t.easy);
  t.finish(code);
  return std::move(t.response);
}

}  // namespace pelora::platform
