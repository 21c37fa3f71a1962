/*
 * Gives each SOAP call a gSOAP context of its own, whose connect, send and receive run on
 * non-blocking sockets and wait in poll slices of at most 50 ms, so every time-out is measured on
 * pelora::clock() rather than in real time. SoapCall builds the context, owns its CallData and
 * hangs it on soap->user. The socket hooks read the time-out from there, and the receive hook
 * keeps the start of the raw reply in it. fault_text later searches that copy for the SOAP 1.2
 * subcode as the device wrote it.
 */
#include "devsdk/src/soap/mw_sdk_context.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <limits>

#include "common/clock.h"
#include "stdsoap2.h"

namespace devsdk_soap {

::Namespace kNamespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd", nullptr, nullptr},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd", nullptr, nullptr},
    {"tt", "http://www.onvif.org/ver10/schema", nullptr, nullptr},
    {"trt", "http://www.onvif.org/ver10/media/wsdl", nullptr, nullptr},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl", nullptr, nullptr},
    {"ter", "http://www.onvif.org/ver10/error", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

// What a call keeps beside its context: the time-out and the start of the
// reply as received (for the fault subcode as the device wrote it).
struct CallData {
  // Applies to the connect, to each send and to each receive; 0 or less means no limit.
  int64_t timeout_ms = 0;
  // Holds at most kKeptReply bytes of the raw reply, in the order they arrived.
  std::string received;
};

namespace {

constexpr size_t kKeptReply = 64 * 1024;

// gSOAP calls this with each received chunk. It appends only what still fits under the cap and
// never fails the receive. Example: with 60 KiB kept, a 10 KiB chunk adds only its first 4 KiB.
int keep_received(struct soap* soap, const char* buf, size_t len) {
  auto* d = static_cast<CallData*>(soap->user);
  if (d != nullptr && d->received.size() < kKeptReply)
    d->received.append(buf, std::min(len, kKeptReply - d->received.size()));
  return SOAP_OK;
}

// Decodes the five predefined XML entities. Anything else after '&', such as a numeric reference,
// is copied as it stands. Example: "a&lt;b&#65;" becomes "a<b&#65;".
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      const struct {
        const char* ent;
        char c;
      } ents[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool done = false;
      for (const auto& e : ents) {
        if (s.substr(i, std::strlen(e.ent)) == e.ent) {
          out += e.c;
          i += std::strlen(e.ent) - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += s[i];
  }
  return out;
}

// The text content of the first element named `local` (any prefix) inside
// `xml` from `from` on; npos-safe, empty optional when absent.
bool element_text(std::string_view xml, std::string_view local, size_t from, std::string* out, size_t* after) {
  // Each '<' is tried in turn. The name runs to whitespace, '/' or '>', a prefix before ':' is
  // dropped, and closing tags are skipped. The text runs from the end of the start tag to the next
  // '<', so an element with children yields only what comes before its first child. `after` points
  // just inside the start tag, so a second search looks within that element.
  for (size_t i = xml.find('<', from); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    const size_t name_end = xml.find_first_of(" \t\r\n/>", i + 1);
    if (name_end == std::string_view::npos) return false;
    std::string_view q = xml.substr(i + 1, name_end - i - 1);
    const size_t colon = q.find(':');
    if ((colon == std::string_view::npos ? q : q.substr(colon + 1)) != local || q.empty() || q[0] == '/') continue;
    const size_t gt = xml.find('>', name_end);
    if (gt == std::string_view::npos) return false;
    const size_t close = xml.find('<', gt + 1);
    if (close == std::string_view::npos) return false;
    if (out) *out = unescape(xml.substr(gt + 1, close - gt - 1));
    if (after) *after = gt + 1;
    return true;
  }
  return false;
}

int64_t deadline_of(const struct soap* soap) {
  const auto* d = static_cast<const CallData*>(soap->user);
  // This is recomputed on each call, so every send and every receive gets the full time-out from
  // its own start.
  if (d == nullptr || d->timeout_ms <= 0) return std::numeric_limits<int64_t>::max();
  return pelora::clock().now_ms() + d->timeout_ms;
}

// Waits until `fd` is ready for `events` or the clock passes `deadline`:
// 1 ready, 0 timed out, -1 error (errno set).
int wait_fd(int fd, short events, int64_t deadline) {
  for (;;) {
    const int64_t now = pelora::clock().now_ms();
    if (now >= deadline) return 0;
    // Look at the clock at least every 50 ms of it: tests move it by hand.
    const int64_t left = deadline - now < 50 ? deadline - now : 50;
    const auto slice = pelora::clock().real_slice(left);
    // real_slice gives the real time for the clock time that is left, here in microseconds. The
    // wait is held to 1..50 ms, so a tiny remainder still polls once instead of spinning at 0.
    int ms = static_cast<int>(slice.count() / 1000);
    if (ms < 1) ms = 1;
    if (ms > 50) ms = 50;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
  }
}

SOAP_SOCKET sliced_open(struct soap* soap, const char* /*endpoint*/, const char* host, int port) {
  addrinfo hints{};
  // Only IPv4 is used, and only the first address found is tried. The endpoint text is not read,
  // because gSOAP has already split it into host and port.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  if (::getaddrinfo(host, service, &hints, &res) != 0 || res == nullptr) {
    soap->errnum = 0;
    soap_set_receiver_error(soap, "Host not found", "connect", SOAP_TCP_ERROR);
    return SOAP_INVALID_SOCKET;
  }
  const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    soap->errnum = errno;
    soap_set_receiver_error(soap, "socket failed", "connect", SOAP_TCP_ERROR);
    return SOAP_INVALID_SOCKET;
  }
  int r = ::connect(fd, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  // A non-blocking connect finishes in the background. The wait for writability is bounded by the
  // time-out, and SO_ERROR then tells whether the connect succeeded.
  if (r != 0 && errno == EINPROGRESS) {
    r = wait_fd(fd, POLLOUT, deadline_of(soap)) == 1 ? 0 : -1;
    if (r == 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        errno = err;
        r = -1;
      }
    } else if (errno == 0) {
      errno = ETIMEDOUT;
    }
  }
  if (r != 0) {
    soap->errnum = errno;
    ::close(fd);
    soap_set_receiver_error(soap, "connect failed", "connect", SOAP_TCP_ERROR);
    return SOAP_INVALID_SOCKET;
  }
  return fd;
}

// One deadline covers the whole buffer, and each partial send advances it. MSG_NOSIGNAL stops a
// closed peer from raising SIGPIPE. A time-out returns SOAP_EOF with errnum 0; a socket error
// returns it with its errno.
int sliced_send(struct soap* soap, const char* s, size_t n) {
  const int64_t deadline = deadline_of(soap);
  while (n > 0) {
    const int w = wait_fd(soap->socket, POLLOUT, deadline);
    if (w <= 0) {
      soap->errnum = w == 0 ? 0 : errno;
      return SOAP_EOF;
    }
    const ssize_t k = ::send(soap->socket, s, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      soap->errnum = errno;
      return SOAP_EOF;
    }
    s += k;
    n -= static_cast<size_t>(k);
  }
  return SOAP_OK;
}

// Returns 0 on a time-out or an error, and gSOAP reads that as the end of input. errnum 0 marks a
// time-out, and a peer's orderly close also arrives as 0.
size_t sliced_recv(struct soap* soap, char* s, size_t n) {
  const int64_t deadline = deadline_of(soap);
  for (;;) {
    const int w = wait_fd(soap->socket, POLLIN, deadline);
    if (w <= 0) {
      soap->errnum = w == 0 ? 0 : errno;
      return 0;
    }
    const ssize_t k = ::recv(soap->socket, s, n, MSG_DONTWAIT);
    if (k >= 0) return static_cast<size_t>(k);
    if (errno == EAGAIN || errno == EINTR) continue;
    soap->errnum = errno;
    return 0;
  }
}

}  // namespace

