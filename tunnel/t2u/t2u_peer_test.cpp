// The tunnel against a peer simulated here from the datagram layout alone:
// exact datagrams, acknowledgements, repairs, windows and malformed input.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "tunnel/t2u/t2u.h"
#include "tunnel/t2u/t2u_internal.h"
#include "tunnel/t2u/t2u_testkit.h"
#include "tunnel/t2u/t2u_wire.h"

namespace {

using namespace pelora::t2u::testkit;
using Bytes = std::vector<uint8_t>;

// ---- the simulator's own encoding --------------------------------------------

void be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes dgram(uint16_t type, uint64_t handle, uint32_t seq, const Bytes& body = {}, uint16_t version = 1) {
  Bytes b = {'T', '2', 'U', '.'};
  be(b, version, 2);
  be(b, type, 2);
  be(b, handle, 8);
  be(b, seq, 4);
  b.insert(b.end(), body.begin(), body.end());
  be(b, 0, 4);
  return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes be32(uint32_t v) {
  Bytes b;
  be(b, v, 4);
  return b;
}

struct Dg {
  uint16_t type = 0;
  uint64_t handle = 0;
  uint32_t seq = 0;
  Bytes body;
  int32_t value() const {
    return static_cast<int32_t>((uint32_t(body[0]) << 24) | (uint32_t(body[1]) << 16) | (uint32_t(body[2]) << 8) | body[3]);
  }
};

uint64_t rd(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

std::mutex g_log_mu;
std::vector<std::string> g_log;
void capture_log(int, const char* line) {
  std::lock_guard<std::mutex> g(g_log_mu);
  g_log.emplace_back(line);
}
bool logged(const std::string& needle) {
  std::lock_guard<std::mutex> g(g_log_mu);
  for (const auto& l : g_log)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

// One tunnel context whose peer is this test.
class T2uPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_log_mu);
      g_log.clear();
    }
    t2u_set_log_callback(capture_log);
    uint16_t pc = 0, pp = 0;
    ctx_sock_ = bind_udp(&pc);
    peer_ = bind_udp(&pp);
    connect_udp(ctx_sock_, pp);
    connect_udp(peer_, pc);
    ctx_ = create_forward(ctx_sock_);
    ASSERT_NE(ctx_, nullptr);
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listen_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_NE(add_forward_rule(ctx_, 1, "svc", "127.0.0.1", ntohs(a.sin_port)), nullptr);
  }
  void TearDown() override {
    if (conn_ >= 0) ::close(conn_);
    if (ctx_) free_forward(ctx_);
    // Only now that the runner has stopped reading it may the clock go.
    scoped_clock_.reset();
    clock_.reset();
    ::close(listen_);
    ::close(peer_);
    ::close(ctx_sock_);
    t2u_set_log_callback(nullptr);
  }

  // A clock the test moves, installed until the context is freed.
  pelora::ManualClock& manual_clock() {
    clock_ = std::make_unique<pelora::ManualClock>();
    scoped_clock_ = std::make_unique<pelora::ScopedClock>(*clock_);
    return *clock_;
  }

  // The context as the plain protocol describes it, without loss recovery.
  void plain() { pelora::t2u::set_context_recovery(ctx_, false); }

