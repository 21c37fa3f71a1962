// The LAN search page and the batch account page driven like a user, end to
// end, in network namespaces this test makes: the phone's namespace holds
// its LAN interface under an ordinary desktop name, and the search runs with
// its default settings (no interface named), as on a desktop; three
// device namespaces on one bridge each run the simulated WS-Discovery
// responder, the simulated recorder and its probe pages served by Python's
// http.server on port 80. The recorder at .10 refuses the batch's password;
// the phone's database holds .23 at port 8000.
//
// The whole test program enters the namespace first (the host-side test
// re-runs it under `unshare -n`), so the SDKs' threads, the global queue's
// workers and the discovery thread all live there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/devices/search/testing/search_lan_fixture.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::app {
namespace {

using namespace searchlan;

// The pages' driven clock is the process clock before the device libraries
// start, so their threads only ever read that one clock.
class DrivenClockFirst : public ::testing::Environment {
 public:
  void SetUp() override { DevicesPageFixture::sharedDriver(); }
};
const auto* const g_clock = ::testing::AddGlobalTestEnvironment(new DrivenClockFirst);
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment(1.0));

// ---- host side: enters the namespace ---------------------------------------

TEST(SearchPages, InsideTheirOwnNetworkNamespace) { runInsideNamespace("SearchLan*.*"); }

// ---- inside the namespace ----------------------------------------------------

TEST_F(SearchLan, FoundDevicesAreListedByAddressAndTheStoredOneIsMarked) {
  openSearch();
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{ip(9) + "(NVR)", ip(10) + "(NVR)", ip(23) + "(NVR)"}));
  ASSERT_EQ(search_->deviceInfoArray.size(), 3u);
  EXPECT_EQ(search_->deviceInfoArray[0]->deviceName, "NVR(9)");
  EXPECT_TRUE(search_->noDeviceLabel->hidden());
  const struct {
    int row;
    bool tickable;
    std::string result;
  } rows[] = {{0, true, ""}, {1, true, ""}, {2, false, "设备已添加"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    auto* cell = searchRow(r.row);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->selectButton->hidden(), !r.tickable);
    EXPECT_EQ(cell->deviceAddResult->text(), r.result);
    EXPECT_EQ(cell->deviceAddError->text(), "");
  }
  EXPECT_EQ(addTitle(), "批量添加");
  driver_.tap(search_->addDeviceButton.get());
  driver_.advance(50);
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"请选择通道"});
  EXPECT_EQ(top(), search_);
}

TEST_F(SearchLan, TicksSelectAllAndTheBatchCount) {
  openSearch();
  enum Step { kAll, kRow0, kRow1 };
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::string title;
    bool all;
    std::vector<std::string> batch;
  } cases[] = {
      {"select all leaves the stored one out", {kAll}, "批量添加(2)", true, {ip(9), ip(10)}},
      {"unticking one clears select all", {kAll, kRow0}, "批量添加(1)", false, {ip(10)}},
      {"ticking it again sets select all again", {kAll, kRow0, kRow0}, "批量添加(2)", true, {ip(10), ip(9)}},
      {"every other row by hand is not all", {kRow0, kRow1}, "批量添加(2)", false, {ip(9), ip(10)}},
      {"select all twice clears everything", {kAll, kAll}, "批量添加", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // From nothing ticked: select all off clears every tick.
    for (int i = 0; i < 2 && (search_->selectAllButton->selected() || !search_->checkArray.empty()); ++i)
      tapSelectAll();
    ASSERT_TRUE(search_->checkArray.empty());
    ASSERT_FALSE(search_->selectAllButton->selected());
    for (Step s : c.steps) {
      if (s == kAll) tapSelectAll();
      if (s == kRow0) tapRow(0);
      if (s == kRow1) tapRow(1);
    }
    EXPECT_EQ(addTitle(), c.title);
    EXPECT_EQ(search_->addDeviceButton->title(ui::kStateHighlighted), c.title);
    EXPECT_EQ(search_->selectAllButton->selected(), c.all);
    std::vector<std::string> batch;
    for (const auto& d : search_->checkArray) batch.push_back(d->ip);
    EXPECT_EQ(batch, c.batch);
    EXPECT_TRUE(searchRow(2)->selectButton->hidden());
  }
}

