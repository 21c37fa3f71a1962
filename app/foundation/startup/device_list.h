// What the start-up asks of the device list, in one place.
#pragma once

#include <cstdint>
#include <string>

#include "app/foundation/device/zt_device_records.h"

namespace pelora::app::device_list {

void initDeviceList();
// The manager's own operations, run on the caller's thread.
void loginAllDevice();
void updateLoginAllDevice();
void reloginAllDevice();
void offlineAllDevice();
void queryAllAlarmEvent();
void queryAlarmEventWithDevice(const ZTDeviceInfoRef& device);
ZTDeviceInfoRef deviceInfoByUserId(int32_t userId);
ZTDeviceInfoRef deviceInfoByUserId2(ZTVmsHandle handle);
ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& deviceId);
void insertCloudDeviceWithDeviceInfo(const ZTDeviceInfoRef& device);
// Logs every listed device out (at quit).
void logoutAllDevice();

}  // namespace pelora::app::device_list
