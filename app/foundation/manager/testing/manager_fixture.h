// A device manager of a test's own: a fresh database file in the test's
// folder with its device and alarm stores, and registries of its own; the
// shared settings store with no push switches. Tests derive their fixture
// from it and call its SetUp and TearDown when they add their own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"

namespace pelora::app {

// A local device at 127.0.0.1 stored in `dao` (its rowid filled in).
inline ZTLocalDeviceInfoBean storeLocalDevice(ZTLocalDeviceInfoDao& dao, uint16_t port, const std::string& user,
                                              const std::string& password, int32_t kind = 0, bool demo = false) {
  ZTLocalDeviceInfoBean b;
  b.ip = "127.0.0.1";
  b.port = port;
  b.deviceName = "device at " + std::to_string(port);
  b.deviceUserName = user;
  b.password = password;
  b.DVRType = kind;
  b.isDemo = demo;
  EXPECT_TRUE(dao.insertLocalDeviceInfo(b));
  return b;
}

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_unique<ZTDatabase>(dir.file("db/devices.db"));
    localDao = std::make_unique<ZTLocalDeviceInfoDao>(*db);
    alarmDao = std::make_unique<ZTAlarmEventDao>(*db);
    ZTAppStorage::sharedInstance().writePushDictionary({});
    makeManager();
  }
  void TearDown() override { manager.reset(); }

  void makeManager() {
    manager = std::make_unique<ZTDeviceInfoManager>(ZTDeviceInfoManager::Stores{
        *localDao, *alarmDao, ZTAppStorage::sharedInstance(), channels, vmsDevices, vmsOrganizations, vmsChannels});
  }

  ZTLocalDeviceInfoBean store(uint16_t port, const std::string& user, const std::string& password,
                              int32_t kind = 0, bool demo = false) {
    return storeLocalDevice(*localDao, port, user, password, kind, demo);
  }
  ZTDeviceInfoRef listed(const ZTLocalDeviceInfoBean& b) { return manager->deviceInfoByDeviceId(std::to_string(b.rowid)); }

  pelora::testing::TempDir dir;
  std::unique_ptr<ZTDatabase> db;
  std::unique_ptr<ZTLocalDeviceInfoDao> localDao;
  std::unique_ptr<ZTAlarmEventDao> alarmDao;
  ZTChannelInfoManger channels;
  ZTInVmsDeviceInfoManager vmsDevices;
  ZTInVmsOrganizationInfoBeanManager vmsOrganizations;
  ZTInVmsChannelInfoManager vmsChannels;
  std::unique_ptr<ZTDeviceInfoManager> manager;
};

}  // namespace pelora::app