TEST_F(SearchLan, BatchAddsTheTickedDevicesAndEachRowShowsItsOutcome) {
  // The refusal's code as the login itself reports it.
  int32_t refusal = 0;
  {
    auto probe = std::make_shared<ZTDeviceInfoBean>();
    auto local = std::make_shared<ZTLocalDeviceInfoBean>();
    local->ip = ip(kRefusing);
    local->port = 80;
    local->deviceUserName = "admin";
    local->password = "840297";
    probe->setLocalDeviceInfo(local);
    ZTSDK::localLogin(probe);
    refusal = probe->lastErrorCode;
  }
  ASSERT_NE(refusal, 0);
  ASSERT_NE(refusal, 19) << "a time-out, not a refusal";

  int posted = 0;
  auto observer = platform::NotificationCenter::default_center().observe(
      kEventAddNewDevice, [&](const platform::Notification&) { ++posted; });

  openSearch();
  tapSelectAll();
  driver_.tap(search_->addDeviceButton.get());
  driver_.advance(400);
  auto* account = dynamic_cast<ZTDeviceAccountViewController*>(top());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->accountTextField->text(), "admin");
  EXPECT_EQ(account->passwordTextField->text(), "840297");
  EXPECT_TRUE(account->passwordTextField->secure());
  driver_.tap(account->showButton.get());
  EXPECT_FALSE(account->passwordTextField->secure());
  driver_.tap(account->showButton.get());
  EXPECT_TRUE(account->passwordTextField->secure());

  const struct {
    const char* what;
    std::string toast;
    std::vector<std::string> results;
    std::vector<std::string> errors;
  } batches[] = {
      {"defaults: .9 added, .10 refused",
       "1台成功，1台失败",
       {"设备已添加", "设备添加失败", "设备已添加"},
       {"", ZTCodeManager::errorStringByCode(refusal), ""}},
      // The same ticks again: .9 is listed now and refused as a duplicate.
      {"all failing",
       "0台成功，2台失败",
       {"设备添加失败", "设备添加失败", "设备已添加"},
       {ZTCodeManager::errorStringByCode(-1000), ZTCodeManager::errorStringByCode(refusal), ""}},
  };
  for (const auto& b : batches) {
    SCOPED_TRACE(b.what);
    if (top() == search_) {
      driver_.tap(search_->addDeviceButton.get());
      driver_.advance(400);
    }
    account = dynamic_cast<ZTDeviceAccountViewController*>(top());
    ASSERT_NE(account, nullptr);
    const int before = posted;
    driver_.tap(account->addButton.get());
    ASSERT_TRUE(advanceUntil([&] { return top() == search_ && searchDone(); }));
    driver_.advance(400);
    EXPECT_EQ(posted, before + 1);
    EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{b.toast});
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_NE(searchRow(i), nullptr);
      EXPECT_EQ(searchRow(i)->deviceAddResult->text(), b.results[i]);
      EXPECT_EQ(searchRow(i)->deviceAddError->text(), b.errors[i]);
    }
    // The selection stays as it was.
    EXPECT_EQ(search_->checkArray.size(), 2u);
    EXPECT_EQ(addTitle(), "批量添加(2)");
  }

  // .9 stored at port 80 under its found name with fluent streams, and listed.
  int stored9 = 0;
  for (const auto& row : localDao->allLocalDeviceInfoList()) {
    EXPECT_NE(row.ip, ip(kRefusing));
    if (row.ip != ip(9)) continue;
    ++stored9;
    EXPECT_EQ(row.deviceName, "NVR(9)");
    EXPECT_EQ(row.port, 80);
    EXPECT_EQ(row.deviceUserName, "admin");
    EXPECT_EQ(row.liveStreamType, 3);
    EXPECT_EQ(row.recordingStreamType, 3);
    EXPECT_EQ(row.DVRType, 1);
  }
  EXPECT_EQ(stored9, 1);
  driver_.tap(search_->leftBarButton.get());
  driver_.advance(400);
  ASSERT_EQ(top(), page_);
  EXPECT_FALSE(nav_->bar_hidden());
  std::vector<std::string> listed;
  for (int i = 0; i < page_->number_of_rows(*page_->deviceMangerTableView, 0); ++i)
    if (auto* r = row(i)) listed.push_back(r->dmLabel->text());
  EXPECT_EQ(listed, (std::vector<std::string>{"stored", "NVR(9)"}));
}

