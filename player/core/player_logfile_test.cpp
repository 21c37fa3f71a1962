// The library's default log files: written when no callback was installed
// before SNPlayer_Init, rotated at the size limit, silenced by a NULL callback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/testing/test_support.h"
#include "player/core/player_sdk_func.h"

namespace {

TEST(PlayerLogFiles, DefaultWriterRotatesAndNullCallbackSilences) {
  pelora::testing::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  ASSERT_EQ(mkdir(home.file("Desktop").c_str(), 0775), 0);
  ASSERT_EQ(SNPlayer_Init(), 1);
  const std::string dir = home.file("Desktop/PlayerFile");
  const std::string cur = dir + "/Player_SDK00.log";
  const std::string old = dir + "/Player_SDK01.log";
  const std::string first = pelora::testing::read_file(cur);
  EXPECT_NE(first.find("[INFO]"), std::string::npos) << first;
  EXPECT_NE(first.find("Call SNPlayer_Init Success, Version: 2.1.0001"), std::string::npos) << first;

  // A small limit: the current file never grows past it and the one before
  // it holds the older lines.
  ASSERT_EQ(PlayerLog_Config(2, dir.c_str(), 8), 0u);
  for (int i = 0; i < 300; ++i) {
    SN_PORT port;
    ASSERT_EQ(SNPlayer_AllocPort(&port), 1);
    SNPlayer_FreePort(port);
    struct stat st;
    ASSERT_EQ(stat(cur.c_str(), &st), 0);
    ASSERT_LE(st.st_size, 8192);
  }
  const std::string backup = pelora::testing::read_file(old);
  EXPECT_NE(backup.find("Player_AllocPort succes"), std::string::npos);
  // Level 3 keeps warnings and drops info lines.
  ASSERT_EQ(PlayerLog_Config(3, dir.c_str(), 64), 0u);
  const size_t before = pelora::testing::read_file(cur).size();
  SNPlayer_CloseSound(300);  // an info entry line and an error line
  const std::string after = pelora::testing::read_file(cur).substr(before);
  EXPECT_EQ(after.find("[INFO]"), std::string::npos) << after;
  EXPECT_NE(after.find("[ERROR]"), std::string::npos) << after;

  // A NULL callback silences the library completely.
  SNPlayer_SetWriteLogCB(nullptr);
  const std::string frozen_cur = pelora::testing::read_file(cur);
  const std::string frozen_old = pelora::testing::read_file(old);
  SNPlayer_CloseSound(1);
  SNPlayer_Init();
  EXPECT_EQ(pelora::testing::read_file(cur), frozen_cur);
  EXPECT_EQ(pelora::testing::read_file(old), frozen_old);
}

}  // namespace
