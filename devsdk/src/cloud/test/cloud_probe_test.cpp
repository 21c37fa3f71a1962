// The probe of a device's web server: nginx serves the version page and the
// port list; silent and missing servers fall back on the port numbers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/test/cloud_peers.h"

namespace {

using namespace std::chrono_literals;
using pelora::cloudtest::LogCapture;
using pelora::cloudtest::Nginx;
using pelora::cloudtest::SilentListener;
using pelora::testing::wait_until;

// Every output is filled with this value first, so an unwritten value can be told apart from a
// written one.
constexpr int32_t kKeep = -7;  // what the caller had in its table and NAT flag

const char kPorts[] = R"({"IPAddr":["127.0.0.1","127.0.1.1"],"HTTPPort":8081,"APPPort":"6061","LivePort":7071,
  "RTSPPort":555,"NATHTTPPort":18081,"NATAPPPort":16061,"NATLivePort":"17071","NATRTSPPort":10555})";

struct ProbeCase {
  const char* name;
  std::map<std::string, std::string> pages;
  uint32_t ret;
  // 0 for VMP-type devices and 1 for IPC, per the table below.
  uint32_t protocol;  // 99: not written
  int32_t nat;
  // Slots http, sdk, rtsp, live of the local and the NAT half.
  std::vector<int32_t> local;
  std::vector<int32_t> nat_ports;
  const char* log;
  int64_t log_code;
};

// Builds the version page. For example, version("IPC", "") gives {"DeviceType":"IPC"}, and
// version("") gives {"URL":"cgi/ports.json"}.
std::string version(const std::string& type, const std::string& url = "cgi/ports.json") {
  std::string v = "{";
  if (!type.empty()) v += "\"DeviceType\":\"" + type + "\"";
  if (!url.empty()) v += std::string(type.empty() ? "" : ",") + "\"URL\":\"" + url + "\"";
  return v + "}";
}

// Ordered http, sdk, rtsp, live: HTTPPort 8081, APPPort 6061, RTSPPort 555, LivePort 7071.
const std::vector<int32_t> kListed = {8081, 6061, 555, 7071};
const std::vector<int32_t> kListedNat = {18081, 16061, 10555, 17071};
const std::vector<int32_t> kUntouched = {kKeep, kKeep, kKeep, kKeep};

