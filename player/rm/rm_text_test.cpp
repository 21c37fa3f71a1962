// MD5/Base64, URLs and credentials, authentication lines, the request texts
// (byte for byte, written from the wire format) and the reply parser.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/rm/rm_internal.h"
#include "player/rm/rm_md5.h"
#include "player/rm/wqr_rm.h"

using namespace pelora::rm;

namespace {

std::string hex(const std::string& in) {
  char out[33];
  MD5_CalcHex(reinterpret_cast<const unsigned char*>(in.data()), static_cast<uint32_t>(in.size()), out);
  return out;
}

std::string b64(const std::string& in, int* ret = nullptr) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, 'X');
  const int r = Base64_Encode(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (ret) *ret = r;
  return std::string(out.c_str());
}

std::string cseq(const WQR_RTSP_SESSION_S& s) { return std::to_string(s.last_cseq); }

struct Fixture {
  WQR_RTSP_SESSION_S s;
  Fixture(uint32_t type = 0) {
    s.request_url = "rtsp://127.0.0.1:8554/live";
    s.video_ctl = "rtsp://127.0.0.1:8554/live/stream=0";
    s.audio_ctl = "rtsp://127.0.0.1:8554/live/stream=1";
    s.back_ctl = "rtsp://127.0.0.1:8554/live/stream=2";
    s.dest_addr = "10.0.0.5";
    s.client_port[0] = 5000;
    s.client_port[1] = 5001;
    s.stream_type = type;
  }
};

}  // namespace

TEST(RmMd5, KnownDigests) {
  EXPECT_EQ(hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");  // several blocks
  unsigned char d[16];
  MD5_Calc(reinterpret_cast<const unsigned char*>("abc"), 3, d);
  EXPECT_EQ(d[0], 0x90);
  EXPECT_EQ(d[15], 0x72);
  // Incremental updates across block boundaries give the same digest.
  MD5_CONTEXT_S ctx;
  MD5_Init(&ctx);
  const std::string a(1000, 'a');
  for (size_t i = 0; i < a.size(); i += 37)
    MD5_Update(&ctx, reinterpret_cast<const unsigned char*>(a.data() + i), static_cast<uint32_t>(std::min<size_t>(37, a.size() - i)));
  MD5_Final(d, &ctx);
  EXPECT_EQ(d[0], 0xca);
  MD5_CONTEXT_S zero{};
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0) << "context wiped";
  EXPECT_EQ(sizeof(MD5_CONTEXT_S), 88u);
}

// Our digest lives in the same program as OpenSSL's: neither may take the
// other's calls. A program exporting functions named as OpenSSL's own has
// OpenSSL's digests run our code on its contexts (EVP_md5 then fails, and a
// cloud login sends an empty password digest).
TEST(RmMd5, OpenSslsDigestInTheSameProgramAgreesWithOurs) {
  for (const std::string& text : std::vector<std::string>{"", "abc", "wrong-201", std::string(1000, 'a')}) {
    SCOPED_TRACE(text.size());
    unsigned char theirs[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(text.data(), text.size(), theirs, &len, EVP_md5(), nullptr), 1);
    ASSERT_EQ(len, 16u);
    unsigned char ours[16];
    MD5_Calc(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()), ours);
    EXPECT_EQ(std::memcmp(ours, theirs, 16), 0);
  }
}

TEST(RmMd5, Base64AndHex) {
  int r = 0;
  EXPECT_EQ(b64("abc", &r), "YWJj");
  EXPECT_EQ(r, 5);
  EXPECT_EQ(b64("ab", &r), "YWI=");
  EXPECT_EQ(r, 5);
  EXPECT_EQ(b64("a", &r), "YQ==");
  EXPECT_EQ(r, 5);
  EXPECT_EQ(b64("", &r), "");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(b64("\xff\xff\xff"), "////");
  EXPECT_EQ(b64("user:pass123", &r), "dXNlcjpwYXNzMTIz");
  EXPECT_EQ(r, 17);
  EXPECT_EQ(Base64_Encode(nullptr, nullptr, 0), 0);
  unsigned char buf[9] = {0x00, 0xab, 0x7f, 0xff};
  EXPECT_EQ(RM_HexEncodeInPlace(buf, 4), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "00ab7fff");
}

