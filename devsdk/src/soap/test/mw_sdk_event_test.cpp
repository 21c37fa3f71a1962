// The ONVIF event client and its consumer server: subscription at the
// simulated camera, Notify messages the camera POSTs on command and the same
// envelopes posted by curl (an independent sender), refusals, unsubscribe,
// stopping and restarting the server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/soap/mw_sdk_event_client.h"
#include "devsdk/src/soap/sdk_sha1.h"
#include "tools/camera_sim/testing/camera_sim_process.h"

namespace {

using pelora::camsim::CameraSimProcess;

struct Alarm {
  int32_t user;
  int32_t channel;
  uint32_t type;
  uint64_t time;
};
std::mutex g_mu;
std::vector<Alarm> g_alarms;
void on_alarm(int32_t user, int32_t channel, tagSYRVEXAlarmInfo* info, uint32_t len) {
  EXPECT_EQ(len, 16u);
  std::lock_guard<std::mutex> g(g_mu);
  g_alarms.push_back({user, channel, info->dwAlarmType, info->qwAlarmTime});
}
// The alarms delivered so far: the callback runs on the SDK's report
// thread, after what noticed the alarm has moved on.
std::vector<Alarm> take_alarms() {
  EXPECT_EQ(SDK_WaitAppReports(pelora::testing::scaled(std::chrono::seconds(10)).count()), 1);
  std::lock_guard<std::mutex> g(g_mu);
  std::vector<Alarm> out;
  out.swap(g_alarms);
  return out;
}

// POSTs `body` with curl; the HTTP status.
int curl_post(uint16_t port, const std::string& body) {
  pelora::testing::TempDir dir;
  {
    std::ofstream f(dir.file("body.xml"), std::ios::binary);
    f << body;
  }
  std::string out;
  pelora::testing::run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "10", "-H",
                        "Content-Type: application/soap+xml; charset=utf-8", "--data-binary",
                        "@" + dir.file("body.xml"), "http://127.0.0.1:" + std::to_string(port) + "/"},
                       &out);
  return std::atoi(out.c_str());
}

// A SOAP fault travels with 500, or with 400 for a SOAP 1.2 sender fault.
bool is_fault(int status) { return status == 400 || status == 500; }

// The SDK's log lines while one lives.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard<std::mutex> g(mu_);
    text_.clear();
    saved_ = SDK_GetContext()->pfnLogSink[0];
    SDK_GetContext()->pfnLogSink[0] = &LogCapture::sink;
  }
  ~LogCapture() { SDK_GetContext()->pfnLogSink[0] = saved_; }
  static std::string text() {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }

 private:
  static void sink(uint32_t, const char*, uint32_t, const char* line) {
    std::lock_guard<std::mutex> g(mu_);
    text_ += line;
    text_ += '\n';
  }
  static inline std::mutex mu_;
  static inline std::string text_;
  SDK_LOG_SINK_PF saved_ = nullptr;
};

