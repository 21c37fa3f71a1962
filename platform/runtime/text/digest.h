// Message digests of byte strings (OpenSSL), as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace pelora::platform {

enum class DigestKind { MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };

// Two lower-case hexadecimal digits per digest byte.
std::string digest_hex(DigestKind kind, std::string_view bytes);
// The raw digest bytes.
std::string digest_bytes(DigestKind kind, std::string_view bytes);

inline std::string md5_hex(std::string_view b) { return digest_hex(DigestKind::MD5, b); }
inline std::string sha1_hex(std::string_view b) { return digest_hex(DigestKind::SHA1, b); }
inline std::string sha256_hex(std::string_view b) { return digest_hex(DigestKind::SHA256, b); }
inline std::string sha384_hex(std::string_view b) { return digest_hex(DigestKind::SHA384, b); }
inline std::string sha512_hex(std::string_view b) { return digest_hex(DigestKind::SHA512, b); }

}  // namespace pelora::platform
