// The value type of the settings store, property lists and JSON bodies: null,
// boolean, integer, real, text, bytes, date, array or dictionary. Arrays and
// dictionaries are immutable once built and shared between copies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace pelora::platform {

class Value {
 public:
  enum class Kind { Null, Bool, Integer, Real, String, Data, Date, Array, Dict };
  using Array = std::vector<Value>;
  using Dict = std::map<std::string, Value>;

  Value() = default;
  Value(bool b) : kind_(Kind::Bool), i_(b ? 1 : 0) {}
  // Any integer type (counts, sizes, 64-bit stamps); values above the
  // signed 64-bit range wrap as they do in the property-list format.
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  Value(double v) : kind_(Kind::Real), d_(v) {}
  Value(const char* s) : kind_(Kind::String), s_(s) {}
  Value(std::string s) : kind_(Kind::String), s_(std::move(s)) {}
  Value(Array a);
  Value(Dict d);
  static Value bytes(std::string data);
  // A moment as seconds since 1970-01-01 00:00 UTC.
  static Value date(double seconds_since_1970);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_number() const { return kind_ == Kind::Bool || kind_ == Kind::Integer || kind_ == Kind::Real; }

  // Conversions as the settings store answers typed reads. Numbers and
  // booleans convert into each other; a text reads as the number or flag it
  // starts with ("12abc" is 12, "YES"/"true"/"1" are true); anything else,
  // and an absent value, reads as 0 / false.
  bool to_bool() const;
  int64_t to_int() const;
  double to_double() const;
  // A text as itself, a number as its decimal text; empty for anything else.
  std::string to_string() const;

  // The stored form, or nullptr / empty when the value is of another kind.
  const std::string* string() const { return kind_ == Kind::String ? &s_ : nullptr; }
  const std::string* data() const { return kind_ == Kind::Data ? &s_ : nullptr; }
  const Array* array() const { return kind_ == Kind::Array ? arr_.get() : nullptr; }
  const Dict* dict() const { return kind_ == Kind::Dict ? dict_.get() : nullptr; }
  double date_seconds() const { return kind_ == Kind::Date ? d_ : 0; }
  // The entry of a dictionary, or null when absent or not a dictionary.
  const Value& operator[](const std::string& key) const;

  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  std::shared_ptr<const Array> arr_;
  std::shared_ptr<const Dict> dict_;
};

// A readable one-line form for logs and test failures (bytes as a length).
std::string debug_text(const Value& v);
inline void PrintTo(const Value& v, std::ostream* os) { *os << debug_text(v); }

// Text conversions of the platform's string type: leading blanks skipped, an
// optional sign, then the longest number that reads.
int64_t text_integer_value(const std::string& s);
double text_double_value(const std::string& s);
bool text_bool_value(const std::string& s);

}  // namespace pelora::platform
