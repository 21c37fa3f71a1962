// The text of a scanned QR code: a device's code or a share code.
#include <cstdint>
#include <string>

#include "app/devices/scan/zt_qr_code_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelora::app::parseQRCodeText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
