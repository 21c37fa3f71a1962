// Port lists, the DDNS lookup against the simulated cloud service and the
// cloud account lookup against nginx.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/test/cloud_peers.h"

namespace {

using pelora::cloudtest::CloudSim;
using pelora::cloudtest::LogCapture;
using pelora::cloudtest::Nginx;

// Copy a port table into a vector for comparison; each table has nine slots.
std::vector<int32_t> local_of(const SDK_CLOUD_PORTS_S& p) { return {std::begin(p.alLocal), std::end(p.alLocal)}; }
std::vector<int32_t> nat_of(const SDK_CLOUD_PORTS_S& p) { return {std::begin(p.alNat), std::end(p.alNat)}; }

// Names are matched without regard to case and only "stun_tunnel" reaches slot 8; anything else,
// the hyphenated form, the empty name and null included, gives 9, the number of slots.
TEST(CloudPorts, PortIndexTable) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"http", 0}, {"HTTPS", 1}, {"Sdk", 2},   {"rtsp", 3},        {"service", 4},   {"replay", 5},
      {"live", 6}, {"stun", 7},  {"STUN_TUNNEL", 8}, {"stun-tunnel", 9}, {"", 9}, {"httpx", 9},
  };
  for (const auto& [name, slot] : cases) EXPECT_EQ(SDK_CLOUD_GetPortIndex(name), slot) << name;
  EXPECT_EQ(SDK_CLOUD_GetPortIndex(nullptr), 9u);
}

// Each name is paired with the next non-empty item of the local and of the NAT list. On success
// every slot not named is zeroed; on 604 nothing is written, so the check happens before any slot
// is filled.
TEST(CloudPorts, DecodeTable) {
  LogCapture log;
  struct Case {
    const char* names;
    const char* local;
    const char* nat;
    uint32_t ret;
    std::vector<int32_t> want_local;  // empty: the table is left untouched
    std::vector<int32_t> want_nat;
  };
  const Case cases[] = {
      {"http;sdk;rtsp", "80;6060;554", "8080;16060;1554", 0, {80, 0, 6060, 554, 0, 0, 0, 0, 0},
       {8080, 0, 16060, 1554, 0, 0, 0, 0, 0}},
      // The NAT list ends while rtsp is left.
      {"http;sdk;rtsp", "80;6060;554", "8080;16060", 604, {}, {}},
      // Unknown names are skipped with their ports; any case.
      {"HTTP;foo;sdk", "80;1;6060", "81;2;16060", 0, {80, 0, 6060, 0, 0, 0, 0, 0, 0},
       {81, 0, 16060, 0, 0, 0, 0, 0, 0}},
      // Empty items do not exist.
      {";;http;;;sdk;", ";;80;;6060", "81;;;16060;;", 0, {80, 0, 6060, 0, 0, 0, 0, 0, 0},
       {81, 0, 16060, 0, 0, 0, 0, 0, 0}},
      // Extra port items are ignored; a repeated name keeps its last ports.
      {"live;live", "1;2;3;4", "5;6;7", 0, {0, 0, 0, 0, 0, 0, 2, 0, 0}, {0, 0, 0, 0, 0, 0, 6, 0, 0}},
      // Leading digits only; none gives 0.
      {"stun;stun_tunnel;https", "3478x;abc;443", "-1;;0x10;9", 0, {0, 443, 0, 0, 0, 0, 0, 3478, 0},
       {0, 9, 0, 0, 0, 0, 0, -1, 0}},
      {"", "", "", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names) + " | " + c.local + " | " + c.nat);
    std::string names(c.names), local(c.local), nat(c.nat);
    // Every slot starts at -5 so an untouched table can be told apart from a zeroed one.
    SDK_CLOUD_PORTS_S ports;
    for (auto& v : ports.alLocal) v = -5;
    for (auto& v : ports.alNat) v = -5;
    EXPECT_EQ(SDK_CLOUD_DecodePortList(names.data(), local.data(), nat.data(), &ports), c.ret);
    if (c.want_local.empty()) {
      EXPECT_EQ(local_of(ports), std::vector<int32_t>(9, -5));
      EXPECT_EQ(nat_of(ports), std::vector<int32_t>(9, -5));
    } else {
      EXPECT_EQ(local_of(ports), c.want_local);
      EXPECT_EQ(nat_of(ports), c.want_nat);
    }
  }
  EXPECT_TRUE(log.has("unknown port[foo], ignore")) << log.all();
  // A null NAT list is refused with 4.
  char a[] = "http", b[] = "80";
  SDK_CLOUD_PORTS_S ports{};
  EXPECT_EQ(SDK_CLOUD_DecodePortList(a, b, nullptr, &ports), 4u);
}