// A peer of the test's own, connected from the loopback address `from` (to
// the server another host than the cameras at 127.0.0.1), that sends what
// the test says when it says it, or trickles a byte at a time.
class Peer {
 public:
  Peer(uint16_t port, const char* from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() {
    stop_trickle();
    ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  bool send_text(const std::string& bytes) const {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the server has closed the connection (a dropped peer gets a reset).
  bool closed_by_server() const {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  // The start of a Notify, then one byte every `every` until stopped: it
  // never finishes its message.
  void trickle(std::chrono::milliseconds every) {
    send_text("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n");
    trickler_ = std::thread([this, every] {
      std::unique_lock<std::mutex> lk(mu_);
      while (!cv_.wait_for(lk, every, [&] { return stopping_; }))
        if (!send_text("X")) return;
    });
  }
  void stop_trickle() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (trickler_.joinable()) trickler_.join();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread trickler_;
};

class SoapEventServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const MW_SDK_SCRAMBLE_S s = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&s);
    SDK_AllocContext();
    ASSERT_EQ(SDK_InitCommon(), 0u);
    ASSERT_EQ(XPlayer_Init(), 0u);
    // A port of this process's own, so that parallel runs never meet.
    pelora::set_port_range("soap.52000", {pelora::testing::free_port(SOCK_STREAM), 1});
    ASSERT_EQ(SOAP_Init(), 0u);
    SYRVEX_SetAlarmCallBack(on_alarm);
  }
  static void TearDownTestSuite() { MW_SDK_EVENT_StopServer(); }

  void SetUp() override {
    ASSERT_NE(MW_SDK_EVENT_ServerPort(), 0);
    ASSERT_EQ(SDK_AddUserCB(&user_), 0u);
    user_->u32Protocol = SDK_PROTOCOL_SOAP;
    tagSYRVEXDeviceInfo info{};
    id_ = SOAP_Login("127.0.0.1", cam_.port, "admin", "admin", user_, &info);
    ASSERT_GT(id_, 0);
    take_alarms();
  }
  void TearDown() override {
    SDK_DelUserCB(user_);
    SDK_ReleaseUserCB(user_);
  }

  std::string notify(const std::string& args) { return cam_.control("notify " + args); }

  CameraSimProcess cam_;
  UserCB* user_ = nullptr;
  int32_t id_ = 0;
};

TEST_F(SoapEventServer, SubscribeNamesThisServerAndStoresTheId) {
  const uint16_t port = MW_SDK_EVENT_ServerPort();
  EXPECT_EQ(port, pelora::port_range("soap.52000", {52000, 999}).first);
  ASSERT_EQ(SOAP_SubscribeAlarm(user_), 0u);
  const auto subs = cam_.requests("Subscribe");
  ASSERT_EQ(subs.size(), 1u);
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  const std::string want = "consumer=http://127.0.0.1:" + std::to_string(port) +
                           " dialect=http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet termination=P" +
                           std::to_string(2037 - (t.tm_year + 1900)) + "Y id=1";
  EXPECT_NE(subs[0].find(want), std::string::npos) << subs[0];
  EXPECT_EQ(user_->pstSoap->u32SubscribeId, 1u);
  EXPECT_EQ(user_->pstSoap->u32SubscribeState, 0u);
  EXPECT_NE(std::string(user_->pstSoap->szSubscriptionRef).find("Subscription?Idx=1"), std::string::npos);
  // A second alarm subscription sends nothing.
  EXPECT_EQ(SOAP_SubscribeAlarm(user_), 0u);
  EXPECT_EQ(cam_.requests("Subscribe").size(), 1u);

  ASSERT_EQ(SOAP_UnsubscribeAlarm(user_), 0u);
  const auto un = cam_.requests("Unsubscribe");
  ASSERT_EQ(un.size(), 1u);
  EXPECT_EQ(un[0], "op=Unsubscribe path=/onvif/Subscription?Idx=1");
  EXPECT_EQ(user_->pstSoap->u32SubscribeId, 0u);
  EXPECT_EQ(user_->pstSoap->u32SubscribeState, 2u);
  EXPECT_EQ(user_->pstSoap->szSubscriptionRef[0], '\0');

  // A camera that refuses: 1, and the event client's code as last error.
  ASSERT_EQ(cam_.control("fault Subscribe ter:NotAuthorized"), "ok\n");
  EXPECT_EQ(SOAP_SubscribeAlarm(user_), 1u);
  EXPECT_EQ(SYRVEX_GetLastError(), 357u);
  EXPECT_EQ(user_->pstSoap->u32SubscribeId, 0u);
  EXPECT_EQ(SOAP_SubscribeAlarm(nullptr), 358u);
  EXPECT_EQ(MW_SDK_EVENT_Subscribe(user_, 3), 357u);
}

TEST_F(SoapEventServer, NotificationsBecomeAlarmCallbacks) {
  ASSERT_EQ(SOAP_SubscribeAlarm(user_), 0u);
  const std::string id = std::to_string(user_->pstSoap->u32SubscribeId);
  const struct {
    std::string args;  // after "notify ID "
    const char* status;
    std::vector<std::pair<int32_t, uint32_t>> alarms;  // (channel, type)
  } cases[] = {
      {"tns1:VideoSource/MotionAlarm 2 0", "status 202\n", {{2, 1001}}},
      {"tns1:VideoSource/MotionAlarm 2 1", "status 202\n", {{2, 1}}},
      {"tns1:VideoSource/MotionAlarm 3 -", "status 202\n", {{3, 1}}},
      {"tns1:UserAlarm/MaskImage/AlarmOn 1 0", "status 202\n", {{1, 1003}}},
      {"tns1:Device/Trigger/DigitalInput 4 x", "status 202\n", {{4, 4}}},
      {"tns1:UserAlarm/Audio/AlarmOff 6 -", "status 202\n", {{6, 1006}}},
      {"tns1:UserAlarm/Fan/AlarmOn 5 1", "status 202\n", {{0, 0}}},
      {"tns1:UserAlarm/StorFull/AlarmOn 5 1", "status 202\n", {{0, 201}}},
      {"tns1:VideoSource/MotionAlarm 2 0 tns1:UserAlarm/HighTemperature/AlarmOn 1 -", "status 202\n",
       {{2, 1001}, {0, 5}}},
      {"status tns1:VideoSource/MotionAlarm 2 0", "status 202\n", {}},
      {"tns1:VideoSource/Unheard 2 0", "fault", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string status = notify(id + " " + c.args);
    if (std::string(c.status) == "fault") {
      EXPECT_TRUE(is_fault(std::atoi(status.c_str() + 7))) << status;
    } else {
      EXPECT_EQ(status, c.status);
    }
    const auto got = take_alarms();
    ASSERT_EQ(got.size(), c.alarms.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].user, id_);
      EXPECT_EQ(got[i].channel, c.alarms[i].first);
      EXPECT_EQ(got[i].type, c.alarms[i].second);
      EXPECT_NEAR(static_cast<double>(got[i].time), static_cast<double>(time(nullptr)), 120.0);
    }
  }
  EXPECT_EQ(SOAP_UnsubscribeAlarm(user_), 0u);
}

