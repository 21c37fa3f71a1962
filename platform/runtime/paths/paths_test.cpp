/*
 * Tests the path and localisation functions against temporary bundle and root folders. It covers
 * the created app folders, resource lookup with its language fallback and escape checks, and
 * Info.plist values with their defaults. It also covers the localisation table in text and plist
 * form, the order of the view tree pass, and the conversion of desktop locale variables to BCP 47
 * codes. BundleTest points the process-wide bundle and root at its temporary folders and restores
 * the defaults afterwards, because these settings are globals shared by every test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/testing/test_support.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::platform {
namespace {

// ASSERT_TRUE inside a void helper ends only this helper on failure, not the calling test.
void put(const std::string& path, const std::string& bytes) { ASSERT_TRUE(atomic_write_file(path, bytes)); }

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_bundle_path(bundle_.path());
    set_paths_root(root_.path());
  }
  void TearDown() override {
    // Empty values restore the defaults: the bundle is worked out again, the folders go back to
    // the desktop's and the languages come from the environment.
    set_bundle_path("");
    set_paths_root("");
    set_preferred_languages({});
  }
  testing::TempDir bundle_;
  testing::TempDir root_;
};

TEST_F(BundleTest, FoldersUnderTheRootAreCreated) {
  for (const std::string& p : {documents_path(), caches_path(), app_data_path()}) {
    SCOPED_TRACE(p);
    // Each folder must start with the temporary root.
    EXPECT_EQ(p.rfind(root_.path(), 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(p));
  }
  // Documents and Caches must be separate folders.
  EXPECT_NE(documents_path(), caches_path());
}

TEST_F(BundleTest, ResourcesByNameTypeAndFolder) {
  put(bundle_.file("Intro/intro_1.png"), "png");
  put(bundle_.file("alarm.caf"), "caf");
  put(bundle_.file("Guide/en.lproj/guide_live.png"), "en");
  put(bundle_.file("Guide/zh-Hans.lproj/guide_live.png"), "zh");
  set_preferred_languages({"zh-Hans-CN", "en-US"});
  struct Case {
    const char* name;
    const char* type;
    const char* folder;
    std::string expect;  // empty: not found
  };
  // intro_1 with no folder is not found because only the folder itself and its .lproj folders are
  // searched; with an empty type, "intro_1.png" is taken as the whole file name.
  const Case cases[] = {
      {"intro_1", "png", "Intro", bundle_.file("Intro/intro_1.png")},
      {"intro_1.png", "", "Intro", bundle_.file("Intro/intro_1.png")},
      {"intro_1", "png", "", ""},
      {"alarm", "caf", "", bundle_.file("alarm.caf")},
      {"alarm", "wav", "", ""},
      {"guide_live", "png", "Guide", bundle_.file("Guide/zh-Hans.lproj/guide_live.png")},
      {"../outside", "png", "", ""},
      {"x", "png", "../..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.name + "." + c.type);
    const auto p = path_for_resource(c.name, c.type, c.folder);
    EXPECT_EQ(p.value_or(""), c.expect);
  }
  // en-GB has no folder of its own and is cut back to en.
  set_preferred_languages({"en-GB"});
  EXPECT_EQ(path_for_resource("guide_live", "png", "Guide").value_or(""), bundle_.file("Guide/en.lproj/guide_live.png"));
}

TEST_F(BundleTest, InfoValuesFromTheBundleWithDefaults) {
  // With no Info.plist yet, the name and version come from the defaults and an unknown key is
  // null.
  EXPECT_EQ(info_value("CFBundleName").to_string(), "Pelora");
  EXPECT_FALSE(info_value("CFBundleShortVersionString").to_string().empty());
  EXPECT_TRUE(info_value("NoSuchKey").is_null());
  // The written plist has only the version, so CFBundleName below still falls back to the default.
  ASSERT_TRUE(plist_write_file(bundle_.file("Info.plist"),
                               Value(Value::Dict{{"CFBundleShortVersionString", Value("2.3.1")}})));
  EXPECT_EQ(info_value("CFBundleShortVersionString").to_string(), "2.3.1");
  EXPECT_EQ(info_value("CFBundleName").to_string(), "Pelora");
}

TEST_F(BundleTest, LocalizationTableKeyedByTheChineseText) {
  // The text form mixes block and line comments, escaped quotes, an empty value and an escaped
  // newline.
  put(bundle_.file("en.lproj/Localizable.strings"),
      "/* shell */\n\"云账号\" = \"Cloud account\";\n// alerts\n"
      "\"网络不可用，请检查网络设置\" = \"Network unavailable, check \\\"settings\\\"\";\n"
      "\"空\" = \"\";\n\"多行\" = \"a\\nb\";\n");
  // The table of the language the keys are written in: it holds the texts of
  // the few keys that are names rather than texts.
  put(bundle_.file("zh-Hans.lproj/Localizable.strings"), "\"登录账号国外提示信息\" = \"邮箱/用户名\";\n");
  // The Thai table is written in plist form, so the plist branch of the parser is exercised.
  ASSERT_TRUE(plist_write_file(bundle_.file("th.lproj/Localizable.strings"),
                               Value(Value::Dict{{"云账号", Value("บัญชีคลาวด์")}})));
  struct Case {
    std::vector<std::string> langs;
    const char* key;
    const char* expect;
  };
  // zh-HK tries zh-HK and then zh, neither exists, so the en table is used; fr-FR has no table, so
  // keys show unchanged except names, which resolve through the zh-Hans table.
  const Case cases[] = {
      {{"en-US"}, "云账号", "Cloud account"},
      {{"en-US"}, "网络不可用，请检查网络设置", "Network unavailable, check \"settings\""},
      {{"en-US"}, "多行", "a\nb"},
      {{"en-US"}, "空", "空"},              // an empty entry shows the key
      {{"en-US"}, "未知错误", "未知错误"},  // a missing entry shows the key
      {{"zh-Hans-CN", "en-US"}, "登录账号国外提示信息", "邮箱/用户名"},
      {{"zh-HK", "en-US"}, "云账号", "Cloud account"},  // no table of its own: the next language's
      {{"th-TH"}, "云账号", "บัญชีคลาวด์"},
      {{"fr-FR"}, "云账号", "云账号"},
      // No table for any language asked for: the keys' own language, never a key that is a name.
      {{"fr-FR"}, "登录账号国外提示信息", "邮箱/用户名"},
      {{"th-TH"}, "登录账号国外提示信息", "邮箱/用户名"},  // nor in the table found: likewise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.langs.front() + " " + c.key);
    set_preferred_languages(c.langs);
    EXPECT_EQ(localized(c.key), c.expect);
  }
}

