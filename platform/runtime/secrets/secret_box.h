// Sealing of single secret values (device passwords, cloud credentials) with
// AES-256-GCM under a per-install key, so that a settings file or a database
// column holds only the sealed text. The key lives in the desktop keyring when
// one answers, else in a file readable by its owner only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pelora::platform {

enum class SecretError {
  None,
  NoKey,      // the install key could not be loaded or made
  Malformed,  // not a sealed value (or cut short)
  WrongKey,   // sealed under another install's key
  Tampered,   // the sealed bytes were altered
};

struct Unsealed {
  bool ok = false;
  std::string value;
  SecretError error = SecretError::None;
  std::string message;  // for logs and error texts; never holds the secret
};

class SecretBox {
 public:
  enum class KeySource { Keyring, File };

  // The app's box: the key of this install, loaded on first use from the
  // file "secret.key" in the app data folder when it exists, else from the
  // desktop keyring (made there on the first run) when one answers, else made
  // in that file (0600). PELORA_SECRETS_KEYRING=0, or a paths root set by
  // tests, keeps to the file.
  static SecretBox& standard();
  // A box over the key kept in `folder` ("secret.key"), with the same rule;
  // `keyring_service` names the keyring entry ("" never asks a keyring).
  static std::unique_ptr<SecretBox> open(const std::string& folder, const std::string& keyring_service);
  // A box over a given 32-byte key (tools and tests).
  static std::unique_ptr<SecretBox> with_key(std::string key);

  // "pls1:" and base64 text of key id, nonce, ciphertext and tag; a fresh
  // nonce every time. Empty when the box has no key.
  std::string seal(std::string_view plaintext) const;
  Unsealed unseal(std::string_view sealed) const;
  // Whether a text has the sealed form (for stores that still hold plain values).
  static bool is_sealed(std::string_view text);

  bool has_key() const { return key_.size() == 32; }
  KeySource key_source() const { return source_; }
  // Removes the key from the keyring (tests that made one).
  static bool forget_keyring_key(const std::string& keyring_service);

 private:
  SecretBox(std::string key, KeySource source);
  std::string key_;
  std::string key_id_;
  KeySource source_;
};

// Writes a file holding secrets: mode 0600 before any byte is written, whole
// or not at all. Returns false on failure.
bool write_secret_file(const std::string& path, const std::string& bytes);

}  // namespace pelora::platform
