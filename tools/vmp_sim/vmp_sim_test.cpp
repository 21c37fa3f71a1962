// Drives the pelora-vmp-sim process over TCP with requests written out byte by
// byte, and checks its replies, pushes, request log and misbehaviour modes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "tools/vmp_sim/testing/sim_process.h"
#include "tools/vmp_sim/wire.h"

namespace pelora::vmpsim {
namespace {

using namespace std::chrono_literals;
using pelora::testing::TempDir;
using pelora::testing::wait_until;

// A malformed hex string fails the test but yields empty bytes, so the test goes on and fails on a
// size check instead of dereferencing an empty optional.
Bytes hex(const std::string& h) {
  auto b = from_hex(h);
  EXPECT_TRUE(b) << h;
  return b ? *b : Bytes{};
}

std::string hexs(const Bytes& b) { return to_hex(b.data(), b.size()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A text field of fixed width: the characters, then NULs.
std::string ascii(const std::string& text, size_t width) {
  // resize both pads with NULs and cuts a longer text to `width`, so the field always has exactly
  // `width` bytes.
  Bytes b(text.begin(), text.end());
  b.resize(width, 0);
  return hexs(b);
}

// Two hex digits a byte: zeros(16) is 32 '0' characters, sixteen zero bytes.
std::string zeros(size_t n) { return std::string(2 * n, '0'); }

// Login of "admin" with the digest of "admin", id 1, local address 127.0.0.1.
// Elements 0 (84), 1 (24), 581 (4): 124 bytes.
Bytes login_request(const std::string& user = "admin",
                    const std::string& digest = "21116c86a1014b6bfdd29734201ca434") {
  // The body length at header byte 28 (7c000000, little-endian: 124) counts each element's 4-byte
  // type-and-length head as well: (4 + 84) + (4 + 24) + (4 + 4) = 124.
  return hex("bcbc0500 0000 0000 01000000 00000000 fe000000 00000000 00000000 7c000000 00000000"
             "0000 5400" + ascii(user, 20) + ascii(digest, 64) +
             "0100 1800 0200 0000 7f000001" + zeros(16) +
             "4502 0400 03000000");
}

// Stops it as its users do: a clean exit (no sanitizer report, no leak)
// is part of every test.
class Sim : public SimProcess {
 public:
  // Every test's simulator has two local channels and, unless `media` is set, runs with --no-media
  // so no media senders start.
  explicit Sim(const std::vector<std::string>& extra = {}, bool media = false) : SimProcess(args(extra, media)) {}
  // A non-zero status from stop() fails the test, with the child's output shown.
  ~Sim() { EXPECT_EQ(stop(), 0) << out(); }

 private:
  static std::vector<std::string> args(const std::vector<std::string>& extra, bool media) {
    // The two channels are why the login reply reports 2 local channels and why channel 3 counts
    // as an IP channel in the push test.
    std::vector<std::string> a = {"--channels", "2"};
    if (!media) a.push_back("--no-media");
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

// One client connection to the simulator.
class Client {
 public:
  // A failed connect fails the test; the -1 then makes later sends fail.
  explicit Client(uint16_t port) : fd_(connect_loopback(port)) { EXPECT_GE(fd_, 0); }
  ~Client() { ::close(fd_); }
  // ASSERT inside a void helper returns only from send(), not from the calling test; the failure
  // is still recorded.
  void send(const Bytes& b) { ASSERT_TRUE(try_send(b)); }
  // MSG_NOSIGNAL turns writing to a socket the simulator has closed into a failed send instead of
  // a SIGPIPE that would kill the test; a short send also counts as failure.
  bool try_send(const Bytes& b) { return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }

  // Reads what one recv gives within `timeout` (empty on time-out or close).
  Bytes read_some(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out or poll error gives empty bytes without marking the connection closed, so an
    // empty result alone does not tell the two apart; closed_ does.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    uint8_t buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // recv returning 0 (orderly close) or an error marks the peer as gone, which read_n and
    // closed_by_peer stop on.
    if (n <= 0) {
      closed_ = true;
      return {};
    }
    return Bytes(buf, buf + n);
  }
  // Reads exactly n bytes (fewer on time-out or close).
  Bytes read_n(size_t n, std::chrono::milliseconds timeout = 3000ms) {
    // Bytes past `n` stay in pending_ for the next call, so two messages arriving in one recv, or
    // one split over several, are handed out whole and in order.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.size() < n && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is recomputed each pass so the whole call, not each recv, is bounded by
      // `timeout`.
      if (left.count() <= 0) break;
      const Bytes b = read_some(left);
      pending_.insert(pending_.end(), b.begin(), b.end());
    }
    // On time-out or close fewer than `n` bytes come back; callers check the size.
    const size_t take = std::min(n, pending_.size());
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
    return out;
  }
  // One whole message (little-endian header expected).
  Bytes read_message(std::chrono::milliseconds timeout = 3000ms) {
    // The header is 36 bytes; a non-zero byte 32 marks a big-endian message, whose length at bytes
    // 28-31 is read most significant byte first. Example: the login reply's 7c000000 with byte 32
    // zero is read by get_u32 as 124.
    Bytes head = read_n(36, timeout);
    // A short header is returned as it is, so the caller's size checks fail rather than reading
    // past it.
    if (head.size() < 36) return head;
    const uint32_t len = head[32] ? (uint32_t{head[28]} << 24 | uint32_t{head[29]} << 16 | uint32_t{head[30]} << 8 | head[31])
                                  : get_u32(head.data() + 28);
    const Bytes body = read_n(len, timeout);
    return cat({head, body});
  }
  // Reads and discards in 50 ms slices until the peer closes or the deadline passes. With a zero
  // timeout the loop never runs and only the closed_ flag already seen is reported.
  bool closed_by_peer(std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) read_some(50ms);
    return closed_;
  }

 private:
  int fd_;
  bool closed_ = false;
  // Bytes received but not yet returned by read_n.
  Bytes pending_;
};

// Logs in and returns the 48-byte session element of the reply.
Bytes login(Sim& sim) {
  // The slice 36..84 is the first element of the reply with its head: 4 bytes of type 2 and length
  // 44, then 44 bytes, 48 in all, which keep_alive and the other requests send back verbatim.
  Client c(sim.port);
  c.send(login_request());
  const Bytes reply = c.read_message();
  EXPECT_GE(reply.size(), 84u);
  // An empty result makes the callers' size checks fail instead of slicing a short reply.
  if (reply.size() < 84) return {};
  return Bytes(reply.begin() + 36, reply.begin() + 84);
}

Bytes keep_alive(const Bytes& session, const char* id = "02000000") {
  // Type 2 at byte 4 with body length 0x30 = 48: the session element alone. `id` must be eight hex
  // digits, the id in little-endian order.
  return cat({hex(std::string("bcbc0500 0200 0000 ") + id + " 00000000 fe000000 00000000 00000000 30000000 00000000"),
              session});
}

// Sends one request on its own connection and returns the reply.
Bytes round_trip(Sim& sim, const Bytes& request) {
  // A new connection per request, closed when `c` goes out of scope after the reply is read.
  Client c(sim.port);
  c.send(request);
  return c.read_message();
}

// The 36-byte keep-alive answer with id 2 and an empty body; byte 3 is 02, the success kind the
// tests check as reply[3] == 2, with 3 for failures.
const char* kKeepAliveReply = "bcbc0502020000000200000000000000fe000000000000000000000000000000" "00000000";

TEST(VmpSim, LoginAnswersWithSessionAndDeviceInformation) {
  Sim sim({"--name", "Yard"});
  Client c(sim.port);
  c.send(login_request());
  const Bytes reply = c.read_message();
  // 124 = 48 (element 2) + 12 (500) + 48 (11) + 8 (692) + 8 (693).
  ASSERT_EQ(reply.size(), 36u + 124u);
  // Reply header: kind 2, type 0, id 1, elements 2 (44), 500 (8), 11 (44), 692 (4), 693 (4).
  EXPECT_EQ(hexs(Bytes(reply.begin(), reply.begin() + 36)),
            "bcbc050200000000010000000000000" "0fe000000000000000000000" "07c00000000000000");
  // Element 2's head: type 2, length 0x2c = 44.
  EXPECT_EQ(hexs(Bytes(reply.begin() + 36, reply.begin() + 40)), "02002c00");
  // The session element: a per-login token, session number 1 at 20, 1 at 24.
  EXPECT_EQ(hexs(Bytes(reply.begin() + 40 + 16, reply.begin() + 40 + 28)), "5053494d0100000001000000");
  EXPECT_EQ(hexs(Bytes(reply.begin() + 84, reply.begin() + 96)), "f4010800" "0100000000000000");
  // Device information: recorder, 2 local channels, 0 IP channels, the name at 8.
  EXPECT_EQ(hexs(Bytes(reply.begin() + 96, reply.begin() + 144)),
            "0b002c00" "01000000" "0200" "0000" + ascii("Yard", 36));
  EXPECT_EQ(hexs(Bytes(reply.begin() + 144, reply.end())), "b4020400" "01000000" "b5020400" "01000000");
  // The log names the user and writes the other elements' values as hex, in arrival order.
  EXPECT_NE(sim.log().find("type=0 id=1 result=0 ies=0:user=admin,1:020000007f000001" + zeros(16) + ",581:03000000"),
            std::string::npos)
      << sim.log();
  // The digest never reaches the log.
  EXPECT_EQ(sim.log().find("3231323332663239"), std::string::npos);
}

TEST(VmpSim, LoginRefusals) {
  Sim sim({"--user", "operator", "--password", "s3cret"});
  struct Case {
    const char* name;
    Bytes request;
    const char* result;  // header bytes 6-7
  };
  const std::string good = "33e1b232a4e6fa0028a6670753749a17";  // MD5 of "s3cret"
  // The bad request's body length 0x74 = 116 is the usual 124 less the 8 bytes of element 581, so
  // the message itself is well formed.
  const Case cases[] = {
      {"right", login_request("operator", good), "0000"},
      {"wrong password (50801)", login_request("operator", "21116c86a1014b6bfdd29734201ca434"), "71c6"},
      {"plain password (50801)", login_request("operator", "s3cret"), "71c6"},
      {"upper-case digest (50801)", login_request("operator", "33E1B232A4E6FA0028A6670753749A17"), "71c6"},
      {"unknown user (50802)", login_request("admin", good), "72c6"},
      // Element 581 missing: 50002.
      {"bad request (50002)",
       hex("bcbc0500 0000 0000 01000000 00000000 fe000000 00000000 00000000 74000000 00000000"
           "0000 5400" + ascii("operator", 20) + ascii(good, 64) + "0100 1800 0200 0000 7f000001" + zeros(16)),
       "52c3"},
  };
  for (const auto& c : cases) {
    const Bytes reply = round_trip(sim, c.request);
    ASSERT_GE(reply.size(), 36u) << c.name;
    // Kind byte 3: 2 for an accepted login, 3 for every refusal.
    EXPECT_EQ(reply[3], std::string(c.result) == "0000" ? 2 : 3) << c.name;
    // The result code is little-endian at bytes 6-7: 71c6 is 0xc671 = 50801, 72c6 is 50802, 52c3
    // is 50002.
    EXPECT_EQ(hexs(Bytes(reply.begin() + 6, reply.begin() + 8)), c.result) << c.name;
    // The refusal still echoes the request's id 1.
    EXPECT_EQ(hexs(Bytes(reply.begin() + 8, reply.begin() + 12)), "01000000") << c.name;
  }
  // The plain-password case sends the password itself, so this also checks that refused
  // credentials are kept out of the log.
  EXPECT_EQ(sim.log().find("s3cret"), std::string::npos);
}

TEST(VmpSim, PasswordTransformIsOfferedAndChecked) {
  // Exponent 3, modulus 1000: "ab" gives 97^3 % 1000 = 673, 98^3 % 1000 = 192.
  Sim sim({"--password", "ab", "--transform", "3:1000"});
  const std::string digest = "187ef4436122d1cc2f40dc2b92f0eba0";  // MD5 of "ab"
  // Type 6 has no elements; the reply carries 617, 619, 621, 622, 620 and 698.
  const Bytes params = round_trip(sim, hex("bcbc0500 0600 0000 01000000 00000000 fe000000 00000000 00000000 "
                                         "00000000 00000000"));
  ASSERT_GE(params.size(), 36u);
  EXPECT_EQ(params[3], 2);
  const std::string body = hexs(Bytes(params.begin() + 36, params.end()));
  // The offer ends the reply: element 0x02ba = 698, length 12, exponent 3 as a u32 and modulus
  // 0x3e8 = 1000 as a u64.
  EXPECT_EQ(body.substr(body.size() - 32), "ba020c00" "03000000" "e803000000000000");
  // Body length 0xd0 = 208 = the usual 124 plus element 0x02b9 (697) with its 4-byte head and 0x50
  // = 80 bytes of value.
  const std::string base = "bcbc0500 0000 0000 01000000 00000000 fe000000 00000000 00000000 d0000000 00000000"
                           "0000 5400" + ascii("admin", 20) + ascii(digest, 64) +
                           "0100 1800 0200 0000 7f000001" + zeros(16) + "4502 0400 03000000" + "b902 5000";
  // The first two values are 0x2a1 = 673 and 0xc0 = 192, the transformed characters from the
  // comment above; 8 bytes plus 72 zeros fill the 80.
  const Bytes right = hex(base + "a1020000" "c0000000" + zeros(72));
  // The untransformed values 0x61 = 97 and 0x62 = 98 must be refused even though they are the
  // password's own characters.
  const Bytes wrong = hex(base + "61000000" "62000000" + zeros(72));
  const Bytes accepted = round_trip(sim, right);
  ASSERT_GE(accepted.size(), 36u);
  EXPECT_EQ(accepted[3], 2);
  const Bytes refused = round_trip(sim, wrong);
  ASSERT_GE(refused.size(), 8u);
  // Kind 3, type 0, result 0xc671 = 50801, the same code a wrong digest gets.
  EXPECT_EQ(hexs(Bytes(refused.begin() + 3, refused.begin() + 8)), "03" "0000" "71c6");
  // Element 697's value is logged as "hidden" rather than as hex.
  EXPECT_NE(sim.log().find("697:hidden"), std::string::npos);
}

TEST(VmpSim, KeepAliveAndLogout) {
  Sim sim;
  const Bytes session = login(sim);
  ASSERT_EQ(session.size(), 48u);
  EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))), kKeepAliveReply);
  // A session element the device never handed out: 50802.
  Bytes forged = session;
  // Byte 4 lies inside the session element's value, so the element keeps its head and length but
  // no longer matches the token handed out.
  forged[4] ^= 0xFF;
  const Bytes refused = round_trip(sim, keep_alive(forged));
  ASSERT_GE(refused.size(), 8u);
  EXPECT_EQ(hexs(Bytes(refused.begin() + 3, refused.begin() + 8)), "03" "0200" "72c6");
  // Logout (type 1): session, 581.
  const Bytes logout = cat({hex("bcbc0500 0100 0000 03000000 00000000 fe000000 00000000 00000000 38000000 00000000"),
                            session, hex("4502 0400 03000000")});
  // Logout is answered with a bare header echoing id 3.
  EXPECT_EQ(hexs(round_trip(sim, logout)), "bcbc0502010000000300000000000000fe0000000000000000000000000000000" "0000000");
  const Bytes after = round_trip(sim, keep_alive(session));
  ASSERT_GE(after.size(), 8u);
  EXPECT_EQ(hexs(Bytes(after.begin() + 3, after.begin() + 8)), "03" "0200" "72c6");
  // A known session element shows in the log as "s" and its session number; an unmatched one as
  // "unknown".
  EXPECT_NE(sim.log().find("type=2 id=2 result=0 ies=2:s1\n"), std::string::npos) << sim.log();
  EXPECT_NE(sim.log().find("type=2 id=2 result=50802 ies=2:unknown\n"), std::string::npos) << sim.log();
  // Logout removed the only session.
  EXPECT_EQ(sim.control("status"), "ok sessions=0 alarms=0 streams=0\n");
}

