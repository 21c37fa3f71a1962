// The repackaging formats against real peers: H.264 over RTP from ffmpeg
// through the converters into TS that ffprobe, ffmpeg and tshark read
// cleanly; our TS back through our demuxer; frames through program stream
// over RTP and back, the program stream read by ffprobe; ffmpeg's own TS
// refused by the demuxer with its codes.
#include <gtest/gtest.h>
#include <string.h>

#include <set>

#include "common/testing/test_support.h"
#include "devsdk/src/pkt/drv_convert.h"
#include "devsdk/src/pkt/test/pkt_test_util.h"
#include "devsdk/src/pkt/ts_demux.h"

namespace pelora::devsdk::pkt::test {
namespace {

namespace pt = pelora::testing;

// testsrc through libx264, baseline (no reordering), a key frame every 10
// pictures, SPS and PPS in front of every key frame, sent to us over RTP.
// Single NAL units: packetisation mode 0 with packets large enough for a
// whole picture, so each picture is one NAL unit with its own time. Else
// mode 1: FU-A for large units, STAP-A for the parameter sets.
std::vector<Bytes> H264OverRtp(int frames, bool single_nal_units) {
  std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v",
                                std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                "-profile:v", "baseline", "-g", "10", "-crf", "30", "-bsf:v",
                                "dump_extra=freq=keyframe"};
  if (single_nal_units) {
    a.push_back("-rtpflags");
    a.push_back("h264_mode0");
  }
  a.push_back("-f");
  a.push_back("rtp");
  return CaptureRtp(a, single_nal_units ? 7000 : 500);
}

bool Have(const char* program) {
  if (pt::have_program(program)) return true;
  ADD_FAILURE() << program << " is not installed (scripts/deps installs it)";
  return false;
}

struct Converted {
  Bytes ts;
  std::vector<Frame> frames;  // the same packets through RTP -> frames
  int refused = 0;
};

// The RTP packets through (RTP -> TS) and, beside it, (RTP -> frames).
Converted Convert(const std::vector<Bytes>& rtp) {
  Converted c;
  DRV_CONVERT_S* to_ts = nullptr;
  DRV_CONVERT_S* to_frames = nullptr;
  EXPECT_EQ(DRV_ConvertPktInit(&to_ts, DRV_KIND_RTP, DRV_KIND_TS), 0u);
  EXPECT_EQ(DRV_ConvertPktInit(&to_frames, DRV_KIND_RTP, DRV_KIND_FRAME), 0u);
  Bytes buf(100000);
  Joiner joiner;
  for (const Bytes& p : rtp) {
    uint8_t* out = nullptr;
    uint32_t n = 0;
    const uint32_t rc = to_ts->pfnConvert(to_ts, p.data(), static_cast<uint32_t>(p.size()), &out, &n);
    if (rc == 0 && out != nullptr) c.ts.insert(c.ts.end(), out, out + n);
    if (rc != 0) c.refused++;
    out = buf.data();
    n = static_cast<uint32_t>(buf.size());
    if (to_frames->pfnConvert(to_frames, p.data(), static_cast<uint32_t>(p.size()), &out, &n) == 0 && out) {
      joiner.Add(out, n);
    }
  }
  c.frames = joiner.frames;
  DRV_ConvertPktUnInit(to_ts);
  DRV_ConvertPktUnInit(to_frames);
  return c;
}

// Our TS through our demuxer, one packet per call into a caller's buffer.
std::vector<Frame> Demux(const Bytes& ts) {
  DRV_CONVERT_S* c = nullptr;
  EXPECT_EQ(DRV_ConvertPktInit(&c, DRV_KIND_TS, DRV_KIND_FRAME), 0u);
  Bytes buf(100000);
  Joiner joiner;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    uint8_t* out = buf.data();
    uint32_t n = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(c->pfnConvert(c, ts.data() + i, 188, &out, &n), 0u) << "packet " << i / 188;
    if (out != nullptr) joiner.Add(out, n);
  }
  DRV_ConvertPktUnInit(c);
  return joiner.frames;
}

void ExpectSameFrames(const std::vector<Frame>& got, const std::vector<Frame>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(got[i].data, want[i].data);
    EXPECT_EQ(got[i].head.u16Flags & (SDK_FRAME_FLAG_TYPE_MASK | SDK_FRAME_FLAG_LAST | SDK_FRAME_FLAG_FIRST),
              want[i].head.u16Flags & (SDK_FRAME_FLAG_TYPE_MASK | SDK_FRAME_FLAG_LAST | SDK_FRAME_FLAG_FIRST));
    EXPECT_EQ(got[i].head.u32Dts, want[i].head.u32Dts);
    EXPECT_EQ(got[i].head.u32Pts, want[i].head.u32Pts);
    EXPECT_EQ(got[i].head.u32FrameNo, want[i].head.u32FrameNo);
    EXPECT_EQ(got[i].head.u8Codec, want[i].head.u8Codec);
  }
}