TEST(CloudProbe, PortListTable) {
  LogCapture log;
  // Each case expects the return, protocol and NAT flag plus the four local and NAT slots. A log
  // code of 603 appears alongside a return of 0 when a single port is missing. Null and object
  // addresses are skipped. A missing page falls back on the port number with protocol 2.
  const ProbeCase cases[] = {
      {"recorder", {{"Version.html", version("NVR")}, {"cgi/ports.json", kPorts}}, 0, 0, 0, kListed, kListedNat,
       nullptr, 0},
      {"camera", {{"Version.html", version("IPC")}, {"cgi/ports.json", kPorts}}, 0, 1, 0, kListed, kListedNat,
       nullptr, 0},
      {"hybrid recorder", {{"Version.html", version("HybridNVR")}, {"cgi/ports.json", kPorts}}, 0, 0, 0, kListed,
       kListedNat, nullptr, 0},
      {"IPC-B is no camera", {{"Version.html", version("IPC-B")}, {"cgi/ports.json", kPorts}}, 0, 0, 0, kListed,
       kListedNat, "unknown dev type IPC-B, assume VMP protocol", 0},
      {"no device type", {{"Version.html", version("")}, {"cgi/ports.json", kPorts}}, 0, 0, 0, kListed, kListedNat,
       "get item[DeviceType] failed, assume VMP protocol", 0},
      // Without a port-list path the well-known ports stand in.
      {"camera without path", {{"Version.html", version("IPC", "")}}, 0, 1, 0, {kKeep, 81, 554, 7070}, kUntouched,
       "get item[URL] failed", 1},
      {"recorder without path", {{"Version.html", version("NVR", "")}}, 0, 0, 0, {kKeep, 6060, 554, 7070},
       kUntouched, nullptr, 0},
      // The port list page is missing: the port number decides again.
      {"port list missing", {{"Version.html", version("IPC", "gone.json")}}, 0, 2, kKeep, {kKeep, 0, kKeep, kKeep},
       kUntouched, "get http msg failed, try as sdk port", 0},
      // Reached at an address the device does not list: behind NAT.
      {"behind NAT",
       {{"Version.html", version("NVR")}, {"cgi/ports.json", R"({"IPAddr":["127.0.1.1",7],"APPPort":6061})"}}, 0, 0,
       1, {kKeep, 6061, kKeep, kKeep}, kUntouched, "get item failed, port list[HTTPPort -7", 603},
      {"listed first, non-texts passed over",
       {{"Version.html", version("NVR")},
        {"cgi/ports.json", R"({"IPAddr":["127.0.0.1",null,{}],"HTTPPort":1,"APPPort":2,"LivePort":3,"RTSPPort":4,
          "NATHTTPPort":5,"NATAPPPort":6,"NATLivePort":7})"}},
       0, 0, 0, {1, 2, 4, 3}, {5, 6, kKeep, 7}, "NATRTSPPort -7]", 603},
      {"version page not JSON", {{"Version.html", "<html>hello</html>"}}, 602, 99, kKeep, kUntouched, kUntouched,
       "parse [<html>hello</html>] failed", 602},
      {"version page of two bytes", {{"Version.html", "{}"}}, 0, 2, 0, {kKeep, 0, 554, 7070}, kUntouched,
       "get http msg failed, guess sdk port from protocol 2", 0},
      {"port list not JSON", {{"Version.html", version("NVR")}, {"cgi/ports.json", "ports: none"}}, 602, 0, kKeep,
       kUntouched, kUntouched, "parse [ports: none] failed", 602},
      {"port list without IPAddr", {{"Version.html", version("NVR")}, {"cgi/ports.json", R"({"HTTPPort":1})"}}, 603,
       0, kKeep, kUntouched, kUntouched, "get item IPAddr failed", 603},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log lets code_of see only this case's lines.
    log.clear();
    // A new nginx per case, on a new port.
    Nginx web(c.pages);
    ASSERT_TRUE(web.ok()) << web.error_log();
    uint32_t protocol = 99;
    int32_t nat = kKeep;
    SDK_CLOUD_PORTS_S ports;
    for (auto& v : ports.alLocal) v = kKeep;
    for (auto& v : ports.alNat) v = kKeep;
    EXPECT_EQ(SDK_CLOUD_GetPortList("127.0.0.1", web.port(), &protocol, &nat, &ports), c.ret) << log.all();
    EXPECT_EQ(protocol, c.protocol);
    EXPECT_EQ(nat, c.nat);
    // A sdk slot of 0 in the table stands for the HTTP port the probe used.
    std::vector<int32_t> want_local = c.local;
    if (want_local[1] == 0) want_local[1] = web.port();
    // Slots 0, 2, 3 and 6 are http, sdk, rtsp and live, in the table's order.
    EXPECT_EQ((std::vector<int32_t>{ports.alLocal[0], ports.alLocal[2], ports.alLocal[3], ports.alLocal[6]}),
              want_local);
    EXPECT_EQ((std::vector<int32_t>{ports.alNat[0], ports.alNat[2], ports.alNat[3], ports.alNat[6]}), c.nat_ports);
    // The probe must leave every other slot untouched on both halves.
    for (int slot : {1, 4, 5, 7, 8}) {
      EXPECT_EQ(ports.alLocal[slot], kKeep);
      EXPECT_EQ(ports.alNat[slot], kKeep);
    }
    if (c.log != nullptr) {
      EXPECT_EQ(log.code_of(c.log), c.log_code) << log.all();
    }
  }
}

