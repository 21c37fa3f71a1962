// Property lists in the standard XML format, read and written with libplist.
#pragma once

#include <optional>
#include <string>

#include "platform/runtime/data/value.h"

namespace pelora::platform {

// Parses an XML (or binary) property list; nullopt when it does not parse.
std::optional<Value> plist_parse(const std::string& bytes);
// The XML text of a value (a null value becomes an empty dictionary).
std::string plist_xml(const Value& v);

std::optional<Value> plist_read_file(const std::string& path);
// Writes atomically: the old file stays whole until the new one is complete.
bool plist_write_file(const std::string& path, const Value& v);

}  // namespace pelora::platform
