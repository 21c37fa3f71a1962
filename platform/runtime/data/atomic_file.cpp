/*
 * Writes a file whole through QSaveFile, so readers see either the old contents or all of the new
 * ones, and reads a file back whole. A test hook, called between writing and commit, lets tests
 * act on a half-finished write.
 */
#include "platform/runtime/data/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <mutex>

namespace pelora::platform {

namespace {
std::mutex g_hook_mu;
std::function<void()> g_hook;
}  // namespace

void set_atomic_write_interruption_for_tests(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_hook = std::move(hook);
}

bool atomic_write_file(const std::string& path, const std::string& bytes, bool owner_only) {
  const QString qpath = QString::fromStdString(path);
  // Creates any missing parent directories first; without them open would fail.
  QDir().mkpath(QFileInfo(qpath).absolutePath());
  QSaveFile file(qpath);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Permissions are set on the temporary file before any byte is written, so the data is never
  // readable by others.
  if (owner_only && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    file.cancelWriting();
    return false;
  }
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    file.cancelWriting();
    return false;
  }
  // The hook is copied under the lock and called outside it, so a hook that calls
  // set_atomic_write_interruption_for_tests does not deadlock.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    hook = g_hook;
  }
  if (hook) hook();
  // Only commit replaces the target; returning false on failure leaves the old file in place.
  return file.commit();
}

bool read_whole_file(const std::string& path, std::string* out) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  out->assign(data.constData(), static_cast<size_t>(data.size()));
  return true;
}

}  // namespace pelora::platform
