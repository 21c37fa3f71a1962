// The example app in a real X window: clicks and keys from the X server
// reach the button and the field, and a screenshot shows the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/testing/test_support.h"

namespace {

TEST(UiRealWindow, ClickAndTypingReachThePageUnderXvfb) {
  const char* src = std::getenv("PELORA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  pelora::testing::TempDir dir;
  std::string out;
  int rc = pelora::testing::run({"xvfb-run", "-a", "-s", "-screen 0 640x700x24", std::string(src) + "/tools/ui_demo/real_window_check.sh",
                                 PELORA_UI_DEMO, dir.file("shot.png"), dir.file("demo.log")},
                                &out, true);
  std::ifstream log(dir.file("demo.log"));
  std::stringstream demo;
  demo << log.rdbuf();
  ASSERT_EQ(rc, 0) << out << "\n" << demo.str();
  EXPECT_NE(demo.str().find("tapped 添加: 25 devices"), std::string::npos) << demo.str();
  EXPECT_NE(demo.str().find("typed 12"), std::string::npos) << demo.str();
  std::ifstream shot(dir.file("shot.png"), std::ios::binary | std::ios::ate);
  EXPECT_GT(static_cast<long>(shot.tellg()), 1000);
  // Kept for a look by hand when asked.
  if (const char* keep = std::getenv("PELORA_UI_SCREENSHOT")) {
    std::ifstream in(dir.file("shot.png"), std::ios::binary);
    std::ofstream(keep, std::ios::binary) << in.rdbuf();
  }
}

}  // namespace
