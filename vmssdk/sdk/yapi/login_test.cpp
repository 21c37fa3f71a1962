// Login, reuse, logout and keep-alive against the simulated VMS.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/event_threads.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"
#include "vmssdk/sdk/yapi/yapi_ddns.h"

namespace ns_NetSDK {
namespace {

using pelora::testing::wait_until;
using testing::VmsSim;

// The path both login PUTs go to, compared against the requests the simulator recorded.
constexpr char kLoginPath[] = "/YAPI/V1.0/System/Security/Login";

// Runs once per process: the event port range starts at a free TCP port and spans 50 ports, then
// the SDK is initialized. The result is cached, so every test asserts the same outcome.
void InitOnce() {
  static bool done = [] {
    pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
    return SURVMS_Init() == TRUE;
  }();
  ASSERT_TRUE(done);
}

tagSURVMSUserInfo User(const char* name, const char* password) {
  tagSURVMSUserInfo u{};
  // Copying at most size-1 characters into the zeroed struct keeps the name NUL-terminated even
  // when it is too long.
  std::strncpy(u.user_name, name, sizeof u.user_name - 1);
  std::strncpy(u.password, password, sizeof u.password - 1);
  return u;
}

tagSURVMSUserIPAddr Addr(const std::string& ip, int32_t port) {
  tagSURVMSUserIPAddr a{};
  std::strncpy(a.ip, ip.c_str(), sizeof a.ip - 1);
  a.port = port;
  return a;
}

// Runs `fn` on a thread while the manual clock moves a second every few
// milliseconds, so requests to a silent server time out.
template <class F>
auto WithRunningClock(pelora::ManualClock& clock, F fn) {
  // fn runs on its own thread because this thread must keep moving the clock while fn waits on it.
  auto done = std::async(std::launch::async, fn);
  // Caps the clock-driving loop at 60 s of real time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    clock.advance(1000);
  return done.get();
}

class Login : public ::testing::Test {
 protected:
  void SetUp() override { InitOnce(); }
};

// A successful login, reuse of the identical login, a refused second login, and logout, all
// checked against what reached the simulator.
TEST_F(Login, LoginReuseAndLogoutOnTheWire) {
  VmsSim sim({"--user", "admin", "--password", "s3cret"});
  ASSERT_TRUE(sim.ready());
  tagSURVMSUserInfo user = User("admin", "s3cret");
  tagSURVMSUserIPAddr addr = Addr("127.0.0.1", sim.port());
  // -7 sentinels show whether Login writes the lockout info.
  tagSURVMSSELogInfo se{-7, -7};
  const SURVMS_UserHandle h = SURVMS_Login(&user, &addr, &se);
  ASSERT_NE(h, 0u) << SURVMS_GetLastError();
  EXPECT_EQ(se.SELogCount, -7);  // untouched on success

  auto reqs = sim.Requests();
  // Login takes two PUTs: the first with no Authorization, the second with a Digest Authorization
  // line.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].path, kLoginPath);
  EXPECT_EQ(reqs[0].authorization, "");
  EXPECT_EQ(reqs[0].body, " ");
  // rfind from position 0 is a prefix test.
  EXPECT_EQ(reqs[1].authorization.rfind("Digest username=\"admin\", realm=\"", 0), 0u);
  cJSON* body = cJSON_Parse(reqs[1].body.c_str());
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(body, "IP")->valuestring, "127.0.0.1");
  EXPECT_EQ(cJSON_GetObjectItem(body, "Port")->valueint, sim.port());
  EXPECT_STREQ(cJSON_GetObjectItem(body, "ServerIP")->valuestring, "127.0.0.1");
  cJSON_Delete(body);
  const size_t n = reqs[1].authorization.find("nonce=\"");
  // The 20 characters after nonce=" are taken as the login's nonce; the logout line below must
  // repeat them exactly.
  const std::string nonce = reqs[1].authorization.substr(n + 7, 20);

  // The very same login again: the same handle, nothing sent.
  EXPECT_EQ(SURVMS_Login(&user, &addr, &se), h);
  EXPECT_EQ(sim.Requests().size(), 2u);
  // Another password on the same server is not the same login.
  tagSURVMSUserInfo other = User("admin", "wrong");
  // A different password is a fresh login, not a reuse: two more requests go out, and the server
  // refuses with 11201.
  EXPECT_EQ(SURVMS_Login(&other, &addr, &se), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), 11201);
  EXPECT_EQ(sim.Requests().size(), 4u);

