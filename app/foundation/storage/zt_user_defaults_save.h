// Writers on the settings store that set a value and synchronise the store
// at once, the archive pair for values kept as a property-list blob, and the
// first preferred language.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime/data/value.h"
#include "platform/runtime/settings/settings.h"

namespace pelora::app {

void saveObject(platform::Settings& store, const std::string& key, platform::Value value);
void saveInteger(platform::Settings& store, const std::string& key, int64_t value);
void saveFloat(platform::Settings& store, const std::string& key, float value);
void saveDouble(platform::Settings& store, const std::string& key, double value);
void saveBool(platform::Settings& store, const std::string& key, bool value);
// A URL is kept as its text.
void saveURL(platform::Settings& store, const std::string& key, const std::string& url);
// Archives the value into a property-list blob stored under the key; a null
// value removes it.
void saveCustomObject(platform::Settings& store, const std::string& key, const platform::Value& value);
// The value archived under the key, or null when absent or not an archive.
platform::Value customObjectWithKey(const platform::Settings& store, const std::string& key);
// The first entry of "AppleLanguages" (the preferred languages unless a
// list was stored); empty when there is none.
std::string currentLanguage(const platform::Settings& store);

}  // namespace pelora::app
