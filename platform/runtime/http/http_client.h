// HTTP for the app: engines bound to one host with headers sent on every
// request, operations built from a path or a full URL with parameters and a
// method, one shared operation queue that runs them off the main thread and
// calls their handlers on the main loop, and synchronous requests with a
// time-out for callers that block. Transfers go through libcurl with TLS
// peer and host verification on. Every time-out reads pelora::clock().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/data/value.h"

namespace pelora::platform {

// Transport failures, with the platform's codes the app's texts are keyed by.
enum HttpError : int {
  kHttpOk = 0,
  kHttpErrorUnknown = -1,
  kHttpErrorBadURL = -1000,
  kHttpErrorTimedOut = -1001,
  kHttpErrorCannotFindHost = -1003,
  kHttpErrorCannotConnectToHost = -1004,
  kHttpErrorConnectionLost = -1005,
  kHttpErrorNotConnectedToInternet = -1009,  // no network: nothing was sent
  kHttpErrorBadServerResponse = -1011,       // a status outside 200-299 and 400-599, or an oversized reply
  kHttpErrorSecureConnectionFailed = -1200,
  kHttpErrorServerCertificateUntrusted = -1202,
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Replies larger than this are refused (kHttpErrorBadServerResponse).
constexpr int64_t kHttpMaxReplyBytes = 64 << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  double timeout_seconds = 30;
  // A request may refuse smaller replies than the platform's limit.
  int64_t max_reply_bytes = kHttpMaxReplyBytes;
};

struct HttpResponse {
  int status = 0;  // the HTTP status, 0 when no reply arrived
  HttpHeaders headers;
  std::string body;
  // 0 for a reply 200-299; the HTTP status for 400-599; else an HttpError.
  int error = 0;
  std::string error_text;
  bool ok() const { return error == 0; }
  // A reply header by name, any case; empty when absent.
  std::string header(const std::string& name) const;
};

struct HttpFilePart {
  std::string field;      // form-field name
  std::string data;       // the file's bytes
  std::string file_name;  // sent with the part
  std::string mime_type;
};

class HttpOperation {
 public:
  using Handler = std::function<void(const HttpResponse&)>;

  // Sends the parameters as one JSON object, "application/json; charset=utf-8".
  void set_json_body(bool json) { json_ = json; }
  void add_file(HttpFilePart part) { files_.push_back(std::move(part)); }
  void set_header(const std::string& name, const std::string& value);
  void set_timeout_seconds(double s) { request_.timeout_seconds = s; }
  // Exactly one of the two runs, once, on the main loop: the completion for a
  // reply 200-299, the error handler for everything else.
  void on_completion(Handler h) { completion_ = std::move(h); }
  void on_error(Handler h) { error_ = std::move(h); }

  const std::string& url() const { return request_.url; }
  const std::string& method() const { return request_.method; }

 private:
  friend class HttpEngine;
  friend class HttpQueue;
  HttpOperation() = default;
  // The final request: parameters in the query (GET, HEAD, DELETE), as a form
  // or JSON body, or as multipart fields beside the files.
  HttpRequest build() const;

  HttpRequest request_;
  Value params_;
  bool json_ = false;
  std::vector<HttpFilePart> files_;
  Handler completion_;
  Handler error_;
};

class HttpEngine {
 public:
  // `host` is "name" or "name:port"; requests go to http:// (https:// with tls).
  explicit HttpEngine(std::string host, HttpHeaders custom_headers = {}, bool tls = false);

  // An operation for "scheme://host/path" (a leading "/" of the path is kept once).
  std::shared_ptr<HttpOperation> operation(const std::string& path, Value params = Value(),
                                           const std::string& method = "GET") const;
  // An operation for a full URL, with this engine's headers.
  std::shared_ptr<HttpOperation> operation_with_url(const std::string& url, Value params = Value(),
                                                    const std::string& method = "GET") const;
  // Queues the operation on the shared operation queue; returns at once.
  void enqueue(std::shared_ptr<HttpOperation> op) const;

  const std::string& host() const { return host_; }

 private:
  std::string host_;
  HttpHeaders headers_;
  bool tls_;
};

// Performs one request on the calling thread and returns its outcome; the
// request's timeout_seconds bounds the whole transfer.
HttpResponse http_perform(const HttpRequest& request);

// "a=1&b=x%20y" of a dictionary, keys in order; arrays repeat their key with "[]".
std::string http_form_encode(const Value& params);

}  // namespace pelora::platform
