/*
 * Runs the HTTP client against a local Python server that each test starts on a free port, with a
 * Qt core application serving as the main loop on which queued handlers run. HttpTest::run
 * enqueues an operation, checks that no handler ran inside enqueue, pumps events until one does,
 * and checks that it ran on the test thread. The cases cover parameter placement by method, engine
 * headers, redirects, multipart bodies, status mapping, no-network refusal, time-outs on a manual
 * clock, synchronous requests and TLS verification. requests_seen asks the server's /count path
 * whether requests arrived.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <memory>
#include <thread>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/http/http_client.h"
#include "platform/runtime/reach/reachability.h"

namespace pelora::platform {
namespace {

// A Python http.server peer on 127.0.0.1, optionally over TLS.
class Peer {
 public:
  // The server script gets the chosen port and, for TLS, the certificate and key file paths as
  // arguments.
  explicit Peer(const std::vector<std::string>& tls_files = {}) : port_(testing::free_port(SOCK_STREAM)) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     testing::source_dir() + "/platform/runtime/http/testdata/http_peer.py",
                                     std::to_string(port_)};
    argv.insert(argv.end(), tls_files.begin(), tls_files.end());
    process_ = std::make_unique<testing::Process>(argv);
    // Ready once it accepts a connection.
    ready_ = testing::wait_until([&] { return testing::run({"/usr/bin/python3", "-c",
                                                           "import socket;socket.create_connection(('127.0.0.1'," +
                                                               std::to_string(port_) + "),1)"}) == 0; },
                                 std::chrono::seconds(20), std::chrono::milliseconds(50));
  }
  bool ready() const { return ready_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  int requests_seen() const {
    const HttpResponse r = http_perform({"GET", "http://" + host() + "/count", {}, "", 10});
    const auto v = json_parse(r.body);
    // Gives -1 when the reply is not JSON, for example when the server is gone.
    return v ? static_cast<int>((*v)["count"].to_int()) : -1;
  }

 private:
  uint16_t port_;
  std::unique_ptr<testing::Process> process_;
  bool ready_ = false;
};

class HttpTest : public ::testing::Test {
 protected:
  // QCoreApplication keeps references to argc and argv. They are members declared before app_, so
  // they are initialized first and outlive it.
  HttpTest() : app_(argc_, argv_) {}
  // Clears any fake reachability so one test's status cannot reach the next.
  ~HttpTest() override { Reachability::set_fake_status(std::nullopt); }

  // Enqueues and runs the main loop until one handler ran; checks it ran on
  // the main thread, after enqueue returned.
  HttpResponse run(const HttpEngine& engine, std::shared_ptr<HttpOperation> op, bool* completed = nullptr) {
    // Captured by reference; the handlers run during pump_until on this thread, so plain bools are
    // enough.
    bool done = false, ok = false;
    std::thread::id thread;
    HttpResponse out;
    op->on_completion([&](const HttpResponse& r) {
      out = r;
      ok = true;
      done = true;
      thread = std::this_thread::get_id();
    });
    op->on_error([&](const HttpResponse& r) {
      out = r;
      done = true;
      thread = std::this_thread::get_id();
    });
    engine.enqueue(op);
    EXPECT_FALSE(done);  // never inline
    EXPECT_TRUE(pump_until([&] { return done; }));
    EXPECT_EQ(thread, std::this_thread::get_id());
    if (completed) *completed = ok;
    return out;
  }
  // Processes this thread's pending events every 2 ms until pred holds or the limit passes;
  // handlers reach the test through these events.
  bool pump_until(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return testing::wait_until(
        [&] {
          QCoreApplication::processEvents();
          return pred();
        },
        limit, std::chrono::milliseconds(2));
  }

  int argc_ = 1;
  char name_[16] = "http_test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
};

TEST_F(HttpTest, OperationsAgainstALocalServer) {
  Peer peer;
  ASSERT_TRUE(peer.ready());
  HttpEngine engine(peer.host(), {{"Authorization", "Basic dTpw"}, {"X-App", "pelora"}});
  // The expected query "n=3&t=login&u=..." shows keys in sorted order, not insertion order. The
  // non-ASCII value is percent-escaped as UTF-8 bytes in queries and forms, and sent unescaped in
  // JSON.
  const Value params(Value::Dict{{"t", Value("login")}, {"u", Value("张三")}, {"n", Value(int64_t{3})}});
  struct Case {
    const char* what;
    std::string path;
    std::string method;
    bool json;
    std::string expect_method;
    std::string expect_query;
    std::string expect_type;
    std::string expect_body;
  };
  // "post" in lowercase checks that methods are uppercased, and "/echo/v2/s" checks that a leading
  // slash is kept once.
  const Case cases[] = {
      {"GET puts parameters in the query", "echo/v2/m", "GET", false, "GET", "n=3&t=login&u=%E5%BC%A0%E4%B8%89", "",
       ""},
      {"POST sends a form", "/echo/v2/s", "POST", false, "POST", "",
       "application/x-www-form-urlencoded; charset=utf-8", "n=3&t=login&u=%E5%BC%A0%E4%B8%89"},
      {"JSON body", "echo/v2/s", "post", true, "POST", "", "application/json; charset=utf-8",
       "{\"n\":3,\"t\":\"login\",\"u\":\"张三\"}"},
      {"PUT with JSON", "echo/x", "PUT", true, "PUT", "", "application/json; charset=utf-8",
       "{\"n\":3,\"t\":\"login\",\"u\":\"张三\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto op = engine.operation(c.path, params, c.method);
    op->set_json_body(c.json);
    bool completed = false;
    const HttpResponse r = run(engine, op, &completed);
    ASSERT_TRUE(completed) << r.error << " " << r.error_text;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    const auto echo = json_parse(r.body);
    ASSERT_TRUE(echo);
    EXPECT_EQ((*echo)["method"].to_string(), c.expect_method);
    // The expected path is the case's path with at most one leading slash, prefixed by "/".
    EXPECT_EQ((*echo)["path"].to_string(), "/" + (c.path[0] == '/' ? c.path.substr(1) : c.path));
    EXPECT_EQ((*echo)["query"].to_string(), c.expect_query);
    EXPECT_EQ((*echo)["headers"]["content-type"].to_string(), c.expect_type);
    EXPECT_EQ((*echo)["body"].to_string(), c.expect_body);
    // The engine's headers go with every request.
    EXPECT_EQ((*echo)["headers"]["authorization"].to_string(), "Basic dTpw");
    EXPECT_EQ((*echo)["headers"]["x-app"].to_string(), "pelora");
  }

  // A full URL with the engine's headers, and a redirection followed.
  auto by_url = engine.operation_with_url("http://" + peer.host() + "/redirect");
  bool completed = false;
  HttpResponse r = run(engine, by_url, &completed);
  ASSERT_TRUE(completed);
  EXPECT_EQ((*json_parse(r.body))["path"].to_string(), "/echo/after-redirect");
  EXPECT_EQ((*json_parse(r.body))["headers"]["x-app"].to_string(), "pelora");

  // Multipart: parameters as fields beside the file.
  auto upload = engine.operation("echo/upload", Value(Value::Dict{{"sn", Value("ABC")}}), "POST");
  // The explicit length 9 keeps the NUL byte and what follows it in the file data.
  upload->add_file({"file", std::string("\x89PNG\0data", 9), "snap.png", "image/png"});
  r = run(engine, upload, &completed);
  ASSERT_TRUE(completed);
  const auto echo = json_parse(r.body);
  // curl chooses the boundary, so only the prefix is compared.
  EXPECT_EQ((*echo)["headers"]["content-type"].to_string().rfind("multipart/form-data; boundary=", 0), 0u);
  const std::string body = (*echo)["body"].to_string();
  EXPECT_NE(body.find("name=\"sn\""), std::string::npos);
  EXPECT_NE(body.find("filename=\"snap.png\""), std::string::npos);
  EXPECT_NE(body.find("Content-Type: image/png"), std::string::npos);
}

TEST_F(HttpTest, StatusesAndTransportFailuresGoToTheErrorHandler) {
  Peer peer;
  ASSERT_TRUE(peer.ready());
  HttpEngine engine(peer.host());
  // A port just reported free is expected to have no listener, so the connection is refused and
  // status stays 0.
  HttpEngine nobody("127.0.0.1:" + std::to_string(testing::free_port(SOCK_STREAM)));
  struct Case {
    const char* what;
    const HttpEngine* engine;
    std::string path;
    bool completed;
    int error;
    int status;
  };
  const Case cases[] = {
      {"200", &engine, "status/200", true, 0, 200},
      {"204", &engine, "status/204", true, 0, 204},
      {"400", &engine, "status/400", false, 400, 400},
      {"404", &engine, "status/404", false, 404, 404},
      {"500", &engine, "status/500", false, 500, 500},
      {"599", &engine, "status/599", false, 599, 599},
      {"304 is neither", &engine, "status/304", false, kHttpErrorBadServerResponse, 304},
      {"a reply that is not JSON is still a reply", &engine, "notjson", true, 0, 200},
      {"nobody listening", &nobody, "echo", false, kHttpErrorCannotConnectToHost, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool completed = false;
    const HttpResponse r = run(*c.engine, c.engine->operation(c.path), &completed);
    EXPECT_EQ(completed, c.completed);
    EXPECT_EQ(r.error, c.error) << r.error_text;
    EXPECT_EQ(r.status, c.status);
    // Bodies of 400-599 replies are kept; the server puts the status under "code".
    if (c.status >= 400) {
      EXPECT_EQ((*json_parse(r.body))["code"].to_int(), c.status);  // the error reply's body is kept
    }
  }
}

TEST_F(HttpTest, NoNetworkFailsWithoutSending) {
  Peer peer;
  ASSERT_TRUE(peer.ready());
  // The count is taken before the fake status is set. With a fake kNotReachable, even the loopback
  // server is refused.
  const int before = peer.requests_seen();
  Reachability::set_fake_status(kNotReachable);
  HttpEngine engine(peer.host());
  bool completed = true;
  const HttpResponse r = run(engine, engine.operation("echo", Value(), "POST"), &completed);
  EXPECT_FALSE(completed);
  EXPECT_EQ(r.error, kHttpErrorNotConnectedToInternet);
  EXPECT_EQ(http_perform({"GET", "http://" + peer.host() + "/echo", {}, "", 5}).error,
            kHttpErrorNotConnectedToInternet);
  // A fake reachable status lets requests through again, so requests_seen works and the final
  // request succeeds.
  Reachability::set_fake_status(kReachableViaWiFi);
  EXPECT_EQ(peer.requests_seen(), before);  // nothing reached the server
  EXPECT_TRUE(run(engine, engine.operation("echo")).ok());
}

TEST_F(HttpTest, TimeOutRunsOnTheProcessClock) {
  Peer peer;
  ASSERT_TRUE(peer.ready());
  // Through ScopedClock, pelora::clock() returns this ManualClock, which moves only when advance
  // is called.
  ManualClock clock;
  ScopedClock scoped(clock);
  HttpEngine engine(peer.host());
  auto op = engine.operation("hang");  // the default 30 s
  bool done = false;
  HttpResponse out;
  op->on_error([&](const HttpResponse& r) {
    out = r;
    done = true;
  });
  engine.enqueue(op);
  // The server never answers; until 30 s of the clock have passed nothing ends.
  ASSERT_TRUE(testing::wait_until([&] { return peer.requests_seen() >= 1; }));
  // 29 900 ms is still short of the 30 000 ms deadline. The 100 ms added later reaches it exactly,
  // and deadline_ms <= now then holds.
  clock.advance(29'900);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(done);
  clock.advance(100);
  ASSERT_TRUE(pump_until([&] { return done; }));
  EXPECT_EQ(out.error, kHttpErrorTimedOut);

  // A synchronous request with its own time-out, blocking another thread.
  HttpResponse sync;
  std::atomic<bool> returned{false};
  // The synchronous call blocks, so it runs on its own thread. Its progress callback reads the
  // manual clock and returns only after the clock is advanced.
  std::thread caller([&] {
    sync = http_perform({"GET", "http://" + peer.host() + "/hang", {}, "", 10});
    returned = true;
  });
  ASSERT_TRUE(testing::wait_until([&] { return peer.requests_seen() >= 2; }));
  EXPECT_FALSE(returned);
  // 10 000 ms matches the request's 10 s time-out, so the progress callback aborts the transfer.
  clock.advance(10'000);
  ASSERT_TRUE(testing::wait_until([&] { return returned.load(); }));
  caller.join();
  EXPECT_EQ(sync.error, kHttpErrorTimedOut);
}

TEST_F(HttpTest, SynchronousRequestsAnswerOnTheCallingThread) {
  Peer peer;
  ASSERT_TRUE(peer.ready());
  const HttpResponse r =
      http_perform({"GET", "http://" + peer.host() + "/echo/YAPI/V1.0/Event/LocalInfo", {{"X-A", "1"}}, "", 10});
  ASSERT_TRUE(r.ok()) << r.error_text;
  EXPECT_EQ((*json_parse(r.body))["path"].to_string(), "/echo/YAPI/V1.0/Event/LocalInfo");
  EXPECT_EQ((*json_parse(r.body))["headers"]["x-a"].to_string(), "1");
  EXPECT_EQ(http_perform({"GET", "http://" + peer.host() + "/status/503", {}, "", 10}).error, 503);
  // The protocol restriction set in prepare rejects ftp before any connection is made.
  EXPECT_EQ(http_perform({"GET", "ftp://" + peer.host() + "/x", {}, "", 10}).error, kHttpErrorBadURL);
}

TEST_F(HttpTest, TlsPeersAreVerified) {
  testing::TempDir dir;
  // openssl makes a one-day self-signed certificate for CN 127.0.0.1. The test is skipped where
  // openssl cannot run.
  if (testing::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem")}) != 0) {
    GTEST_SKIP() << "openssl cannot make a certificate here";
  }
  Peer peer({dir.file("cert.pem"), dir.file("key.pem")});
  ASSERT_TRUE(peer.ready());
  // A self-signed certificate nobody trusts: refused, not read.
  HttpEngine engine(peer.host(), {}, /*tls=*/true);
  const HttpResponse r = run(engine, engine.operation("echo"));
  EXPECT_EQ(r.error, kHttpErrorServerCertificateUntrusted) << r.error_text;
  // The body is empty because the verification failure leaves status 0, and finish clears bodies
  // for errors outside 400-599.
  EXPECT_TRUE(r.body.empty());
}

}  // namespace
}  // namespace pelora::platform
