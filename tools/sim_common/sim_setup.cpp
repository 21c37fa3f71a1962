/*
 * Reads the command-line options every simulator shares into a SimConfig, and keeps a
 * mutex-guarded record of request lines. The record holds only the newest `keep_` lines in memory
 * and, while a file is open, appends each line to it as well.
 */
#include "tools/sim_common/sim_setup.h"

#include "tools/cli/sim_net.h"

namespace pelora::tools {

// When args[i] is the last argument, `error` names the option and `i` stays put; otherwise `i`
// moves onto the value, so the caller's loop steps past it.
bool option_value(const std::vector<std::string>& args, size_t& i, std::string& out, std::string& error) {
  if (i + 1 >= args.size()) {
    error = args[i] + " needs a value";
    return false;
  }
  out = args[++i];
  return true;
}

OptionRead read_common_option(const std::vector<std::string>& args, size_t& i, SimConfig& c, uint64_t max_sessions,
                              std::string& error) {
  const std::string a = args[i];
  // Text options pick the field to fill. nullptr means either a numeric option or an argument this
  // function does not handle.
  std::string* text = a == "--bind"       ? &c.bind
                      : a == "--user"     ? &c.user
                      : a == "--password" ? &c.password
                      : a == "--log"      ? &c.log_path
                                          : nullptr;
  const bool number = a == "--port" || a == "--control-port" || a == "--max-sessions";
  if (text == nullptr && !number) return OptionRead::kOther;
  std::string v;
  if (!option_value(args, i, v, error)) return OptionRead::kBad;
  if (text != nullptr) {
    *text = v;
    return OptionRead::kTaken;
  }
  uint64_t n = 0;
  if (a == "--max-sessions") {
    // --max-sessions is held to the caller's limit and 0 is refused. The comma expression sets
    // `error` and then returns kBad.
    if (!parse_uint(v, max_sessions, n) || n == 0) return error = "bad " + a, OptionRead::kBad;
    c.max_sessions = n;
    return OptionRead::kTaken;
  }
  // Ports are capped at 65535, so the uint16_t cast cannot truncate. 0 is accepted.
  if (!parse_uint(v, 65535, n)) return error = "bad " + a, OptionRead::kBad;
  (a == "--port" ? c.port : c.control_port) = static_cast<uint16_t>(n);
  return OptionRead::kTaken;
}

bool RequestLog::open(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  // Append mode keeps the lines earlier runs wrote.
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) error = "cannot open log " + path;
  return file_ != nullptr;
}

void RequestLog::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void RequestLog::add(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back(line);
  // With keep_ 10000, the 10001st add drops the oldest line, so memory stays bounded.
  if (lines_.size() > keep_) lines_.pop_front();
  if (file_ != nullptr) {
    std::fprintf(file_, "%s\n", line.c_str());
    // Flushed per line so the file is current even if the process ends without close().
    std::fflush(file_);
  }
}

std::string RequestLog::text() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const auto& l : lines_) out += l + "\n";
  return out;
}

void RequestLog::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the in-memory lines go; the file keeps everything.
  lines_.clear();
}

}  // namespace pelora::tools
