// Shared by the player's RTSP client tests: its initialisation, a GStreamer
// RTSP server peer and RTP payload-type counting (log and state capture in
// rm_test_capture.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <sys/socket.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "player/rm/rm_test_capture.h"
#include "player/rm/wqr_rm_ex.h"

namespace rmtest {

// Initialises the client once per process (each test normally runs alone).
inline void init_client(uint32_t sessions = 8, QDRP_RM_PICTURE_CB pic = nullptr) {
  const uint32_t r = QDRP_RM_Init(sessions, state_cb, nullptr, pic, log_cb);
  if (r != 0 && r != WQR_COMMON_ALREADY_INIT) throw std::runtime_error("QDRP_RM_Init failed");
}

// Counts RTP packets by payload type.
struct RtpCount {
  std::atomic<uint64_t> video{0}, audio{0}, other{0}, bytes{0};
  void add(const uint8_t* p, uint32_t len) {
    bytes += len;
    if (len < 12 || (p[0] >> 6) != 2) {
      ++other;
      return;
    }
    const int pt = p[1] & 0x7f;
    if (pt == 96)
      ++video;
    else if (pt == 0)
      ++audio;
    else
      ++other;
  }
};

inline bool gst_available() {
  return pelora::testing::run({"/usr/bin/python3", "-c",
                               "import gi; gi.require_version('GstRtspServer','1.0'); "
                               "from gi.repository import GstRtspServer"}) == 0;
}

// Skips a GoogleTest case when GStreamer's RTSP server cannot be run.
#define REQUIRE_GST()                                                              \
  do {                                                                             \
    if (!rmtest::gst_available()) GTEST_SKIP() << "GStreamer RTSP server missing"; \
  } while (0)

// One interleaved RTP packet on channel 0: an H.264 IDR slice whose header
// extension's first word is `play_time` (the player's play-time source).
inline std::string interleaved_video(uint16_t seq, uint32_t play_time) {
  std::string rtp;
  auto be16 = [&](uint16_t v) { rtp += static_cast<char>(v >> 8), rtp += static_cast<char>(v & 0xFF); };
  auto be32 = [&](uint32_t v) { be16(static_cast<uint16_t>(v >> 16)), be16(static_cast<uint16_t>(v)); };
  rtp += static_cast<char>(0x90);       // version 2, extension
  rtp += static_cast<char>(0x80 | 96);  // marker, payload type 96
  be16(seq);
  be32(seq * 3600u);
  be32(0x1234);
  be16(0xABAC);  // extension profile
  be16(1);       // one word
  be32(play_time);
  rtp += std::string("\x65\x88\x84\x00\x21", 5);
  std::string out = "$";
  out += '\0';
  out += static_cast<char>(rtp.size() >> 8);
  out += static_cast<char>(rtp.size() & 0xFF);
  return out + rtp;
}

// GStreamer's RTSP server (player/rm/testing/gst_rtsp_server.py).
class GstServer {
 public:
  GstServer(const std::string& user, const std::string& password, int timeout_s, const std::string& auth = "digest",
            bool shared = false, bool video_only = false, int width = 320, int height = 240, bool playback = false,
            bool h265 = false)
      : port_(pelora::testing::free_port(SOCK_STREAM)) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     pelora::testing::source_dir() + "/player/rm/testing/gst_rtsp_server.py",
                                     "--port", std::to_string(port_), "--path", "/live", "--user", user,
                                     "--password", password, "--timeout", std::to_string(timeout_s), "--auth", auth};
    if (shared) argv.push_back("--shared");
    if (video_only) argv.push_back("--video-only");
    argv.insert(argv.end(), {"--width", std::to_string(width), "--height", std::to_string(height)});
    if (playback) argv.push_back("--playback");
    if (h265) argv.push_back("--h265");
    proc_ = std::make_unique<pelora::testing::Process>(argv, dir_.file("server.log"));
    ready_ = pelora::testing::wait_until([&] { return count("READY") > 0 || !proc_->running(); },
                                         std::chrono::seconds(20), std::chrono::milliseconds(20)) &&
             count("READY") > 0;
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string url(const std::string& userinfo) const {
    return "rtsp://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_) + "/live";
  }
  std::string log() const { return pelora::testing::read_file(dir_.file("server.log")); }
  int count(const std::string& what) const {
    const std::string l = log();
    int n = 0;
    for (size_t p = l.find(what); p != std::string::npos; p = l.find(what, p + 1)) ++n;
    return n;
  }

 private:
  pelora::testing::TempDir dir_;
  uint16_t port_;
  std::unique_ptr<pelora::testing::Process> proc_;
  bool ready_ = false;
};

}  // namespace rmtest
