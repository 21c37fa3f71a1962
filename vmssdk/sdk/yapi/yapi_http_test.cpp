// The six HTTP operations against a canned local server that records what
// it received, and the time limits on a driven clock.
#include "vmssdk/sdk/yapi/yapi_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/testing/test_support.h"

namespace ns_NetSDK {
namespace {

using pelora::testing::wait_until;

// Answers every connection with `reply` once the request (headers and the
// Content-Length body) is in, or never when `reply` is empty.
class CannedServer {
 public:
  // The socket is bound to loopback with port 0, so the kernel picks a free port, which
  // getsockname reads back. The serving thread starts last, once port_ is set.
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ is set before the join; Run's polls wake every 20 ms and see it, so destruction ends
  // promptly even while a silent connection is held.
  ~CannedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path = "/YAPI/V1.0/System/Security/Login") const {
    return "HTTP://127.0.0.1:" + std::to_string(port_) + path;
  }
  // request_ is written by the serving thread under mu_ and read here under the same lock.
  std::string request() {
    std::lock_guard<std::mutex> lk(mu_);
    return request_;
  }
  bool got_request() {
    std::lock_guard<std::mutex> lk(mu_);
    return complete_;
  }

 private:
  // Connections are served one at a time. Each request is read until its blank line plus
  // Content-Length body bytes have arrived, or the peer closes.
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string got;
      char buf[4096];
      while (!stop_) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        // If the headers end at offset 100 with "Content-Length: 11", reading stops once 115 bytes
        // are held.
        const size_t end = got.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        size_t body = 0;
        const size_t cl = got.find("Content-Length: ");
        // The match is case-sensitive; std::stoul reads the digits and stops at "\r".
        if (cl != std::string::npos) body = std::stoul(got.substr(cl + 16));
        if (got.size() >= end + 4 + body) break;
      }
      {
        // The request is recorded before any reply, so got_request turns true even for a silent
        // server.
        std::lock_guard<std::mutex> lk(mu_);
        request_ = got;
        complete_ = true;
      }
      if (!reply_.empty()) {
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      } else {
        // Holding the socket open without replying leaves the client waiting, so the time-limit
        // test can depend on the clock alone.
        while (!stop_) {  // silent: hold the connection until the client leaves
          pollfd q{c, POLLIN, 0};
          if (::poll(&q, 1, 20) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) break;
        }
      }
      ::close(c);
    }
  }

  std::string reply_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string request_;
  bool complete_ = false;
};

// Every reply states Content-Length and closes, so the client's transfer ends as soon as the body
// is in.
std::string Reply(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Two challenges with different realms and nonces let a test tell which line was kept.
const char kChallenge1[] = "WWW-Authenticate: Digest realm=\"first_realm1\", nonce=\"aaaaaaaaaaaaaaaaaaaa\"\r\n";
const char kChallenge2[] = "WWW-Authenticate: Digest realm=\"second_realm\", nonce=\"bbbbbbbbbbbbbbbbbbbb\"\r\n";

// Mirrors the six public operations so that tests can be table-driven.
enum class Op { kGet, kPost, kPostCapture, kPutChallenge, kPut, kDelete };

int32_t Call(Op op, const std::string& url, const std::string& header, const std::string& body, std::string& out) {
  switch (op) {
    case Op::kGet: return HttpGet(url, header, out);
    case Op::kPost: return HttpPost(url, body, out);
    case Op::kPostCapture: return HttpPostCapture(url, header, body, out);
    case Op::kPutChallenge: return HttpPutChallenge(url, header, out);
    case Op::kPut: return HttpPut(url, header, body, out);
    case Op::kDelete: return HttpDelete(url, header, body, out);
  }
  // Not reached for a listed Op; -2 is a value no operation returns.
  return -2;
}

// Each case gets its own server. It checks the returned text, the request line, whether
// Content-Type was sent, that Authorization appears only when a header was given, and that the
// body arrived byte for byte.
TEST(YapiHttp, OperationsOnTheWire) {
  const std::string auth = "Authorization: Digest nonce=\"0123456789abcdefghij\"";
  const struct {
    const char* name;
    Op op;
    std::string reply;
    std::string header;
    std::string out;            // expected result text
    std::string request_start;  // request line
    std::string sent_body;
    bool json_type;  // "Content-Type: application/json" sent
  } cases[] = {
      {"get keeps the body of a 500", Op::kGet, Reply("500 Internal Server Error", "", "oops"), auth, "oops",
       "GET /YAPI", "", true},
      {"put keeps the body of a 401", Op::kPut, Reply("401 Unauthorized", "", "{\"a\":1}"), auth, "{\"a\":1}",
       "PUT /YAPI", "{\"IP\":\"x\"}", true},
      {"delete", Op::kDelete, Reply("200 OK", "", "gone"), auth, "gone", "DELETE /YAPI", "{}", true},
      {"post has no header list", Op::kPost, Reply("200 OK", "", "{\"result\":0}"), "", "{\"result\":0}",
       "POST /YAPI", "{\"t\":\"GetDevInfo\"}", false},
      {"challenge keeps the later of two lines", Op::kPutChallenge,
       Reply("401 Unauthorized", std::string(kChallenge1) + kChallenge2, "body never shown"), "", kChallenge2,
       "PUT /YAPI", " ", true},
      {"challenge without a challenge line", Op::kPutChallenge, Reply("200 OK", "", "{}"), "", "", "PUT /YAPI", " ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    std::string out;
    EXPECT_EQ(Call(c.op, server.url(), c.header, c.sent_body, out), 0);
    EXPECT_EQ(out, c.out);
    const std::string req = server.request();
    EXPECT_EQ(req.rfind(c.request_start, 0), 0u) << req;
    // Only HttpPost, which passes no header list, sends no Content-Type.
    EXPECT_EQ(req.find("Content-Type: application/json\r\n") != std::string::npos, c.json_type) << req;
    EXPECT_EQ(req.find("Authorization:") != std::string::npos, !c.header.empty()) << req;
    if (!c.header.empty()) {
      EXPECT_NE(req.find(c.header + "\r\n"), std::string::npos);
    }
    // The body is whatever follows the first blank line; for the challenge PUT that is the single
    // space.
    EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), c.sent_body);
  }
}

