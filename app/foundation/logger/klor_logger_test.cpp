// The console's colours per level, on and off.
#include "app/foundation/logger/klor_logger.h"

#include <gtest/gtest.h>

#include "platform/runtime/log/log.h"

namespace pelora::app {
namespace {

namespace log = platform::log;

// Each case gives the ANSI start code expected before the text, followed by a reset. Error and
// warning print bare even while colours are on.
TEST(Logger, ColoursThreeLevelsOnlyWhenAskedTo) {
  KLORLogger::init();
  const struct {
    log::Level level;
    const char* code;  // ANSI foreground, "" for none
  } cases[] = {{log::Level::info, "\033[35m"},
               {log::Level::debug, "\033[30m"},
               {log::Level::verbose, "\033[34m"},
               {log::Level::error, ""},
               {log::Level::warning, ""}};
  for (const auto& c : cases) {
    const std::string want = *c.code ? std::string(c.code) + "line\033[0m" : "line";
    EXPECT_EQ(log::console_text(c.level, "line"), want) << static_cast<int>(c.level);
  }
  // With colours off, every level prints the bare text, the three coloured ones included.
  KLORLogger::initWithColorsEnabled(false);
  for (const auto& c : cases) EXPECT_EQ(log::console_text(c.level, "line"), "line");
}

}  // namespace
}  // namespace pelora::app