// tshark's MPEG-TS dissector: packets with a continuity error or a section
// whose CRC does not check, and the number of sections it verified.
void Tshark(const std::string& file, std::string* errors, int* verified) {
  std::string out;
  ASSERT_EQ(pt::run({"tshark", "-o", "mpeg_sect.verify_crc:TRUE", "-r", file, "-T", "fields", "-e", "frame.number",
                     "-e", "mpeg_sect.crc.status", "-e", "mp2t.cc.drop"},
                    &out),
            0);
  *verified = 0;
  errors->clear();
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    const std::string line = out.substr(pos, eol - pos);
    pos = eol + 1;
    const size_t t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    const size_t t2 = line.find('\t', t1 + 1);
    const std::string crc = line.substr(t1 + 1, t2 - t1 - 1);
    const std::string drop = t2 == std::string::npos ? "" : line.substr(t2 + 1);
    if (crc == "1") ++*verified;
    if (crc == "0" || !drop.empty()) *errors += line + "\n";
  }
}

TEST(PktE2e, FfmpegRtpBecomesTsThatPlaysAndComesBackTheSame) {
  if (!Have("ffmpeg") || !Have("ffprobe") || !Have("tshark")) return;
  const std::vector<Bytes> rtp = H264OverRtp(50, true);
  ASSERT_GT(rtp.size(), 50u);
  const Converted c = Convert(rtp);
  ASSERT_FALSE(c.ts.empty());
  EXPECT_EQ(c.refused, 0) << "SPS first: nothing to wait for";
  pt::TempDir dir;
  const std::string file = dir.file("out.ts");
  ASSERT_TRUE(WriteFile(file, c.ts));

  // One H.264 stream on PID 0x65 in a program whose PMT is on 0x62 and lists the private entry.
  std::string probe;
  ASSERT_EQ(pt::run({"ffprobe", "-v", "error", "-show_entries",
                     "program=pmt_pid,pcr_pid:stream=index,id,codec_name,codec_type,width,height", "-of", "compact",
                     file},
                    &probe),
            0);
  EXPECT_NE(probe.find("pmt_pid=98"), std::string::npos) << probe;
  EXPECT_NE(probe.find("pcr_pid=101"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=h264|codec_type=video|width=320|height=240|id=0x65"), std::string::npos) << probe;
  size_t videos = 0;
  for (size_t p = probe.find("codec_type=video"); p != std::string::npos; p = probe.find("codec_type=video", p + 1)) {
    ++videos;
  }
  EXPECT_EQ(videos, 2u) << "one stream, listed once in the program and once in the file:\n" << probe;
  std::string pmt_dump;
  ASSERT_EQ(pt::run({"tshark", "-r", file, "-Y", "mpeg_pmt", "-T", "fields", "-e", "mpeg_pmt.stream.type", "-e",
                     "mpeg_pmt.stream.elementary_pid"},
                    &pmt_dump),
            0);
  EXPECT_NE(pmt_dump.find("0xa4"), std::string::npos) << pmt_dump;

  // ffmpeg decodes it without a word.
  std::string decode;
  EXPECT_EQ(pt::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, &decode, true), 0);
  EXPECT_EQ(decode, "");

  // tshark: no continuity error, every PAT and PMT CRC checks.
  std::string errors;
  int verified = 0;
  Tshark(file, &errors, &verified);
  EXPECT_EQ(errors, "");
  EXPECT_GE(verified, 10) << "PAT and PMT before each of the five key frames";

  // Our demuxer gives back the frames the RTP converter made, byte for byte.
  ExpectSameFrames(Demux(c.ts), c.frames);
}

TEST(PktE2e, FragmentedUnitsFromFfmpegRoundTripThroughTs) {
  if (!Have("ffmpeg") || !Have("tshark")) return;
  // Packetisation mode 1: FU-A for large units, STAP-A (which the converter refuses) for the parameter sets.
  const std::vector<Bytes> rtp = H264OverRtp(30, false);
  ASSERT_GT(rtp.size(), 30u);
  size_t fua = 0;
  for (const Bytes& p : rtp) fua += p.size() > 12 && (p[12] & 0x1F) == 28;
  EXPECT_GT(fua, 10u);
  const Converted c = Convert(rtp);
  EXPECT_GT(c.refused, 0);
  ASSERT_GE(c.frames.size(), 20u);
  pt::TempDir dir;
  const std::string file = dir.file("fua.ts");
  ASSERT_TRUE(WriteFile(file, c.ts));
  std::string errors;
  int verified = 0;
  Tshark(file, &errors, &verified);
  EXPECT_EQ(errors, "");
  EXPECT_GE(verified, 2);
  ExpectSameFrames(Demux(c.ts), c.frames);
}

TEST(PktE2e, FramesThroughProgramStreamOverRtpAndBack) {
  if (!Have("ffmpeg") || !Have("ffprobe")) return;
  const std::vector<Bytes> rtp = H264OverRtp(40, true);
  const Converted c = Convert(rtp);
  ASSERT_GE(c.frames.size(), 40u);

  DRV_CONVERT_S* pack = nullptr;
  DRV_CONVERT_S* unpack = nullptr;
  ASSERT_EQ(DRV_ConvertPktInit(&pack, DRV_KIND_FRAME, DRV_KIND_RTP_PS), 0u);
  ASSERT_EQ(DRV_ConvertPktInit(&unpack, DRV_KIND_RTP_PS, DRV_KIND_FRAME), 0u);
  Bytes ps;
  Bytes buf(100000);
  Joiner joiner;
  uint16_t seq = 0;
  for (const Frame& f : c.frames) {
    const Bytes in = MakeFrame(f.head, f.data);
    uint8_t* out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(pack->pfnConvert(pack, in.data(), static_cast<uint32_t>(in.size()), &out, &n), 0u);
    for (const Bytes& p : SplitPsPackets(out, n)) {
      EXPECT_LE(p.size(), 1420u);
      EXPECT_EQ((p[2] << 8) | p[3], ++seq);
      ps.insert(ps.end(), p.begin() + 12, p.end());
      uint8_t* fo = buf.data();
      uint32_t fl = static_cast<uint32_t>(buf.size());
      ASSERT_EQ(unpack->pfnConvert(unpack, p.data(), static_cast<uint32_t>(p.size()), &fo, &fl), 0u);
      if (fo != nullptr) joiner.Add(fo, fl);
    }
  }
  DRV_ConvertPktUnInit(pack);
  DRV_ConvertPktUnInit(unpack);
  // Every frame but the last (which no later pack header closed) comes back.
  ASSERT_EQ(joiner.frames.size(), c.frames.size() - 1);
  for (size_t i = 0; i < joiner.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(joiner.frames[i].data, c.frames[i].data);
    EXPECT_EQ(joiner.frames[i].head.u16Flags & SDK_FRAME_FLAG_TYPE_MASK,
              c.frames[i].head.u16Flags & SDK_FRAME_FLAG_TYPE_MASK);
    EXPECT_EQ(joiner.frames[i].head.u32Dts, c.frames[i].head.u32Dts);
  }

  pt::TempDir dir;
  const std::string file = dir.file("out.ps");
  ASSERT_TRUE(WriteFile(file, ps));
  std::string probe;
  ASSERT_EQ(pt::run({"ffprobe", "-v", "error", "-f", "mpeg", "-show_entries", "stream=id,codec_name,width,height",
                     "-of", "compact", file},
                    &probe),
            0);
  EXPECT_NE(probe.find("codec_name=h264|width=320|height=240|id=0x1e0"), std::string::npos) << probe;
  std::string decode;
  EXPECT_EQ(pt::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "mpeg", "-i", file, "-f", "null", "-"}, &decode, true),
            0);
  EXPECT_EQ(decode, "");
}

