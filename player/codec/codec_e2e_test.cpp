// Real senders (ffmpeg, GStreamer) through the RTP assembler and the codec
// glue, checked against FFmpeg's own decode of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/testing/test_support.h"
#include "player/codec/codec_test_util.h"
#include "player/codec/rtp_jpeg.h"

using codec_test::Bytes;
using codec_test::Frame;
using codec_test::Picture;
using pelora::testing::TempDir;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFrames = 30;  // 1.2 s at 25 fps
constexpr int kGop = 10;

std::vector<std::string> Ffmpeg(const std::vector<std::string>& args) { return codec_test::FfmpegCommand(args); }

// An H.264 elementary stream (no B-frames, a key frame every kGop).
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

std::vector<Bytes> ReferenceY(const TempDir& dir, const std::string& input, const std::string& pix_fmt = "yuv420p",
                              const std::vector<std::string>& extra = {}) {
  auto ref = codec_test::ReferenceYPlanes(dir, input, kW, kH, pix_fmt, extra);
  EXPECT_FALSE(ref.empty());
  return ref;
}

std::vector<Bytes> SendRtp(const std::string& input, const std::vector<std::string>& extra = {}) {
  return codec_test::CaptureFfmpegRtp(input, extra);
}

bool IsAnnexB(const Bytes& f) { return f.size() > 4 && f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 1; }

// Decodes every frame and drains; pictures in output order.
std::vector<Picture> DecodeAll(const std::vector<Frame>& frames) {
  codec_test::Decoder dec;
  std::vector<Picture> pics;
  for (const auto& f : frames) {
    const uint32_t rc = dec.Decode(f, &pics);
    EXPECT_TRUE(rc == 0 || rc == CODE_ERR_H264_NO_PICTURE || rc == CODE_ERR_H265_NO_PICTURE) << rc;
  }
  dec.Drain(&pics);
  return pics;
}

void ExpectSamePictures(const std::vector<Picture>& pics, const std::vector<Bytes>& ref) {
  ASSERT_EQ(ref.size(), pics.size());
  for (size_t i = 0; i < pics.size(); ++i) {
    ASSERT_EQ(kW, pics[i].width) << i;
    ASSERT_EQ(kH, pics[i].height) << i;
    ASSERT_TRUE(pics[i].y == ref[i]) << "picture " << i << " differs";
  }
}

void ExpectKeyEveryGop(const std::vector<Frame>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(i % kGop == 0 ? 0u : 1u, frames[i].attr) << "frame " << i;
  }
}

}  // namespace

TEST(CodecEndToEnd, H264FromFfmpegRtpMatchesFfmpegDecode) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string es = MakeH264(dir);
  const auto ref = ReferenceY(dir, es);
  ASSERT_EQ(static_cast<size_t>(kFrames), ref.size());
  std::vector<uint32_t> codes;
  const auto frames = codec_test::AssembleAll(SendRtp(es), &codes);
  EXPECT_EQ(0, std::count(codes.begin(), codes.end(), RTP_ERR_LOSS));
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  for (const auto& f : frames) {
    EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_H264), f.type);
    EXPECT_TRUE(IsAnnexB(f.data));
  }
  ExpectKeyEveryGop(frames);
  ExpectSamePictures(DecodeAll(frames), ref);
}

TEST(CodecEndToEnd, H265FromFfmpegRtpPayloadType108MatchesFfmpegDecode) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string es = MakeH265(dir);
  const auto ref = ReferenceY(dir, es);
  ASSERT_EQ(static_cast<size_t>(kFrames), ref.size());
  const auto packets = SendRtp(es, {"-payload_type", "108"});
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(108, packets[0][1] & 0x7F);
  auto count_kind = [&](int kind) {
    return std::count_if(packets.begin(), packets.end(),
                         [&](const Bytes& p) { return p.size() > 13 && ((p[12] >> 1) & 0x3F) == kind; });
  };
  EXPECT_GT(count_kind(48), 0) << "the sender sent no aggregation packet";
  EXPECT_GT(count_kind(49), 0) << "the sender sent no fragmentation unit";
  const auto frames = codec_test::AssembleAll(packets);
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  for (const auto& f : frames) {
    EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_H265), f.type);
    EXPECT_TRUE(IsAnnexB(f.data));
  }
  // Key frames after the first are CRA pictures (open GOP): IRAP all the same.
  ExpectKeyEveryGop(frames);
  ExpectSamePictures(DecodeAll(frames), ref);
}

