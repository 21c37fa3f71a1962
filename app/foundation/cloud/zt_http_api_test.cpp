// The cloud account client against the simulated cloud service
// (tools/cloud_sim) on 127.0.0.1, reached through the site settings: the
// bodies and headers that go over the wire, the replies as records, result
// codes, transport failures, no network, and handlers on the main loop.
#include "app/foundation/cloud/zt_http_api.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/device/zt_cloud_device_records.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/clock.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/http/http_client.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/digest.h"

namespace pelora::app {
namespace {

using platform::Value;

// Every simulated account and stored user uses this one digest, so bodies, Basic credentials and
// log lines can all be checked against a single known value.
const std::string kPassword = platform::md5_hex("secret-1");

// A manual clock for the tests that hold a request open. Never destroyed:
// the HTTP thread may still be inside it when a test ends.
ManualClock& testClock() {
  static ManualClock* clock = new ManualClock();
  return *clock;
}

// One request's outcome as the handlers saw it.
struct Outcome {
  // Set only by a handler; call checks it to detect a second handler run.
  bool done = false;
  bool success = false;
  // Records whether the handler that finished ran on the main thread.
  bool onMain = false;
  KLORHttpResponse response;
};

class CloudApiTest : public cloudtest::CloudServiceSuite {
 protected:
  // Each test starts with "en-US" as the only preferred language (sent later as "al"). The
  // international model is pointed at the simulator, and no user is stored, so commonParams adds
  // no "u"/"p" until storeUser runs.
  void SetUp() override {
    CloudServiceSuite::SetUp();
    platform::set_preferred_languages({"en-US"});
    ZTAppStorage& storage = ZTAppStorage::sharedInstance();
    storage.writeAppModel(kAppModelInternational);
    // If the site URL cannot be written, requests would leave the simulator, so the test stops
    // here.
    ASSERT_TRUE(storage.writeCloudSiteURL(kAppModelInternational, sim_->url()));
    storage.writeUserInfo(nullptr);
  }

  static void configure(const std::string& json) { EXPECT_TRUE(sim_->configure(json)) << json; }
  static size_t requestCount() { return sim_->requestCount(); }
  static Value lastRequest() { return sim_->lastRequest(); }

  static void storeUser(const std::string& name, const std::string& password) {
    // Only name and password are set, because those are all commonParams reads.
    auto user = std::make_shared<ZTUserInfoBean>();
    user->username = name;
    user->password = password;
    ZTAppStorage::sharedInstance().writeUserInfo(user);
  }

