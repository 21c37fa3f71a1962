/*
 * Seals single secret values with AES-256-GCM under a 32-byte per-install key, opens them again,
 * and reports why a value fails to open. open looks for the key in a base64 file, then in a
 * desktop keyring through QtKeychain, and otherwise makes a new random key in the file; a box that
 * could get no key stays keyless. Keyring jobs run to completion in a local Qt event loop with a
 * deadline. A sealed value is "pls1:" followed by base64url of key id, nonce, ciphertext and tag,
 * and the prefix and key id are authenticated along with the ciphertext.
 */
#include "platform/runtime/secrets/secret_box.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <mutex>

#include "common/clock.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/digest.h"

namespace pelora::platform {

namespace {

constexpr std::string_view kPrefix = "pls1:";
// Layout sizes: the smallest sealed body is 4 + 12 + 16 = 32 bytes, which is what sealing an empty
// value gives.
constexpr size_t kKeyIdLen = 4, kNonceLen = 12, kTagLen = 16;
constexpr const char* kKeyringKey = "install-key";
// How long a keyring may take to answer before the file serves instead.
constexpr int64_t kKeyringWaitMs = 5000;

// Returns an empty string when OpenSSL cannot supply the bytes; callers compare the size with what
// they asked for.
std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return {};
  return out;
}

// Hashing a labelled key and keeping 4 bytes lets unseal recognise another install's key before
// decrypting, without storing the key.
std::string key_id_of(const std::string& key) {
  return digest_bytes(DigestKind::SHA256, "pelora secret key id:" + key).substr(0, kKeyIdLen);
}

// Runs a keychain job to its end on this thread; false when it did not finish in time.
bool run_job(QKeychain::Job& job) {
  // Without a QCoreApplication there is no event loop to run the job, so the keyring counts as
  // unavailable.
  if (!QCoreApplication::instance()) return false;
  bool done = false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  // The 50 ms timer checks this deadline, so the wait ends shortly after 5000 ms even if the job
  // never finishes.
  const int64_t deadline = pelora::clock().now_ms() + kKeyringWaitMs;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (pelora::clock().now_ms() >= deadline) loop.quit();
  });
  tick.start(50);
  job.start();
  // A job that finishes during start() has already set done, so the loop is entered only when
  // there is still something to wait for.
  if (!done) loop.exec();
  return done;
}

enum class KeyringAnswer { Found, Missing, Unavailable };

KeyringAnswer keyring_read(const std::string& service, std::string* key) {
  QKeychain::ReadPasswordJob job(QString::fromStdString(service));
  // The job lives on this stack frame, so the library must not delete it after it finishes.
  job.setAutoDelete(false);
  job.setKey(QString::fromLatin1(kKeyringKey));
  if (!run_job(job)) return KeyringAnswer::Unavailable;
  // Only EntryNotFound means the keyring answered and has no key. Other errors and timeouts give
  // Unavailable, so open never writes a new key over an entry it could not read.
  if (job.error() == QKeychain::EntryNotFound) return KeyringAnswer::Missing;
  if (job.error() != QKeychain::NoError) return KeyringAnswer::Unavailable;
  const QByteArray raw = QByteArray::fromBase64(job.binaryData());
  // An entry that does not decode to 32 bytes is treated like an unreachable keyring, and open
  // falls back to the file.
  if (raw.size() != 32) return KeyringAnswer::Unavailable;
  key->assign(raw.constData(), 32);
  return KeyringAnswer::Found;
}

bool keyring_write(const std::string& service, const std::string& key) {
  QKeychain::WritePasswordJob job(QString::fromStdString(service));
  job.setAutoDelete(false);
  job.setKey(QString::fromLatin1(kKeyringKey));
  // Stored base64-encoded, matching what keyring_read decodes.
  job.setBinaryData(QByteArray(key.data(), static_cast<qsizetype>(key.size())).toBase64());
  return run_job(job) && job.error() == QKeychain::NoError;
}

