// Whole play ports fed by real senders (ffmpeg, GStreamer): what reaches the
// parsed-video, decoded-picture and decoded-audio callbacks is checked
// against FFmpeg's own decode of the same stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "player/core/com_report.h"
#include "player/core/player_decode.h"
#include "player/core/player_record.h"
#include "player/mp4/module_file.h"
#include "player/core/player_port_test_util.h"
#include "player/mp4/mp4_test_media.h"

using codec_test::Bytes;
using pelora::testing::TempDir;
using port_test::Sink;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFrames = 30;
constexpr int kGop = 10;

int QuietLog(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char*) { return 0; }

class PortDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SNPlayer_SetWriteLogCB(QuietLog);
    ASSERT_EQ(1, SNPlayer_Init());
  }
  void SetUp() override { ASSERT_EQ(1, SNPlayer_AllocPort(&port_)); }
  void TearDown() override { SNPlayer_FreePort(port_); }

  // A network port on a free UDP port, decoding without pacing (as the VMS
  // SDK runs its live ports).
  uint16_t OpenUdp() {
    const uint16_t local = pelora::testing::free_port_pair();
    EXPECT_EQ(1, SNPlayer_SetPacketBuffer(port_, 2000, 0));
    sink_.attach(port_);
    EXPECT_EQ(1, SNPlayer_OpenNetStream(port_, "127.0.0.1", local, "127.0.0.1", 0, SN_TRANSPORT_UDP));
    EXPECT_EQ(1, SNPlayer_StartPlay(port_, nullptr));
    EXPECT_EQ(1, SNPlayer_SetPictureFluency(port_, 0));
    return local;
  }
  // Runs a sender to its end and waits until the port has seen `frames`
  // parsed frames or audio bytes stop growing.
  void RunSender(const std::vector<std::string>& argv, size_t frames) {
    pelora::testing::Process p(argv);
    p.wait(std::chrono::seconds(60));
    pelora::testing::wait_until([&] { return sink_.parsed_count() >= frames; }, std::chrono::seconds(10));
    // The last pictures leave the decoder shortly after their frames.
    size_t last = 0;
    pelora::testing::wait_until(
        [&] {
          const size_t now = sink_.picture_count() + sink_.pcm_bytes();
          const bool still = now == last;
          last = now;
          return still;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(200));
  }

  std::string MakeH264(const TempDir& dir) {
    const std::string es = codec_test::MakeTestStream(dir, false, kW, kH, "1.2", kGop);
    EXPECT_FALSE(es.empty());
    return es;
  }
  std::string MakeH265(const TempDir& dir) {
    const std::string es = codec_test::MakeTestStream(dir, true, kW, kH, "1.2", kGop);
    EXPECT_FALSE(es.empty());
    return es;
  }
  std::vector<std::string> FfmpegRtp(const std::string& input, uint16_t to, const std::vector<std::string>& extra = {}) {
    return codec_test::FfmpegRtpCommand(input, to, extra);
  }

  // `paced_stamps`: the sender stamps frames 40 ms apart (GStreamer reading
  // a bare elementary stream has no times to give).
  void ExpectParsedVideo(uint32_t format, bool paced_stamps = true) {
    const auto parsed = sink_.parsed();
    ASSERT_EQ(static_cast<size_t>(kFrames), parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(format, parsed[i].format) << i;
      ASSERT_GT(parsed[i].data.size(), 4u);
      EXPECT_TRUE(parsed[i].data[0] == 0 && parsed[i].data[1] == 0 && parsed[i].data[2] == 0 && parsed[i].data[3] == 1)
          << "frame " << i << " is not Annex-B";
      EXPECT_EQ(i % kGop == 0 ? 0u : 1u, parsed[i].attr) << "frame " << i;
      if (paced_stamps && i > 0) {
        EXPECT_EQ(3600u, static_cast<uint32_t>(parsed[i].ts - parsed[i - 1].ts)) << i;
      }
    }
  }

  SN_PORT port_ = 0;
  Sink sink_;
  static inline std::atomic<int> parsed_count_{0};
};

