// The SOAP device-interface and ONVIF clients against the simulated camera
// (pelora-camera-sim, raw XML written from the wire formats), plus their
// table-driven helpers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "player/rm/rm_internal.h"
#include "player/rm/rm_test_util.h"
#include "tools/camera_sim/testing/camera_sim_process.h"

namespace {

using namespace std::chrono_literals;
using pelora::camsim::CameraSimProcess;

// A SOAP user as the login path fills it: login record in the SOAP block.
struct SoapUser {
  SDK_SOAP_USER_S block{};
  UserCB user{};
  SoapUser(uint16_t port, const std::string& name = "admin", const std::string& password = "admin") {
    user.pstSoap = &block;
    auto* l = login();
    std::strncpy(l->szUserName, name.c_str(), sizeof l->szUserName - 1);
    std::memcpy(l->szPassword, password.data(), std::min(password.size(), sizeof l->szPassword));
    std::strncpy(l->szServerIP, "127.0.0.1", sizeof l->szServerIP - 1);
    l->usServerPort = port;
  }
  MW_SDK_USER_LOGIN_INFO_S* login() { return MW_SDK_LoginInfo(&user); }
  std::string password() { return std::string(login()->szPassword, strnlen(login()->szPassword, 64)); }
};

class ScrambleDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const MW_SDK_SCRAMBLE_S s = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&s);
  }
};

// ---- tables ------------------------------------------------------------------

TEST(MwSdkFaults, DeviceFaultTextsMapByExactText) {
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {
      {"SOAP-ENC:sdk user full", 458},      {"SOAP-ENC:InputParamInvalid", 358},
      {"SOAP-ENC:user password invalid", 460}, {"SOAP-ENC:No enough buffer", 467},
      {"SOAP-ENC:Remote user with weak passwd", 456}, {"SOAP-ENC:Device stream non exist", 261},
      {"Timeout", 472},                      {"timeout", 357},
      {"SOAP-ENC:sdk user full ", 357},      {"some other fault", 357},
      {"", 357},                             {nullptr, 357},
  };
  for (const auto& c : cases) EXPECT_EQ(MW_SDK_SoapFaultToCode(c.text), c.code) << (c.text ? c.text : "(null)");
}

TEST(MwSdkFaults, OnvifSubcodesMapThroughTheirFirstRow) {
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {
      {"ter:InvalidArgs", 358},  {"ter:NotAuthorized", 457},        {"ter:OutofMemory", 359},
      {"ter:InvalidArgVal", 357}, {"ter:OperationProhibited", 357}, {"ter:Action", 357},
      {"ter:ActionNotSupported", 357}, {"wsrf-r:ResourceUnknownFault", 357},
      {"Timeout", 472},          {"ter:Unheard", 357},              {nullptr, 357},
  };
  for (const auto& c : cases) EXPECT_EQ(MW_SDK_OnvifFaultToCode(c.text), c.code) << (c.text ? c.text : "(null)");
}

TEST_F(ScrambleDefaults, ScramblerAlternatesTheKeyAndChecksRoom) {
  char out[81];
  // Placeholder key 0x5a and hex-digit map: 'a'^0x5a = 0x3b, 'b'^0xa5 = 0xc7.
  ASSERT_EQ(MW_SDK_EncryptPassword(reinterpret_cast<const uint8_t*>("ab"), 2, 5, out), 0u);
  EXPECT_STREQ(out, "3BC7");
  EXPECT_EQ(MW_SDK_EncryptPassword(reinterpret_cast<const uint8_t*>("ab"), 2, 4, out), 0xFFFFFFFFu);
  EXPECT_EQ(MW_SDK_EncryptPassword(reinterpret_cast<const uint8_t*>(""), 0, 13, out), 0u);
  EXPECT_STREQ(out, "blankcodexqz");
  EXPECT_EQ(MW_SDK_EncryptPassword(reinterpret_cast<const uint8_t*>(""), 0, 12, out), 0xFFFFFFFFu);
  EXPECT_EQ(MW_SDK_EncryptPassword(nullptr, 0, 13, out), 0xFFFFFFFFu);

  // Other settings change the text: the record is what both sides share.
  MW_SDK_SCRAMBLE_S other{};
  ASSERT_TRUE(MW_SDK_ParseScrambleSettings("00:abcdefghijklmnop", &other));
  MW_SDK_SetScrambleSettings(&other);
  ASSERT_EQ(MW_SDK_EncryptPassword(reinterpret_cast<const uint8_t*>("ab"), 2, 5, out), 0u);
  EXPECT_STREQ(out, "gbjn");  // 0x61 -> g b; 0x62 ^ 0xff = 0x9d -> j n
  for (const char* bad : {"zz:0123456789abcdef", "00:0123456789abcde", "00:0023456789abcdef", "00-0123456789abcdef"})
    EXPECT_FALSE(MW_SDK_ParseScrambleSettings(bad, &other)) << bad;
}

