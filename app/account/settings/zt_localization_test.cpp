// One language per locale: every Chinese text the app's sources can show has
// its English entry in the bundle's table, every key of the tables is the
// Chinese text itself (so a desktop whose language has no entry still reads
// Chinese, never a made-up English key) but for the few texts kept in English
// as their own keys, which both tables name, and every help page has its
// English twin. The texts are gathered from the sources themselves, so a text added
// without its entry fails here rather than on an English desktop.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

namespace fs = std::filesystem;

// Whether UTF-8 text holds a CJK ideograph or a full-width form (the
// Chinese punctuation "，" "：" "！" included).
bool hasCjk(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (len == 3 && i + 2 < text.size()) {
      const uint32_t cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      if ((cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF))
        return true;
    }
    i += static_cast<size_t>(len);
  }
  return false;
}

struct Literal {
  std::string text;
  std::string statement;  // the code before it since the last ';', '{' or '}'
};

// The string literals of a C++ source with their escapes undone, skipping
// comments and character literals.
std::vector<Literal> literalsOf(const std::string& s) {
  std::vector<Literal> out;
  size_t statementStart = 0;
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) break;
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (s[i] == '\'') {
      for (++i; i < n && s[i] != '\''; i += s[i] == '\\' ? 2 : 1) {
      }
      ++i;
    } else if (s[i] == '"') {
      Literal lit;
      lit.statement = s.substr(statementStart, i - statementStart);
      // Adjacent literals are one text.
      for (;;) {
        for (++i; i < n && s[i] != '"'; ++i) {
          if (s[i] == '\\' && i + 1 < n) {
            const char e = s[++i];
            lit.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          } else {
            lit.text += s[i];
          }
        }
        ++i;
        size_t next = i;
        while (next < n && isspace(static_cast<unsigned char>(s[next]))) ++next;
        if (next >= n || s[next] != '"') break;
        i = next;
      }
      out.push_back(std::move(lit));
    } else {
      if (s[i] == ';' || s[i] == '{' || s[i] == '}') statementStart = i + 1;
      ++i;
    }
  }
  return out;
}

// Lines for the developer alone: log lines never reach the user.
bool inLogLine(const Literal& lit) {
  return lit.statement.find("PELORA_LOG_") != std::string::npos ||
         lit.statement.find("_CONSOLE(") != std::string::npos;
}

std::set<std::string> iconNames() {
  std::set<std::string> names;
  std::istringstream in(pelora::testing::read_file(PELORA_ICON_NAMES));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

// Every Chinese text of the app's sources (tests and their helpers aside),
// with the first file it appears in: the literals of the C++ sources and the
// texts of the code table.
std::map<std::string, std::string> chineseTextsOfTheApp() {
  std::map<std::string, std::string> texts;
  const std::set<std::string> icons = iconNames();
  for (const auto& entry : fs::recursive_directory_iterator(PELORA_APP_SOURCES)) {
    const fs::path& path = entry.path();
    const std::string name = path.filename().string();
    const std::string ext = path.extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    if (name.find("_test") != std::string::npos || path.string().find("/testing/") != std::string::npos) continue;
    for (const Literal& lit : literalsOf(pelora::testing::read_file(path.string()))) {
      if (!hasCjk(lit.text) || inLogLine(lit) || icons.count(lit.text)) continue;
      texts.emplace(lit.text, path.lexically_relative(PELORA_APP_SOURCES).string());
    }
  }
  // "table <tab> code <tab> text", the text byte for byte.
  std::istringstream codes(pelora::testing::read_file(std::string(PELORA_APP_SOURCES) +
                                                      "/foundation/codes/code_texts.tsv"));
  for (std::string line; std::getline(codes, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t second = line.find('\t', line.find('\t') + 1);
    if (second != std::string::npos) texts.emplace(line.substr(second + 1), "foundation/codes/code_texts.tsv");
  }
  return texts;
}

// The keys and values of a bundle table in its text form, one entry a line.
std::map<std::string, std::string> tableEntries(const std::string& language) {
  std::map<std::string, std::string> entries;
  std::istringstream in(
      pelora::testing::read_file(std::string(PELORA_BUILD_BUNDLE) + "/" + language + ".lproj/Localizable.strings"));
  static const std::regex entry(R"re(^"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)";\s*$)re");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, entry)) entries[m[1]] = m[2];
  return entries;
}