bool read_key_file(const std::string& path, std::string* key) {
  std::string bytes;
  if (!read_whole_file(path, &bytes)) return false;
  // Surrounding whitespace is trimmed before decoding, including the newline open writes after the
  // key.
  const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(bytes).trimmed());
  if (raw.size() != 32) return false;
  // A key file opened up by hand is closed again.
  chmod(path.c_str(), S_IRUSR | S_IWUSR);
  key->assign(raw.constData(), 32);
  return true;
}

}  // namespace

bool write_secret_file(const std::string& path, const std::string& bytes) {
  return atomic_write_file(path, bytes, /*owner_only=*/true);
}

// A key of any other length leaves key_id_ empty and has_key false, so seal returns empty and
// unseal reports NoKey.
SecretBox::SecretBox(std::string key, KeySource source)
    : key_(std::move(key)), key_id_(key_.size() == 32 ? key_id_of(key_) : ""), source_(source) {}

std::unique_ptr<SecretBox> SecretBox::with_key(std::string key) {
  return std::unique_ptr<SecretBox>(new SecretBox(std::move(key), KeySource::File));
}

// An existing file key wins. Next comes the keyring, which gets a new entry when it reports none.
// An unavailable keyring or a failed keyring write falls through to a new file key, and if the
// file cannot be written either, the box has no key.
std::unique_ptr<SecretBox> SecretBox::open(const std::string& folder, const std::string& keyring_service) {
  const std::string file = folder + "/secret.key";
  std::string key;
  if (read_key_file(file, &key)) return std::unique_ptr<SecretBox>(new SecretBox(key, KeySource::File));
  if (!keyring_service.empty()) {
    switch (keyring_read(keyring_service, &key)) {
      case KeyringAnswer::Found: return std::unique_ptr<SecretBox>(new SecretBox(key, KeySource::Keyring));
      case KeyringAnswer::Missing:
        // A key is made here only when the keyring answered that it has none, so the next run
        // finds this entry.
        key = random_bytes(32);
        if (key.size() == 32 && keyring_write(keyring_service, key)) {
          return std::unique_ptr<SecretBox>(new SecretBox(key, KeySource::Keyring));
        }
        break;
      case KeyringAnswer::Unavailable: break;
    }
  }
  // Drawn afresh, so a key that failed to reach the keyring is not reused for the file.
  key = random_bytes(32);
  const QByteArray text = QByteArray(key.data(), static_cast<qsizetype>(key.size())).toBase64() + "\n";
  if (key.size() != 32 || !write_secret_file(file, text.toStdString())) {
    // An empty key makes the box keyless, so callers get NoKey rather than a key that would be
    // gone after exit.
    return std::unique_ptr<SecretBox>(new SecretBox("", KeySource::File));
  }
  return std::unique_ptr<SecretBox>(new SecretBox(key, KeySource::File));
}

SecretBox& SecretBox::standard() {
  // Made once per process and never freed, so the returned reference stays valid to the end. Later
  // changes to the environment or the paths root do not affect it.
  static std::once_flag once;
  static SecretBox* box = nullptr;
  std::call_once(once, [] {
    // An install under a root given to tests keeps its key with its folders,
    // never in the desktop's keyring.
    const char* env = std::getenv("PELORA_SECRETS_KEYRING");
    // The keyring is used unless PELORA_SECRETS_KEYRING is exactly "0" or a paths root is set.
    const bool keyring = !(env && std::string(env) == "0") && paths_root().empty();
    box = open(app_data_path(), keyring ? "Pelora" : "").release();
  });
  return *box;
}

bool SecretBox::forget_keyring_key(const std::string& keyring_service) {
  QKeychain::DeletePasswordJob job(QString::fromStdString(keyring_service));
  job.setAutoDelete(false);
  job.setKey(QString::fromLatin1(kKeyringKey));
  return run_job(job) && job.error() == QKeychain::NoError;
}