TEST(MwSdkUri, AddressOfAnRtspUri) {
  const struct {
    const char* uri;
    uint32_t code;
    const char* ip;
  } cases[] = {
      {"rtsp://192.168.1.20:554/media/video1", 0, "192.168.1.20"},
      {"rtsp://192.168.1.20/media", 0, "192.168.1.20"},
      {"rtsp://192.168.1.20", 0, "192.168.1.20"},
      {"rtsp://camera.local:554/x", 358, ""},
      {"rtsp://0.0.0.0:554/x", 358, ""},
      {"rtsp://255.255.255.255/x", 358, ""},
      {"rtsp://1.2.3/x", 358, ""},
      {"rtsp", 358, ""},
  };
  for (const auto& c : cases) {
    char ip[64];
    std::memset(ip, 'x', sizeof ip);
    ASSERT_EQ(MW_SDK_GetIPFromUri(c.uri, ip), c.code) << c.uri;
    if (c.code == 0) {
      EXPECT_STREQ(ip, c.ip) << c.uri;
    }
  }
  char ip[64];
  EXPECT_EQ(MW_SDK_GetIPFromUri(nullptr, ip), 358u);
}

TEST(MwSdkUri, CredentialsSurviveTheRtspClientsDecoding) {
  const struct {
    const char* user;
    const char* user_id;
    const char* password;
    const char* want_uri;
    const char* want_user;  // as the RTSP client reads it back
  } cases[] = {
      {"admin", "", "secret", "rtsp://admin:secret@192.168.1.20:554/live", "admin"},
      {"admin", "", "p@ss:w/rd%", "rtsp://admin:p%40ss%3Aw%2Frd%25@192.168.1.20:554/live", "admin"},
      {"DDNSadmin", "sess-7", "pw", "rtsp://sess-7:pw@192.168.1.20:554/live", "sess-7"},
  };
  for (const auto& c : cases) {
    MW_SDK_USER_LOGIN_INFO_S login{};
    std::strcpy(login.szUserName, c.user);
    std::strcpy(login.szUserID, c.user_id);
    std::strcpy(login.szPassword, c.password);
    char uri[MW_SDK_URI_LEN] = "rtsp://192.168.1.20:554/live";
    ASSERT_EQ(MW_SDK_AddAuthToUri(&login, uri), 0u);
    EXPECT_STREQ(uri, c.want_uri);
    WQR_RTSP_SESSION_S s{};
    ASSERT_EQ(pelora::rm::parse_user_password(uri, s), 0u) << uri;
    EXPECT_EQ(s.user, c.want_user);
    EXPECT_EQ(s.password, c.password);
  }
  char uri[MW_SDK_URI_LEN] = "rtsp://x/";
  EXPECT_EQ(MW_SDK_AddAuthToUri(nullptr, uri), 358u);
}

