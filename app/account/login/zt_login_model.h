// The cloud account login as the login page and the start-up run it: log
// in, keep the user with the digest sent, announce it, then fetch the
// account's cloud devices into the device list and log every device in.
// No state: a new model for each login.
#pragma once

#include <functional>
#include <string>

#include "app/foundation/cloud/klor_http_util.h"

namespace pelora::app {

class ZTDeviceInfoManager;

class ZTLoginModel {
 public:
  using Handler = std::function<void(const KLORHttpResponse&)>;
  // The device list the devices join; nullptr: the app's shared one.
  explicit ZTLoginModel(ZTDeviceInfoManager* manager = nullptr) : manager_(manager) {}

  // `password` is the digest to send (never the typed text). On success:
  // the user is stored with it, "EVENT_LOGIN_ACCOUNT" is posted, then the
  // devices are loaded as addCloudDeviceListWithErrorHandler does, whose
  // reply reaches `successHandler`. A refused or failed login, or a failed
  // device list, goes to `errorHandler` (the user then stays logged in).
  // Handlers run on the main queue; empty ones are allowed.
  void loginWithAccount(const std::string& account, const std::string& password, Handler errorHandler,
                        Handler successHandler);
  // The account's cloud devices ("v2/m") that the list lacks join it, with
  // their stored stream types (3 when none); then every device's login is
  // queued and "EVENT_ADD_NEW_DEVICE" is posted.
  void addCloudDeviceListWithErrorHandler(Handler errorHandler, Handler successHandler);

 private:
  ZTDeviceInfoManager* manager_;
};

}  // namespace pelora::app
