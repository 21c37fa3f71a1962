// The lines logged while a test's capture lives, for checks on what was
// (or was not) written.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/log/log.h"

namespace pelora::platform::log::testing {

class LogLines {
 public:
  // `level`, when given, is the log's level while the capture lives (the
  // earlier one comes back after).
  explicit LogLines(std::optional<Level> level = std::nullopt)
      : id_(add_sink([this](Level, const std::string& line) {
          std::lock_guard<std::mutex> g(mu_);
          lines_.push_back(line);
        })) {
    if (level) {
      before_ = log::level();
      set_level(*level);
    }
  }
  ~LogLines() {
    remove_sink(id_);
    if (before_) set_level(*before_);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // How many lines contain `part`.
  size_t count(const std::string& part) {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  // Every line, each ended by a newline.
  std::string text() {
    std::lock_guard<std::mutex> g(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::optional<Level> before_;
  int id_;
};

}  // namespace pelora::platform::log::testing
