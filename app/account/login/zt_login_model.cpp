/*
 * Logs an account in through ZTHttpApi, then loads that account's cloud devices into a device
 * manager. On a successful login, the reply's user record (or an empty one) gets the sent
 * password. It is written to ZTAppStorage and kEventLoginAccount is posted. A fresh model on the
 * same manager then fetches the device list, wraps each cloud record in a device bean with its
 * stored stream types and inserts it. It then logs all devices in and posts kEventAddNewDevice.
 * Failures reach the caller's error handler through call().
 */
#include "app/account/login/zt_login_model.h"

#include <memory>
#include <vector>

#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/device/zt_cloud_device_records.h"
#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::app {
namespace {

// Invoking an empty std::function throws, so an unset handler is skipped instead.
void call(const ZTLoginModel::Handler& h, const KLORHttpResponse& r) {
  if (h) h(r);
}

}  // namespace

void ZTLoginModel::loginWithAccount(const std::string& account, const std::string& password, Handler errorHandler,
                                    Handler successHandler) {
  // The callback captures the pointer rather than this, so it still works after a temporary model
  // has gone.
  ZTDeviceInfoManager* manager = manager_;
  ZTHttpApi::loginWithAccount(
      account, password, [errorHandler](const KLORHttpResponse& r) { call(errorHandler, r); },
      [manager, password, errorHandler, successHandler](const KLORHttpResponse& reply) {
        auto user = std::make_shared<ZTUserInfoBean>();
        // If the reply has no user record, the stored user is a default bean that carries only the
        // password.
        if (const auto* got = reply.record<ZTUserInfoBean>()) *user = *got;
        user->password = password;
        ZTAppStorage::sharedInstance().writeUserInfo(user);
        platform::NotificationCenter::default_center().post(kEventLoginAccount);
        ZTLoginModel(manager).addCloudDeviceListWithErrorHandler(errorHandler, successHandler);
      });
}

void ZTLoginModel::addCloudDeviceListWithErrorHandler(Handler errorHandler, Handler successHandler) {
  ZTDeviceInfoManager* manager = manager_ ? manager_ : &ZTDeviceInfoManager::sharedInstance();
  ZTHttpApi::getDeviceInfoListWithDeviceName(
      "", [errorHandler](const KLORHttpResponse& r) { call(errorHandler, r); },
      [manager, successHandler](const KLORHttpResponse& devices) {
        ZTAppStorage& storage = ZTAppStorage::sharedInstance();
        // A reply without a list inserts nothing, yet devices are still logged in, the event is
        // posted and success is called.
        if (const auto* list = devices.records<ZTCloudDeviceInfoBean>()) {
          for (const ZTCloudDeviceInfoBean& cloud : *list) {
            auto device = std::make_shared<ZTDeviceInfoBean>();
            device->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(cloud));
            device->setLiveStreamType(storage.readCloudDeviceLiveStreamWithSerialNumber(cloud.serialNumber));
            device->setRecordingStreamType(storage.readCloudDeviceRecordStreamWithSerialNumber(cloud.serialNumber));
            manager->insertCloudDeviceWithDeviceInfo(device);
          }
        }
        manager->loginAllDevice();
        platform::NotificationCenter::default_center().post(kEventAddNewDevice);
        call(successHandler, devices);
      });
}

}  // namespace pelora::app
