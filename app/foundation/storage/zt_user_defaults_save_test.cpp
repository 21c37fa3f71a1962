// A change the store cannot keep (the data folder cannot be made, the disk
// is full) is told to the user; one that is kept is not.
#include <gtest/gtest.h>

#include <fstream>

#include "app/foundation/storage/zt_user_defaults_save.h"
#include "common/testing/test_support.h"
#include "platform/runtime/settings/settings.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

constexpr const char* kNotKept = "设置未能保存，请检查磁盘空间和数据文件夹能否写入";

class SettingsSave : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Screen::configure(ui::Size{320, 568}, 1);
    window_ = std::make_shared<ui::Window>();
    window_->make_key_and_visible();
    std::ofstream(dir_.file("a_file")) << "x";
  }
  void TearDown() override {
    driver_.advance(5000);  // every toast gone
    window_->set_hidden(true);
  }
  bool toasted() {
    driver_.advance(100);
    return driver_.shows_text(kNotKept);
  }
  ui::Driver driver_;
  pelora::testing::TempDir dir_;
  std::shared_ptr<ui::Window> window_;
};

TEST_F(SettingsSave, AChangeTheStoreCannotKeepIsToldOnce) {
  struct Case {
    const char* what;
    std::string file;
    bool told;
  } cases[] = {
      {"a folder that can be written", dir_.file("settings.plist"), false},
      // As a data folder without write permission: the file cannot be made.
      {"a folder whose parent is a file", dir_.file("a_file/data/settings.plist"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Settings store(c.file);
    saveInteger(store, "STORAGE_PTZ_REVOLUTION", 8);
    EXPECT_EQ(toasted(), c.told);
    // A second change while the first message shows does not stack another.
    saveInteger(store, "STORAGE_PTZ_REVOLUTION", 7);
    driver_.advance(100);
    int shown = 0;
    for (const std::string& t : driver_.texts()) shown += t == kNotKept;
    EXPECT_EQ(shown, c.told ? 1 : 0);
    driver_.advance(5000);
    EXPECT_EQ(platform::Settings(c.file).integer("STORAGE_PTZ_REVOLUTION"), c.told ? 0 : 7);
  }
}

}  // namespace
}  // namespace pelora::app
