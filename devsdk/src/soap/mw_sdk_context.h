// A fresh gSOAP context per call, with the device SDK's namespace table and
// socket waits cut into short slices of the injectable clock, so a time-out
// is measured on pelora::clock() even while gSOAP waits on a socket.
#pragma once

#include <stdint.h>

#include <memory>

struct soap;
struct Namespace;

namespace devsdk_soap {

// Namespace table of the device interface and ONVIF (SOAP 1.1 envelope,
// SOAP 1.2 replies accepted).
extern ::Namespace kNamespaces[];

struct CallData;

// The fault text a reply carries: the subcode value as the device sent it
// under SOAP 1.2, the fault string under SOAP 1.1; null when there is none.
const char* fault_text(struct soap* soap);

class SoapCall {
 public:
  // `timeout_ms` bounds connect, each send and each receive wait; 0 = none.
  explicit SoapCall(int64_t timeout_ms = 0);
  ~SoapCall();
  SoapCall(const SoapCall&) = delete;
  SoapCall& operator=(const SoapCall&) = delete;

  struct soap* get() const { return soap_; }
  // "http://<ip>:<port>" in the context's own memory.
  const char* endpoint(const char* ip, unsigned port);

 private:
  struct soap* soap_ = nullptr;
  int64_t timeout_ms_ = 0;
  std::unique_ptr<CallData> data_;
};

}  // namespace devsdk_soap
