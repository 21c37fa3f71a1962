// The recorder's built-in live sender, received and decoded by ffmpeg from an
// SDP description as any RTP receiver would: pictures of the channel's size
// that move, and the tone beside them.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/testing/test_support.h"
#include "tools/vmp_sim/pattern_sender.h"

namespace pelora::vmpsim {
namespace {

struct Received {
  int status = -1;
  std::vector<std::string> lines;  // framemd5 lines of the chosen stream
};

// ffmpeg listens on `port` for what the SDP describes and writes a hash line
// for each of the first `count` decoded pictures or sound frames.
Received receive(const pelora::testing::TempDir& dir, uint16_t port, const std::string& media, int count,
                 const PatternSettings& settings) {
  const std::string sdp = dir.file(media + ".sdp");
  {
    std::ofstream out(sdp);
    out << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=sender\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    if (media == "video")
      out << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    else
      out << "m=audio " << port << " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  }
  const std::string out = dir.file(media + ".md5");
  const std::string log = dir.file(media + ".log");
  // Any decoding error ends ffmpeg with a failure: a broken packing shows.
  pelora::testing::Process ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect", "explode",
                                   "-analyzeduration", "500000", "-protocol_whitelist", "file,udp,rtp", "-i", sdp,
                                   media == "video" ? "-frames:v" : "-frames:a", std::to_string(count), "-f",
                                   "framemd5", "-y", out},
                                  log);
  // ffmpeg has bound its port once it is reading; the sender starts only then,
  // as a recorder's stream starts after the client's set-up.
  std::string error;
  std::unique_ptr<PatternSender> sender;
  pelora::testing::wait_until(
      [&] {
        std::string ss;
        pelora::testing::run({"ss", "-Huln", "sport = :" + std::to_string(port)}, &ss);
        return !ss.empty();
      },
      std::chrono::seconds(10), std::chrono::milliseconds(50));
  sender = PatternSender::start(settings, "127.0.0.1", port, error);
  EXPECT_TRUE(sender) << error;
  Received r;
  r.status = ffmpeg.wait(pelora::testing::scaled(std::chrono::seconds(30)));
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') r.lines.push_back(line);
  if (r.status != 0) r.lines.push_back("ffmpeg: " + pelora::testing::read_file(log));
  return r;
}

// A framemd5 line: "stream, dts, pts, duration, size, hash".
std::string field(const std::string& line, int n) {
  std::istringstream in(line);
  std::string f;
  for (int i = 0; i <= n; ++i) std::getline(in, f, ',');
  return f.substr(f.find_first_not_of(' '));
}

TEST(PatternSender, FfmpegDecodesMovingPicturesOfTheChannelSizeAndTheToneBesideThem) {
  if (!pelora::testing::have_program("ffmpeg") || !pelora::testing::have_program("ss"))
    GTEST_SKIP() << "ffmpeg or ss missing";
  pelora::testing::TempDir dir;
  struct Case {
    PatternSettings settings;
    int picture_bytes;
  };
  for (const Case& c : {Case{{1280, 720, 25, true, true}, 1280 * 720 * 3 / 2},
                        Case{{160, 90, 25, true, false}, 160 * 90 * 3 / 2}}) {
    SCOPED_TRACE(std::to_string(c.settings.width) + "x" + std::to_string(c.settings.height) +
                 (c.settings.low_latency ? " low latency" : " default"));
    const Received video = receive(dir, pelora::testing::free_port_pair(), "video", 30, c.settings);
    ASSERT_EQ(video.status, 0) << (video.lines.empty() ? "" : video.lines.back());
    ASSERT_EQ(video.lines.size(), 30u);
    std::set<std::string> hashes;
    for (const auto& l : video.lines) {
      EXPECT_EQ(field(l, 4), std::to_string(c.picture_bytes)) << l;
      hashes.insert(field(l, 5));
    }
    EXPECT_EQ(hashes.size(), video.lines.size()) << "every picture differs from the others";
  }
  // Sound goes to the same port as the pictures; a receiver keeps the
  // payload type it was told of.
  const Received sound = receive(dir, pelora::testing::free_port_pair(), "audio", 20, {160, 90, 25, true, true});
  ASSERT_EQ(sound.status, 0) << (sound.lines.empty() ? "" : sound.lines.back());
  EXPECT_EQ(sound.lines.size(), 20u);
}

TEST(PatternSender, ARefusedStartSaysWhy) {
  std::string error;
  EXPECT_FALSE(PatternSender::start({8, 8, 25, false, true}, "127.0.0.1", 5000, error));
  EXPECT_NE(error.find("8x8"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(PatternSender::start({}, "not-an-address", 5000, error));
  EXPECT_NE(error.find("not-an-address"), std::string::npos) << error;
}

}  // namespace
}  // namespace pelora::vmpsim