TEST_F(SoapEventServer, CurlIsASecondSenderAndRefusalsAreFaults) {
  if (!pelora::testing::have_program("curl")) GTEST_SKIP() << "curl missing";
  ASSERT_EQ(SOAP_SubscribeAlarm(user_), 0u);
  const uint16_t port = MW_SDK_EVENT_ServerPort();
  const std::string id = std::to_string(user_->pstSoap->u32SubscribeId);
  auto envelope = [&](const std::string& args) {
    std::string e = cam_.control("notify-envelope " + args);
    if (!e.empty() && e.back() == '\n') e.pop_back();
    return e;
  };
  EXPECT_EQ(curl_post(port, envelope(id + " tns1:VideoSource/MotionAlarm 2 0")), 202);
  auto got = take_alarms();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].channel, 2);
  EXPECT_EQ(got[0].type, 1001u);

  // No callback and a fault: an address no live subscription has, and a
  // sender that is not the subscribed camera.
  EXPECT_TRUE(is_fault(curl_post(port, envelope("99 tns1:VideoSource/MotionAlarm 2 0"))));
  auto* login = MW_SDK_LoginInfo(user_);
  char saved[64];
  std::memcpy(saved, login->szServerIP, sizeof saved);
  std::strcpy(login->szServerIP, "127.0.0.2");  // only the record: nothing is sent there
  EXPECT_TRUE(is_fault(curl_post(port, envelope(id + " tns1:VideoSource/MotionAlarm 2 0"))));
  std::memcpy(login->szServerIP, saved, sizeof saved);
  EXPECT_TRUE(take_alarms().empty());

  // Every other operation of the event service is refused.
  for (const char* op : {"wsnt:Subscribe", "wsnt:Renew", "wsnt:Unsubscribe", "tev:CreatePullPointSubscription",
                         "tev:GetEventProperties", "tev:PullMessages", "tev:SetSynchronizationPoint"}) {
    SCOPED_TRACE(op);
    const std::string body =
        std::string("<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
                    " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\">"
                    "<e:Body><") + op + "/></e:Body></e:Envelope>";
    EXPECT_TRUE(is_fault(curl_post(port, body)));
  }
  // A header block that must be understood and is not WS-Addressing is refused.
  std::string odd = envelope(id + " tns1:VideoSource/MotionAlarm 2 0");
  const size_t header = odd.find("<SOAP-ENV:Header>") + std::strlen("<SOAP-ENV:Header>");
  odd.insert(header, "<x:Odd xmlns:x=\"urn:odd\" SOAP-ENV:mustUnderstand=\"true\">1</x:Odd>");
  EXPECT_TRUE(is_fault(curl_post(port, odd)));
  EXPECT_TRUE(take_alarms().empty());
  EXPECT_EQ(SOAP_UnsubscribeAlarm(user_), 0u);
  // After the unsubscribe the old address names nothing.
  EXPECT_TRUE(is_fault(curl_post(port, envelope(id + " tns1:VideoSource/MotionAlarm 2 0"))));
  EXPECT_TRUE(take_alarms().empty());
}