// The registered devices of the simulated service.
const char kDevices[] = R"({"devices": {
  "my cam#1": {"data": {"pl": "http;sdk;rtsp;live", "lp": "80;6060;554;7070", "np": "8080;16060;1554;17070",
                        "ip": "127.0.0.1", "li": "127.0.0.1", "sn": "SN-0001"}},
  "text-result": {"result": 0, "result_as_text": true,
                  "data": {"pl": "http", "lp": "81", "np": "82", "ip": "127.0.0.1"}},
  "text-23": {"result": 23, "result_as_text": true},
  "service-error": {"result": 7},
  "no-data": {"result": 0},
  "no-result": {"raw": "{\"data\":{\"pl\":\"http\",\"lp\":\"80\",\"np\":\"80\"}}"},
  "two-bytes": {"raw": "[]"},
  "html": {"raw": "<html><body>Service unavailable</body></html>"},
  "server-error": {"status": 500, "data": {"pl": "http", "lp": "80", "np": "80"}},
  "no-nat-list": {"data": {"pl": "http", "lp": "80"}},
  "short-nat": {"data": {"pl": "http;sdk;rtsp", "lp": "80;6060;554", "np": "8080;16060",
                         "ip": "127.0.0.1", "sn": "SN-SHORT"}},
  "odd-members": {"data": {"pl": "http", "lp": "80", "np": "81", "ip": null, "li": 5, "sn": "SN-ODD"}},
  "0123456789012345678901234567890123456789012345678901234567890123": {"data": {"pl": "sdk", "lp": "6060", "np": "6061"}}
}})";

// log_code is the code the line must carry in the log.
struct DdnsCase {
  const char* name;
  uint32_t ret;
  const char* log;  // a line the lookup must have written
  int64_t log_code;
};

// Expected mapping: not registered or a text result of 23 give 606; an error result, no data or no
// result give 1; a non-200 status or a body of two bytes give 601; a body that is not JSON gives
// 602; a missing port list gives 603. No failure may write info.ip.
TEST(CloudDdns, RepliesOfTheSimulatedService) {
  LogCapture log;
  CloudSim sim(kDevices);
  ASSERT_TRUE(sim.ok());
  const DdnsCase cases[] = {
      {"not registered", 606, nullptr, 0},
      {"text-23", 606, nullptr, 0},
      {"service-error", 1, nullptr, 0},
      {"no-data", 1, nullptr, 0},
      {"no-result", 1, nullptr, 0},
      {"two-bytes", 601, "get nat info failed, respone 200", 601},
      {"server-error", 601, "get nat info failed, respone 500", 601},
      {"html", 602, "parse [<html><body>Service unavailable", 602},
      {"no-nat-list", 603, "item not exist, ports name", 603},
  };
  for (const DdnsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row so code_of only sees this lookup's lines.
    log.clear();
    SDK_CLOUD_DEV_INFO_S info{};
    snprintf(info.ip, sizeof(info.ip), "untouched");
    EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), c.name, &info), c.ret);
    EXPECT_STREQ(info.ip, "untouched");
    if (c.log != nullptr) {
      EXPECT_EQ(log.code_of(c.log), c.log_code) << log.all();
    }
  }
}

TEST(CloudDdns, FoundDeviceFillsPortsAndAddresses) {
  LogCapture log;
  CloudSim sim(kDevices);
  ASSERT_TRUE(sim.ok());
  SDK_CLOUD_DEV_INFO_S info{};
  snprintf(info.du, sizeof(info.du), "kept");
  ASSERT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), "my cam#1", &info), 0u) << log.all();
  EXPECT_EQ(local_of(info.ports), (std::vector<int32_t>{80, 0, 6060, 554, 0, 0, 7070, 0, 0}));
  EXPECT_EQ(nat_of(info.ports), (std::vector<int32_t>{8080, 0, 16060, 1554, 0, 0, 17070, 0, 0}));
  EXPECT_STREQ(info.ip, "127.0.0.1");
  EXPECT_STREQ(info.li, "127.0.0.1");
  EXPECT_STREQ(info.sn, "SN-0001");
  // Fields the reply does not carry keep their old text, so du must be the value set before the
  // call.
  EXPECT_STREQ(info.du, "kept");  // the DDNS reply carries no credentials
  // The service saw the encoded name in "n" and accepted the digest over it.
  const std::string seen = sim.requests();
  // The simulated service records the encoded name ("my cam#1" becomes "my+cam%231", as in the
  // encoder table) and the result it answered.
  EXPECT_NE(seen.find(R"("n":"my+cam%231","name":"my cam#1","result":0)"), std::string::npos) << seen;

  // A result sent as the text "0" is accepted like the number.
  SDK_CLOUD_DEV_INFO_S text{};
  EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), "text-result", &text), 0u);
  EXPECT_EQ(text.ports.alLocal[0], 81);
  EXPECT_EQ(text.ports.alNat[0], 82);
}

