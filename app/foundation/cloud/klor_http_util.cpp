/*
 * Turns a cloud request into a call of either the success or the error handler. The request
 * methods queue their set-up onto the main queue, where engineFor replaces the shared engine_ and
 * requestWithOperation attaches the completion and error callbacks, then enqueues the operation on
 * that same engine; uploads do this on the caller's thread instead. A reply body is parsed as JSON
 * and read through the configurable envelope keys, and the status found picks the handler. A
 * missing network and failed transfers go through handleRequestErrorWithErrorCode, which reports
 * status 2 with a localized message.
 */
#include "app/foundation/cloud/klor_http_util.h"

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

using platform::Value;

namespace {

const char* kNoNetworkKey = "网络不可用，请检查网络设置";
const char* kServerErrorKey = "服务器错误，请重试";
// The server was never reached (its name did not resolve, or nothing took the
// connection): telling the user the server failed would send them to wait
// for a fault that is in their own network.
const char* kUnreachableKey = "无法连接服务器，请检查网络设置";

bool neverReachedServer(int errorCode) {
  return errorCode == platform::kHttpErrorCannotFindHost || errorCode == platform::kHttpErrorCannotConnectToHost;
}

// A configured name that is blank, including one of only spaces as the tests show, falls back to
// the default key. The result may refer to the caller's temporary fallback, so it must be used
// within the same expression, as the envelope reads below do.
const std::string& keyOr(const std::string& name, const std::string& fallback) {
  return NSStringVerify::isEmpty(name) ? fallback : name;
}

// The HTTP statuses the service answers with: 200-299 and the errors
// 400-599; anything else (1xx, a 3xx that was not followed) is no envelope.
bool isEnvelopeStatus(int status) { return (status >= 200 && status <= 599) && !(status >= 300 && status < 400); }

// What a log line may say about a request: the method, the address without
// its query and the command name; never parameters, which carry passwords,
// digests and account names.
std::string requestLogText(const std::string& method, const std::string& url, const Value& params) {
  // find gives npos when there is no query, and substr then keeps the whole address; an address
  // ending in /list?user=x is logged only up to /list.
  std::string text = method + " " + url.substr(0, url.find('?'));
  // The command is added only when the parameters hold a text under t.
  if (const std::string* command = params["t"].string()) text += " t=" + *command;
  return text;
}

}  // namespace

// The constructor is private, so make_shared cannot reach it; the object must be owned by a
// shared_ptr because send and requestWithOperation call shared_from_this.
std::shared_ptr<KLORHttpUtil> KLORHttpUtil::create() { return std::shared_ptr<KLORHttpUtil>(new KLORHttpUtil()); }

std::shared_ptr<platform::HttpEngine> KLORHttpUtil::engineFor(const std::string& host,
                                                              const platform::HttpHeaders& headers) {
  const bool tls = ZTPublicUtil::cloudBaseURLForHost(host).rfind("https://", 0) == 0;
  // Each call replaces engine_, and requestWithOperation enqueues on engine_, so the operation
  // must be built by the engine from the latest engineFor call.
  engine_ = std::make_shared<platform::HttpEngine>(host, headers, tls);
  return engine_;
}

void KLORHttpUtil::send(const std::string& host, const platform::HttpHeaders& headers, const std::string& target,
                        bool isURL, const Value& params, const KLORRecordClass& cls,
                        KLORHttpResponseBlock successHandler, KLORHttpResponseBlock errorHandler,
                        const std::string& method) {
  const std::string httpMethod = packetsModel_ ? "POST" : method;
  // The lambda copies its arguments and holds this object, so both outlive the return; the engine,
  // the operation and the enqueueing are all made later on the main queue.
  platform::main_queue_async([self = shared_from_this(), host, headers, target, isURL, params, cls,
                              successHandler = std::move(successHandler), errorHandler = std::move(errorHandler),
                              httpMethod] {
    auto engine = self->engineFor(host, headers);
    auto op = isURL ? engine->operation_with_url(target, params, httpMethod)
                    : engine->operation(target, params, httpMethod);
    self->requestWithOperation(op, params, cls, successHandler, errorHandler);
  });
}

