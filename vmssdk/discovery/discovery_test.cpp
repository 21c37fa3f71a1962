// The search on 127.0.0.1: what its probes carry, which answers it takes,
// how XAddrs and Scopes become the record's fields.
#include "vmssdk/discovery/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "pelora_vms_discoveryH.h"

namespace ns_NetSDK {
namespace {

using pelora::testing::wait_until;
namespace gs = pelora_vms_discovery;

TEST(DiscoveryParse, ScopesAndXAddrs) {
  const std::string hw80(80, 'h');
  const struct {
    const char* name;
    const char* xaddrs;
    std::string scopes;
    const char* ip;
    std::string hardware, serial, mac, dev_name, version;
  } cases[] = {
      {"full", "http://192.0.2.64:80/onvif/device_service",
       "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/hardware/HW-1 "
       "onvif://www.onvif.org/serial/SN42 onvif://www.onvif.org/macaddr/00:11:22:33:44:55 "
       "onvif://www.onvif.org/name/Front%20door onvif://www.onvif.org/version/2.1",
       "192.0.2.64", "HW-1", "SN42", "00:11:22:33:44:55", "Front%20door", "2.1"},
      // The host comes out whole, not cut at any of "h t p : /".
      {"host name", "http://cam-host/onvif", "onvif://www.onvif.org/name/A", "cam-host", "", "", "", "A", ""},
      {"ipv6", "http://[fe80::1]/", "onvif://www.onvif.org/name/A", "fe80::1", "", "", "", "A", ""},
      {"list of urls", " http://198.51.100.7:8080/x http://[2001:db8::7]/x", "", "198.51.100.7", "", "", "", "", ""},
      {"user info", "http://u:p@host.example:81/", "", "host.example", "", "", "", "", ""},
      // First scope of a kind wins; a long value is cut to 63 characters.
      {"first wins, cut", "http://h/",
       "onvif://www.onvif.org/name/A onvif://www.onvif.org/name/B onvif://www.onvif.org/hardware/" + hw80, "h",
       hw80.substr(0, 63), "", "", "A", ""},
      // Pieces start at the onvif prefix; other scopes around them do not leak in.
      {"leading noise", "http://h/", "  http://other/scope onvif://www.onvif.org/serial/S1 http://more/x\t",
       "h", "", "S1", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(XAddrsHost(c.xaddrs), c.ip);
    ScopeMap m;
    ParseScopes(c.scopes.c_str(), m);
    auto get = [&](const char* p) {
      std::string v = m.count(p) ? m[p] : "";
      return v.substr(0, 63);
    };
    EXPECT_EQ(get("onvif://www.onvif.org/hardware/"), c.hardware);
    EXPECT_EQ(get("onvif://www.onvif.org/serial/"), c.serial);
    EXPECT_EQ(get("onvif://www.onvif.org/macaddr/"), c.mac);
    EXPECT_EQ(get("onvif://www.onvif.org/name/"), c.dev_name);
    EXPECT_EQ(get("onvif://www.onvif.org/version/"), c.version);
  }
}

TEST(DiscoveryParse, RelatesToMatching) {
  const std::string id = "urn:uuid:urn:uuid:9123d68a-1dd2-11b2-a105-010203040506";
  char expected[] = "urn:uuid:urn:uuid:9123d68a-1dd2-11b2-a105-010203040506";
  char single[] = "urn:uuid:9123d68a-1dd2-11b2-a105-010203040506";
  gs::wsa__Relationship wsa{};
  gs::wsa5__RelatesToType wsa5{};
  const struct {
    const char* name;
    char* wsa_text;  // null: no wsa:RelatesTo
    char* wsa5_text; // null: no wsa5:RelatesTo
    bool match;
  } cases[] = {
      {"wsa", expected, nullptr, true},
      {"single prefix", single, nullptr, false},
      {"wsa5 only", nullptr, expected, true},
      {"wsa5 single prefix", nullptr, single, false},
      {"both: wsa decides", single, expected, false},
      {"neither", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    gs::tns__DiscoveryHeader h{};
    wsa.__item = c.wsa_text;
    wsa5.__item = c.wsa5_text;
    h.wsa__RelatesTo = c.wsa_text ? &wsa : nullptr;
    h.wsa5__RelatesTo = c.wsa5_text ? &wsa5 : nullptr;
    EXPECT_EQ(CheckSoapSrc(&h, id), c.match) << c.name;
  }
  EXPECT_FALSE(CheckSoapSrc(nullptr, id));
}

}  // namespace
}  // namespace ns_NetSDK
