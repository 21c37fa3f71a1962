// The account pages beyond the login, over the cloud pages' fixture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/account/login/testing/cloud_pages_fixture.h"
#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/account/profile/zt_cloud_account_view_controller.h"
#include "app/account/profile/zt_cloud_sign_up_view_controller.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/digest.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app::accounttest {

using cloudtest::CloudServiceSim;
using platform::Value;

using cloudtest::md5sum;

// The commands of one kind ("t") a service received, oldest first.
inline std::vector<Value> commandsOf(const CloudServiceSim& sim, const std::string& kind) {
  std::vector<Value> out;
  for (const Value& r : cloudtest::requestsOf(sim, kind)) out.push_back(r["body"]);
  return out;
}

class AccountPages : public cloudpagestest::CloudPages {
 protected:
  void SetUp() override {
    CloudPages::SetUp();
    if (HasFatalFailure()) return;
    storage().saveLastSendSmsCodeTime(Value());
    storage().writeLaunchFlag(true);
    toasts();
  }
  void registerScenes() override {
    registerCloudLoginScenes();
    registerCloudAccountScenes();
  }

  static CloudServiceSim& sim() {
    return ZTAppStorage::sharedInstance().readAppModel() == kAppModelChina ? *china_ : *world_;
  }
  // An account of the current area's service, also in `area`'s when given.
  static void addAccount(const std::string& user, const std::string& phone, const std::string& mail,
                         const std::string& password) {
    ASSERT_TRUE(sim().configure(R"({"accounts":[{"u":")" + user + R"(","m":")" + phone + R"(","e":")" + mail +
                                R"(","p":")" + md5sum(password) + R"("}]})"));
  }
  // Stores the user as a login would have.
  static void loggedIn(const std::string& user, const std::string& phone, const std::string& mail,
                       const std::string& password) {
    auto u = std::make_shared<ZTUserInfoBean>();
    u->uid = "7";
    u->username = user;
    u->mobile = phone;
    u->email = mail;
    u->password = md5sum(password);
    storage().writeUserInfo(u);
  }
  // The code the service sent last to `to`.
  static std::string codeSentTo(const std::string& to) {
    const Value box = sim().control("GET", "/sim/cloud/outbox");
    std::string code;
    if (box.array())
      for (const Value& m : *box.array())
        if (m["to"].to_string() == to) code = m["code"].to_string();
    return code;
  }

  // A page of `scene` pushed over a stand-in page of a section.
  template <class Page>
  Page& open(const std::string& scene) {
    pushOverDevicePage(scene);
    driver_.advance(50);
    return top<Page>();
  }
  // The text of the label the count-down laid over the code button.
  static std::string countdown(const ZTCheckCodePage& page) {
    return page.countdownLabel ? page.countdownLabel->text() : "";
  }
  // Waits until a toast with `text` showed.
  bool toastShown(const std::string& text) {
    bool seen = false;
    return pump([&] {
      for (const auto& t : toasts()) seen = seen || t == text;
      return seen;
    });
  }
};

}  // namespace pelora::app::accounttest
