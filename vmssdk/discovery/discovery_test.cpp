// The search on 127.0.0.1: what its probes carry, which answers it takes,
// how XAddrs and Scopes become the record's fields.
#include "vmssdk/discovery/discovery.h"
#include "vmssdk/include/discovery.h"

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

// The host comes from XAddrsHost alone and the five fields from ParseScopes, each checked per case
// with no search running, so a wrong field points straight at one of the two parsers.
TEST(DiscoveryParse, ScopesAndXAddrs) {
  // Eighty characters, longer than a 63-character field, so the "first wins, cut" case expects
  // only the first 63 of them.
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
    // count() comes before operator[] so a kind that is absent reads as "" without being inserted;
    // the substr(0, 63) is the cut the record's 64-byte slots make, e.g. hw80 comes back as 63
    // 'h'.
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

// The expected id carries the prefix twice, as MessageId() does when SearchId() itself begins with
// "urn:uuid:"; a RelatesTo with a single prefix must not match.
TEST(DiscoveryParse, RelatesToMatching) {
  const std::string id = "urn:uuid:urn:uuid:9123d68a-1dd2-11b2-a105-010203040506";
  char expected[] = "urn:uuid:urn:uuid:9123d68a-1dd2-11b2-a105-010203040506";
  char single[] = "urn:uuid:9123d68a-1dd2-11b2-a105-010203040506";
  // Both relationships are shared by every case: each case repoints __item and links them into the
  // header only when its text is non-null, so null stands for an absent element, not an empty one.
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
    // A fresh zeroed header each time, so no RelatesTo pointer carries over from the case before.
    gs::tns__DiscoveryHeader h{};
    wsa.__item = c.wsa_text;
    wsa5.__item = c.wsa5_text;
    h.wsa__RelatesTo = c.wsa_text ? &wsa : nullptr;
    h.wsa5__RelatesTo = c.wsa5_text ? &wsa5 : nullptr;
    EXPECT_EQ(CheckSoapSrc(&h, id), c.match) << c.name;
  }
  // A null header is no match rather than a fault.
  EXPECT_FALSE(CheckSoapSrc(nullptr, id));
}

// An answer as a device sends it, naming `relates_to`.
std::string probe_matches(const std::string& relates_to, const std::vector<std::string>& entries) {
  // Each entry string lands between the EndpointReference and the MetadataVersion, so the caller
  // picks which of XAddrs and Scopes an entry has.
  std::string s =
      R"(<?xml version="1.0" encoding="UTF-8"?><e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" )"
      R"(xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery">)"
      R"(<e:Header><a:MessageID>urn:uuid:1</a:MessageID><a:RelatesTo>)" + relates_to +
      R"(</a:RelatesTo><a:Action e:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>)"
      R"(</e:Header><e:Body><d:ProbeMatches>)";
  for (const std::string& e : entries)
    s += "<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:2</a:Address></a:EndpointReference>" + e +
         "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
  return s + "</d:ProbeMatches></e:Body></e:Envelope>";
}

// Guards g_ips, which on_device fills on the search's thread while the test body reads it.
std::mutex g_mu;
std::vector<std::string> g_ips;

void on_device(const DISCOVERY_DEVICE_INFO* d, uintptr_t) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_ips.push_back(d->szIP);
}

size_t reported() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_ips.size();
}

class DiscoveryLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // A range of exactly one port, so Port() can only be that port, or 0 if it cannot be bound.
    pelora::set_port_range("vmssdk.discovery", {pelora::testing::free_port(SOCK_DGRAM), 1});
    // Before any Start, probing and setting the callback both fail with -1.
    ASSERT_EQ(Discovery_Probe(0, 0), -1);  // no search yet
    ASSERT_EQ(Discovery_SetCallBack(&on_device, 0), -1);
    ASSERT_EQ(Discovery_Start(), 0);
    search_ = CurrentDiscovery();
    ASSERT_NE(search_->Port(), 0);
    ASSERT_EQ(Discovery_Start(), 0);  // keeps the running search
    EXPECT_EQ(CurrentDiscovery(), search_);
    ASSERT_EQ(Discovery_SetCallBack(&on_device, 0), 0);
    // An unbound socket from which answer() sends the fake devices' datagrams.
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  }
  void TearDown() override {
    Discovery_Stop();
    EXPECT_EQ(CurrentDiscovery(), nullptr);
    ::close(fd_);
  }
  void answer(const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(search_->Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(text.size()));
  }

  CDiscovery* search_ = nullptr;
  int fd_ = -1;
};

TEST_F(DiscoveryLoopback, EachEntryWithAddressAndScopesIsReported) {
  const std::string scopes = "<d:Scopes>onvif://www.onvif.org/name/x</d:Scopes>";
  // The exact RelatesTo a matching answer must carry; one more prefix in front makes CheckSoapSrc
  // refuse it.
  const std::string id = search_->MessageId();
  // Not for this search: nothing.
  answer(probe_matches("urn:uuid:" + id, {"<d:XAddrs>http://wrong/</d:XAddrs>" + scopes}));
  // Three entries; the one without XAddrs and the one without Scopes are skipped.
  answer(probe_matches(id, {"<d:XAddrs>http://first/</d:XAddrs>" + scopes, scopes,
                            "<d:XAddrs>http://third/</d:XAddrs>" + scopes, "<d:XAddrs>http://fourth/</d:XAddrs>"}));
  // Not SOAP at all: the answer after it still has to be reported, so one bad datagram must not
  // stop the thread from serving.
  answer("not a SOAP message at all");
  answer(probe_matches(id, {"<d:XAddrs>http://last/</d:XAddrs>" + scopes}));
  // Three reports are expected: first and third from the four-entry answer, then last.
  ASSERT_TRUE(wait_until([] { return reported() >= 3; })) << [] {
    std::lock_guard<std::mutex> lk(g_mu);
    std::string s;
    for (auto& ip : g_ips) s += ip + " ";
    return s;
  }();
  // A further 200 ms with no fourth report shows the refused and partial entries were dropped, not
  // just late.
  EXPECT_FALSE(wait_until([] { return reported() > 3; }, std::chrono::milliseconds(200)));
  std::lock_guard<std::mutex> lk(g_mu);
  // The order is the order the answers were sent in.
  EXPECT_EQ(g_ips, (std::vector<std::string>{"first", "third", "last"}));
}

// The ScopedClock makes the ManualClock the process clock, so the search's 3000 ms receive wait is
// counted in its time and not in real time.
TEST(DiscoveryClock, ReceiveWaitsRunOnTheProcessClock) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  pelora::set_port_range("vmssdk.discovery", {pelora::testing::free_port(SOCK_DGRAM), 1});
  ASSERT_EQ(Discovery_Start(), 0);
  CDiscovery* search = CurrentDiscovery();
  // The advances below must fall inside a wait that has already begun, so they wait for the first
  // one to start.
  ASSERT_TRUE(wait_until([&] { return search->WaitsBegun() == 1; }));
  // A wait ends after 3 s of the clock, however long that takes in real time.
  clk.advance(CDiscovery::kWaitMs - 1);
  EXPECT_FALSE(wait_until([&] { return search->IdleWaits() > 0; }, std::chrono::milliseconds(300)));
  // The last millisecond reaches 3000 and ends the wait with no datagram, counted as one idle
  // wait.
  clk.advance(1);
  EXPECT_TRUE(wait_until([&] { return search->IdleWaits() == 1; }));
  // The stop joins the thread in the middle of the next wait, clock frozen.
  Discovery_Stop();
  // With the search gone, the next Start builds a new one.
  EXPECT_EQ(CurrentDiscovery(), nullptr);
}

}  // namespace
}  // namespace ns_NetSDK