TEST_F(PortDecode, H264FromFfmpegOnNetworkPort) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string es = MakeH264(dir);
  const auto ref = port_test::ReferenceY(dir, es, kW, kH);
  ASSERT_EQ(static_cast<size_t>(kFrames), ref.size());
  RunSender(FfmpegRtp(es, OpenUdp()), kFrames);
  ExpectParsedVideo(2);
  port_test::ExpectPicturesMatch(sink_.pictures(), ref, kW, kH);
  uint32_t fps = 0;
  EXPECT_EQ(1, SNPlayer_GetFrameRate(port_, &fps));
  EXPECT_EQ(25u, fps);
  EXPECT_EQ(1, SNPlayer_CloseNetStream(port_));
}

TEST_F(PortDecode, H265PayloadType108OnNetworkPort) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string es = MakeH265(dir);
  const auto ref = port_test::ReferenceY(dir, es, kW, kH);
  ASSERT_EQ(static_cast<size_t>(kFrames), ref.size());
  RunSender(FfmpegRtp(es, OpenUdp(), {"-payload_type", "108"}), kFrames);
  ExpectParsedVideo(4);
  port_test::ExpectPicturesMatch(sink_.pictures(), ref, kW, kH);
}

TEST_F(PortDecode, H264StapAFromGstreamerOnNetworkPort) {
  REQUIRE_PROGRAM("ffmpeg");
  REQUIRE_PROGRAM("gst-launch-1.0");
  TempDir dir;
  const std::string es = MakeH264(dir);
  const auto ref = port_test::ReferenceY(dir, es, kW, kH);
  const uint16_t to = OpenUdp();
  RunSender({"gst-launch-1.0", "-q", "filesrc", "location=" + es, "!", "h264parse", "!", "identity",
             "sleep-time=2000", "!", "rtph264pay", "aggregate-mode=zero-latency", "config-interval=-1", "mtu=1200",
             "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(to), "sync=false"},
            kFrames);
  ExpectParsedVideo(2, false);
  port_test::ExpectPicturesMatch(sink_.pictures(), ref, kW, kH);
}

TEST_F(PortDecode, MjpegFromGstreamerOnNetworkPort) {
  REQUIRE_PROGRAM("ffmpeg");
  REQUIRE_PROGRAM("gst-launch-1.0");
  TempDir dir;
  ASSERT_EQ(0, codec_test::Run({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=10", "pattern=smpte", "!",
                                "video/x-raw,width=320,height=240,format=I420,framerate=25/1", "!", "jpegenc",
                                "quality=85", "!", "multifilesink", "location=" + dir.file("f%02d.jpg")}));
  auto ref = port_test::ReferenceY(dir, dir.file("f%02d.jpg"), kW, kH, "yuvj420p");
  ASSERT_EQ(10u, ref.size());
  // Full-range luma to video range, as the JPEG wrapper hands it out.
  for (auto& y : ref)
    for (auto& v : y) v = static_cast<uint8_t>(((v * 881 + 512) >> 10) + 16);
  const uint16_t to = OpenUdp();
  RunSender({"gst-launch-1.0", "-q", "multifilesrc", "location=" + dir.file("f%02d.jpg"), "index=0", "stop-index=9",
             "caps=image/jpeg,framerate=25/1", "!", "jpegparse", "!", "identity", "sleep-time=2000", "!",
             "rtpjpegpay", "mtu=1000", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(to),
             "sync=false"},
            10);
  const auto parsed = sink_.parsed();
  ASSERT_EQ(10u, parsed.size());
  for (const auto& f : parsed) {
    EXPECT_EQ(3u, f.format);
    EXPECT_EQ(0xFF, f.data[0]);
    EXPECT_EQ(0xD8, f.data[1]);
  }
  port_test::ExpectPicturesMatch(sink_.pictures(), ref, kW, kH, 0);
}

TEST_F(PortDecode, G711FromFfmpegOnNetworkPort) {
  REQUIRE_PROGRAM("ffmpeg");
  struct Case {
    const char* codec;
    int payload_type;
  };
  for (const Case& c : {Case{"pcm_mulaw", 0}, Case{"pcm_alaw", 8}}) {
    SCOPED_TRACE(c.codec);
    TempDir dir;
    const std::string wav = dir.file("a.wav");
    ASSERT_EQ(0, codec_test::Run(port_test::Ffmpeg({"-f", "lavfi", "-i",
                                                    "sine=frequency=440:sample_rate=8000:duration=1", "-ac", "1",
                                                    "-c:a", c.codec, "-f", "wav", wav})));
    ASSERT_EQ(0, codec_test::Run(port_test::Ffmpeg({"-i", wav, "-f", "s16le", "-c:a", "pcm_s16le", dir.file("r.pcm")})));
    const std::string ref = pelora::testing::read_file(dir.file("r.pcm"));
    ASSERT_EQ(16000u, ref.size());
    Sink sink;
    SN_PORT port;
    ASSERT_EQ(1, SNPlayer_AllocPort(&port));
    const uint16_t to = pelora::testing::free_port_pair();
    sink.attach(port);
    ASSERT_EQ(1, SNPlayer_OpenNetStream(port, "127.0.0.1", to, "127.0.0.1", 0, SN_TRANSPORT_UDP));
    pelora::testing::Process p(FfmpegRtp(wav, to));
    p.wait(std::chrono::seconds(30));
    pelora::testing::wait_until([&] { return sink.pcm_bytes() >= ref.size(); }, std::chrono::seconds(10));
    SNPlayer_FreePort(port);
    EXPECT_TRUE(sink.pcm() == ref) << "PCM differs from ffmpeg's decode (" << sink.pcm_bytes() << " bytes)";
    for (uint32_t code : sink.rate_codes()) EXPECT_EQ(0u, code);
    EXPECT_EQ(0u, sink.parsed_count());
  }
}

// TS in this system's conventions fed to an input-stream port, as the RTSP
// client feeds "TS/TCP" streams.
TEST_F(PortDecode, TsOnInputStreamPort) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), false, kFrames, 25, kGop);
  ASSERT_FALSE(es.empty());
  const std::string es_path = dir.file("in.h264");
  {
    FILE* f = std::fopen(es_path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(es.data(), 1, es.size(), f);
    std::fclose(f);
  }
  const auto ref = port_test::ReferenceY(dir, es_path, kW, kH);
  ASSERT_EQ(static_cast<size_t>(kFrames), ref.size());
  const auto aus = pelora::mp4test::split_access_units(es, false);
  ASSERT_EQ(static_cast<size_t>(kFrames), aus.size());
  pelora::mp4test::TsWriter w;
  for (size_t i = 0; i < aus.size(); ++i) w.frame(aus[i].bytes, aus[i].key, 90000 + i * 3600);
  ASSERT_EQ(0u, w.out.size() % 188);

  // One packet at a time, and runs of 7 and 5 packets that cut across frames.
  for (size_t chunk : {size_t{188}, size_t{1316}, size_t{940}}) {
    SCOPED_TRACE(chunk);
    Sink sink;
    SN_PORT port;
    ASSERT_EQ(1, SNPlayer_AllocPort(&port));
    sink.attach(port);
    ASSERT_EQ(1, SNPlayer_OpenInputStream(port, nullptr, 0));
    ASSERT_EQ(1, SNPlayer_StartPlay(port, nullptr));
    ASSERT_EQ(1, SNPlayer_SetPictureFluency(port, 0));
    for (size_t off = 0; off < w.out.size(); off += chunk)
      ASSERT_EQ(1, SNPlayer_InputMediaData(port, &w.out[off], static_cast<uint32_t>(std::min(chunk, w.out.size() - off))));
    EXPECT_TRUE(pelora::testing::wait_until([&] { return sink.picture_count() + 1 >= static_cast<size_t>(kFrames); }));
    const auto parsed = sink.parsed();
    EXPECT_EQ(static_cast<size_t>(kFrames), parsed.size());
    for (size_t i = 0; i < parsed.size() && i < aus.size(); ++i) {
      EXPECT_EQ(2u, parsed[i].format);
      EXPECT_EQ(aus[i].key ? 0u : 1u, parsed[i].attr) << i;
      EXPECT_TRUE(parsed[i].data == aus[i].bytes) << "frame " << i;
    }
    port_test::ExpectPicturesMatch(sink.pictures(), ref, kW, kH);
    EXPECT_EQ(1, SNPlayer_CloseInputStream(port));
    SNPlayer_FreePort(port);
  }
}