  CSDKManager* m = CSDKManager::Instance();
  // Only the successful login joined the keep-alive set.
  EXPECT_EQ(m->keepalive_thread.DeviceCount(), 1u);
  EXPECT_EQ(SURVMS_Logout(h), TRUE);
  reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[4].path, "/YAPI/V1.0/System/Security/Logout");
  // Logout sends only the login's nonce in its Authorization line.
  EXPECT_EQ(reqs[4].authorization, "Digest nonce=\"" + nonce + "\"");
  EXPECT_EQ(m->keepalive_thread.DeviceCount(), 0u);
  EXPECT_EQ(m->GetSession(h), nullptr);
  // The session is gone after the first logout, so logging out the same handle again fails with
  // 11200.
  EXPECT_EQ(SURVMS_Logout(h), FALSE);
  EXPECT_EQ(SURVMS_GetLastError(), 11200);
}

TEST_F(Login, RefusalsAndChallenges) {
  // sim: its options; config: behaviour set before the login.
  const struct {
    const char* name;
    std::vector<std::string> sim;
    const char* config;
    const char* password;
    int32_t code;  // 0: logged in
    int32_t se_count, se_time;
    size_t requests;
  } cases[] = {
      {"wrong password", {}, "{}", "bad", 11201, 1, 0, 2},
      {"locked", {"--lock-after", "1"}, "{}", "bad", 11211, 1, 300, 2},
      {"no challenge", {}, R"({"modes":{"System/Security/Login":"no_challenge"}})", "admin", 200, -7, -7, 1},
      {"refusal with detail", {}, R"({"modes":{"System/Security/Login":"refuse:11304"}})", "admin", 11304, -7, -7, 2},
      {"refusal without detail", {}, R"({"modes":{"System/Security/Login":"refuse_code_only:9"}})", "admin", 9, -7,
       -7, 2},
      {"detail that reads as zero", {}, R"({"modes":{"System/Security/Login":"refuse_text:7"}})", "admin", 7, -7, -7,
       2},
      {"not JSON", {}, R"({"modes":{"System/Security/Login":"nonjson"}})", "admin", 202, -7, -7, 2},
      {"data null", {}, R"({"modes":{"System/Security/Login":"data_null"}})", "admin", 0, -7, -7, 2},
      {"short realm, long nonce", {"--realm-len", "5", "--nonce-len", "40"}, "{}", "admin", 0, -7, -7, 2},
      {"usual lengths", {"--realm-len", "12", "--nonce-len", "20"}, "{}", "admin", 0, -7, -7, 2},
  };
  // Each case starts a fresh simulator, so its request count starts from zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VmsSim sim(c.sim);
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(sim.Configure(c.config));
    tagSURVMSUserInfo user = User("admin", c.password);
    tagSURVMSUserIPAddr addr = Addr("127.0.0.1", sim.port());
    tagSURVMSSELogInfo se{-7, -7};
    const SURVMS_UserHandle h = SURVMS_Login(&user, &addr, &se);
    // A non-zero handle must appear exactly when the case expects a login.
    EXPECT_EQ(h != 0, c.code == 0);
    if (c.code != 0) {
      EXPECT_EQ(SURVMS_GetLastError(), c.code);
    }
    // Only the two password refusals write the lockout info (count 1, and time 300 when locked);
    // every other case must leave the -7 sentinels.
    EXPECT_EQ(se.SELogCount, c.se_count);
    EXPECT_EQ(se.SELogTime, c.se_time);
    // Without a challenge the login stops after one request (code 200); every other case sends
    // two.
    EXPECT_EQ(sim.Requests().size(), c.requests);
    if (h) {
      EXPECT_EQ(SURVMS_Logout(h), TRUE);
    } else {
      // A failed login leaves nothing behind.
      EXPECT_EQ(CSDKManager::Instance()->keepalive_thread.DeviceCount(), 0u);
    }
  }
}

TEST_F(Login, SilentServerFailsAfterTenSecondsOfTheClock) {
  VmsSim sim;
  ASSERT_TRUE(sim.ready());
  ASSERT_TRUE(sim.Configure(R"({"modes":{"System/Security/Login":"silent"}})"));
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  tagSURVMSUserInfo user = User("admin", "admin");
  tagSURVMSUserIPAddr addr = Addr("127.0.0.1", sim.port());
  tagSURVMSSELogInfo se{};
  auto done = std::async(std::launch::async, [&] { return SURVMS_Login(&user, &addr, &se); });
  // The clock is moved only once both PUTs have reached the simulator, so the 10 s advance falls
  // while the second one is pending.
  ASSERT_TRUE(wait_until([&] { return sim.Requests().size() == 2; }));
  // Exactly 10 s of the process clock is enough to end the pending request.
  clock.advance(10000);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get(), 0u);
  // A timed-out login reports -1.
  EXPECT_EQ(SURVMS_GetLastError(), -1);
}