  // Starts a request through `start` (given the error and success handler)
  // and runs the main loop until one of them ran.
  static Outcome call(const std::function<void(ZTHttpApi::Handler, ZTHttpApi::Handler)>& start) {
    // Shared so that both handlers capture the same outcome by value and it outlives this frame's
    // lambdas.
    auto out = std::make_shared<Outcome>();
    // The first handler handed to start is the error handler (success false), matching the public
    // (error, success) order.
    auto handler = [out](bool success) {
      return [out, success](const KLORHttpResponse& r) {
        EXPECT_FALSE(out->done) << "a second handler ran";
        out->done = true;
        out->success = success;
        out->onMain = platform::is_main_thread();
        out->response = r;
      };
    };
    start(handler(false), handler(true));
    // The handlers must be queued, never run inside the API call itself; a synchronous call would
    // already have set done here.
    EXPECT_FALSE(out->done);  // never inside the call
    EXPECT_TRUE(pumpUntil([&] { return out->done; }));
    return *out;
  }
  static bool pumpUntil(const std::function<bool()>& pred) {
    // Posted handlers run only when the main queue is drained, so the queue is drained every 2 ms
    // for up to 20 s.
    return testing::wait_until([&] {
      platform::drain_main_queue();
      return pred();
    }, std::chrono::seconds(20), std::chrono::milliseconds(2));
  }
};

TEST_F(CloudApiTest, LoginThenTheDeviceListWithBasicCredentials) {
  configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("}],
                "devices":{"SN-A1":{"t":"IPC","dp":"dyn-1","du":"guest;admin","pl":"http;rtsp","lp":"80;554",
                                    "np":"18080;18554","ip":"198.51.100.7","ek":"k1"}}})");
  // Every line logged meanwhile, at the most detailed level.
  std::vector<std::string> lines;
  std::mutex linesMu;
  // The current level is saved so it can be restored once the sink is removed at the end of the
  // test.
  const platform::log::Level level = platform::log::level();
  platform::log::set_level(platform::log::Level::verbose);
  // The sink may be called from the HTTP thread, hence the mutex around the vector.
  const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMu);
    lines.push_back(line);
  });

  // Log-in by phone number from the base set: exactly these four keys.
  Outcome login = call([](auto err, auto ok) { ZTHttpApi::loginWithAccount("13800000001", kPassword, err, ok); });
  ASSERT_TRUE(login.success) << login.response.info;
  EXPECT_TRUE(login.onMain);
  const Value sent = lastRequest();
  EXPECT_EQ(sent["path"].to_string(), "/v2/s");
  // rfind at position 0 tests for a prefix, which allows a charset suffix after
  // "application/json".
  EXPECT_EQ(sent["content_type"].to_string().rfind("application/json", 0), 0u) << sent["content_type"].to_string();
  // SetUp cleared the stored user, so log-in sends exactly these four keys, with no extra "u"/"p"
  // from storage.
  EXPECT_EQ(platform::json_text(sent["body"]),
            platform::json_text(Value(Value::Dict{
                {"t", "Register"}, {"cf", "false"}, {"u", "13800000001"}, {"p", kPassword}})));
  const auto* user = login.response.record<ZTUserInfoBean>();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->username, "ann");
  EXPECT_EQ(user->mobile, "13800000001");
  EXPECT_FALSE(user->uid.empty());

  // From here on, commonParams adds "u"/"p", so the bind goes out authenticated.
  storeUser(user->username, kPassword);
  Outcome bind = call([](auto err, auto ok) { ZTHttpApi::bindDeviceWithSerialNumber("SN-A1", "Door", err, ok); });
  ASSERT_TRUE(bind.success) << bind.response.apiErrorCode;
  const auto* bound = bind.response.record<ZTCloudDeviceBean>();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->deviceType, "IPC");  // "dt" is the type in this reply

  // A segment of spaces counts as blank, so the request goes to the bare list path.
  Outcome list = call([](auto err, auto ok) { ZTHttpApi::getDeviceInfoListWithDeviceName("  ", err, ok); });
  ASSERT_TRUE(list.success) << list.response.apiErrorCode;
  const Value query = lastRequest();
  EXPECT_EQ(query["method"].to_string(), "GET");
  EXPECT_EQ(query["path"].to_string(), "/v2/m");
  // The simulator decodes the Basic header, which lets the test compare the credentials as plain
  // text.
  EXPECT_EQ(query["basic_user"].to_string(), "ann");
  EXPECT_EQ(query["basic_password"].to_string(), kPassword);
  const auto* devices = list.response.records<ZTCloudDeviceInfoBean>();
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->size(), 1u);
  const ZTCloudDeviceInfoBean& d = devices->front();
  EXPECT_EQ(d.serialNumber, "SN-A1");
  EXPECT_EQ(d.deviceName, "Door");
  EXPECT_EQ(d.dynamicPassword, "dyn-1");
  EXPECT_EQ(d.aUserName(), "admin");
  // The "pl", "lp" and "np" lists line up by position: "rtsp" is the second protocol, so its NAT
  // port is the second "np" entry, 18554.
  EXPECT_EQ(d.natPortWithKey("rtsp"), 18554);
  EXPECT_EQ(d.shareDeviceFlag, "false");
  EXPECT_TRUE(d.isProduct());

  // One device by its cloud name: the segment goes percent-encoded and the
  // reply is one record.
  Outcome one = call([&](auto err, auto ok) { ZTHttpApi::getDeviceInfoListWithDeviceName(d.deviceWqName, err, ok); });
  ASSERT_TRUE(one.success);
  ASSERT_NE(one.response.record<ZTCloudDeviceInfoBean>(), nullptr);
  Outcome odd = call([](auto err, auto ok) { ZTHttpApi::getDeviceInfoListWithDeviceName("a/b c?d#é", err, ok); });
  EXPECT_EQ(odd.response.apiErrorCode, 23);  // no such device, but asked for by that name
  // The simulator reports the decoded segment, which equals the raw name, so the percent-escaping
  // round-trips.
  EXPECT_EQ(lastRequest()["segment"].to_string(), "a/b c?d#é");
  EXPECT_EQ(ZTHttpApi::queryPath("v2/m", "a/b c"), "v2/m/a%2Fb%20c");

  // The requests were logged, but never a password digest or the Basic header.
  platform::log::remove_sink(sink);
  // The level is restored before the checks, so a failing expectation cannot leave verbose logging
  // on for later tests.
  platform::log::set_level(level);
  std::lock_guard<std::mutex> lock(linesMu);
  EXPECT_FALSE(lines.empty());
  // "Basic " is six characters, so substr(6) leaves just the encoded credentials to search for.
  const std::string basic = query["authorization"].to_string();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find(basic.substr(6)), std::string::npos) << line;
    // The device's dynamic password from the reply must not reach the log either.
    EXPECT_EQ(line.find("dyn-1"), std::string::npos) << line;
  }
}