// A relay between sender and port that drops two packets early on and swaps
// a pair later: the port counts the loss, waits for the next key frame and
// then decodes exactly what FFmpeg decodes.
TEST_F(PortDecode, LossyReorderingRelayResumesAtNextKeyFrame) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string es = MakeH264(dir);
  const auto ref = port_test::ReferenceY(dir, es, kW, kH);
  const uint16_t cap_port = pelora::testing::free_port_pair();
  const auto sent = codec_test::CaptureFrom(FfmpegRtp(es, cap_port), cap_port);
  ASSERT_GT(sent.size(), 60u);
  const uint16_t to = OpenUdp();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dst.sin_port = htons(to);
  auto send = [&](const Bytes& b) {
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
  };
  const size_t swap_at = sent.size() / 2;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i == 5 || i == 9) continue;
    if (i == swap_at) {
      send(sent[i + 1]);
      send(sent[i]);
      ++i;
    } else {
      send(sent[i]);
    }
    // Real time pacing, so the statistics windows turn over while it runs.
    if (sent[i][1] & 0x80) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  uint32_t total = 0, lost = 0;
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    SNPlayer_GetLostPacketRate(port_, &total, &lost);
    return lost > 0;
  }));
  EXPECT_GT(total, 0u);
  pelora::testing::wait_until([&] { return sink_.picture_count() >= static_cast<size_t>(kFrames - 2 * kGop - 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto pics = sink_.pictures();
  ASSERT_FALSE(pics.empty());
  // Each picture is FFmpeg's picture of a later frame than the one before.
  size_t next = 0;
  std::vector<size_t> where;
  for (const auto& p : pics) {
    while (next < ref.size() && !(p.y == ref[next])) ++next;
    ASSERT_LT(next, ref.size()) << "a picture matches no later reference picture";
    where.push_back(next++);
  }
  // The swap is put right by the reorder window: the last GOP decodes whole
  // (but for the picture the decoder still holds).
  for (size_t i = 2 * kGop; pelora::testing::keeps_real_time() && i + 1 < static_cast<size_t>(kFrames); ++i)
    EXPECT_NE(where.end(), std::find(where.begin(), where.end(), i)) << "frame " << i << " missing";
  // The damaged first GOP is not shown after the loss: frames 1..9 not all there.
  EXPECT_LT(std::count_if(where.begin(), where.end(), [](size_t i) { return i < static_cast<size_t>(kGop); }), kGop);
}

// Whole frames announced by frame headers ("RdHd"), H.264 and then H.265 on
// one input-stream port: the video decoder is replaced at the first H.265
// frame and both streams decode as FFmpeg decodes them.
TEST_F(PortDecode, FrameHeadersAndCodecSwitchOnInputStreamPort) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  std::vector<Bytes> ref;
  std::vector<std::pair<Bytes, PLAYER_FRAME_HEAD_S>> frames;
  for (bool hevc : {false, true}) {
    const auto es = pelora::mp4test::make_es(dir.path(), hevc, 10, 25, 5);
    ASSERT_FALSE(es.empty());
    const std::string path = dir.file(hevc ? "s.hevc" : "s.h264");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(es.data(), 1, es.size(), f);
    std::fclose(f);
    auto r = port_test::ReferenceY(dir, path, kW, kH);
    ASSERT_EQ(10u, r.size());
    ref.insert(ref.end(), r.begin(), r.end());
    uint64_t ts = 9000;
    for (const auto& au : pelora::mp4test::split_access_units(es, hevc)) {
      PLAYER_FRAME_HEAD_S h{};
      std::memcpy(h.magic, "RdHd", 4);
      h.frame_type = hevc ? PLAYER_FRAME_H265 : PLAYER_FRAME_H264;
      h.frame_attr = au.key ? 0 : 1;
      h.timestamp = ts += 3600;
      frames.emplace_back(au.bytes, h);
    }
  }
  ASSERT_EQ(20u, frames.size());
  sink_.attach(port_);
  ASSERT_EQ(1, SNPlayer_OpenInputStream(port_, nullptr, 0));
  ASSERT_EQ(1, SNPlayer_SetPictureFluency(port_, 0));
  for (const auto& [bytes, head] : frames) {
    ASSERT_EQ(1, SNPlayer_InputMediaData(port_, reinterpret_cast<const uint8_t*>(&head), sizeof head));
    ASSERT_EQ(1, SNPlayer_InputMediaData(port_, bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
  ASSERT_TRUE(pelora::testing::wait_until([&] { return sink_.parsed_count() == frames.size(); }));
  pelora::testing::wait_until([&] { return sink_.picture_count() >= 18; });
  const auto parsed = sink_.parsed();
  for (size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(i < 10 ? 2u : 4u, parsed[i].format) << i;
    EXPECT_EQ(frames[i].second.frame_attr, parsed[i].attr) << i;
    EXPECT_EQ(frames[i].second.timestamp, parsed[i].ts) << i;
  }
  // The H.264 decoder's last picture goes with it when H.265 starts.
  auto pics = sink_.pictures();
  ASSERT_GE(pics.size(), 18u);
  std::vector<Bytes> want(ref.begin(), ref.begin() + 9);
  want.insert(want.end(), ref.begin() + 10, ref.end());
  port_test::ExpectPicturesMatch(pics, want, kW, kH);
}

// A callback with continue flag 0 still sees its data; only the stages after
// it are skipped.
TEST_F(PortDecode, ContinueFlagsStopTheStagesAfterTheirCallback) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), false, 10, 25, 5);
  const auto aus = pelora::mp4test::split_access_units(es, false);
  ASSERT_EQ(10u, aus.size());
  struct Case {
    uint32_t parse_cont, picture_cont;
    size_t pictures;  // reaching the decoded-picture callback
    bool queued;      // reaching the render thread's ring
  };
  for (const Case& c : {Case{1, 1, 9, true}, Case{0, 1, 0, false}, Case{1, 0, 9, false}}) {
    SCOPED_TRACE(std::to_string(c.parse_cont) + "/" + std::to_string(c.picture_cont));
    Sink sink;
    SN_PORT port;
    ASSERT_EQ(1, SNPlayer_AllocPort(&port));
    ASSERT_EQ(1, SNPlayer_SetParseVideoDataCB(port, [](SN_PORT, SN_PARSE_VIDEO_DATA_S*, void* u, uint32_t) {
                   ++*static_cast<std::atomic<int>*>(u);
                   return 0;
                 }, c.parse_cont, &parsed_count_));
    parsed_count_ = 0;
    sink.attach(port, false, true, false, c.picture_cont);
    ASSERT_EQ(1, SNPlayer_OpenInputStream(port, nullptr, 0));
    ASSERT_EQ(1, SNPlayer_StartPlay(port, nullptr));
    ASSERT_EQ(1, SNPlayer_SetPictureFluency(port, 0));
    PLAYER_PORT_S* p = Player_GetPort(port);
    uint64_t ts = 0;
    for (const auto& au : aus) {
      PLAYER_FRAME_HEAD_S h{};
      std::memcpy(h.magic, "RdHd", 4);
      h.frame_type = PLAYER_FRAME_H264;
      h.frame_attr = au.key ? 0 : 1;
      h.timestamp = ts += 3600;
      ASSERT_EQ(1, SNPlayer_InputMediaData(port, reinterpret_cast<const uint8_t*>(&h), sizeof h));
      ASSERT_EQ(1, SNPlayer_InputMediaData(port, au.bytes.data(), static_cast<uint32_t>(au.bytes.size())));
    }
    ASSERT_TRUE(pelora::testing::wait_until([&] { return parsed_count_.load() == 10; }));
    pelora::testing::wait_until([&] { return sink.picture_count() >= c.pictures; }, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c.pictures, sink.picture_count());
    // The ring starts with an 800 x 600 placeholder; a queued picture is 320 wide.
    bool queued = false;
    // The decoder publishes each queued picture through the write index.
    (void)p->decoded_queue.write_index.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < p->decoded_queue.count; ++i) queued |= p->decoded_queue.entries[i].width == kW;
    EXPECT_EQ(c.queued, queued);
    SNPlayer_FreePort(port);
  }
}

