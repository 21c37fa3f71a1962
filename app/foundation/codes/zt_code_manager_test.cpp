// Code texts: every entry of the data file renders "text(code)", with and
// without a localisation table; gaps fall back; keys stay byte-exact.
#include "app/foundation/codes/zt_code_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "common/testing/test_support.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

using Table = std::map<int32_t, std::string>;

// The data file read here on its own, so a fault of the build step that
// turns it into tables (a lost line, a trimmed blank) shows.
std::map<std::string, Table> read_data_file() {
  // Without the variable the path is taken relative to the working directory, so the tests must
  // then run from the source root.
  const char* src = std::getenv("PELORA_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/app/foundation/codes/code_texts.tsv");
  std::map<std::string, Table> tables;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // No format checks are made here, because the generator has already rejected malformed lines
    // in the build. The text is everything after the second tab, so trailing blanks survive.
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    tables[line.substr(0, a)][std::stoi(line.substr(a + 1, b - a - 1))] = line.substr(b + 1);
  }
  return tables;
}

// Each test starts from an empty temporary bundle, so until install_table runs every key is shown
// exactly as it is.
class CodeTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_bundle_path(bundle_.path());
    platform::set_preferred_languages({"en-US"});
    platform::reload_localization();
  }
  // Resets the bundle, languages and loaded table so a table installed here does not leak into
  // other tests.
  void TearDown() override {
    platform::set_bundle_path("");
    platform::set_preferred_languages({});
    platform::reload_localization();
  }
  // A table that gives every key "<" key ">" (written as a property list so
  // keys ending in a blank are kept as they are).
  void install_table(const std::map<std::string, Table>& tables) {
    platform::Value::Dict entries;
    for (const auto& [name, table] : tables)
      for (const auto& [code, text] : table) entries[text] = platform::Value("<" + text + ">");
    // The fallback keys and stream names are not in the data file, so they are added by hand to
    // get wrapped too.
    for (const char* k : {"未知错误", "未知告警", "清晰", "均衡", "流畅"}) entries[k] = platform::Value(std::string("<") + k + ">");
    ASSERT_TRUE(platform::plist_write_file(bundle_.file("en.lproj/Localizable.strings"), platform::Value(entries)));
    // Without the reload the file just written would not be read, and keys would still render
    // bare.
    platform::reload_localization();
  }
  testing::TempDir bundle_;
};

// The expected entry count per table catches a line lost from the data file, which a per-entry
// loop alone would not notice.
struct Operation {
  const char* table;
  std::string (*render)(int32_t);
  size_t entries;
};
const Operation kOperations[] = {
    {"error", &ZTCodeManager::errorStringByCode, 149},
    {"alarm", &ZTCodeManager::alarmEventTypeStringByCode, 131},
    {"http", &ZTCodeManager::httpApiErrorByCode, 20},
};

TEST_F(CodeTexts, EveryEntryRendersItsTextAndCodeWithAndWithoutATable) {
  const auto tables = read_data_file();
  // The keys pass must run first, because installing the table changes every later render.
  for (bool localised : {false, true}) {
    if (localised) install_table(tables);
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(std::string(op.table) + (localised ? " localised" : " keys"));
      const Table& table = tables.at(op.table);
      EXPECT_EQ(table.size(), op.entries);
      for (const auto& [code, text] : table) {
        const std::string shown = localised ? "<" + text + ">" : text;
        EXPECT_EQ(op.render(code), shown + "(" + std::to_string(code) + ")") << code;
      }
    }
  }
}

// The cases cover gaps, negative codes and codes written in hex, which render in decimal (0x20020
// gives 131104). Texts ending in a blank, like 371 and 412, keep that blank before the
// parenthesis.
TEST_F(CodeTexts, ListedCodesGapsAndFallbacks) {
  struct Case {
    std::string (*render)(int32_t);
    int32_t code;
    const char* expect;
  };
  const Case cases[] = {
      {&ZTCodeManager::errorStringByCode, 0, "成功(0)"},
      {&ZTCodeManager::errorStringByCode, 19, "消息超时(19)"},
      {&ZTCodeManager::errorStringByCode, 25, "获取本地端口号失败(25)"},
      {&ZTCodeManager::errorStringByCode, 2000, "实况业务已经建立(2000)"},
      {&ZTCodeManager::errorStringByCode, 11211, "用户安全登录锁定(11211)"},
      {&ZTCodeManager::errorStringByCode, -1, "未知错误(-1)"},
      {&ZTCodeManager::errorStringByCode, -1000, "未知错误(-1000)"},
      {&ZTCodeManager::errorStringByCode, 33, "未知错误(33)"},
      {&ZTCodeManager::errorStringByCode, 10408, "未知错误(10408)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 10, "设备上线(10)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 11, "设备上线(11)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 313, "未知告警(313)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 318, "未知告警(318)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 368, "未知告警(368)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 369, "未知告警(369)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 0x2001A, "未知告警(131098)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 0x20020, "外部存储失败告警恢复(131104)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 371, "虚焦检测告警恢复 (371)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 412, "视频制式不匹配 (412)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 331, "违法停车手动取证配置下发时工作模式不支持，配置下发无(331)"},
      {&ZTCodeManager::alarmEventTypeStringByCode, 262171, "录像工作配置改变告(262171)"},
      {&ZTCodeManager::httpApiErrorByCode, 0, "执行成功(0)"},
      {&ZTCodeManager::httpApiErrorByCode, -1, "操作失败，原因未知(-1)"},
      {&ZTCodeManager::httpApiErrorByCode, 25, "未知错误(25)"},
      {&ZTCodeManager::httpApiErrorByCode, 28, "二维码不存在或无效(28)"},
      {&ZTCodeManager::httpApiErrorByCode, 99, "未知错误(99)"},
      {&ZTCodeManager::streamTypeStringByCode, 1, "清晰"},
      {&ZTCodeManager::streamTypeStringByCode, 2, "均衡"},
      {&ZTCodeManager::streamTypeStringByCode, 3, "流畅"},
      {&ZTCodeManager::streamTypeStringByCode, 0, ""},
      {&ZTCodeManager::streamTypeStringByCode, 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.render(c.code), c.expect) << c.code;
}

// Code 7 still gives an empty string, because the stream default returns "" without passing
// through localisation.
TEST_F(CodeTexts, FallbacksAndStreamNamesAreLocalised) {
  install_table(read_data_file());
  EXPECT_EQ(ZTCodeManager::errorStringByCode(-1000), "<未知错误>(-1000)");
  EXPECT_EQ(ZTCodeManager::alarmEventTypeStringByCode(368), "<未知告警>(368)");
  EXPECT_EQ(ZTCodeManager::httpApiErrorByCode(25), "<未知错误>(25)");
  EXPECT_EQ(ZTCodeManager::streamTypeStringByCode(2), "<均衡>");
  EXPECT_EQ(ZTCodeManager::streamTypeStringByCode(7), "");
}

}  // namespace
}  // namespace pelora::app