TEST(VmpSim, AFullSessionTableDropsTheLeastRecentlyUsedIdleLogin) {
  Sim sim({"--max-sessions", "2"});
  const Bytes a = login(sim);
  const Bytes b = login(sim);
  Client alarm(sim.port);  // a bound session is never dropped
  // Binding the alarm connection (type 3, the session element alone) protects session `a` from
  // eviction.
  alarm.send(cat({hex("bcbc0500 0300 0000 02000000 00000000 fe000000 00000000 00000000 30000000 00000000"), a}));
  EXPECT_EQ(alarm.read_message().size(), 36u);
  const Bytes c = login(sim);
  ASSERT_EQ(c.size(), 48u);
  const auto result = [&](const Bytes& session) {
    const Bytes r = round_trip(sim, keep_alive(session));
    return r.size() >= 8 ? hexs(Bytes(r.begin() + 6, r.begin() + 8)) : std::string("none");
  };
  EXPECT_EQ(result(a), "0000");
  // The third login found the table full at two; `b`, idle and not bound, was dropped, while the
  // bound `a` stayed.
  EXPECT_EQ(result(b), "72c6");
  EXPECT_EQ(result(c), "0000");
  // Two sessions remain, `a` and `c`, and one alarm connection, held open by `alarm`.
  EXPECT_EQ(sim.control("status"), "ok sessions=2 alarms=1 streams=0\n");

  Sim one({"--max-sessions", "1"});
  const Bytes only = login(one);
  Client bound(one.port);
  bound.send(cat({hex("bcbc0500 0300 0000 02000000 00000000 fe000000 00000000 00000000 30000000 00000000"), only}));
  EXPECT_EQ(bound.read_message().size(), 36u);
  // With the only slot bound, no session can be dropped, so the login is refused instead.
  const Bytes refused = round_trip(one, login_request());
  ASSERT_GE(refused.size(), 8u);
  // 76c6 is 0xc676 = 50806.
  EXPECT_EQ(hexs(Bytes(refused.begin() + 3, refused.begin() + 8)), "03" "0000" "76c6");  // 50806
}