TEST(CloudProbe, ProtocolAloneAndItsPath) {
  Nginx web(pelora::cloudtest::Pages{{"Version.html", version("IPC", "a/b.json")}});
  ASSERT_TRUE(web.ok()) << web.error_log();
  uint32_t protocol = 99;
  char path[128] = "";
  // The URL from the version page is copied into path.
  EXPECT_EQ(SDK_CLOUD_GetProtocol("127.0.0.1", web.port(), &protocol, path), 0u);
  EXPECT_EQ(protocol, 1u);
  EXPECT_STREQ(path, "a/b.json");
  protocol = 99;
  // A null path is accepted and the protocol is still set.
  EXPECT_EQ(SDK_CLOUD_GetProtocol("127.0.0.1", web.port(), &protocol, nullptr), 0u);
  EXPECT_EQ(protocol, 1u);
}

// A silent web server: the version page waits 5 s of the driven clock, then
// the port decides. Ports 81 and 6060 are the well-known ones, so those
// cases run where the test owns every port: a network namespace of its own.
struct FallbackCase {
  // 0 lets the listener pick its port.
  uint16_t port;
  uint32_t protocol;
  // 0 means the sdk slot should hold the listener's port.
  int32_t sdk;
};

void probe_silent_server(const FallbackCase& c) {
  SCOPED_TRACE(c.port);
  pelora::ManualClock clock;
  pelora::ScopedClock use(clock);
  SilentListener silent(c.port);
  ASSERT_TRUE(silent.ok());
  const uint16_t port = silent.port();
  std::atomic<bool> done{false};
  uint32_t protocol = 99;
  int32_t nat = kKeep;
  // Zeroed here, because the ports not checked below do not matter.
  SDK_CLOUD_PORTS_S ports{};
  uint32_t ret = 99;
  std::thread prober([&] {
    ret = SDK_CLOUD_GetPortList("127.0.0.1", port, &protocol, &nat, &ports);
    done = true;
  });
  // Waiting for the request makes sure the probe's 5 s wait has begun before the clock moves.
  ASSERT_TRUE(wait_until([&] { return silent.received("GET /Version.html"); }, 10s));
  // 4000 ms is still short of 5000, so the probe must not finish within 2.5 s of real time.
  clock.advance(4000);
  EXPECT_FALSE(wait_until([&] { return done.load(); }, 2500ms)) << "gave up before 5 s";
  // 4000 + 1000 = 5000 reaches the limit, so the probe gives up and falls back.
  clock.advance(1000);
  EXPECT_TRUE(wait_until([&] { return done.load(); }, 10s));
  prober.join();
  EXPECT_EQ(ret, 0u);
  EXPECT_EQ(protocol, c.protocol);
  EXPECT_EQ(nat, 0);
  EXPECT_EQ(ports.alLocal[SDK_CLOUD_PORT_SDK], c.sdk == 0 ? port : c.sdk);
  EXPECT_EQ(ports.alLocal[SDK_CLOUD_PORT_RTSP], 554);
  EXPECT_EQ(ports.alLocal[SDK_CLOUD_PORT_LIVE], 7070);
}

// A random port decides nothing, so the protocol is 2 and the sdk slot holds that port.
TEST(CloudProbe, SilentServerOnAnyOtherPortIsUndecided) { probe_silent_server({0, 2, 0}); }

TEST(CloudProbe, SilentServersOnWellKnownPortsInANamespace) {
  pelora::testing::NetNamespace ns("cloud-probe");
  if (!ns.ok()) GTEST_SKIP() << ns.why();
  std::string out;
  // Runs this binary's InsideNamespace test inside the namespace, with the variable set.
  const int rc = ns.run_self("CloudProbe.InsideNamespace", "CLOUD_PROBE_INNER", &out);
  EXPECT_EQ(rc, 0) << out;
  // Exactly one test must pass and none be skipped, which proves that the inner cases really ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

TEST(CloudProbe, InsideNamespace) {
  if (!std::getenv("CLOUD_PROBE_INNER")) GTEST_SKIP() << "runs inside the namespace of SilentServersOnWellKnownPortsInANamespace";
  // 81 gives protocol 1 and 6060 gives 0, matching the table's well-known ports; 8000 stays
  // undecided.
  const FallbackCase cases[] = {{81, 1, 81}, {6060, 0, 6060}, {8000, 2, 8000}};
  for (const FallbackCase& c : cases) probe_silent_server(c);
}

}  // namespace
