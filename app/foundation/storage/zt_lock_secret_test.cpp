// The app lock's secret: salted slow hash, constant-time check, the legacy
// MD5 form accepted once and replaced.
#include "app/foundation/storage/zt_lock_secret.h"

#include <gtest/gtest.h>

#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/text/digest.h"

namespace pelora::app {
namespace {

// The tests hash with the lowest accepted count: the check reads the count
// from the stored form, so the default's only difference is the time taken.
constexpr int kFast = ZTLockSecret::kMinIterations;

TEST(LockSecret, SaltedFormMatchesOnlyItsPassword) {
  EXPECT_EQ(ZTLockSecret::make("1234", 500), "");  // too weak to make
  const std::string a = ZTLockSecret::make("1234", kFast);
  const std::string b = ZTLockSecret::make("1234", kFast);
  EXPECT_EQ(a.rfind("pbkdf2-sha256$10000$", 0), 0u) << a;
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_EQ(a.find(platform::md5_hex("1234")), std::string::npos);
  EXPECT_TRUE(ZTLockSecret::matches("1234", a));
  EXPECT_TRUE(ZTLockSecret::matches("1234", b));
  for (const char* wrong : {"", "1235", "12345", "123", "1234 "}) EXPECT_FALSE(ZTLockSecret::matches(wrong, a)) << wrong;
  EXPECT_FALSE(ZTLockSecret::isLegacy(a));
}

TEST(LockSecret, DamagedStoredFormsNeverMatch) {
  const std::string good = ZTLockSecret::make("0258", kFast);
  const size_t last = good.rfind('$');
  const std::string salt_and_hash = good.substr(good.find('$', 14));
  ASSERT_TRUE(ZTLockSecret::matches("0258", good));  // "$salt$hash"
  const std::string cases[] = {
      "",
      "0258",
      good.substr(0, last),                                 // hash cut off
      good.substr(0, good.size() - 4),                      // hash shortened
      good + "$",                                          // extra field
      "pbkdf2-sha1" + good.substr(13),                      // another scheme
      "pbkdf2-sha256$1" + salt_and_hash,                    // too few iterations
      "pbkdf2-sha256$99999999999" + salt_and_hash,          // too many
      "pbkdf2-sha256$6e5" + salt_and_hash,                  // not a number
      good.substr(0, last + 1) + "!!!!",                    // not base64
      std::string(32, 'A'),                                 // upper-case: not the legacy form
      platform::md5_hex("0258").substr(0, 31),
  };
  for (const std::string& stored : cases) EXPECT_FALSE(ZTLockSecret::matches("0258", stored)) << stored;
}

TEST(LockSecret, TheStoreAcceptsALegacyValueOnceAndReplacesIt) {
  testing::TempDir dir;
  const std::string file = dir.file("settings.plist");
  {
    platform::Settings s(file);
    s.set(kPasswordMD5String, platform::md5_hex("L-pattern-0147"));
    s.synchronize();
    EXPECT_FALSE(ZTLockSecret::check(s, "wrong", kFast));
    EXPECT_EQ(s.string(kPasswordMD5String), platform::md5_hex("L-pattern-0147"));  // untouched
    EXPECT_TRUE(ZTLockSecret::check(s, "L-pattern-0147", kFast));
  }
  platform::Settings s(file);
  const std::string replaced = s.string(kPasswordMD5String);
  EXPECT_FALSE(ZTLockSecret::isLegacy(replaced));
  EXPECT_TRUE(ZTLockSecret::matches("L-pattern-0147", replaced));
  EXPECT_TRUE(ZTLockSecret::check(s, "L-pattern-0147", kFast));
  EXPECT_EQ(s.string(kPasswordMD5String), replaced);  // a salted value stays as it is

  ZTLockSecret::remove(s);
  EXPECT_FALSE(platform::Settings(file).contains(kPasswordMD5String));
  EXPECT_FALSE(ZTLockSecret::check(s, "L-pattern-0147", kFast));
  EXPECT_FALSE(ZTLockSecret::check(s, "", kFast));
  ASSERT_TRUE(ZTLockSecret::store(s, "9876", kFast));
  EXPECT_TRUE(ZTLockSecret::check(s, "9876", kFast));
  EXPECT_TRUE(ZTLockSecret::matches("9876", platform::Settings(file).string(kPasswordMD5String)));
}

}  // namespace
}  // namespace pelora::app
