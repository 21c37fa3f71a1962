// The store version check against the simulated store lookup: the compare
// rule, the address by language, the check behind a cheap shared instance,
// the change notification, and the update alert.
#include "app/foundation/version/zt_version_check_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>

#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/http/http_client.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/testing/driver.h"

namespace pelora::app {
namespace {

// Each row traces isNewerVersion. "1.a" against "1.1" is newer because the letter component reads
// as 0. "" against "1" is newer because "" is one empty component. "9" against "10.0" compares
// only 9 with 10.
TEST(VersionCompare, DottedComponentsAsIntegersOverTheShorterCount) {
  const struct {
    const char* running;
    const char* store;
    bool newer;
  } cases[] = {
      {"1.2.3", "1.2.4", true}, {"1.3", "1.2.9", false}, {"1.2", "1.2.1", false}, {"2.0.0", "2.0.0", false},
      {"1.a", "1.0", false},    {"1.0", "1.a", false},   {"1.a", "1.1", true},    {"1.10", "1.9", false},
      {"1.9", "1.10", true},    {"", "1", true},         {"9", "10.0", true},
  };
  // Streaming both versions into the failure message names the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(ZTVersionCheckUtil::isNewerVersion(c.running, c.store), c.newer) << c.running << " vs " << c.store;
  }
}

// Runs against the cloud service simulator. The suite setup writes an Info.plist whose short
// version string is 1.2.3, the running version for every check below.
class VersionCheckTest : public cloudtest::CloudServiceSuite {
 protected:
  static void SetUpTestSuite() {
    CloudServiceSuite::SetUpTestSuite();
    std::ofstream(root_->bundle() + "/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>1.2.3</string></dict></plist>)";
  }
  void SetUp() override {
    CloudServiceSuite::SetUp();
    // Each test starts from store id 42 on the simulator, even after an earlier test changed the
    // configuration.
    useStore("42", sim_->port());
  }

  // Both addresses go to the same simulator and differ only in path, so the recorded request path
  // shows which store was chosen.
  static void useStore(const std::string& id, uint16_t port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ZTVersionCheckUtil::setStoreConfiguration(id, base + "/cn/lookup?id=", base + "/lookup?id=");
  }
  // The simulator answers id 42 with this version and a fixed page address and release notes,
  // which the tests compare against.
  static void storeVersion(const std::string& version) {
    ASSERT_TRUE(sim_->configure(R"({"store":{"id":"42","version":")" + version +
                                R"(","trackViewUrl":"https://store.invalid/app/42","releaseNotes":"Faster live view"}})"));
  }
  // Yields the path of each request the simulator recorded, in order, or an empty list when
  // nothing was recorded.
  static std::vector<std::string> lookups() {
    std::vector<std::string> out;
    const platform::Value all = sim_->requests();
    if (all.array())
      for (const auto& e : *all.array()) out.push_back(e["path"].to_string());
    return out;
  }
};

TEST_F(VersionCheckTest, SharedInstanceAnswersAtOnceAndTellsWhenTheFlagChanges) {
  storeVersion("1.2.4");
  platform::set_preferred_languages({"zh-Hans-CN"});
  int told = 0;
  auto observation = platform::NotificationCenter::default_center().observe(
      kNotificationZTVersionCheckChanged, [&](const platform::Notification&) { ++told; });
  const size_t before = lookups().size();
  {
    // The check waits on the held global queue: the caller does not.
    platform::ScopedHeldGlobalQueue held;
    // While the global queue is held, the queued check cannot run. The flag is still false and no
    // request was made until run_global_queue runs it.
    ZTVersionCheckUtil& util = ZTVersionCheckUtil::sharedInstance();
    EXPECT_FALSE(util.hasNewVersion());
    EXPECT_EQ(lookups().size(), before);
    EXPECT_GE(platform::run_global_queue(), 1u);
    EXPECT_TRUE(util.hasNewVersion());
  }
  // The same object each time, and no second check: the request count grows by one only.
  EXPECT_EQ(&ZTVersionCheckUtil::sharedInstance(), &ZTVersionCheckUtil::sharedInstance());
  // setAnswer only queued the post, so nothing has been told before the main queue drains.
  EXPECT_EQ(told, 0);  // told on the main queue
  platform::drain_main_queue();
  // Exactly one notification: the reset to (false, false) changed nothing, and the final (true,
  // true) changed both flags but posts once.
  EXPECT_EQ(told, 1);
  ASSERT_EQ(lookups().size(), before + 1);
  // The language "zh-Hans-CN" contains "zh-Hans", so the Chinese path was asked.
  EXPECT_EQ(lookups().back(), "/cn/lookup");  // the Chinese store for zh-Hans
  EXPECT_EQ(ZTVersionCheckUtil::sharedInstance().trackViewURL(), "https://store.invalid/app/42");
}