// Session A's server goes silent after login, so A's logout blocks on the network. Meanwhile a
// lookup of session B must still complete.
TEST_F(Login, LogoutOfASilentServerNeverHoldsOtherCalls) {
  VmsSim quiet, lively;
  ASSERT_TRUE(quiet.ready() && lively.ready());
  tagSURVMSUserInfo user = User("admin", "admin");
  tagSURVMSUserIPAddr a = Addr("127.0.0.1", quiet.port());
  tagSURVMSUserIPAddr b = Addr("127.0.0.1", lively.port());
  tagSURVMSSELogInfo se{};
  const SURVMS_UserHandle ha = SURVMS_Login(&user, &a, &se);
  const SURVMS_UserHandle hb = SURVMS_Login(&user, &b, &se);
  ASSERT_NE(ha, 0u);
  ASSERT_NE(hb, 0u);
  // "*" silences every path on that server, Logout included.
  ASSERT_TRUE(quiet.Configure(R"({"modes":{"*":"silent"}})"));

  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  auto logout = std::async(std::launch::async, [&] { return SURVMS_Logout(ha); });
  // The logout request has reached the silent server, so the logout is now blocked on it.
  ASSERT_TRUE(wait_until([&] { return quiet.CountPath("/Logout") == 1; }));
  // The logout is waiting on the network; the other session is reachable.
  CSDKManager* m = CSDKManager::Instance();
  auto lookup = std::async(std::launch::async, [&] {
    CNetYAPI* s = m->GetSession(hb);
    m->ReleaseSession(s);
    return s != nullptr;
  });
  ASSERT_EQ(lookup.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(lookup.get());
  // The logout is still pending, which proves the lookup finished while it was blocked.
  EXPECT_EQ(logout.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The clock must run for the request to time out; even so, the logout reports TRUE.
  const SURVMS_BOOL ok = WithRunningClock(clock, [&] { return logout.get(); });
  EXPECT_EQ(ok, TRUE);
  // The handle was dropped by the timed-out logout, so a second logout fails with 11200.
  EXPECT_EQ(SURVMS_Logout(ha), FALSE);
  EXPECT_EQ(SURVMS_GetLastError(), 11200);
  EXPECT_EQ(SURVMS_Logout(hb), TRUE);
}

// The simulated cloud service answering the VMS form of "/v3/s" from a
// table of registered names.
class CloudSim : public testing::PythonSim {
 public:
  explicit CloudSim(const std::string& devices_json)
      : PythonSim("tools/cloud_sim/pelora-cloud-sim", {"--devices", Write(devices_json), "--ddns-variant", "vms"}) {}

 private:
  // The devices file lives beside the test's other temporary files.
  static std::string Write(const std::string& json) {
    // One temporary directory serves every CloudSim in the process; the counter gives each devices
    // file a distinct name.
    static pelora::testing::TempDir dir;
    static int n = 0;
    const std::string path = dir.file("devices" + std::to_string(n++) + ".json");
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(json.c_str(), f);
    std::fclose(f);
    return path;
  }
};

// ip and port are outputs, seeded with "old" and 1 so each case shows whether a failure still
// wrote them.
TEST(DDNS, LookupReplies) {
  const std::string long_name(70, 'v');
  CloudSim cloud(R"({"devices":{
    "plain":{"data":{"ip":"10.1.1.5","np":"8080;554;81"}},
    "alone":{"data":{"ip":"10.1.1.6","np":"8081"}},
    "lead":{"data":{"ip":"10.1.1.7","np":";8082"}},
    "noport":{"data":{"ip":"10.1.1.8","np":";;"}},
    "text15":{"result":15,"result_as_text":true},
    "r16":{"result":16},
    "r18":{"result":18},
    "r99":{"result":99},
    "html":{"raw":"<html><body>Bad gateway</body></html>","status":502},
    "nodata":{"result":0},
    "ipnum":{"data":{"ip":5,"np":"80"}},
    "npnum":{"data":{"ip":"10.1.1.9","np":80}},
    ")" + long_name + R"(":{"data":{"ip":"10.1.1.10","np":"9000"}}}})");
  ASSERT_TRUE(cloud.ready());
  const struct {
    std::string name;
    int32_t code;
    const char* ip;  // after the call
    uint16_t port;
  } cases[] = {
      {"plain", 0, "10.1.1.5", 8080},  {"alone", 0, "10.1.1.6", 8081},     {"lead", 0, "10.1.1.7", 8082},
      {"noport", 0, "10.1.1.8", 0},    {"text15", 104, "old", 1},          {"r16", 34, "old", 1},
      {"r18", 19, "old", 1},           {"r99", -1, "old", 1},              {"html", 20, "old", 1},
      {"nodata", 20, "old", 1},        {"ipnum", -1, "old", 1},            {"npnum", -1, "10.1.1.9", 1},
      {"unknown", -1, "old", 1},       {long_name, 0, "10.1.1.10", 9000},
  };
  // In the table, the IP and first port come from np's ';' list: "lead" skips the empty first
  // field to 8082, and "noport" writes its IP with port 0. result codes map as in
  // CloudResultToError, even when sent as text. A 502 page and a reply without data give 20. A
  // numeric np fails with -1 yet leaves the IP written, and an unregistered name gives -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ip = "old";
    uint16_t port = 1;
    EXPECT_EQ(CloudGetDDNSInfo(cloud.base() + "/v3/s", c.name, ip, port), c.code);
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(port, c.port);
  }
}

