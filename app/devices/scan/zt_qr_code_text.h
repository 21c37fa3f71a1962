// The text of a scanned QR code: a device's code or another account's
// share code. No I/O; the scanning page acts on what this reads.
#pragma once

#include <string>

namespace pelora::app {

// What a code's text is to the scanning page.
struct ZTQRCodeContent {
  enum class Kind { Device, Share, Ignored };
  Kind kind = Kind::Device;
  // The device's serial number, or the share ID.
  std::string value;
  bool operator==(const ZTQRCodeContent&) const = default;
};

// A text holding `"type":"share"` is a share code, taken only when it splits
// at "," into exactly two pieces and the second starts with `"qrid":"`, eight
// ID characters (letters, digits, "_", "-") and a closing quote; any other
// share text is ignored. Any other text is a device code: the part after the
// last "?", or the whole text without one.
ZTQRCodeContent parseQRCodeText(const std::string& text);

}  // namespace pelora::app
