/*
 * Holds the status bar's hidden flag and style in process-wide variables behind static accessors;
 * the bar starts visible with light content.
 */
#include "platform/ui/screens/status_bar.h"

namespace pelora::ui {
namespace {
bool g_hidden = false;
StatusBar::Style g_style = StatusBar::Style::LightContent;
}  // namespace

bool StatusBar::hidden() { return g_hidden; }
void StatusBar::set_hidden(bool h) { g_hidden = h; }
StatusBar::Style StatusBar::style() { return g_style; }
void StatusBar::set_style(Style s) { g_style = s; }

}  // namespace pelora::ui