  void send(const Bytes& b) { ASSERT_EQ(::send(peer_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }

  std::optional<Dg> recv(int timeout_ms = 2000) {
    pollfd p{peer_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    uint8_t buf[2048];
    const ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
    if (n < 24 || std::memcmp(buf, "T2U.", 4) != 0 || rd(buf + 4, 2) != 1) {
      ADD_FAILURE() << "tunnel sent a bad datagram of " << n << " bytes";
      return std::nullopt;
    }
    Dg d;
    d.type = static_cast<uint16_t>(rd(buf + 6, 2));
    d.handle = rd(buf + 8, 8);
    d.seq = static_cast<uint32_t>(rd(buf + 16, 4));
    d.body.assign(buf + 20, buf + n - 4);
    return d;
  }

  // Asks for service "svc" as requester `mine`; returns the full handle.
  uint64_t open_session(uint32_t mine) {
    send(dgram(0, mine, 0, text(std::string("svc") + '\0')));
    pollfd p{listen_, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1);
    conn_ = ::accept(listen_, nullptr, nullptr);
    auto r = recv();
    EXPECT_TRUE(r);
    if (!r) return 0;
    EXPECT_EQ(r->type, 1);
    EXPECT_EQ(r->seq, 0u);
    EXPECT_EQ(r->body.size(), 4u);
    EXPECT_EQ(r->value(), 0);
    EXPECT_EQ(static_cast<uint32_t>(r->handle), mine);
    EXPECT_NE(r->handle >> 32, 0u);
    return r->handle;
  }

  std::string read_conn(size_t n, int timeout_ms = 2000) {
    std::string out;
    while (out.size() < n) {
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) break;
      char buf[65536];
      const ssize_t r = ::recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }

  void expect_ack(uint64_t h, uint32_t seq, int32_t count) {
    auto r = recv();
    ASSERT_TRUE(r) << "no acknowledgement for " << seq;
    EXPECT_EQ(r->type, 5);
    EXPECT_EQ(r->handle, h);
    EXPECT_EQ(r->seq, seq);
    ASSERT_EQ(r->body.size(), 4u);
    EXPECT_EQ(r->value(), count) << "seq " << seq;
  }

  // Returns once the tunnel has handled every datagram sent to it so far: a
  // datagram far outside the window is answered with an acknowledgement of 0
  // and changes nothing, and the socket is read in order. Without it a test
  // that moves the clock right after sending could outrun its own datagram.
  void sync(uint64_t h) {
    send(dgram(4, h, 0x7fff0000u, text("s")));
    expect_ack(h, 0x7fff0000u, 0);
  }

  void expect_request(uint32_t seq) {
    auto r = recv();
    ASSERT_TRUE(r) << "no retransmission request for " << seq;
    EXPECT_EQ(r->type, 6);
    EXPECT_EQ(r->seq, seq);
  }

  void expect_silence(int ms = 100) {
    auto r = recv(ms);
    EXPECT_FALSE(r) << "unexpected datagram type " << (r ? r->type : 0) << " seq " << (r ? r->seq : 0);
  }

  int ctx_sock_ = -1, peer_ = -1, listen_ = -1, conn_ = -1;
  T2uContext* ctx_ = nullptr;
  std::unique_ptr<pelora::ManualClock> clock_;
  std::unique_ptr<pelora::ScopedClock> scoped_clock_;
};

// ---- golden bytes -----------------------------------------------------------------

TEST(T2uWire, DatagramsMatchTheLayoutByteForByte) {
  using namespace pelora::t2u;
  const Bytes req = {'T', '2', 'U', '.', 0, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0,
                     'e', 'c', 'h', 'o', 0, 0, 0, 0, 0};
  EXPECT_EQ(build_connect_request(0x01020304, "echo"), req);
  const Bytes resp = {'T', '2', 'U', '.', 0, 1, 0, 1, 0, 0, 0, 9, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(build_connect_response(0x0000000901020304ull, 0), resp);
  const Bytes ack = {'T', '2', 'U', '.', 0, 1, 0, 5, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 5, 0x78, 0, 0, 0, 0};
  EXPECT_EQ(build_ack(0x0000000500000007ull, 9, 1400), ack);
  const Bytes fail = {'T', '2', 'U', '.', 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_EQ(build_ack(1, 2, -1), fail);
  const Bytes body(1400, 0xab);
  EXPECT_EQ(build_datagram(kData, 1, 1, body.data(), body.size()).size(), 1424u);
}

TEST(T2uWire, ParseChecksEveryFieldBeforeUse) {
  using pelora::t2u::ParseResult;
  struct Case {
    const char* what;
    Bytes d;
    ParseResult want;
  };
  Bytes bad_magic = dgram(2, 5, 0);
  bad_magic[3] = '!';
  Bytes short23 = dgram(2, 5, 0);
  short23.pop_back();
  Bytes big = dgram(4, 5, 1, Bytes(1401, 1));
  const std::vector<Case> cases = {
      {"23 bytes", short23, ParseResult::kUnknown},
      {"magic", bad_magic, ParseResult::kUnknown},
      {"version 2", dgram(2, 5, 0, {}, 2), ParseResult::kUnknown},
      {"type 3", dgram(3, 5, 0), ParseResult::kBadType},
      {"type 7", dgram(7, 5, 0), ParseResult::kBadType},
      {"request without NUL", dgram(0, 5, 0, text("svc")), ParseResult::kMalformed},
      {"request with bytes after NUL", dgram(0, 5, 0, text(std::string("svc\0x", 5))), ParseResult::kMalformed},
      {"request with empty name", dgram(0, 5, 0, Bytes{0}), ParseResult::kMalformed},
      {"request with upper handle", dgram(0, 0x100000005ull, 0, text(std::string("svc", 4))), ParseResult::kMalformed},
      {"request with handle 0", dgram(0, 0, 0, text(std::string("svc", 4))), ParseResult::kMalformed},
      {"request", dgram(0, 5, 0, text(std::string("svc", 4))), ParseResult::kOk},
      {"response short", dgram(1, 0x100000005ull, 0, Bytes{0, 0, 0}), ParseResult::kMalformed},
      {"response long", dgram(1, 0x100000005ull, 0, Bytes(5, 0)), ParseResult::kMalformed},
      {"response", dgram(1, 0x100000005ull, 0, be32(1)), ParseResult::kOk},
      {"close with body", dgram(2, 5, 0, Bytes{1}), ParseResult::kMalformed},
      {"close", dgram(2, 5, 0), ParseResult::kOk},
      {"empty data", dgram(4, 5, 1), ParseResult::kMalformed},
      {"data 1401", big, ParseResult::kMalformed},
      {"data 1400", dgram(4, 5, 1, Bytes(1400, 1)), ParseResult::kOk},
      {"ack short", dgram(5, 5, 1, Bytes{0, 0}), ParseResult::kMalformed},
      {"ack", dgram(5, 5, 1, be32(3)), ParseResult::kOk},
      {"retrans with body", dgram(6, 5, 1, Bytes{0}), ParseResult::kMalformed},
      {"retrans", dgram(6, 5, 1), ParseResult::kOk},
  };
  for (const auto& c : cases) {
    pelora::t2u::Datagram d;
    EXPECT_EQ(pelora::t2u::parse_datagram(c.d.data(), c.d.size(), d), c.want) << c.what;
  }
}

TEST(T2uWire, SessionCounterSkipsZero) {
  pelora::t2u::set_session_counter(0xFFFFFFFEu);
  EXPECT_EQ(pelora::t2u::next_session_value(), 0xFFFFFFFFu);
  EXPECT_EQ(pelora::t2u::next_session_value(), 1u);
  EXPECT_EQ(pelora::t2u::next_session_value(), 2u);
}

TEST(T2uContextOptions, ValuesAreClamped) {
  uint16_t port = 0;
  const int fd = bind_udp(&port);
  connect_udp(fd, port);
  T2uContext* ctx = create_forward(fd);
  ASSERT_NE(ctx, nullptr);
  using pelora::t2u::context_option;
  EXPECT_EQ(context_option(ctx, 1), 500u);
  EXPECT_EQ(context_option(ctx, 2), 3u);
  EXPECT_EQ(context_option(ctx, 3), 16u);
  EXPECT_EQ(context_option(ctx, 4), 900u);
  struct Case {
    int option;
    uint64_t value, stored;
  } cases[] = {{1, 5, 10},      {1, 40000, 30000}, {1, 2500, 2500}, {2, 0, 1},       {2, 25, 20},
               {2, 16, 16},     {3, 100, 64},      {3, 0, 1},       {4, 5, 10},      {4, 100000, 86400},
               {4, 900, 900}};
  for (const auto& c : cases) {
    set_context_option(ctx, c.option, c.value);
    EXPECT_EQ(context_option(ctx, c.option), c.stored) << "option " << c.option << " value " << c.value;
  }
  const uint64_t before[5] = {0, context_option(ctx, 1), context_option(ctx, 2), context_option(ctx, 3), context_option(ctx, 4)};
  set_context_option(ctx, 7, 1);
  set_context_option(ctx, 0, 1);
  for (int o = 1; o <= 4; ++o) EXPECT_EQ(context_option(ctx, o), before[o]);
  EXPECT_EQ(get_context_stat(ctx, 1), 0);
  EXPECT_EQ(get_context_stat(ctx, 3), -1);
  free_forward(ctx);
  ::close(fd);
}

// ---- receiving side ------------------------------------------------------------------

TEST_F(T2uPeer, DeliversInOrderRepairsGapsAndDropsMalformed) {
  const uint64_t h = open_session(7);
  ASSERT_NE(h, 0u);
  send(dgram(4, h, 1, text("aaaa")));
  expect_ack(h, 1, 4);
  EXPECT_EQ(read_conn(4), "aaaa");

  // 3 and 4 before 2: one request for 2, no second one, nothing written yet.
  send(dgram(4, h, 3, text("cc")));
  auto rq = recv();
  ASSERT_TRUE(rq);
  EXPECT_EQ(rq->type, 6);
  EXPECT_EQ(rq->seq, 2u);
  EXPECT_TRUE(rq->body.empty());
  send(dgram(4, h, 4, text("dd")));
  expect_silence();
  send(dgram(4, h, 2, text("bb")));
  expect_ack(h, 2, 2);
  expect_ack(h, 3, 2);
  expect_ack(h, 4, 2);
  EXPECT_EQ(read_conn(6), "bbccdd");

  // A repeat of a delivered datagram is acknowledged in full again (its
  // first acknowledgement may have been lost) and not written twice.
  send(dgram(4, h, 2, text("bb")));
  expect_ack(h, 2, 2);
  // Far beyond the window: acknowledged with 0 and ignored.
  send(dgram(4, h, 9999, text("zz")));
  expect_ack(h, 9999, 0);

  // Malformed datagrams are dropped without a reply and change nothing.
  Bytes bad_magic = dgram(4, h, 5, text("XX"));
  bad_magic[0] = 'X';
  Bytes cut = dgram(4, h, 5, text("XX"));
  cut.resize(23);
  Bytes oversize = dgram(4, h, 5, Bytes(1500, 'X'));
  const std::vector<Bytes> junk = {
      bad_magic, cut, oversize, dgram(4, h, 5, text("XX"), 2), dgram(3, h, 5), dgram(4, h, 5),
      dgram(5, h, 1, Bytes{0}), dgram(6, h, 1, Bytes{1}), dgram(2, h, 0, Bytes{1}),
      dgram(0, 9, 0, text("svc")), dgram(1, h, 0, Bytes{0}), Bytes{'T', '2', 'U', '.'},
  };
  for (const auto& j : junk) send(j);
  expect_silence();
  EXPECT_TRUE(logged("recv unknown packet from context: "));
  EXPECT_TRUE(logged(", type: 3"));
  EXPECT_TRUE(logged("drop malformed packet"));
  // The session is untouched.
  send(dgram(4, h, 5, text("ee")));
  expect_ack(h, 5, 2);
  EXPECT_EQ(read_conn(2), "ee");

  // A close for a handle no session has: no answer, no log line.
  size_t lines_before;
  {
    std::lock_guard<std::mutex> g(g_log_mu);
    lines_before = g_log.size();
  }
  send(dgram(2, h + 1, 0));
  expect_silence();
  {
    std::lock_guard<std::mutex> g(g_log_mu);
    EXPECT_EQ(g_log.size(), lines_before);
  }

  // A close from the peer ends the local connection without an answer.
  send(dgram(2, h, 0));
  char c;
  pollfd p{conn_, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(::recv(conn_, &c, 1, 0), 0);
  expect_silence();
}

TEST_F(T2uPeer, RepeatedConnectRequestOpensNoSecondConnection) {
  const uint64_t h = open_session(11);
  ASSERT_NE(h, 0u);
  // The answer was lost, the requester asks again: same session, answered again.
  send(dgram(0, 11, 0, text(std::string("svc") + '\0')));
  auto r = recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, 1);
  EXPECT_EQ(r->handle, h);
  pollfd p{listen_, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 100), 0) << "a second connection was opened";
  // Unknown service: no answer.
  send(dgram(0, 12, 0, text(std::string("nope") + '\0')));
  expect_silence();
}

// The local program does not read: the datagram it cannot take whole is
// kept and acknowledged only once written, so resends never duplicate bytes.
TEST_F(T2uPeer, SlowLocalReaderNeverGetsBytesTwice) {
  const uint64_t h = open_session(21);
  ASSERT_NE(h, 0u);
  Bytes chunk(1400);
  auto body = [&](uint32_t seq) {
    fill_stream(5, uint64_t(seq - 1) * 1400, chunk.data(), chunk.size());
    return chunk;
  };
  uint32_t seq = 1;
  int unanswered = 0;
  // Send in order until the tunnel stops acknowledging.
  while (seq < 20000 && unanswered < 3) {
    send(dgram(4, h, seq, body(seq)));
    auto r = recv(30);
    if (r && r->type == 5 && r->seq == seq) {
      ASSERT_EQ(r->value(), 1400);
      ++seq;
      unanswered = 0;
    } else {
      ++unanswered;  // resent as is next round
    }
  }
  ASSERT_LT(seq, 20000u) << "the local socket never filled up";
  EXPECT_TRUE(logged("Application performance issue. send on socket blocked"));
  const uint32_t stalled = seq;
  const uint32_t total = stalled + 20;
  // Read everything in the background while the rest goes through.
  std::string got;
  std::thread reader([&] { got = read_conn(size_t(total - 1) * 1400, 5000); });
  uint64_t stall_acks = 0;
  while (seq < total) {
    send(dgram(4, h, seq, body(seq)));
    auto r = recv(50);
    if (r && r->type == 5 && r->seq == seq && r->value() == 1400) {
      ++seq;
    } else if (r && r->type == 5) {
      ASSERT_GE(r->value(), 0);
      ++stall_acks;
    }
  }
  reader.join();
  ASSERT_EQ(got.size(), size_t(total - 1) * 1400);
  for (uint32_t s = 1; s < total; ++s) {
    const Bytes b = body(s);
    ASSERT_EQ(std::memcmp(got.data() + size_t(s - 1) * 1400, b.data(), 1400), 0) << "datagram " << s;
  }
}

// ---- sending side ----------------------------------------------------------------------

TEST_F(T2uPeer, UnacknowledgedMessageIsResentWindowPlusOneTimesThenSessionCloses) {
  plain();
  set_context_option(ctx_, T2U_OPT_TIMEOUT_MS, 40);
  set_context_option(ctx_, T2U_OPT_WINDOW, 2);
  const uint64_t h = open_session(31);
  ASSERT_NE(h, 0u);
  const Bytes payload(1000, 'q');
  ASSERT_EQ(::send(conn_, payload.data(), payload.size(), 0), 1000);
  int sends = 0;
  while (auto r = recv(400)) {
    ASSERT_EQ(r->type, 4);
    EXPECT_EQ(r->seq, 1u);
    EXPECT_EQ(r->body, payload);
    ++sends;
  }
  EXPECT_EQ(sends, 4);  // first send + window + 1 resends
  // Out of resends the session is closing; the late acknowledgement ends it.
  send(dgram(5, h, 1, be32(1000)));
  auto c = recv();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, 2);
  EXPECT_EQ(c->handle, h);
  char x;
  pollfd p{conn_, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(::recv(conn_, &x, 1, 0), 0);
}

TEST_F(T2uPeer, PartialAcknowledgementResendsOnlyTheRest) {
  set_context_option(ctx_, T2U_OPT_TIMEOUT_MS, 50);
  const uint64_t h = open_session(41);
  ASSERT_NE(h, 0u);
  Bytes payload(1000);
  fill_stream(9, 0, payload.data(), payload.size());
  ASSERT_EQ(::send(conn_, payload.data(), payload.size(), 0), 1000);
  auto first = recv();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->body, payload);
  send(dgram(5, h, 1, be32(600)));
  auto rest = recv();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->seq, 1u);
  EXPECT_EQ(rest->body, Bytes(payload.begin() + 600, payload.end()));
  send(dgram(5, h, 1, be32(400)));
  expect_silence(200);  // done: no further resend
}

TEST_F(T2uPeer, FullWindowPausesReadingUntilAnAcknowledgement) {
  set_context_option(ctx_, T2U_OPT_TIMEOUT_MS, 10000);
  set_context_option(ctx_, T2U_OPT_WINDOW, 2);
  const uint64_t h = open_session(51);
  ASSERT_NE(h, 0u);
  const Bytes payload(5000, 'w');
  ASSERT_EQ(::send(conn_, payload.data(), payload.size(), 0), 5000);
  auto d1 = recv(), d2 = recv();
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->seq, 1u);
  EXPECT_EQ(d2->seq, 2u);
  expect_silence(150);
  send(dgram(5, h, 1, be32(static_cast<uint32_t>(d1->body.size()))));
  auto d3 = recv();
  ASSERT_TRUE(d3);
  EXPECT_EQ(d3->type, 4);
  EXPECT_EQ(d3->seq, 3u);
}

// The local program closes with data still unacknowledged: the close waits
// until the peer has every byte.
TEST_F(T2uPeer, LocalEndOfStreamClosesOnlyAfterEverythingIsAcknowledged) {
  set_context_option(ctx_, T2U_OPT_TIMEOUT_MS, 10000);
  const uint64_t h = open_session(61);
  ASSERT_NE(h, 0u);
  const Bytes payload(3000, 'e');
  ASSERT_EQ(::send(conn_, payload.data(), payload.size(), 0), 3000);
  ::shutdown(conn_, SHUT_WR);
  std::vector<Dg> data;
  size_t bytes = 0;
  while (bytes < 3000) {
    auto r = recv();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->type, 4);
    bytes += r->body.size();
    data.push_back(*r);
  }
  expect_silence(150);  // no close while data is unacknowledged
  for (const auto& d : data) send(dgram(5, h, d.seq, be32(static_cast<uint32_t>(d.body.size()))));
  auto c = recv();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, 2);
  EXPECT_EQ(c->handle, h);
}

