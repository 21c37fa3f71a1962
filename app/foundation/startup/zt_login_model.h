// The cloud account login as the start-up and the account pages run it:
// log in, keep the user, fetch the account's devices into the device list
// and log them in. The account section's pages build on this one.
#pragma once

#include <functional>
#include <string>

#include "app/foundation/cloud/klor_http_util.h"

namespace pelora::app {

inline constexpr const char* kEventLoginAccount = "EVENT_LOGIN_ACCOUNT";
inline constexpr const char* kEventAddNewDevice = "EVENT_ADD_NEW_DEVICE";

class ZTLoginModel {
 public:
  using Handler = std::function<void(const KLORHttpResponse&)>;
  // `password` is the digest the login form sends. On success: the user is
  // stored with it, "EVENT_LOGIN_ACCOUNT" is posted, the account's cloud
  // devices join the device list with their stored stream types, every
  // device is logged in (queued), "EVENT_ADD_NEW_DEVICE" is posted and then
  // `successHandler` runs; any failure goes to `errorHandler`. Handlers run
  // on the main queue; empty ones are allowed.
  void loginWithAccount(const std::string& account, const std::string& password, Handler errorHandler,
                        Handler successHandler);
};

}  // namespace pelora::app
