// The recorder upgrade and the network test against the simulated device
// web side (pelora_device_web_sim.py) with scripted answers, on a driven
// clock: the check's 3 s and the download's 5 s pauses pass in milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/sdk_cloud_nvr.h"
#include "devsdk/src/cloud/test/cloud_peers.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_log.h"


namespace {

using namespace std::chrono_literals;
using pelora::testing::wait_until;

using pelora::cloudtest::DeviceWeb;

// A recorder's web side answering `script`.
std::unique_ptr<DeviceWeb> recorder_web(const std::string& script) {
  // The web side serves Version.html with DeviceType NVR, and the script answers the CGI; each
  // call starts a new simulator process with its own port and temporary directory.
  return std::make_unique<DeviceWeb>(pelora::cloudtest::Pages{{"Version.html", R"({"DeviceType":"NVR"})"}}, script);
}

// Moves the manual clock on while a test runs: 100 ms every 2 ms (a fifth
// of that under a slower checker), so a pause of seconds passes quickly and
// a request's 15 s limit stays far away: a request to the simulated web side
// has some 300 ms of real time (1.5 s under the checker) before it expires.
class Driver {
 public:
  // The thread starts as soon as the Driver is built, so the clock is already moving before the
  // test makes its first SDK call.
  explicit Driver(pelora::ManualClock& c) : clock_(c), thread_([this] { run(); }) {}
  ~Driver() {
    // The flag is set before the join; without it run() would loop forever and the destructor
    // would hang.
    stop_ = true;
    thread_.join();
  }
  // While paused the clock stands still, so a pause the upgrade thread is waiting out cannot end
  // and the thread stays busy.
  void pause(bool on) { paused_ = on; }

 private:
  void run() {
    while (!stop_) {
      // deadline_scale() divides the step: a scale of 5 gives 20 ms per 2 ms of real time.
      if (!paused_) clock_.advance(100 / pelora::testing::deadline_scale());
      std::this_thread::sleep_for(2ms);
    }
  }
  pelora::ManualClock& clock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::thread thread_;
};

// Guards g_log, because the SDK can call the sink from the upgrade thread while the test reads the
// vector.
std::mutex g_log_mu;
std::vector<std::string> g_log;
// Has the log sink's signature and keeps only the text; the code, file and line are dropped
// because the test only searches the text.
void capture(uint32_t, const char*, uint32_t, const char* text) {
  std::lock_guard<std::mutex> l(g_log_mu);
  g_log.push_back(text);
}

class NvrUpgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelora::testing::have_program("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
    SDK_AllocContext();
    ASSERT_EQ(0u, SDK_InitCommon());
    ASSERT_EQ(0u, SDK_AddUserCB(&user_));
    user_->lUserID = 100000077;
    user_->u32Protocol = SDK_PROTOCOL_VMP;
    snprintf(user_->szDevIp, sizeof(user_->szDevIp), "127.0.0.1");
    user_->pstVMPUserCB->u32LoginHandle = 4242;
    snprintf(user_->pstVMPUserCB->szUserName, sizeof(user_->pstVMPUserCB->szUserName), "admin");
  }
  void TearDown() override {
    // Any upgrade thread is stopped before the user it was given is released and the context
    // destroyed.
    SDK_HTTP_StopUpgrades();
    if (user_ != nullptr) SDK_ReleaseUserCB(user_);
    SDK_DestroyContext();
  }
  // Runs the check against `web`; the upgrade thread (if any) is awaited.
  uint32_t upgrade(DeviceWeb& web) {
    user_->usHttpPort = web.port();
    // The return is the check's result; the download and upgrade can go on in a thread after it.
    const uint32_t code = SDK_HTTP_UpgradeDevice(user_);
    // Waits up to 30 s of real time for every upgrade thread to end, so the simulator and its
    // request log are still there when the caller reads them.
    EXPECT_TRUE(wait_until([] { return SDK_HTTP_UpgradeThreads() == 0; }, 30s));
    EXPECT_EQ(0u, user_->u32Upgrading.load());
    return code;
  }
  // clock_ is declared before scoped_, so it is built before scoped_ and destroyed after it.
  pelora::ManualClock clock_;
  pelora::ScopedClock scoped_{clock_};
  UserCB* user_ = nullptr;
};

// A fragment that closes the status object but not the script: each case opens the script with its
// own members and appends the closing brace.
const std::string kNewVersion =
    R"("status":{"u32UpdateStatus":0,"u32SoftWareVerNum":3,"astCloudUpList":[{"szUpgradeCmd":"upgrade-all",)"
    R"("szURL":"http://updates.invalid/fw.bin","u32SoftSize":1234}]})";

}  // namespace

