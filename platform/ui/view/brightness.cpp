#include "platform/ui/view/brightness.h"

#include <algorithm>
#include <atomic>

namespace pelora::ui {
namespace {
std::atomic<double> g_brightness{1.0};
}  // namespace

double screen_brightness() { return g_brightness.load(); }
void set_screen_brightness(double value) { g_brightness = std::clamp(value, 0.0, 1.0); }

}  // namespace pelora::ui
