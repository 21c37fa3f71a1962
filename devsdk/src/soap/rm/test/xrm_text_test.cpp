// The device SDK's RTSP core texts, written from the wire format: requests
// byte for byte, Authorization lines, credentials in URLs, the reply parser
// and what its log lines may show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsdk/src/soap/rm/xrm_internal.h"
#include "player/rm/rm_test_capture.h"
#include "player/rm/rm_md5.h"

using namespace pelora::xrm;

namespace {

std::string md5(const std::string& s) {
  char hex[33];
  MD5_CalcHex(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()), hex);
  return hex;
}

std::string cseq(const Session& s) { return std::to_string(s.last_cseq); }

void prepare(Session& s, uint32_t transport) {
  s.request_url = "rtsp://127.0.0.1:8554/live";
  s.setup_url = s.request_url;
  s.local_addr = "127.0.0.5";
  s.client_port[0] = 53000;
  s.client_port[1] = 53001;
  s.transport = transport;
}

}  // namespace

TEST(XrmRequest, SetupForEveryTransport) {
  struct Case {
    uint32_t transport;
    const char* line;  // the Transport line
  } cases[] = {
      {XRM_STREAM_RTP_TCP, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1"},
      {XRM_STREAM_RTP_UDP, "Transport: RTP/AVP;unicast;destination=127.0.0.5;client_port=53000-53001"},
      {XRM_STREAM_TS_TCP, "Transport: TS/TCP;unicast;interleaved=0-1;destination=127.0.0.5;client_port=53000-53001"},
      {XRM_STREAM_TS_UDP, "Transport: TS/UDP;unicast;destination=127.0.0.5;client_port=53000-53001"},
      {XRM_STREAM_ZENTROV1_TCP,
       "Transport: ZENTROV1/TCP;unicast;interleaved=0-1;destination=127.0.0.5;client_port=53000-53001"},
      {XRM_STREAM_ZENTROV2_TCP,
       "Transport: ZENTROV2/TCP;unicast;interleaved=0-1;destination=127.0.0.5;client_port=53000-53001"},
  };
  for (const auto& c : cases) {
    Session s;
    prepare(s, c.transport);
    std::string r;
    ASSERT_EQ(build_setup(s, r), 0u);
    EXPECT_EQ(r, "SETUP rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(s) + "\r\n" + c.line +
                     "\r\nUser-Agent: Zentrov\r\n\r\n");
  }
  Session bad;
  prepare(bad, 9);
  std::string r;
  EXPECT_EQ(build_setup(bad, r), 100u) << "no ES transport in this core";
}

TEST(XrmRequest, PlayOptionsTeardownKeepStreamAndCSeq) {
  Session s;
  prepare(s, XRM_STREAM_RTP_TCP);
  s.session_id = "hS097DM3;timeout=60";  // carried whole
  std::string r;
  ASSERT_EQ(build_play(s, 0, 0, r), 0u);
  EXPECT_EQ(r, "PLAY rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(s) +
                   "\r\nSession: hS097DM3;timeout=60\r\nScale: 1.000000\r\nRange: npt=0.000-\r\nUser-Agent: "
                   "Zentrov\r\n\r\n");
  const uint64_t first = s.last_cseq;
  ASSERT_EQ(build_simple(s, "OPTIONS", r), 0u);
  EXPECT_EQ(s.last_cseq, first + 1);
  EXPECT_EQ(r, "OPTIONS rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(s) +
                   "\r\nSession: hS097DM3;timeout=60\r\nUser-Agent: Zentrov\r\n\r\n");
  ASSERT_EQ(build_simple(s, "TEARDOWN", r), 0u);
  EXPECT_EQ(r.substr(0, 42), "TEARDOWN rtsp://127.0.0.1:8554/live RTSP/1");
  ASSERT_EQ(build_keep_stream(s, r), 0u);
  EXPECT_EQ(r, "ANNOUNCE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(s) +
                   "\r\nSession: hS097DM3;timeout=60\r\nContent-Length: 24\r\nContent-Type: text/parameters\r\n\r\n"
                   "ANNOUNCE_KEEP_STREAM\r\n\r\n");
  // A second session's requests go on from the same counter.
  Session other;
  prepare(other, XRM_STREAM_RTP_UDP);
  ASSERT_EQ(build_setup(other, r), 0u);
  EXPECT_EQ(other.last_cseq, s.last_cseq + 1);
}

TEST(XrmAuth, DigestAndBasicLinesAfterCSeq) {
  Session s;
  prepare(s, XRM_STREAM_RTP_TCP);
  ASSERT_EQ(XRM_RetrieveUserPass("rtsp://admin:p%40ss%3Aw%2Frd@127.0.0.1:8554/live", s), 0u);
  EXPECT_EQ(s.user, "admin");
  EXPECT_EQ(s.password, "p@ss:w/rd");
  EXPECT_EQ(s.request_url, "rtsp://127.0.0.1:8554/live");
  s.setup_url = s.request_url;
  s.auth_required = 1;
  s.scheme = 1;
  s.realm = "GStreamer RTSP Server";  // longer than 15 characters
  s.nonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123";  // longer than 63
  std::string r;
  ASSERT_EQ(build_setup(s, r), 0u);
  const std::string ha1 = md5("admin:GStreamer RTSP Server:p@ss:w/rd");
  const std::string ha2 = md5("SETUP:rtsp://127.0.0.1:8554/live");
  const std::string resp = md5(ha1 + ":" + s.nonce + ":" + ha2);
  EXPECT_EQ(r, "SETUP rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(s) +
                   "\r\nAuthorization: Digest username=\"admin\", realm=\"GStreamer RTSP Server\", nonce=\"" + s.nonce +
                   "\", uri=\"rtsp://127.0.0.1:8554/live\", response=\"" + resp +
                   "\"\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nUser-Agent: Zentrov\r\n\r\n");
  // Basic is one line with one line end: the headers go on after it.
  s.scheme = 2;
  s.user = "user";
  s.password = "pass123";
  ASSERT_EQ(build_simple(s, "OPTIONS", r), 0u);
  EXPECT_EQ(r, "OPTIONS rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(s) +
                   "\r\nAuthorization: Basic dXNlcjpwYXNzMTIz\r\nSession: \r\nUser-Agent: Zentrov\r\n\r\n");

  // Credentials in URLs.
  struct Url {
    const char* url;
    uint32_t result;
    const char* user;
    const char* password;
    const char* rest;
  } urls[] = {
      {"rtsp://u:p@127.0.0.1/live", 0, "u", "p", "rtsp://127.0.0.1/live"},
      {"rtsp://127.0.0.1:554/a@b/x", 0, "", "", "rtsp://127.0.0.1:554/a@b/x"},
      {"rtsp://u:p@ss@127.0.0.1/live", 0, "u", "p@ss", "rtsp://127.0.0.1/live"},
      {"rtsp://user@127.0.0.1/live", 0, "user", "", "rtsp://127.0.0.1/live"},
      {"rtsp://1.2.3.4/a", 100, "", "", ""},
      {"http://u:p@127.0.0.1/live", 100, "", "", ""},
      {"rtsp://u:a%0D%0AX-Evil:1@127.0.0.1/live", 100, "", "", ""},
  };
  for (const auto& u : urls) {
    Session t;
    ASSERT_EQ(XRM_RetrieveUserPass(u.url, t), u.result) << u.url;
    if (u.result != 0) continue;
    EXPECT_EQ(t.user, u.user) << u.url;
    EXPECT_EQ(t.password, u.password) << u.url;
    EXPECT_EQ(t.request_url, u.rest) << u.url;
  }
  Session t;
  EXPECT_EQ(XRM_RetrieveUserPass("rtsp://u:" + std::string(300, 'p') + "@127.0.0.1/live", t), 100u)
      << "credentials too long";
}

TEST(XrmParse, Replies) {
  struct Case {
    std::string text;
    uint32_t result;
    uint16_t kind;
    uint64_t status, cseq;
    const char* session;
  } cases[] = {
      {"RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: abc;timeout=60\r\n\r\n", 0, 0, 200, 4, "abc;timeout=60"},
      {"RTSP/1.0 200 OK\r\ncseq : 4\r\nSESSION:abc;timeout=60\r\n\r\n", 0, 0, 200, 4, "abc;timeout=60"},
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 5\r\n\r\n", 0, 0, 401, 5, ""},
      {"RTSP/1.0 503 Service Unavailable\r\n\r\n", 0, 0, 503, 0, ""},
      {"RTSP/1.0 404 Not Found\r\nCSeq: 6\r\n\r\n", 0, 2, 404, 6, ""},
      {"ANNOUNCE rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 3\r\n\r\n", 100, 0, 0, 0, ""},
      {"RTSP/1.0 200 OK\r\nSession: x\r\n\r\n", 100, 0, 0, 0, ""},
      {"RTSP/1.0 200 OK\r\nCSeq: 7\r\nSession: " + std::string(64, 's') + "\r\n\r\n", 100, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    XRM_RTSP_MSG_S m;
    ASSERT_EQ(XRM_ParseRTSPMsg(c.text.data(), static_cast<uint32_t>(c.text.size()), &m), c.result) << c.text;
    if (c.result != 0) continue;
    EXPECT_EQ(m.usKind, c.kind) << c.text;
    EXPECT_EQ(m.ulStateCode, c.status) << c.text;
    EXPECT_EQ(m.ulCSeq, c.cseq) << c.text;
    EXPECT_STREQ(m.szSessionID, c.session) << c.text;
  }
}

// Neither the user information of a URL nor an Authorization value reaches
// the log callback.
TEST(XrmLog, SecretsNeverLogged) {
  set_log(rmtest::log_cb);
  XRM_LOG(1, "[SessionNo:1]Send MsgSetup: SETUP rtsp://admin:s3cret@127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n"
             "Authorization: Digest username=\"admin\", response=\"d00d\"\r\n\r\n");
  XRM_LOG(4, "start rtsp://op:p@ss:w@127.0.0.1:554/x");
  set_log(nullptr);
  const auto lines = rmtest::log_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    for (const char* secret : {"admin", "s3cret", "d00d", "op:", "p@ss"}) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    EXPECT_NE(l.find("127.0.0.1"), std::string::npos) << l;
  }
}