// The NAT list is one port short: decoding fails with 604 and the lists are logged, the ports stay
// zero, yet the lookup returns 0 and still copies the serial number.
TEST(CloudDdns, PortListsThatDoNotDecodeLeaveThePortsAndStillSucceed) {
  LogCapture log;
  CloudSim sim(kDevices);
  ASSERT_TRUE(sim.ok());
  SDK_CLOUD_DEV_INFO_S info{};
  EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), "short-nat", &info), 0u);
  EXPECT_EQ(local_of(info.ports), std::vector<int32_t>(9, 0));
  EXPECT_EQ(nat_of(info.ports), std::vector<int32_t>(9, 0));
  EXPECT_EQ(log.code_of("port decode failed, http;sdk;rtsp, 80;6060;554, 8080;16060"), 604) << log.all();
  EXPECT_STREQ(info.sn, "SN-SHORT");

  // JSON null copies as an empty text; a number where a text belongs leaves
  // the field as it was.
  SDK_CLOUD_DEV_INFO_S odd{};
  snprintf(odd.ip, sizeof(odd.ip), "old-ip");
  snprintf(odd.li, sizeof(odd.li), "old-li");
  EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), "odd-members", &odd), 0u);
  EXPECT_STREQ(odd.ip, "");
  EXPECT_STREQ(odd.li, "old-li");
  EXPECT_STREQ(odd.sn, "SN-ODD");
}

// The registered name is exactly 64 characters; the same name with six more characters still finds
// that device, so only the first 64 bytes are sent.
TEST(CloudDdns, LongNamesAreSentByTheirFirst64Bytes) {
  CloudSim sim(kDevices);
  ASSERT_TRUE(sim.ok());
  const std::string prefix = "0123456789012345678901234567890123456789012345678901234567890123";
  SDK_CLOUD_DEV_INFO_S info{};
  EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), (prefix + "456789").c_str(), &info), 0u);
  EXPECT_EQ(info.ports.alLocal[2], 6060);
  // A name long enough to overflow a fixed body when encoded still goes out
  // as a whole request the service can read.
  const std::string wide(64, '#');
  EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), wide.c_str(), &info), 606u);
}

// The service is started with a word the client does not use by default: the lookup gives 1 until
// the word is set, and the word is restored afterwards because the setting is shared. The service
// recorded result 3 for the refused request.
TEST(CloudDdns, ServiceWordIsASetting) {
  CloudSim sim(kDevices, {"--service-word", "otherword"});
  ASSERT_TRUE(sim.ok());
  char word[32];
  SDK_CLOUD_GetDDNSServiceWord(word, sizeof(word));
  EXPECT_STREQ(word, "zenddns");
  SDK_CLOUD_DEV_INFO_S info{};
  // The default word does not match this deployment: the service refuses.
  EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), "my cam#1", &info), 1u);
  ASSERT_EQ(SDK_CLOUD_SetDDNSServiceWord("otherword"), 0);
  EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), "my cam#1", &info), 0u);
  EXPECT_EQ(SDK_CLOUD_SetDDNSServiceWord("zenddns"), 0);
  EXPECT_NE(sim.requests().find(R"("result":3)"), std::string::npos) << sim.requests();
}

// A failed transfer (-1 from the HTTP layer) becomes 601 and is logged with that status.
TEST(CloudDdns, UnreachableServiceIs601) {
  LogCapture log;
  const uint16_t closed = pelora::testing::free_port(SOCK_STREAM);
  SDK_CLOUD_DEV_INFO_S info{};
  EXPECT_EQ(SDK_CLOUD_GetDDNSInfo(("http://127.0.0.1:" + std::to_string(closed)).c_str(), "x", &info), 601u);
  EXPECT_EQ(log.code_of("get nat info failed, respone -1"), 601) << log.all();
}