// Without loss recovery, with the defaults (500 ms, window 16) on a clock the
// test moves: resent exactly every 500 ms up to 8500 ms (18 sends), closing at
// 9000 ms.
TEST_F(T2uPeer, ResendScheduleFollowsTheClock) {
  pelora::ManualClock& clock = manual_clock();
  plain();
  const uint64_t h = open_session(71);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(::send(conn_, "abc", 3, 0), 3);
  auto first = recv();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->type, 4);
  for (int i = 1; i <= 17; ++i) {
    clock.advance(499);
    expect_silence(20);
    clock.advance(1);
    auto r = recv();
    ASSERT_TRUE(r) << "resend " << i;
    EXPECT_EQ(r->type, 4);
    EXPECT_EQ(r->seq, 1u);
  }
  clock.advance(500);
  expect_silence(50);
  clock.advance(5000);
  expect_silence(50);
  // Closing: the acknowledgement that finally comes ends the session.
  send(dgram(5, h, 1, be32(3)));
  auto c = recv();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, 2);
}

// ---- loss recovery on a clock the test moves (defaults: 500 ms, window 16) -------
// Before any round trip is measured the repeat interval is half the message
// time-out (250 ms); a measured round trip r with variation v gives r + 4v.

TEST_F(T2uPeer, RecoveryAsksAgainForAnOpenGapEachRoundTrip) {
  pelora::ManualClock& clock = manual_clock();
  const uint64_t h = open_session(81);
  ASSERT_NE(h, 0u);
  send(dgram(4, h, 1, text("a")));
  expect_ack(h, 1, 1);

  // 2 is lost and its first resend too: asked for at once, then every 250 ms
  // while it stays missing, with nothing else arriving to reveal it.
  send(dgram(4, h, 3, text("c")));
  expect_request(2);
  // The tunnel sends a request before it arms the next one: each clock move
  // waits until it has handled everything so far.
  sync(h);
  for (int again = 0; again < 2; ++again) {
    clock.advance(249);
    expect_silence(20);
    clock.advance(1);
    expect_request(2);
    sync(h);
  }
  send(dgram(4, h, 2, text("b")));
  expect_ack(h, 2, 1);
  expect_ack(h, 3, 1);
  EXPECT_EQ(read_conn(3), "abc");

  // A request answered 40 ms after its only asking measures the round trip:
  // the next gap is asked for again after 40 + 4 x 20 = 120 ms.
  send(dgram(4, h, 5, text("e")));
  expect_request(4);
  sync(h);
  clock.advance(40);
  send(dgram(4, h, 4, text("d")));
  expect_ack(h, 4, 1);
  expect_ack(h, 5, 1);
  send(dgram(4, h, 7, text("g")));
  expect_request(6);
  sync(h);
  clock.advance(119);
  expect_silence(20);
  clock.advance(1);
  expect_request(6);
}