TEST_F(Login, ByDDNSNameAtTheReturnedAddress) {
  VmsSim sim;
  ASSERT_TRUE(sim.ready());
  // np lists the simulator's port first. The port in the address below (1) is not what the
  // requests use.
  CloudSim cloud(R"({"devices":{"vms01":{"data":{"ip":"127.0.0.1","np":")" + std::to_string(sim.port()) +
                 R"(;554"}}}})");
  ASSERT_TRUE(cloud.ready());
  tagSURVMSUserInfo user = User("admin", "admin");
  // The address is the cloud base URL plus a registered name, not an IP.
  tagSURVMSUserIPAddr addr = Addr(cloud.base() + "/vms01", 1);
  tagSURVMSSELogInfo se{};
  const SURVMS_UserHandle h = SURVMS_Login(&user, &addr, &se);
  ASSERT_NE(h, 0u) << SURVMS_GetLastError();
  auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The Digest uri names the resolved server, not the text that was given.
  EXPECT_NE(reqs[1].authorization.find("uri=\"HTTP://127.0.0.1:" + std::to_string(sim.port()) + kLoginPath),
            std::string::npos);
  cJSON* body = cJSON_Parse(reqs[1].body.c_str());
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(body, "ServerIP")->valuestring, "127.0.0.1");
  EXPECT_STREQ(cJSON_GetObjectItem(body, "IP")->valuestring, "127.0.0.1");
  EXPECT_EQ(cJSON_GetObjectItem(body, "Port")->valueint, sim.port());
  cJSON_Delete(body);
  // Reuse compares the text given; the requests go to the resolved server.
  EXPECT_EQ(SURVMS_Login(&user, &addr, &se), h);
  // GetSession takes a reference that must be given back with ReleaseSession.
  CNetYAPI* s = CSDKManager::Instance()->GetSession(h);
  ASSERT_NE(s, nullptr);
  // The session keeps the address text as given, which is what reuse matches on, and the resolved
  // IP for its requests.
  EXPECT_EQ(s->GetDevAddr(), cloud.base() + "/vms01");
  EXPECT_EQ(s->GetIP(), "127.0.0.1");
  CSDKManager::Instance()->ReleaseSession(s);
  EXPECT_EQ(SURVMS_Logout(h), TRUE);
  EXPECT_EQ(sim.CountPath("/Logout"), 1u);

  // A name the service does not know fails with the lookup's code.
  tagSURVMSUserIPAddr unknown = Addr(cloud.base() + "/nobody", 1);
  // The unknown name fails with -1, as in the lookup table's "unknown" case.
  EXPECT_EQ(SURVMS_Login(&user, &unknown, &se), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), -1);
}

// Keep-alive on a manager of the test's own, its clock stepped by hand.
std::mutex g_mu;
// Filled by OnException on the exception thread; g_mu guards it against the test's reads.
std::vector<std::pair<uintptr_t, int32_t>> g_reports;

void OnException(uintptr_t handle, int32_t code, void*, void*) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_reports.emplace_back(handle, code);
}

size_t Reports() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_reports.size();
}

