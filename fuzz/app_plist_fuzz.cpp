// Property lists the app reads back (its settings, remembered accounts and
// Wi-Fi list are XML property lists on disk, a settings entry may hold one
// as bytes): the bytes through the property-list reader, into a settings
// store loaded from them, with the typed reads the app makes, and written
// out again.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_file.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/settings/settings.h"

using pelora::platform::Value;

namespace {

void read_all(const Value& v, int depth = 0) {
  v.to_bool();
  v.to_int();
  v.to_double();
  v.to_string();
  if (depth > 8) return;
  if (const Value::Array* a = v.array())
    for (const Value& e : *a) read_all(e, depth + 1);
  if (const Value::Dict* d = v.dict())
    for (const auto& [key, e] : *d) read_all(e, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const std::optional<Value> v = pelora::platform::plist_parse(bytes)) {
    read_all(*v);
    const std::string xml = pelora::platform::plist_xml(*v);
    pelora::platform::plist_parse(xml);
    pelora::platform::json_text(*v);
  }
  pelora::fuzz::MemoryFile file(data, size);
  pelora::platform::Settings settings(file.path());
  for (const char* key : {"userInfo", "accounts", "wifiList", "AppleLanguages", "password", "lockSecret"}) {
    settings.string(key);
    settings.integer(key);
    settings.array(key);
    settings.dictionary(key);
    read_all(settings.object(key));
  }
  return 0;
}