// Binds every port of a small range it can, so the range is fully taken.
struct TakenRange {
  std::vector<int> fds;
  std::vector<uint16_t> held;
  TakenRange(uint16_t first, uint16_t count) {
    for (uint16_t p = first; p < first + count; ++p) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(p);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fds.push_back(fd);
        held.push_back(p);
      } else {
        ::close(fd);
      }
    }
  }
  bool release(uint16_t port) {
    for (size_t i = 0; i < held.size(); ++i)
      if (held[i] == port) {
        ::close(fds[i]);
        fds.erase(fds.begin() + static_cast<long>(i));
        held.erase(held.begin() + static_cast<long>(i));
        return true;
      }
    return false;
  }
  ~TakenRange() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(MwSdkPorts, CursorsWalkEvenOffsetsAndGiveUpAfterOneRound) {
  // The media cursor's range moved to 8 ports around a free one.
  const uint16_t first = static_cast<uint16_t>(pelora::testing::free_port(SOCK_STREAM) & ~1u);
  pelora::set_port_range("soap.53000", {first, 8});
  uint32_t port = 0;
  int32_t fd = -1;
  {
    TakenRange taken(first, 8);
    EXPECT_EQ(MW_SDK_GetUsablePort(MW_SDK_PORT_KIND_TCP, 53000, 54000, &port, &fd), 468u);
    if (!taken.release(static_cast<uint16_t>(first + 4))) GTEST_SKIP() << "port in use by someone else";
    ASSERT_EQ(MW_SDK_GetUsablePort(MW_SDK_PORT_KIND_TCP, 53000, 54000, &port, &fd), 0u);
    EXPECT_EQ(port, first + 4u);
    ::close(fd);
    // The next search starts two ports on; with that taken it wraps round to
    // the start and tries every even offset once before reaching the cursor.
    EXPECT_EQ(MW_SDK_GetFreePort(MW_SDK_PORT_KIND_TCP, 53000, 54000, &port), 0u);
    EXPECT_EQ(port, first + 4u);
  }
  // Kind, range start and outputs are checked.
  EXPECT_EQ(MW_SDK_GetUsablePort(2, 53000, 54000, &port, &fd), 468u);
  EXPECT_EQ(MW_SDK_GetUsablePort(MW_SDK_PORT_KIND_UDP, 53500, 54000, &port, &fd), 358u);
  EXPECT_EQ(MW_SDK_GetUsablePort(MW_SDK_PORT_KIND_UDP, 53000, 54000, nullptr, &fd), 358u);
  EXPECT_EQ(MW_SDK_GetFreePort(MW_SDK_PORT_KIND_UDP, 53000, 54000, nullptr), 358u);
  pelora::set_port_range("soap.53000", {0, 0});
}

std::atomic<int> g_event_starts{0};
SDK_SEMA_S* g_event_semas[3];

uint32_t fake_event_start(SDK_SEMA_S* stop, SDK_SEMA_S* bound, SDK_SEMA_S* exited) {
  ++g_event_starts;
  g_event_semas[0] = stop;
  g_event_semas[1] = bound;
  g_event_semas[2] = exited;
  return 466;
}

TEST(MwSdkInit, StartsTheEventClientWithItsThreeSemaphoresAndPassesItsResultOn) {
  MW_SDK_SetEventClientStart(nullptr);
  EXPECT_EQ(MW_SDK_Init(), 0u);
  MW_SDK_SetEventClientStart(fake_event_start);
  EXPECT_EQ(MW_SDK_Init(), 466u);
  EXPECT_EQ(g_event_starts.load(), 1);
  ASSERT_NE(g_event_semas[0], nullptr);
  EXPECT_NE(g_event_semas[0], g_event_semas[1]);
  EXPECT_NE(g_event_semas[1], g_event_semas[2]);
  // The semaphores work: a post is seen by a wait.
  EXPECT_EQ(sema_post(g_event_semas[1]), 0);
  EXPECT_EQ(sema_timewait(g_event_semas[1], 1000), 0);
  MW_SDK_SetEventClientStart(nullptr);
}

// ---- against the simulated camera ---------------------------------------------

class CameraTest : public ScrambleDefaults {
 protected:
  void SetUp() override {
    ScrambleDefaults::SetUp();
    sim_ = std::make_unique<CameraSimProcess>(args());
  }
  virtual std::vector<std::string> args() { return {"--password", "s3cret"}; }
  uint16_t port() const { return sim_->port; }