TEST(RmUrl, ServerAddressAndPort) {
  struct Case {
    const char* url;
    uint32_t result;
    const char* addr;
    uint16_t port;
  } cases[] = {
      {"rtsp://127.0.0.1:8554/live", 0, "127.0.0.1", 8554},
      {"rtsp://192.0.2.10/media/video1", 0, "192.0.2.10", 554},
      {"rtsp://127.0.0.1:8554", 0, "127.0.0.1", 8554},
      {"rtsp://127.0.0.1.x.y.z.w", 308, "", 0},        // text ends before '/' or ':'
      {"rtsp://camera.local:554/x", 308, "", 0},       // no name resolution
      {"rtsp://0.0.0.0:554/abcdef", 308, "", 0},
      {"rtsp://255.255.255.255/abc", 308, "", 0},
      {"rtsp://127.0.0.1:99999/live", 308, "", 0},
      {"http://127.0.0.1:8554/live", 100, "", 0},
      {"rtsp://1.2.3.4/", 100, "", 0},                  // shorter than 20
  };
  for (const auto& c : cases) {
    char addr[64] = "";
    uint16_t port = 0;
    EXPECT_EQ(RM_ParseRtspUrlAddr(c.url, addr, &port), c.result) << c.url;
    if (c.result == 0) {
      EXPECT_STREQ(addr, c.addr) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    }
  }
  const std::string longhost = "rtsp://" + std::string(70, '1') + "/x";
  char addr[64];
  uint16_t port;
  EXPECT_EQ(RM_ParseRtspUrlAddr(longhost.c_str(), addr, &port), 308u);
}

TEST(RmUrl, CredentialsArePercentDecoded) {
  struct Case {
    const char* url;
    const char* user;
    const char* pass;
    const char* request_url;
  } cases[] = {
      {"rtsp://admin:secret@127.0.0.1:8554/live", "admin", "secret", "rtsp://127.0.0.1:8554/live"},
      {"rtsp://admin:p%40ss%3Aw%2Frd@127.0.0.1:8554/live", "admin", "p@ss:w/rd", "rtsp://127.0.0.1:8554/live"},
      {"rtsp://admin:p@ss@127.0.0.1:8554/live", "admin", "p@ss", "rtsp://127.0.0.1:8554/live"},
      {"rtsp://admin:a:b@127.0.0.1:8554/live", "admin", "a:b", "rtsp://127.0.0.1:8554/live"},
      {"rtsp://us%20er:50%off@127.0.0.1/live", "us er", "50%off", "rtsp://127.0.0.1/live"},
      {"rtsp://viewer@127.0.0.1:8554/live", "viewer", "", "rtsp://127.0.0.1:8554/live"},
      {"rtsp://127.0.0.1:8554/live@x", "", "", "rtsp://127.0.0.1:8554/live@x"},
  };
  for (const auto& c : cases) {
    WQR_RTSP_SESSION_S s;
    s.request_url = c.url;
    ASSERT_EQ(parse_user_password(s.request_url, s), 0u) << c.url;
    EXPECT_EQ(s.user, c.user) << c.url;
    EXPECT_EQ(s.password, c.pass) << c.url;
    EXPECT_EQ(s.request_url, c.request_url) << c.url;
  }
  // Over-long or control-character credentials are refused, not cut.
  WQR_RTSP_SESSION_S s;
  EXPECT_EQ(parse_user_password("rtsp://u:" + std::string(300, 'p') + "@127.0.0.1/live", s), 100u);
  EXPECT_EQ(parse_user_password("rtsp://u:a%0D%0AX-Evil:1@127.0.0.1/live", s), 100u);
  EXPECT_EQ(parse_user_password("rtsp://" + std::string(131, 'u') + ":" + std::string(200, 'p') + "@127.0.0.1/live", s), 0u);
  EXPECT_EQ(s.password.size(), 200u);
  EXPECT_EQ(parse_user_password("rtsp://1.2.3.4/a", s), 100u);
}

