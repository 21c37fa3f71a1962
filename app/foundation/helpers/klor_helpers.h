// Small shared helpers: text digests as lower-case hexadecimal, file names
// without extensions, the app's folders and colours from hexadecimal text.
#pragma once

#include <string>

#include "platform/ui/view/geometry.h"

namespace pelora::app {

class NSStringCoding {
 public:
  // MD5 of the UTF-8 bytes up to the first NUL character.
  static std::string md5String32(const std::string& text);
  // Characters 8..23 of md5String32: its middle half.
  static std::string md5String16(const std::string& text);
  static std::string sha1String(const std::string& text);
  static std::string getSha256String(const std::string& text);
  static std::string getSha384String(const std::string& text);
  static std::string getSha512String(const std::string& text);
};

class NSStringKLOR {
 public:
  // The part after the last "/" cut before its first "."; an empty text as it is.
  static std::string fileNamePieceWithFileName(const std::string& path);
};

class KLORFileUtil {
 public:
  static std::string documentsPath();
  static std::string cachesPath();
};

class UIColorKLOR {
 public:
  // "#RRGGBB", "0xRRGGBB", "AARRGGBB" ...; transparent when the text does not fit.
  static ui::Color colorWithHexString(const std::string& text);
};

}  // namespace pelora::app
