/*
 * Installs Qt's own qtbase translation for the first of preferred_languages() that Qt ships one
 * for, and replaces any translator an earlier call installed. It works only on the application's
 * thread. An English or C locale earlier in the list ends the search, because Qt's texts are
 * already English.
 */
#include "platform/runtime/paths/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>
#include <memory>

#include "platform/runtime/paths/paths.h"

namespace pelora::platform {

bool install_qt_translations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return false;
  // One translator for the process, replaced when the language changes; it
  // lives as long as the application may ask it.
  static QTranslator* installed = nullptr;
  // The previous translator is removed and deleted even when this call goes on to install none.
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const std::string& language : preferred_languages()) {
    const QLocale locale(QString::fromStdString(language));
    // The list is in preference order, so English ahead of German leaves Qt untranslated rather
    // than falling through to German.
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, "qtbase", "_", folder)) continue;
    installed = translator.release();
    return QCoreApplication::installTranslator(installed);
  }
  return false;
}

}  // namespace pelora::platform