TEST_F(CloudApiTest, EachCommandSendsItsBody) {
  configure(R"({"accounts":[{"u":"carl","p":")" + kPassword + R"("}]})");
  storeUser("carl", kPassword);
  // The keys commonParams adds for the stored user, merged into each authenticated case's expected
  // body.
  const Value::Dict account = {{"u", "carl"}, {"p", kPassword}};
  // Entries of `more` are added to or replace those of the base set, the same way command merges
  // its keys.
  auto with = [](Value::Dict base, Value::Dict more) {
    for (auto& [k, v] : more) base[k] = v;
    return Value(std::move(base));
  };
  using Start = std::function<void(ZTHttpApi::Handler, ZTHttpApi::Handler)>;
  // Each entry holds the call to make, the path it must hit and the exact body it must send.
  const struct {
    const char* name;
    Start start;
    const char* path;
    Value body;
  } cases[] = {
      {"sign-up", [](auto e, auto s) { ZTHttpApi::signUpWithMobile("139", "", "pw5", e, s); }, "/v2/s",
       Value(Value::Dict{{"t", "Register"}, {"cf", "true"}, {"m", "139"}, {"e", ""}, {"p", "pw5"}})},
      {"password", [](auto e, auto s) { ZTHttpApi::modifyPasswordWithNewPassword("np5", e, s); }, "/v2/s",
       with(account, {{"t", "Register"}, {"cf", "false"}, {"np", "np5"}})},
      {"code, registered", [](auto e, auto s) { ZTHttpApi::getCodeWithMobile("139", true, "", e, s); }, "/v2/s",
       Value(Value::Dict{{"t", "Vertify"}, {"cf", "false"}, {"m", "139"}, {"e", ""}, {"c", ""}})},
      {"code, new", [](auto e, auto s) { ZTHttpApi::getCodeWithMobile("", false, "x@y.z", e, s); }, "/v2/s",
       Value(Value::Dict{{"t", "Vertify"}, {"cf", "true"}, {"m", ""}, {"e", "x@y.z"}, {"c", ""}})},
      {"verify", [](auto e, auto s) { ZTHttpApi::verifyCodeWithMobile("139", "", "4711", e, s); }, "/v2/s",
       Value(Value::Dict{{"t", "Vertify"}, {"cf", "false"}, {"m", "139"}, {"e", ""}, {"c", "4711"}})},
      {"profile", [](auto e, auto s) { ZTHttpApi::modifyUserInfoWithNewMobile("137", "c@d.e", "carl2", e, s); },
       "/v2/s", with(account, {{"t", "Register"}, {"cf", "false"}, {"m", "137"}, {"e", "c@d.e"}, {"nu", "carl2"}})},
      {"reset", [](auto e, auto s) { ZTHttpApi::resetPasswordWithMobile("", "c@d.e", "pw6", e, s); }, "/v2/s",
       Value(Value::Dict{{"t", "Reset"}, {"cf", "false"}, {"m", ""}, {"e", "c@d.e"}, {"p", "pw6"}})},
      {"bind", [](auto e, auto s) { ZTHttpApi::bindDeviceWithSerialNumber("SN9", "Gate", e, s); }, "/v2/s",
       with(account, {{"t", "Register"}, {"cf", "false"}, {"sn", "SN9"}, {"n2", "Gate"}})},
      {"rename", [](auto e, auto s) { ZTHttpApi::modifyDeviceInfoWithSerialNumber("SN9", "wq9", "Yard", e, s); },
       "/v2/s", with(account, {{"t", "Register"}, {"cf", "false"}, {"sn", "SN9"}, {"n", "wq9"}, {"n2", "Yard"}})},
      {"unbind", [](auto e, auto s) { ZTHttpApi::unbindDeviceWithSerialNumber("SN9", e, s); }, "/v2/s",
       with(account, {{"t", "Register"}, {"cf", "false"}, {"sn", "SN9"}, {"n", ""}})},
      {"share", [](auto e, auto s) { ZTHttpApi::shareDeviceWithDeviceName("wq9", "dan;eve", 86400, "admin", "hi", e, s); },
       "/v2/s",
       with(account, {{"t", "ShareSet"}, {"n", "wq9"}, {"st", "dan;eve"}, {"sdt", "86400"}, {"du", "admin"}, {"sd", "hi"}})},
      {"cancel share", [](auto e, auto s) { ZTHttpApi::cancelShareDeviceWithOwnerFlag(true, "wq9", "dan", e, s); },
       "/v2/s", with(account, {{"t", "ShareCancel"}, {"of", "true"}, {"n", "wq9"}, {"st", "dan"}})},
      {"rename share", [](auto e, auto s) { ZTHttpApi::modifyShareDeviceInfoWithOldDeviceName("wq9", "Shed", e, s); },
       "/v2/s", with(account, {{"t", "ShareModify"}, {"on", "wq9"}, {"nn2", "Shed"}})},
      {"alarm", [](auto e, auto s) { ZTHttpApi::setDeviceAlarmWithMobileId("mi-1", "SN9", false, e, s); }, "/v2/s",
       with(account, {{"t", "AlarmSet"}, {"mi", "mi-1"}, {"sn", "SN9"}, {"af", "false"}})},
      {"QR code",
       [](auto e, auto s) { ZTHttpApi::generateQRCodeWithDeviceName("wq9", "admin", "600", "cp5", "1", e, s); },
       "/v2/s",
       with(account, {{"t", "CreateQRCode"}, {"n", "wq9"}, {"du", "admin"}, {"sdt", "600"}, {"sd", ""}, {"cp", "cp5"},
                      {"cover", "1"}})},
      {"scan", [](auto e, auto s) { ZTHttpApi::scanQRCodeWithQrid("qr7", "cp5", e, s); }, "/v2/s",
       with(account, {{"t", "ShareSetAPP"}, {"qrid", "qr7"}, {"cp", "cp5"}})},
      {"delete QR", [](auto e, auto s) { ZTHttpApi::deleteQRCodeWithQrids({"qr7", "qr8"}, e, s); }, "/v2/s",
       with(account, {{"t", "DeleteQRCode"}, {"qrid", "qr7;qr8"}})},
      {"net test", [](auto e, auto s) { ZTHttpApi::netTestDeviceInfoWithSerialNumber("SN9", 1440, 3600, 5, e, s); },
       "/v2/nettest",
       with(account, {{"t", "nettest"}, {"sn", "SN9"}, {"tt", "udp"}, {"size", 1440}, {"num", 3600}, {"duration", 5}})},
  };
  // Only the sent request matters here; the outcome's success is not checked, since several
  // commands are refused by the simulator.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = call(c.start);
    EXPECT_TRUE(o.onMain);
    const Value sent = lastRequest();
    EXPECT_EQ(sent["path"].to_string(), c.path);
    // Compared as JSON values: key order carries no meaning; numbers stay numbers.
    EXPECT_EQ(platform::json_text(sent["body"]), platform::json_text(c.body));
  }

  // Push registration with an explicit account and no password: the stored
  // password stays; the phone's facts come along.
  call([](auto e, auto s) {
    // The explicit host is the simulator's host:port rather than the site URL, so reaching the
    // simulator shows the given host is used.
    ZTHttpApi::setMobileInfoWithMobileId("mi-2", "127.0.0.1:" + std::to_string(sim_->port()), std::string("acct"),
                                         std::nullopt, true, false, e, s);
  });
  const Value mobile = lastRequest()["body"];
  EXPECT_EQ(mobile["t"].to_string(), "MobileInfo");
  EXPECT_EQ(mobile["u"].to_string(), "acct");
  // No password was given, so the stored digest stays while "u" is replaced by "acct".
  EXPECT_EQ(mobile["p"].to_string(), kPassword);
  EXPECT_EQ(mobile["mi"].to_string(), "mi-2");
  EXPECT_EQ(mobile["mo"].to_string(), "ios");
  // Only the "ios" prefix is fixed; the rest is the host's kernel release.
  EXPECT_EQ(mobile["mv"].to_string().rfind("ios", 0), 0u);
  EXPECT_EQ(mobile["df"].to_string(), "true");
  EXPECT_EQ(mobile["jf"].to_string(), "false");
  // This is the first entry of the preferred languages set in SetUp.
  EXPECT_EQ(mobile["al"].to_string(), "en-US");
  EXPECT_EQ(mobile["jn"].to_string(), platform::info_value("CFBundleName").to_string());
  EXPECT_FALSE(mobile["pm"].to_string().empty());

  // Without a complete stored account the common set carries neither key.
  storeUser("carl", " ");
  call([](auto e, auto s) { ZTHttpApi::setDeviceAlarmWithMobileId("mi-1", "SN9", true, e, s); });
  EXPECT_TRUE(lastRequest()["body"]["u"].is_null());
  EXPECT_TRUE(lastRequest()["body"]["p"].is_null());
  call([](auto e, auto s) { ZTHttpApi::getShareInfoListWithDeviceName("", e, s); });
  EXPECT_EQ(lastRequest()["authorization"].to_string(), "Basic Og==");  // ":" with nothing around it
}

