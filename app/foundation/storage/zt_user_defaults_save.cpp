#include "app/foundation/storage/zt_user_defaults_save.h"

#include <atomic>

#include "app/foundation/toast/klor_toast.h"
#include "common/clock.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/view/application.h"

namespace pelora::app {

namespace {

// The user is told when a change will not outlive the app (the data folder
// cannot be made or written, the disk is full); a burst of refused saves
// shows one message, not a stack of them.
void tellChangeNotKept(const std::string& file) {
  static std::atomic<int64_t> lastToldMs{-1};
  const int64_t now = pelora::clock().now_ms();
  int64_t last = lastToldMs.load();
  if (last >= 0 && now - last < KLORToast::kSeconds * 1000) return;
  if (!lastToldMs.compare_exchange_strong(last, now)) return;
  PELORA_LOG_WARN("the settings could not be written to %s", file.c_str());
  // Tools and tests that keep settings without a window have no one to tell.
  if (ui::Application::exists())
    KLORToast::showErrorWithText(platform::localized("设置未能保存，请检查磁盘空间和数据文件夹能否写入"));
}

}  // namespace

void saveObject(platform::Settings& store, const std::string& key, platform::Value value) {
  store.set(key, std::move(value));
  if (!store.synchronize()) tellChangeNotKept(store.file());
}

void saveInteger(platform::Settings& store, const std::string& key, int64_t value) {
  saveObject(store, key, platform::Value(value));
}

void saveFloat(platform::Settings& store, const std::string& key, float value) {
  saveObject(store, key, platform::Value(static_cast<double>(value)));
}

void saveDouble(platform::Settings& store, const std::string& key, double value) {
  saveObject(store, key, platform::Value(value));
}

void saveBool(platform::Settings& store, const std::string& key, bool value) {
  saveObject(store, key, platform::Value(value));
}

void saveURL(platform::Settings& store, const std::string& key, const std::string& url) {
  saveObject(store, key, url.empty() ? platform::Value() : platform::Value(url));
}

void saveCustomObject(platform::Settings& store, const std::string& key, const platform::Value& value) {
  saveObject(store, key, value.is_null() ? platform::Value() : platform::Value::bytes(platform::plist_xml(value)));
}

platform::Value customObjectWithKey(const platform::Settings& store, const std::string& key) {
  const platform::Value stored = store.object(key);
  const std::string* blob = stored.data();
  if (!blob) return {};
  return platform::plist_parse(*blob).value_or(platform::Value());
}

std::string currentLanguage(const platform::Settings& store) {
  const platform::Value::Array languages = store.array("AppleLanguages");
  return languages.empty() ? std::string() : languages.front().to_string();
}

}  // namespace pelora::app