  std::unique_ptr<CameraSimProcess> sim_;
};

TEST_F(CameraTest, LoginKeepsTheSessionAndRestoresThePlainPassword) {
  SoapUser u(port(), "admin", "s3cret");
  ASSERT_EQ(MW_SDK_Login(&u.user), 0u);
  EXPECT_EQ(std::string(u.login()->szUserID), "sim-session-1");
  EXPECT_EQ(u.password(), "s3cret");
  EXPECT_STREQ(u.user.szDevIp, "127.0.0.1");
  EXPECT_EQ(u.user.u32LoginPort, port());
  EXPECT_STREQ(u.block.szLocalAddr, "127.0.0.1");
  EXPECT_EQ(u.user.u32LocalAddr, 0x7f000001u);
  const auto logins = sim_->requests("SDK-Login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].find("password-chars=12"), std::string::npos) << logins[0];

  EXPECT_EQ(MW_SDK_UserKeepAlive(&u.user), 0u);
  OVRA_MW_PTZ_COMMAND_S cmd{21, 3, -4, 5};
  EXPECT_EQ(MW_SDK_PtzCommand(&u.user, 2, &cmd), 0u);
  const auto ptz = sim_->requests("SDK-PtzCommand");
  ASSERT_EQ(ptz.size(), 1u);
  EXPECT_NE(ptz[0].find("channel=2 cmd=21 p1=3 p2=-4 p3=5"), std::string::npos) << ptz[0];
  LiveNode live{};
  std::strcpy(live.szRtspSessionId, "rtsp-session-9");
  EXPECT_EQ(MW_SDK_StopMediaStream(&u.user, &live), 0u);
  EXPECT_NE(sim_->requests("SDK-StopMediaStream").at(0).find("stream=rtsp-session-9"), std::string::npos);
  EXPECT_EQ(MW_SDK_StopVoiceTalk(&u.user), 0u);
  EXPECT_EQ(MW_SDK_Logout(&u.user), 0u);
  EXPECT_EQ(sim_->control("sessions"), "0\n");
  // The device forgot the session: "sdk user invalid".
  EXPECT_EQ(MW_SDK_UserKeepAlive(&u.user), 459u);

  EXPECT_EQ(MW_SDK_Login(nullptr), 358u);
  EXPECT_EQ(MW_SDK_PtzCommand(&u.user, 1, nullptr), 358u);
  EXPECT_EQ(MW_SDK_StopMediaStream(&u.user, nullptr), 358u);
}

TEST_F(CameraTest, FailedLoginLeavesTheRecordAlone) {
  const struct {
    const char* password;
    uint32_t code;
    size_t requests;
  } cases[] = {
      {"wrong", 460, 1},
      // 33 bytes cannot travel scrambled in 64 characters: refused unsent.
      {"0123456789abcdef0123456789abcdefX", 357, 0},
  };
  for (const auto& c : cases) {
    sim_->control("clear");
    const size_t before = sim_->requests("SDK-Login").size();
    SoapUser u(port(), "admin", c.password);
    EXPECT_EQ(MW_SDK_Login(&u.user), c.code) << c.password;
    EXPECT_EQ(u.password(), c.password);
    EXPECT_STREQ(u.login()->szUserID, "");
    EXPECT_STREQ(u.user.szDevIp, "");
    EXPECT_EQ(sim_->requests("SDK-Login").size() - before, c.requests) << c.password;
  }
  SoapUser bad_ip(port());
  std::strcpy(bad_ip.login()->szServerIP, "255.255.255.255");
  EXPECT_EQ(MW_SDK_Login(&bad_ip.user), 357u);
}

class LongPasswordCamera : public CameraTest {
  std::vector<std::string> args() override { return {"--password", "0123456789abcdef0123456789abcdef"}; }
};

TEST_F(LongPasswordCamera, ThirtyTwoBytesTravelAsSixtyFourCharacters) {
  SoapUser u(port(), "admin", "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(MW_SDK_Login(&u.user), 0u);
  EXPECT_NE(sim_->requests("SDK-Login").at(0).find("password-chars=64"), std::string::npos);
}

class BlankPasswordCamera : public CameraTest {
  std::vector<std::string> args() override { return {"--password", ""}; }
};

TEST_F(BlankPasswordCamera, EmptyPasswordTravelsAsTheMarker) {
  SoapUser u(port(), "admin", "");
  ASSERT_EQ(MW_SDK_Login(&u.user), 0u);
  EXPECT_NE(sim_->requests("SDK-Login").at(0).find("password-chars=12"), std::string::npos);
}

TEST_F(CameraTest, PortZeroMeansEightyOne) {
  SoapUser u(0, "admin", "s3cret");
  MW_SDK_Login(&u.user);  // nothing listens there in the test; the port is what counts
  EXPECT_EQ(u.login()->usServerPort, 81u);
}

TEST_F(CameraTest, DeviceFaultsInBothEnvelopesGiveTheirCodes) {
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {
      {"SOAP-ENC:sdk user full", 458},
      {"SOAP-ENC:user password invalid", 460},
      {"Timeout", 472},
      {"SOAP-ENC:something unheard of", 357},
  };
  for (const char* version : {"fault11", "fault12"}) {
    for (const auto& c : cases) {
      ASSERT_EQ(sim_->control(std::string(version) + " SDK-Login " + c.text), "ok\n");
      SoapUser u(port(), "admin", "s3cret");
      EXPECT_EQ(MW_SDK_Login(&u.user), c.code) << version << " " << c.text;
      EXPECT_EQ(u.password(), "s3cret");
    }
  }
}

TEST_F(CameraTest, SessionLimitIsTheDevicesUserFullFault) {
  std::vector<std::unique_ptr<SoapUser>> users;
  for (int i = 0; i < 16; ++i) {
    users.push_back(std::make_unique<SoapUser>(port(), "admin", "s3cret"));
    ASSERT_EQ(MW_SDK_Login(&users.back()->user), 0u);
  }
  SoapUser extra(port(), "admin", "s3cret");
  EXPECT_EQ(MW_SDK_Login(&extra.user), 458u);
}

TEST_F(CameraTest, CapabilityIntoASmallBufferReportsTheNeededLength) {
  SoapUser u(port(), "admin", "s3cret");
  ASSERT_EQ(MW_SDK_Login(&u.user), 0u);
  const std::string cap = "<Capability><PTZ>1</PTZ><Audio>1</Audio></Capability>";
  char buf[4096];
  uint32_t len = 10;
  EXPECT_EQ(MW_SDK_GetCapability(&u.user, 2, &len, buf), 467u);
  EXPECT_EQ(len, cap.size() + 1);
  EXPECT_EQ(MW_SDK_GetCapability(&u.user, 2, &len, nullptr), 358u);
  std::memset(buf, 'x', sizeof buf);
  len = sizeof buf;
  ASSERT_EQ(MW_SDK_GetCapability(&u.user, 2, &len, buf), 0u);
  EXPECT_EQ(len, cap.size() + 1);
  EXPECT_EQ(std::string(buf), cap);
  EXPECT_EQ(MW_SDK_GetCapability(&u.user, 2, nullptr, buf), 358u);
  EXPECT_NE(sim_->requests("SDK-GetCapability").at(0).find("type=2 len=10"), std::string::npos);
}

TEST_F(CameraTest, KeepAliveGivesUpAfterFiveSecondsOfTheClock) {
  SoapUser u(port(), "admin", "s3cret");
  ASSERT_EQ(MW_SDK_Login(&u.user), 0u);
  ASSERT_EQ(sim_->control("silence SDK-UserKeepAlive"), "ok\n");
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  auto result = std::async(std::launch::async, [&] { return MW_SDK_UserKeepAlive(&u.user); });
  ASSERT_TRUE(pelora::testing::wait_until([&] { return !sim_->requests("SDK-UserKeepAlive").empty(); }));
  clock.advance(4900);
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  clock.advance(200);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 357u);
  sim_->control("clear");
}

TEST_F(CameraTest, RepliesSplitIntoSmallWritesStillParse) {
  ASSERT_EQ(sim_->control("split 7 1"), "ok\n");
  SoapUser u(port(), "admin", "s3cret");
  ASSERT_EQ(MW_SDK_Login(&u.user), 0u);
  u.user.usMediaPort = 10554;
  char uri[MW_SDK_URI_LEN];
  ASSERT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, 1, 0, uri), 0u);
  EXPECT_STREQ(uri, "rtsp://127.0.0.1:10554/token_main");
}