// With a challenge, the output starts with the challenge line and the status line follows. Without
// one, it starts with the status line. Either way the body comes last.
TEST(YapiHttp, CaptureHandsOutChallengeHeadersAndBody) {
  {
    CannedServer server(Reply("200 OK", kChallenge1, "{\"x\":2}"));
    std::string out;
    ASSERT_EQ(HttpPostCapture(server.url(), "", "{}", out), 0);
    EXPECT_EQ(out.rfind(kChallenge1, 0), 0u);
    EXPECT_NE(out.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 7), "{\"x\":2}");
  }
  {
    CannedServer server(Reply("200 OK", "", "{\"x\":3}"));
    std::string out;
    ASSERT_EQ(HttpPostCapture(server.url(), "", "{}", out), 0);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(out.substr(out.size() - 7), "{\"x\":3}");
  }
}

TEST(YapiHttp, NoServerFails) {
  // A free port with no listener, so the connection is refused.
  const uint16_t port = pelora::testing::free_port(SOCK_STREAM);
  std::string out;
  EXPECT_EQ(HttpPut("HTTP://127.0.0.1:" + std::to_string(port) + "/YAPI/V1.0/x", "", " ", out), -1);
  // Only HTTP: a server address never reads a local file.
  EXPECT_EQ(HttpGet("file:///etc/hostname", "", out), -1);
  // Nothing arrived in either call, so `out` stays empty.
  EXPECT_EQ(out, "");
}

// Time passes only when the test advances the manual clock. libcurl's progress callback looks at
// it roughly once a second, which bounds the real waits below.
TEST(YapiHttp, SilentServerFailsAfterTenSecondsOfTheClock) {
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  const Op ops[] = {Op::kGet, Op::kPutChallenge, Op::kPut};
  for (Op op : ops) {
    CannedServer server("");
    auto done = std::async(std::launch::async, [&] {
      std::string out;
      return Call(op, server.url(), "", " ", out);
    });
    // Advancing only after the request has arrived means connected is already set, so only the
    // total limit can end the transfer.
    ASSERT_TRUE(wait_until([&] { return server.got_request(); }));
    clock.advance(9000);
    // At 9000 ms both limits are still unmet; the 1.5 s real wait gives the progress callback at
    // least one look without it aborting.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    // Now the clock reaches 10000 ms, so the next progress callback aborts and the call returns
    // -1.
    clock.advance(1000);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), -1);
  }
}

}  // namespace
}  // namespace ns_NetSDK
