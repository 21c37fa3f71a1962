#include "platform/runtime/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora::platform::log {
namespace {

class Captured : public ::testing::Test {
 protected:
  void SetUp() override {
    set_console(false);
    set_syslog(false);
    id_ = add_sink([this](Level l, const std::string& line) { lines_.emplace_back(l, line); });
  }
  void TearDown() override {
    remove_sink(id_);
    set_level(Level::info);
  }
  std::vector<std::pair<Level, std::string>> lines_;
  int id_ = 0;
};

TEST_F(Captured, LevelsDropWhatIsAboveTheSetLevel) {
  set_level(Level::warning);
  PELORA_LOG_ERROR("e %d", 1);
  PELORA_LOG_WARN("w %s", "x");
  PELORA_LOG_INFO("i");
  PELORA_LOG_DEBUG("d");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].first, Level::error);
  EXPECT_NE(lines_[0].second.find("[E] e 1"), std::string::npos) << lines_[0].second;
  EXPECT_NE(lines_[1].second.find("[W] w x"), std::string::npos) << lines_[1].second;
  set_level(Level::verbose);
  PELORA_LOG_VERBOSE("v");
  EXPECT_EQ(lines_.size(), 3u);
}

TEST_F(Captured, ConsoleColoursPerLevelWhenSwitchedOn) {
  // As the app sets its console up: info purple, debug black, verbose blue.
  set_level_color(Level::info, Color::purple);
  set_level_color(Level::debug, Color::black);
  set_level_color(Level::verbose, Color::blue);
  const struct {
    Level level;
    bool colors;
    const char* want;
  } cases[] = {
      {Level::info, true, "\033[35mline\033[0m"},   {Level::debug, true, "\033[30mline\033[0m"},
      {Level::verbose, true, "\033[34mline\033[0m"}, {Level::error, true, "line"},
      {Level::info, false, "line"},
  };
  for (const auto& c : cases) {
    set_console_colors(c.colors);
    EXPECT_EQ(console_text(c.level, "line"), c.want);
  }
  set_console_colors(false);
  for (Level l : {Level::info, Level::debug, Level::verbose}) set_level_color(l, Color::none);
}

TEST_F(Captured, NoSecretReachesALine) {
  add_secret("Dev1ce-Pa55");
  struct Case {
    const char* in;
    const char* secret;
  } cases[] = {
      {"rtsp://admin:hunter22@127.0.0.1/live", "hunter22"},
      {"Authorization: Basic YWRtaW46c2VjcmV0\nnext", "YWRtaW46c2VjcmV0"},
      {"login user=admin&password=s3cret-1&x=1", "s3cret-1"},
      {"{\"username\":\"bob\",\"pwd\":\"q w e\"}", "q w e"},
      {"push token: 0f1e2d3c4b5a", "0f1e2d3c4b5a"},
      {"device 7 logs in with Dev1ce-Pa55 now", "Dev1ce-Pa55"},
      {"client_secret='abc123xyz'", "abc123xyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    lines_.clear();
    PELORA_LOG_ERROR("%s", c.in);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].second.find(c.secret), std::string::npos) << lines_[0].second;
    EXPECT_NE(lines_[0].second.find("***"), std::string::npos) << lines_[0].second;
  }
  remove_secret("Dev1ce-Pa55");
  // Ordinary text is left alone, including words that only contain a key word.
  EXPECT_EQ(redact("passwords differ; token count: 3 is fine? no"), "passwords differ; token count: 3 is fine? no");
  EXPECT_EQ(redact("device 7 logs in with Dev1ce-Pa55"), "device 7 logs in with Dev1ce-Pa55");
}

}  // namespace
}  // namespace pelora::platform::log