TEST_F(PortDecode, StartPlayTwiceRunsOneRenderThread) {
  ASSERT_EQ(1, SNPlayer_OpenInputStream(port_, nullptr, 0));
  ASSERT_EQ(1, SNPlayer_StartPlay(port_, nullptr));
  PLAYER_PORT_S* p = Player_GetPort(port_);
  const pthread_t first = p->render_thread;
  ASSERT_EQ(1, SNPlayer_StartPlay(port_, nullptr));
  EXPECT_TRUE(pthread_equal(first, p->render_thread));
  EXPECT_EQ(1, SNPlayer_StopPlay(port_, nullptr));
  EXPECT_EQ(0, p->playing.load());
  EXPECT_FALSE(p->has_render_thread);
  // A live port before any stream time: 1.
  uint32_t secs;
  EXPECT_EQ(0, SNPlayer_GetPlayTime(port_, &secs));
  EXPECT_EQ(1u, SNPlayer_GetLastError());
}

std::mutex g_rec_mu;
std::string g_rec_text;
uint32_t g_rec_code = 0;
void OnRecordReport(uint32_t type, const uint8_t* msg) {
  if (type != 0) return;
  std::lock_guard<std::mutex> l(g_rec_mu);
  std::memcpy(&g_rec_code, msg + 4, 4);
  g_rec_text.assign(reinterpret_cast<const char*>(msg + 12), strnlen(reinterpret_cast<const char*>(msg + 12), 256));
}

