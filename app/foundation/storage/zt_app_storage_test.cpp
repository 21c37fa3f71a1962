// The settings store over a real settings file: values survive a restart,
// validated settings repair the store, the app model follows the language,
// the cloud user keeps its credential sealed, and the stores' user scope
// follows the login.
#include "app/foundation/storage/zt_app_storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/foundation/database/zt_user_scope.h"
#include "app/foundation/storage/zt_user_defaults_save.h"
#include "common/testing/test_support.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

using platform::Value;

// Builds a SecretBox from a 32-character key of one repeated character; two fill characters give
// two different keys, which the tests use as two separate installs.
std::unique_ptr<platform::SecretBox> box(char fill) { return platform::SecretBox::with_key(std::string(32, fill)); }

// Reads the whole file as raw bytes, so a test can search it for text that must never be written
// in the clear.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own temporary folder and settings path. It also gets one install key shared
// by every run(), so values sealed in one run open in the next.
class AppStorageTest : public ::testing::Test {
 protected:
  // Process-wide state that some tests change: the preferred languages and the user-id reader are
  // reset so they cannot leak into the next test.
  void TearDown() override {
    platform::set_preferred_languages({});
    setUserIdReader(nullptr);
  }
  // A process run over the same settings file and install key.
  struct Run {
    // Declaration order matters: settings is built before storage and outlives it, because storage
    // is handed a reference to it.
    Run(const std::string& file, platform::SecretBox& secrets) : settings(file), storage(settings, secrets) {}
    platform::Settings settings;
    ZTAppStorage storage;
  };
  // Each call stands for a new process start over the same file and key; letting the returned Run
  // go out of scope ends that process.
  std::unique_ptr<Run> run() { return std::make_unique<Run>(file_, *secrets_); }

  testing::TempDir dir_;
  std::string file_ = dir_.file("Library/settings.plist");
  std::unique_ptr<platform::SecretBox> secrets_ = box('k');
};