TEST(KeepAlive, LostFromTheFourthFailedCycleOnUntilASuccess) {
  VmsSim sim;
  ASSERT_TRUE(sim.ready());
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  CSDKManager manager;
  // Reports queue here; the thread that hands them out starts at the end,
  // so the counts below are exact.
  CExceptionThreadYAPI exceptions;
  // Reports are queued on this object but reach OnException only after its thread starts near the
  // end.
  exceptions.SetCallBack(&OnException, nullptr);
  manager.exception_thread = &exceptions;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_reports.clear();
  }

  auto* session = new CNetYAPI();
  tagSURVMSSELogInfo se{};
  ASSERT_EQ(session->Login("127.0.0.1", sim.port(), "admin", "admin", &se), 0);
  manager.AddSession(session);
  ASSERT_EQ(manager.keepalive_thread.AddDevice(session), 0);
  // A second AddDevice of the same session is refused with -1 and adds no second entry.
  EXPECT_EQ(manager.keepalive_thread.AddDevice(session), -1);
  EXPECT_EQ(manager.keepalive_thread.DeviceCount(), 1u);
  ASSERT_EQ(manager.keepalive_thread.Start(), 0);
  const uintptr_t handle = reinterpret_cast<uintptr_t>(session);

  // One cycle: 15 s on; a silent server needs 10 s more to time out.
  uint64_t cycles = 0;
  // Advances one full cycle and waits for the keep-alive to reach the simulator. For a silent
  // server it then moves 10 s more so the request times out. Last, it waits for the cycle counter,
  // so each call starts from a finished cycle.
  auto cycle = [&](bool silent) {
    const size_t sent = sim.CountPath("/Keepalive");
    // Thread starts a cycle once now - mark reaches kCycleMs on the process clock, so one advance
    // of exactly 15000 triggers it.
    clock.advance(CKeepAliveYAPI::kCycleMs);
    ASSERT_TRUE(wait_until([&] { return sim.CountPath("/Keepalive") == sent + 1; }));
    if (silent) clock.advance(10000);
    ++cycles;
    ASSERT_TRUE(wait_until([&] { return manager.keepalive_thread.Cycles() == cycles; }, std::chrono::seconds(20)));
  };

  ASSERT_TRUE(sim.Configure(R"({"modes":{"*":"silent"}})"));
  for (int i = 0; i < 3; ++i) cycle(true);
  // Three failures only raise the count from 0 to 3; nothing is reported yet.
  EXPECT_EQ(exceptions.Queued(), 0u) << "reported before the fourth failed cycle";
  cycle(true);
  EXPECT_EQ(exceptions.Queued(), 1u);
  // The count stays at 3 after reporting, so every further failure reports again.
  cycle(true);
  EXPECT_EQ(exceptions.Queued(), 2u);
  // A success resets the count: three more failures stay quiet again.
  ASSERT_TRUE(sim.Configure(R"({"modes":{"*":"ok"}})"));
  cycle(false);
  // The success reset the count to 0.
  EXPECT_EQ(session->GetKeepAliveFailCount(), 0);
  // A refusal is a failure like silence, since KeepAlive returns non-zero either way.
  ASSERT_TRUE(sim.Configure(R"({"modes":{"*":"refuse:11300"}})"));
  for (int i = 0; i < 3; ++i) cycle(false);
  EXPECT_EQ(exceptions.Queued(), 2u);
  cycle(false);
  EXPECT_EQ(exceptions.Queued(), 3u);

  // Removed, the session gets no more keep-alives.
  EXPECT_EQ(manager.keepalive_thread.RemoveDevice(session), 0);
  // The session is already out of the set, so the second removal gives -1.
  EXPECT_EQ(manager.keepalive_thread.RemoveDevice(session), -1);
  const size_t sent = sim.CountPath("/Keepalive");
  const uint64_t before = manager.keepalive_thread.Cycles();
  clock.advance(CKeepAliveYAPI::kCycleMs);
  // The cycle still runs and is counted, but with an empty set it sends nothing.
  ASSERT_TRUE(wait_until([&] { return manager.keepalive_thread.Cycles() == before + 1; }));
  EXPECT_EQ(sim.CountPath("/Keepalive"), sent);

  // The exception thread hands each report to the app: the user handle, 0x8000.
  ASSERT_EQ(exceptions.JThread::Start(), 0);
  // Starting the exception thread delivers the three queued reports.
  ASSERT_TRUE(wait_until([&] {
    clock.advance(30);
    return Reports() == 3;
  }));
  {
    std::lock_guard<std::mutex> lk(g_mu);
    for (const auto& r : g_reports) {
      EXPECT_EQ(r.first, handle);
      EXPECT_EQ(r.second, SURVMS_EXCEPTION_DEVICE_LOST);
    }
  }
  // Stops both threads while the manager and exception objects they use are still alive.
  manager.keepalive_thread.Kill();
  exceptions.Kill();
}