// ---- ONVIF ----------------------------------------------------------------

TEST_F(CameraTest, StreamUriTakesTheProfileOfTheIndexAndTheTransportOfTheLinkMode) {
  SoapUser u(port(), "admin", "s3cret");
  u.user.usMediaPort = 10554;
  const struct {
    uint32_t index, link_mode;
    const char* token;
    const char* protocol;
  } cases[] = {{1, 0, "token_main", "UDP"}, {2, 1, "token_sub", "TCP"}, {3, 5, "token_third", "UDP"}};
  for (const auto& c : cases) {
    char uri[MW_SDK_URI_LEN];
    ASSERT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, c.index, c.link_mode, uri), 0u) << c.index;
    EXPECT_EQ(std::string(uri), std::string("rtsp://127.0.0.1:10554/") + c.token);
    const auto asked = sim_->requests("GetStreamUri");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), std::string("op=GetStreamUri token=") + c.token + " protocol=" + c.protocol +
                                " stream=RTP-Unicast");
  }
  char uri[MW_SDK_URI_LEN];
  EXPECT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, 0, 0, uri), 358u);
  EXPECT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, 4, 0, uri), 358u);
  ASSERT_EQ(sim_->control("profiles media_profile1=a other=b"), "ok\n");
  EXPECT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, 2, 0, uri), 50301u);
}

