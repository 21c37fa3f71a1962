// JSON the app takes from outside: the cloud service's replies through the
// one JSON-to-record mapper (every record class, as one record and as a
// list, and back to JSON), and push payloads as the app delegate reads them
// (the serial number, every entry as text).
#include <cstdint>
#include <optional>
#include <string>

#include "app/foundation/records/zt_reply_records.h"
#include "platform/runtime/data/json.h"

using namespace pelora::app;
using pelora::platform::Value;

namespace {

template <class T>
void map_records(const Value& v) {
  for (const T& record : recordsFromJSON<T>(v)) pelora::platform::json_text(jsonFromRecord(record));
  // A reply's data may also sit one level down, under the envelope's key.
  recordsFromJSON<T>(v["data"]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Value> v = pelora::platform::json_parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  map_records<ZTUserInfoBean>(*v);
  map_records<ZTSignUpBean>(*v);
  map_records<ZTCodeBean>(*v);
  map_records<ZTCreateQRCodeBean>(*v);
  map_records<ZTDeleteQRCodeBean>(*v);
  map_records<ZTShareCloudDeviceBean>(*v);
  map_records<ZTNetTestInfoBean>(*v);
  map_records<ZTNetDelayBean>(*v);
  map_records<ZTNetResultInfoBean>(*v);
  map_records<ZTShareInfoBean>(*v);
  // A push payload.
  (*v)["sn"].to_string();
  if (const Value::Dict* dict = v->dict())
    for (const auto& [key, value] : *dict) value.to_string();
  pelora::platform::json_text(*v);
  return 0;
}