// Types 0x197 = 407 (PTZ) and 0x190 = 400 (preset set); their body lengths count the 48-byte
// session element plus 12 for element 5 and 16 or 8 for elements 560 and 555.
TEST(VmpSim, PtzAndPresetsAreRecordedWithTheirElements) {
  Sim sim;
  const Bytes session = login(sim);
  struct Case {
    const char* name;
    Bytes request;
    const char* line;
  };
  const Case cases[] = {
      // PTZ command 3, speed 5, channel 1: 2, 5, 560.
      {"ptz", cat({hex("bcbc0500 9701 0000 04000000 00000000 fe000000 00000000 00000000 4c000000 00000000"), session,
                   hex("0500 0800 1000010001000001" "3002 0c00 0300 05 05 0000000000000000")}),
       "type=407 id=4 result=0 ies=2:s1,5:1000010001000001,560:030005050000000000000000\n"},
      // Go to preset 1 (index 0) on channel 2.
      {"goto", cat({hex("bcbc0500 9701 0000 05000000 00000000 fe000000 00000000 00000000 4c000000 00000000"), session,
                    hex("0500 0800 1000020001000002" "3002 0c00 0206 00 00 0000000000000000")}),
       "type=407 id=5 result=0 ies=2:s1,5:1000020001000002,560:020600000000000000000000\n"},
      // Set preset index 2 on channel 1: 2, 5, 555.
      {"set", cat({hex("bcbc0500 9001 0000 06000000 00000000 fe000000 00000000 00000000 44000000 00000000"), session,
                   hex("0500 0800 1000010001000001" "2b02 0400 02000000")}),
       "type=400 id=6 result=0 ies=2:s1,5:1000010001000001,555:02000000\n"},
      // Elements out of order: the device refuses with 50002.
      {"out of order",
       cat({hex("bcbc0500 9701 0000 07000000 00000000 fe000000 00000000 00000000 4c000000 00000000"
                "0500 0800 1000010001000001"),
            session, hex("3002 0c00 0300 05 05 0000000000000000")}),
       "type=407 id=7 result=50002 ies=5:1000010001000001,2:s1,560:030005050000000000000000\n"},
  };
  for (const auto& c : cases) {
    const Bytes reply = round_trip(sim, c.request);
    ASSERT_GE(reply.size(), 12u) << c.name;
    // Each reply, success or failure, carries the request's id at bytes 8-11.
    EXPECT_EQ(hexs(Bytes(reply.begin() + 8, reply.begin() + 12)), hexs(Bytes(c.request.begin() + 8, c.request.begin() + 12)));
    EXPECT_NE(sim.log().find(c.line), std::string::npos) << c.name << "\n" << sim.log();
    // The control port's "requests" answer holds the same lines as the log file.
    EXPECT_NE(sim.control("requests").find(c.line), std::string::npos) << c.name;
  }
}

