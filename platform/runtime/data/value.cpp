/*
 * Implements Value's construction, typed conversions, lookup and equality, plus the text-to-number
 * rules they share. A Value keeps one tag and stores its content in the field that tag selects.
 * Booleans and integers use i_, reals and dates use d_, text and bytes use s_, and arrays and
 * dictionaries use shared immutable containers. The to_ conversions dispatch on the tag and pass
 * text to text_integer_value, text_double_value or text_bool_value. Each of these scans the
 * leading characters and ignores the rest.
 */
#include "platform/runtime/data/value.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace pelora::platform {

Value::Value(Array a) : kind_(Kind::Array), arr_(std::make_shared<const Array>(std::move(a))) {}
Value::Value(Dict d) : kind_(Kind::Dict), dict_(std::make_shared<const Dict>(std::move(d))) {}

// Built as a text value and then re-tagged, so the bytes live in s_, where data() reads them.
Value Value::bytes(std::string data) {
  Value v(std::move(data));
  v.kind_ = Kind::Data;
  return v;
}

// Built as a real so that the seconds sit in d_, then re-tagged as a date.
Value Value::date(double seconds) {
  Value v(seconds);
  v.kind_ = Kind::Date;
  return v;
}

namespace {

size_t skip_blanks(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// 9.2233720368547758e18 is 2^63, and anything at or past either bound saturates. NaN reads as 0,
// and everything else truncates toward zero, so -0.5 gives 0.
int64_t clamp_to_int(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);  // truncates towards zero
}

}  // namespace

int64_t text_integer_value(const std::string& s) {
  size_t i = skip_blanks(s);
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int digit = s[i] - '0';
    // Checking before the multiply keeps v from overflowing. Twenty nines give the int64_t
    // maximum, or the minimum with a leading minus.
    if (v > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    v = v * 10 + digit;
  }
  return neg ? -v : v;
}

double text_double_value(const std::string& s) {
  const size_t i = skip_blanks(s);
  // strtod also reads hexadecimal and "inf"/"nan", which the platform's text
  // conversion does not; keep to sign, digits, point and exponent.
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  const size_t digits_from = j;
  while (j < s.size() && (isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
  // No digit or point after the sign, as in "inf" or "abc", reads as 0.
  if (j == digits_from) return 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) {
      while (k < s.size() && isdigit(static_cast<unsigned char>(s[k]))) ++k;
      j = k;
    }
  }
  const std::string part = s.substr(i, j - i);
  return std::strtod(part.c_str(), nullptr);
}

bool text_bool_value(const std::string& s) {
  // True when the first significant character is Y, y, T, t or a digit 1-9,
  // after blanks, one sign and leading zeros.
  size_t i = skip_blanks(s);
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  // Skipping leading zeros first makes "000" and "-0" false while "+005" is true.
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool Value::to_bool() const {
  switch (kind_) {
    case Kind::Bool:
    // Booleans and integers share i_, so both answer the same way.
    case Kind::Integer: return i_ != 0;
    case Kind::Real: return d_ != 0;
    case Kind::String: return text_bool_value(s_);
    default: return false;
  }
}

int64_t Value::to_int() const {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Integer: return i_;
    case Kind::Real: return clamp_to_int(d_);
    case Kind::String: return text_integer_value(s_);
    default: return 0;
  }
}

double Value::to_double() const {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Integer: return static_cast<double>(i_);
    case Kind::Real: return d_;
    case Kind::String: return text_double_value(s_);
    default: return 0;
  }
}

std::string Value::to_string() const {
  switch (kind_) {
    case Kind::String: return s_;
    case Kind::Bool:
    case Kind::Integer: return std::to_string(i_);
    case Kind::Real: {
      // Whole numbers below 1e15 print with no fraction or exponent, so 3.0 prints "3". Otherwise
      // the loop tries precisions 1 to 17. For 6.9, precision 1 prints "7", which reads back as 7,
      // and precision 2 prints "6.9", which matches.
      if (d_ == std::floor(d_) && std::fabs(d_) < 1e15) return std::to_string(static_cast<int64_t>(d_));
      std::ostringstream os;
      os.precision(17);
      os << d_;
      // Shortest text that reads back the same number.
      for (int p = 1; p <= 17; ++p) {
        std::ostringstream t;
        t.precision(p);
        t << d_;
        if (std::strtod(t.str().c_str(), nullptr) == d_) return t.str();
      }
      return os.str();
    }
    default: return {};
  }
}

const Value& Value::operator[](const std::string& key) const {
  // Returning a reference to one static null lets lookups chain. v["a"]["b"] is null, not an
  // error, when "a" is missing or not a dictionary.
  static const Value kNull;
  if (kind_ != Kind::Dict) return kNull;
  auto it = dict_->find(key);
  return it == dict_->end() ? kNull : it->second;
}

bool Value::operator==(const Value& o) const {
  // Kinds must match first, so Value(true) differs from Value(1), and a date differs from a real
  // with the same seconds.
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool:
    case Kind::Integer: return i_ == o.i_;
    case Kind::Real:
    case Kind::Date: return d_ == o.d_;
    case Kind::String:
    case Kind::Data: return s_ == o.s_;
    case Kind::Array: return *arr_ == *o.arr_;
    case Kind::Dict: return *dict_ == *o.dict_;
  }
  return false;
}

std::string debug_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.to_bool() ? "true" : "false";
    case Value::Kind::Integer:
    case Value::Kind::Real: return v.to_string();
    case Value::Kind::String: return "\"" + *v.string() + "\"";
    case Value::Kind::Data: return "<" + std::to_string(v.data()->size()) + " bytes>";
    case Value::Kind::Date: return "date(" + Value(v.date_seconds()).to_string() + ")";
    case Value::Kind::Array: {
      std::string out = "[";
      // out.size() > 1 is false only before the first item, so no separator goes in front of it.
      for (const Value& item : *v.array()) out += (out.size() > 1 ? ", " : "") + debug_text(item);
      return out + "]";
    }
    case Value::Kind::Dict: {
      std::string out = "{";
      for (const auto& [key, item] : *v.dict()) out += (out.size() > 1 ? ", " : "") + key + ": " + debug_text(item);
      return out + "}";
    }
  }
  return {};
}

}  // namespace pelora::platform