TEST_F(T2uPeer, RecoveryResendsTheOldestEarlyAndReadsAcknowledgementsAsCumulative) {
  pelora::ManualClock& clock = manual_clock();
  const uint64_t h = open_session(91);
  ASSERT_NE(h, 0u);
  auto expect_data = [&](uint32_t seq) {
    auto r = recv();
    ASSERT_TRUE(r) << "no data " << seq << " at " << clock.now_ms();
    EXPECT_EQ(r->type, 4);
    EXPECT_EQ(r->seq, seq);
  };
  ASSERT_EQ(::send(conn_, "x", 1, 0), 1);
  expect_data(1);
  // The tunnel sends before it arms the resend: each clock move waits until
  // it has handled everything so far.
  sync(h);
  // Unacknowledged: sent again at 250 ms, long before the 500 ms time-out,
  // and at 500 ms once, where the early resend and the time-out meet.
  clock.advance(249);
  expect_silence(20);
  clock.advance(1);
  expect_data(1);
  sync(h);
  clock.advance(250);
  expect_data(1);
  expect_silence(20);
  send(dgram(5, h, 1, be32(1)));
  sync(h);

  // Acknowledged 40 ms after its only send: the round trip is measured and
  // the next message is sent again after 120 ms.
  ASSERT_EQ(::send(conn_, "y", 1, 0), 1);
  expect_data(2);
  sync(h);
  clock.advance(40);
  send(dgram(5, h, 2, be32(1)));
  sync(h);
  ASSERT_EQ(::send(conn_, "z", 1, 0), 1);
  expect_data(3);
  sync(h);
  clock.advance(119);
  expect_silence(20);
  clock.advance(1);
  expect_data(3);

  // The acknowledgement of 3 was lost, 4's arrives: the peer writes in
  // order, so 3 is done as well and never sent again.
  ASSERT_EQ(::send(conn_, "w", 1, 0), 1);
  expect_data(4);
  send(dgram(5, h, 4, be32(1)));
  sync(h);
  clock.advance(5000);
  expect_silence(50);
}

