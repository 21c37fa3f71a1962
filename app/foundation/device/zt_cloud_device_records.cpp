/*
 * Reads the cloud service's device records. Semicolon-separated texts are split into parts, and
 * port numbers are found at the position a port name has in the name list. Each record maps short
 * JSON keys onto its fields through a static table built once, on first use. The log description
 * masks the dynamic password.
 */
#include "app/foundation/device/zt_cloud_device_records.h"

#include <algorithm>
#include <cstdlib>

#include "app/foundation/verify/ns_string_verify.h"

namespace pelora::app {

namespace {

// There is always at least one part: "" gives [""], "a;;b" gives ["a","","b"], and a trailing ";"
// gives an empty last part.
std::vector<std::string> parts(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t semi = text.find(';', from);
    out.push_back(text.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
    if (semi == std::string::npos) return out;
    from = semi + 1;
  }
}

// The part of `numbers` at the place `key` has among `names`, read as an
// integer (its leading digits, as the service's texts are read everywhere).
int32_t portAt(const std::string& names, const std::string& numbers, const std::string& key) {
  // Worked case: ports "http;rtsp" and numbers "80;554" with key "rtsp" give position 1 and then
  // 554. An unknown key or a shorter number list gives 0, and strtol reads non-digits as 0.
  if (names.empty() || numbers.empty()) return 0;
  const std::vector<std::string> n = parts(names);
  const auto it = std::find(n.begin(), n.end(), key);
  if (it == n.end()) return 0;
  const std::vector<std::string> p = parts(numbers);
  const size_t at = static_cast<size_t>(it - n.begin());
  if (at >= p.size()) return 0;
  return static_cast<int32_t>(std::strtol(p[at].c_str(), nullptr, 10));
}

// Empty fields print as "(null)", so a log line shows which fields are missing.
const char* orNull(const std::string& s) { return s.empty() ? "(null)" : s.c_str(); }

}  // namespace

bool ZTCloudDeviceInfoBean::isSame(const ZTCloudDeviceInfoBean& other) const {
  // Two records with empty serial numbers are never the same.
  return !serialNumber.empty() && serialNumber == other.serialNumber;
}

bool ZTCloudDeviceInfoBean::isProduct() const {
  return !NSStringVerify::isEmpty(deviceName) && !NSStringVerify::isEmpty(deviceUserName) &&
         !NSStringVerify::isEmpty(dynamicPassword) && !NSStringVerify::isEmpty(serialNumber);
}

int32_t ZTCloudDeviceInfoBean::localPortWithKey(const std::string& key) const { return portAt(ports, localPorts, key); }

int32_t ZTCloudDeviceInfoBean::natPortWithKey(const std::string& key) const { return portAt(ports, natPorts, key); }

std::string ZTCloudDeviceInfoBean::aUserName() const {
  if (deviceUserName.empty()) return {};
  const std::vector<std::string> names = parts(deviceUserName);
  // "guest;admin" gives "admin"; "guest;op" gives "guest".
  if (std::find(names.begin(), names.end(), "admin") != names.end()) return "admin";
  return names.front();
}

std::string ZTCloudDeviceInfoBean::description() const {
  return std::string("serialNumber : ") + orNull(serialNumber) + " | deviceName : " + orNull(deviceName) +
         " deviceWqName : " + orNull(deviceWqName) + " | username : " + orNull(deviceUserName) +
         " | dynamicPassword : ***";
}

const std::vector<JsonBinding<ZTCloudDeviceInfoBean>>& ZTCloudDeviceInfoBean::jsonBindings() {
  using B = ZTCloudDeviceInfoBean;
  static const std::vector<JsonBinding<B>> b = {
      {"sn", &B::serialNumber}, {"n", &B::deviceWqName},    {"n2", &B::deviceName},    {"t", &B::deviceType},
      {"ip", &B::ip},           {"dp", &B::dynamicPassword}, {"li", &B::localIp},       {"pl", &B::ports},
      {"lp", &B::localPorts},   {"np", &B::natPorts},        {"si", &B::STUNInfo},      {"sf", &B::shareDeviceFlag},
      {"dt", &B::expired},      {"du", &B::deviceUserName},  {"sip", &B::stunIp},       {"dip", &B::mycloudIp},
      {"ek", &B::encryptionKey},
  };
  return b;
}

const std::vector<JsonBinding<ZTCloudDeviceBean>>& ZTCloudDeviceBean::jsonBindings() {
  using B = ZTCloudDeviceBean;
  static const std::vector<JsonBinding<B>> b = {
      {"sn", &B::serialNumber}, {"n", &B::deviceWqName}, {"n2", &B::deviceName}, {"dt", &B::deviceType}};
  return b;
}

}  // namespace pelora::app