void KLORHttpUtil::requestWithHostName(const std::string& host, const platform::HttpHeaders& customHeaderFields,
                                       const std::string& path, const Value& params, const KLORRecordClass& cls,
                                       KLORHttpResponseBlock successHandler, KLORHttpResponseBlock errorHandler,
                                       const std::string& httpMethod) {
  send(host, customHeaderFields, path, false, params, cls, std::move(successHandler), std::move(errorHandler),
       httpMethod);
}

void KLORHttpUtil::requestWithHostNameUrlString(const std::string& host,
                                                const platform::HttpHeaders& customHeaderFields,
                                                const std::string& urlString, const Value& params,
                                                const KLORRecordClass& cls, KLORHttpResponseBlock successHandler,
                                                KLORHttpResponseBlock errorHandler, const std::string& httpMethod) {
  send(host, customHeaderFields, urlString, true, params, cls, std::move(successHandler), std::move(errorHandler),
       httpMethod);
}

void KLORHttpUtil::uploadWithHostName(const std::string& host, const std::string& path, const Value& params,
                                      const std::map<std::string, KLORHttpFile>& files, const KLORRecordClass& cls,
                                      KLORHttpResponseBlock successHandler, KLORHttpResponseBlock errorHandler) {
  // Uploads send no custom headers and build the operation at once on the caller's thread.
  auto op = engineFor(host, {})->operation(path, params, "POST");
  // One part per map entry, so parts go in field-name order and each field name appears once.
  for (const auto& [field, file] : files) op->add_file({field, file.data, file.name, file.mimeType});
  requestWithOperation(op, params, cls, std::move(successHandler), std::move(errorHandler));
}

void KLORHttpUtil::uploadWithHostNameUrlString(const std::string& host, const std::string& urlString,
                                               const Value& params, const std::map<std::string, KLORHttpFile>& files,
                                               const KLORRecordClass& cls, KLORHttpResponseBlock successHandler,
                                               KLORHttpResponseBlock errorHandler) {
  auto op = engineFor(host, {})->operation_with_url(urlString, params, "POST");
  for (const auto& [field, file] : files) op->add_file({field, file.data, file.name, file.mimeType});
  requestWithOperation(op, params, cls, std::move(successHandler), std::move(errorHandler));
}

void KLORHttpUtil::requestWithOperation(const std::shared_ptr<platform::HttpOperation>& operation,
                                        const Value& params, const KLORRecordClass& cls,
                                        KLORHttpResponseBlock successHandler, KLORHttpResponseBlock errorHandler) {
  const std::string logText = requestLogText(operation->method(), operation->url(), params);
  // Without a network the operation is never enqueued; only the error handler runs, with status 2.
  if (!KLORNetworkUtil::isConnected()) {
    PELORA_LOG_INFO("cloud request %s: no network, not sent", logText.c_str());
    // Reported like every other outcome: on the main queue, after the caller returned.
    platform::main_queue_async(
        [self = shared_from_this(), errorHandler] { self->handleRequestDisconnectWithResponseBlock(errorHandler); });
    return;
  }
  if (packetsModel_) operation->set_json_body(true);
  operation->on_completion([self = shared_from_this(), cls, successHandler, errorHandler,
                            logText](const platform::HttpResponse& r) {
    // Only bodies of completed transfers are added to the traffic totals.
    ZTNetworkTrafficDao::sharedInstance().addTempByteSize(static_cast<int64_t>(r.body.size()));
    // A body that is not JSON becomes a null value, which the envelope read reports as status 1
    // with code 0.
    const Value json = platform::json_parse(r.body).value_or(Value());
    PELORA_LOG_DEBUG("cloud request %s: HTTP %d, %zu bytes", logText.c_str(), r.status, r.body.size());
    self->handleRequestSuccessWithJsonDict(json, cls, successHandler, errorHandler);
  });
  operation->on_error([self = shared_from_this(), cls, successHandler, errorHandler,
                       logText](const platform::HttpResponse& r) {
    PELORA_LOG_INFO("cloud request %s failed: %d %s", logText.c_str(), r.error, r.error_text.c_str());
    // Status 0 means no HTTP answer. A real answer outside the envelope statuses, such as 304,
    // reaches the error handler as status 1, code 0; the other cases take the transfer-error path
    // with status 2.
    if (r.status != 0 && !isEnvelopeStatus(r.status)) {
      // No envelope to read: an empty reply, status 1 with code 0.
      self->handleRequestSuccessWithJsonDict(Value(), cls, successHandler, errorHandler);
      return;
    }
    self->handleRequestErrorWithErrorCode(r.error, errorHandler);
  });
  PELORA_LOG_DEBUG("cloud request %s", logText.c_str());
  // For requests set up through send, engine_ is the engine that built this operation, because
  // engineFor ran earlier in the same main-queue task.
  engine_->enqueue(operation);
}