TEST(VmpSim, AlarmConnectionCarriesExceptionAndAlarmPushes) {
  Sim sim;
  const Bytes session = login(sim);
  // "ok N" counts the alarm connections the push went to; no session is bound yet.
  EXPECT_EQ(sim.control("push alarm 1 1"), "ok 0\n");  // nobody bound yet
  Client alarm(sim.port);
  alarm.send(cat({hex("bcbc0500 0300 0000 02000000 00000000 fe000000 00000000 00000000 30000000 00000000"), session}));
  // The bind is answered with a bare header echoing id 2.
  EXPECT_EQ(hexs(alarm.read_message()), "bcbc0502030000000200000000000000fe0000000000000000000000000000000" "0000000");
  EXPECT_EQ(sim.control("status"), "ok sessions=1 alarms=1 streams=0\n");

  // Exception 5 on channel 3 (an IP channel: 2 local ones): kind 0, type 5, elements 5 and 505.
  EXPECT_EQ(sim.control("push exception 5 3"), "ok 1\n");
  // Byte 3 is 00 here and 01 in the alarm push below; the body length 0x18 = 24 is element 5 (12)
  // and element 0x1f9 = 505 (12).
  EXPECT_EQ(hexs(alarm.read_message()),
            "bcbc0500050000000200000000000000000000000000000000000000180000000000000"
            "0" "050008001100010001000003" "f901080005000000" "00000000");
  // Alarm type 1 on channel 2 at 1700000000: kind 1, type 7, elements 5 and 644.
  EXPECT_EQ(sim.control("push alarm 1 2 1700000000"), "ok 1\n");
  // 1700000000 is 0x6553f100, written little-endian as 00f15365 in a 64-bit field; the body length
  // 0x24 = 36 is element 5 (12) plus element 0x284 = 644 (24).
  EXPECT_EQ(hexs(alarm.read_message()),
            "bcbc0501070000000300000000000000000000000000000000000000240000000000000"
            "0" "050008001000020001000002" "840214000100" "0000" "00f1536500000000" + zeros(8));

  // Unbind on the alarm connection: no more pushes reach it.
  alarm.send(cat({hex("bcbc0500 0400 0000 03000000 00000000 fe000000 00000000 00000000 30000000 00000000"), session}));
  EXPECT_EQ(hexs(alarm.read_message()), "bcbc0502040000000300000000000000fe0000000000000000000000000000000" "0000000");
  // Type 4 unbound the connection, so the push reaches nobody again.
  EXPECT_EQ(sim.control("push alarm 1 1"), "ok 0\n");
}

TEST(VmpSim, MisbehaviourModes) {
  Sim sim;
  const Bytes session = login(sim);
  {
    SCOPED_TRACE("silent");
    EXPECT_EQ(sim.control("silent"), "ok\n");
    Client c(sim.port);
    c.send(keep_alive(session));
    // Silent mode sends nothing, but the request is still logged with result "silent".
    EXPECT_TRUE(c.read_some(300ms).empty());
    EXPECT_TRUE(wait_until([&] { return sim.log().find("type=2 id=2 result=silent") != std::string::npos; }, 3s));
    EXPECT_EQ(sim.control("silent off"), "ok\n");
  }
  {
    SCOPED_TRACE("silent for one type only");
    EXPECT_EQ(sim.control("silent 407"), "ok\n");
    // Limited to type 407, the mode leaves keep-alives (type 2) answered.
    EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))), kKeepAliveReply);
    EXPECT_EQ(sim.control("normal"), "ok\n");
  }
  {
    SCOPED_TRACE("hold");
    EXPECT_EQ(sim.control("hold 2"), "ok\n");
    Client kept(sim.port);
    kept.send(keep_alive(session, "03000000"));
    // Carried out and logged, but unanswered until released.
    ASSERT_TRUE(wait_until([&] { return sim.log().find("type=2 id=3 result=0") != std::string::npos; }, 3s));
    EXPECT_EQ(sim.control("hold off"), "ok\n");
    EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))), kKeepAliveReply);
    // "release" sends the kept replies and reports how many; a second release finds none.
    EXPECT_EQ(sim.control("release"), "ok 1\n");
    EXPECT_EQ(hexs(kept.read_message()),
              "bcbc0502020000000300000000000000fe000000000000000000000000000000" "00000000");
    EXPECT_EQ(sim.control("release"), "ok 0\n");
    // Only the next one: the one after is answered at once.
    EXPECT_EQ(sim.control("hold 2 1"), "ok\n");
    Client next(sim.port);
    next.send(keep_alive(session, "05000000"));
    ASSERT_TRUE(wait_until([&] { return sim.log().find("type=2 id=5 result=0") != std::string::npos; }, 3s));
    EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))), kKeepAliveReply);
    EXPECT_EQ(sim.control("release"), "ok 1\n");
    EXPECT_EQ(hexs(next.read_message()),
              "bcbc0502020000000500000000000000fe000000000000000000000000000000" "00000000");
  }
  {
    SCOPED_TRACE("refuse");
    EXPECT_EQ(sim.control("refuse 50503"), "ok\n");
    // Kind 03 and result 0x47c5 read little-endian, 0xc547 = 50503, for a keep-alive while every
    // type is refused.
    EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))),
              "bcbc0503020047c50200000000000000fe000000000000000000000000000000" "00000000");
    // A refused bind leaves no alarm connection behind.
    EXPECT_EQ(sim.control("refuse 50100 3"), "ok\n");
    const Bytes bind = round_trip(sim, cat({hex("bcbc0500 0300 0000 02000000 00000000 fe000000 00000000 00000000 "
                                                "30000000 00000000"),
                                            session}));
    // Refusing only type 3 fails the bind with 0xc3b4 = 50100, and the status shows the connection
    // was not bound.
    EXPECT_EQ(hexs(bind), "bcbc05030300b4c30200000000000000fe000000000000000000000000000000" "00000000");
    EXPECT_EQ(sim.control("status"), "ok sessions=1 alarms=0 streams=0\n");
    EXPECT_EQ(sim.control("refuse 50801 0"), "ok\n");
    // Limited to type 0 (login), the refusal leaves keep-alives answered.
    EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))), kKeepAliveReply);
    EXPECT_EQ(sim.control("refuse off"), "ok\n");
  }
  {
    SCOPED_TRACE("wrong identifier");
    EXPECT_EQ(sim.control("wrong-id"), "ok\n");
    // The request had id 2; the reply carries 3.
    EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))),
              "bcbc0502020000000300000000000000fe000000000000000000000000000000" "00000000");
    EXPECT_EQ(sim.control("wrong-id off"), "ok\n");
  }
  {
    SCOPED_TRACE("split");
    // Pauses long enough that the parts cannot merge in the test's reads.
    EXPECT_EQ(sim.control("split 10 150"), "ok\n");
    Client c(sim.port);
    c.send(keep_alive(session));
    const Bytes first = c.read_some(3000ms);
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(hexs(cat({first, c.read_n(26)})), kKeepAliveReply);
    // Size 0 here gives two halves of 18 bytes each.
    EXPECT_EQ(sim.control("split 0 150"), "ok\n");
    Client d(sim.port);
    d.send(keep_alive(session));
    const Bytes half = d.read_some(3000ms);
    EXPECT_EQ(half.size(), 18u);
    EXPECT_EQ(hexs(cat({half, d.read_n(18)})), kKeepAliveReply);
    EXPECT_EQ(sim.control("split"), "ok\n");
    // Whatever the bare "split" chooses, read_message reassembles it into the same 36 bytes.
    EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))), kKeepAliveReply);
    EXPECT_EQ(sim.control("split off"), "ok\n");
  }
  {
    SCOPED_TRACE("garbage");
    EXPECT_EQ(sim.control("garbage de ad bc ef"), "ok\n");
    Client c(sim.port);
    c.send(keep_alive(session));
    // The four given bytes come before the reply: 4 + 36 = 40.
    EXPECT_EQ(hexs(c.read_n(40)), std::string("deadbcef") + kKeepAliveReply);
    EXPECT_EQ(sim.control("garbage"), "ok\n");
    Client d(sim.port);
    d.send(keep_alive(session));
    // The bare form sends five bytes of its own, one of them bc, the first byte of every header,
    // before the reply: 5 + 36 = 41.
    EXPECT_EQ(hexs(d.read_n(41)), std::string("001122bc33") + kKeepAliveReply);
    EXPECT_EQ(sim.control("garbage off"), "ok\n");
  }
  {
    SCOPED_TRACE("big-endian");
    EXPECT_EQ(sim.control("byteorder big"), "ok\n");
    // Every header field is byte-swapped and byte 32 is 01; the 36 bytes are the same keep-alive
    // answer.
    EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))),
              "bcbc0502" "0002" "0000" "00000002" "00000000" "000000fe" "00000000" "00000000" "00000000" "01000000");
    // Login reply: the session element's u32 at 20 and u16 at 24 and the
    // three u16 of element 500 are swapped; the device information is not.
    const Bytes reply = round_trip(sim, login_request());
    ASSERT_EQ(reply.size(), 160u);
    EXPECT_EQ(reply[32], 1);
    EXPECT_EQ(hexs(Bytes(reply.begin() + 36, reply.begin() + 40)), "0002002c");
    // The session number reads 2 because this is the simulator's second login in this test.
    EXPECT_EQ(hexs(Bytes(reply.begin() + 40 + 16, reply.begin() + 40 + 28)), "5053494d0000000200010000");
    EXPECT_EQ(hexs(Bytes(reply.begin() + 84, reply.begin() + 96)), "01f40008" "0001000000000000");
    EXPECT_EQ(hexs(Bytes(reply.begin() + 96, reply.begin() + 104)), "000b002c" "01000000");
    EXPECT_EQ(sim.control("byteorder little"), "ok\n");
  }
  EXPECT_EQ(sim.control("bogus"), "error unknown command bogus\n");
  EXPECT_EQ(sim.control("refuse x"), "error usage: refuse CODE [TYPE] | refuse off\n");
}

