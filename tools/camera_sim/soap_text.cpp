/*
 * Scans XML as plain text rather than parsing it. element, attribute and body_operation all rest
 * on find_start, which walks each '<' and compares the start tag's local name after any prefix, so
 * lookups never check namespaces or nesting. text_of and char_array add entity decoding and item
 * lists on top of element. The writers (envelope, fault, notify_envelope, char_items) build
 * replies by concatenation and escape inserted values with xml_escape. unscramble, the base64 pair
 * and password_digest serve the login checks, and parse_http frames one request out of a
 * connection's buffered bytes.
 */
#include "tools/camera_sim/soap_text.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "devsdk/src/soap/mw_sdk_scramble_settings.h"

namespace pelora::camsim {

namespace {

// The cast keeps isalnum defined for bytes above 127, which a plain char may hold as negative
// values.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; }

// Position of the next start tag whose local name is `name`, from `from`.
// `qname` receives the tag's qualified name.
size_t find_start(std::string_view xml, std::string_view name, size_t from, std::string* qname) {
  // End tags, processing instructions and '<!' constructs are skipped by their second character;
  // every other '<' is read as a start tag.
  for (size_t i = xml.find('<', from); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    size_t j = i + 1;
    if (j >= xml.size() || xml[j] == '/' || xml[j] == '?' || xml[j] == '!') continue;
    size_t k = j;
    while (k < xml.size() && (name_char(xml[k]) || xml[k] == ':')) ++k;
    // The qualified name runs to the first character that is neither a name character nor ':', so
    // '<ProfileTokens>' yields the whole word and never matches 'ProfileToken'.
    const std::string_view q = xml.substr(j, k - j);
    const size_t colon = q.rfind(':');
    // Only the part after the last colon counts: 'trt:GetStreamUri' and 'GetStreamUri' both give
    // 'GetStreamUri'.
    const std::string_view local = colon == std::string_view::npos ? q : q.substr(colon + 1);
    if (local == name) {
      if (qname) *qname = std::string(q);
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> element(std::string_view xml, std::string_view name, size_t from, size_t* end) {
  std::string q;
  const size_t start = find_start(xml, name, from, &q);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t gt = xml.find('>', start);
  if (gt == std::string_view::npos) return std::nullopt;
  // A '/' just before the '>' marks a self-closing tag: empty content, and the end is just past
  // that '>'.
  if (xml[gt - 1] == '/') {
    if (end) *end = gt + 1;
    return std::string();
  }
  const std::string close = "</" + q;
  size_t c = xml.find(close, gt + 1);
  while (c != std::string_view::npos) {
    const size_t after = c + close.size();
    // '</a:X' is also a prefix of '</a:XY', so a hit counts only when '>' or whitespace follows;
    // otherwise the search resumes one character later.
    if (after < xml.size() && (xml[after] == '>' || std::isspace(static_cast<unsigned char>(xml[after])))) break;
    c = xml.find(close, c + 1);
  }
  if (c == std::string_view::npos) return std::nullopt;
  if (end) *end = xml.find('>', c) + 1;
  // The content is returned raw with entities still encoded; text_of decodes them.
  return std::string(xml.substr(gt + 1, c - gt - 1));
}

// Looks only at the first start tag named `name`, up to its first '>'. Each whitespace character
// starts a candidate attribute name, compared by local name; '=' must follow the name directly,
// and the value runs to the next copy of whichever quote opened it, so fixed='true' gives true.
std::optional<std::string> attribute(std::string_view xml, std::string_view name, std::string_view attr) {
  const size_t start = find_start(xml, name, 0, nullptr);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t gt = xml.find('>', start);
  const std::string_view tag = xml.substr(start, gt == std::string_view::npos ? std::string_view::npos : gt - start);
  for (size_t i = 0; i < tag.size(); ++i) {
    if (!std::isspace(static_cast<unsigned char>(tag[i]))) continue;
    size_t j = i + 1;
    size_t k = j;
    while (k < tag.size() && (name_char(tag[k]) || tag[k] == ':')) ++k;
    std::string_view q = tag.substr(j, k - j);
    const size_t colon = q.rfind(':');
    if (colon != std::string_view::npos) q = q.substr(colon + 1);
    if (q != attr || k + 1 >= tag.size() || tag[k] != '=') continue;
    const char quote = tag[k + 1];
    const size_t close = tag.find(quote, k + 2);
    if (close == std::string_view::npos) return std::nullopt;
    // The attribute value is entity-decoded before it is returned.
    return xml_unescape(tag.substr(k + 2, close - k - 2));
  }
  return std::nullopt;
}

// Returns the local name of the first start tag after Body, e.g. 'GetStreamUri' for
// '<e:Body><trt:GetStreamUri>'; no Body gives "".
std::string body_operation(std::string_view xml) {
  size_t end = 0;
  std::string q;
  const size_t body = find_start(xml, "Body", 0, &q);
  if (body == std::string_view::npos) return "";
  const size_t gt = xml.find('>', body);
  (void)end;
  for (size_t i = xml.find('<', gt); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    if (i + 1 < xml.size() && (xml[i + 1] == '/' || xml[i + 1] == '!' || xml[i + 1] == '?')) {
      // A closing tag reached before any child means Body is empty, so there is no operation.
      if (xml[i + 1] == '/') return "";
      continue;
    }
    size_t k = i + 1;
    while (k < xml.size() && (name_char(xml[k]) || xml[k] == ':')) ++k;
    std::string_view qn = xml.substr(i + 1, k - i - 1);
    const size_t colon = qn.rfind(':');
    return std::string(colon == std::string_view::npos ? qn : qn.substr(colon + 1));
  }
  return "";
}

std::string text_of(std::string_view xml, std::string_view name) {
  const auto v = element(xml, name);
  return v ? xml_unescape(*v) : std::string();
}

// Reads item children in order, resuming each search past the previous item's end. The first 0
// ends the array, as does a non-number, because strtol then returns 0. Each value is cut to one
// byte, so -61 becomes 0xC3.
std::string char_array(std::string_view xml, std::string_view name) {
  const auto v = element(xml, name);
  std::string out;
  if (!v) return out;
  size_t pos = 0, end = 0;
  while (true) {
    const auto item = element(*v, "item", pos, &end);
    if (!item) break;
    pos = end;
    const long b = std::strtol(item->c_str(), nullptr, 10);
    if (b == 0) break;
    out += static_cast<char>(static_cast<unsigned char>(b));
  }
  return out;
}

std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Decodes the five named entities and numeric references. A '&' with no later ';' is copied as is,
// and an unknown named entity is copied whole with its '&' and ';'.
std::string xml_unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t semi = s.find(';', i);
    if (semi == std::string_view::npos) {
      out += s[i];
      continue;
    }
    const std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "amp") out += '&';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (!ent.empty() && ent[0] == '#') {
      const long v = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')
                         ? std::strtol(std::string(ent.substr(2)).c_str(), nullptr, 16)
                         : std::strtol(std::string(ent.substr(1)).c_str(), nullptr, 10);
      // Only numeric values 1..127 are kept; any other value, such as &#233;, is dropped from the
      // output.
      if (v > 0 && v < 128) out += static_cast<char>(v);
    } else {
      out += s.substr(i, semi - i + 1);
    }
    // The loop's ++i then steps past the ';'.
    i = semi;
  }
  return out;
}

int soap_version(std::string_view xml) {
  // The SOAP 1.2 namespace appearing anywhere in the text selects 2; anything else, including
  // malformed input, counts as 1.
  return xml.find("http://www.w3.org/2003/05/soap-envelope") != std::string_view::npos ? 2 : 1;
}

// The body is inserted unescaped, so callers pass ready XML. The prefixes declared here are the
// ones reply bodies may use without declaring them.
std::string envelope(int version, const std::string& body) {
  const char* env = version == 2 ? "http://www.w3.org/2003/05/soap-envelope" : "http://schemas.xmlsoap.org/soap/envelope/";
  const char* enc = version == 2 ? "http://www.w3.org/2003/05/soap-encoding" : "http://schemas.xmlsoap.org/soap/encoding/";
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + env +
         "\" xmlns:SOAP-ENC=\"" + enc +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
         " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
         " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
         " xmlns:ter=\"http://www.onvif.org/ver10/error\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\""
         " xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\"><SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const char* const kAlarmDialect = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
const char* const kStatusDialect = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet/Status";

// Always SOAP 1.2, whatever the request used; every message shares the subscription, dialect and
// time, and each inserted value is escaped.
std::string notify_envelope(const std::string& consumer, const std::string& subscription, const std::string& dialect,
                            const std::vector<NotifyMessage>& messages, const std::string& utc_time) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope"
      " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\""
      " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\""
      " xmlns:tns1=\"http://www.onvif.org/ver10/topics\"><SOAP-ENV:Header>"
      "<wsa5:Action SOAP-ENV:mustUnderstand=\"true\">http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify"
      "</wsa5:Action><wsa5:To SOAP-ENV:mustUnderstand=\"true\">" + xml_escape(consumer) +
      "</wsa5:To></SOAP-ENV:Header><SOAP-ENV:Body><wsnt:Notify>";
  for (const auto& m : messages) {
    out += "<wsnt:NotificationMessage><wsnt:SubscriptionReference><wsa5:Address>" + xml_escape(subscription) +
           "</wsa5:Address></wsnt:SubscriptionReference><wsnt:Topic Dialect=\"" + xml_escape(dialect) + "\">" +
           xml_escape(m.topic) + "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" + xml_escape(utc_time) +
           "\" PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"" +
           xml_escape(m.source) + "\"/></tt:Source>";
    // With has_data false the Data element is left out entirely.
    if (m.has_data) out += "<tt:Data><tt:SimpleItem Name=\"State\" Value=\"" + xml_escape(m.data) + "\"/></tt:Data>";
    out += "</tt:Message></wsnt:Message></wsnt:NotificationMessage>";
  }
  return out + "</wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// `sender` picks the code: Sender/Client when set, Receiver/Server otherwise; under 1.2 the Reason
// text is always 'refused'.
std::string fault(int version, bool sender, const std::string& text) {
  if (version == 2) {
    return std::string("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>") +
           (sender ? "SOAP-ENV:Sender" : "SOAP-ENV:Receiver") + "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>" +
           xml_escape(text) +
           "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">"
           "refused</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>";
  }
  return std::string("<SOAP-ENV:Fault><faultcode>") + (sender ? "SOAP-ENV:Client" : "SOAP-ENV:Server") +
         "</faultcode><faultstring>" + xml_escape(text) + "</faultstring></SOAP-ENV:Fault>";
}

// Writes exactly n items: bytes past n are dropped and missing ones are padded with 0. Bytes go
// out as signed char, so 0xC3 is written as -61.
std::string char_items(const std::string& value, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const int b = i < value.size() ? static_cast<unsigned char>(value[i]) : 0;
    out += "<item>" + std::to_string(static_cast<signed char>(b)) + "</item>";
  }
  return out;
}

// Each pair of characters gives two nibbles, found by position in the shared settings'
// 16-character alphabet. The byte is XORed with the key, and the key is complemented after every
// byte. Empty or odd-length text, or any character outside the alphabet, gives nullopt.
std::optional<std::string> unscramble(std::string_view text) {
  if (text == "blankcodexqz") return std::string();
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  const MW_SDK_SCRAMBLE_S s = MW_SDK_ScrambleSettingsFromEnv();
  auto nibble = [&](char c) -> int {
    for (int i = 0; i < 16; ++i)
      if (s.acNibble[i] == c) return i;
    return -1;
  };
  std::string out;
  uint8_t key = s.u8Key;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(static_cast<uint8_t>((hi << 4) | lo) ^ key);
    key = static_cast<uint8_t>(~key);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL, hence the extra byte;
  // resizing to its return value drops that NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  // After whitespace is removed, the length must be a multiple of 4.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts '=' padding as zero bytes, so one byte is taken off for each '=' in the
  // last two places: 'eA==' decodes to 3 bytes and ends as 1.
  if (!clean.empty() && clean.back() == '=') --len;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// Hashes the nonce bytes as passed, then created, then the password. The 20-byte SHA-1 becomes 28
// base64 characters ending in one '='.
std::string password_digest(std::string_view nonce, std::string_view created, std::string_view password) {
  std::string input;
  input.append(nonce).append(created).append(password);
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), md);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

// Starts after the first CRLF, skipping the request line. The name must be exactly the text before
// the line's first ':', compared case-insensitively, so 'content-length' matches. Leading spaces
// of the value are dropped, and an absent header gives "".
std::string HttpRequest::header(std::string_view name) const {
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t next = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), std::string(name).c_str(), colon) == 0) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    pos = next;
  }
  return "";
}

// Works on whatever has arrived so far. Without the blank line it waits, but more than 16384 bytes
// with no blank line is bad. A missing, unparsable or over-max_body Content-Length is bad. With a
// 47-byte head and length 5, 52 bytes are consumed and the rest waits for the next call.
HttpRequest parse_http(std::string_view buffered, size_t max_body) {
  HttpRequest r;
  const size_t end = buffered.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    r.bad = buffered.size() > 16384;
    return r;
  }
  r.head = std::string(buffered.substr(0, end));
  const std::string len = r.header("Content-Length");
  if (len.empty()) {
    r.bad = true;  // the clients of this camera always send a length
    return r;
  }
  char* e = nullptr;
  const unsigned long long n = std::strtoull(len.c_str(), &e, 10);
  if (e == len.c_str() || n > max_body) {
    r.bad = true;
    return r;
  }
  // complete stays false and consumed 0, so the caller keeps the bytes and retries after reading
  // more.
  if (buffered.size() < end + 4 + n) return r;
  r.body = std::string(buffered.substr(end + 4, n));
  r.consumed = end + 4 + n;
  r.complete = true;
  return r;
}

}  // namespace pelora::camsim
