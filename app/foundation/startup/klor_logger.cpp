/*
 * Sets up logging once: init calls initWithColorsEnabled(true), which turns on the console and
 * syslog sinks and gives the info, debug and verbose levels their console colours.
 */
#include "app/foundation/startup/klor_logger.h"

#include "platform/runtime/log/log.h"

namespace pelora::app {

void KLORLogger::init() { initWithColorsEnabled(true); }

void KLORLogger::initWithColorsEnabled(bool enabled) {
  namespace log = platform::log;
  log::set_console(true);
  log::set_syslog(true);
  log::set_console_colors(enabled);
  log::set_level_color(log::Level::info, log::Color::purple);
  log::set_level_color(log::Level::debug, log::Color::black);
  log::set_level_color(log::Level::verbose, log::Color::blue);
}

}  // namespace pelora::app