// Checks only the prefix; unseal judges whatever follows it.
bool SecretBox::is_sealed(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

std::string SecretBox::seal(std::string_view plaintext) const {
  if (!has_key()) return {};
  // A fresh 12-byte nonce on every call makes two seals of the same text differ.
  const std::string nonce = random_bytes(kNonceLen);
  if (nonce.size() != kNonceLen) return {};
  const std::string aad = std::string(kPrefix) + key_id_;
  std::string ct(plaintext.size(), '\0');
  unsigned char tag[kTagLen];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The nonce length is set before key and nonce are given in a second init call. The prefix and
  // key id go in as additional data with a null output buffer, so they are authenticated but not
  // encrypted.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1;
  // Skipped for an empty value, where ct has no bytes to write into.
  if (ok && !plaintext.empty()) {
    ok = EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                           reinterpret_cast<const unsigned char*>(plaintext.data()),
                           static_cast<int>(plaintext.size())) == 1;
  }
  // GCM writes no bytes at Final, so the end-of-ct pointer is never written through; the tag is
  // available only after Final.
  ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ct.data()) + ct.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  // Example: a 5-byte value gives 4 + 12 + 5 + 16 = 37 raw bytes, 50 base64url characters without
  // padding, and 55 characters with the prefix.
  const std::string raw = key_id_ + nonce + ct + std::string(reinterpret_cast<const char*>(tag), kTagLen);
  const QByteArray b64 = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()))
                             .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return std::string(kPrefix) + b64.toStdString();
}

Unsealed SecretBox::unseal(std::string_view sealed) const {
  Unsealed out;
  auto fail = [&](SecretError e, const char* msg) {
    out.ok = false;
    out.error = e;
    out.message = msg;
    return out;
  };
  if (!has_key()) return fail(SecretError::NoKey, "no install key to open sealed values");
  if (!is_sealed(sealed)) return fail(SecretError::Malformed, "not a sealed value");
  // Points into the caller's characters without copying them.
  const QByteArray body = QByteArray::fromRawData(sealed.data() + kPrefix.size(),
                                                  static_cast<qsizetype>(sealed.size() - kPrefix.size()));
  // Any character outside the base64url alphabet aborts decoding, so "pls1:***" gives Malformed
  // instead of being decoded with characters skipped.
  const auto decoded = QByteArray::fromBase64Encoding(
      body, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return fail(SecretError::Malformed, "sealed value is not valid base64");
  const std::string raw = decoded.decoded.toStdString();
  // Fewer than 32 bytes cannot hold a key id, a nonce and a tag.
  if (raw.size() < kKeyIdLen + kNonceLen + kTagLen) return fail(SecretError::Malformed, "sealed value is cut short");
  // Compared before decrypting, so a value from another install gives WrongKey rather than
  // Tampered.
  if (raw.compare(0, kKeyIdLen, key_id_) != 0) {
    return fail(SecretError::WrongKey, "value was sealed under another install's key");
  }
  const std::string nonce = raw.substr(kKeyIdLen, kNonceLen);
  // The ciphertext is whatever lies between nonce and tag: the raw size minus 32 bytes.
  const std::string ct = raw.substr(kKeyIdLen + kNonceLen, raw.size() - kKeyIdLen - kNonceLen - kTagLen);
  std::string tag = raw.substr(raw.size() - kTagLen);
  const std::string aad = std::string(kPrefix) + key_id_;
  std::string pt(ct.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1;
  if (ok && !ct.empty()) {
    ok = EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(pt.data()), &len,
                           reinterpret_cast<const unsigned char*>(ct.data()), static_cast<int>(ct.size())) == 1;
  }
  // The expected tag is set before Final, which fails if the ciphertext, the additional data or
  // the tag differ.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(pt.data()) + pt.size(), &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    // Wipes the partly decrypted bytes before the buffer is freed; out.value stays empty.
    OPENSSL_cleanse(pt.data(), pt.size());
    return fail(SecretError::Tampered, "sealed value was altered and does not open");
  }
  out.ok = true;
  out.value = std::move(pt);
  return out;
}

}  // namespace pelora::platform