// set_texts logs the view's name, so visits records which views were written and in what order.
struct FakeView : LocalizableView {
  std::string name;
  std::vector<std::string> own;
  std::vector<FakeView*> children;
  std::vector<std::string>* visits;
  FakeView(std::string n, std::vector<std::string> t, std::vector<std::string>* log)
      : name(std::move(n)), own(std::move(t)), visits(log) {}
  std::vector<LocalizableView*> subviews() override { return {children.begin(), children.end()}; }
  std::vector<std::string> texts() override { return own; }
  void set_texts(const std::vector<std::string>& t) override {
    visits->push_back(name);
    own = t;
  }
};

TEST_F(BundleTest, ViewTreePassLocalisesEveryTextInItsOrder) {
  put(bundle_.file("en.lproj/Localizable.strings"), "\"确定\" = \"OK\";\n\"取消\" = \"Cancel\";\n\"标题\" = \"Title\";\n");
  set_preferred_languages({"en-US"});
  std::vector<std::string> visits;
  FakeView root("root", {"标题"}, &visits);
  FakeView box("box", {}, &visits);
  FakeView inner("inner", {"取消"}, &visits);
  // The empty text and the text missing from the table come back unchanged, and the count of four
  // texts stays the same.
  FakeView button("button", {"确定", "确定", "", "不在表里"}, &visits);
  FakeView label("label", {"取消"}, &visits);
  root.children = {&box, &label};
  box.children = {&inner, &button};
  // Trace: root is written first, then box's children inner and button; box itself has no texts
  // and is skipped; label comes last.
  localize_view_tree(root);
  EXPECT_EQ(root.own, std::vector<std::string>{"Title"});
  EXPECT_EQ(inner.own, std::vector<std::string>{"Cancel"});
  EXPECT_EQ(button.own, (std::vector<std::string>{"OK", "OK", "", "不在表里"}));
  EXPECT_EQ(label.own, std::vector<std::string>{"Cancel"});
  // Root first; a container's subviews before the container; a view without texts untouched.
  EXPECT_EQ(visits, (std::vector<std::string>{"root", "inner", "button", "label"}));
}

TEST(PreferredLanguages, FollowTheDesktopLocale) {
  struct Case {
    const char* language;
    const char* lang;
    std::vector<std::string> expect;
  };
  // zh_TW gains the Hant script through likely subtags; LANGUAGE "fr:en_GB" is honoured because
  // LANG is set, and its entries come before de-DE; "C" falls back to en-US.
  const Case cases[] = {
      {"", "zh_CN.UTF-8", {"zh-Hans-CN"}},
      {"", "zh_TW.UTF-8", {"zh-Hant-TW"}},
      {"", "en_US.UTF-8", {"en-US"}},
      {"", "th_TH.UTF-8@calendar=buddhist", {"th-TH"}},
      {"fr:en_GB", "de_DE.UTF-8", {"fr-FR", "en-GB", "de-DE"}},
      {"", "C", {"en-US"}},
  };
  const char* saved_lang = getenv("LANG");
  const std::string keep = saved_lang ? saved_lang : "";
  // With LC_ALL and LC_MESSAGES unset, LANG is the main locale in every case.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    setenv("LANGUAGE", c.language, 1);
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(preferred_languages(), c.expect);
  }
  // A set list takes priority over the environment.
  set_preferred_languages({"ja-JP"});
  EXPECT_EQ(preferred_languages(), std::vector<std::string>{"ja-JP"});
  // An empty list restores the desktop languages before LANG and LANGUAGE are put back.
  set_preferred_languages({});
  unsetenv("LANGUAGE");
  if (saved_lang) {
    setenv("LANG", keep.c_str(), 1);
  } else {
    unsetenv("LANG");
  }
}

}  // namespace
}  // namespace pelora::platform