TEST_F(CloudApiTest, RefusalsAndFailuresReachTheErrorHandler) {
  configure(R"({"accounts":[{"u":"dora","p":")" + kPassword + R"("}]})");
  storeUser("dora", kPassword);
  const std::string serverError = platform::localized("服务器错误，请重试");
  // Service refusals and unparsable bodies come back with status 1 and the service's own text
  // (empty for the bodies). HTTP 500 and 404 come back with status 2 and the localized
  // server-error text.
  const struct {
    const char* fault;  // one fault for "GET /v2/p", "" for none
    int64_t status;
    int32_t code;
    std::string info;
  } cases[] = {
      {R"({"result":25,"description":"later"})", 1, 25, "later"},
      {R"({"http":500})", 2, 0, serverError},
      {R"({"http":404})", 2, 0, serverError},
      {R"({"body":"<html>busy</html>"})", 1, 0, ""},
      {R"({"body":"[{\"result\":0}]"})", 1, 0, ""},
      {R"({"http":304})", 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string fault = c.fault;
    // The fault keys are inserted right after the opening brace, so each fault applies once to the
    // share query: {"http":500} becomes {"match":"GET /v2/p","times":1,"http":500}.
    fault.insert(1, R"("match":"GET /v2/p","times":1,)");
    configure(R"({"faults":[)" + fault + "]}");
    const Outcome o = call([](auto e, auto s) { ZTHttpApi::getShareInfoListWithDeviceName("", e, s); });
    EXPECT_FALSE(o.success);
    EXPECT_TRUE(o.onMain);
    EXPECT_EQ(o.response.status, c.status);
    EXPECT_EQ(o.response.apiErrorCode, c.code);
    EXPECT_EQ(o.response.info, c.info);
    // No failure carries data, whatever the body held.
    EXPECT_FALSE(o.response.data.has_value());
  }

  // The service's own refusal: a wrong password is result 16.
  const Outcome wrong = call([](auto e, auto s) { ZTHttpApi::loginWithAccount("dora", "0000", e, s); });
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(wrong.response.status, 1);
  // A refusal keeps status 1 and passes the service's result code through as apiErrorCode.
  EXPECT_EQ(wrong.response.apiErrorCode, 16);

  // A command without a reply record hands over no data even when the reply has some.
  const Outcome ok = call([](auto e, auto s) { ZTHttpApi::verifyCodeWithMobile("", "x@y.z", "1", e, s); });
  // Only the refusal code passing through unchanged is checked here.
  EXPECT_EQ(ok.response.apiErrorCode, 19);
  // Forces a success reply for the next ShareModify, so the no-record path is exercised on
  // success.
  configure(R"({"faults":[{"match":"ShareModify","times":1,"result":0,"description":"ok"}]})");
  const Outcome none = call([](auto e, auto s) { ZTHttpApi::modifyShareDeviceInfoWithOldDeviceName("a", "b", e, s); });
  EXPECT_TRUE(none.success);
  EXPECT_FALSE(none.response.data.has_value());

  // No network: nothing is sent.
  const size_t before = requestCount();
  // With reachability faked as down, the request fails before sending, with status 2 and the
  // localized no-network text.
  platform::Reachability::set_fake_status(platform::kNotReachable);
  const Outcome offline = call([](auto e, auto s) { ZTHttpApi::loginWithAccount("dora", kPassword, e, s); });
  EXPECT_EQ(offline.response.status, 2);
  EXPECT_EQ(offline.response.info, platform::localized("网络不可用，请检查网络设置"));
  // Reachability is restored before the count check, so a failed expectation cannot leave later
  // cases offline.
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  EXPECT_EQ(requestCount(), before);

  // A server never reached is the network's failure, not the server's: a
  // host name that does not resolve and a refused connection.
  for (const std::string& site : {std::string("http://pelora-no-such-host.invalid"),
                                  "http://127.0.0.1:" + std::to_string(testing::free_port(SOCK_STREAM))}) {
    SCOPED_TRACE(site);
    ASSERT_TRUE(ZTAppStorage::sharedInstance().writeCloudSiteURL(kAppModelInternational, site));
    const Outcome unreached = call([](auto e, auto s) { ZTHttpApi::loginWithAccount("dora", kPassword, e, s); });
    EXPECT_FALSE(unreached.success);
    EXPECT_EQ(unreached.response.status, 2);
    // This text differs from the server-error text used when the server answers badly or stays
    // silent.
    EXPECT_EQ(unreached.response.info, platform::localized("无法连接服务器，请检查网络设置"));
  }

  // The site over HTTPS (the default scheme) to a service that speaks plain
  // HTTP: the request fails and is not sent again in the clear.
  ASSERT_TRUE(ZTAppStorage::sharedInstance().writeCloudSiteURL(kAppModelInternational,
                                                               "https://127.0.0.1:" + std::to_string(sim_->port())));
  const size_t beforeTls = requestCount();
  const Outcome tls = call([](auto e, auto s) { ZTHttpApi::loginWithAccount("dora", kPassword, e, s); });
  EXPECT_EQ(tls.response.status, 2);
  // An unchanged request count shows no plain-HTTP retry reached the simulator.
  EXPECT_EQ(requestCount(), beforeTls);
}

TEST_F(CloudApiTest, SilenceEndsAfterThirtySecondsOfTheClock) {
  // The one silent reply holds the delay query open, so only the clock can end it.
  configure(R"({"accounts":[{"u":"eli","p":")" + kPassword + R"("}],"faults":[{"match":"GET /v2/netdelay","times":1,"silence":true}]})");
  storeUser("eli", kPassword);
  ManualClock* clock = &testClock();
  // The manual clock replaces the real one for this test's scope, so the timeout follows advance()
  // rather than wall time.
  ScopedClock scoped(*clock);
  auto out = std::make_shared<Outcome>();
  const size_t before = requestCount();
  // The first handler is the error handler; it records the response so status and text can be
  // checked.
  ZTHttpApi::getNetDelayInfoWithWithSerialNumber(
      "SN1", [out](const KLORHttpResponse& r) { out->done = true, out->response = r; },
      [out](const KLORHttpResponse&) { out->done = true, out->success = true; });
  // The clock must not move before the simulator holds the request, or the timeout window would
  // start late.
  ASSERT_TRUE(pumpUntil([&] { return requestCount() > before; }));
  // At 29,900 ms, fifty drains still show no handler; the next 100 ms reach 30,000 ms and end the
  // request.
  clock->advance(29'900);
  for (int i = 0; i < 50; ++i) platform::drain_main_queue();
  EXPECT_FALSE(out->done);
  clock->advance(100);
  ASSERT_TRUE(pumpUntil([&] { return out->done; }));
  EXPECT_FALSE(out->success);
  EXPECT_EQ(out->response.status, 2);
  // A timeout is reported like a server failure (status 2, server-error text), not like an
  // unreachable host.
  EXPECT_EQ(out->response.info, platform::localized("服务器错误，请重试"));
}

TEST_F(CloudApiTest, HandlersRunOnTheMainLoopInTheOrderRepliesCome) {
  configure(R"({"accounts":[{"u":"fay","p":")" + kPassword + R"("}]})");
  storeUser("fay", kPassword);
  configure(R"({"faults":[{"match":"GET /v2/netdelay","times":1,"silence":true}]})");
  ScopedClock scoped(testClock());
  std::vector<std::string> order;
  std::atomic<bool> mainOnly{true};
  auto note = [&](const char* name) {
    return [&, name](const KLORHttpResponse&) {
      if (!platform::is_main_thread()) mainOnly = false;
      order.push_back(name);
    };
  };
  const size_t before = requestCount();
  // The first request, made from another thread, gets no answer yet; the
  // second, made after it, is answered first.
  std::thread caller([&] { ZTHttpApi::getNetDelayInfoWithWithSerialNumber("SN1", note("first"), note("first")); });
  caller.join();
  ASSERT_TRUE(pumpUntil([&] { return requestCount() > before; }));
  // The log-in is answered at once while the delay query stays silent.
  ZTHttpApi::loginWithAccount("fay", kPassword, note("second"), note("second"));
  // Handlers follow the order of the replies, not the order of the calls.
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 1; }));
  EXPECT_EQ(order.front(), "second");
  // Exactly the 30 s limit ends the silent request, so its handler runs second.
  testClock().advance(30'000);  // the first one gives up
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order.back(), "first");
  // Any handler run off the main thread would have cleared this flag.
  EXPECT_TRUE(mainOnly);

  // The traffic counter grows by the reply bodies' length.
  ZTNetworkTrafficDao& traffic = ZTNetworkTrafficDao::sharedInstance();
  // The counter's value is taken before one more log-in.
  const int64_t counted = traffic.tempByteSize();
  call([](auto e, auto s) { ZTHttpApi::loginWithAccount("fay", kPassword, e, s); });
  // The same log-in, sent directly, returns a body of the same length, which gives the expected
  // growth of the counter.
  const auto replay = platform::http_perform(
      {"POST", sim_->url() + "/v2/s", {{"Content-Type", "application/json"}},
       platform::json_text(Value(Value::Dict{{"t", "Register"}, {"cf", "false"}, {"u", "fay"}, {"p", kPassword}})), 10});
  EXPECT_EQ(traffic.tempByteSize() - counted, static_cast<int64_t>(replay.body.size()));
}

}  // namespace
}  // namespace pelora::app
