// Raw XML and HTTP helpers of the simulated camera, written from the wire
// formats (not from the SDK's generated serializers): element lookup by
// local name, escaping, the SOAP envelopes and faults it answers with, the
// password unscrambling and the UsernameToken digest check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::camsim {

// The content (between the tags) of the first element with local name
// `name` at or after `from`, ignoring any prefix; `end` receives the offset
// just past its closing tag. Empty optional when absent; "" for <x/>.
std::optional<std::string> element(std::string_view xml, std::string_view name, size_t from = 0,
                                   size_t* end = nullptr);
// The value of attribute `attr` (any prefix) of the first element `name`.
std::optional<std::string> attribute(std::string_view xml, std::string_view name, std::string_view attr);
// The local name of the first child element of the SOAP Body.
std::string body_operation(std::string_view xml);
// Text of an element with entities decoded, or "" when absent.
std::string text_of(std::string_view xml, std::string_view name);
// The bytes of a fixed character array sent as decimal `item` elements, up
// to (not including) the first NUL.
std::string char_array(std::string_view xml, std::string_view name);

std::string xml_escape(std::string_view s);
std::string xml_unescape(std::string_view s);

// 1 or 2 from the envelope's namespace; 1 when unknown.
int soap_version(std::string_view xml);

// A whole envelope around `body` (and the namespace declarations it needs).
std::string envelope(int version, const std::string& body);
// A fault: under SOAP 1.1 the text is the faultstring, under SOAP 1.2 the
// subcode value (code Receiver or Sender).
std::string fault(int version, bool sender, const std::string& text);

// Decimal `item` elements of a fixed character array of `n` bytes.
std::string char_items(const std::string& value, size_t n);

// Reverses the device interface's password scrambling with the shared
// settings; nullopt for text that is not scrambled output.
std::optional<std::string> unscramble(std::string_view text);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// Base64(SHA-1(nonce + created + password)) of UsernameToken Profile 1.0.
std::string password_digest(std::string_view nonce, std::string_view created, std::string_view password);

// One notification of a Notify message: topic, the Source item's value and,
// when `has_data`, the Data item's value.
struct NotifyMessage {
  std::string topic;
  std::string source;
  std::string data;
  bool has_data = true;
};
// The ONVIF alarm and status topic dialects.
extern const char* const kAlarmDialect;
extern const char* const kStatusDialect;
// A whole SOAP 1.2 wsnt:Notify envelope as cameras send it: WS-Addressing
// 2005/08 Action and To header blocks marked mustUnderstand, then one
// NotificationMessage per entry naming `subscription`.
std::string notify_envelope(const std::string& consumer, const std::string& subscription, const std::string& dialect,
                            const std::vector<NotifyMessage>& messages, const std::string& utc_time);

// HTTP framing of one request: header block and body. `complete` is false
// while more bytes are needed.
struct HttpRequest {
  bool complete = false;
  bool bad = false;
  std::string head;
  std::string body;
  size_t consumed = 0;
  std::string header(std::string_view name) const;
};
HttpRequest parse_http(std::string_view buffered, size_t max_body);

}  // namespace pelora::camsim
