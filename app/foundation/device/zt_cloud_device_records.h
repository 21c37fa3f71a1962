// The cloud account service's records of an account's devices: one device of
// the device list (own or shared), which a cloud device's record wraps for
// its whole life, and the short reply of the bind and rename requests. Texts
// hold what the service sent; an empty text is an absent one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/foundation/records/zt_json_mapper.h"

namespace pelora::app {

struct ZTCloudDeviceInfoBean {
  std::string serialNumber;     // "sn": the device's identity in the app and the cloud
  std::string deviceWqName;     // "n": the name the cloud login asks for
  std::string deviceName;       // "n2": the display name the user chose
  std::string deviceType;       // "t"
  std::string ip;               // "ip"
  std::string dynamicPassword;  // "dp": the cloud login's device password
  std::string localIp;          // "li"
  std::string ports;            // "pl": port names, ";"-separated
  std::string localPorts;       // "lp": in the order of `ports`
  std::string natPorts;         // "np": in the order of `ports`
  std::string STUNInfo;         // "si"
  std::string shareDeviceFlag;  // "sf": "true" for a device another user shared
  std::string expired;          // "dt": the share's expiry in this record
  std::string deviceUserName;   // "du": user names, ";"-separated
  std::string stunIp;           // "sip"
  std::string mycloudIp;        // "dip"
  std::string encryptionKey;    // "ek"
  // What the cloud login reported (0 camera, 1 recorder, 2 VMS server); no key.
  int32_t DVRType = 0;

  // Equal serial numbers; a record without one is the same as nothing.
  bool isSame(const ZTCloudDeviceInfoBean& other) const;
  // Complete enough for a cloud login.
  bool isProduct() const;
  // The port named `key` among `ports`, read at the same place of
  // `localPorts` (`natPorts`); 0 when anything is missing.
  int32_t localPortWithKey(const std::string& key) const;
  int32_t natPortWithKey(const std::string& key) const;
  // "admin" when it is one of the user names, else the first; "" without any.
  std::string aUserName() const;
  // For log lines: the dynamic password shows as "***".
  std::string description() const;

  static const std::vector<JsonBinding<ZTCloudDeviceInfoBean>>& jsonBindings();
};

// The reply of binding or renaming a cloud device; "dt" is the device type here.
struct ZTCloudDeviceBean {
  std::string serialNumber;  // "sn"
  std::string deviceWqName;  // "n"
  std::string deviceName;    // "n2"
  std::string deviceType;    // "dt"
  static const std::vector<JsonBinding<ZTCloudDeviceBean>>& jsonBindings();
};

}  // namespace pelora::app
