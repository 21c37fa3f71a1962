#include "common/port_range.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace pelora {

namespace {
std::mutex g_mu;
std::map<std::string, PortRange>& overrides() {
  static std::map<std::string, PortRange> m;
  return m;
}

bool parse_range(const char* text, PortRange& out) {
  char* end = nullptr;
  const long first = std::strtol(text, &end, 10);
  if (end == text || *end != '-') return false;
  const char* second = end + 1;
  const long last = std::strtol(second, &end, 10);
  if (end == second || *end != '\0') return false;
  if (first < 1 || last > 65535 || last < first) return false;
  out.first = static_cast<uint16_t>(first);
  out.count = static_cast<uint16_t>(last - first + 1);
  return true;
}
}  // namespace

PortRange port_range(const std::string& name, PortRange fallback) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    auto it = overrides().find(name);
    if (it != overrides().end()) return it->second;
  }
  std::string env = "PELORA_PORTS_";
  for (char c : name) env += (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(env.c_str())) {
    PortRange r;
    if (parse_range(v, r)) return r;
  }
  return fallback;
}

void set_port_range(const std::string& name, PortRange range) {
  std::lock_guard<std::mutex> g(g_mu);
  if (range.count == 0)
    overrides().erase(name);
  else
    overrides()[name] = range;
}

}  // namespace pelora
