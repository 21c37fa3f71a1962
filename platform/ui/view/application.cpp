#include "platform/ui/view/application.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <cstdlib>
#include <memory>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/ui/view/timers.h"

namespace pelora::ui {
namespace {
QApplication* g_owned = nullptr;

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
  if (!QApplication::instance()) g_owned = new QApplication(argc, argv);
  set_default_font();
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
  // Lives until the process exits: Qt's own globals go down before any
  // static of ours could delete it, so it is left to the exit.
  auto* app = new QApplication(argc, argv);
#ifdef __SANITIZE_ADDRESS__
  __lsan_ignore_object(app);
#else
  (void)app;
#endif
  set_default_font();
}

std::string Application::default_family() {
  if (!QApplication::instance()) return {};
  return QApplication::font().family().toStdString();
}

}  // namespace pelora::ui