TEST_F(CameraTest, StreamUriIsRewrittenToTheUsersAddressAndMediaPort) {
  SoapUser u(port(), "admin", "s3cret");
  u.user.usMediaPort = 10554;
  const struct {
    const char* reply;
    uint32_t code;
    const char* uri;
  } cases[] = {
      {"rtsp://10.0.0.5:554/live", 0, "rtsp://127.0.0.1:10554/live"},
      {"rtsp://10.0.0.5/live", 0, "rtsp://127.0.0.1:10554/live"},
      {"rtsp://127.0.0.1:554/a/b?c=d", 0, "rtsp://127.0.0.1:10554/a/b?c=d"},
      {"rtsp://10.0.0.5", 0, "rtsp://127.0.0.1:10554"},
      // A ':' followed by no '/' within seven characters keeps its port.
      {"rtsp://10.0.0.5:1234567/live", 0, "rtsp://127.0.0.1:1234567/live"},
      {"rtsp://10.0.0.5:554", 0, "rtsp://127.0.0.1:554"},
      {"rtsp://0123456789012345678901234567890123456789012345678901234567890123/x", 358, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sim_->control(std::string("stream-uri ") + c.reply), "ok\n");
    char uri[MW_SDK_URI_LEN];
    ASSERT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, 1, 0, uri), c.code) << c.reply;
    if (c.code == 0) {
      EXPECT_STREQ(uri, c.uri) << c.reply;
    }
  }
}

TEST_F(CameraTest, RewrittenStreamUriWithCredentialsPlaysFromTheRtspServer) {
  REQUIRE_GST();
  if (!pelora::testing::have_program("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  rmtest::GstServer rtsp("admin", "s3cret", 30);
  ASSERT_TRUE(rtsp.ready());
  // The camera names an address of its own network; the client replaces it
  // by the address it logged in to and the media port it was given.
  ASSERT_EQ(sim_->control("stream-uri rtsp://10.0.0.5:554/live"), "ok\n");
  SoapUser u(port(), "admin", "s3cret");
  u.user.usMediaPort = rtsp.port();
  char uri[MW_SDK_URI_LEN];
  ASSERT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, 2, 1, uri), 0u);
  EXPECT_EQ(std::string(uri), rtsp.url(""));
  ASSERT_EQ(MW_SDK_AddAuthToUri(u.login(), uri), 0u);
  EXPECT_EQ(std::string(uri), rtsp.url("admin:s3cret"));
  std::string out;
  ASSERT_EQ(pelora::testing::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                  "stream=codec_name", "-of", "csv=p=0", uri},
                                 &out),
            0);
  EXPECT_NE(out.find("h264"), std::string::npos) << out;
}

