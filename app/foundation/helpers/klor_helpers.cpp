/*
 * Implements the digest, file-name, folder and colour helpers. Digests are delegated to the
 * platform's hex functions. Colours are parsed by normalising the text first and then reading each
 * pair of hex digits as a fraction of 255.
 */
#include "app/foundation/helpers/klor_helpers.h"

#include <cctype>
#include <string_view>

#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/digest.h"
#include "platform/runtime/text/text.h"

namespace pelora::app {

std::string NSStringCoding::md5String32(const std::string& text) {
  // A view built from c_str ends at the first NUL character, so "ab\0cd" hashes as "ab".
  return platform::md5_hex(std::string_view(text.c_str()));  // stops at a NUL, as the C text does
}
// Takes the 16 characters starting at offset 8, the middle half of the 32-character digest.
std::string NSStringCoding::md5String16(const std::string& text) { return md5String32(text).substr(8, 16); }
std::string NSStringCoding::sha1String(const std::string& text) { return platform::sha1_hex(text); }
std::string NSStringCoding::getSha256String(const std::string& text) { return platform::sha256_hex(text); }
std::string NSStringCoding::getSha384String(const std::string& text) { return platform::sha384_hex(text); }
std::string NSStringCoding::getSha512String(const std::string& text) { return platform::sha512_hex(text); }

std::string NSStringKLOR::fileNamePieceWithFileName(const std::string& path) {
  if (NSStringVerify::isEmpty(path)) return path;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cuts at the first dot, so "snap.tar.gz" gives "snap", and "/dir/" gives an empty name.
  return name.substr(0, name.find('.'));
}

std::string KLORFileUtil::documentsPath() { return platform::documents_path(); }
std::string KLORFileUtil::cachesPath() { return platform::caches_path(); }

namespace {

// Accepts only upper-case letters, because colorWithHexString upper-cases the text before calling
// this.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pair as a scanner reads it: hexadecimal digits up to the first other character.
float component(const std::string& pair) {
  unsigned v = 0;
  for (char c : pair) {
    const int d = hexDigit(c);
    if (d < 0) break;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<float>(v) / 255.0f;
}

}  // namespace

ui::Color UIColorKLOR::colorWithHexString(const std::string& text) {
  std::string s = platform::trim_whitespace(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The length is checked before the prefixes are removed: "#abcd" has five characters and comes
  // out transparent.
  if (s.size() <= 5) return ui::Color{0, 0, 0, 0};
  // "0X" is removed before "#", so "0x#e5f1fe" leaves six digits.
  if (s.rfind("0X", 0) == 0) s.erase(0, 2);
  if (s.rfind("#", 0) == 0) s.erase(0, 1);
  std::string a = "FF";
  // With eight digits the first pair is alpha; with six digits alpha stays "FF", which reads as 1.
  if (s.size() == 8) {
    a = s.substr(0, 2);
    s.erase(0, 2);
  } else if (s.size() != 6) {
    return ui::Color{0, 0, 0, 0};
  }
  return ui::Color{component(s.substr(0, 2)), component(s.substr(2, 2)), component(s.substr(4, 2)), component(a)};
}

}  // namespace pelora::app
