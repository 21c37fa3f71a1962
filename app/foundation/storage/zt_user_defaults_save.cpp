#include "app/foundation/storage/zt_user_defaults_save.h"

#include "platform/runtime/data/plist.h"

namespace pelora::app {

void saveObject(platform::Settings& store, const std::string& key, platform::Value value) {
  store.set(key, std::move(value));
  store.synchronize();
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
