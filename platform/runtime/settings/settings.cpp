/*
 * Keeps the app's settings as an in-memory dictionary guarded by `mu_`, loaded from a
 * property-list file at construction and again by reload(). Every typed read goes through
 * object(), which copies the stored value out under the lock. set() and remove() change only
 * memory and raise `dirty_`. synchronize() copies the dictionary under `mu_`, then writes it with
 * no `mu_` held while `save_mu_` keeps saves in order.
 */
#include "platform/runtime/settings/settings.h"

#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::platform {

// A function-local static is initialised once, even when several threads call this together. The
// path is fixed at the first call, so a later change of the app data folder does not move this
// store.
Settings& Settings::standard() {
  // Never destroyed: threads may read settings while the process exits.
  static Settings* s = new Settings(app_data_path() + "/settings.plist");
  return *s;
}

Settings::Settings(std::string file) : file_(std::move(file)) {
  std::lock_guard<std::mutex> lock(mu_);
  load_locked();
}

// The caller must hold `mu_`. A missing or unreadable file, or one whose root is not a dictionary,
// leaves the store empty and clean; an array root, for example, yields no keys.
void Settings::load_locked() {
  values_.clear();
  dirty_ = false;
  if (auto v = plist_read_file(file_); v && v->dict()) values_ = *v->dict();
}

void Settings::reload() {
  std::lock_guard<std::mutex> lock(mu_);
  load_locked();
}

// The lock is dropped before preferred_languages() runs, so that call never happens under `mu_`. A
// stored "AppleLanguages" always wins over the fallback list.
Value Settings::object(const std::string& key) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = values_.find(key);
    if (it != values_.end()) return it->second;
  }
  if (key == "AppleLanguages") {
    Value::Array langs;
    for (const std::string& l : preferred_languages()) langs.push_back(Value(l));
    return Value(std::move(langs));
  }
  return Value();
}

bool Settings::contains(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  return values_.count(key) != 0;
}

std::string Settings::string(const std::string& key) const { return object(key).to_string(); }

Value::Array Settings::array(const std::string& key) const {
  const Value v = object(key);
  return v.array() ? *v.array() : Value::Array{};
}

Value::Dict Settings::dictionary(const std::string& key) const {
  const Value v = object(key);
  return v.dict() ? *v.dict() : Value::Dict{};
}

void Settings::set(const std::string& key, Value v) {
  std::lock_guard<std::mutex> lock(mu_);
  if (v.is_null()) {
    // The store becomes dirty only when a key was really erased, and an earlier unsaved change
    // keeps it dirty; removing an absent key changes nothing.
    dirty_ = values_.erase(key) != 0 || dirty_;
    return;
  }
  auto it = values_.find(key);
  // The kind is compared as well as ==, so a value of another kind is still stored and saved even
  // when == holds for the two.
  if (it != values_.end() && it->second == v && it->second.kind() == v.kind()) return;
  values_[key] = std::move(v);
  dirty_ = true;
}

bool Settings::synchronize() {
  // `save_mu_` is held through the whole save, so a later snapshot can never be overwritten by an
  // earlier one. `mu_` is held only while copying, so reads and sets are not blocked by file I/O.
  std::lock_guard<std::mutex> save(save_mu_);
  Value snapshot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!dirty_) return true;
    snapshot = Value(values_);
    // `dirty_` is cleared before the write, so a set() made during the write marks the store again
    // and the next synchronize() saves it.
    dirty_ = false;
  }
  // Owner-only: the store holds the user's account record among its values.
  if (atomic_write_file(file_, plist_xml(snapshot), /*owner_only=*/true)) return true;
  std::lock_guard<std::mutex> lock(mu_);
  dirty_ = true;  // try again at the next synchronisation
  return false;
}

}  // namespace pelora::platform
