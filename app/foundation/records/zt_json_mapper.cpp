#include "app/foundation/records/zt_json_mapper.h"

namespace pelora::app::json_mapper {
namespace {

// Texts, numbers and flags fill a member; null, arrays and objects do not.
bool scalar(const platform::Value& v) {
  using Kind = platform::Value::Kind;
  const Kind k = v.kind();
  return k == Kind::String || k == Kind::Bool || k == Kind::Integer || k == Kind::Real;
}

}  // namespace

bool textOf(const platform::Value& v, std::string& out) {
  if (!scalar(v)) return false;
  out = v.to_string();
  return true;
}

bool integerOf(const platform::Value& v, int64_t& out) {
  if (!scalar(v)) return false;
  out = v.to_int();
  return true;
}

}  // namespace pelora::app::json_mapper