// A network port recording what it receives (RTP) into an MP4 named with
// the stop time: every frame is in the renamed file.
TEST_F(PortDecode, NetworkPortRecordingNamedWithStopTime) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string es = MakeH264(dir);
  const uint16_t to = OpenUdp();
  tagFormatStreamInfo info{};
  info.enVideoId = MP4_ENC_VIDEO_H264;
  info.enAudioId = -1;
  info.ulPicWidth = kW;
  info.ulPicHeight = kH;
  info.ulVideoFameRate = 25;
  const std::string base = dir.file("cam1");
  ASSERT_EQ(0u, Player_StartRecord(port_, PLAYER_RECORD_MP4_STOP_TIME, base.c_str(), &info));
  Report_SetCallback(OnRecordReport);
  RunSender(FfmpegRtp(es, to), kFrames);
  EXPECT_EQ(1, SNPlayer_StopRecord(port_));
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    std::lock_guard<std::mutex> l(g_rec_mu);
    return !g_rec_text.empty();
  }));
  Report_SetCallback(nullptr);
  std::string name;
  {
    std::lock_guard<std::mutex> l(g_rec_mu);
    name = g_rec_text;
    EXPECT_EQ(268u, g_rec_code);
  }
  ASSERT_EQ(base.size() + 20, name.size()) << name;
  EXPECT_EQ(base + "_E", name.substr(0, base.size() + 2));
  EXPECT_EQ(".mp4", name.substr(name.size() - 4));
  FILE_PARSER_S fp{};
  ASSERT_EQ(0u, File_CreateFileParser(name.c_str(), &fp));
  int frames = 0;
  FILE_FRAME_S f{};
  while (File_ReadOneFrame(&fp, &f, FILE_CTRL_NORMAL) == 0) ++frames;
  File_DestroyFileParser(&fp);
  EXPECT_EQ(kFrames, frames);
}