SoapCall::SoapCall(int64_t timeout_ms) : timeout_ms_(timeout_ms) {
  soap_ = soap_new1(SOAP_C_UTFSTRING);
  // If no context was made, get() returns null and nothing else is set up.
  if (soap_ == nullptr) return;
  soap_set_namespaces(soap_, kNamespaces);
  data_ = std::make_unique<CallData>();
  data_->timeout_ms = timeout_ms_;
  soap_->user = data_.get();
  soap_->fpreparerecv = keep_received;
  soap_->fopen = sliced_open;
  soap_->fsend = sliced_send;
  soap_->frecv = sliced_recv;
  soap_->encodingStyle = nullptr;  // the device interface sends none
}

SoapCall::~SoapCall() {
  if (soap_ == nullptr) return;
  // The user pointer is cleared first, so no hook and no fault_text reads CallData during
  // teardown. The teardown then frees every string that endpoint and fault_text handed out.
  soap_->user = nullptr;
  soap_destroy(soap_);
  soap_end(soap_);
  soap_free(soap_);
}

const char* fault_text(struct soap* soap) {
  if (soap == nullptr) return nullptr;
  if (soap->version != 2) return soap_fault_string(soap);
  // The subcode as sent: gSOAP reads it as a list of QNames and rewrites
  // texts with spaces such as "SOAP-ENC:sdk user full".
  const auto* d = soap->user != nullptr && soap->fpreparerecv == keep_received
                      ? static_cast<const CallData*>(soap->user)
                      : nullptr;
  // The kept text is read only when keep_received is the receive hook, which marks the user data
  // as this file's CallData. User data of any other context is never cast.
  if (d != nullptr) {
    const size_t fault = d->received.find("Fault");
    size_t at = 0;
    std::string text;
    // The search starts at the first "Fault", then looks for Subcode and then for the Value inside
    // it. The result is trimmed at both ends and copied into the context. Example: "<env:Value>
    // SOAP-ENC:sdk user full </env:Value>" gives "SOAP-ENC:sdk user full". If any step fails, for
    // example because the fault lies past the kept 64 KiB, gSOAP's own subcode is returned.
    if (fault != std::string::npos && element_text(d->received, "Subcode", fault, nullptr, &at) &&
        element_text(d->received, "Value", at, &text, nullptr)) {
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      size_t lead = 0;
      while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
      return soap_strdup(soap, text.c_str() + lead);
    }
  }
  return soap_fault_subcode(soap);
}

// A text longer than the 96-byte buffer is cut by snprintf, and the copy lives until the context
// ends.
const char* SoapCall::endpoint(const char* ip, unsigned port) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "http://%s:%u", ip, port);
  return soap_strdup(soap_, buf);
}

}  // namespace devsdk_soap
