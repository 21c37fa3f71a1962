/*
 * Classifies a scanned code's text with plain string searches. A text containing the share mark
 * always takes the share branch and ends as either a share ID or Ignored, never as a device code.
 * Any other text is a device code, cut after its last question mark.
 */
#include "app/devices/scan/zt_qr_code_text.h"

namespace pelora::app {

namespace {

constexpr const char* kShareMark = "\"type\":\"share\"";
constexpr const char* kQridKey = "\"qrid\":\"";
constexpr size_t kQridLength = 8;

bool isIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

ZTQRCodeContent parseQRCodeText(const std::string& text) {
  if (text.find(kShareMark) != std::string::npos) {
    const size_t comma = text.find(',');
    // Exactly one comma is allowed: "a,b" goes on, while "a,b,c" is ignored because a second comma
    // follows the first.
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return {ZTQRCodeContent::Kind::Ignored, ""};
    const std::string second = text.substr(comma + 1);
    const std::string key = kQridKey;
    // The key, exactly eight ID characters, the closing quote: checked
    // within the text, never past its end.
    if (second.size() < key.size() + kQridLength + 1 || second.compare(0, key.size(), key) != 0)
      return {ZTQRCodeContent::Kind::Ignored, ""};
    const std::string id = second.substr(key.size(), kQridLength);
    for (char c : id)
      if (!isIdCharacter(c)) return {ZTQRCodeContent::Kind::Ignored, ""};
    // The length check above keeps this index inside `second`.
    if (second[key.size() + kQridLength] != '"') return {ZTQRCodeContent::Kind::Ignored, ""};
    return {ZTQRCodeContent::Kind::Share, id};
  }
  const size_t mark = text.rfind('?');
  return {ZTQRCodeContent::Kind::Device, mark == std::string::npos ? text : text.substr(mark + 1)};
}

}  // namespace pelora::app