// The Driver is built first, so it outlives every web side and upgrade in the loop.
TEST_F(NvrUpgrade, CheckAndUpgradeSequences) {
  Driver driver(clock_);
  struct Case {
    const char* name;
    std::string script;
    uint32_t result;
    std::vector<int> commands;
  };
  // Each case runs on a fresh device; the remembered download path carries
  // over from one case to the next, as it does in a process.
  const Case cases[] = {
      {"new version, checking twice, download to 100 %", R"({"checking":2,"rates":[0,40,100],"path":"/mnt/fw.bin",)" +
                                                             kNewVersion + "}",
       0, {258, 259, 259, 259, 259, 292, 291, 292, 292, 256}},
      {"a running download and a remembered path: no new download", R"({"rates":[40,100],)" + kNewVersion + "}", 0,
       {258, 259, 259, 292, 292, 256}},
      {"the path was taken: the download starts again", R"({"rates":[40,100],)" + kNewVersion + "}", 0,
       {258, 259, 259, 292, 291, 292, 256}},
      {"three failed progress reads end it without upgrade", R"({"rates":[0,"fail"],)" + kNewVersion + "}", 0,
       {258, 259, 259, 292, 291, 292, 292, 292}},
      {"a new version without its list", R"({"rates":[0,100],"status":{"u32UpdateStatus":0,"u32SoftWareVerNum":1}})",
       0, {258, 259, 259, 292, 291, 292, 256}},
      {"five times checking", R"({"checking":9})", SYRVEX_E_VERSION_CHECK_FAILED, {258, 259, 259, 259, 259, 259}},
      {"newest", R"({"status":{"u32UpdateStatus":0,"u32SoftWareVerNum":0}})", SYRVEX_E_ALREADY_NEWEST, {258, 259}},
      {"another state", R"({"status":{"u32UpdateStatus":2}})", SYRVEX_E_VERSION_CHECK_FAILED, {258, 259}},
      {"the check refused", R"({"codes":{"258":5}})", SYRVEX_E_VERSION_CHECK_FAILED, {258}},
      {"no usable answer", R"({"http":{"258":500}})", SYRVEX_E_VERSION_CHECK_FAILED, {258}},
  };
  // Cases 2 and 3 have the same script but expect different sequences, because the remembered path
  // carries over between cases; reordering the cases changes what each one expects.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh simulator per case, destroyed at the end of the iteration after upgrade() has waited
    // for the thread.
    const auto web = recorder_web(c.script);
    // A port of 0 means the simulator never printed its listening line; out() shows its output.
    ASSERT_NE(0, web->port()) << web->out();
    EXPECT_EQ(c.result, upgrade(*web));
    EXPECT_EQ(c.commands, web->commands());
  }
}

TEST_F(NvrUpgrade, CommandBodiesAndASecondCall) {
  Driver driver(clock_);
  const auto pweb = recorder_web(R"({"rates":[0,50,100],"path":"/mnt/fw2.bin",)" + kNewVersion + "}");
  DeviceWeb& web = *pweb;
  ASSERT_NE(0, web.port());
  user_->usHttpPort = web.port();
  // The sink is set before the first call, so the log lines of the check, download and upgrade are
  // all captured.
  SDK_GetContext()->pfnLogSink[0] = capture;
  ASSERT_EQ(0u, SDK_HTTP_UpgradeDevice(user_));
  // While the upgrade runs a second call returns at once and sends nothing.
  driver.pause(true);
  const size_t sent = web.requests().size();
  EXPECT_EQ(1u, user_->u32Upgrading.load());
  EXPECT_EQ(0u, SDK_HTTP_UpgradeDevice(user_));
  driver.pause(false);
  ASSERT_TRUE(wait_until([] { return SDK_HTTP_UpgradeThreads() == 0; }, 30s));
  // The default sink is put back only after every upgrade thread has ended, so no later line goes
  // to capture.
  SDK_GetContext()->pfnLogSink[0] = SDK_PrintLog;
  EXPECT_EQ(0u, user_->u32Upgrading.load());
  size_t checks = 0;
  // Exactly one 258 (the check) shows that the second call sent nothing.
  for (const auto& s : web.requests()) checks += s.cmd == 258;
  EXPECT_EQ(1u, checks);
  EXPECT_GE(web.requests().size(), sent);

  // The command's own members first, then the login.
  const std::vector<std::pair<int, std::string>> want = {
      {258, R"({"cmd":258,"szUserName":"admin","u32UserLoginHandle":4242})"},
      {291, R"({"szURL":"http://updates.invalid/fw.bin","u32SoftwareSize":1234,"cmd":291,"szUserName":"admin",)"
            R"("u32UserLoginHandle":4242})"},
      {256, R"({"szUpgradeCmd":"upgrade-all","szFileNamePath":"/mnt/fw2.bin","cmd":256,"szUserName":"admin",)"
            R"("u32UserLoginHandle":4242})"}};
  // Every request carrying the command must match the body exactly, including the order of
  // members, and at least one must exist.
  for (const auto& [cmd, body] : want) {
    bool found = false;
    for (const auto& s : web.requests()) {
      if (s.cmd != cmd) continue;
      found = true;
      EXPECT_EQ("POST", s.method);
      EXPECT_EQ("/cgi-bin/main-cgi", s.path);
      EXPECT_EQ("json=" + body, s.text);
    }
    EXPECT_TRUE(found) << cmd;
  }
  // The login handle is the CGI's authorisation: never in a log line.
  std::lock_guard<std::mutex> l(g_log_mu);
  ASSERT_FALSE(g_log.empty());
  // 4242 is the login handle set in SetUp.
  for (const std::string& l : g_log) EXPECT_EQ(std::string::npos, l.find("4242")) << l;
}