TEST(PktE2e, FfmpegsOwnTsIsRefusedWithItsCodes) {
  if (!Have("ffmpeg")) return;
  pt::TempDir dir;
  const std::string file = dir.file("ffmpeg.ts");
  ASSERT_EQ(pt::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                     "lavfi", "-i", "sine=frequency=800:sample_rate=8000", "-t", "2", "-pix_fmt", "yuv420p", "-c:v",
                     "libx264", "-c:a", "pcm_alaw", "-f", "mpegts", "-y", file}),
            0);
  const std::string data = pt::read_file(file);
  ASSERT_GT(data.size(), 188u * 20);
  // Fed the way a TS-over-UDP receiver would: seven packets at a time, then one at a time.
  for (size_t chunk : {188u * 7, 188u}) {
    SCOPED_TRACE(chunk);
    DRV_CONVERT_S* c = nullptr;
    ASSERT_EQ(DRV_ConvertPktInit(&c, DRV_KIND_TS, DRV_KIND_FRAME), 0u);
    std::set<uint32_t> codes;
    Bytes buf(100000);
    for (size_t i = 0; i + chunk <= data.size(); i += chunk) {
      for (bool own : {true, false}) {
        uint8_t* out = own ? buf.data() : nullptr;
        uint32_t n = own ? static_cast<uint32_t>(buf.size()) : 0;
        const uint32_t rc = c->pfnConvert(c, reinterpret_cast<const uint8_t*>(data.data()) + i,
                                          static_cast<uint32_t>(chunk), &out, &n);
        codes.insert(rc);
        if (rc == 0 && out != nullptr) {
          SDK_FRAME_HEAD_S h;
          memcpy(&h, out, sizeof(h));
          EXPECT_EQ(h.u16Len + SDK_FRAME_HEAD_LEN, n);
        }
      }
    }
    DRV_ConvertPktUnInit(c);
    // Its service table has a PID the demuxer does not know, and its packets
    // without adaptation fields or priority bits break the frame conventions.
    EXPECT_TRUE(codes.count(6912)) << "unknown PID";
    for (uint32_t rc : codes) EXPECT_TRUE(rc == 0 || rc == 3 || rc == 6912 || rc == 6915 || rc == 6916) << rc;
  }
}

}  // namespace
}  // namespace pelora::devsdk::pkt::test