TEST_F(T2uPeer, IdleSessionEndsAfterNineHundredSeconds) {
  pelora::ManualClock& clock = manual_clock();
  const uint64_t h = open_session(81);
  ASSERT_NE(h, 0u);
  clock.advance(600 * 1000);
  send(dgram(4, h, 1, text("k")));  // its acknowledgement is a send: idle time restarts
  expect_ack(h, 1, 1);
  clock.advance(899 * 1000);
  expect_silence(50);
  clock.advance(1000);
  auto c = recv();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, 2);
  EXPECT_EQ(c->handle, h);
  EXPECT_TRUE(logged("delete timeout session:"));
}

// ---- requesting side (mode 0) ------------------------------------------------------

TEST_F(T2uPeer, ListeningRuleAsksThePeerAndHonoursItsAnswer) {
  T2uRule* rule = add_forward_rule(ctx_, 0, "cam", nullptr, 0);
  ASSERT_NE(rule, nullptr);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(rule->listen_sock, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const uint16_t port = ntohs(a.sin_port);

  // Refused: the local connection is closed.
  int c1 = connect_tcp(port);
  ASSERT_GE(c1, 0);
  auto req = recv();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->type, 0);
  EXPECT_EQ(req->seq, 0u);
  EXPECT_EQ(req->handle >> 32, 0u);
  EXPECT_NE(req->handle, 0u);
  EXPECT_EQ(req->body, text(std::string("cam") + '\0'));
  send(dgram(1, (uint64_t(77) << 32) | req->handle, 0, be32(1)));
  char x;
  EXPECT_EQ(::recv(c1, &x, 1, 0), 0);
  ::close(c1);

  // Accepted: the full handle is used from then on; data starts at 1.
  int c2 = connect_tcp(port);
  ASSERT_GE(c2, 0);
  req = recv();
  ASSERT_TRUE(req);
  ASSERT_EQ(req->type, 0);
  const uint64_t full = (uint64_t(78) << 32) | req->handle;
  send(dgram(1, full, 0, be32(0)));
  ASSERT_EQ(::send(c2, "ping", 4, 0), 4);
  auto d = recv();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->type, 4);
  EXPECT_EQ(d->handle, full);
  EXPECT_EQ(d->seq, 1u);
  EXPECT_EQ(d->body, text("ping"));
  send(dgram(5, full, 1, be32(4)));
  send(dgram(4, full, 1, text("pong")));
  expect_ack(full, 1, 4);
  char buf[4];
  ASSERT_EQ(::recv(c2, buf, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
  // A second answer to the same request finds no connecting session.
  send(dgram(1, (uint64_t(79) << 32) | req->handle, 0, be32(0)));
  expect_silence();
  EXPECT_TRUE(logged("no session match the handle:"));
  ::close(c2);
  // Local end of stream with nothing pending: closed at once.
  auto cl = recv();
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->type, 2);
  EXPECT_EQ(cl->handle, full);
}

}  // namespace
