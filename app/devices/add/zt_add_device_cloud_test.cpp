// The add-device page's cloud way against the simulated cloud service and
// recorder through the real device SDK: logged out it asks for the account
// first; logged in the serial number is bound, the device's record fetched,
// the device logs in through the service's lookup and plays; a refused
// binding adds nothing, and a record the service does not list keeps the
// binding for the next reload.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/devices/add/testing/add_device_fixture.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/text/digest.h"
#include "platform/ui/controls/progress_hud.h"

namespace pelora::app {
namespace {

// Registered during static initialisation, so gtest sets this environment up once before any test
// in the file runs.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment(1.0));

// What the cloud login scene is in these tests.
class CloudLoginStandIn : public ui::ViewController {};

// Each test gets its own simulated cloud service and points the app's international cloud site at
// it, so the page's cloud requests reach the simulator.
class AddDeviceCloud : public AddDeviceFixture {
 protected:
  void SetUp() override {
    // The simulator starts before the base fixture's setup; if it is not ready, the fatal
    // assertion ends SetUp and the test body does not run.
    sim_ = std::make_unique<cloudtest::CloudServiceSim>();
    ASSERT_TRUE(sim_->ready()) << sim_->log();
    AddDeviceFixture::SetUp();
    // The page's route to cloud login opens an empty controller, which tests recognise by its
    // type.
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier("CloudLoginViewController"),
                           "CloudLoginViewController", [] { return std::make_shared<CloudLoginStandIn>(); });
    auto& storage = ZTAppStorage::sharedInstance();
    storage.writeAppModel(kAppModelInternational);
    ASSERT_TRUE(storage.writeCloudSiteURL(kAppModelInternational, sim_->url()));
    // Seeds the one account "ann", whose password is the same digest that logIn stores, so the two
    // match.
    ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + password() + R"("}]})"));
  }
  void TearDown() override {
    // Clears the stored user so the next test starts logged out.
    ZTAppStorage::sharedInstance().writeUserInfo(nullptr);
    AddDeviceFixture::TearDown();
  }
  static std::string password() { return platform::md5_hex("secret-1"); }
  // Writes only the local user record and sends no request to the service.
  void logIn() {
    auto user = std::make_shared<ZTUserInfoBean>();
    user->username = "ann";
    user->password = password();
    ZTAppStorage::sharedInstance().writeUserInfo(user);
  }
  // The service knows `sn` as the recorder, its ports forwarded as they are.
  void registerRecorder(const std::string& sn, const apitest::Recorder& rec) {
    // Example: HTTP port 8001 and simulator port 9000 give "np":"8001;9000;9000" against
    // "lp":"80;6060;7070". The SDK port is used for both of the last two entries.
    const std::string h = std::to_string(rec.http_port()), s = std::to_string(rec.sim.port);
    ASSERT_TRUE(sim_->configure(R"({"devices":{")" + sn + R"(":{"t":"NVR","pl":"http;sdk;live","lp":"80;6060;7070",
        "np":")" + h + ";" + s + ";" + s + R"(","ip":"127.0.0.1","li":"127.0.0.1","du":"admin","dp":")" +
                                apitest::kPasswordMd5 + R"(","sip":"127.0.0.1","os":"true"}}})"));
  }
  ZTAddDeviceViewController& cloudForm(const std::string& name, const std::string& serial) {
    auto& add = openAddPage();
    // A fresh add page opens on the P2P way with the cloud form showing.
    EXPECT_EQ(add.addDeviceMethodLabel->text(), "P2P");
    EXPECT_FALSE(add.cloudDeviceView->hidden());
    fill(*add.cloudDeviceNameTextField, name);
    fill(*add.QrCodeTextField, serial);
    return add;
  }
  // The service's requests in order, as "POST <t>" and "GET <path>".
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    const platform::Value all = sim_->requests();
    // A POST is named by its body's "t" field, as in "POST Register", and any other method by its
    // path. A reply that is not an array gives an empty list.
    if (const auto* list = all.array())
      for (const auto& r : *list)
        out.push_back(r["method"].to_string() == "POST" ? "POST " + r["body"]["t"].to_string()
                                                         : "GET " + r["path"].to_string());
    return out;
  }
  bool bound(const std::string& sn) {
    const platform::Value state = sim_->state();
    const auto* bindings = state["bindings"].dict();
    // True only when the simulator's state holds the serial under "bindings". A missing dictionary
    // counts as unbound.
    return bindings && bindings->count(sn);
  }

  std::unique_ptr<cloudtest::CloudServiceSim> sim_;
};

TEST_F(AddDeviceCloud, LoggedOutTheAccountIsAskedForFirst) {
  // Both buttons take the same logged-out path. Popping to the list between rounds makes cloudForm
  // open a new page.
  for (bool startLive : {false, true}) {
    SCOPED_TRACE(startLive ? "start live" : "save");
    auto& add = cloudForm("Yard", "SN-P2P-0");
    driver_.tap(startLive ? add.startCloudLiveButton.get() : add.saveButton.get());
    ASSERT_TRUE(pump([] { return !ui::AlertView::shown().empty(); }));
    EXPECT_TRUE(driver_.answer("是"));
    ASSERT_TRUE(pump([&] { return dynamic_cast<CloudLoginStandIn*>(nav_->top()) != nullptr; }));
    EXPECT_EQ(sim_->requestCount(), 0u) << "nothing reaches the service logged out";
    EXPECT_EQ(addEvents, 0);
    nav_->pop_to_root(false);
    driver_.advance(100);
  }
}

