#include "app/foundation/records/zt_json_mapper.h"

namespace pelora::app::json_mapper {

using Kind = platform::Value::Kind;

bool textOf(const platform::Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::String:
    case Kind::Bool:
    case Kind::Integer:
    case Kind::Real: out = v.to_string(); return true;
    default: return false;
  }
}

bool integerOf(const platform::Value& v, int64_t& out) {
  switch (v.kind()) {
    case Kind::String:
    case Kind::Bool:
    case Kind::Integer:
    case Kind::Real: out = v.to_int(); return true;
    default: return false;
  }
}

}  // namespace pelora::app::json_mapper
