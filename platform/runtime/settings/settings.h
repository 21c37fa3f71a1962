// The app's settings store: one value per key, typed reads with the
// conversions of Value (an absent key reads 0, false or empty), kept in an
// XML property list that is replaced atomically on every save.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/runtime/data/value.h"

namespace pelora::platform {

class Settings {
 public:
  // The app's store: "settings.plist" in the app data folder, loaded on first use.
  static Settings& standard();
  // A store kept in `file` (loaded now when it exists).
  explicit Settings(std::string file);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The stored value, or null. "AppleLanguages" that was never stored reads
  // as the preferred-language list.
  Value object(const std::string& key) const;
  bool contains(const std::string& key) const;
  bool boolean(const std::string& key) const { return object(key).to_bool(); }
  int64_t integer(const std::string& key) const { return object(key).to_int(); }
  double real(const std::string& key) const { return object(key).to_double(); }
  float real_float(const std::string& key) const { return static_cast<float>(real(key)); }
  // A text as itself, a number as its text; empty for anything else.
  std::string string(const std::string& key) const;
  // The array / dictionary stored, or an empty one for any other kind.
  Value::Array array(const std::string& key) const;
  Value::Dict dictionary(const std::string& key) const;

  // Sets (a null value removes). Kept in memory until synchronize().
  void set(const std::string& key, Value v);
  void remove(const std::string& key) { set(key, Value()); }

  // Writes the store when it changed since the last save; false when the
  // write failed (the previous file then stays as it was).
  bool synchronize();
  // Drops unsaved changes and reads the file again.
  void reload();
  const std::string& file() const { return file_; }

 private:
  void load_locked();

  const std::string file_;
  mutable std::mutex mu_;
  std::mutex save_mu_;  // saves one at a time, so the file ends with the latest snapshot
  Value::Dict values_;
  bool dirty_ = false;
};

}  // namespace pelora::platform
