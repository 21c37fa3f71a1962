/*
 * Tests SecretBox with keys kept in temporary folders. Sealed values must not show in a written
 * settings file and must open with a box made later over the same folder. Error cases cover
 * another install's key, altered bytes, truncation, plain and non-base64 text, and a keyless box.
 * Other tests check fresh nonces, round trips of arbitrary bytes, owner-only file modes, the
 * keyring-or-file choice, and the app's box under a test root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <fstream>

#include "common/testing/test_support.h"
#include "platform/runtime/secrets/secret_box.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/settings/settings.h"

namespace pelora::platform {
namespace {

// Keeps only the permission bits, so the result compares directly with 0600.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(SecretBox, SealedValuesAreUnreadableOnDiskAndOpenAfterARestart) {
  testing::TempDir dir;
  // Mixes ASCII and multibyte characters, so the check covers non-ASCII plaintext.
  const std::string password = "Adm1n-设备口令";
  {
    // An empty service never asks a keyring, so the key always goes to secret.key in this folder.
    auto box = SecretBox::open(dir.path(), "");
    ASSERT_TRUE(box->has_key());
    EXPECT_EQ(box->key_source(), SecretBox::KeySource::File);
    Settings store(dir.file("settings.plist"));
    store.set("device password", box->seal(password));
    ASSERT_TRUE(store.synchronize());
  }
  EXPECT_EQ(mode_of(dir.file("secret.key")), 0600u);
  const std::string on_disk = testing::read_file(dir.file("settings.plist"));
  ASSERT_FALSE(on_disk.empty());
  EXPECT_EQ(on_disk.find(password), std::string::npos);
  // Also searched for the ASCII part alone, since not even part of the plain text may appear.
  EXPECT_EQ(on_disk.find("Adm1n"), std::string::npos);
  EXPECT_NE(on_disk.find("pls1:"), std::string::npos);

  // A new box over the same folder, as the next run of the app makes.
  auto again = SecretBox::open(dir.path(), "");
  const Unsealed u = again->unseal(Settings(dir.file("settings.plist")).string("device password"));
  ASSERT_TRUE(u.ok) << u.message;
  EXPECT_EQ(u.value, password);
}

TEST(SecretBox, WrongKeyTamperingAndGarbageGiveClearErrors) {
  testing::TempDir mine, other;
  auto box = SecretBox::open(mine.path(), "");
  auto foreign = SecretBox::open(other.path(), "");
  const std::string sealed = box->seal("cloud-secret");
  ASSERT_TRUE(SecretBox::is_sealed(sealed));
  std::string flipped = sealed;
  // The seal of "cloud-secret" is 44 raw bytes, or 64 characters with the prefix, so index 36
  // falls in the ciphertext bytes rather than the key id. The value therefore fails as Tampered,
  // not WrongKey.
  char& c = flipped[flipped.size() / 2 + 4];
  c = c == 'A' ? 'B' : 'A';
  // A 5-byte key is not 32 bytes, so this box has no key.
  auto no_key = SecretBox::with_key("short");
  struct Case {
    const char* what;
    const SecretBox* box;
    std::string text;
    SecretError error;
  };
  // "cut short" keeps 15 base64 characters, which decode to 11 bytes, under the 32-byte minimum.
  // "tail cut" still decodes to 42 bytes, but its last 16 bytes no longer form the right tag.
  const Case cases[] = {
      {"another install's key", foreign.get(), sealed, SecretError::WrongKey},
      {"altered byte", box.get(), flipped, SecretError::Tampered},
      {"cut short", box.get(), sealed.substr(0, 20), SecretError::Malformed},
      {"tail cut", box.get(), sealed.substr(0, sealed.size() - 3), SecretError::Tampered},
      {"plain text", box.get(), "cloud-secret", SecretError::Malformed},
      {"empty", box.get(), "", SecretError::Malformed},
      {"not base64", box.get(), "pls1:***", SecretError::Malformed},
      {"no key", no_key.get(), sealed, SecretError::NoKey},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Unsealed u = k.box->unseal(k.text);
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, k.error);
    EXPECT_FALSE(u.message.empty());
    EXPECT_TRUE(u.value.empty());  // never garbage
    EXPECT_EQ(u.message.find("cloud-secret"), std::string::npos);
  }
  EXPECT_TRUE(no_key->seal("x").empty());
}

TEST(SecretBox, EverySealIsFreshAndAnyBytesRoundTrip) {
  auto box = SecretBox::with_key(std::string(32, '\x07'));
  EXPECT_NE(box->seal("same"), box->seal("same"));  // a new nonce each time
  std::string binary;
  // 37 is odd, so i * 37 taken as a byte passes through each of the 256 values, zero included.
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>(i * 37));
  // The empty value seals to the 32-byte minimum body and must still open.
  for (const std::string& v : {std::string(), std::string("a"), std::string("密码"), binary}) {
    SCOPED_TRACE(v.size());
    const Unsealed u = box->unseal(box->seal(v));
    ASSERT_TRUE(u.ok) << u.message;
    EXPECT_EQ(u.value, v);
  }
}

TEST(SecretBox, SecretFilesAreOwnerOnlyWhateverWasThereBefore) {
  testing::TempDir dir;
  const std::string path = dir.file("tokens/cloud.token");
  ASSERT_TRUE(write_secret_file(path, "v1"));
  EXPECT_EQ(mode_of(path), 0600u);
  // The mode is opened up between writes to show that the next write restores 0600.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_secret_file(path, "v2"));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(testing::read_file(path), "v2");
  // A key file opened up by hand is closed again when read.
  auto box = SecretBox::open(dir.path(), "");
  chmod(dir.file("secret.key").c_str(), 0644);
  // Reading the key file resets its mode and returns the same key, so a value sealed by the first
  // box opens.
  auto again = SecretBox::open(dir.path(), "");
  EXPECT_EQ(mode_of(dir.file("secret.key")), 0600u);
  EXPECT_TRUE(again->unseal(box->seal("x")).ok);
}

TEST(SecretBox, KeyringOrFileKeepsOneKeyAcrossRuns) {
  int argc = 1;
  char name[] = "secret_box_test";
  char* argv[] = {name, nullptr};
  // Keyring jobs need a QCoreApplication; without one the keyring counts as unavailable.
  QCoreApplication app(argc, argv);
  testing::TempDir dir;
  // The process id keeps the keyring entry name apart from other processes running this test.
  const std::string service = "pelora-test-" + std::to_string(getpid());
  auto first = SecretBox::open(dir.path(), service);
  ASSERT_TRUE(first->has_key());
  const std::string sealed = first->seal("keep me");
  auto second = SecretBox::open(dir.path(), service);
  // Both opens must take the key from the same place; with a keyring, the second finds the entry
  // the first one created.
  EXPECT_EQ(second->key_source(), first->key_source());
  const Unsealed u = second->unseal(sealed);
  ASSERT_TRUE(u.ok) << u.message;
  EXPECT_EQ(u.value, "keep me");
  if (first->key_source() == SecretBox::KeySource::Keyring) {
    // A keyring key leaves no file, and the entry is removed afterwards.
    EXPECT_FALSE(std::ifstream(dir.file("secret.key")).good());
    EXPECT_TRUE(SecretBox::forget_keyring_key(service));
  } else {
    EXPECT_EQ(mode_of(dir.file("secret.key")), 0600u);
  }
}

TEST(SecretBox, TheAppsBoxUnderATestRootKeepsItsKeyThere) {
  int argc = 1;
  char name[] = "secret_box_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);  // a keyring could answer; a test root must not reach it
  testing::TempDir root;
  // standard() loads its key once per process, so this holds only if nothing earlier in the
  // process has called it.
  set_paths_root(root.path());
  SecretBox& box = SecretBox::standard();
  EXPECT_EQ(box.key_source(), SecretBox::KeySource::File);
  // The test expects app_data_path() under this root to be its Library folder.
  EXPECT_EQ(mode_of(root.file("Library/secret.key")), 0600u);
  const Unsealed u = SecretBox::open(root.file("Library"), "")->unseal(box.seal("pw"));
  EXPECT_TRUE(u.ok) << u.message;
  // Clears the root so later tests use the default paths.
  set_paths_root("");
}

}  // namespace
}  // namespace pelora::platform