TEST(RmUrl, SessionIdInUrl) {
  WQR_RTSP_SESSION_S s;
  s.request_url = "rtsp://127.0.0.1:554/playback/SessionID123456";
  session_id_from_url(s);
  EXPECT_EQ(s.session_id, "123456");
  EXPECT_EQ(s.request_url, "rtsp://127.0.0.1:554/playback/");
}

TEST(RmUrl, ControlJoining) {
  // Relative controls resolve as below the request URL; absolute ones stand.
  EXPECT_EQ(join_control("rtsp://127.0.0.1:8554/live/", "trackID=1"), "rtsp://127.0.0.1:8554/live/trackID=1");
  EXPECT_EQ(join_control("rtsp://127.0.0.1:8554/live", "stream=0"), "rtsp://127.0.0.1:8554/live/stream=0");
  EXPECT_EQ(join_control("rtsp://127.0.0.1:8554/live", "rtsp://127.0.0.1:8554/live/track1"),
            "rtsp://127.0.0.1:8554/live/track1");
  EXPECT_EQ(join_control("rtsp://127.0.0.1:8554/live", "rtsp://1.2.3.4/a"), "rtsp://1.2.3.4/a");
  EXPECT_EQ(join_control("rtsp://127.0.0.1:8554/live", "a_rather_long_relative_control=1"),
            "rtsp://127.0.0.1:8554/live/a_rather_long_relative_control=1");
  EXPECT_EQ(join_control("rtsp://127.0.0.1:8554/live", "*"), "rtsp://127.0.0.1:8554/live");
  EXPECT_EQ(join_control("rtsp://127.0.0.1:8554/live", ""), "");
}