TEST_F(CameraTest, ProfilesComeBackInReplyOrder) {
  SoapUser u(port(), "admin", "s3cret");
  MW_SDK_ONVIF_PROFILES_S list{};
  ASSERT_EQ(MW_SDK_ONVIF_GetProfiles(&u.user, &list), 0u);
  ASSERT_EQ(list.u32Count, 3u);
  const char* names[] = {"media_profile1", "media_profile2", "media_profile3"};
  const char* tokens[] = {"token_main", "token_sub", "token_third"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(list.pstProfiles[i].pcName, names[i]);
    EXPECT_STREQ(list.pstProfiles[i].pcToken, tokens[i]);
    EXPECT_EQ(*list.pstProfiles[i].pu32Fixed, 1u);
  }
  MW_SDK_ONVIF_FreeProfiles(list.pstProfiles, list.u32Count);
  EXPECT_EQ(MW_SDK_ONVIF_GetProfiles(&u.user, nullptr), 358u);
}

TEST_F(CameraTest, WrongCredentialsAreRefusedByTheTokenCheck) {
  // The simulated camera recomputes the digest from its own password.
  SoapUser u(port(), "admin", "not-the-password");
  char uri[MW_SDK_URI_LEN];
  EXPECT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, 1, 0, uri), 457u);
  EXPECT_NE(sim_->requests("GetProfiles").at(0).find("refused=digest mismatch"), std::string::npos);
  UserCB no_record{};
  EXPECT_EQ(MW_SDK_ONVIF_GetStreamUriByToken(&no_record, "t", 0, uri), 459u);
}

TEST_F(CameraTest, PresetsTravelAsIndexFollowedByLd) {
  SoapUser u(port(), "admin", "s3cret");
  MW_SDK_ONVIF_PRESET_S preset{12, "door"};
  EXPECT_EQ(MW_SDK_ONVIF_GotoPreset(&u.user, 1, 12), 357u);  // not set yet: ter:InvalidArgVal
  ASSERT_EQ(MW_SDK_ONVIF_SetPreset(&u.user, 1, &preset), 0u);
  ASSERT_EQ(MW_SDK_ONVIF_GotoPreset(&u.user, 1, 12), 0u);
  ASSERT_EQ(MW_SDK_ONVIF_RemovePreset(&u.user, 1, 12), 0u);
  EXPECT_EQ(sim_->requests("SetPreset").at(0), "op=SetPreset profile=media_profile1 token=12ld name=door");
  EXPECT_EQ(sim_->requests("GotoPreset").back(), "op=GotoPreset profile=media_profile1 token=12ld");
  EXPECT_EQ(sim_->requests("RemovePreset").at(0), "op=RemovePreset profile=media_profile1 token=12ld");
  EXPECT_EQ(MW_SDK_ONVIF_SetPreset(&u.user, 1, nullptr), 358u);
  EXPECT_EQ(MW_SDK_ONVIF_GotoPreset(nullptr, 1, 1), 358u);
}

TEST_F(CameraTest, OnvifFaultsMapThroughTheirSubcodes) {
  SoapUser u(port(), "admin", "s3cret");
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {{"ter:NotAuthorized", 457}, {"ter:InvalidArgs", 358}, {"ter:InvalidArgVal", 357}, {"Timeout", 472}};
  for (const auto& c : cases) {
    ASSERT_EQ(sim_->control(std::string("fault12 GetProfiles ") + c.text), "ok\n");
    char uri[MW_SDK_URI_LEN];
    EXPECT_EQ(MW_SDK_ONVIF_GetStreamUri(&u.user, 1, 0, uri), c.code) << c.text;
  }
}

}  // namespace
