// The VMS records' on-line answers and descriptions, and the registries:
// servers kept apart, nil ignored, and walks racing a server's replacement.
#include "app/foundation/vms/zt_in_vms_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/foundation/storage/zt_app_storage.h"

namespace pelora::app {
namespace {

// Builds a channel with only server key, ID and name set; the other fields stay 0.
ZTInVmsChannelInfoRef channel(const std::string& server, int32_t id, const std::string& name) {
  auto c = std::make_shared<ZTInVmsChannelInfoBean>();
  c->vmsDeviceId = server;
  c->chlId = id;
  c->chlName = name;
  return c;
}

class VmsRecords : public ::testing::Test {
 protected:
  // Resets the stored network status to -1, which the on-line tests treat as up, so later tests do
  // not inherit an offline state.
  void TearDown() override { ZTAppStorage::sharedInstance().setNetworkStatus(-1); }
};

// A network status of 0 alone turns both records off, and a server status other than 1 does too,
// whatever the network.
TEST_F(VmsRecords, OnlineNeedsTheNetworkAndTheServersStatus) {
  const struct {
    int32_t network, stat;
    bool online;
  } cases[] = {{-1, 1, true}, {2, 1, true}, {1, 1, true}, {0, 1, false}, {2, 0, false}, {2, 2, false}};
  for (const auto& c : cases) {
    ZTAppStorage::sharedInstance().setNetworkStatus(c.network);
    ZTInVmsDeviceInfoBean d;
    d.devStat = c.stat;
    ZTInVmsChannelInfoBean ch;
    ch.chlStat = c.stat;
    EXPECT_EQ(d.isOnline(), c.online) << c.network << "/" << c.stat;
    EXPECT_EQ(ch.isOnline(), c.online) << c.network << "/" << c.stat;
  }
}

TEST_F(VmsRecords, Descriptions) {
  // Aggregate order is server key, name, parent ID, then org ID.
  ZTInVmsOrganizationBean o{"7", "Head office", 0, 1};
  EXPECT_EQ(o.description(), "own:7 orgName:Head office parentOrgId:0 orgId1");
  ZTInVmsDeviceInfoBean d;
  d.vmsdeviceId = "7";
  d.devName = "Gate";
  d.devId = 10;
  d.orgId = 2;
  EXPECT_EQ(d.description(), "own:7 name:Gate id:10 orgId:2");
  auto c = channel("7", 100, "Gate cam");
  c->devId = 10;
  c->chlIndex = 1;
  EXPECT_EQ(c->description(), "own:7 devId:10 chlName:Gate cam chlId:100 chlIndex:1 orgId:0");
  // A default record has both texts absent, so each prints "(null)".
  EXPECT_EQ(ZTInVmsOrganizationBean{}.description(), "own:(null) orgName:(null) parentOrgId:0 orgId0");
}

// Keys compare as whole text, so server "7" never matches records of server "70".
TEST(VmsRegistries, ServersStayApart) {
  ZTInVmsChannelInfoManager m;
  const std::vector<ZTInVmsChannelInfoRef> a{channel("7", 100, "a100"), channel("7", 101, "a101")};
  const std::vector<ZTInVmsChannelInfoRef> b{channel("70", 200, "b200"), channel("70", 100, "b100")};
  m.addInVmsChannelFromArray(&a);
  m.addInVmsChannelFromArray(&b);
  // A null array and a null record are both ignored, so the count stays 4.
  m.addInVmsChannelFromArray(nullptr);
  m.addInVmsChannel(nullptr);
  ASSERT_EQ(m.inVmsChannelInfoBeanList().size(), 4u);

  // Channel ID 100 exists on both servers, and the server key picks the right one.
  EXPECT_EQ(m.inVmsChannelInfoBeanByVmsDeviceId("70", 100)->chlName, "b100");
  EXPECT_EQ(m.inVmsChannelInfoBeanByVmsDeviceId("7", 100)->chlName, "a100");
  EXPECT_EQ(m.inVmsChannelInfoBeanByVmsDeviceId("7", 200), nullptr) << "an ID of another server";
  // Vectors of shared_ptr compare by pointer, so this checks the same objects in insertion order.
  EXPECT_EQ(m.inVmsChannelInfoBeanListByVmsDeviceId("7"), a);

  m.deleteInVmsChannelInfoBeanListByVmsDeviceId("7");
  EXPECT_EQ(m.inVmsChannelInfoBeanList(), b);
  EXPECT_TRUE(m.inVmsChannelInfoBeanListByVmsDeviceId("7").empty());

  // The other two registries follow the same pattern with their own keys.
  ZTInVmsDeviceInfoManager devices;
  auto d = std::make_shared<ZTInVmsDeviceInfoBean>();
  d->vmsdeviceId = "7";
  d->devId = 10;
  devices.addInVmsDevice(d);
  EXPECT_EQ(devices.inVmsDeviceInfoBeanByVmsDeviceId("7", 10), d);
  // Deleting a server with no records leaves the other server's record in place.
  devices.deleteInVmsDeviceInfoBeanListByVmsDeviceId("70");
  EXPECT_EQ(devices.inVmsdeviceInfoBeanList().size(), 1u);
  ZTInVmsOrganizationInfoBeanManager orgs;
  auto o = std::make_shared<ZTInVmsOrganizationBean>(ZTInVmsOrganizationBean{"7", "Head", 0, 1});
  orgs.addInVmsOrganization(o);
  EXPECT_EQ(orgs.inVmsOrganizationInfoBeanByVmsDeviceId("7", 1), o);
  EXPECT_EQ(orgs.inVmsOrganizationInfoBeanByVmsDeviceId("7", 2), nullptr);
}

// A login task replaces a server's channels (delete, then add the new
// answer) while a camera tree walks them: every walk sees the whole old
// list, the whole new one or none of that server's, never a part.
TEST(VmsRegistries, WalksNeverSeeAHalfReplacedServer) {
  // The reader counts a walk as torn when it sees a non-empty list of the wrong size, or channels
  // from two generations, since each channel's name carries its generation.
  ZTInVmsChannelInfoManager m;
  constexpr int kChannels = 16;
  auto generation = [](int g) {
    std::vector<ZTInVmsChannelInfoRef> list;
    for (int i = 0; i < kChannels; ++i) list.push_back(channel("7", i, "g" + std::to_string(g)));
    return list;
  };
  // Server "8" is never replaced, and lostOther catches any walk where its sixteen records were
  // not all present.
  const auto other = generation(-1);
  for (auto& c : other) c->vmsDeviceId = "8";
  m.addInVmsChannelFromArray(&other);
  const auto first = generation(0);
  m.addInVmsChannelFromArray(&first);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, walks{0}, lostOther{0};
  std::thread reader([&] {
    while (!stop) {
      const auto seen = m.inVmsChannelInfoBeanListByVmsDeviceId("7");
      // Delete and add are two separately locked steps, so an empty list between them is allowed;
      // only a partial list counts as torn.
      if (!seen.empty() && static_cast<int>(seen.size()) != kChannels) ++torn;
      for (const auto& c : seen)
        if (c->chlName != seen.front()->chlName) ++torn;
      if (m.inVmsChannelInfoBeanListByVmsDeviceId("8").size() != static_cast<size_t>(kChannels)) ++lostOther;
      ++walks;
    }
  });
  // Replaces until the reader has walked often enough (bounded in time).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Runs at least 2000 generations and at least 200 reader walks, but stops at the 30 s deadline
  // either way.
  for (int g = 1; (g <= 2000 || walks < 200) && std::chrono::steady_clock::now() < deadline; ++g) {
    const auto next = generation(g);
    m.deleteInVmsChannelInfoBeanListByVmsDeviceId("7");
    m.addInVmsChannelFromArray(&next);
  }
  EXPECT_GE(walks, 200);
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(lostOther, 0);
  // At the end, sixteen channels of server "8" plus sixteen of the last generation remain.
  EXPECT_EQ(m.inVmsChannelInfoBeanList().size(), 2u * kChannels);
}

}  // namespace
}  // namespace pelora::app
