// The cloud module's HTTP layer against nginx and a silent socat listener,
// its time-outs on a driven clock, and its text and JSON helpers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "common/clock.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/test/cloud_peers.h"

namespace {

using namespace std::chrono_literals;
using pelora::cloudtest::LogCapture;
using pelora::cloudtest::Nginx;
using pelora::cloudtest::SilentListener;
using pelora::testing::wait_until;

// Owns the reply buffer and frees it when the row's scope ends; text() goes by ulSize, not the
// terminator, and is empty when no buffer was given.
struct Body {
  SDK_HTTP_RESP_S st{};
  ~Body() { free(st.pcData); }
  std::string text() const { return st.pcData == nullptr ? "" : std::string(st.pcData, st.ulSize); }
};

const char kPage[] = "{\"DeviceType\":\"NVR\",\"URL\":\"ports.json\"}";

enum class Verb { kGet, kPost, kPut };

// One request row: kind is the auth kind given to GET and POST (PUT takes none); status is the
// expected return value.
struct RequestCase {
  const char* name;
  Verb verb;
  const char* path;
  const char* cred;
  int32_t kind;
  int32_t status;
  const char* body_part;  // expected inside the reply body
};

// POST and PUT always send the fixed body {"a":1}, and the time-out argument only reaches GET; -2
// is only reached for a value outside the enum.
int32_t send(Verb verb, const std::string& url, const char* cred, int32_t kind, uint32_t timeout, Body& body) {
  switch (verb) {
    case Verb::kGet:
      return SDK_CLOUD_HttpGet(url.c_str(), cred, kind, timeout, &body.st);
    case Verb::kPost:
      return SDK_CLOUD_HttpPost(url.c_str(), cred, kind, "{\"a\":1}", &body.st);
    case Verb::kPut:
      return SDK_CLOUD_HttpPut(url.c_str(), cred, "{\"a\":1}", &body.st);
  }
  return -2;
}

// Error statuses keep their page as the body, so each row can check a fragment of it whatever the
// status.
TEST(CloudHttp, RequestsAgainstNginxGiveStatusAndBody) {
  LogCapture log;
  Nginx web({{"Version.html", kPage}, {"m/cam1", "{\"n\":\"cam1\"}"}}, {{"alice", "pw-1"}});
  ASSERT_TRUE(web.ok()) << web.error_log();
  const RequestCase cases[] = {
      {"page", Verb::kGet, "/Version.html", nullptr, 0, 200, kPage},
      {"missing page keeps its body", Verb::kGet, "/nothing.html", nullptr, 0, 404, "404 Not Found"},
      {"post to a static page", Verb::kPost, "/Version.html", nullptr, 0, 405, "405 Not Allowed"},
      {"put to a static page", Verb::kPut, "/Version.html", nullptr, 0, 405, "405 Not Allowed"},
      {"basic credentials", Verb::kGet, "/m/cam1", "alice:pw-1", SDK_CLOUD_AUTH_BASIC, 200, "\"cam1\""},
      {"wrong password", Verb::kGet, "/m/cam1", "alice:pw-2", SDK_CLOUD_AUTH_BASIC, 401, "401"},
      {"no credentials", Verb::kGet, "/m/cam1", nullptr, SDK_CLOUD_AUTH_BASIC, 401, "401"},
      // The server offers Basic only; Digest alone cannot answer it.
      {"digest against basic", Verb::kGet, "/m/cam1", "alice:pw-1", SDK_CLOUD_AUTH_DIGEST, 401, "401"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Body body;
    EXPECT_EQ(send(c.verb, web.base() + c.path, c.cred, c.kind, 5, body), c.status);
    EXPECT_NE(body.text().find(c.body_part), std::string::npos) << body.text();
    // The buffer holds one byte past the body and it must be a terminator; this reads pcData, so
    // every row must produce a body.
    EXPECT_EQ(body.st.pcData[body.st.ulSize], '\0');
  }
  EXPECT_EQ(log.code_of("use digest auth"), 0);
  // The password given in the credentials must never reach the log, whichever auth kind was used.
  EXPECT_EQ(log.all().find("pw-1"), std::string::npos) << log.all();
}

// A refused connection returns -1, not a status, and logs libcurl's code 7.
TEST(CloudHttp, FailedTransfersGiveMinusOne) {
  LogCapture log;
  // A port nobody listens on: the connection is refused at once.
  const uint16_t closed = pelora::testing::free_port(SOCK_STREAM);
  Body body;
  EXPECT_EQ(SDK_CLOUD_HttpGet(("http://127.0.0.1:" + std::to_string(closed) + "/x").c_str(), nullptr, 0, 5, &body.st),
            -1);
  EXPECT_EQ(log.code_of("curl_easy_perform() failed: 7,"), 7) << log.all();
  // Only the web protocols: a base URL naming a local file reads nothing.
  Body file;
  // A file URL is refused before anything is read, so ulSize stays 0.
  EXPECT_EQ(SDK_CLOUD_HttpGet("file:///etc/hostname", nullptr, 0, 5, &file.st), -1);
  EXPECT_EQ(file.st.ulSize, 0u);
}

// The third argument of Nginx serves the pages over TLS with a certificate the client cannot
// verify; libcurl fails with 60.
TEST(CloudHttp, HttpsVerifiesThePeer) {
  LogCapture log;
  Nginx web(pelora::cloudtest::Pages{{"Version.html", kPage}}, {}, true);
  ASSERT_TRUE(web.ok()) << web.error_log();
  // The server answers (it was probed over TLS without trust); a
  // certificate no authority signed is refused.
  Body body;
  EXPECT_EQ(SDK_CLOUD_HttpGet((web.base() + "/Version.html").c_str(), nullptr, 0, 5, &body.st), -1);
  EXPECT_EQ(log.code_of("curl_easy_perform() failed: 60,"), 60) << log.all();
  EXPECT_EQ(body.text(), "");
}

// The cap is 1 << 20 = 1048576 bytes: a body of exactly that size is returned whole with 200, one
// byte more aborts with -1 and keeps no more than the cap.
TEST(CloudHttp, OversizedReplyStopsTheTransfer) {
  LogCapture log;
  Nginx web(std::map<std::string, std::string>{{"big.bin", std::string((1u << 20) + 1, 'x')},
                                                {"small.bin", std::string(1u << 20, 'y')}});
  ASSERT_TRUE(web.ok()) << web.error_log();
  Body big;
  EXPECT_EQ(SDK_CLOUD_HttpGet((web.base() + "/big.bin").c_str(), nullptr, 0, 30, &big.st), -1);
  EXPECT_LE(big.st.ulSize, 1u << 20);
  Body small;
  EXPECT_EQ(SDK_CLOUD_HttpGet((web.base() + "/small.bin").c_str(), nullptr, 0, 30, &small.st), 200);
  EXPECT_EQ(small.st.ulSize, 1u << 20);
}

// Six threads make their first request at the same time; each must get 200 and the exact page.
// GlobalInit must still return 0 when called after the module is in use.
TEST(CloudHttp, ConcurrentFirstRequestsAllSucceed) {
  Nginx web(pelora::cloudtest::Pages{{"Version.html", kPage}});
  ASSERT_TRUE(web.ok()) << web.error_log();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      Body body;
      if (SDK_CLOUD_HttpGet((web.base() + "/Version.html").c_str(), nullptr, 0, 10, &body.st) == 200 &&
          body.text() == kPage) {
        ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(SDK_CLOUD_GlobalInit(), 0);
}

// A silent peer: the request ends when its limit has passed on the driven
// clock, not before.
struct SilentCase {
  const char* name;
  Verb verb;
  uint32_t get_timeout;
  int64_t limit_ms;
};

class CloudHttpSilent : public ::testing::TestWithParam<SilentCase> {};

// Example Get5: once the request line arrives the clock moves 4000 ms, the client must still be
// waiting 2.5 s of real time later, and the last 1000 ms must end it with -1.
TEST_P(CloudHttpSilent, EndsAtItsLimitOnTheDrivenClock) {
  const SilentCase& c = GetParam();
  LogCapture log;
  pelora::ManualClock clock;
  // Installs the manual clock for this test only, so the client's time checks see advance() and
  // not real time.
  pelora::ScopedClock use(clock);
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  std::atomic<bool> done{false};
  std::atomic<int32_t> status{0};
  std::thread client([&] {
    Body body;
    status = send(c.verb, "http://127.0.0.1:" + std::to_string(silent.port()) + "/x", nullptr, 0, c.get_timeout, body);
    done = true;
  });
  // Once the request is on the wire the client is connected and has taken
  // its start time.
  ASSERT_TRUE(wait_until([&] { return silent.received("/x HTTP/1.1"); }, 10s));
  // Stops one second short of the limit so that a request ending early is caught.
  clock.advance(c.limit_ms - 1000);
  // libcurl looks at the clock about once a second: give it a few looks.
  EXPECT_FALSE(wait_until([&] { return done.load(); }, 2500ms)) << "ended before its limit with " << status.load() << "\n" << log.all();
  clock.advance(1000);
  EXPECT_TRUE(wait_until([&] { return done.load(); }, 10s));
  client.join();
  EXPECT_EQ(status.load(), -1);
}

// Each case's name becomes its test name suffix.
INSTANTIATE_TEST_SUITE_P(Limits, CloudHttpSilent,
                         ::testing::Values(SilentCase{"Post", Verb::kPost, 0, 15000},
                                           SilentCase{"Put", Verb::kPut, 0, 15000},
                                           SilentCase{"Get5", Verb::kGet, 5, 5000},
                                           SilentCase{"Get20", Verb::kGet, 20, 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Letters, digits, '-', '.' and '_' are kept, a space becomes '+', every other byte becomes %XX in
// upper-case hex ('~' included). Example "a b&c" with max 5: a, '+', b, "%26", c. The length out
// equals strlen of the result.
TEST(CloudHttp, UrlEncodeTable) {
  struct Case {
    std::string in;
    uint32_t max;
    const char* out;
  };
  const Case cases[] = {
      {"a b&c", 5, "a+b%26c"},
      {"\xE4", 1, "%E4"},
      {"my cam#1", 8, "my+cam%231"},
      {"Az09-._", 7, "Az09-._"},
      {"~/:@?=%+", 8, "%7E%2F%3A%40%3F%3D%25%2B"},
      {std::string("ab\0cd", 5), 5, "ab"},  // stops at a NUL inside the length
      {"abcdef", 3, "abc"},                  // and at the length
      {"", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Starts with a wrong value so a length that is not written fails the check.
    uint32_t len = 12345;
    char* out = SDK_CLOUD_UrlEncode(c.in.data(), c.max, &len);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(len, strlen(c.out));
    free(out);
  }
}

// The string reader takes strings and null (null copies as empty) and gives 602 for numbers and
// booleans; the int reader takes numbers and the leading digits of strings ("-12x" gives -12,
// "abc" 0) and gives 602 for booleans, null and objects; an absent member gives 603 to both.
TEST(CloudHttp, JsonReadersTable) {
  LogCapture log;
  cJSON* obj = cJSON_Parse(
      "{\"Port\":\"554\",\"num\":8080,\"neg\":\"-12x\",\"word\":\"abc\",\"flag\":true,\"nil\":null,"
      "\"obj\":{},\"long\":\"0123456789\"}");
  ASSERT_NE(obj, nullptr);
  struct Case {
    const char* member;
    uint32_t str_ret;
    const char* str_out;  // "keep": the buffer is left as it was
    uint32_t int_ret;
    int32_t int_out;  // -777: left as it was
    const char* log;
  };
  const Case cases[] = {
      {"port", 0, "554", 0, 554, nullptr},  // names compared without regard to case
      {"num", 602, "keep", 0, 8080, "unknown json type"},
      {"neg", 0, "-12x", 0, -12, nullptr},
      {"word", 0, "abc", 0, 0, nullptr},  // no leading digits
      {"flag", 602, "keep", 602, -777, "unknown json type"},
      {"nil", 0, "", 602, -777, nullptr},
      {"obj", 602, "keep", 602, -777, nullptr},
      {"long", 0, "0123456", 0, 123456789, nullptr},  // cut to the buffer
      {"absent", 603, "keep", 603, -777, "get item absent fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Eight bytes: "0123456789" is cut to seven characters plus the terminator, and "keep" marks a
    // buffer the reader left alone.
    char buf[8] = "keep";
    EXPECT_EQ(SDK_CLOUD_GetJsonString(obj, c.member, sizeof(buf), buf), c.str_ret);
    EXPECT_STREQ(buf, c.str_out);
    int32_t value = -777;
    EXPECT_EQ(SDK_CLOUD_GetJsonInt(obj, c.member, &value), c.int_ret);
    EXPECT_EQ(value, c.int_out);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.has(c.log)) << log.all();
    }
  }
  // The absent member is logged with code 603 and a wrong type with 602.
  EXPECT_EQ(log.code_of("get item absent failed"), 603);
  EXPECT_EQ(log.code_of("unknown json type"), 602);
  cJSON_Delete(obj);
}

// Null is refused with -1 and keeps the value; a longer URL is cut to 63 characters to fit a
// 64-byte buffer with its terminator. The old value is put back since the setting is shared by
// later tests.
TEST(CloudHttp, ServerUrlIsASettingCutTo63Characters) {
  char old[64];
  SDK_CLOUD_GetServerURL(old, sizeof(old));
  EXPECT_NE(old[0], '\0');
  EXPECT_EQ(SDK_CLOUD_SetServerURL(nullptr), -1);
  char now[64];
  SDK_CLOUD_GetServerURL(now, sizeof(now));
  EXPECT_STREQ(now, old);
  const std::string longUrl = "http://127.0.0.1:1/" + std::string(80, 'p');
  EXPECT_EQ(SDK_CLOUD_SetServerURL(longUrl.c_str()), 0);
  SDK_CLOUD_GetServerURL(now, sizeof(now));
  EXPECT_EQ(std::string(now), longUrl.substr(0, 63));
  EXPECT_EQ(SDK_CLOUD_SetServerURL(old), 0);
}

}  // namespace
