// What the playback model's tests share: the log lines written while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/log/log.h"

namespace pelora::app::recordtest {

// Every line logged (debug and up) from construction to destruction.
class LogLines {
 public:
  LogLines()
      : id_(platform::log::add_sink([this](platform::log::Level, const std::string& l) {
          std::lock_guard<std::mutex> g(mu_);
          text_.push_back(l);
        })) {
    platform::log::set_level(platform::log::Level::debug);
  }
  ~LogLines() {
    platform::log::remove_sink(id_);
    platform::log::set_level(platform::log::Level::info);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  // How many lines contain `part`.
  size_t count(const std::string& part) {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const auto& l : text_) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> text_;
  int id_;
};

}  // namespace pelora::app::recordtest