// Random packets that look like RTP, TS, whole JPEGs and frame headers never
// crash a port or overrun its buffers, and a good stream after them decodes
// from its first key frame.
TEST_F(PortDecode, HostilePacketsThenAGoodStream) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  sink_.attach(port_);
  ASSERT_EQ(1, SNPlayer_OpenInputStream(port_, nullptr, 0));
  ASSERT_EQ(1, SNPlayer_SetPictureFluency(port_, 0));
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  Bytes pkt;
  for (int i = 0; i < 3000; ++i) {
    pkt.resize(1 + rnd() % 3000);
    for (auto& b : pkt) b = static_cast<uint8_t>(rnd());
    switch (i % 5) {
      case 0: pkt[0] = 0x80 | (pkt[0] & 0x3F); break;                      // RTP v2, any flags
      case 1:  // RTP v2 with the H.264 or H.265 payload type
        pkt[0] = 0x80;
        if (pkt.size() > 1) pkt[1] = static_cast<uint8_t>(96 + (i & 1) * 12);
        break;
      case 2: pkt.resize(188 * (1 + rnd() % 4)); pkt[0] = 0x47; break;      // TS
      case 3: pkt.resize(std::max<size_t>(pkt.size(), 2)); pkt[0] = 0xFF; pkt[1] = 0xD8; break;  // whole JPEG
      default: {                                                             // frame header, then a body
        PLAYER_FRAME_HEAD_S h{};
        std::memcpy(h.magic, "RdHd", 4);
        h.frame_type = rnd() % 10;
        h.frame_attr = rnd() % 2;
        ASSERT_EQ(1, SNPlayer_InputMediaData(port_, reinterpret_cast<uint8_t*>(&h), sizeof h));
      }
    }
    ASSERT_EQ(1, SNPlayer_InputMediaData(port_, pkt.data(), static_cast<uint32_t>(pkt.size())));
  }
  // Then a good TS stream.
  const auto es = pelora::mp4test::make_es(dir.path(), false, kFrames, 25, kGop);
  const auto aus = pelora::mp4test::split_access_units(es, false);
  pelora::mp4test::TsWriter w;
  for (size_t i = 0; i < aus.size(); ++i) w.frame(aus[i].bytes, aus[i].key, 90000 + i * 3600);
  const size_t before = sink_.picture_count();
  for (size_t off = 0; off < w.out.size(); off += 188) ASSERT_EQ(1, SNPlayer_InputMediaData(port_, &w.out[off], 188));
  EXPECT_TRUE(pelora::testing::wait_until([&] { return sink_.picture_count() >= before + kFrames - 2; }));
  EXPECT_EQ(1, SNPlayer_CloseInputStream(port_));
}