TEST_F(SoapEventServer, TheServerStopsJoinsAndStartsAgain) {
  const uint16_t old_port = MW_SDK_EVENT_ServerPort();
  ASSERT_EQ(MW_SDK_EVENT_StopServer(), 0u);
  EXPECT_EQ(MW_SDK_EVENT_ServerPort(), 0);
  EXPECT_EQ(MW_SDK_EVENT_StopServer(), 357u);
  // Nothing listens on the old port any more.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(old_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);

  ASSERT_EQ(MW_SDK_EVENT_StartServer(), 0u);
  ASSERT_NE(MW_SDK_EVENT_ServerPort(), 0);
  ASSERT_EQ(SOAP_SubscribeAlarm(user_), 0u);
  EXPECT_EQ(notify(std::to_string(user_->pstSoap->u32SubscribeId) + " tns1:VideoSource/MotionAlarm 1 1"),
            "status 202\n");
  EXPECT_EQ(take_alarms().size(), 1u);
  EXPECT_EQ(SOAP_UnsubscribeAlarm(user_), 0u);
}

// A camera that trickles its Notify a byte at a time holds neither another
// sender nor the app's quit: the other's Notify is answered as usual and a
// stop of the server returns at once.
TEST_F(SoapEventServer, ATricklingPeerHoldsOffNoOtherSenderAndNoStop) {
  if (!pelora::testing::have_program("curl")) GTEST_SKIP() << "curl missing";
  ASSERT_EQ(SOAP_SubscribeAlarm(user_), 0u);
  const uint16_t port = MW_SDK_EVENT_ServerPort();
  std::string envelope = cam_.control("notify-envelope " + std::to_string(user_->pstSoap->u32SubscribeId) +
                                      " tns1:VideoSource/MotionAlarm 2 0");
  if (!envelope.empty() && envelope.back() == '\n') envelope.pop_back();
  Peer trickler(port, "127.0.0.2");
  ASSERT_TRUE(trickler.connected());
  trickler.trickle(std::chrono::milliseconds(200));

  EXPECT_EQ(curl_post(port, envelope), 202) << "the second sender waited behind the trickling one";
  EXPECT_EQ(take_alarms().size(), 1u);

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    MW_SDK_EVENT_StopServer();
    stopped = true;
  });
  const bool stopped_at_once = pelora::testing::wait_until([&] { return stopped.load(); }, std::chrono::seconds(2));
  trickler.stop_trickle();
  stopper.join();
  EXPECT_TRUE(stopped_at_once) << "the stop waited for the trickling peer";
  ASSERT_EQ(MW_SDK_EVENT_StartServer(), 0u);
  ASSERT_NE(MW_SDK_EVENT_ServerPort(), 0);
  EXPECT_EQ(SOAP_UnsubscribeAlarm(user_), 0u);
}

// A peer's whole message has a deadline counted from its connect, however
// it paces its bytes; the drop names the peer and the reason.
TEST_F(SoapEventServer, APeerIsDroppedAtItsMessageDeadlineAndLogged) {
  LogCapture log;
  // The server's thread outlives the test and may still read the clock it
  // last saw: that clock lives as long as the program.
  static pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  const uint64_t accepted = MW_SDK_EVENT_Accepted();
  Peer slow(MW_SDK_EVENT_ServerPort(), "127.0.0.2");
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.send_text("POST / HTTP/1.1\r\n"));
  // Its deadline is set at the accept, on the clock of this test.
  ASSERT_TRUE(pelora::testing::wait_until([&] { return MW_SDK_EVENT_Accepted() > accepted; }));
  clk.advance(MW_SDK_EVENT_MESSAGE_MS - 1);
  ASSERT_TRUE(slow.send_text("H"));
  EXPECT_FALSE(pelora::testing::wait_until([&] { return slow.closed_by_server(); }, std::chrono::milliseconds(300)));
  clk.advance(1);
  EXPECT_TRUE(pelora::testing::wait_until([&] { return slow.closed_by_server(); })) << "the peer kept its place";
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    const std::string t = LogCapture::text();
    return t.find("127.0.0.2") != std::string::npos && t.find(std::to_string(MW_SDK_EVENT_MESSAGE_MS) + " ms") !=
                                                             std::string::npos;
  })) << LogCapture::text();
}

