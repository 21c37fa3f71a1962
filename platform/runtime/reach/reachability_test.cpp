/*
 * Tests Reachability against host trees built in temporary folders. build_host writes route tables
 * plus operstate, uevent and wireless entries for a list of interfaces, and status_of_host is
 * checked against a table of cases. The ReachabilityMonitor fixture owns a QCoreApplication and
 * processes its events so main-queue reports can be observed. It resets the host root and fake
 * status afterwards so later tests read the real host. Monitor tests cover the initial status,
 * rechecks from other threads, no post for an unchanged status, fake statuses, and reports dropped
 * for destroyed monitors.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/testing/test_support.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/reach/reachability.h"

namespace pelora::platform {
namespace {

// default_route_interfaces skips this as the header; the data lines below follow the same
// tab-separated column order.
const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// A host tree: interfaces with their kind and state, and which carry default routes.
struct Iface {
  std::string name;
  std::string kind;  // "wifi", "wwan", "wired"
  // Written to the operstate file. Only "up", "unknown" or an empty value make the interface
  // count.
  std::string operstate = "up";
  bool v4_default = false;
  bool v6_default = false;
};

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Removes proc and sys first, so files from a previous case never leak into the next one in the
// same folder.
void build_host(const std::string& root, const std::vector<Iface>& ifaces, bool v6_unreachable_on_lo = false) {
  std::filesystem::remove_all(root + "/proc");
  std::filesystem::remove_all(root + "/sys");
  std::string route = kRouteHeader;
  std::string v6;
  for (const Iface& i : ifaces) {
    const std::string dir = root + "/sys/class/net/" + i.name;
    write(dir + "/operstate", i.operstate + "\n");
    // Only "wwan" interfaces get DEVTYPE=wwan. A "wired" interface gets neither marker, so it
    // counts as 2 unless its name has a modem prefix.
    write(dir + "/uevent", i.kind == "wwan" ? "DEVTYPE=wwan\nINTERFACE=" + i.name + "\n" : "INTERFACE=" + i.name + "\n");
    if (i.kind == "wifi") std::filesystem::create_directories(dir + "/wireless");
    // A subnet route, which is not a default route.
    route += i.name + "\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    // Destination and mask are all zero and the flags are 0003, which has the up bit and not the
    // reject bit, so the line is accepted as a default route.
    if (i.v4_default) route += i.name + "\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    if (i.v6_default) {
      // Ten fields in ipv6_route order. The flags 00450003 have the up bit set and the reject bit
      // clear, so the route counts.
      v6 += std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 fe800000000000000000000000000001 00000400 "
            "00000001 00000000 00450003 " + i.name + "\n";
    }
  }
  if (v6_unreachable_on_lo) {
    // Its flags 00200200 have the reject bit set and the up bit clear, so the route is dropped by
    // both flag tests as well as by the lo name.
    v6 += std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " + std::string(32, '0') +
          " ffffffff 00000001 00000000 00200200       lo\n";
  }
  write(root + "/proc/net/route", route);
  // Written even when empty; an empty ipv6_route simply yields no routes.
  write(root + "/proc/net/ipv6_route", v6);
}

TEST(Reachability, StatusFromInterfacesAndRoutes) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    std::vector<Iface> ifaces;
    bool v6_unreachable;
    int expect;
  };
  // "modem by driver name" has kind wired, so only the rmnet prefix marks it mobile, and operstate
  // "unknown" still counts as up. "dormant" is not an up state, so in the down Wi-Fi case the
  // modem behind it gives 1.
  const Case cases[] = {
      {"no interfaces", {}, false, 0},
      {"link without a default route", {{"eth0", "wired", "up", false, false}}, false, 0},
      {"wired default route", {{"eth0", "wired", "up", true, false}}, false, 2},
      {"Wi-Fi default route", {{"wlan0", "wifi", "up", true, false}}, false, 2},
      {"modem (DEVTYPE=wwan)", {{"wwp0s20", "wwan", "up", true, false}}, false, 1},
      {"modem by driver name", {{"rmnet_data0", "wired", "unknown", true, false}}, false, 1},
      {"Wi-Fi wins over a modem", {{"wwan0", "wwan", "up", true, false}, {"wlan0", "wifi", "up", true, false}}, false, 2},
      {"default route on a link that is down", {{"eth0", "wired", "down", true, false}}, false, 0},
      {"down Wi-Fi leaves the modem", {{"wlan0", "wifi", "dormant", true, false}, {"wwan0", "wwan", "up", true, false}},
       false, 1},
      {"IPv6-only Wi-Fi", {{"wlan0", "wifi", "up", false, true}}, false, 2},
      {"unreachable IPv6 default on lo", {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build_host(dir.path(), c.ifaces, c.v6_unreachable);
    EXPECT_EQ(Reachability::status_of_host(dir.path()), c.expect);
  }
  // Lines that do not read are skipped, not fatal.
  write(dir.path() + "/proc/net/route", std::string(kRouteHeader) + "eth0\t00000000\tzz\tnothex\n");
  write(dir.path() + "/proc/net/ipv6_route", "garbage\n");
  // The route line has four fields instead of eight and "garbage" has one, so both fail extraction
  // and are skipped, leaving no default route and status 0.
  EXPECT_EQ(Reachability::status_of_host(dir.path()), 0);
  // The real host's result cannot be known in advance, so only its range is checked.
  const int host = Reachability::status_of_host("");
  EXPECT_TRUE(host == 0 || host == 1 || host == 2);
}

class ReachabilityMonitor : public ::testing::Test {
 protected:
  // argc_ and argv_ are declared before app_, so they are built first; QCoreApplication keeps
  // referring to them for its whole life.
  ReachabilityMonitor() : app_(argc_, argv_) {}
  ~ReachabilityMonitor() override {
    // Clears the globals so the next test reads the real host with no fake.
    Reachability::set_host_root("");
    Reachability::set_fake_status(std::nullopt);
  }
  // Runs the main loop until `pred` holds (deadline 10 s).
  bool pump_until(const std::function<bool()>& pred) {
    // Each try processes pending events before testing pred, so queued main-queue reports can run
    // in between.
    return testing::wait_until([&] {
      QCoreApplication::processEvents();
      return pred();
    });
  }
  int argc_ = 1;
  char name_[16] = "reach_test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
};

TEST_F(ReachabilityMonitor, ChangesArePostedToTheMainLoop) {
  testing::TempDir dir;
  build_host(dir.path(), {{"wlan0", "wifi", "up", true, false}});
  Reachability::set_host_root(dir.path());
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  // Records the thread of each call, to show that reports run on the test's main thread.
  Reachability r([&](int s) {
    seen.push_back(s);
    threads.push_back(std::this_thread::get_id());
  });
  std::vector<int> notified;
  Observation obs = NotificationCenter::default_center().observe(kReachabilityChangedNotification,
                                                                  [&](const Notification& n) {
    // The notification's object is the monitor's own address, taken from State::owner.
    EXPECT_EQ(std::any_cast<Reachability*>(n.object), &r);
    ASSERT_NE(n.info<int>("status"), nullptr);
    notified.push_back(*n.info<int>("status"));
  });
  EXPECT_EQ(r.status(), 2);  // the first status at once, without a call
  // Wi-Fi goes away, a modem takes over; the recheck comes from another thread.
  build_host(dir.path(), {{"wwan0", "wwan", "up", true, false}});
  // The recheck runs on another thread and is joined, so the change has been read but its report
  // is still queued.
  std::thread([&] { r.recheck(); }).join();
  EXPECT_TRUE(seen.empty());  // never inline
  ASSERT_TRUE(pump_until([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  EXPECT_EQ(r.status(), 1);
  // No change, no post.
  r.recheck();
  // The recheck just above saw the same modem tree and posted nothing. Emptying the tree removes
  // every default route, so the next recheck reports 0.
  build_host(dir.path(), {});
  r.recheck();
  ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
  // Reports arrive in order: the modem's 1, then 0 for the empty tree.
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
  EXPECT_EQ(notified, seen);  // the notification follows each report
}

TEST_F(ReachabilityMonitor, FakeStatusReachesReadersAndMonitors) {
  std::vector<int> seen;
  Reachability r([&](int s) { seen.push_back(s); });
  const int host = r.status();
  // Picks a value that differs from the host's, so setting the fake is sure to be a change.
  const int other = host == 2 ? 0 : 2;
  Reachability::set_fake_status(other);
  EXPECT_EQ(Reachability::current_status(), other);
  ASSERT_TRUE(pump_until([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], other);
  // 1 differs from other (0 or 2), so a second report follows.
  Reachability::set_fake_status(1);
  ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1], 1);
  Reachability::set_fake_status(std::nullopt);
  // With the fake cleared, readers get the real host's status again.
  EXPECT_EQ(Reachability::current_status(), Reachability::status_of_host(""));
}

TEST_F(ReachabilityMonitor, AChangeQueuedForAMonitorGoneIsDropped) {
  int calls = 0;
  {
    // Counts any report that gets delivered.
    Reachability r([&](int) { ++calls; });
    // A status other than the current one queues a report; the monitor is destroyed before the
    // loop can run it.
    Reachability::set_fake_status(r.status() == 2 ? 0 : 2);
  }  // destroyed with its change still queued
  // Several passes give queued main-queue tasks a chance to run. The dropped report leaves calls
  // at 0.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace pelora::platform