TEST_F(VersionCheckTest, NoNewerVersionNoNetworkNoStoreOrNoAnswer) {
  platform::set_preferred_languages({"en-GB"});
  storeVersion("1.2.9");
  const size_t before = lookups().size();
  {
    // A local instance runs the check synchronously on the test thread, apart from the shared one.
    ZTVersionCheckUtil util;
    util.checkVersion();
    EXPECT_TRUE(util.hasNewVersion());
    EXPECT_EQ(lookups().back(), "/lookup");
    EXPECT_EQ(util.releaseNotes(), "Faster live view");
    EXPECT_TRUE(util.storeAnswered());
    // Against the running 1.2.3, "1.2" is equal over two components, so it is not newer but still
    // an answer.
    storeVersion("1.2");  // only the first two components count
    util.checkVersion();
    EXPECT_FALSE(util.hasNewVersion());
    EXPECT_TRUE(util.storeAnswered());  // known to be up to date
  }
  const size_t asked = lookups().size();
  EXPECT_EQ(asked, before + 2);
  storeVersion("2.0");

  // With reachability faked off, the check is expected to stop before asking and leave the answer
  // unknown.
  platform::Reachability::set_fake_status(platform::kNotReachable);
  ZTVersionCheckUtil offline;
  offline.checkVersion();
  EXPECT_FALSE(offline.hasNewVersion());
  EXPECT_FALSE(offline.storeAnswered());  // not known, not "up to date"
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);

  // An empty identifier stops the check before the network, and the request count confirms neither
  // case asked.
  useStore("", sim_->port());
  ZTVersionCheckUtil noStore;
  noStore.checkVersion();
  EXPECT_FALSE(noStore.hasNewVersion());
  EXPECT_FALSE(noStore.storeAnswered());
  EXPECT_EQ(lookups().size(), asked);  // neither asked

  // The simulator has no record for 43, so the reply holds no usable result.
  useStore("43", sim_->port());  // the store does not know this app
  ZTVersionCheckUtil unknown;
  unknown.checkVersion();
  EXPECT_FALSE(unknown.hasNewVersion());
  EXPECT_FALSE(unknown.storeAnswered());

  // Nothing listens on a fresh free port, so the request fails and no page address is stored.
  useStore("42", testing::free_port(SOCK_STREAM));  // refused
  ZTVersionCheckUtil refused;
  refused.checkVersion();
  EXPECT_FALSE(refused.hasNewVersion());
  EXPECT_FALSE(refused.storeAnswered());
  EXPECT_EQ(refused.trackViewURL(), "");
}

TEST_F(VersionCheckTest, TheUpdateAlertShowsTheNotes) {
  storeVersion("1.3.0");
  ui::Driver driver;
  ZTVersionCheckUtil util;
  util.checkVersion();
  ASSERT_TRUE(util.hasNewVersion());
  util.alertNewVersionDetail();
  driver.settle();
  ASSERT_NE(util.alertView(), nullptr);
  EXPECT_TRUE(util.alertView()->visible());
  EXPECT_EQ(util.alertView()->title(), platform::localized("版本更新"));
  EXPECT_EQ(util.alertView()->message(), "Faster live view");
  ASSERT_EQ(util.alertView()->number_of_buttons(), 2);
  EXPECT_EQ(util.alertView()->button_title(0), platform::localized("下次更新"));
  EXPECT_EQ(util.alertView()->button_title(1), platform::localized("访问Store"));
  // Answering the cancel button hides the alert and, being index 0, opens nothing.
  EXPECT_TRUE(driver.answer(platform::localized("下次更新")));
  driver.settle();
  EXPECT_FALSE(util.alertView()->visible());
}

}  // namespace
}  // namespace pelora::app