// One address that opens connection after connection holds a few places at
// most: the ones beyond are closed at once and logged, and a camera at
// another address is answered as usual.
TEST_F(SoapEventServer, OneAddressHoldsAFewPlacesAtMost) {
  if (!pelora::testing::have_program("curl")) GTEST_SKIP() << "curl missing";
  LogCapture log;
  ASSERT_EQ(SOAP_SubscribeAlarm(user_), 0u);
  const uint16_t port = MW_SDK_EVENT_ServerPort();
  std::vector<std::unique_ptr<Peer>> greedy;
  for (int i = 0; i < MW_SDK_EVENT_MAX_CONNECTIONS; i++) {
    greedy.push_back(std::make_unique<Peer>(port, "127.0.0.2"));
    ASSERT_TRUE(greedy.back()->connected());
  }
  // Accepted in the order they connected: the first ones have the places.
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    for (size_t i = MW_SDK_EVENT_MAX_PER_ADDRESS; i < greedy.size(); i++)
      if (!greedy[i]->closed_by_server()) return false;
    return true;
  })) << "connections beyond the address's share were kept";
  for (size_t i = 0; i < MW_SDK_EVENT_MAX_PER_ADDRESS; i++) EXPECT_FALSE(greedy[i]->closed_by_server()) << i;
  EXPECT_NE(LogCapture::text().find("127.0.0.2"), std::string::npos) << LogCapture::text();

  std::string envelope = cam_.control("notify-envelope " + std::to_string(user_->pstSoap->u32SubscribeId) +
                                      " tns1:VideoSource/MotionAlarm 2 0");
  if (!envelope.empty() && envelope.back() == '\n') envelope.pop_back();
  EXPECT_EQ(curl_post(port, envelope), 202);
  EXPECT_EQ(take_alarms().size(), 1u);
  EXPECT_EQ(SOAP_UnsubscribeAlarm(user_), 0u);
}

TEST(SoapEventTables, TopicsMapToEventCodesAndAlarmTypes) {
  const struct {
    const char* topic;
    uint32_t code;
    uint32_t type;
  } cases[] = {
      {"tns1:UserAlarm/HighTemperature/AlarmOn", 0x10001, 5},
      {"tns1:UserAlarm/Temperature/AlarmOff", 0x10003, 1005},
      {"tns1:UserAlarm/ConfigUpdate/AlarmOn", 0x1000A, 0},
      {"tns1:UserAlarm/Motion/AlarmOff", 0x40006, 1001},
      {"tns1:UserAlarm/InputAlarm/AlarmOff", 0x4000A, 1004},
      {"tns1:UserAlarm/StorWillFull/AlarmOn", 0x20010, 0},
      {"tns1:UserAlarm/StorageFailure/AlarmOff", 0x20013, 1201},
      {"tns1:UserAlarm/Audio/AlarmOn", 0x4000F, 7},
      {"tns1:VideoSource/GlobalSceneChange/ImagingService", 0x40007, 3},
      {"tns1:VideoSource/MotionAlarm ", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MW_SDK_EVENT_TopicCode(c.topic), c.code) << c.topic;
    EXPECT_EQ(MW_SDK_EVENT_AlarmType(c.code), c.type) << c.topic;
  }
  // Codes no topic produces.
  const uint32_t extra[][2] = {{0x20014, 201}, {0x20015, 1201}, {0x20019, 201}, {0x20020, 1201},
                               {0x40001, 401}, {0x40002, 402},  {0x40003, 2},   {0x40004, 1002}, {0x12345, 0}};
  for (const auto& e : extra) EXPECT_EQ(MW_SDK_EVENT_AlarmType(e[0]), e[1]) << std::hex << e[0];
}

std::string sha1_hex(const std::string& text, int repeat = 1, size_t piece = 0) {
  SHA1Context c;
  SHA1Reset(&c);
  for (int i = 0; i < repeat; i++) {
    if (piece == 0) {
      SHA1Input(&c, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    } else {
      for (size_t at = 0; at < text.size(); at += piece)
        SHA1Input(&c, reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(piece, text.size() - at));
    }
  }
  uint8_t d[SHA1_HASH_SIZE];
  if (SHA1Result(&c, d) != 1) return "corrupted";
  char hex[41];
  for (int i = 0; i < SHA1_HASH_SIZE; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// FIPS 180-1's test vectors, whole and fed in pieces that cross blocks.
TEST(SoapSha1, Fips180Vectors) {
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{63}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(sha1_hex("abc", 1, piece), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex(two, 1, piece), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  }
  EXPECT_EQ(sha1_hex(std::string(1000, 'a'), 1000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(sha1_hex("0123456701234567012345670123456701234567012345670123456701234567", 10),
            "dea356a2cddd90c7a7ecedc5ebb563934f460452");
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Input after the result corrupts the context.
  SHA1Context c;
  SHA1Reset(&c);
  uint8_t d[SHA1_HASH_SIZE];
  EXPECT_EQ(SHA1Result(&c, d), 1);
  SHA1Input(&c, reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ(SHA1Result(&c, d), 0);
}

}  // namespace
