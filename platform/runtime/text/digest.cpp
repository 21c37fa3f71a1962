/*
 * Hashes a byte string with OpenSSL's one-shot EVP_Digest, choosing the algorithm from DigestKind.
 * digest_hex then turns the raw digest bytes into two lower-case hex digits each.
 */
#include "platform/runtime/text/digest.h"

#include <openssl/evp.h>

namespace pelora::platform {

namespace {
const EVP_MD* md_of(DigestKind kind) {
  switch (kind) {
    case DigestKind::MD5: return EVP_md5();
    case DigestKind::SHA1: return EVP_sha1();
    case DigestKind::SHA224: return EVP_sha224();
    case DigestKind::SHA256: return EVP_sha256();
    case DigestKind::SHA384: return EVP_sha384();
    case DigestKind::SHA512: return EVP_sha512();
  }
  // Reached only for a value outside the listed enumerators, for example one cast from an integer;
  // such a value falls back to SHA-256.
  return EVP_sha256();
}
}  // namespace

std::string digest_bytes(DigestKind kind, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // When OpenSSL fails, the result is empty, and digest_hex then returns an empty string too.
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md_of(kind), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string digest_hex(DigestKind kind, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  const std::string raw = digest_bytes(kind, bytes);
  std::string hex;
  hex.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    // The high nibble comes first, so byte 0x9f becomes "9f".
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  return hex;
}

}  // namespace pelora::platform