// --------------------------------------------------------------- pacing

TEST_F(PortDecode, SleepAdjustTable) {
  const struct {
    uint32_t n;
    int32_t adjust;
  } table[] = {{0, 3}, {1, 1}, {2, 1}, {3, 0}, {4, -3}, {8, -3}, {9, -6}, {10, -6}, {11, -10}, {12, -10}, {13, -16}, {500, -16}};
  for (const auto& t : table) EXPECT_EQ(t.adjust, Player_GetSleepAdjust(t.n)) << t.n;
}

TEST_F(PortDecode, RenderTargetFollowsIntervalAndBufferedFrames) {
  PLAYER_PORT_S* p = Player_GetPort(port_);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(0u, QUEUE_InitPacketBuffer(&p->packet_queue, 2048, 1000));
  // A packet ending a video frame (H.264, marker set) counts as one buffered frame.
  Bytes end_of_frame = {0x80, 0x80 | 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x65, 0x88};
  const struct {
    int32_t interval;
    uint32_t buffered;
    int32_t target;
  } table[] = {{25, 0, 28}, {25, 13, 9}, {40, 3, 40}, {40, 1, 41}, {100, 0, 63}, {100, 5, 57}};
  for (const auto& t : table) {
    while (p->packet_queue.frame_count.load() > t.buffered) {
      uint8_t* d;
      uint32_t n;
      QUEUE_GetPacket(&p->packet_queue, &d, &n);
    }
    while (p->packet_queue.frame_count.load() < t.buffered)
      ASSERT_EQ(0u, QUEUE_AddPacket(end_of_frame.data(), static_cast<uint32_t>(end_of_frame.size()), &p->packet_queue));
    p->stat.frame_interval.store(t.interval);
    EXPECT_EQ(t.target, Player_RenderTarget(p)) << t.interval << " ms, " << t.buffered << " buffered";
  }
  QUEUE_DestroyPacketBuffer(&p->packet_queue);
}

