// One JSON request to the cloud service and its reply as a KLORHttpResponse:
// success, refusal by the service (its result code), or no network / a
// failed transfer. The reply envelope's keys are configurable; the payload
// becomes records of the class the caller names.
//
// Set-up runs on the main queue (queued, so callers on any thread return at
// once); the transfer runs off it on the platform's operation queue; the
// decoding and exactly one of the two handlers run on the main queue.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/records/zt_json_mapper.h"
#include "platform/runtime/data/value.h"
#include "platform/runtime/http/http_client.h"

namespace pelora::app {

// The outcome of a cloud request.
struct KLORHttpResponse {
  // 0 success; 1 the service answered without the success value (or without
  // a usable status); 2 no network or the transfer failed.
  int64_t status = 0;
  std::string info;
  // The payload: empty (nil), one record T, a std::vector<T> for an array,
  // or a platform::Value holding a text or a number passed on unchanged.
  std::any data;
  int32_t apiErrorCode = 0;

  template <class T>
  const T* record() const {
    return std::any_cast<T>(&data);
  }
  template <class T>
  const std::vector<T>* records() const {
    return std::any_cast<std::vector<T>>(&data);
  }
  const platform::Value* value() const { return std::any_cast<platform::Value>(&data); }
};

using KLORHttpResponseBlock = std::function<void(const KLORHttpResponse&)>;

// The record class a request names for its payload (nil when empty): how a
// JSON object becomes one record and an array a list of them.
class KLORRecordClass {
 public:
  KLORRecordClass() = default;
  template <class T>
  static KLORRecordClass of() {
    KLORRecordClass c;
    c.one_ = [](const platform::Value& object) { return std::any(recordFromJSON<T>(object)); };
    c.many_ = [](const platform::Value& array) { return std::any(recordsFromJSON<T>(array)); };
    return c;
  }
  explicit operator bool() const { return static_cast<bool>(one_); }
  std::any record(const platform::Value& object) const { return one_(object); }
  std::any records(const platform::Value& array) const { return many_(array); }

 private:
  std::function<std::any(const platform::Value&)> one_;
  std::function<std::any(const platform::Value&)> many_;
};

// One file part of an upload.
struct KLORHttpFile {
  std::string data;
  std::string name;  // the file name sent with the part
  std::string mimeType;
};

class KLORHttpUtil : public std::enable_shared_from_this<KLORHttpUtil> {
 public:
  // One per request; the pending handlers hold it until one of them ran.
  static std::shared_ptr<KLORHttpUtil> create();

  // Packets model: POST whatever the method, parameters as one JSON object.
  bool isPacketsModel() const { return packetsModel_; }
  void setIsPacketsModel(bool v) { packetsModel_ = v; }
  int32_t successStatusFlag() const { return successStatusFlag_; }
  void setSuccessStatusFlag(int32_t v) { successStatusFlag_ = v; }
  // Envelope keys; blank reads as "status", "info" and "data".
  const std::string& statusKeyName() const { return statusKeyName_; }
  void setStatusKeyName(std::string v) { statusKeyName_ = std::move(v); }
  const std::string& infoKeyName() const { return infoKeyName_; }
  void setInfoKeyName(std::string v) { infoKeyName_ = std::move(v); }
  const std::string& dataKeyName() const { return dataKeyName_; }
  void setDataKeyName(std::string v) { dataKeyName_ = std::move(v); }

  // A request to `path` of the host ("name" or "name:port"); the scheme is
  // the cloud site's (ZTPublicUtil::cloudBaseURLForHost). Header fields are
  // sent with the request; parameters go in the query of a GET and in the
  // body otherwise. Returns at once.
  void requestWithHostName(const std::string& host, const platform::HttpHeaders& customHeaderFields,
                           const std::string& path, const platform::Value& params, const KLORRecordClass& cls,
                           KLORHttpResponseBlock successHandler, KLORHttpResponseBlock errorHandler,
                           const std::string& httpMethod);
  // The same with a full URL instead of a path.
  void requestWithHostNameUrlString(const std::string& host, const platform::HttpHeaders& customHeaderFields,
                                    const std::string& urlString, const platform::Value& params,
                                    const KLORRecordClass& cls, KLORHttpResponseBlock successHandler,
                                    KLORHttpResponseBlock errorHandler, const std::string& httpMethod);
  // A multipart POST: the parameters as form fields and one part per file,
  // keyed by form-field name. Set up on the caller's thread.
  void uploadWithHostName(const std::string& host, const std::string& path, const platform::Value& params,
                          const std::map<std::string, KLORHttpFile>& files, const KLORRecordClass& cls,
                          KLORHttpResponseBlock successHandler, KLORHttpResponseBlock errorHandler);
  void uploadWithHostNameUrlString(const std::string& host, const std::string& urlString,
                                   const platform::Value& params, const std::map<std::string, KLORHttpFile>& files,
                                   const KLORRecordClass& cls, KLORHttpResponseBlock successHandler,
                                   KLORHttpResponseBlock errorHandler);
  // Sends a prepared operation: nothing without a network.
  void requestWithOperation(const std::shared_ptr<platform::HttpOperation>& operation, const platform::Value& params,
                            const KLORRecordClass& cls, KLORHttpResponseBlock successHandler,
                            KLORHttpResponseBlock errorHandler);

  // The reply steps.
  void handleRequestSuccessWithJsonDict(const platform::Value& json, const KLORRecordClass& cls,
                                        const KLORHttpResponseBlock& successHandler,
                                        const KLORHttpResponseBlock& errorHandler);
  void handleRequestErrorWithErrorCode(int errorCode, const KLORHttpResponseBlock& errorHandler);
  void handleRequestDisconnectWithResponseBlock(const KLORHttpResponseBlock& errorHandler);
  KLORHttpResponse getHttpResponseWithJsonDict(const platform::Value& json, const KLORRecordClass& cls) const;

 private:
  KLORHttpUtil() = default;
  void send(const std::string& host, const platform::HttpHeaders& headers, const std::string& target, bool isURL,
            const platform::Value& params, const KLORRecordClass& cls, KLORHttpResponseBlock successHandler,
            KLORHttpResponseBlock errorHandler, const std::string& method);
  std::shared_ptr<platform::HttpEngine> engineFor(const std::string& host, const platform::HttpHeaders& headers);

  bool packetsModel_ = false;
  int32_t successStatusFlag_ = 0;
  std::string statusKeyName_;
  std::string infoKeyName_;
  std::string dataKeyName_;
  // The current request's engine (main queue, or the caller's thread for an upload).
  std::shared_ptr<platform::HttpEngine> engine_;
};

}  // namespace pelora::app