TEST_F(NvrUpgrade, CamerasAndUndecidedUsers) {
  // The port is not checked here: neither protocol should send any request.
  const auto web = recorder_web("{}");
  user_->usHttpPort = web->port();
  struct Case {
    uint32_t protocol;
    uint32_t result;
  };
  // SOAP is refused, while an undecided protocol returns 0 without sending anything; in neither
  // case is an upgrade marked as running.
  for (const Case& c : {Case{SDK_PROTOCOL_SOAP, SYRVEX_E_NOT_SUPPORTED}, Case{SDK_PROTOCOL_UNDECIDED, 0}}) {
    user_->u32Protocol = c.protocol;
    EXPECT_EQ(c.result, SDK_HTTP_UpgradeDevice(user_));
    EXPECT_EQ(0u, user_->u32Upgrading.load());
  }
  EXPECT_TRUE(web->commands().empty());
}

TEST_F(NvrUpgrade, NetworkTestOrders) {
  // Fields not set here stay zero because the structure is value-initialised.
  tagSYRVEXNetworkDiag diag{};
  diag.dwPacketSize = 1400;
  diag.dwPacketNum = 100;
  diag.dwDuration = 10;
  snprintf(diag.szURL, sizeof(diag.szURL), "http://speed.invalid/probe");
  struct Case {
    uint32_t protocol;
    std::string script;
    uint32_t result;
  };
  // Only the HTTP status shapes the result. For VMP, 400 gives not-supported and 404 gives 18; for
  // SOAP, 599 gives not-supported and 404 gives 18. An undecided protocol returns 1 without a
  // request.
  const Case cases[] = {
      {SDK_PROTOCOL_VMP, "{}", 0},
      {SDK_PROTOCOL_VMP, R"({"codes":{"826":9}})", 0},  // the body is not read
      {SDK_PROTOCOL_VMP, R"({"http":{"826":400}})", SYRVEX_E_NOT_SUPPORTED},
      {SDK_PROTOCOL_VMP, R"({"http":{"826":404}})", 18},
      {SDK_PROTOCOL_SOAP, "{}", 0},
      {SDK_PROTOCOL_SOAP, R"({"http":{"tomography":599}})", SYRVEX_E_NOT_SUPPORTED},
      {SDK_PROTOCOL_SOAP, R"({"http":{"tomography":404}})", 18},
      {SDK_PROTOCOL_UNDECIDED, "{}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " protocol " + std::to_string(c.protocol));
    const auto web = recorder_web(c.script);
    ASSERT_NE(0, web->port());
    user_->usHttpPort = web->port();
    user_->u32Protocol = c.protocol;
    EXPECT_EQ(c.result, SDK_CLOUD_SetNetworkDiag(user_, &diag));
    const auto seen = web->requests();
    // An undecided user must not reach the device at all.
    if (c.protocol == SDK_PROTOCOL_UNDECIDED) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(1u, seen.size());
    if (c.protocol == SDK_PROTOCOL_VMP) {
      EXPECT_EQ("POST", seen[0].method);
      EXPECT_EQ("/cgi-bin/main-cgi", seen[0].path);
      // The diagnostic members follow the login members in the VMP form body.
      EXPECT_EQ(R"(json={"cmd":826,"szUserName":"admin","u32UserLoginHandle":4242,"size":1400,"num":100,)"
                R"("duration":10,"url":"http://speed.invalid/probe"})",
                seen[0].text);
    } else {
      EXPECT_EQ("PUT", seen[0].method);
      EXPECT_EQ("/YAPI/System/NetworkTomography", seen[0].path);
      // The SOAP body is cJSON's formatted print, with newlines and tabs, after "Json=".
      EXPECT_EQ("Json=\n{\n\t\"size\":\t1400,\n\t\"num\":\t100,\n\t\"duration\":\t10,\n\t\"url\":\t"
                "\"http://speed.invalid/probe\"\n}",
                seen[0].text);
    }
  }
}