TEST(RmRequest, DescribePauseTeardownOptionsAnnounce) {
  Fixture f;
  std::string r;
  ASSERT_EQ(build_describe(f.s, r), 0u);
  EXPECT_EQ(r, "DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                   "\r\nAccept: application/sdp\r\nUser-Agent: QDRP\r\n\r\n");
  const uint64_t first = f.s.last_cseq;
  f.s.session_id = "hS097DM3";
  for (const char* m : {"PAUSE", "TEARDOWN", "OPTIONS"}) {
    ASSERT_EQ(build_simple(f.s, m, r), 0u);
    EXPECT_EQ(r, std::string(m) + " rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                     "\r\nSession: hS097DM3\r\nUser-Agent: QDRP\r\n\r\n");
  }
  EXPECT_EQ(f.s.last_cseq, first + 3) << "one shared counter, one step per request";
  ASSERT_EQ(build_keep_stream(f.s, r), 0u);
  EXPECT_EQ(r, "ANNOUNCE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                   "\r\nSession: hS097DM3\r\nContent-Length: 24\r\nContent-Type: text/parameters\r\n\r\n"
                   "ANNOUNCE_KEEP_STREAM\r\n\r\n");
  const size_t body = r.find("\r\n\r\n") + 4;
  EXPECT_EQ(r.size() - body, 24u);
}

TEST(RmRequest, SetupTransportTable) {
  struct Case {
    uint32_t type;
    int index;
    bool with_id;
    const char* transport;  // Transport value
    bool session_line;
  } cases[] = {
      {0, 0, false, "RTP/AVP/TCP;unicast;interleaved=0-1", false},
      {0, 0, true, "RTP/AVP/TCP;unicast;interleaved=0-1", true},
      {0, 1, true, "RTP/AVP/TCP;unicast;interleaved=2-3", true},
      {1, 0, false, "RTP/AVP;unicast;destination=10.0.0.5;client_port=5000-5001", false},
      {1, 0, true, "RTP/AVP;unicast;destination=10.0.0.5;client_port=5000-5001", true},
      {1, 1, true, "RTP/AVP;unicast;destination=10.0.0.5;client_port=5000-5001", true},
      {2, 0, false, "TS/TCP;unicast;interleaved=0-1;destination=10.0.0.5;client_port=5000-5001", false},
      {2, 1, true, "TS/TCP;unicast;interleaved=2-3;destination=10.0.0.5;client_port=5000-5001", true},
      {3, 0, false, "TS/UDP;unicast;destination=10.0.0.5;client_port=5000-5001", false},
      {3, 1, true, "TS/UDP;unicast;destination=10.0.0.5;client_port=5000-5001", true},
      {4, 0, false, "ZENTROV1/TCP;unicast;interleaved=0-1;destination=10.0.0.5;client_port=5000-5001", false},
      {4, 1, true, "ZENTROV1/TCP;unicast;interleaved=2-3;destination=10.0.0.5;client_port=5000-5001", true},
      {5, 0, false, "ZENTROV2/TCP;unicast;interleaved=0-1;destination=10.0.0.5;client_port=5000-5001", false},
      {5, 2, true, "ZENTROV2/TCP;unicast;interleaved=2-3;destination=10.0.0.5;client_port=5000-5001", true},
      {9, 0, false, "ES/UDP;unicast;destination=10.0.0.5;client_port=5000-5001", false},
      {9, 1, true, "ES/UDP;unicast;destination=10.0.0.5;client_port=5000-5001", true},
  };
  for (const auto& c : cases) {
    Fixture f(c.type);
    if (c.with_id) f.s.session_id = "S1";
    std::string r;
    ASSERT_EQ(build_setup(f.s, c.index, r), 0u) << c.type;
    const std::string uri = c.index == 0 ? f.s.video_ctl : c.index == 1 ? f.s.audio_ctl : f.s.back_ctl;
    const std::string expect = "SETUP " + uri + " RTSP/1.0\r\nCSeq: " + cseq(f.s) + "\r\nTransport: " + c.transport +
                               "\r\n" + (c.session_line ? "Session: S1\r\n" : "") + "User-Agent: QDRP\r\n\r\n";
    EXPECT_EQ(r, expect) << "type " << c.type << " index " << c.index;
  }
  Fixture bad(7);
  std::string r;
  EXPECT_EQ(build_setup(bad.s, 0, r), 100u);
}

TEST(RmRequest, BackChannelSetupAndDescribe) {
  Fixture f(10);
  std::string r;
  ASSERT_EQ(build_setup(f.s, 1, r), 0u);
  EXPECT_EQ(r, "SETUP rtsp://127.0.0.1:8554/live/stream=1 RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                   "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nUser-Agent: QDRP\r\n"
                   "Require: www.onvif.org/ver20/backchannel\r\n\r\n");
  f.s.session_id = "S9";
  ASSERT_EQ(build_setup(f.s, 2, r), 0u);
  EXPECT_EQ(r, "SETUP rtsp://127.0.0.1:8554/live/stream=2 RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                   "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=4-5\r\nSession: S9\r\nUser-Agent: QDRP\r\n"
                   "Require: www.onvif.org/ver20/backchannel\r\n\r\n");
  ASSERT_EQ(build_describe(f.s, r), 0u);
  EXPECT_EQ(r, "DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                   "\r\nAccept: application/sdp\r\nUser-Agent: QDRP\r\nRequire: www.onvif.org/ver20/backchannel\r\n\r\n");
}

TEST(RmRequest, PlayScaleAndRange) {
  Fixture f;
  f.s.session_id = "S1";
  std::string r;
  // Live: scale 1, npt range.
  ASSERT_EQ(build_play(f.s, 0, 0, r), 0u);
  EXPECT_EQ(r, "PLAY rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                   "\r\nSession: S1\r\nScale: 1.000000\r\nRange: npt=0.000-\r\nUser-Agent: QDRP\r\n\r\n");
  // A time on a live session sends an empty Range.
  ASSERT_EQ(build_play(f.s, 1700000000, 0, r), 0u);
  EXPECT_EQ(r, "PLAY rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                   "\r\nSession: S1\r\nScale: 1.000000\r\nRange: \r\nUser-Agent: QDRP\r\n\r\n");

  // Playback: first PLAY with the clock range and Speed, then resume without Range.
  Fixture p;
  p.s.session_id = "S2";
  p.s.begin_time = 1700000000;  // 2023-11-14T22:13:20Z
  p.s.end_time = 1700003600;
  p.s.range_flag = 1;
  p.s.speed = 4;  // replaced by the first PLAY
  ASSERT_EQ(build_play(p.s, 0, 0, r), 0u);
  EXPECT_EQ(r, "PLAY rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(p.s) +
                   "\r\nSession: S2\r\nScale: 1.000000\r\nSpeed: 1.000000\r\n"
                   "Range: clock=20231114T221320Z-20231114T231320Z\r\nUser-Agent: QDRP\r\n\r\n");
  ASSERT_EQ(build_play(p.s, 0, -2, r), 0u);
  EXPECT_EQ(r, "PLAY rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(p.s) +
                   "\r\nSession: S2\r\nScale: -2.000000\r\nUser-Agent: QDRP\r\n\r\n");
  // A new time keeps the scale and plays the clock range from it.
  ASSERT_EQ(build_play(p.s, 1700001800, 0, r), 0u);
  EXPECT_EQ(r, "PLAY rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(p.s) +
                   "\r\nSession: S2\r\nScale: -2.000000\r\nSpeed: -2.000000\r\n"
                   "Range: clock=20231114T224320Z-20231114T231320Z\r\nUser-Agent: QDRP\r\n\r\n");
}

TEST(RmAuth, DigestAndBasicLines) {
  Fixture f;
  f.s.session_id = "S1";
  f.s.user = "admin";
  f.s.password = "p@ss:w/rd";
  const std::string challenge =
      "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\nWWW-Authenticate: Basic realm=\"Other\"\r\n"
      "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"abc123\"\r\n\r\n";
  ASSERT_EQ(get_authenticate_info(challenge, f.s), 0u);
  EXPECT_EQ(f.s.scheme, 1u) << "Digest wins over Basic";
  EXPECT_EQ(f.s.realm, "GStreamer RTSP Server") << "realm longer than 15 characters";
  EXPECT_EQ(f.s.nonce, "abc123");
  f.s.auth_required = 1;
  std::string r;
  ASSERT_EQ(build_play(f.s, 0, 0, r), 0u);
  EXPECT_EQ(r, "PLAY rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(f.s) +
                   "\r\nAuthorization: Digest username=\"admin\", realm=\"GStreamer RTSP Server\", nonce=\"abc123\", "
                   "uri=\"rtsp://127.0.0.1:8554/live\", response=\"09473d638efb486117cc1d3cbb308dd0\"\r\n"
                   "Session: S1\r\nScale: 1.000000\r\nRange: npt=0.000-\r\nUser-Agent: QDRP\r\n\r\n");
  // SETUP hashes the request URL too, whatever its request line says.
  ASSERT_EQ(build_setup(f.s, 0, r), 0u);
  EXPECT_NE(r.find("uri=\"rtsp://127.0.0.1:8554/live\", response=\"d29fca04f1dda1cbdfce5c31eaa6bc70\""),
            std::string::npos)
      << r;

  WQR_RTSP_SESSION_S b;
  b.request_url = "rtsp://127.0.0.1:8554/live";
  b.user = "user";
  b.password = "pass123";
  ASSERT_EQ(get_authenticate_info("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n", b),
            0u);
  EXPECT_EQ(b.scheme, 2u);
  b.auth_required = 1;
  ASSERT_EQ(build_simple(b, "OPTIONS", r), 0u);
  EXPECT_EQ(r, "OPTIONS rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: " + cseq(b) +
                   "\r\nAuthorization: Basic dXNlcjpwYXNzMTIz\r\nSession: \r\nUser-Agent: QDRP\r\n\r\n");
}

TEST(RmAuth, BadChallenges) {
  WQR_RTSP_SESSION_S s;
  EXPECT_EQ(get_authenticate_info("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: NTLM\r\n\r\n", s), 702u);
  EXPECT_EQ(get_authenticate_info("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"x\"\r\n\r\n", s),
            101u)
      << "no nonce";
  const std::string huge = "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"" +
                           std::string(4000, 'r') + "\", nonce=\"n\"\r\n\r\n";
  EXPECT_EQ(get_authenticate_info(huge, s), 101u) << "over-long realm refused";
  EXPECT_EQ(get_authenticate_info("RTSP/1.0 401 x\r\nCSeq: 1\r\nWWW-Authenticate: Digest realm=\"a\r\nX: y\", nonce=\"n\"\r\n\r\n", s),
            101u)
      << "line breaks inside a field";
  std::string req = "OPTIONS x RTSP/1.0\r\nUser-Agent: QDRP\r\n\r\n";
  s.user = "u";
  EXPECT_EQ(add_basic_auth(s, req), 703u);
}

TEST(RmParse, Replies) {
  WQR_RTSP_MSG_S m;
  const std::string setup =
      "RTSP/1.0 200 OK\r\nCSeq: 42\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
      "Session: hS097DM3Cu2cJsT7;timeout=60\r\n\r\n";
  ASSERT_EQ(RM_ParseRTSPMsg(setup.data(), static_cast<uint32_t>(setup.size()), &m), 0u);
  EXPECT_EQ(m.usKind, 0);
  EXPECT_EQ(m.ulStateCode, 200u);
  EXPECT_EQ(m.ulCSeq, 42u);
  EXPECT_STREQ(m.szSessionID, "hS097DM3Cu2cJsT7");

  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session streamed with GStreamer\r\na=control:*\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n"
      "m=audio 0 RTP/AVP 0\r\na=control:stream=1\r\n"
      "m=audio 0 RTP/AVP 0\r\na=sendonly\r\na=control:rtsp://127.0.0.1/back\r\n";
  const std::string describe = "RTSP/1.0 200 OK\r\nCSeq: 7\r\nContent-Type: application/sdp\r\nContent-Length: " +
                               std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  ASSERT_EQ(RM_ParseRTSPMsg(describe.data(), static_cast<uint32_t>(describe.size()), &m), 0u);
  EXPECT_STREQ(m.szSessionID, "") << "the SDP's s= line is no Session header";
  EXPECT_STREQ(m.szVideoControl, "stream=0");
  EXPECT_STREQ(m.szAudioControl, "stream=1");
  EXPECT_STREQ(m.szBackAudioControl, "rtsp://127.0.0.1/back");

  const std::string notfound = "RTSP/1.0 404 Not Found\r\nCSeq: 8\r\n\r\n";
  ASSERT_EQ(RM_ParseRTSPMsg(notfound.data(), static_cast<uint32_t>(notfound.size()), &m), 0u);
  EXPECT_EQ(m.usKind, 2);
  const std::string full = "RTSP/1.0 503 Service Unavailable\r\nCSeq: 9\r\n\r\n";
  ASSERT_EQ(RM_ParseRTSPMsg(full.data(), static_cast<uint32_t>(full.size()), &m), 0u);
  EXPECT_EQ(m.usKind, 0);

  const std::string notify = "ANNOUNCE rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 3\r\nSession: S1\r\nContent-Length: 4\r\n\r\n2002";
  ASSERT_EQ(RM_ParseRTSPMsg(notify.data(), static_cast<uint32_t>(notify.size()), &m), 0u);
  EXPECT_EQ(m.ulMethod, static_cast<uint32_t>(WQR_METHOD_ANNOUNCE));
  EXPECT_EQ(m.ulNotifyCode, 2002u);
  EXPECT_STREQ(m.szSessionID, "S1");

  for (const std::string& bad : {std::string("HTTP/1.1 200 OK\r\nCSeq: 1\r\n\r\n"), std::string("RTSP/1.0 OK\r\nCSeq: 1\r\n\r\n"),
                                std::string("RTSP/1.0 200 OK\r\nServer: x\r\n\r\n"),
                                "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: " + std::string(64, 'a') + "\r\n\r\n"}) {
    EXPECT_EQ(RM_ParseRTSPMsg(bad.data(), static_cast<uint32_t>(bad.size()), &m), 100u) << bad;
  }
  const std::string longctl = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nm=video 0 RTP/AVP 96\r\na=control:" + std::string(300, 'c') + "\r\n";
  ASSERT_EQ(RM_ParseRTSPMsg(longctl.data(), static_cast<uint32_t>(longctl.size()), &m), 0u);
  EXPECT_STREQ(m.szVideoControl, "") << "over-long control is not cut";
}

// Header names in any case, blanks around the colon, parameters reordered:
// every spelling parses as its canonical form does.
TEST(RmParse, HeaderNamesInAnyCase) {
  struct Case {
    std::string canonical;
    std::vector<std::string> variants;
  } cases[] = {
      {"RTSP/1.0 200 OK\r\nCSeq: 42\r\nSession: S9;timeout=60\r\n\r\n",
       {"RTSP/1.0 200 OK\r\nCseq: 42\r\nsession: S9;timeout=60\r\n\r\n",
        "RTSP/1.0 200 OK\r\ncseq:42\r\nSESSION :S9;TIMEOUT=60\r\n\r\n",
        "RTSP/1.0 200 OK\r\nCSEQ  :  42\r\nSeSsIoN:   S9;timeout=60  \r\n\r\n"}},
      {"RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: S9\r\n\r\n",
       {"RTSP/1.0 200 OK\r\nsession:S9\r\nCSEQ: 5\r\n\r\n", "RTSP/1.0 200 OK\r\nCseq :5\r\nsession\t: S9\r\n\r\n"}},
      {"RTSP/1.0 200 OK\r\nCSeq: 6\r\nContent-Type: application/sdp\r\nContent-Length: 20\r\n\r\n"
       "s=Session: X\r\nCSeq: 9",
       {"RTSP/1.0 200 OK\r\ncseq: 6\r\ncontent-type: application/sdp\r\nCONTENT-LENGTH : 20\r\n\r\n"
        "s=Session: X\r\nCSeq: 9"}},
      // An error without CSeq parses; the engine matches it to its connection.
      {"RTSP/1.0 503 Service Unavailable\r\n\r\n", {"RTSP/1.0 503 Service Unavailable\r\nServer: x\r\n\r\n"}},
      {"RTSP/1.0 404 Not Found\r\nCSeq: 3\r\n\r\n", {"RTSP/1.0 404 Not Found\r\ncseq : 3\r\n\r\n"}},
  };
  auto parse = [](const std::string& t, WQR_RTSP_MSG_S& m) {
    return RM_ParseRTSPMsg(t.data(), static_cast<uint32_t>(t.size()), &m);
  };
  for (const auto& c : cases) {
    WQR_RTSP_MSG_S want;
    ASSERT_EQ(parse(c.canonical, want), 0u) << c.canonical;
    for (const auto& v : c.variants) {
      WQR_RTSP_MSG_S got;
      ASSERT_EQ(parse(v, got), 0u) << v;
      EXPECT_EQ(got.usKind, want.usKind) << v;
      EXPECT_EQ(got.ulStateCode, want.ulStateCode) << v;
      EXPECT_EQ(got.ulCSeq, want.ulCSeq) << v;
      EXPECT_EQ(got.ulNoCSeq, want.ulNoCSeq) << v;
      EXPECT_STREQ(got.szSessionID, want.szSessionID) << v;
    }
  }
  WQR_RTSP_MSG_S m;
  ASSERT_EQ(parse("RTSP/1.0 503 Service Unavailable\r\n\r\n", m), 0u);
  EXPECT_EQ(m.ulNoCSeq, 1u);
  EXPECT_EQ(m.ulCSeq, 0u);
  // A CSeq only in a body, or a success without CSeq, is still refused.
  EXPECT_EQ(parse("RTSP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nCSeq: 1\r\n", m), 100u);
  EXPECT_EQ(parse("RTSP/1.0 200 OK\r\nX-CSeq: 1\r\n\r\n", m), 100u);

  // Challenges: scheme and parameter names in any case and order.
  struct Auth {
    std::string header;
    uint32_t scheme;
    std::string realm, nonce;
  } auths[] = {
      {"WWW-Authenticate: Digest realm=\"R x\", nonce=\"n1\"", 1, "R x", "n1"},
      {"www-authenticate: digest NONCE=\"n1\", REALM=\"R x\"", 1, "R x", "n1"},
      {"WWW-AUTHENTICATE :  DIGEST stale=FALSE,nonce=n1 , Realm = \"R x\"", 1, "R x", "n1"},
      {"Www-Authenticate: basic REALM=\"cam\"\r\nwww-authenticate: dIgEsT nonce=\"n1\", realm=\"R x\"", 1, "R x", "n1"},
      {"www-authenticate : BASIC Realm=\"cam\"", 2, "cam", ""},
  };
  for (const auto& a : auths) {
    WQR_RTSP_SESSION_S s;
    ASSERT_EQ(get_authenticate_info("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n" + a.header + "\r\n\r\n", s), 0u)
        << a.header;
    EXPECT_EQ(s.scheme, a.scheme) << a.header;
    EXPECT_EQ(s.realm, a.realm) << a.header;
    EXPECT_EQ(s.nonce, a.nonce) << a.header;
  }
  WQR_RTSP_SESSION_S s;
  EXPECT_EQ(get_authenticate_info("RTSP/1.0 401 x\r\nCSeq: 1\r\nContent-Length: 40\r\n\r\n"
                                  "WWW-Authenticate: Basic realm=\"body\"\r\n",
                                  s),
            702u)
      << "a challenge in the body is no challenge";
}

// The connection splitter reads Content-Length in any case and holds a
// message back until its whole body is there.
TEST(RmSplit, ContentLengthInAnyCaseAndLateBody) {
  std::vector<char> buf(4096);
  SplitState st;
  st.buf = buf.data();
  st.cap = buf.size();
  struct Sink : SplitSink {
    std::vector<std::string> msgs, frames;
    void frame(unsigned, uint8_t* p, uint32_t n) override { frames.emplace_back(reinterpret_cast<char*>(p), n); }
    void message(const char* t, size_t n) override { msgs.emplace_back(t, n); }
  } sink;
  SplitRules rules;
  rules.max_message = 2048;
  auto feed = [&](const std::string& bytes) {
    std::memcpy(st.buf + st.len, bytes.data(), bytes.size());
    st.len += bytes.size();
    split_buffer(st, rules, sink, nullptr);
  };
  const std::string head = "RTSP/1.0 200 OK\r\ncseq: 2\r\ncontent-length :  20\r\n\r\n";
  feed(head + "0123456789");
  EXPECT_TRUE(sink.msgs.empty()) << "half the body";
  feed(std::string("abcdefghij$\x00\x00\x02xy", 16) + std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n"));
  ASSERT_EQ(sink.msgs.size(), 2u);
  EXPECT_EQ(sink.msgs[0], head + "0123456789abcdefghij");
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0], "xy");
  // Lengths that are not plain numbers the buffer can hold are dropped.
  for (const std::string& bad : {std::string("99999999999"), std::string("-5"), std::string("12abc"), std::string("4096")}) {
    sink.msgs.clear();
    feed("RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: " + bad + "\r\n\r\nbody" + "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
    ASSERT_EQ(sink.msgs.size(), 1u) << bad;
    EXPECT_NE(sink.msgs[0].find("CSeq: 5"), std::string::npos) << bad;
  }
}
