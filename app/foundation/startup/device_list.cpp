#include "app/foundation/startup/device_list.h"

// The device list is empty until the device manager joins the app: every
// operation finds nothing and does nothing.
namespace pelora::app::device_list {

void initDeviceList() {}
void loginAllDevice() {}
void updateLoginAllDevice() {}
void reloginAllDevice() {}
void offlineAllDevice() {}
void queryAllAlarmEvent() {}
void queryAlarmEventWithDevice(const ZTDeviceInfoRef&) {}
ZTDeviceInfoRef deviceInfoByUserId(int32_t) { return nullptr; }
ZTDeviceInfoRef deviceInfoByUserId2(ZTVmsHandle) { return nullptr; }
ZTDeviceInfoRef deviceInfoByDeviceId(const std::string&) { return nullptr; }
void insertCloudDeviceWithDeviceInfo(const ZTDeviceInfoRef&) {}
void logoutAllDevice() {}

}  // namespace pelora::app::device_list
