// One device found by the LAN search: the discovery's six texts, the
// address as a number (the list's sort key), the name it is stored under
// when added, and what the page and the account page learnt about it.
//
// The search keeps only answers whose address is four dotted numbers: the
// sort key and the name are made of the four parts, and nothing sound can be
// made of another form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vmssdk/include/discovery.h"

namespace pelora::app {

struct ZTDiscoveryDeviceInfoBean {
  std::string ip;
  uint32_t u32Ip = 0;
  std::string deviceType;
  std::string deviceSN;
  std::string deviceMAC;
  std::string deviceManuFacturer;
  std::string deviceVersion;
  std::string deviceName;
  // The reason of the last failed add; none before any attempt and after a success.
  std::optional<std::string> deviceAddError;
  bool isSelected = false;
  bool isAdd = false;

  // Same address text.
  bool isSame(const ZTDiscoveryDeviceInfoBean& other) const { return ip == other.ip; }
  std::string description() const;

  // The record of one discovery answer; none when the answer's address is
  // not four dotted numbers.
  static std::optional<ZTDiscoveryDeviceInfoBean> fromDiscovery(const DISCOVERY_DEVICE_INFO& info);
  // The four parts of a dotted IPv4 address as one number, first part in the
  // highest byte; none for any other form.
  static std::optional<uint32_t> numberOfAddress(const std::string& ip);
  // "%@(%@)" of the hardware text and the address's last part.
  static std::string nameOf(const std::string& deviceType, const std::string& ip);
};

using ZTDiscoveryDeviceInfoRef = std::shared_ptr<ZTDiscoveryDeviceInfoBean>;

// Ascending by address number.
void sortByAddress(std::vector<ZTDiscoveryDeviceInfoRef>& list);

}  // namespace pelora::app
