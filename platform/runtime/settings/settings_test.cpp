/*
 * Tests the settings store through its file. Values are written, saved and read back by a fresh
 * instance, which stands in for a restart. The tests also cover unsaved changes and reload(), an
 * unreadable file, a save killed in a forked child, the "AppleLanguages" fallback, concurrent
 * writers and the location of the standard store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/testing/test_support.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/settings/settings.h"

namespace pelora::platform {
namespace {

// Each key is read through all four conversions. A bool true reads as 1 and "1". The text "tok-1"
// reads true but 0 as a number. An array reads false, 0 and "", the same as a key that was never
// written.
TEST(Settings, ValuesSurviveARestartAndReadWithTheConversions) {
  testing::TempDir dir;
  const std::string file = dir.file("Library/settings.plist");
  {
    Settings s(file);
    s.set("STORAGE_LAUNCH_FLAG", true);
    s.set("STORAGE_PTZ_REVOLUTION", int64_t{6});
    s.set("STORAGE_LIVE_PTZ_PLAY_STYLE", 1.0);
    s.set("APP_STORAGE_SMSCODETIME", int64_t{1'700'000'123});
    s.set("STORAGE_PUSH_TOKEN", "tok-1");
    s.set("STORAGE_USER_INFO", "{\"uid\":\"7\"}");
    s.set("STORAGE_LIVE_TAB_BAR_IMAGES", Value(Value::Array{Value("a.png"), Value("b.png")}));
    s.set("STORAGE_PUSH_DICTIONARY", Value(Value::Dict{{"SN1", Value(true)}, {"12", Value(false)}}));
    s.set("text number", "15");
    s.set("gone", "x");
    s.remove("gone");
    // Destroying a store does not save it, so this call is what puts the values in the file the
    // next instance reads.
    ASSERT_TRUE(s.synchronize());
  }
  // The new instance loads only from the file, so only values that reached disk are seen.
  Settings s(file);  // a new process would read the same file
  struct Case {
    const char* key;
    bool b;
    int64_t i;
    double d;
    std::string text;
  };
  const Case cases[] = {
      {"STORAGE_LAUNCH_FLAG", true, 1, 1, "1"},
      {"STORAGE_PTZ_REVOLUTION", true, 6, 6, "6"},
      {"STORAGE_LIVE_PTZ_PLAY_STYLE", true, 1, 1, "1"},
      {"APP_STORAGE_SMSCODETIME", true, 1'700'000'123, 1'700'000'123, "1700000123"},
      {"STORAGE_PUSH_TOKEN", true, 0, 0, "tok-1"},
      {"text number", true, 15, 15, "15"},
      {"STORAGE_LIVE_TAB_BAR_IMAGES", false, 0, 0, ""},
      {"never written", false, 0, 0, ""},
      {"gone", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(s.boolean(c.key), c.b);
    EXPECT_EQ(s.integer(c.key), c.i);
    EXPECT_DOUBLE_EQ(s.real(c.key), c.d);
    EXPECT_EQ(s.string(c.key), c.text);
  }
  EXPECT_FALSE(s.contains("gone"));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mode comes from the owner-only flag synchronize() passes to atomic_write_file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the user's own
  // The bool keeps its kind through the XML round trip instead of coming back as the integer 1.
  EXPECT_EQ(s.object("STORAGE_LAUNCH_FLAG").kind(), Value::Kind::Bool);
  EXPECT_EQ(s.array("STORAGE_LIVE_TAB_BAR_IMAGES"), (Value::Array{Value("a.png"), Value("b.png")}));
  // array() of a stored text gives an empty array, not one holding the text.
  EXPECT_TRUE(s.array("STORAGE_PUSH_TOKEN").empty());
  EXPECT_TRUE(s.dictionary("never written").empty());
  const Value::Dict push = s.dictionary("STORAGE_PUSH_DICTIONARY");
  EXPECT_TRUE(push.at("SN1").to_bool());
  EXPECT_FALSE(push.at("12").to_bool());
}

TEST(Settings, OnlySynchronisedWritesReachTheFile) {
  testing::TempDir dir;
  const std::string file = dir.file("settings.plist");
  Settings s(file);
  s.set("kPasswordType", int64_t{9000});
  ASSERT_TRUE(s.synchronize());
  s.set("qrCodeData", "plain write");
  // Each temporary Settings reads the file afresh: the unsaved text is absent and the saved number
  // is present.
  EXPECT_EQ(Settings(file).string("qrCodeData"), "");
  EXPECT_EQ(Settings(file).integer("kPasswordType"), 9000);
  s.reload();  // unsaved changes are dropped
  EXPECT_FALSE(s.contains("qrCodeData"));
  // A file that is not a property list reads as an empty store and is replaced on save.
  ASSERT_TRUE(atomic_write_file(file, "garbage"));
  Settings broken(file);
  EXPECT_FALSE(broken.contains("kPasswordType"));
  // The plain int converts to a Value through its constructor; the new value is written over the
  // unreadable file.
  broken.set("k", 1);
  ASSERT_TRUE(broken.synchronize());
  EXPECT_EQ(Settings(file).integer("k"), 1);
}

TEST(Settings, AnInterruptedSaveLeavesTheOldFileIntact) {
  testing::TempDir dir;
  const std::string file = dir.file("settings.plist");
  {
    Settings s(file);
    s.set("STORAGE_APP_MODEL", int64_t{3});
    s.set("STORAGE_PUSH_TOKEN", "old");
    ASSERT_TRUE(s.synchronize());
  }
  std::string before;
  ASSERT_TRUE(read_whole_file(file, &before));
  // The save runs in a child process, so the _exit inside it ends only the child and leaves the
  // test process running.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies after the new bytes are written, before they replace the file.
    Settings s(file);
    Value::Array big;
    // The 20000 entries make the new content large and plainly different from the old file.
    for (int i = 0; i < 20000; ++i) big.push_back(Value("entry " + std::to_string(i)));
    s.set("STORAGE_LIVE_TAB_BAR_IMAGES", Value(std::move(big)));
    s.set("STORAGE_PUSH_TOKEN", "new");
    // The hook runs after the new bytes are written and before they replace the file. Exit code 42
    // tells a death in the hook apart from the child's normal exit 0.
    set_atomic_write_interruption_for_tests([] { _exit(42); });
    s.synchronize();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42);  // it really died inside the save
  std::string after;
  ASSERT_TRUE(read_whole_file(file, &after));
  // The file must be equal byte for byte to the one read before the child ran.
  EXPECT_EQ(after, before);
  Settings s(file);
  EXPECT_EQ(s.string("STORAGE_PUSH_TOKEN"), "old");
  EXPECT_EQ(s.integer("STORAGE_APP_MODEL"), 3);
}

TEST(Settings, PreferredLanguagesReadAsAppleLanguagesUnlessStored) {
  testing::TempDir dir;
  Settings s(dir.file("settings.plist"));
  // The preferred-language list is process-wide, so it is reset at the end of the test for the
  // tests that follow.
  set_preferred_languages({"zh-Hans-CN", "en-US"});
  const Value::Array langs = s.array("AppleLanguages");
  ASSERT_EQ(langs.size(), 2u);
  EXPECT_EQ(langs[0].to_string(), "zh-Hans-CN");
  s.set("AppleLanguages", Value(Value::Array{Value("en")}));
  // Once "AppleLanguages" is stored it hides the preferred-language list.
  EXPECT_EQ(s.array("AppleLanguages").at(0).to_string(), "en");
  set_preferred_languages({});
}

TEST(Settings, ConcurrentWritersAndSavesEndWithTheLastValues) {
  testing::TempDir dir;
  const std::string file = dir.file("settings.plist");
  Settings s(file);
  std::vector<std::thread> threads;
  // Each of the four threads writes its own key 0 through 50 and saves after each write, racing
  // the other threads' saves.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i <= 50; ++i) {
        s.set("writer" + std::to_string(t), int64_t{i});
        s.synchronize();
      }
    });
  }
  for (auto& th : threads) th.join();
  // This final save after the joins writes anything still dirty. It returns true when nothing is
  // left to write.
  ASSERT_TRUE(s.synchronize());
  Settings again(file);
  // Because saves are ordered, the file ends with the last value of every writer, 50 for each.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(again.integer("writer" + std::to_string(t)), 50);
}

TEST(Settings, StandardStoreLivesInTheAppDataFolder) {
  testing::TempDir root;
  // standard() fixes its path at its first call, so this expectation holds only if nothing in the
  // process reached standard() before this point.
  set_paths_root(root.path());
  Settings& s = Settings::standard();
  EXPECT_EQ(s.file(), root.path() + "/Library/settings.plist");
  s.set("STORAGE_ROTATE_FLAG", true);
  ASSERT_TRUE(s.synchronize());
  EXPECT_TRUE(Settings(s.file()).boolean("STORAGE_ROTATE_FLAG"));
  // The paths root is reset so later code does not use the removed temporary folder.
  set_paths_root("");
}

}  // namespace
}  // namespace pelora::platform
