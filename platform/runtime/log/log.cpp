#include "platform/runtime/log/log.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/clock.h"
#include "common/redact.h"

namespace pelora::platform::log {

namespace {

struct State {
  std::mutex mu;
  std::atomic<int> level{static_cast<int>(Level::info)};
  bool console = true;
  bool syslog_on = true;
  bool syslog_open = false;
  std::map<int, Sink> sinks;
  int next_sink = 1;
  std::multiset<std::string> secrets;
  bool colors = false;
  Color level_colors[5] = {Color::none, Color::none, Color::none, Color::none, Color::none};
};

State& state() {
  static State* s = new State;  // never destroyed: threads may log during exit
  return *s;
}

const char* level_tag(Level l) {
  switch (l) {
    case Level::error:
      return "E";
    case Level::warning:
      return "W";
    case Level::info:
      return "I";
    case Level::debug:
      return "D";
    case Level::verbose:
      return "V";
  }
  return "?";
}

int syslog_priority(Level l) {
  switch (l) {
    case Level::error:
      return LOG_ERR;
    case Level::warning:
      return LOG_WARNING;
    case Level::info:
      return LOG_INFO;
    default:
      return LOG_DEBUG;
  }
}

bool key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Blanks the value after every key whose name holds a secret word, in the
// forms key=value, key: value and "key":"value" (JSON).
std::string redact_keyed_values(const std::string& text) {
  static const char* const kWords[] = {"password", "passwd", "pwd", "token", "secret", "credential"};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!key_char(text[i]) || (i > 0 && key_char(text[i - 1]))) {
      out.push_back(text[i++]);
      continue;
    }
    size_t key_end = i;
    while (key_end < text.size() && key_char(text[key_end])) ++key_end;
    std::string key = text.substr(i, key_end - i);
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    out.append(key);
    i = key_end;
    bool secret = false;
    for (const char* w : kWords)
      if (lower.find(w) != std::string::npos) secret = true;
    if (!secret) continue;
    size_t j = i;
    if (j < text.size() && text[j] == '"') ++j;
    while (j < text.size() && text[j] == ' ') ++j;
    if (j >= text.size() || (text[j] != '=' && text[j] != ':')) continue;
    ++j;
    while (j < text.size() && text[j] == ' ') ++j;
    const bool quoted = j < text.size() && (text[j] == '"' || text[j] == '\'');
    const char quote = quoted ? text[j] : 0;
    size_t v = quoted ? j + 1 : j;
    size_t v_end = v;
    while (v_end < text.size()) {
      const char c = text[v_end];
      if (quoted ? c == quote : (c == '&' || c == ',' || c == ';' || c == '}' || c == ' ' || c == '\n' || c == '\r'))
        break;
      ++v_end;
    }
    if (v_end == v) continue;
    out.append(text, i, v - i);
    out.append("***");
    i = v_end;
  }
  return out;
}

const char* ansi_foreground(Color c) {
  switch (c) {
    case Color::black:
      return "\033[30m";
    case Color::red:
      return "\033[31m";
    case Color::green:
      return "\033[32m";
    case Color::yellow:
      return "\033[33m";
    case Color::blue:
      return "\033[34m";
    case Color::purple:
      return "\033[35m";
    case Color::cyan:
      return "\033[36m";
    case Color::white:
      return "\033[37m";
    case Color::none:
      break;
  }
  return nullptr;
}

}  // namespace

void set_console_colors(bool on) {
  std::lock_guard<std::mutex> g(state().mu);
  state().colors = on;
}

void set_level_color(Level l, Color c) {
  std::lock_guard<std::mutex> g(state().mu);
  state().level_colors[static_cast<int>(l)] = c;
}

std::string console_text(Level l, const std::string& line) {
  Color c = Color::none;
  {
    std::lock_guard<std::mutex> g(state().mu);
    if (state().colors) c = state().level_colors[static_cast<int>(l)];
  }
  const char* code = ansi_foreground(c);
  return code ? std::string(code) + line + "\033[0m" : line;
}

void set_level(Level l) { state().level = static_cast<int>(l); }
Level level() { return static_cast<Level>(state().level.load()); }
bool enabled(Level l) { return static_cast<int>(l) <= state().level.load(); }

void set_console(bool on) {
  std::lock_guard<std::mutex> g(state().mu);
  state().console = on;
}

void set_syslog(bool on) {
  std::lock_guard<std::mutex> g(state().mu);
  state().syslog_on = on;
}

int add_sink(Sink sink) {
  std::lock_guard<std::mutex> g(state().mu);
  const int id = state().next_sink++;
  state().sinks.emplace(id, std::move(sink));
  return id;
}

void remove_sink(int id) {
  std::lock_guard<std::mutex> g(state().mu);
  state().sinks.erase(id);
}

void add_secret(const std::string& value) {
  if (value.size() < 3) return;
  std::lock_guard<std::mutex> g(state().mu);
  state().secrets.insert(value);
}

void remove_secret(const std::string& value) {
  std::lock_guard<std::mutex> g(state().mu);
  auto it = state().secrets.find(value);
  if (it != state().secrets.end()) state().secrets.erase(it);
}

std::string redact(std::string_view text) {
  std::string out = redact_keyed_values(pelora::redact_secrets(text));
  std::vector<std::string> secrets;
  {
    std::lock_guard<std::mutex> g(state().mu);
    secrets.assign(state().secrets.begin(), state().secrets.end());
  }
  // Longest first, so a secret holding a shorter one is blanked whole.
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& s : secrets) {
    for (size_t pos = out.find(s); pos != std::string::npos; pos = out.find(s, pos + 3)) out.replace(pos, s.size(), "***");
  }
  return out;
}

void write(Level l, std::string_view message) {
  if (!enabled(l)) return;
  const std::string text = redact(message);
  const int64_t wall = pelora::clock().wall_ms();
  const time_t secs = static_cast<time_t>(wall / 1000);
  struct tm tm_local {};
  localtime_r(&secs, &tm_local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm_local);
  char line_head[64];
  std::snprintf(line_head, sizeof line_head, "%s.%03d [%s] ", stamp, static_cast<int>(wall % 1000), level_tag(l));
  const std::string line = line_head + text;

  std::vector<Sink> sinks;
  bool console = false;
  bool to_syslog = false;
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    console = s.console;
    to_syslog = s.syslog_on;
    if (to_syslog && !s.syslog_open) {
      openlog("pelora", LOG_PID, LOG_USER);
      s.syslog_open = true;
    }
    for (auto& [id, sink] : s.sinks) sinks.push_back(sink);
  }
  if (console) {
    static const bool tty = ::isatty(2) == 1;
    std::fprintf(stderr, "%s\n", tty ? console_text(l, line).c_str() : line.c_str());
  }
  if (to_syslog) ::syslog(syslog_priority(l), "%s", text.c_str());
  for (auto& sink : sinks) sink(l, line);
}

void vlogf(Level l, const char* format, va_list args) {
  if (!enabled(l)) return;
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  write(l, text);
}

void logf(Level l, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogf(l, format, args);
  va_end(args);
}

}  // namespace pelora::platform::log
