#include "platform/ui/view/brightness.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::ui {
namespace {

std::mutex g_mu;
// The value and the file it was read from or written to: a process that
// changes its data folder (tests do) reads that folder's own.
std::string g_file;
double g_value = 1.0;

std::string brightnessFile() { return platform::app_data_path() + "/screen-brightness"; }

double clamped(double v) { return std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0); }

// Text without the locale's decimal sign, which the desktop's locale may change.
double parsed(const std::string& text) {
  double v = 1.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  (void)end;
  return ec == std::errc() ? clamped(v) : 1.0;
}

void loadLocked(const std::string& file) {
  if (file == g_file) return;
  g_file = file;
  std::string text;
  g_value = platform::read_whole_file(file, &text) ? parsed(text) : 1.0;
}

}  // namespace

double screen_brightness() {
  std::lock_guard<std::mutex> lock(g_mu);
  loadLocked(brightnessFile());
  return g_value;
}

void set_screen_brightness(double value) {
  value = clamped(value);
  std::lock_guard<std::mutex> lock(g_mu);
  const std::string file = brightnessFile();
  loadLocked(file);
  if (value == g_value) return;
  g_value = value;
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  if (ec != std::errc()) return;
  platform::atomic_write_file(file, std::string(text, end) + "\n");
}

}  // namespace pelora::ui
