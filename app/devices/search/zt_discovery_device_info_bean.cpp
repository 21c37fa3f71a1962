/*
 * Turns a raw discovery answer into a found-device record and orders such records by address.
 * fromDiscovery reads each slot through slot, drops the answer unless numberOfAddress parses its
 * address, and keeps that number as the key that sortByAddress compares.
 */
#include "app/devices/search/zt_discovery_device_info_bean.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace pelora::app {
namespace {

// A slot of the discovery record, read up to its NUL and never past its 64 bytes.
std::string slot(const char (&field)[DISCOVERY_FIELD_LEN]) {
  return std::string(field, strnlen(field, DISCOVERY_FIELD_LEN));
}

}  // namespace

std::string ZTDiscoveryDeviceInfoBean::description() const {
  return "Name : " + deviceName + " | Addr : " + ip + " | Type : " + deviceType + " | Sn : " + deviceSN +
         " | Mac : " + deviceMAC + " | Manu : " + deviceManuFacturer + " | Ver : " + deviceVersion;
}

std::optional<uint32_t> ZTDiscoveryDeviceInfoBean::numberOfAddress(const std::string& ip) {
  in_addr a{};
  if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string ZTDiscoveryDeviceInfoBean::nameOf(const std::string& deviceType, const std::string& ip) {
  const size_t dot = ip.rfind('.');
  return deviceType + "(" + (dot == std::string::npos ? ip : ip.substr(dot + 1)) + ")";
}

std::optional<ZTDiscoveryDeviceInfoBean> ZTDiscoveryDeviceInfoBean::fromDiscovery(const DISCOVERY_DEVICE_INFO& info) {
  ZTDiscoveryDeviceInfoBean b;
  b.ip = slot(info.szIP);
  const auto number = numberOfAddress(b.ip);
  if (!number) return std::nullopt;
  b.u32Ip = *number;
  b.deviceType = slot(info.szHardware);
  b.deviceSN = slot(info.szSerial);
  b.deviceMAC = slot(info.szMAC);
  b.deviceManuFacturer = slot(info.szName);
  b.deviceVersion = slot(info.szVersion);
  b.deviceName = nameOf(b.deviceType, b.ip);
  return b;
}

// The sort is stable, so records with equal numbers keep the order they were given in.
void sortByAddress(std::vector<ZTDiscoveryDeviceInfoRef>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const ZTDiscoveryDeviceInfoRef& a, const ZTDiscoveryDeviceInfoRef& b) { return a->u32Ip < b->u32Ip; });
}

}  // namespace pelora::app
