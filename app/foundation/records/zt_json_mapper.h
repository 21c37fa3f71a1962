// Fills plain records from the cloud service's JSON: each record class gives
// one table binding JSON keys to its members (built once, on first use). An
// object becomes one record, an array one record per object element. Keys
// that no member is bound to are ignored; members whose key is absent, null
// or of an unusable kind keep their initial value.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime/data/value.h"

namespace pelora::app {

template <class T>
struct JsonBinding {
  const char* key;
  std::variant<std::string T::*, int32_t T::*, int64_t T::*> member;
};

namespace json_mapper {
// A text member takes a text as it is and a number as its decimal text.
bool textOf(const platform::Value& v, std::string& out);
// An integer member takes a number or a text that starts with one.
bool integerOf(const platform::Value& v, int64_t& out);
}  // namespace json_mapper

// One record from a JSON object (a default record for anything else).
template <class T>
T recordFromJSON(const platform::Value& object) {
  T record{};
  if (!object.dict()) return record;
  for (const JsonBinding<T>& b : T::jsonBindings()) {
    const platform::Value& v = object[b.key];
    if (auto m = std::get_if<std::string T::*>(&b.member)) {
      json_mapper::textOf(v, record.**m);
    } else {
      int64_t n = 0;
      if (!json_mapper::integerOf(v, n)) continue;
      if (auto m32 = std::get_if<int32_t T::*>(&b.member)) record.**m32 = static_cast<int32_t>(n);
      if (auto m64 = std::get_if<int64_t T::*>(&b.member)) record.**m64 = n;
    }
  }
  return record;
}

// A reply's data: an object gives one record, an array one per object
// element (other elements are skipped), anything else none.
template <class T>
std::vector<T> recordsFromJSON(const platform::Value& data) {
  std::vector<T> records;
  if (data.dict()) {
    records.push_back(recordFromJSON<T>(data));
  } else if (const auto* items = data.array()) {
    for (const platform::Value& item : *items)
      if (item.dict()) records.push_back(recordFromJSON<T>(item));
  }
  return records;
}

// The JSON object of a record under its bindings; empty texts are left out.
template <class T>
platform::Value jsonFromRecord(const T& record) {
  platform::Value::Dict object;
  for (const JsonBinding<T>& b : T::jsonBindings()) {
    if (auto m = std::get_if<std::string T::*>(&b.member)) {
      if (!(record.**m).empty()) object[b.key] = platform::Value(record.**m);
    } else if (auto m32 = std::get_if<int32_t T::*>(&b.member)) {
      object[b.key] = platform::Value(record.**m32);
    } else if (auto m64 = std::get_if<int64_t T::*>(&b.member)) {
      object[b.key] = platform::Value(record.**m64);
    }
  }
  return platform::Value(std::move(object));
}

}  // namespace pelora::app
