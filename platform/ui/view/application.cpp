#include "platform/ui/view/application.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <cstdlib>
#include <memory>

#include "common/sanitizers.h"
#ifdef PELORA_BUILT_WITH_ASAN
#include <fontconfig/fontconfig.h>
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/runtime/paths/qt_translations.h"
#include "platform/ui/view/timers.h"

namespace pelora::ui {
namespace {
QApplication* g_owned = nullptr;

// fontconfig keeps a few blocks of its configuration unreachable for the
// life of the process. Loaded here with the leak checker looking away, they
// are never reported; left to Qt, every program that draws text would end
// with a report the checker must match against its suppressions, which
// means reading the debug information of the sanitizer's own library: half
// a second at the exit of every test program.
void load_font_configuration() {
#ifdef PELORA_BUILT_WITH_ASAN
  static const bool loaded = [] {
    __lsan_disable();
    FcInit();
    __lsan_enable();
    return true;
  }();
  (void)loaded;
#endif
}

void set_default_font() {
  // The CJK family first: Chinese texts render, and Latin text measures the
  // same on every machine that has the package.
  for (const char* fam : {"Noto Sans CJK SC", "Noto Sans CJK", "Noto Sans"}) {
    if (QFontDatabase::hasFamily(fam)) {
      QFont f(fam);
      f.setPixelSize(17);
      QApplication::setFont(f);
      return;
    }
  }
}
}  // namespace

Application::Application(int& argc, char** argv) {
  load_font_configuration();
  if (!QApplication::instance()) g_owned = new QApplication(argc, argv);
  set_default_font();
  platform::install_qt_translations();
}

Application::~Application() {
  delete g_owned;
  g_owned = nullptr;
}

int Application::run() { return QApplication::exec(); }
void Application::quit(int code) { QApplication::exit(code); }

void Application::process_events() {
  Timers::run_due();
  QApplication::processEvents();
  QApplication::sendPostedEvents();
}

bool Application::exists() { return QApplication::instance() != nullptr; }

void Application::ensure_headless() {
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "pelora-ui";
  static char* argv[] = {name, nullptr};
  load_font_configuration();
  // Lives until the process exits: Qt's own globals go down before any
  // static of ours could delete it, so it is left to the exit.
  auto* app = new QApplication(argc, argv);
#ifdef PELORA_BUILT_WITH_ASAN
  __lsan_ignore_object(app);
#else
  (void)app;
#endif
  set_default_font();
  platform::install_qt_translations();
}

std::string Application::default_family() {
  if (!QApplication::instance()) return {};
  return QApplication::font().family().toStdString();
}

}  // namespace pelora::ui