TEST_F(SearchLan, PullDownSearchesAfreshAndWithoutANetworkClosesThePage) {
  openSearch();
  tapSelectAll();
  tapRow(0);
  const auto before = search_->deviceInfoArray;
  search_->refreshHeader->begin_refreshing();
  ASSERT_TRUE(advanceUntil([&] { return searchDone() && !search_->refreshHeader->refreshing(); }));
  driver_.advance(100);
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{ip(9) + "(NVR)", ip(10) + "(NVR)", ip(23) + "(NVR)"}));
  EXPECT_TRUE(search_->checkArray.empty());
  EXPECT_FALSE(search_->selectAllButton->selected());
  EXPECT_EQ(addTitle(), "批量添加");
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(search_->deviceInfoArray[i], before[i]) << "a record of the previous search";
    EXPECT_FALSE(search_->deviceInfoArray[i]->isSelected);
    EXPECT_FALSE(searchRow(i)->selectButton->selected());
  }

  platform::Reachability::set_fake_status(0);
  search_->refreshHeader->begin_refreshing();
  driver_.advance(500);
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"网络不可用，请检查网络设置"});
  EXPECT_EQ(top(), page_);
  EXPECT_FALSE(ui::ProgressHud::visible());
}

// The page says it found nothing, and a pull-down that still finds nothing
// keeps saying so.
TEST_F(SearchLanEmpty, ASearchWithoutAnswersSaysNoDeviceWasFound) {
  openSearch();
  EXPECT_TRUE(rowTexts().empty());
  EXPECT_FALSE(search_->noDeviceLabel->hidden());
  EXPECT_EQ(search_->noDeviceLabel->text(), "未搜索到设备");
  search_->refreshHeader->begin_refreshing();
  driver_.advance(100);
  EXPECT_TRUE(search_->noDeviceLabel->hidden()) << "while searching again";
  ASSERT_TRUE(advanceUntil([&] { return searchDone() && !search_->refreshHeader->refreshing(); }));
  EXPECT_FALSE(search_->noDeviceLabel->hidden());
}

// A video management server at .30 on port 80, silent to the device
// library's login: the batch adds it as a VMS.
class SearchLanVms : public SearchLan {
 public:
  static constexpr int kServer = 30;
  static void SetUpTestSuite() {
    if (!inside()) return;
    lan_ = new SimLan(SimLan::Options{kInterface, false});
    if (!lan_->ok() || !lan_->AddHost(kServer, "[" + device("VMS") + "]")) return;
    lan_->Spawn(kServer,
                {"/usr/bin/python3", pelora::testing::source_dir() + "/tools/vms_sim/pelora-vms-sim", "--bind",
                 ip(kServer), "--port", "80", "--user", "admin", "--password", "840297"},
                "vms.log");
    ready_ = pelora::testing::wait_until([] { return accepts(ip(kServer), 80); }, std::chrono::seconds(30));
  }
};

TEST_F(SearchLanVms, AServerSilentToTheDeviceLibraryIsAddedAsAVms) {
  openSearch();
  EXPECT_EQ(rowTexts(), std::vector<std::string>{ip(kServer) + "(VMS)"});
  tapSelectAll();
  driver_.tap(search_->addDeviceButton.get());
  driver_.advance(400);
  auto* account = dynamic_cast<ZTDeviceAccountViewController*>(top());
  ASSERT_NE(account, nullptr);
  driver_.tap(account->addButton.get());
  ASSERT_TRUE(advanceUntil([&] { return top() == search_ && searchDone(); }, std::chrono::seconds(120)));
  driver_.advance(400);
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"1台成功，0台失败"});
  EXPECT_EQ(searchRow(0)->deviceAddResult->text(), "设备已添加");
  std::vector<ZTLocalDeviceInfoBean> servers;
  for (const auto& row : localDao->allLocalDeviceInfoList())
    if (row.ip == ip(kServer)) servers.push_back(row);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].DVRType, 2);
  EXPECT_EQ(servers[0].port, 80);
  EXPECT_EQ(servers[0].deviceName, "VMS(30)");
  const auto listed = manager->deviceInfoList();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[1]->userId2.load(), 0) << "logged in to the VMS";
}

}  // namespace
}  // namespace pelora::app