TEST_F(AddDeviceCloud, ASerialNumberIsBoundFetchedLoggedInThroughTheLookupAndPlays) {
  apitest::Recorder rec;
  ASSERT_TRUE(rec.ok());
  registerRecorder("SN-P2P-1", rec);
  logIn();
  auto& add = cloudForm("Yard", "SN-P2P-1");
  driver_.tap(add.startCloudLiveButton.get());
  ZTLiveViewController* live = nullptr;
  ASSERT_TRUE(pump([&] { return (live = dynamic_cast<ZTLiveViewController*>(nav_->top())) != nullptr; }))
      << ::testing::PrintToString(toasttest::newToastTexts()) << ::testing::PrintToString(requests());
  // "streams=4" means the live page opened the grid's four windows at the recorder.
  ASSERT_TRUE(pump([&] { return rec.sim.control("status").find("streams=4") != std::string::npos; }))
      << rec.sim.control("status");
  EXPECT_EQ(addEvents, 1);

  const auto seen = requests();
  const auto bind = std::find(seen.begin(), seen.end(), "POST Register");
  const auto fetch = std::find(seen.begin(), seen.end(), "GET /v2/m/wq-SN-P2P-1");
  ASSERT_NE(bind, seen.end()) << ::testing::PrintToString(seen);
  ASSERT_NE(fetch, seen.end()) << ::testing::PrintToString(seen);
  // Compares positions in the request list, so the binding must come before the record fetch.
  EXPECT_LT(bind - seen.begin(), fetch - seen.begin()) << "bound before the record is fetched";
  const platform::Value sent = sim_->requests();
  for (const auto& r : *sent.array())
    if (r["body"]["t"].to_string() == "Register") {
      EXPECT_EQ(r["body"]["cf"].to_string(), "false");
      EXPECT_EQ(r["body"]["sn"].to_string(), "SN-P2P-1");
      EXPECT_EQ(r["body"]["n2"].to_string(), "Yard");
    }

  const auto list = manager->deviceInfoList();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0]->cloudDeviceInfo());
  EXPECT_EQ(list[0]->cloudDeviceInfo()->serialNumber, "SN-P2P-1");
  EXPECT_TRUE(list[0]->isDeviceOnLine());
  std::map<ui::View*, int> frames;
  // Counting frames per view: four distinct keys mean each window received frames.
  live->frameSink = [&](ui::View& v, const uint8_t*, int, int) { ++frames[&v]; };
  EXPECT_TRUE(pump([&] { return frames.size() == 4; })) << frames.size();
  // Cleared before the pages close, because the sink captures the local map by reference.
  live->frameSink = nullptr;
  closeLivePages(rec.sim);
}

TEST_F(AddDeviceCloud, ARefusedBindingAddsNothingAndAnUnlistedRecordKeepsTheBinding) {
  logIn();
  // The first Register fails once with result 16, and the toast must carry that number.
  ASSERT_TRUE(sim_->configure(R"({"devices":{"SN-P2P-2":{"t":"IPC"}},
      "faults":[{"match":"Register","result":16,"times":1}]})"));
  auto& add = cloudForm("Yard", "SN-P2P-2");
  driver_.tap(add.saveButton.get());
  std::vector<std::string> seen;
  ASSERT_TRUE(pump([&] {
    for (auto& t : toasttest::newToastTexts()) seen.push_back(t);
    return !seen.empty();
  }));
  EXPECT_NE(seen[0].find("16"), std::string::npos) << seen[0];
  // Gives the loading indicator time to go before its absence is checked.
  driver_.advance(600);
  EXPECT_FALSE(ui::ProgressHud::visible());
  EXPECT_EQ(nav_->top(), &add);
  EXPECT_TRUE(manager->deviceInfoList().empty());
  EXPECT_EQ(addEvents, 0);
  EXPECT_FALSE(bound("SN-P2P-2"));

  // Bound, but the service's device query answers no record.
  ASSERT_TRUE(sim_->configure(R"({"faults":[{"match":"GET /v2/m","result":0,"times":1}]})"));
  // The first failure's toast covers the lower page, and a tap made while it is there would land
  // on it instead of the button.
  waitForToastsToGo();
  driver_.tap(add.saveButton.get());
  // Here the Register call succeeds, because its fault applied only once, and the failure comes
  // from the device query.
  const auto toasts = toastsUntil("添加失败");
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "添加失败"), toasts.end()) << ::testing::PrintToString(toasts);
  driver_.advance(600);
  EXPECT_FALSE(ui::ProgressHud::visible());
  // Nothing is added although the serial stays bound at the service.
  EXPECT_TRUE(manager->deviceInfoList().empty());
  EXPECT_EQ(addEvents, 0);
  EXPECT_TRUE(bound("SN-P2P-2")) << "the next cloud reload lists it";
}

}  // namespace
}  // namespace pelora::app