TEST_F(PortDecode, FrameRateFromTimeStamps) {
  PLAYER_PORT_S* p = Player_GetPort(port_);
  auto feed = [&](uint64_t ts) {
    p->cur_frame.timestamp = ts;
    Player_UpdateFrameRate(p);
  };
  feed(1000);
  EXPECT_EQ(40, p->stat.frame_interval.load());  // first stamp only remembered
  feed(1000 + 2250);                              // 25 ms
  EXPECT_EQ(25, p->stat.frame_interval.load());
  EXPECT_EQ(40, p->stat.frame_rate.load());
  feed(1000 + 2250);  // repeated stamp: unchanged
  EXPECT_EQ(40, p->stat.frame_rate.load());
  feed(1000 + 2250 + 90 * 5000);  // a 5 s jump keeps the rate
  EXPECT_EQ(25, p->stat.frame_interval.load());
  EXPECT_EQ(40, p->stat.frame_rate.load());
  feed(1000 + 2250 + 90 * 5000 + 40);  // under 1 ms: 40 ms assumed
  EXPECT_EQ(40, p->stat.frame_interval.load());
}

// The decode pacing waits the frame interval plus the buffer correction on
// the port's clock.
TEST_F(PortDecode, DecodePacingWaitsOnTheClock) {
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  PLAYER_PORT_S* p = Player_GetPort(port_);
  p->stat.frame_interval.store(40);
  p->running.store(1);
  timeval now;
  WQP_GetTimeOfDay(&now, nullptr);
  p->pace_sec = now.tv_sec;
  p->pace_ms = static_cast<int32_t>(now.tv_usec);
  clock.advance(10);
  std::atomic<bool> done{false};
  std::thread t([&] {
    Player_DecodeSleepProc(p);  // 40 - 10 + 3 (nothing buffered) = 33 ms
    done = true;
  });
  clock.advance(32);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  clock.advance(1);
  // On a loaded machine the thread may measure its wait a moment before it
  // starts waiting, after the clock moved on: its wake-up then lies up to the
  // 32 ms moved since, so time moves on by that much once more (in one step:
  // a step at a time, each waited out, took minutes under ThreadSanitizer).
  // It never woke early.
  bool woke = pelora::testing::wait_until([&] { return done.load(); }, std::chrono::seconds(2));
  if (!woke) {
    clock.advance(32);
    woke = pelora::testing::wait_until([&] { return done.load(); }, std::chrono::seconds(2));
  }
  EXPECT_TRUE(woke);
  if (!woke) clock.advance(60 * 1000);  // let the thread end either way
  t.join();
  p->running.store(0);
  EXPECT_EQ(33, Player_DecodeSleepMs(40, 10, 0));
  EXPECT_EQ(-25, Player_DecodeSleepMs(40, 49, 13));
}

}  // namespace