TEST(CodecEndToEnd, H264StapAFromGstreamerMatchesFfmpegDecode) {
  REQUIRE_PROGRAM("ffmpeg");
  REQUIRE_PROGRAM("gst-launch-1.0");
  TempDir dir;
  const std::string es = MakeH264(dir);
  const auto ref = ReferenceY(dir, es);
  const uint16_t port = pelora::testing::free_port(SOCK_DGRAM);
  const auto packets = codec_test::CaptureFrom(
      {"gst-launch-1.0", "-q", "filesrc", "location=" + es, "!", "h264parse", "!", "identity", "sleep-time=2000", "!",
       "rtph264pay",
       "aggregate-mode=zero-latency", "config-interval=-1", "mtu=1200", "!", "udpsink", "host=127.0.0.1",
       "port=" + std::to_string(port), "sync=false"},
      port);
  const size_t stap = std::count_if(packets.begin(), packets.end(), [](const Bytes& p) {
    return p.size() > 12 && (p[12] & 0x1F) == 24;
  });
  EXPECT_GE(stap, 3u) << "the sender aggregated nothing";
  const auto frames = codec_test::AssembleAll(packets);
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  ExpectKeyEveryGop(frames);
  ExpectSamePictures(DecodeAll(frames), ref);
}

namespace {

// JPEG pictures made by GStreamer, sent by rtpjpegpay (which always sends its
// tables in band, Q 255); FFmpeg decodes the originals (full range) and the
// luma goes to video range as the wrapper does. With `rewrite_q` the test
// relay turns the stream into one with Q below 128: the tables are dropped
// from the packets and the receiver must build them for Q itself.
void RunMjpeg(int rewrite_q) {
  REQUIRE_PROGRAM("ffmpeg");
  REQUIRE_PROGRAM("gst-launch-1.0");
  TempDir dir;
  const int quality = rewrite_q > 0 ? rewrite_q : 85;
  ASSERT_EQ(0, codec_test::Run({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=10", "pattern=smpte", "!",
                                "video/x-raw,width=" + std::to_string(kW) + ",height=" + std::to_string(kH) +
                                    ",format=I420,framerate=25/1",
                                "!", "jpegenc", "quality=" + std::to_string(quality), "!", "multifilesink",
                                "location=" + dir.file("f%02d.jpg")}));
  auto ref = ReferenceY(dir, dir.file("f%02d.jpg"), "yuvj420p");
  ASSERT_EQ(10u, ref.size());
  for (auto& y : ref) {
    for (auto& v : y) v = static_cast<uint8_t>(((v * 881 + 512) >> 10) + 16);
  }
  const uint16_t port = pelora::testing::free_port(SOCK_DGRAM);
  auto packets = codec_test::CaptureFrom(
      {"gst-launch-1.0", "-q", "multifilesrc", "location=" + dir.file("f%02d.jpg"), "index=0", "stop-index=9",
       "caps=image/jpeg,framerate=25/1", "!", "jpegparse", "!", "identity", "sleep-time=2000", "!", "rtpjpegpay", "mtu=1000", "!", "udpsink",
       "host=127.0.0.1", "port=" + std::to_string(port), "sync=false"},
      port);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(26, packets[0][1] & 0x7F);
  ASSERT_EQ(255, packets[0][12 + 5]);
  if (rewrite_q > 0) {
    unsigned char lqt[64], cqt[64];
    MakeTables(rewrite_q, lqt, cqt);
    for (auto& p : packets) {
      ASSERT_GT(p.size(), 12u + 8u);
      const uint32_t offset = (p[13] << 16) | (p[14] << 8) | p[15];
      p[12 + 5] = static_cast<uint8_t>(rewrite_q);
      if (offset != 0) continue;
      ASSERT_LT(p[12 + 4], 64) << "no restart header expected";
      const size_t qlen = (p[12 + 8 + 2] << 8) | p[12 + 8 + 3];
      ASSERT_EQ(128u, qlen);
      // The sender's tables are the ones the receiver will build for Q.
      EXPECT_EQ(0, memcmp(lqt, &p[12 + 8 + 4], 64));
      EXPECT_EQ(0, memcmp(cqt, &p[12 + 8 + 4 + 64], 64));
      p.erase(p.begin() + 12 + 8, p.begin() + 12 + 8 + 4 + static_cast<long>(qlen));
    }
  }
  const auto frames = codec_test::AssembleAll(packets);
  ASSERT_EQ(10u, frames.size());
  for (const auto& f : frames) {
    EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_MJPEG), f.type);
    EXPECT_EQ(0u, f.attr);
    ASSERT_GE(f.data.size(), 4u);
    EXPECT_EQ(0xFF, f.data[0]);
    EXPECT_EQ(0xD8, f.data[1]);
    EXPECT_EQ(0xD9, f.data.back());
  }
  ExpectSamePictures(DecodeAll(frames), ref);
}

}  // namespace

TEST(CodecEndToEnd, MjpegInBandTablesFromGstreamerMatchesFfmpegDecode) { RunMjpeg(0); }

