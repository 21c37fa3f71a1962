/*
 * Tests the STUN codec, the server-name rules, the NAT decision table and the C entry points.
 * Codec tests check encoded requests byte by byte and feed the decoder replies built by hand with
 * Bytes, header and message, so a fault in the encoder cannot hide the same fault in the decoder.
 * Server tests run coturn when it is installed. A Responder thread on loopback answers test 1 in
 * right or wrong ways to show which replies the client accepts. Long waits are shortened with a
 * scaled process clock.
 */
#include "tunnel/stun/stun.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"

namespace pelora::stun {
namespace {

using pelora::testing::free_port;

// Reply bytes built by hand from RFC 3489's layout, not by the codec under test.
struct Bytes {
  // Bytes are appended in network (big-endian) order: u16(0x0101) pushes 0x01 then 0x01, and u32
  // is two u16 calls with the high half first.
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u16(uint16_t v) { return u8(v >> 8).u8(v & 0xff); }
  Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
  // An address attribute is 12 bytes: type, length, a pad byte, family, port and IPv4. The value
  // is always written as 8 bytes, so a `len` of 7 makes the length field disagree with the bytes
  // that follow.
  Bytes& addr(uint16_t type, uint16_t port, uint32_t ip, uint8_t family = 1, uint16_t len = 8) {
    u16(type).u16(len).u8(0).u8(family).u16(port).u32(ip);
    return *this;
  }
  // Writes an attribute header and `len` copies of `fill`, 4 + len bytes in all.
  Bytes& attr(uint16_t type, uint16_t len, uint8_t fill = 0) {
    u16(type).u16(len);
    for (int i = 0; i < len; ++i) u8(fill);
    return *this;
  }
};

// Builds a 20-byte header. Byte 0 of the id is `first_id` and bytes 1..15 are 0xa1..0xaf.
Bytes header(uint16_t type, uint16_t len, uint8_t first_id = 1) {
  Bytes h;
  h.u16(type).u16(len).u8(first_id);
  for (int i = 1; i < 16; ++i) h.u8(static_cast<uint8_t>(0xa0 + i));
  return h;
}

// A whole message: header whose length field is the attributes' size plus
// `length_skew`.
std::vector<uint8_t> message(const Bytes& attrs, int length_skew = 0) {
  // Message type 0x0101. With one address attribute (12 bytes) and a skew of 1, the length field
  // says 13 while only 12 bytes follow.
  Bytes m = header(0x0101, static_cast<uint16_t>(attrs.b.size() + length_skew));
  m.b.insert(m.b.end(), attrs.b.begin(), attrs.b.end());
  return m.b;
}

// Each request is 20 header bytes plus one CHANGE-REQUEST attribute (type 0x0003, length 4,
// flags), 28 in all. Test 2 sets change_ip, giving flags 4; test 3 sets change_port, giving flags
// 2; the other tests send flags 0.
TEST(StunCodec, RequestsAre28BytesWithOneChangeRequest) {
  struct Case {
    int test;
    uint32_t flags;
  } cases[] = {{1, 0}, {2, 4}, {3, 2}, {10, 0}, {11, 0}};
  for (const auto& c : cases) {
    StunMessage m;
    stunBuildReqSimple(&m, StunAtrString{}, c.test == 3, c.test == 2, static_cast<unsigned>(c.test));
    char buf[kMaxMessage];
    ASSERT_EQ(stunEncodeMessage(m, buf, sizeof buf, StunAtrString{}), 28u) << c.test;
    const auto* u = reinterpret_cast<const uint8_t*>(buf);
    EXPECT_EQ((u[0] << 8) | u[1], 0x0001);
    EXPECT_EQ((u[2] << 8) | u[3], 8);
    // Byte 4 is byte 0 of the transaction id, which carries the test number.
    EXPECT_EQ(u[4], c.test);
    EXPECT_EQ((u[20] << 8) | u[21], 0x0003);
    EXPECT_EQ((u[22] << 8) | u[23], 4);
    EXPECT_EQ(static_cast<uint32_t>((u[24] << 24) | (u[25] << 16) | (u[26] << 8) | u[27]), c.flags) << c.test;
  }
  // Two requests for the same test differ in the rest of the id.
  StunMessage a, b;
  stunBuildReqSimple(&a, StunAtrString{}, false, false, 1);
  stunBuildReqSimple(&b, StunAtrString{}, false, false, 1);
  // Bytes 1..15 of the id come from the random source, so two builds for the same test differ
  // there.
  EXPECT_NE(std::memcmp(a.id + 1, b.id + 1, 15), 0);
  // The header needs room.
  char tiny[19];
  // A 19-byte buffer cannot hold the 20-byte header, so the encoder returns 0.
  EXPECT_EQ(stunEncodeMessage(a, tiny, sizeof tiny, StunAtrString{}), 0u);
}

// Each case pairs a hand-built reply with the decoder's verdict. Examples: a header claiming 8
// value bytes when 4 follow is rejected. A 256-byte server name is rejected, since it does not fit
// StunAtrString's 256-char value, while a 24-byte one is accepted. Types below 0x8000 are
// mandatory under RFC 3489, so an unknown 0x0023 is rejected while 0x8023 is skipped. Error class
// 4 with number 20 (code 420) is accepted; class 0 is rejected.
TEST(StunCodec, RepliesAreCheckedBeforeUse) {
  const uint32_t ip = 0x7f000001;
  struct Case {
    const char* name;
    Bytes attrs;
    int skew;
    int well_formed;
  } cases[] = {
      {"mapped and changed", Bytes().addr(0x0001, 5000, ip).addr(0x0005, 3479, 0x7f000002), 0, 1},
      {"no attributes", Bytes(), 0, 1},
      {"length field one too long", Bytes().addr(0x0001, 5000, ip), 1, 0},
      {"length field one too short", Bytes().addr(0x0001, 5000, ip), -1, 0},
      {"unknown mandatory 0x0023", Bytes().addr(0x0001, 5000, ip).attr(0x0023, 4), 0, 0},
      {"unknown optional 0x8023 skipped", Bytes().addr(0x0001, 5000, ip).attr(0x8023, 4), 0, 1},
      {"server name text", Bytes().addr(0x0001, 5000, ip).attr(0x8022, 24, 'x'), 0, 1},
      {"attribute past the end", Bytes().addr(0x0001, 5000, ip).u16(0x8023).u16(8).u32(0), 0, 0},
      {"half an attribute header", Bytes().addr(0x0001, 5000, ip).u16(0x8023), 0, 0},
      {"address of 7 bytes", Bytes().addr(0x0001, 5000, ip, 1, 7), 0, 0},
      {"address family 2", Bytes().addr(0x0001, 5000, ip, 2), 0, 0},
      {"change request of 2 bytes", Bytes().attr(0x0003, 2), 0, 0},
      {"user name not a multiple of 4", Bytes().attr(0x0006, 5, 'a'), 0, 0},
      {"server name of 256 bytes", Bytes().attr(0x8022, 256, 'a'), 0, 0},
      {"integrity of 19 bytes", Bytes().attr(0x0008, 19), 0, 0},
      {"unknown-attributes of 6 bytes", Bytes().attr(0x000A, 6), 0, 0},
      {"error code class 0", Bytes().u16(0x0009).u16(4).u16(0).u8(0).u8(20), 0, 0},
      {"error code 420", Bytes().u16(0x0009).u16(4).u16(0).u8(4).u8(20), 0, 1},
  };
  for (const auto& c : cases) {
    const auto bytes = message(c.attrs, c.skew);
    StunMessage m;
    EXPECT_EQ(stunDecodeMessage(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &m), c.well_formed)
        << c.name;
  }
  // A well-formed reply must also land in the right fields; the mapped address is read back in
  // host order.
  StunMessage m;
  const auto ok = message(Bytes().addr(0x0001, 5000, ip).addr(0x0005, 3479, 0x7f000002));
  ASSERT_EQ(stunDecodeMessage(reinterpret_cast<const char*>(ok.data()), ok.size(), &m), 1);
  EXPECT_TRUE(m.has_mapped_address);
  EXPECT_EQ(m.mapped_address.ipv4.port, 5000);
  EXPECT_EQ(m.mapped_address.ipv4.addr, ip);
  EXPECT_EQ(m.changed_address.ipv4.addr, 0x7f000002u);
  // Only 19 bytes, shorter than a header, so the decode fails.
  EXPECT_EQ(stunDecodeMessage(reinterpret_cast<const char*>(ok.data()), 19, &m), 0);

  char text[16];
  int port = -1;
  // The C entry returns 1 and writes the mapped address as dotted text and its port.
  EXPECT_EQ(Libcloud_StunParseMappedAddr(reinterpret_cast<const char*>(ok.data()), static_cast<int>(ok.size()),
                                         text, &port),
            1);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(port, 5000);
  const auto none = message(Bytes());
  EXPECT_EQ(Libcloud_StunParseMappedAddr(reinterpret_cast<const char*>(none.data()), 20, text, &port), 1);
  EXPECT_STREQ(text, "0.0.0.0");
  EXPECT_EQ(port, 0);
}

// With no port the default 3478 is used. Digits followed by "x" are still read as 3478. Port 80 is
// below 1024 and 65535 is above 65534, so both fail and leave the port at 65535. "localhost"
// resolves to 127.0.0.1.
TEST(StunServerName, PortRulesAndDefault) {
  struct Case {
    const char* text;
    int ok;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1", 1, 3478},       {"127.0.0.1:5000", 1, 5000}, {"127.0.0.1:3478x", 1, 3478},
      {"127.0.0.1:80", 0, 65535},   {"127.0.0.1:65535", 0, 65535}, {"127.0.0.1:1024", 1, 1024},
      {"localhost:4000", 1, 4000},
  };
  for (const auto& c : cases) {
    StunAddress4 a;
    EXPECT_EQ(stunParseServerName(c.text, &a), c.ok) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    // The address is only defined on success, so only then is it compared.
    if (c.ok) {
      EXPECT_EQ(a.addr, 0x7f000001u) << c.text;
    }
  }
}

// Field order is test1, behind_nat, test2, mapped_ip_same, test3. No test-1 reply means Blocked.
// When not behind a NAT, a test-2 reply means Open and its absence SymFirewall. When behind a NAT,
// a test-2 reply means ConeNat; a different mapped IP means SymNat; otherwise a test-3 reply means
// RestrictedNat and its absence PortRestrictedNat.
TEST(StunNatDecision, Table) {
  struct Case {
    NatObservation o;
    NatType want;
  } cases[] = {
      {{false, true, true, true, true}, StunTypeBlocked},
      {{true, false, true, true, false}, StunTypeOpen},
      {{true, false, false, true, false}, StunTypeSymFirewall},
      {{true, true, true, false, false}, StunTypeConeNat},
      {{true, true, false, true, true}, StunTypeRestrictedNat},
      {{true, true, false, true, false}, StunTypePortRestrictedNat},
      {{true, true, false, false, true}, StunTypeSymNat},
  };
  for (const auto& c : cases) EXPECT_EQ(stunClassify(c.o), c.want) << static_cast<int>(c.want);
}

// coturn as the server, answering CHANGE-REQUEST from 127.0.0.2 and port+1.
class StunCoturn : public ::testing::Test {
 protected:
  // The loop takes up to 20 port pairs. A port must be above 1024 to pass stunParseServerName, and
  // below 65000 so that port+1 is also valid.
  void SetUp() override {
    if (!pelora::testing::have_program("turnserver")) GTEST_SKIP() << "turnserver not installed";
    // Two neighbouring ports: coturn answers change-port from port+1.
    for (int i = 0; i < 20 && port_ == 0; ++i) {
      const uint16_t p = pelora::testing::free_port_pair();
      if (p > 1024 && p < 65000) port_ = p;
    }
    ASSERT_NE(port_, 0);
    // coturn listens on two loopback addresses so it can answer CHANGE-REQUEST from the other IP.
    server_ = std::make_unique<pelora::testing::Process>(std::vector<std::string>{
        "turnserver", "-n", "--no-cli", "--stun-only", "--no-software-attribute", "-L", "127.0.0.1", "-L",
        "127.0.0.2", "-p", std::to_string(port_), "--log-file", "stdout", "--simple-log"},
        dir_.file("turnserver.log"));
    // Ready once it answers a binding request.
    ASSERT_TRUE(pelora::testing::wait_until([&] {
      char ip[16];
      int p = 0;
      // The readiness probe passes server port 0 and puts the port in the server text; a return of
      // 0 means a binding reply came.
      return Libcloud_StunGetMappedAddr("", 0, server().c_str(), 0, ip, &p) == 0;
    }, std::chrono::seconds(30)))
        << pelora::testing::read_file(dir_.file("turnserver.log"));
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

  pelora::testing::TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<pelora::testing::Process> server_;
};

// Loopback has no NAT, so the mapped address equals the local socket's address and port.
TEST_F(StunCoturn, MappedAddressIsTheLocalSocket) {
  const uint16_t local = free_port(SOCK_DGRAM);
  char ip[16] = {};
  int port = 0;
  ASSERT_EQ(Libcloud_StunGetMappedAddr("127.0.0.1", local, "127.0.0.1", port_, ip, &port), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(port, local);
}

// On loopback the mapped port equals the local one (port preserved), a request from the mapped
// address reaches the server (hairpin), and the C entry returns the same NatType number.
TEST_F(StunCoturn, LoopbackIsOpenWithHairpin) {
  StunAddress4 dest;
  ASSERT_EQ(stunParseServerName(server().c_str(), &dest), 1);
  bool preserve = false, hairpin = false;
  StunAddress4 src;
  EXPECT_EQ(stunNatType(dest, false, &preserve, &hairpin, 0, &src), StunTypeOpen);
  EXPECT_TRUE(preserve);
  EXPECT_TRUE(hairpin);
  EXPECT_EQ(src.addr, 0x7f000001u);
  EXPECT_EQ(Libcloud_StunGetNatType(server().c_str()), StunTypeOpen);
}

// A responder of our own that answers test 1 only, in one of several wrong
// or right ways, to show which replies the client accepts.
class Responder {
 public:
  enum Mode { kRight, kWrongId, kFromOtherPort, kWrongLength, kSilent };
  // Both sockets bind loopback on kernel-chosen ports. The second one is used only to send from in
  // kFromOtherPort.
  explicit Responder(Mode mode) : mode_(mode) {
    fd_ = open_socket(&port_);
    other_ = open_socket(&other_port_);
    thread_ = std::thread([this] { run(); });
  }
  // The thread checks stop_ at least every 20 ms, so join returns soon after the flag is set.
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(other_);
  }
  uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  // sin_port is left 0 by the zero initialiser, so the kernel picks a port; getsockname reads it
  // back.
  static int open_socket(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t l = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l);
    *port = ntohs(sa.sin_port);
    return fd;
  }
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms poll time-out lets the loop see stop_ even when no request arrives.
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // Only 28-byte datagrams, the shape of the client's requests, are counted.
      if (n != 28) continue;
      ++requests_;
      const uint32_t flags = (buf[24] << 24) | (buf[25] << 16) | (buf[26] << 8) | buf[27];
      // Tests 2 and 3 set flags, and test 10 and 11 requests (flags 0) are answered like test 1.
      if (flags != 0 || mode_ == kSilent) continue;  // no other address to answer from
      Bytes r;
      // The length field is 12, one address attribute; kWrongLength claims 13.
      r.u16(0x0101).u16(mode_ == kWrongLength ? 13 : 12);
      for (int i = 0; i < 16; ++i) r.u8(buf[4 + i]);
      // Index 19 is the last id byte. Byte 0 keeps the test number, so only a whole-id check can
      // reject this reply.
      if (mode_ == kWrongId) r.b[19] ^= 0xff;
      // The mapped address is the request's source address as the responder saw it.
      r.addr(0x0001, ntohs(from.sin_port), ntohl(from.sin_addr.s_addr));
      // kFromOtherPort sends from a port other than the one the request went to.
      const int out = mode_ == kFromOtherPort ? other_ : fd_;
      ::sendto(out, r.b.data(), r.b.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  Mode mode_;
  int fd_ = -1, other_ = -1;
  uint16_t port_ = 0, other_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(StunResponder, OnlyMatchingRepliesCount) {
  // Every case waits out a test the responder never answers (3 s of the
  // process clock each); the answers it does send come over loopback at once.
  pelora::ScaledClock fast(std::max(1.0, 10.0 / pelora::testing::deadline_scale()));
  pelora::ScopedClock scoped(fast);
  struct Case {
    Responder::Mode mode;
    int mapped_rc;
    NatType type;
  } cases[] = {
      // Test 1 answered, test 2 never, own address: a firewall that filters.
      {Responder::kRight, 0, StunTypeSymFirewall},
      {Responder::kWrongId, -1, StunTypeBlocked},
      {Responder::kFromOtherPort, -1, StunTypeBlocked},
      {Responder::kWrongLength, -1, StunTypeBlocked},
      {Responder::kSilent, -1, StunTypeBlocked},
  };
  for (const auto& c : cases) {
    Responder r(c.mode);
    const std::string server = "127.0.0.1:" + std::to_string(r.port());
    const uint16_t local = free_port(SOCK_DGRAM);
    // The sentinels show that a failed call leaves both outputs untouched.
    char ip[16] = "unchanged";
    int port = -7;
    EXPECT_EQ(Libcloud_StunGetMappedAddr("127.0.0.1", local, server.c_str(), 0, ip, &port), c.mapped_rc)
        << c.mode;
    if (c.mapped_rc == 0) {
      EXPECT_STREQ(ip, "127.0.0.1");
      EXPECT_EQ(port, local);
    } else {
      EXPECT_STREQ(ip, "unchanged");
      EXPECT_EQ(port, -7);
    }
    EXPECT_EQ(Libcloud_StunGetNatType(server.c_str()), c.type) << c.mode;
    // Each of the two calls sends at least one 28-byte request.
    EXPECT_GE(r.requests(), 2);
  }
}

TEST(StunSockets, BindingFromOwnSocketAndReceive) {
  Responder r(Responder::kRight);
  const uint16_t local = free_port(SOCK_DGRAM);
  const int fd = Libcloud_StunOpenPort(local);
  ASSERT_GE(fd, 0);
  // The port is already bound by the first call, so a second open fails with -1.
  EXPECT_EQ(Libcloud_StunOpenPort(local), -1);  // in use
  EXPECT_EQ(Libcloud_StunSendBinding(-1, "127.0.0.1:4000"), -1);
  // Port 80 breaks the 1024..65534 rule of the server name, so nothing is sent.
  EXPECT_EQ(Libcloud_StunSendBinding(fd, "127.0.0.1:80"), -1);
  const std::string server = "127.0.0.1:" + std::to_string(r.port());
  ASSERT_EQ(Libcloud_StunSendBinding(fd, server.c_str()), 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buf[2048];
  char from[16];
  int from_port = 0;
  const int n = Libcloud_StunRecv(fd, buf, from, &from_port);
  // 32 bytes: the 20-byte header plus one 12-byte mapped-address attribute.
  ASSERT_EQ(n, 32);
  EXPECT_STREQ(from, "127.0.0.1");
  EXPECT_EQ(from_port, r.port());
  char ip[16];
  int port = 0;
  EXPECT_EQ(Libcloud_StunParseMappedAddr(buf, n, ip, &port), 1);
  EXPECT_EQ(port, local);
  ::close(fd);
}

}  // namespace
}  // namespace pelora::stun