// The account reply carries a device password, which must never appear in the log.
const char kAccountReply[] = R"({"pl":"http;sdk;rtsp;live","lp":"80;6060;554;7070","np":"18080;16060;10554;17070",
  "ip":"127.0.0.1","li":"127.0.0.1","du":"admin","dp":"Dev!Pass-77","n":"front door","sn":"SN-ACC-9",
  "sip":"127.0.0.1","os":"true"})";

// Each test points the shared server URL at nginx and restores the old one afterwards; nginx
// answers only with the account's Basic credentials.
class CloudAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.ok()) << web_.error_log();
    SDK_CLOUD_GetServerURL(old_, sizeof(old_));
    ASSERT_EQ(SDK_CLOUD_SetServerURL(web_.base().c_str()), 0);
  }
  void TearDown() override { SDK_CLOUD_SetServerURL(old_); }

  LogCapture log_;
  // Pages are keyed by the device name as it appears in the request path, with the space in "front
  // door" encoded as '+'.
  Nginx web_{{{"m/front+door", kAccountReply},
               {"m/broken", "<html>dp=Dev!Pass-77</html>"},
               {"m/empty", "{}"},
               {"m/partial", R"({"pl":"sdk","lp":"6060","np":"6061","du":"u2"})"}},
              {{"alice@example.org", "acc0unt-pw"}}};
  char old_[64] = "";
};

TEST_F(CloudAccount, FillsEveryFieldOfTheRecord) {
  SDK_CLOUD_DEV_INFO_S info{};
  ASSERT_EQ(SDK_CLOUD_GetDevInfo("alice@example.org", "acc0unt-pw", "front door", &info), 0u) << log_.all();
  EXPECT_EQ(local_of(info.ports), (std::vector<int32_t>{80, 0, 6060, 554, 0, 0, 7070, 0, 0}));
  EXPECT_EQ(nat_of(info.ports), (std::vector<int32_t>{18080, 0, 16060, 10554, 0, 0, 17070, 0, 0}));
  EXPECT_STREQ(info.ip, "127.0.0.1");
  EXPECT_STREQ(info.li, "127.0.0.1");
  EXPECT_STREQ(info.du, "admin");
  EXPECT_STREQ(info.dp, "Dev!Pass-77");
  EXPECT_STREQ(info.n, "front door");
  EXPECT_STREQ(info.sn, "SN-ACC-9");
  EXPECT_STREQ(info.sip, "127.0.0.1");
  EXPECT_STREQ(info.os, "true");

  // A reply lacking members leaves those fields as they were.
  SDK_CLOUD_DEV_INFO_S partial = info;
  ASSERT_EQ(SDK_CLOUD_GetDevInfo("alice@example.org", "acc0unt-pw", "partial", &partial), 0u);
  EXPECT_STREQ(partial.du, "u2");
  EXPECT_STREQ(partial.dp, "Dev!Pass-77");
  EXPECT_EQ(partial.ports.alLocal[2], 6060);
  EXPECT_EQ(partial.ports.alLocal[0], 0);
}

// A wrong password (401), an unknown device (404) and a two-byte body all give 601, a body that is
// not JSON gives 602, and none of them writes du.
TEST_F(CloudAccount, FailuresAndNoSecretInTheLog) {
  struct Case {
    const char* password;
    const char* device;
    uint32_t ret;
  };
  const Case cases[] = {
      {"wrong-pw", "front door", 601},   // 401
      {"acc0unt-pw", "nobody", 601},     // 404
      {"acc0unt-pw", "empty", 601},      // two bytes
      {"acc0unt-pw", "broken", 602},     // not JSON (and holding a password)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    SDK_CLOUD_DEV_INFO_S info{};
    EXPECT_EQ(SDK_CLOUD_GetDevInfo("alice@example.org", c.password, c.device, &info), c.ret);
    EXPECT_STREQ(info.du, "");
  }
  SDK_CLOUD_DEV_INFO_S info{};
  ASSERT_EQ(SDK_CLOUD_GetDevInfo("alice@example.org", "acc0unt-pw", "front door", &info), 0u);
  // The broken page was reported by "parse [" without its text, since it holds the device
  // password; neither account password nor device password may appear in any line.
  EXPECT_TRUE(log_.has("parse [")) << log_.all();
  for (const char* secret : {"acc0unt-pw", "wrong-pw", "Dev!Pass-77"}) {
    EXPECT_EQ(log_.all().find(secret), std::string::npos) << secret << " in\n" << log_.all();
  }
  // A null account is refused with 4 before any request.
  EXPECT_EQ(SDK_CLOUD_GetDevInfo(nullptr, "x", "y", &info), 4u);
}

}  // namespace