class Localization : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_bundle_path(PELORA_BUILD_BUNDLE);
    platform::set_preferred_languages({"en-US"});
  }
  void TearDown() override {
    platform::set_preferred_languages({});
    platform::set_bundle_path("");
  }
};

TEST_F(Localization, EveryChineseTextTheAppShowsHasItsEnglishEntry) {
  const auto texts = chineseTextsOfTheApp();
  ASSERT_GT(texts.size(), 100u) << "the sources were not found at " << PELORA_APP_SOURCES;
  std::string missing;
  for (const auto& [text, file] : texts) {
    const std::string english = platform::localized(text);
    if (english == text || hasCjk(english)) missing += "  " + file + ": \"" + text + "\" -> \"" + english + "\"\n";
  }
  EXPECT_TRUE(missing.empty()) << "texts without their English entry:\n" << missing;
}

TEST_F(Localization, TheTablesAreKeyedByChineseTextAndTheEnglishOneHoldsNoChinese) {
  const auto english = tableEntries("en");
  const auto chinese = tableEntries("zh-Hans");
  for (const char* language : {"en", "zh-Hans"}) {
    SCOPED_TRACE(language);
    const auto& entries = std::string(language) == "en" ? english : chinese;
    ASSERT_FALSE(entries.empty());
    for (const auto& [key, value] : entries) {
      // A key without its Chinese text would show as it is wherever the
      // desktop's language has no entry; the few texts kept in English as
      // their own keys are named in both tables, or the English desktop
      // would fall back to the Chinese table's entry.
      if (!hasCjk(key)) {
        EXPECT_TRUE(english.count(key) && chinese.count(key)) << "key \"" << key << "\" not in both tables";
        EXPECT_TRUE(hasCjk(chinese.count(key) ? chinese.at(key) : key)) << "key \"" << key << "\" has no Chinese";
      }
      if (std::string(language) == "en") {
        EXPECT_FALSE(hasCjk(value)) << key << " = " << value;
      }
    }
  }
}

TEST_F(Localization, EveryChineseHelpPageHasAnEnglishOneWithoutChinese) {
  const fs::path html = fs::path(PELORA_BUILD_BUNDLE) / "Html";
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(html / "zh-Hans")) {
    ++pages;
    const fs::path english = html / "en" / entry.path().filename();
    ASSERT_TRUE(fs::exists(english)) << english;
    EXPECT_FALSE(hasCjk(pelora::testing::read_file(english.string()))) << english;
  }
  EXPECT_GT(pages, 0);
}

TEST_F(Localization, TheEnglishTableSpellsOnlineAndOfflineAsOneWord) {
  static const std::regex split(R"re(\b(on|off)[ -]line\b)re", std::regex::icase);
  for (const auto& [key, value] : tableEntries("en"))
    EXPECT_FALSE(std::regex_search(value, split)) << key << " = " << value;
}

// The help pages say what the pages do: a group tapped on the favourites page
// lists its channels; a group chosen in the live page's chooser fills the
// windows.
TEST_F(Localization, TheFavouritesHelpSaysWhereAGroupListsAndWhereItFillsTheWindows) {
  struct Case {
    const char* page;
    std::vector<std::string> says;
    std::vector<std::string> never;
  } cases[] = {
      {"zh-Hans/06-favorite.html",
       {"在收藏夹页面点按分组，列出其中的通道", "实况页面的通道选择中选中分组，其通道依次填入窗口"},
       {"在收藏夹页面或实况页面"}},
      {"en/06-favorite.html",
       {"Tap a group on the favourites page to list its channels",
        "Choose a group in the camera chooser of the live page; its channels fill the windows"},
       {"from the favourites page or from the camera chooser"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string text = pelora::testing::read_file(std::string(PELORA_BUILD_BUNDLE) + "/Html/" + c.page);
    ASSERT_FALSE(text.empty());
    for (const std::string& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << s;
    for (const std::string& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace pelora::app