// libjpeg scales its tables by quality exactly as RFC 2435 scales them by Q,
// so the tables rebuilt for Q 30 must be the sender's own.
TEST(CodecEndToEnd, MjpegQ30TablesRebuiltForQAsSent) { RunMjpeg(30); }

namespace {

void RunG711(const std::string& codec, int payload_type, uint32_t frame_type) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string wav = dir.file("a.wav");
  ASSERT_EQ(0, codec_test::Run(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-ac",
                                       "1", "-c:a", codec, "-f", "wav", wav})));
  const std::string ref_path = dir.file("ref.pcm");
  ASSERT_EQ(0, codec_test::Run(Ffmpeg({"-i", wav, "-f", "s16le", "-c:a", "pcm_s16le", ref_path})));
  const std::string ref = pelora::testing::read_file(ref_path);
  ASSERT_EQ(16000u, ref.size());
  const auto packets = SendRtp(wav);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(payload_type, packets[0][1] & 0x7F);
  const auto frames = codec_test::AssembleAll(packets);
  ASSERT_EQ(packets.size(), frames.size()) << "every audio packet is a frame";
  codec_test::Decoder dec;
  std::string pcm;
  for (const auto& f : frames) {
    EXPECT_EQ(frame_type, f.type);
    EXPECT_EQ(0u, f.attr);
    ASSERT_EQ(0u, dec.Decode(f, nullptr));
    const DECODED_FRAME_S& o = dec.out();
    EXPECT_EQ(8000u, o.ulSampleRate);
    EXPECT_EQ(1u, o.ulChannels);
    EXPECT_EQ(16u, o.ulBitsPerSample);
    EXPECT_EQ(static_cast<int32_t>(f.data.size() * 2), o.aiStride[0]);
    pcm.append(reinterpret_cast<const char*>(o.apucData[0]), static_cast<size_t>(o.aiStride[0]));
  }
  EXPECT_TRUE(pcm == ref) << "PCM differs from ffmpeg's decode";
}

}  // namespace

TEST(CodecEndToEnd, G711UlawFromFfmpegRtpMatchesFfmpegDecode) { RunG711("pcm_mulaw", 0, PLAYER_FRAME_G711U); }
TEST(CodecEndToEnd, G711AlawFromFfmpegRtpMatchesFfmpegDecode) { RunG711("pcm_alaw", 8, PLAYER_FRAME_G711A); }

// A lossy, reordering relay between sender and assembler: losses are reported,
// the receiver waits for the next key frame, and every picture decoded is
// exactly the one FFmpeg decodes for that time stamp.
TEST(CodecEndToEnd, LossyReorderingPathResumesAtNextKeyFrame) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string es = MakeH264(dir);
  const auto ref = ReferenceY(dir, es);
  const auto sent = SendRtp(es);
  ASSERT_GT(sent.size(), 60u);
  // Drop two packets in the first GOP, swap a pair in the second.
  std::vector<Bytes> relayed;
  const size_t third = sent.size() / 3;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i == 5 || i == 9) continue;
    if (i == third) {
      relayed.push_back(sent[i + 1]);
      relayed.push_back(sent[i]);
      ++i;
      continue;
    }
    relayed.push_back(sent[i]);
  }

  codec_test::Assembler as;
  codec_test::Decoder dec;
  std::vector<Frame> frames;
  std::vector<Picture> pics;
  bool key_wait = true;
  int losses = 0;
  for (const auto& p : relayed) {
    const uint32_t rc = as.Feed(p, &frames);
    if (rc == RTP_ERR_NOT_COMPLETE) continue;
    if (rc != 0) {
      ++losses;
      key_wait = true;
      continue;
    }
    const Frame& f = frames.back();
    if (key_wait) {
      if (f.attr != 0) continue;
      key_wait = false;
    }
    dec.Decode(f, &pics);
  }
  dec.Drain(&pics);
  EXPECT_GE(losses, 2);
  ASSERT_FALSE(frames.empty());
  const Bytes& first = sent.front();
  const uint32_t ts0 = (static_cast<uint32_t>(first[4]) << 24) | (first[5] << 16) | (first[6] << 8) | first[7];
  std::map<size_t, bool> seen;
  for (const auto& pic : pics) {
    const size_t idx = (pic.ts - ts0) / 3600;  // 90 kHz at 25 fps
    ASSERT_LT(idx, ref.size());
    EXPECT_TRUE(pic.y == ref[idx]) << "picture for frame " << idx << " differs";
    seen[idx] = true;
  }
  // The last GOP had no loss: all of it decodes.
  for (size_t i = 2 * kGop; i < static_cast<size_t>(kFrames); ++i) EXPECT_TRUE(seen.count(i)) << i;
}
