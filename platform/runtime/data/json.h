// JSON text of values (request bodies, stored JSON objects).
#pragma once

#include <optional>
#include <string>

#include "platform/runtime/data/value.h"

namespace pelora::platform {

// Compact UTF-8 JSON. Bytes become base64 text, dates seconds since 1970.
std::string json_text(const Value& v);
// Parses a JSON document (object, array or, as the app's replies allow, a
// bare value); nullopt when it is not JSON.
std::optional<Value> json_parse(const std::string& text);

}  // namespace pelora::platform