// The second run sees only what reached the file. Values given to synchronised writers persist,
// and so do plain writes made before the last synchronised one.
TEST_F(AppStorageTest, SettingsSurviveARestart) {
  {
    auto r = run();
    ZTAppStorage& s = r->storage;
    s.writeLaunchFlag(true);
    s.writeRotateFlag(true);
    s.saveLastSendSmsCodeTime(Value(int64_t{1'700'000'123}));
    s.writePTZRevolutions(9);
    s.writeCaptureNum(1);
    s.writeInstantPlaybackTime(15);
    s.writePushDictionary({{"SN1", Value(true)}, {"12", Value(false)}});
    s.writePushToken("reg-1");
    s.writeAppModel(1);
    s.writeLiveDeleteGuideFlag(true);
    s.writeLivePTZGuideFlag(true);
    s.writeLoginServiceGuideFlag(true);
    s.writeCloudDeviceLiveStreamType(1, "SN1");
    s.writeCloudDeviceRecordStreamType(2, "SN1");
    // Plain writes reach the file with the next synchronised one only.
    s.writeTabBarImagesWithArray({Value("a.png"), Value("b.png")});
    s.writePlayStyle(1);
    s.writeRotateFlag(true);
    s.writePlayStyle(0);  // after the last synchronised write: lost
  }
  // A new run over the same file: nothing is carried in memory from the block above.
  auto r = run();
  ZTAppStorage& s = r->storage;
  EXPECT_TRUE(s.readLaunchFlag());
  EXPECT_TRUE(s.readRotateFlag());
  EXPECT_EQ(s.readLastSendSmsCodeTime().to_int(), 1'700'000'123);
  EXPECT_EQ(s.readPTZRevolutions(), 9);
  EXPECT_EQ(s.readCaptureNum(), 1);
  EXPECT_EQ(s.readInstantPlaybackTime(), 15);
  EXPECT_TRUE(s.readPushStatusByDeviceId("SN1"));
  EXPECT_FALSE(s.readPushStatusByDeviceId("12"));
  EXPECT_EQ(s.readPushToken(), "reg-1");
  EXPECT_EQ(s.readAppModel(), 1);
  EXPECT_TRUE(s.readLiveDeleteGuideFlag());
  EXPECT_TRUE(s.readLivePTZGuideFlag());
  EXPECT_TRUE(s.readLoginServiceGuideFlag());
  EXPECT_EQ(s.readCloudDeviceLiveStreamWithSerialNumber("SN1"), 1);
  EXPECT_EQ(s.readCloudDeviceRecordStreamWithSerialNumber("SN1"), 2);
  EXPECT_EQ(s.readTabBarImages(), Value(Value::Array{Value("a.png"), Value("b.png")}));
  // It is 1, not 0: writePlayStyle(1) was flushed by the synchronised writeRotateFlag after it,
  // and writePlayStyle(0) came later, so it never reached the file.
  EXPECT_EQ(s.readPlayStyle(), 1);
}

// On an empty file every stored read falls back to a default (false, null, 0 or empty). The
// in-memory fields start at their own initial values; networkStatus starts at -1, not 0.
TEST_F(AppStorageTest, FreshStoreDefaultsAndInMemoryState) {
  auto r = run();
  ZTAppStorage& s = r->storage;
  EXPECT_FALSE(s.readLaunchFlag());
  EXPECT_FALSE(s.readRotateFlag());
  EXPECT_TRUE(s.readLastSendSmsCodeTime().is_null());
  EXPECT_TRUE(s.readTabBarImages().is_null());
  EXPECT_TRUE(s.readPushDictionary().is_null());
  EXPECT_EQ(s.readPlayStyle(), 0);
  EXPECT_EQ(s.readPushToken(), "");
  EXPECT_FALSE(s.isFirstLaunch());
  EXPECT_EQ(s.enterBackgroundTime(), 0);
  EXPECT_EQ(s.networkStatus(), -1);
  EXPECT_FALSE(s.isAgreePlayIn3G());
  EXPECT_FALSE(s.hasAlarmEventNotification());
  EXPECT_FALSE(s.hasAlarmEventNotificationWithLanching());
  EXPECT_EQ(s.currentNavigationClass(), "");
  s.setNetworkStatus(2);
  s.setIsAgreePlayIn3G(true);
  s.setCurrentNavigationClass("ZTBaseNavigationController");
  EXPECT_EQ(s.networkStatus(), 2);
  EXPECT_TRUE(s.isAgreePlayIn3G());
  EXPECT_EQ(s.currentNavigationClass(), "ZTBaseNavigationController");
  // None of it is stored: a new run starts from the initial values.
  auto again = run();
  EXPECT_EQ(again->storage.networkStatus(), -1);
  EXPECT_FALSE(again->storage.isAgreePlayIn3G());
}

// Each case plants a value under a validated key, reads it through the storage, then reopens the
// file. An out-of-range, absent or wrongly typed value reads as the default and is written back.
// An accepted value is returned and left untouched.
TEST_F(AppStorageTest, ValidatedSettingsFallBackAndRepairTheStore) {
  struct Case {
    const char* key;
    Value stored;  // null: absent
    std::function<int32_t(ZTAppStorage&)> read;
    int32_t expect;
    bool rewritten;
  };
  auto ptz = [](ZTAppStorage& s) { return s.readPTZRevolutions(); };
  auto capture = [](ZTAppStorage& s) { return s.readCaptureNum(); };
  auto instant = [](ZTAppStorage& s) { return s.readInstantPlaybackTime(); };
  // From these cases: PTZ keeps 1, 4 and 9 but replaces 0, 10, -1, null and a non-numeric text
  // with 6. Capture count replaces 2 with 1. Instant playback replaces 30 with 15.
  const Case cases[] = {
      {kStoragePtzRevolution, Value(0), ptz, 6, true},
      {kStoragePtzRevolution, Value(10), ptz, 6, true},
      {kStoragePtzRevolution, Value(-1), ptz, 6, true},
      {kStoragePtzRevolution, Value(), ptz, 6, true},
      {kStoragePtzRevolution, Value("fast"), ptz, 6, true},  // wrong kind reads 0
      {kStoragePtzRevolution, Value(1), ptz, 1, false},
      {kStoragePtzRevolution, Value(9), ptz, 9, false},
      {kStoragePtzRevolution, Value("4"), ptz, 4, false},  // the store's conversion of a text
      {kStorageCaptureNum, Value(2), capture, 1, true},
      {kStorageCaptureNum, Value(), capture, 1, true},
      {kStorageCaptureNum, Value(1), capture, 1, false},
      {kStorageInstantPlaybackTime, Value(30), instant, 15, true},
      {kStorageInstantPlaybackTime, Value(15), instant, 15, false},
  };
  for (const Case& c : cases) {
    // All cases share one test body, so failures are labelled with the key and the planted value.
    SCOPED_TRACE(std::string(c.key) + " " + platform::debug_text(c.stored));
    {
      auto r = run();
      // Written straight into the settings and synchronised, so the file holds exactly the planted
      // value, invalid ones included.
      r->settings.set(c.key, c.stored);
      r->settings.synchronize();
      // The read sits inside the block so this run's storage is gone before the file is reopened
      // below.
      EXPECT_EQ(c.read(r->storage), c.expect);
    }
    platform::Settings after(file_);  // what the next process finds
    // A repaired key must now hold the default. A kept key must hold the planted value unchanged,
    // so "4" stays a text even though it reads as 4.
    if (c.rewritten) {
      EXPECT_EQ(after.object(c.key), Value(c.expect));
    } else {
      EXPECT_EQ(after.object(c.key), c.stored);
    }
  }
}

// With nothing stored, the app model is 1 when the first preferred language is a zh-Hans one and 3
// otherwise; zh-Hant-TW gives 3. A stored non-zero value is returned as it is.
TEST_F(AppStorageTest, AppModelFromTheFirstPreferredLanguage) {
  struct Case {
    std::vector<std::string> languages;
    Value stored;
    int32_t expect;
  };
  const Case cases[] = {
      {{"zh-Hans-CN", "en-US"}, Value(), 1},
      {{"zh-Hans"}, Value(), 1},
      {{"en-US", "zh-Hans-CN"}, Value(), 3},  // only the first language counts
      {{"en"}, Value(), 3},
      {{"fr-FR"}, Value(), 3},
      {{"zh-Hant-TW"}, Value(), 3},
      {{"zh-Hans-CN"}, Value(3), 3},  // a stored choice wins
      {{"en-US"}, Value(1), 1},
      {{"en-US"}, Value(7), 7},  // any other non-zero value as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.languages.front() + " " + platform::debug_text(c.stored));
    // Set before the run is built; TearDown clears it after the last case.
    platform::set_preferred_languages(c.languages);
    {
      auto r = run();
      r->settings.set(kStorageAppModel, c.stored);
      r->settings.synchronize();
      EXPECT_EQ(r->storage.readAppModel(), c.expect);
    }
    // Whatever was chosen, from the language or from the store, is found in the file afterwards.
    EXPECT_EQ(platform::Settings(file_).integer(kStorageAppModel), c.expect);  // written back
    // Every case shares file_, so deleting it gives the next case a fresh store.
    std::remove(file_.c_str());
  }
  // A language list stored in the store itself is read the same way.
  platform::set_preferred_languages({"en-US"});
  auto r = run();
  r->settings.set("AppleLanguages", Value(Value::Array{Value("zh-Hans-CN")}));
  EXPECT_EQ(currentLanguage(r->settings), "zh-Hans-CN");
  EXPECT_EQ(r->storage.readAppModel(), 1);
}

// Live and record stream types live in two separate per-serial dictionaries. An unknown serial, or
// a stored 0, reads as 3.
TEST_F(AppStorageTest, CloudStreamTypesPerSerialNumber) {
  auto r = run();
  ZTAppStorage& s = r->storage;
  EXPECT_EQ(s.readCloudDeviceLiveStreamWithSerialNumber("SN1"), 3);
  EXPECT_EQ(s.readCloudDeviceRecordStreamWithSerialNumber("SN1"), 3);
  s.writeCloudDeviceLiveStreamType(2, "SN2");
  s.writeCloudDeviceLiveStreamType(1, "SN1");
  s.writeCloudDeviceRecordStreamType(0, "SN3");
  EXPECT_EQ(s.readCloudDeviceLiveStreamWithSerialNumber("SN1"), 1);
  EXPECT_EQ(s.readCloudDeviceLiveStreamWithSerialNumber("SN2"), 2);  // kept
  EXPECT_EQ(s.readCloudDeviceRecordStreamWithSerialNumber("SN1"), 3);  // the other dictionary
  EXPECT_EQ(s.readCloudDeviceRecordStreamWithSerialNumber("SN3"), 3);  // 0 stored
  s.writeCloudDeviceLiveStreamType(3, "SN2");
  // A fresh Settings on the file shows each write replaced one entry and was synchronised. SN3
  // went to the record dictionary, so it is absent here.
  EXPECT_EQ(platform::Settings(file_).dictionary(kStorageCloudLiveStream),
            (Value::Dict{{"SN1", Value(1)}, {"SN2", Value(3)}}));
}

// A missing dictionary, a missing key, false, or a non-dictionary value all read as off. An
// integer 1 reads as on.
TEST_F(AppStorageTest, PushSwitchPerDevice) {
  auto r = run();
  ZTAppStorage& s = r->storage;
  EXPECT_FALSE(s.readPushStatusByDeviceId("SN1"));  // no dictionary
  s.writePushDictionary({{"SN1", Value(true)}, {"7", Value(int64_t{1})}, {"8", Value(false)}});
  EXPECT_TRUE(s.readPushStatusByDeviceId("SN1"));
  EXPECT_TRUE(s.readPushStatusByDeviceId("7"));
  EXPECT_FALSE(s.readPushStatusByDeviceId("8"));
  EXPECT_FALSE(s.readPushStatusByDeviceId("unknown"));
  // A text in place of the dictionary makes reads fall back rather than fail, and
  // readPushDictionary then answers null.
  r->settings.set(kStoragePushDictionary, Value("not a dictionary"));
  EXPECT_FALSE(s.readPushStatusByDeviceId("SN1"));
  EXPECT_TRUE(s.readPushDictionary().is_null());
}

// A user with fixed identity fields and a chosen password, so tests vary only the credential.
std::shared_ptr<ZTUserInfoBean> user(const std::string& password) {
  auto u = std::make_shared<ZTUserInfoBean>();
  u->uid = "u-42";
  u->username = "ann";
  u->mobile = "13800000000";
  u->email = "ann@example.org";
  u->password = password;
  return u;
}

TEST_F(AppStorageTest, UserRecordKeepsTheCredentialSealedAndSurvivesARestart) {
  const std::string digest = "0f3c2a7e9b1d4c6a8e5f7b2d9c1a3e4f";
  {
    auto r = run();
    EXPECT_FALSE(r->storage.isLogin());
    // "DefaultUID" is the id answered whenever no one is logged in.
    EXPECT_EQ(r->storage.readUserId(), "DefaultUID");
    r->storage.writeUserInfo(user(digest));
    EXPECT_TRUE(r->storage.isLogin());
    EXPECT_EQ(r->storage.readUserId(), "u-42");
  }
  // The file holds the user's keys and a sealed credential, never the digest.
  EXPECT_EQ(file_bytes(file_).find(digest), std::string::npos);
  // The info key holds JSON with short field names and no password. The credential sits under its
  // own key, sealed with the install key.
  platform::Settings raw(file_);
  EXPECT_EQ(*platform::json_parse(raw.string(kStorageUserInfo)),
            *platform::json_parse(R"({"uid":"u-42","u":"ann","m":"13800000000","e":"ann@example.org"})"));
  EXPECT_TRUE(platform::SecretBox::is_sealed(raw.string(kStorageUserCredential)));

  // A new run with the same install key opens the seal and restores the password.
  auto r = run();
  auto u = r->storage.readUserInfo();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->username, "ann");
  EXPECT_EQ(u->password, digest);
  // Once known, the credential never reaches a log line.
  std::string logged;
  const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& line) { logged += line; });
  platform::log::write(platform::log::Level::error, "login ann with " + digest);
  platform::log::remove_sink(sink);
  EXPECT_NE(logged.find("login ann with"), std::string::npos);
  // The test expects the message to be logged but the credential text kept out of it once storage
  // has read that credential.
  EXPECT_EQ(logged.find(digest), std::string::npos) << logged;
  EXPECT_TRUE(r->storage.isLogin());

  // Logging out keeps the user but drops the password.
  u->password = "";
  // An empty password counts as logged out at once. The id falls back, and the next run finds the
  // user record but no credential key.
  r->storage.writeUserInfo(u);
  EXPECT_EQ(r->storage.readUserId(), "DefaultUID");
  auto after = run();
  ASSERT_TRUE(after->storage.readUserInfo());
  EXPECT_EQ(after->storage.readUserInfo()->uid, "u-42");
  EXPECT_FALSE(after->storage.isLogin());
  EXPECT_EQ(after->storage.readUserId(), "DefaultUID");
  EXPECT_FALSE(after->settings.contains(kStorageUserCredential));

  // No user at all removes both keys.
  after->storage.writeUserInfo(nullptr);
  EXPECT_FALSE(platform::Settings(file_).contains(kStorageUserInfo));
  EXPECT_FALSE(run()->storage.readUserInfo());
}

// After writeUserInfo the storage keeps the record in memory and hands out that same shared
// object. Later file changes go unseen in this run, and edits to the object are seen but not
// saved.
TEST_F(AppStorageTest, CachedUserIsNotReadAgain) {
  auto r = run();
  r->storage.writeUserInfo(user("pw"));
  r->settings.set(kStorageUserInfo, R"({"uid":"other","u":"bob"})");
  r->settings.synchronize();
  EXPECT_EQ(r->storage.readUserInfo()->uid, "u-42");
  // A change to the shared record is seen by every reader, but not stored.
  r->storage.readUserInfo()->username = "changed";
  EXPECT_EQ(r->storage.readUserInfo()->username, "changed");
  // A new run parses the record planted above, so it sees the planted username.
  EXPECT_EQ(run()->storage.readUserInfo()->username, "bob");
}

// Empty, blank, malformed or non-object info means no user. An object with a uid gives a user, and
// a login only when the credential opens with this install's key.
TEST_F(AppStorageTest, UnreadableUserRecords) {
  struct Case {
    const char* info;
    Value credential;
    bool user;
    bool login;
  };
  // Sealed with the fixture's key, which every run() uses; the second is sealed with a different
  // key and must not open.
  const std::string sealed_pw = secrets_->seal("pw");
  const std::string other_install = box('x')->seal("pw");
  const Case cases[] = {
      {"", Value(), false, false},
      {"  ", Value(), false, false},
      {"{not json", Value(sealed_pw), false, false},
      {"[1,2]", Value(sealed_pw), false, false},
      {R"({"uid":"u-42"})", Value(sealed_pw), true, true},
      {R"({"uid":"u-42"})", Value(other_install), true, false},  // key of another install
      {R"({"uid":"u-42"})", Value("pls1:garbage"), true, false},
      {R"({"uid":"u-42"})", Value(" \t"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    auto r = run();
    r->settings.set(kStorageUserInfo, c.info);
    // Set without synchronising: the storage reads the same Settings object, so no flush is
    // needed.
    r->settings.set(kStorageUserCredential, c.credential);
    EXPECT_EQ(static_cast<bool>(r->storage.readUserInfo()), c.user);
    EXPECT_EQ(r->storage.isLogin(), c.login);
    EXPECT_EQ(r->storage.readUserId(), c.login ? "u-42" : "DefaultUID");
  }
}

// A password kept in clear inside the info JSON is taken as the user's password. By the end of
// that run it is gone from the file's bytes, yet a later run still gets it and is logged in.
TEST_F(AppStorageTest, APasswordAnOlderBuildKeptInTheClearMovesUnderTheSeal) {
  {
    platform::Settings raw(file_);
    raw.set(kStorageUserInfo, R"({"uid":"u-42","u":"ann","password":"legacy-digest"})");
    raw.synchronize();
  }
  {
    auto r = run();
    ASSERT_TRUE(r->storage.readUserInfo());
    EXPECT_EQ(r->storage.readUserInfo()->password, "legacy-digest");
    EXPECT_TRUE(r->storage.isLogin());
  }
  EXPECT_EQ(file_bytes(file_).find("legacy-digest"), std::string::npos);
  auto r = run();
  EXPECT_EQ(r->storage.readUserInfo()->password, "legacy-digest");
  EXPECT_EQ(r->storage.readUserId(), "u-42");
}

// Once registered, currentUserId follows the storage's login. Clearing the password on the shared
// cached record switches it back without any write, so the reader looks at that live record.
TEST_F(AppStorageTest, TheStoresUserScopeFollowsTheLogin) {
  auto r = run();
  r->storage.registerUserScope();
  EXPECT_EQ(currentUserId(), "DefaultUID");
  r->storage.writeUserInfo(user("pw"));
  EXPECT_EQ(currentUserId(), "u-42");
  r->storage.readUserInfo()->password = "";
  EXPECT_EQ(currentUserId(), "DefaultUID");
}

// Each save call synchronises, so a fresh Settings on the same file sees every value. Custom
// objects go in as plist-XML byte blobs, and saving null removes the key.
TEST_F(AppStorageTest, SavingWritersSynchroniseAtOnce) {
  {
    platform::Settings s(file_);
    // 2^40 checks that integers beyond 32 bits survive the round trip.
    saveInteger(s, "i", int64_t{1} << 40);
    saveFloat(s, "f", 1.5f);
    saveDouble(s, "d", 2.25);
    saveBool(s, "b", true);
    saveURL(s, "url", "http://127.0.0.1:8080/x");
    saveObject(s, "o", Value(Value::Array{Value(1)}));
    saveCustomObject(s, "archive", Value(Value::Dict{{"k", Value("v")}, {"n", Value(3)}}));
    saveCustomObject(s, "gone", Value(1));
    saveCustomObject(s, "gone", Value());
  }
  platform::Settings s(file_);
  EXPECT_EQ(s.integer("i"), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(s.real("f"), 1.5);
  EXPECT_DOUBLE_EQ(s.real("d"), 2.25);
  EXPECT_TRUE(s.boolean("b"));
  EXPECT_EQ(s.string("url"), "http://127.0.0.1:8080/x");
  EXPECT_EQ(s.object("o"), Value(Value::Array{Value(1)}));
  EXPECT_NE(s.object("archive").data(), nullptr);  // kept as an archive blob
  EXPECT_EQ(customObjectWithKey(s, "archive"), Value(Value::Dict{{"k", Value("v")}, {"n", Value(3)}}));
  EXPECT_FALSE(s.contains("gone"));
  // "i" holds an integer, not bytes, so it reads back as null, like a key that was never set.
  EXPECT_TRUE(customObjectWithKey(s, "i").is_null());
  EXPECT_TRUE(customObjectWithKey(s, "never").is_null());
}

// Runs `body` in a child process (a process run of the app) and answers its
// exit status: 0 when every check in it held, else the failed check's number.
int in_child(const std::function<int()>& body) {
  // The child runs body and leaves with _exit, so it skips atexit handlers and static destructors
  // copied from the test process.
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  // -1 when fork or waitpid fails, or the child ended without a normal exit; that keeps it
  // distinct from a check's number.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two real child processes share one paths root, so the second finds the first's files. Each
// failed check exits with its own number.
TEST(SharedAppStorage, TheAppsStoreAcrossProcessRunsAndTheStoresUserScope) {
  testing::TempDir root;
  const int first = in_child([&] {
    // Both children set the same environment and paths root before first touching sharedInstance.
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root.path());
    ZTAppStorage& s = ZTAppStorage::sharedInstance();
    // sharedInstance must answer the same object on every call.
    if (&s != &ZTAppStorage::sharedInstance()) return 1;
    if (currentUserId() != "DefaultUID") return 2;
    s.writeUserInfo(user("digest-1"));
    if (currentUserId() != "u-42") return 3;  // the database's stores follow the login
    s.writeCloudDeviceLiveStreamType(2, "SN7");
    s.writePTZRevolutions(4);
    s.setNetworkStatus(1);
    return 0;
  });
  ASSERT_EQ(first, 0);
  const int second = in_child([&] {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root.path());
    ZTAppStorage& s = ZTAppStorage::sharedInstance();
    if (currentUserId() != "u-42") return 1;
    if (!s.readUserInfo() || s.readUserInfo()->password != "digest-1") return 2;
    if (s.readCloudDeviceLiveStreamWithSerialNumber("SN7") != 2) return 3;
    if (s.readPTZRevolutions() != 4) return 4;
    // The network status set in the first child is memory only, so here it is back at -1.
    if (s.networkStatus() != -1) return 5;  // memory only
    s.readUserInfo()->password = "";
    // Writing the shared record back with an empty password logs out, and the user scope follows.
    s.writeUserInfo(s.readUserInfo());
    if (currentUserId() != "DefaultUID") return 6;
    return 0;
  });
  EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace pelora::app