// Points the SURVMS_ calls at a manager of the test's own for a scope.
class ScopedManager {
 public:
  // Installs m as the instance the SURVMS_ calls use; the destructor restores the saved one, so
  // later tests see the global manager again.
  explicit ScopedManager(CSDKManager* m) : saved_(CSDKManager::Instance()) { CSDKManager::SetInstance(m); }
  ~ScopedManager() { CSDKManager::SetInstance(saved_); }
  ScopedManager(const ScopedManager&) = delete;
  ScopedManager& operator=(const ScopedManager&) = delete;

 private:
  CSDKManager* saved_;
};

// A keep-alive cycle is left blocked on a silent server. Meanwhile a login and logout on another
// server, and a logout of the blocked session itself, must all complete.
TEST(KeepAlive, LoginAndLogoutNeverWaitForACycleStuckOnASilentServer) {
  VmsSim quiet, lively;
  ASSERT_TRUE(quiet.ready() && lively.ready());
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  CSDKManager manager;
  CExceptionThreadYAPI exceptions;  // queues only: never started
  manager.exception_thread = &exceptions;
  ScopedManager use(&manager);

  tagSURVMSUserInfo user = User("admin", "admin");
  tagSURVMSUserIPAddr a = Addr("127.0.0.1", quiet.port());
  tagSURVMSUserIPAddr b = Addr("127.0.0.1", lively.port());
  tagSURVMSSELogInfo se{};
  const SURVMS_UserHandle ha = SURVMS_Login(&user, &a, &se);
  ASSERT_NE(ha, 0u);
  // Started after A logs in, so A is in the set at the first cycle.
  ASSERT_EQ(manager.keepalive_thread.Start(), 0);
  ASSERT_TRUE(quiet.Configure(R"({"modes":{"*":"silent"}})"));
  // The cycle's keep-alive to the silent server waits on the clock, which
  // stands still: the cycle stays stuck until the test moves it.
  clock.advance(CKeepAliveYAPI::kCycleMs);
  ASSERT_TRUE(wait_until([&] { return quiet.CountPath("/Keepalive") == 1; }));

  auto login = std::async(std::launch::async, [&] { return SURVMS_Login(&user, &b, &se); });
  // The login to the lively server must finish while the cycle is still stuck.
  const bool login_returned = wait_until([&] {
    return login.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  });
  EXPECT_TRUE(login_returned) << "login waits for the keep-alive cycle";
  std::future<SURVMS_BOOL> logout;
  if (login_returned) {
    const SURVMS_UserHandle hb = login.get();
    ASSERT_NE(hb, 0u);
    logout = std::async(std::launch::async, [&] { return SURVMS_Logout(hb); });
    EXPECT_TRUE(wait_until([&] {
      return logout.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    })) << "logout waits for the keep-alive cycle";
  }
  // The stuck session itself logs out meanwhile; the cycle still holds it.
  auto logout_quiet = std::async(std::launch::async, [&] { return SURVMS_Logout(ha); });
  // The Logout request reaching the quiet server shows that this logout got past the set's mutex
  // while the cycle held the session.
  const bool quiet_left_the_set = wait_until([&] { return quiet.CountPath("/Logout") == 1; });
  EXPECT_TRUE(quiet_left_the_set) << "logout waits for the keep-alive cycle";
  // Let the requests time out: the cycle ends on a session no longer logged in.
  WithRunningClock(clock, [&] {
    if (login.valid()) login.get();
    if (logout.valid()) {
      EXPECT_EQ(logout.get(), TRUE);
    }
    EXPECT_EQ(logout_quiet.get(), TRUE);
    return 0;
  });
  // Waits for the stuck cycle to finish once its request has timed out.
  ASSERT_TRUE(wait_until([&] { return manager.keepalive_thread.Cycles() >= 1; }));
  EXPECT_EQ(manager.keepalive_thread.DeviceCount(), 0u);
  // The quiet session's failure was only its first, and it had left the set anyway, so nothing was
  // queued.
  EXPECT_EQ(exceptions.Queued(), 0u);
  manager.keepalive_thread.Kill();
}

}  // namespace
}  // namespace ns_NetSDK
