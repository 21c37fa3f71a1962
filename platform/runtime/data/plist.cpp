/*
 * Converts between Value and libplist nodes, and through them between Value and property-list
 * bytes or files. from_node walks a parsed tree into Values, and to_node builds a tree from a
 * Value. plist_parse and plist_xml each free the tree they create before returning. Reading and
 * writing files goes through read_whole_file and atomic_write_file.
 */
#include "platform/runtime/data/plist.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/runtime/data/atomic_file.h"

namespace pelora::platform {

namespace {

// Property-list dates count from 2001-01-01 00:00 UTC.
constexpr double kPlistEpochOffset = 978307200.0;

// Each case copies the library's value out and frees any buffer the library allocated, so the
// returned Value holds nothing from the tree.
Value from_node(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    // The cast back to int64_t restores negative numbers that to_node stored as their unsigned bit
    // pattern.
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // The library keeps every integer in 64 bits; the XML form is signed.
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      // The XML reader keeps a NUL byte inside a text, and the library's
      // copying read asserts on one: read in place and end the text at the
      // NUL, as the binary form and keys do.
      uint64_t len = 0;
      const char* s = plist_get_string_ptr(node, &len);
      return Value(s ? std::string(s, strnlen(s, len)) : std::string());
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &d, &len);
      Value v = Value::bytes(std::string(d ? d : "", d ? len : 0));
      free(d);
      return v;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The library splits a date into whole seconds and microseconds since 2001. Adding the
      // offset gives seconds since 1970.
      return Value::date(sec + usec / 1e6 + kPlistEpochOffset);
    }
    case PLIST_ARRAY: {
      Value::Array a;
      const uint32_t n = plist_array_get_size(node);
      a.reserve(n);
      for (uint32_t i = 0; i < n; ++i) a.push_back(from_node(plist_array_get_item(node, i)));
      return Value(std::move(a));
    }
    case PLIST_DICT: {
      Value::Dict d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      // Each step hands back a newly allocated key, which is freed on both paths. A null item
      // marks the end of the dictionary.
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          free(key);
          break;
        }
        d[key ? key : ""] = from_node(item);
        free(key);
      }
      free(it);
      return Value(std::move(d));
    }
    default: return Value();
  }
}

plist_t to_node(const Value& v) {
  switch (v.kind()) {
    // A null value has no property-list form and is written as an empty dictionary.
    case Value::Kind::Null: return plist_new_dict();
    case Value::Kind::Bool: return plist_new_bool(v.to_bool() ? 1 : 0);
    case Value::Kind::Integer: return plist_new_uint(static_cast<uint64_t>(v.to_int()));
    case Value::Kind::Real: return plist_new_real(v.to_double());
    case Value::Kind::String: return plist_new_string(v.string()->c_str());
    case Value::Kind::Data: return plist_new_data(v.data()->data(), v.data()->size());
    case Value::Kind::Date: {
      const double rel = v.date_seconds() - kPlistEpochOffset;
      // Flooring keeps the microseconds non-negative. For example, a relative time of -0.25
      // becomes -1 second and 750000 microseconds.
      const double sec = std::floor(rel);
      return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(std::lround((rel - sec) * 1e6)));
    }
    case Value::Kind::Array: {
      plist_t a = plist_new_array();
      for (const Value& item : *v.array()) plist_array_append_item(a, to_node(item));
      return a;
    }
    case Value::Kind::Dict: {
      plist_t d = plist_new_dict();
      for (const auto& [key, item] : *v.dict()) plist_dict_set_item(d, key.c_str(), to_node(item));
      return d;
    }
  }
  return plist_new_dict();
}

}  // namespace

std::optional<Value> plist_parse(const std::string& bytes) {
  // The library takes a 32-bit length, so longer input is refused rather than truncated. Empty
  // input is refused too.
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  Value v = from_node(root);
  plist_free(root);
  return v;
}

std::string plist_xml(const Value& v) {
  plist_t root = to_node(v);
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  // A failed conversion leaves xml null and yields empty text.
  std::string out(xml ? xml : "", xml ? len : 0);
  plist_to_xml_free(xml);
  plist_free(root);
  return out;
}

std::optional<Value> plist_read_file(const std::string& path) {
  std::string bytes;
  if (!read_whole_file(path, &bytes)) return std::nullopt;
  return plist_parse(bytes);
}

bool plist_write_file(const std::string& path, const Value& v) {
  return atomic_write_file(path, plist_xml(v));
}

}  // namespace pelora::platform
