// Logging with levels to the console (stderr) and the system log (syslog).
//
// Every line passes through the redaction below before any sink sees it, so
// no secret reaches a log: URL passwords, Authorization headers, values of
// password/token/secret keys ("password=x", "pwd":"x"), and every value
// registered with add_secret (device passwords, cloud credentials).
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace pelora::platform::log {

enum class Level { error = 0, warning = 1, info = 2, debug = 3, verbose = 4 };

// Lines above `level` are dropped (default info).
void set_level(Level level);
Level level();
bool enabled(Level level);

// Sinks: the console and the system log are on by default.
void set_console(bool on);
void set_syslog(bool on);
// Console colours: off by default; when on, a level given a colour is
// written in it (foreground only) while stderr is a terminal.
enum class Color { none, black, red, green, yellow, blue, purple, cyan, white };
void set_console_colors(bool on);
void set_level_color(Level level, Color color);
// The console's form of a line: wrapped in the level's colour when colours are on.
std::string console_text(Level level, const std::string& line);

// An extra sink (tests, a log view); returns an id for remove_sink.
using Sink = std::function<void(Level, const std::string& line)>;
int add_sink(Sink sink);
void remove_sink(int id);

// A secret value to blank wherever it appears (values shorter than 3
// characters are not registered: they would blank ordinary text).
void add_secret(const std::string& value);
void remove_secret(const std::string& value);

// The text as it would be logged.
std::string redact(std::string_view text);

void write(Level level, std::string_view message);
void logf(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vlogf(Level level, const char* format, va_list args);

}  // namespace pelora::platform::log

#define PELORA_LOG_ERROR(...) ::pelora::platform::log::logf(::pelora::platform::log::Level::error, __VA_ARGS__)
#define PELORA_LOG_WARN(...) ::pelora::platform::log::logf(::pelora::platform::log::Level::warning, __VA_ARGS__)
#define PELORA_LOG_INFO(...) ::pelora::platform::log::logf(::pelora::platform::log::Level::info, __VA_ARGS__)
#define PELORA_LOG_DEBUG(...) ::pelora::platform::log::logf(::pelora::platform::log::Level::debug, __VA_ARGS__)
#define PELORA_LOG_VERBOSE(...) ::pelora::platform::log::logf(::pelora::platform::log::Level::verbose, __VA_ARGS__)