TEST(VmpSim, HostileInputNeverCrashesIt) {
  Sim sim;
  const Bytes session = login(sim);
  {
    SCOPED_TRACE("noise before a request is skipped");
    Client c(sim.port);
    // 5000 bytes with no header in them must be skipped, not answered.
    c.send(Bytes(5000, 0x41));
    // (A lone BC right before the next message would make it ambiguous.)
    c.send(hex("bc00"));
    // The noise gets no answer and the connection stays open for the request that follows.
    EXPECT_TRUE(c.read_some(100ms).empty());
    c.send(keep_alive(session));
    EXPECT_EQ(hexs(c.read_message()), kKeepAliveReply);
  }
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case closing[] = {
      {"element length 2 GiB", hex("bcbc0500 0200 0000 02000000 00000000 fe000000 00000000 00000000 ffffff7f 00000000")},
      {"big-endian element length 2 GiB",
       hex("bcbc0500 0002 0000 00000002 00000000 000000fe 00000000 00000000 7fffffff 01000000")},
      {"element runs past the message",
       hex("bcbc0500 0200 0000 02000000 00000000 fe000000 00000000 00000000 08000000 00000000 0200 2c00 00000000")},
      {"web request", Bytes{'G', 'E', 'T', ' ', '/', 'V', 'e', 'r', 's', 'i', 'o', 'n', '.', 'h', 't', 'm', 'l',
                            ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n', '\r', '\n'}},
  };
  // Each of these inputs must make the simulator close the connection.
  for (const auto& c : closing) {
    Client cl(sim.port);
    cl.send(c.bytes);
    EXPECT_TRUE(cl.closed_by_peer()) << c.name;
  }
  const Case answered[] = {
      // Requests the device does not know, or without a valid session: failed replies.
      {"unknown type", hex("bcbc0500 3412 0000 09000000 00000000 fe000000 00000000 00000000 00000000 00000000")},
      {"short session element",
       hex("bcbc0500 0200 0000 09000000 00000000 fe000000 00000000 00000000 08000000 00000000 0200 0400 00000000")},
      {"login with short credentials",
       hex("bcbc0500 0000 0000 09000000 00000000 fe000000 00000000 00000000 08000000 00000000 0000 0400 61646d69")},
      {"start live without session",
       hex("bcbc0500 6400 0000 09000000 00000000 fe000000 00000000 00000000 0c000000 00000000 0500 0800 "
           "1000010001000001")},
  };
  // Readable messages it cannot honour get a failed reply (kind 3) and keep the connection.
  for (const auto& c : answered) {
    const Bytes reply = round_trip(sim, c.bytes);
    ASSERT_GE(reply.size(), 36u) << c.name;
    EXPECT_EQ(reply[3], 3) << c.name;
  }
  {
    SCOPED_TRACE("truncated header, then hang-up");
    Client c(sim.port);
    // Only 6 of the 36 header bytes are sent before the client's destructor closes the connection.
    c.send(hex("bcbc0500 0200"));
  }
  EXPECT_TRUE(sim.process().running());
  // After all of the above, the first session still works.
  EXPECT_EQ(hexs(round_trip(sim, keep_alive(session))), kKeepAliveReply);
}

TEST(VmpSim, RandomMessagesNeverCrashIt) {
  Sim sim;
  const Bytes session = login(sim);
  // A fixed seed makes every run send the same 400 messages, so a crash can be reproduced.
  std::mt19937 rng(8);
  const auto pick = [&](std::initializer_list<uint16_t> v) { return *(v.begin() + rng() % v.size()); };
  auto client = std::make_unique<Client>(sim.port);
  for (int i = 0; i < 400; ++i) {
    // A header with magic, a plausible type and a few elements of known or
    // random types and lengths; the element length is right most of the time.
    Bytes m = {0xBC, 0xBC, 0x05, static_cast<uint8_t>(rng() % 4)};
    const uint16_t type = pick({0, 1, 2, 3, 4, 5, 6, 7, 100, 102, 400, 407, static_cast<uint16_t>(rng())});
    m.push_back(static_cast<uint8_t>(type));
    m.push_back(static_cast<uint8_t>(type >> 8));
    m.resize(36, 0);
    m[8] = static_cast<uint8_t>(i);
    // One message in eight is marked big-endian; its body length is then written most significant
    // byte first below.
    m[32] = rng() % 8 == 0 ? 1 : 0;
    const int count = static_cast<int>(rng() % 6);
    for (int e = 0; e < count; ++e) {
      // A third of the elements are the real session element, so some messages reach the handlers
      // behind the session check.
      if (rng() % 3 == 0) {
        m.insert(m.end(), session.begin(), session.end());
        continue;
      }
      const uint16_t et = pick({0, 1, 2, 3, 5, 501, 502, 503, 555, 559, 560, 581, 697, 820, static_cast<uint16_t>(rng())});
      // Three lengths in four are sizes the elements really have; the rest are random below 300.
      const uint16_t len = static_cast<uint16_t>(rng() % 4 == 0 ? rng() % 300 : pick({0, 4, 8, 12, 24, 44, 80, 84}));
      m.push_back(static_cast<uint8_t>(et));
      m.push_back(static_cast<uint8_t>(et >> 8));
      m.push_back(static_cast<uint8_t>(len));
      m.push_back(static_cast<uint8_t>(len >> 8));
      for (uint16_t k = 0; k < len; ++k) m.push_back(static_cast<uint8_t>(rng()));
    }
    uint32_t body = static_cast<uint32_t>(m.size() - 36);
    // One message in ten gets a random body length, which usually disagrees with what follows.
    if (rng() % 10 == 0) body = rng() % 0x400;
    if (m[32]) {
      m[28] = static_cast<uint8_t>(body >> 24);
      m[29] = static_cast<uint8_t>(body >> 16);
      m[30] = static_cast<uint8_t>(body >> 8);
      m[31] = static_cast<uint8_t>(body);
    } else {
      for (int k = 0; k < 4; ++k) m[28 + k] = static_cast<uint8_t>(body >> (8 * k));
    }
    // One in twenty is cut short at a random point, possibly inside the header.
    if (rng() % 20 == 0) m.resize(rng() % m.size());
    // The simulator closes connections that carry broken messages.
    const bool sent = client->try_send(m);
    client->read_some(1ms);
    // A new connection is opened after a failed send, after a close by the simulator (checked
    // without waiting), and at random one time in sixteen, so both long-lived and fresh
    // connections are exercised.
    if (!sent || rng() % 16 == 0 || client->closed_by_peer(0ms)) client = std::make_unique<Client>(sim.port);
  }
  client.reset();
  EXPECT_TRUE(sim.process().running());
  // A login still succeeding shows the process serves new connections after the barrage.
  EXPECT_EQ(login(sim).size(), 48u);
}

TEST(VmpSim, CommandLine) {
  std::string out;
  // --help prints the usage, which names --control-port, and exits 0.
  EXPECT_EQ(pelora::testing::run({sim_binary(), "--help"}, &out), 0);
  EXPECT_NE(out.find("--control-port"), std::string::npos);
  EXPECT_EQ(pelora::testing::run({sim_binary(), "--bogus"}), 2);
  // Exit status 2 for an unknown option and for a port outside 0-65535.
  EXPECT_EQ(pelora::testing::run({sim_binary(), "--port", "70000"}), 2);
  TempDir dir;
  {
    FILE* f = std::fopen(dir.file("sim.conf").c_str(), "w");
    ASSERT_TRUE(f);
    // A channel line gives WIDTHxHEIGHT, frames per second, then the name, which may hold spaces.
    std::fputs("# two channels\nname Garage\nchannel 320x240 10 Front door\nchannel 1280x720 25 Yard\n"
               "channel 640x360 25 Back\n", f);
    std::fclose(f);
  }
  Sim sim({"--config", dir.file("sim.conf")});
  Client c(sim.port);
  c.send(login_request());
  const Bytes reply = c.read_message();
  ASSERT_EQ(reply.size(), 160u);
  // Device information starts at 96: the 4-byte head, the kind as a u32 at 100, then the local
  // channel count at 104.
  EXPECT_EQ(reply[100 + 4], 3);  // three local channels
  // The name sits 8 bytes into the device information's value, 96 + 4 + 8 = 108.
  EXPECT_EQ(hexs(Bytes(reply.begin() + 108, reply.begin() + 114)), hexs(Bytes{'G', 'a', 'r', 'a', 'g', 'e'}));
  FILE* f = std::fopen(dir.file("bad.conf").c_str(), "w");
  ASSERT_TRUE(f);
  // "10" is not WIDTHxHEIGHT, so loading the file fails and the process exits 2.
  std::fputs("channel 10 25 Tiny\n", f);
  std::fclose(f);
  EXPECT_EQ(pelora::testing::run({sim_binary(), "--config", dir.file("bad.conf")}), 2);
}

TEST(VmpSim, StopsCleanlyOnSigterm) {
  Sim sim;
  const Bytes session = login(sim);
  // Neither the idle connection nor the bound alarm connection may keep the process from exiting
  // with status 0.
  Client idle(sim.port);  // an open connection must not hold the shutdown
  Client alarm(sim.port);
  alarm.send(cat({hex("bcbc0500 0300 0000 02000000 00000000 fe000000 00000000 00000000 30000000 00000000"), session}));
  EXPECT_EQ(alarm.read_message().size(), 36u);
  ::kill(sim.process().pid(), SIGTERM);
  EXPECT_EQ(sim.process().wait(5000ms), 0);
}

TEST(VmpSim, LiveViewSendsRtpToTheRequestedPortUntilStopped) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  Sim sim({}, true);
  const Bytes session = login(sim);
  // A free UDP port, bound below, is the client's media port the sender sends RTP to.
  const uint16_t media_port = pelora::testing::free_port(SOCK_DGRAM);
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(media_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  char port_hex[5];
  // The port goes in little-endian: port 0x1234 would be written "3412".
  std::snprintf(port_hex, sizeof port_hex, "%02x%02x", media_port & 0xFF, media_port >> 8);
  // Start live (type 100) on channel 1: 2, 5, 501 (kind 5, port, family 2, 127.0.0.1), 502 link 0, 503 stream 1.
  const Bytes start = cat({hex("bcbc0500 6400 0000 04000000 00000000 fe000000 00000000 00000000 68000000 00000000"),
                           session,
                           hex("0500 0800 1000010001000001"
                               "f501 1800 05 00 " + std::string(port_hex) + " 0200 0000 7f000001" + zeros(12) +
                               "f601 0400 00000000" "f701 0400 01000000")});
  const Bytes reply = round_trip(sim, start);
  // 36 + 28 (element 501) + 8 (element 3) + 20 (element 573, 16 bytes of text).
  ASSERT_EQ(reply.size(), 36u + 28u + 8u + 20u);
  EXPECT_EQ(reply[3], 2);
  // 501 (the device's media address), 3 (stream identifier), 573 (16).
  EXPECT_EQ(hexs(Bytes(reply.begin() + 36, reply.begin() + 40)), "f5011800");
  EXPECT_EQ(hexs(Bytes(reply.begin() + 64, reply.begin() + 72)), "03000400" "01000000");
  // The stream identifier a media connection would present.
  EXPECT_EQ(hexs(Bytes(reply.begin() + 72, reply.end())), "3d021000" + ascii("PSIM000000000001", 16));

  // A datagram counts as RTP when it has at least the 12-byte header and version bits 0x80; other
  // datagrams are ignored and polling goes on until the deadline.
  const auto rtp_arrives = [&](std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{udp, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[2048];
      const ssize_t n = ::recv(udp, buf, sizeof buf, 0);
      if (n >= 12 && (buf[0] & 0xC0) == 0x80) return true;
    }
    return false;
  };
  // 15 s allows for the media sender to start and emit its first packets.
  EXPECT_TRUE(rtp_arrives(15s));
  EXPECT_EQ(sim.control("status"), "ok sessions=1 alarms=0 streams=1\n");

  // Stop live (type 102): 2, 3.
  const Bytes stop = cat({hex("bcbc0500 6600 0000 05000000 00000000 fe000000 00000000 00000000 38000000 00000000"),
                          session, hex("0300 0400 01000000")});
  // Stop live (0x66 = 102) is answered with a bare header echoing id 5.
  EXPECT_EQ(hexs(round_trip(sim, stop)), "bcbc0502660000000500000000000000fe0000000000000000000000000000000" "0000000");
  EXPECT_EQ(sim.control("status"), "ok sessions=1 alarms=0 streams=0\n");
  // Drain what was in flight, then silence.
  rtp_arrives(300ms);
  // Packets sent before the stream ended are read away until 200 ms pass without one; the
  // following 500 ms must then stay silent.
  while (rtp_arrives(200ms)) {
  }
  EXPECT_FALSE(rtp_arrives(500ms));

  // A client whose alarm connection drops has gone: its streams end with it.
  {
    // Binding an alarm connection and then closing it at the end of this scope is how the test
    // makes the client vanish.
    Client alarm(sim.port);
    alarm.send(cat({hex("bcbc0500 0300 0000 06000000 00000000 fe000000 00000000 00000000 30000000 00000000"),
                    session}));
    EXPECT_EQ(alarm.read_message().size(), 36u);
    const Bytes again = round_trip(sim, start);
    ASSERT_GE(again.size(), 36u);
    EXPECT_EQ(again[3], 2);
    // The same request starts a new stream on the same session.
    EXPECT_TRUE(rtp_arrives(15s));
  }
  // The stream ends after the alarm connection closes, while the session itself stays.
  EXPECT_TRUE(wait_until([&] { return sim.control("status") == "ok sessions=1 alarms=0 streams=0\n"; }, 5s));
  rtp_arrives(300ms);
  while (rtp_arrives(200ms)) {
  }
  EXPECT_FALSE(rtp_arrives(500ms));
  ::close(udp);
}

TEST(VmpSim, LiveViewOverTcpInterleavesRtpAfterTheIdentificationPacket) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  Sim sim({}, true);
  const Bytes session = login(sim);
  // Start live with link mode 1 (502 = 1) on channel 2; the media port in 501 is not used.
  const Bytes start = cat({hex("bcbc0500 6400 0000 04000000 00000000 fe000000 00000000 00000000 68000000 00000000"),
                           session,
                           hex("0500 0800 1000020001000002"
                               "f501 1800 05 00 1027 0200 0000 7f000001" + zeros(12) +
                               "f601 0400 01000000" "f701 0400 02000000")});
  // Same reply layout as over UDP: 36 + 28 + 8 + 20.
  const Bytes reply = round_trip(sim, start);
  ASSERT_EQ(reply.size(), 36u + 28u + 8u + 20u);
  EXPECT_EQ(hexs(Bytes(reply.begin() + 72, reply.end())), "3d021000" + ascii("PSIM000000000001", 16));

  {
    SCOPED_TRACE("unknown identifier");
    Client stranger(sim.port);
    // The identification packet: '$', channel 0, length 0x18 = 24 = 6 + 16 + 2 bytes; this
    // identifier was never handed out.
    stranger.send(hex("24000018 fffd 0030 0001" + ascii("PSIM000000000099", 16) + "0000"));
    EXPECT_TRUE(stranger.closed_by_peer());
  }

  Client media(sim.port);
  // Presenting the identifier the start-live reply gave turns this connection into the stream's
  // media connection.
  media.send(hex("24000018 fffd 0030 0001" + ascii("PSIM000000000001", 16) + "0000"));
  for (int i = 0; i < 5; ++i) {
    const Bytes head = media.read_n(4, 15000ms);
    ASSERT_EQ(head.size(), 4u);
    EXPECT_EQ(head[0], '$');
    EXPECT_EQ(head[1], 0);
    // Each packet is '$', channel 0, then its length as two big-endian bytes before the RTP bytes.
    const size_t len = size_t{head[2]} << 8 | head[3];
    ASSERT_GE(len, 12u);
    // The bounds keep a misread length from consuming the rest of the stream as one packet.
    ASSERT_LE(len, 10240u);
    const Bytes rtp = media.read_n(len);
    ASSERT_EQ(rtp.size(), len);
    EXPECT_EQ(rtp[0] & 0xC0, 0x80);  // RTP version 2
    EXPECT_EQ(rtp[1] & 0x7F, 96);    // H.264 dynamic payload type
  }
  EXPECT_EQ(sim.control("status"), "ok sessions=1 alarms=0 streams=1\n");
  // Stop live ends the media connection.
  const Bytes stop = cat({hex("bcbc0500 6600 0000 05000000 00000000 fe000000 00000000 00000000 38000000 00000000"),
                          session, hex("0300 0400 01000000")});
  EXPECT_EQ(hexs(round_trip(sim, stop)), "bcbc0502660000000500000000000000fe0000000000000000000000000000000" "0000000");
  // Closing the media connection is part of ending the stream; the status then shows none left.
  EXPECT_TRUE(media.closed_by_peer(5000ms));
  EXPECT_EQ(sim.control("status"), "ok sessions=1 alarms=0 streams=0\n");
}

}  // namespace
}  // namespace pelora::vmpsim