void KLORHttpUtil::handleRequestSuccessWithJsonDict(const Value& json, const KLORRecordClass& cls,
                                                    const KLORHttpResponseBlock& successHandler,
                                                    const KLORHttpResponseBlock& errorHandler) {
  const KLORHttpResponse response = getHttpResponseWithJsonDict(json, cls);
  // Any non-zero status goes to the error handler; an empty handler is skipped.
  if (response.status != 0) {
    if (errorHandler) errorHandler(response);
  } else if (successHandler) {
    successHandler(response);
  }
}

void KLORHttpUtil::handleRequestErrorWithErrorCode(int errorCode, const KLORHttpResponseBlock& errorHandler) {
  KLORHttpResponse response;
  // Every error here is status 2; only the message depends on the code, and apiErrorCode stays 0.
  response.status = 2;
  if (errorCode == platform::kHttpErrorNotConnectedToInternet) {
    response.info = platform::localized(kNoNetworkKey);
  } else if (neverReachedServer(errorCode)) {
    response.info = platform::localized(kUnreachableKey);
  } else if (errorCode == 200) {
    response.info = "请求成功（200）";
  } else {
    response.info = platform::localized(kServerErrorKey);
  }
  if (errorHandler) errorHandler(response);
}

void KLORHttpUtil::handleRequestDisconnectWithResponseBlock(const KLORHttpResponseBlock& errorHandler) {
  handleRequestErrorWithErrorCode(platform::kHttpErrorNotConnectedToInternet, errorHandler);
}

KLORHttpResponse KLORHttpUtil::getHttpResponseWithJsonDict(const Value& json, const KLORRecordClass& cls) const {
  KLORHttpResponse response;
  const Value& status = json[keyOr(statusKeyName_, "status")];
  // A missing status key and an explicit null read alike: status 1 with apiErrorCode left at 0.
  if (status.is_null()) {
    response.status = 1;
  } else {
    // Text and numbers go through to_int, so "12" gives 12 and 16.0 gives 16; an object or array
    // gets -10000.
    const bool scalar = status.string() || status.is_number();
    const int32_t code = scalar ? static_cast<int32_t>(status.to_int()) : -10000;
    // Only an exact match with successStatusFlag_, 0 by default, is success; with the flag at 200,
    // a status of 0 fails.
    response.status = code == successStatusFlag_ ? 0 : 1;
    response.apiErrorCode = code;
  }
  const Value& info = json[keyOr(infoKeyName_, "info")];
  // A blank message, even one of only whitespace, leaves info empty.
  if (!NSStringVerify::isEmpty(info)) response.info = info.to_string();
  const Value& data = json[keyOr(dataKeyName_, "data")];
  // Without a record class the payload is dropped, even text or numbers.
  if (cls) {
    // Text and numbers are kept as the raw Value; null or missing data matches no branch and
    // leaves data empty.
    if (data.string() || data.is_number()) {
      response.data = data;
    } else if (data.array()) {
      response.data = cls.records(data);
    } else if (data.dict()) {
      response.data = cls.record(data);
    }
  }
  return response;
}

}  // namespace pelora::app
