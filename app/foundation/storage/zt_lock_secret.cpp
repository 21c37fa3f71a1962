/*
 * Makes and checks the app lock secret with OpenSSL PBKDF2-HMAC-SHA256. make draws a 16-byte
 * random salt and joins the scheme, iteration count, base64 salt and base64 32-byte hash with '$'.
 * matches first tries the legacy 32-hex-digit MD5 form; otherwise it splits the stored text into
 * four fields, bounds the count, decodes salt and hash, and compares in constant time. store and
 * check wrap these around one settings key, and check re-stores a matching legacy value in salted
 * form.
 */
#include "app/foundation/storage/zt_lock_secret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_user_defaults_save.h"
#include "platform/runtime/text/digest.h"
#include "platform/runtime/text/encoding.h"

namespace pelora::app {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

// An empty result means OpenSSL failed; make then gives up, and matches fails because the hash
// never equals a non-empty stored one.
std::string pbkdf2(std::string_view password, const std::string& salt, int iterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    return {};
  return out;
}

bool equal_constant_time(const std::string& a, const std::string& b) {
  // Sizes are compared first because CRYPTO_memcmp needs equal lengths, and two empty strings
  // never count as a match.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Empty fields are kept: "x$" gives two parts, so a trailing '$' adds a fifth field and fails the
// four-field check.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::string ZTLockSecret::make(std::string_view password, int iterations) {
  if (iterations < kMinIterations || iterations > kMaxIterations) return {};
  std::string salt(kSaltBytes, '\0');
  // A salt RAND_bytes could not fill is refused rather than used.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) return {};
  const std::string hash = pbkdf2(password, salt, iterations);
  if (hash.empty()) return {};
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + platform::base64_encode(salt) + "$" +
         platform::base64_encode(hash);
}

bool ZTLockSecret::isLegacy(std::string_view stored) {
  // Exactly 32 lower-case hexadecimal digits; 32 upper-case letters are not legacy.
  if (stored.size() != 32) return false;
  for (char c : stored)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool ZTLockSecret::matches(std::string_view password, std::string_view stored) {
  if (isLegacy(stored)) return equal_constant_time(platform::md5_hex(password), std::string(stored));
  const auto parts = split(stored, '$');
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  const std::string iter_text(parts[1]);
  char* end = nullptr;
  const long iterations = std::strtol(iter_text.c_str(), &end, 10);
  // The whole field must be digits: "6e5" stops at 'e' and is refused. A huge count parses but
  // falls above kMaxIterations.
  if (iter_text.empty() || *end != '\0' || iterations < kMinIterations || iterations > kMaxIterations) return false;
  const auto salt = platform::base64_decode(parts[2]);
  const auto hash = platform::base64_decode(parts[3]);
  if (!salt || !hash || salt->empty() || hash->size() != kHashBytes) return false;
  return equal_constant_time(pbkdf2(password, *salt, static_cast<int>(iterations)), *hash);
}

bool ZTLockSecret::store(platform::Settings& settings, std::string_view password, int iterations) {
  const std::string secret = make(password, iterations);
  if (secret.empty()) return false;
  saveObject(settings, kPasswordMD5String, platform::Value(secret));
  return true;
}

bool ZTLockSecret::check(platform::Settings& settings, std::string_view password, int iterations) {
  const std::string stored = settings.string(kPasswordMD5String);
  if (stored.empty() || !matches(password, stored)) return false;
  // The legacy value is rewritten in salted form; if that store fails, the check still succeeds.
  if (isLegacy(stored)) store(settings, password, iterations);
  return true;
}

void ZTLockSecret::remove(platform::Settings& settings) { saveObject(settings, kPasswordMD5String, platform::Value()); }

}  // namespace pelora::app