namespace pelora::vmpsim {
namespace {

// A request of `type` and `id` carrying the session element and `ies`.
Bytes request(uint16_t type, uint32_t id, const Bytes& session, const Bytes& ies) {
  // A zeroed 36-byte header whose type (byte 4), id (byte 8) and body length (byte 28) are filled
  // in below.
  Bytes head = hex("bcbc0500 0000 0000 00000000 00000000 fe000000 00000000 00000000 00000000 00000000");
  put_u16(head, 4, type);
  put_u32(head, 8, id);
  // The body length excludes the 36-byte header.
  put_u32(head, 28, static_cast<uint32_t>(session.size() + ies.size()));
  return cat({head, session, ies});
}

Bytes element(uint16_t type, const Bytes& value) {
  Bytes b(4, 0);
  put_u16(b, 0, type);
  // The length field is 16 bits; the values used here stay well below that.
  put_u16(b, 2, static_cast<uint16_t>(value.size()));
  return cat({b, value});
}

Bytes words(std::initializer_list<uint32_t> values) {
  Bytes b(4 * values.size(), 0);
  size_t at = 0;
  // put_u32 writes each value at its own 4-byte slot, in the order given.
  for (uint32_t v : values) put_u32(b, 4 * at++, v);
  return b;
}

// 1700006400 = 19676 × 86400, a whole number of days since 1970, so it is the start of a day in
// UTC.
constexpr uint32_t kDay = 1700006400;

}  // namespace

TEST(VmpSim, RecordQueryAnswersTheDaysRecordingsInPages) {
  Sim sim;
  const Bytes session = login(sim);
  const Bytes channel1 = hex("1000010001000001");
  struct Case {
    std::string mode;
    uint32_t begin, end;
    std::vector<uint32_t> begins;  // of the recordings answered
  };
  const auto span = [](uint32_t b, uint32_t e) { return " " + std::to_string(b) + "-" + std::to_string(e); };
  // Channel 1 gets three spans, deliberately not in time order; the last begins 90000 s into the
  // day, after the 86399 s the query covers.
  const std::string given = "spans 1" + span(kDay + 900, kDay + 1000) + span(kDay + 100, kDay + 200) +
                            span(kDay + 90000, kDay + 90001);
  const Case cases[] = {
      {"recordings 3 1", kDay, kDay + 86399, {kDay, kDay + 28800, kDay + 57600}},
      {"recordings 3 1", kDay + 28800, kDay + 28800, {kDay + 28800}},  // one that ends at or after the begin
      {"recordings 0 1", kDay, kDay + 86399, {}},
      {"recordings 86400 1", kDay, kDay + 86399, {}},  // 200 from the begin, checked below
      // Given spans come in their given order, instead of the generated ones.
      {given, kDay + 150, kDay + 86399, {kDay + 900, kDay + 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ("ok\n", sim.control(c.mode));
    const Bytes reply =
        round_trip(sim, request(201, 9, session, cat({element(5, channel1), element(4, words({c.begin, c.end}))})));
    ASSERT_GE(reply.size(), 36u);
    EXPECT_EQ(2, reply[3]);
    // Each recording is one element 510: a 4-byte head and 76 bytes of value, 80 in all.
    const size_t items = (reply.size() - 36) / 80;
    ASSERT_EQ(0u, (reply.size() - 36) % 80);
    // One recording a second gives 86400 in the day, but a single answer holds 200 of them.
    if (c.mode == "recordings 86400 1") {
      EXPECT_EQ(200u, items);
    } else {
      ASSERT_EQ(c.begins.size(), items);
    }
    for (size_t i = 0; i < items; ++i) {
      const uint8_t* e = reply.data() + 36 + 80 * i;
      EXPECT_EQ(510, get_u16(e));
      EXPECT_EQ(76, get_u16(e + 2));
      // The recording's begin time is at value offset 68, after the 64-byte name field and a u32.
      const uint32_t begin = get_u32(e + 4 + 68);
      if (i < c.begins.size()) {
        EXPECT_EQ(c.begins[i], begin);
      }
      // The name is "ch1-" and the begin time, NUL-terminated at the start of the value.
      EXPECT_EQ("ch1-" + std::to_string(begin), std::string(reinterpret_cast<const char*>(e + 4)));
      EXPECT_EQ(1u, get_u32(e + 4 + 64));
    }
  }
  // The second of the next two queries is refused, once.
  ASSERT_EQ("ok\n", sim.control("refuse-nth 50300 201 2"));
  const Bytes query = request(201, 10, session, cat({element(5, channel1), element(4, words({kDay, kDay + 10}))}));
  EXPECT_EQ(2, round_trip(sim, query)[3]);
  EXPECT_EQ(3, round_trip(sim, query)[3]);
  EXPECT_EQ(2, round_trip(sim, query)[3]);
}

TEST(VmpSim, PlaybackFollowsItsPlayCommands) {
  Sim sim;
  const Bytes session = login(sim);
  Bytes media(24, 0);
  media[0] = 5;
  Bytes item(76, 0);
  // One recording of channel 1 from kDay to kDay + 3599, the begin at value offset 68 and the end
  // at 72, as the query answers carry them.
  put_u32(item, 68, kDay);
  put_u32(item, 72, kDay + 3599);
  const Bytes open = round_trip(
      sim, request(202, 20, session,
                   cat({element(5, hex("1000010001000001")), element(501, media), element(510, item)})));
  // 36 + 8 (element 3, the stream identifier) + 28 (element 501) + 20 (element 573).
  ASSERT_EQ(36u + 8 + 28 + 20, open.size());
  ASSERT_EQ(2, open[3]);
  // The identifier's 4-byte value, right after element 3's head at 36.
  const Bytes id = Bytes(open.begin() + 40, open.begin() + 44);
  const auto play = [&](uint32_t cmd, uint32_t param) {
    // Element 511 holds the parameter first, then the command; 0xFFFFFFFF is sent where a command
    // takes no parameter.
    return round_trip(sim, request(204, 21, session, cat({element(3, id), element(511, words({param, cmd}))})))[3];
  };
  const auto status = [&] {
    const Bytes r = round_trip(sim, request(206, 22, session, element(3, id)));
    // A well-formed status answer is 56 bytes, with the position at byte 48 and the speed code at
    // 52; anything else gives (0, 0), which fails the comparisons.
    return r.size() == 36u + 8 + 12 ? std::make_pair(get_u32(r.data() + 48), get_u32(r.data() + 52))
                                    : std::make_pair(0u, 0u);
  };
  // Paused, a move and a speed change show in the status as they are.
  EXPECT_EQ(2, play(100, 0xFFFFFFFFu));
  EXPECT_EQ(2, play(104, kDay + 100));
  // The move shows at once, and the speed is still the default code 9.
  EXPECT_EQ(std::make_pair(kDay + 100, 9u), status());
  EXPECT_EQ(2, play(11, 0xFFFFFFFFu));
  EXPECT_EQ(std::make_pair(kDay + 100, 11u), status());
  // A position past the recording's end kDay + 3599 is held at that end.
  EXPECT_EQ(2, play(104, kDay + 99999));  // kept within the recording
  EXPECT_EQ(kDay + 3599, status().first);
  EXPECT_EQ(3, play(55, 0xFFFFFFFFu));    // no such command
  // Type 205 ends the playback, so the status and play requests after it find no stream and fail.
  EXPECT_EQ(2, round_trip(sim, request(205, 23, session, element(3, id)))[3]);
  EXPECT_EQ(3, round_trip(sim, request(206, 24, session, element(3, id)))[3]);
  EXPECT_EQ(3, play(101, 0xFFFFFFFFu));
}

}  // namespace pelora::vmpsim
