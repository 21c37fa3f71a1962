// JPEG header rebuild, G.711, the H.265 SPS reader, the codec wrappers and
// the codec glue, with golden data written from the standards and FFmpeg's
// own decode as reference where pictures are involved.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "common/testing/test_support.h"
#include "player/codec/codec_test_util.h"
#include "player/codec/g711.h"
#include "player/codec/h264_dec.h"
#include "player/codec/h265_sps.h"
#include "player/codec/jpeg_dec.h"
#include "player/codec/module_code.h"
#include "player/codec/rtp_jpeg.h"

using codec_test::Bytes;
using pelora::testing::TempDir;

namespace {

// Runs ffmpeg with the quiet, non-interactive, overwriting flags of FfmpegCommand and returns its
// exit status, 0 on success.
int Ffmpeg(const std::vector<std::string>& args) { return codec_test::Run(codec_test::FfmpegCommand(args)); }

Bytes ReadBytes(const std::string& path) {
  const std::string s = pelora::testing::read_file(path);
  return Bytes(s.begin(), s.end());
}

}  // namespace

// ---- RTP/JPEG header rebuild ----

TEST(JpegHeader, TablesScaleByQuality) {
  unsigned char l[64], c[64];
  // Quality 50 maps to scale 200 - 2 * 50 = 100, so each entry is (base * 100 + 50) / 100, the
  // base table itself. Only the first entries and the last are checked.
  MakeTables(50, l, c);  // scale 100: Annex K in zig-zag order
  const unsigned char luma_zz[16] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40};
  const unsigned char chroma_zz[8] = {17, 18, 18, 24, 21, 24, 47, 26};
  EXPECT_EQ(0, memcmp(l, luma_zz, 16));
  EXPECT_EQ(0, memcmp(c, chroma_zz, 8));
  EXPECT_EQ(99, l[63]);
  EXPECT_EQ(99, c[63]);
  // Quality 0 is raised to 1, below 50 the scale is 5000 / q: luma (16 * 5000 + 50) / 100 = 800
  // and chroma (99 * 5000 + 50) / 100 = 4950 both clamp to 255.
  MakeTables(0, l, c);  // as 1: scale 5000
  EXPECT_EQ(255, l[0]);
  EXPECT_EQ(255, c[63]);
  MakeTables(100, l, c);  // as 99: scale 2, (16 * 2 + 50) / 100 = 0 -> 1
  EXPECT_EQ(1, l[0]);
  EXPECT_EQ(2, c[63]);
  // Below 50, scale 5000 / 25 = 200: (16 * 200 + 50) / 100 = 32 and (99 * 200 + 50) / 100 = 198,
  // so neither bound applies.
  MakeTables(25, l, c);  // scale 200
  EXPECT_EQ(32, l[0]);
  EXPECT_EQ(198, c[63]);
}

TEST(JpegHeader, LayoutOfTheRebuiltHeader) {
  unsigned char l[64], c[64], h[RTP_JPEG_MAX_HEADER_LEN];
  MakeTables(50, l, c);
  // Segment by segment: SOI 2 and APP0 JFIF 18 end at 20; two DQT of 69 bytes end at 89 and 158;
  // SOF0 19 ends at 177; four DHT of 33, 183, 33 and 183 bytes end at 210, 393, 426 and 609; SOS
  // 14 ends at 623.
  ASSERT_EQ(623, MakeHeaders(h, 1, 640, 480, l, c, 0));
  EXPECT_EQ(Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}), Bytes(h, h + 11));
  EXPECT_EQ(Bytes({0xFF, 0xDB, 0x00, 0x43, 0x00}), Bytes(h + 20, h + 25));
  EXPECT_EQ(0, memcmp(h + 25, l, 64));
  EXPECT_EQ(Bytes({0xFF, 0xDB, 0x00, 0x43, 0x01}), Bytes(h + 89, h + 94));
  // SOF0: 8-bit precision, height 0x01E0 = 480, width 0x0280 = 640, three components; luma samples
  // 0x22 with table 0, both chroma components 0x11 with table 1.
  EXPECT_EQ(Bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01,
                   0x03, 0x11, 0x01}),
            Bytes(h + 158, h + 177));
  // The DHT class/id byte after the length: 0x00 luma DC, 0x10 luma AC, 0x01 chroma DC, 0x11
  // chroma AC.
  EXPECT_EQ(Bytes({0xFF, 0xC4, 0x00, 0x1F, 0x00}), Bytes(h + 177, h + 182));
  EXPECT_EQ(Bytes({0xFF, 0xC4, 0x00, 0xB5, 0x10}), Bytes(h + 210, h + 215));
  EXPECT_EQ(Bytes({0xFF, 0xC4, 0x00, 0x1F, 0x01}), Bytes(h + 393, h + 398));
  EXPECT_EQ(Bytes({0xFF, 0xC4, 0x00, 0xB5, 0x11}), Bytes(h + 426, h + 431));
  EXPECT_EQ(Bytes({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}),
            Bytes(h + 609, h + 623));
  // Type 0 changes only the luma sampling byte (offset 11 into SOF0) from 0x22 to 0x21; the length
  // stays 623.
  ASSERT_EQ(623, MakeHeaders(h, 0, 640, 480, l, c, 0));
  EXPECT_EQ(0x21, h[158 + 11]);
  // Only the low 16 bits of the restart interval count.
  EXPECT_EQ(623, MakeHeaders(h, 1, 640, 480, l, c, 0x10000));
  // Low 16 bits 0x0020 are non-zero, so a 6-byte DRI segment goes in front of SOF0 at 158 and the
  // total grows from 623 to 629.
  ASSERT_EQ(629, MakeHeaders(h, 1, 640, 480, l, c, 0x10020));
  EXPECT_EQ(Bytes({0xFF, 0xDD, 0x00, 0x04, 0x00, 0x20, 0xFF, 0xC0}), Bytes(h + 158, h + 166));
  // A null output buffer gives length 0.
  EXPECT_EQ(0, MakeHeaders(nullptr, 1, 640, 480, l, c, 0));
}

// ---- G.711 ----

TEST(G711, GoldenSamplesAndArguments) {
  const unsigned char a[] = {0xD5, 0x55, 0x2A, 0xAA};
  short out[4];
  // Starts at 99 so the check below proves the decoder writes the count.
  uint32_t n = 99;
  ASSERT_EQ(0, G711Decoder(a, 4, out, &n, G711_LAW_ALAW));
  // The count is in bytes of output: four samples of two bytes.
  EXPECT_EQ(8u, n);
  EXPECT_EQ(8, out[0]);
  EXPECT_EQ(-8, out[1]);
  EXPECT_EQ(-32256, out[2]);
  EXPECT_EQ(32256, out[3]);
  const unsigned char u[] = {0xFF, 0x7F, 0x00, 0x80};
  ASSERT_EQ(0, G711Decoder(u, 4, out, &n, G711_LAW_ULAW));
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(0, out[1]);
  EXPECT_EQ(-32124, out[2]);
  EXPECT_EQ(32124, out[3]);
  // An unknown law gives -2 and still resets the count to 0.
  EXPECT_EQ(-2, G711Decoder(u, 4, out, &n, 2));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(-1, G711Decoder(nullptr, 4, out, &n, 0));
  EXPECT_EQ(-1, G711Decoder(u, 4, nullptr, &n, 0));
  EXPECT_EQ(-1, G711Decoder(u, 4, out, nullptr, 0));
  // A negative input length gives -4, a code of its own, apart from the -1 for null pointers.
  EXPECT_EQ(-4, G711Decoder(u, -1, out, &n, 0));
}

// All 256 code values go through ffmpeg's mulaw and alaw decoders; the 512-byte s16le output is
// compared byte for byte with the shorts in host order, which matches on little-endian machines.
TEST(G711, EveryCodeMatchesFfmpeg) {
  TempDir dir;
  Bytes codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  FILE* f = fopen(dir.file("codes.raw").c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(codes.data(), 1, codes.size(), f);
  fclose(f);
  for (auto [fmt, law] : {std::pair<std::string, int>{"mulaw", G711_LAW_ULAW}, {"alaw", G711_LAW_ALAW}}) {
    const std::string out = dir.file(fmt + ".pcm");
    ASSERT_EQ(0, Ffmpeg({"-f", fmt, "-ar", "8000", "-ac", "1", "-i", dir.file("codes.raw"), "-f", "s16le", "-c:a",
                         "pcm_s16le", out}));
    const std::string ref = pelora::testing::read_file(out);
    ASSERT_EQ(512u, ref.size());
    std::vector<short> pcm(256);
    uint32_t n = 0;
    ASSERT_EQ(0, G711Decoder(codes.data(), 256, pcm.data(), &n, law));
    EXPECT_EQ(0, memcmp(ref.data(), pcm.data(), 512)) << fmt;
  }
}

// ---- H.265 SPS reader ----

namespace {

// Writes bits most significant first. `used` counts bits filled in the last byte; starting at 8
// makes the first bit open a new byte. Put(5, 3) on an empty writer gives 0xA0.
struct BitWriter {
  Bytes out;
  int used = 8;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      out.back() = static_cast<uint8_t>(out.back() | (((v >> i) & 1) << (7 - used)));
      ++used;
    }
  }
  // Exp-Golomb ue(v): for v = 3, x = 4, bits = 2, so two zeros then 100 in three bits, "00100".
  void Ue(uint32_t v) {
    const uint32_t x = v + 1;
    int bits = 0;
    while ((x >> bits) > 1) ++bits;
    Put(0, bits);
    Put(x, bits + 1);
  }
};

// Defaults describe a 1920x1080, 4:2:0, 8-bit stream with one sub-layer and no cropping.
struct SpsFields {
  uint32_t sub_layers_minus1 = 0;
  uint32_t chroma = 1;
  uint32_t width = 1920, height = 1080;
  bool conformance = false;
  uint32_t luma_minus8 = 0, chroma_minus8 = 0;
};

// An SPS NAL unit (Annex B, emulation prevention applied) followed by an IDR slice.
Bytes AccessUnit(const SpsFields& s) {
  BitWriter w;
  // VPS id, max_sub_layers_minus1 and temporal id nesting, then profile_tier_level: profile space,
  // tier, profile idc, 32 compatibility flags, four source flags 1011 and 44 reserved bits (32 +
  // 12).
  w.Put(0, 4);
  w.Put(s.sub_layers_minus1, 3);
  w.Put(1, 1);
  w.Put(0, 2);
  w.Put(0, 1);
  w.Put(1, 5);  // Main
  w.Put(0x60000000, 32);
  w.Put(0xB, 4);
  w.Put(0, 32);
  w.Put(0, 12);
  w.Put(123, 8);  // level 4.1
  // For each extra sub-layer both the profile and the level present flags are set; with any
  // sub-layers the flags are padded with 2 zero bits per slot up to eight.
  for (uint32_t i = 0; i < s.sub_layers_minus1; ++i) w.Put(3, 2);  // profile and level present
  if (s.sub_layers_minus1 > 0) {
    for (uint32_t i = s.sub_layers_minus1; i < 8; ++i) w.Put(0, 2);
  }
  for (uint32_t i = 0; i < s.sub_layers_minus1; ++i) {
    // Each present sub-layer gets an 88-bit profile (8 + 32 + 4 + 32 + 12) and an 8-bit level.
    w.Put(0x01, 8);
    w.Put(0xFFFFFFFF, 32);
    w.Put(0xF, 4);
    w.Put(0, 32);
    w.Put(0, 12);
    w.Put(0x5A, 8);
  }
  w.Ue(0);
  w.Ue(s.chroma);
  // Only 4:4:4 carries separate_colour_plane_flag.
  if (s.chroma == 3) w.Put(0, 1);
  w.Ue(s.width);
  w.Ue(s.height);
  w.Put(s.conformance ? 1 : 0, 1);
  if (s.conformance) {
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    // Bottom offset 4 in chroma units is 8 luma rows for 4:2:0, so 1088 coded lines crop to 1080.
    w.Ue(4);
  }
  w.Ue(s.luma_minus8);
  w.Ue(s.chroma_minus8);
  w.Put(0, 24);  // zeros that need emulation prevention
  w.Put(1, 1);
  // Four-byte start code and a two-byte NAL header whose type is (0x42 >> 1) & 0x3F = 33, an SPS.
  Bytes au = {0, 0, 0, 1, 0x42, 0x01};
  int zeros = 0;
  for (uint8_t b : w.out) {
    // After two zero bytes, any byte of 0 to 3 gets a 03 inserted in front and the zero run
    // restarts, as the H.265 byte stream requires.
    if (zeros >= 2 && b <= 3) {
      au.push_back(3);
      zeros = 0;
    }
    au.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  // A second NAL behind a three-byte start code, type (0x26 >> 1) & 0x3F = 19, an IDR slice.
  const Bytes idr = {0, 0, 1, 0x26, 0x01, 0xAF, 0x00, 0x11, 0x22};
  au.insert(au.end(), idr.begin(), idr.end());
  return au;
}

// Clears the reader so no earlier field leaks into a case, then returns the parser's own result.
int Parse(const Bytes& au, BITS_READER_S* r) {
  memset(r, 0, sizeof(*r));
  return H265_ParseSPS(au.data(), static_cast<uint32_t>(au.size()), r);
}

}  // namespace

TEST(H265Sps, FieldsOfHandBuiltSequenceParameterSets) {
  struct Case {
    SpsFields f;
    int result;
  };
  SpsFields base;
  SpsFields ten_bit = base;
  ten_bit.luma_minus8 = 2;
  SpsFields layers = base;
  layers.sub_layers_minus1 = 2;
  SpsFields yuv444 = base;
  yuv444.chroma = 3;
  yuv444.width = 1280;
  yuv444.height = 720;
  SpsFields cropped = base;
  cropped.height = 1088;
  cropped.conformance = true;
  SpsFields both_ten = base;
  both_ten.luma_minus8 = both_ten.chroma_minus8 = 2;
  // Only ten_bit, with luma and chroma depths that differ, expects 0; the size, profile and level
  // are still checked for it.
  const Case cases[] = {{base, 1}, {ten_bit, 0}, {layers, 1}, {yuv444, 1}, {cropped, 1}, {both_ten, 1}};
  for (const auto& c : cases) {
    BITS_READER_S r;
    EXPECT_EQ(c.result, Parse(AccessUnit(c.f), &r));
    EXPECT_EQ(static_cast<int32_t>(c.f.width), r.iWidth);
    EXPECT_EQ(static_cast<int32_t>(c.f.height), r.iHeight);  // the coded size, not the cropped one
    EXPECT_EQ(1, r.iProfileIdc);
    EXPECT_EQ(123, r.iLevelIdc);
  }
}

TEST(H265Sps, NoSpsSliceFirstAndShortInput) {
  BITS_READER_S r;
  // A slice NAL first, with a bare SPS header and no body at the very end.
  const Bytes slice_first = {0, 0, 1, 0x26, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 1, 0x42, 1};
  EXPECT_EQ(0, Parse(slice_first, &r));
  const Bytes none(40, 0x55);
  EXPECT_EQ(0, Parse(none, &r));
  Bytes au = AccessUnit(SpsFields{});
  // 19 bytes cut the SPS inside profile_tier_level.
  au.resize(19);
  EXPECT_EQ(0, Parse(au, &r));
}

TEST(H265Sps, EmulationPreventionBytes) {
  const unsigned char a[] = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x03};
  BITS_READER_S r;
  memset(&r, 0, sizeof r);
  r.pucData = a;
  // uiSize counts raw bytes, the 03 among them: four bytes hold only three data bytes.
  r.uiSize = 4;
  EXPECT_EQ(0u, BITS_ReadByte(&r));
  EXPECT_EQ(0u, BITS_ReadByte(&r));
  EXPECT_EQ(1u, BITS_ReadByte(&r));  // the 03 was skipped
  EXPECT_EQ(0u, BITS_ReadByte(&r));  // past the end
  memset(&r, 0, sizeof r);
  r.pucData = a + 4;
  r.uiSize = 4;
  EXPECT_EQ(0u, BITS_ReadByte(&r));
  EXPECT_EQ(0u, BITS_ReadByte(&r));
  EXPECT_EQ(0u, BITS_ReadByte(&r));
  EXPECT_EQ(3u, BITS_ReadByte(&r));  // a run of three: the 03 is data
  // A run of zero bits longer than any ue(v) stops instead of overflowing.
  const unsigned char zeros[8] = {};
  memset(&r, 0, sizeof r);
  r.pucData = zeros;
  r.uiSize = 8;
  // Eight zero bytes give 64 leading zero bits, and the reader returns all ones.
  EXPECT_EQ(0xFFFFFFFFu, BITS_ReadUE(&r));
}

TEST(H265Sps, StreamFromLibx265) {
  TempDir dir;
  const std::string es = dir.file("a.hevc");
  ASSERT_EQ(0, Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "1", "-c:v", "libx265",
                       "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", "-f", "hevc",
                       es}));
  const Bytes au = ReadBytes(es);
  BITS_READER_S r;
  ASSERT_EQ(1, Parse(au, &r));
  // The coded size: libx265 codes 1080 lines as 1088 with a conformance window.
  EXPECT_EQ(1920, r.iWidth);
  EXPECT_EQ(1088, r.iHeight);
  EXPECT_EQ(1, r.iProfileIdc);
}

// ---- H.264 wrapper ----

namespace {

// Counts the entries of /proc/self/task that do not start with a dot, one per thread; 0 if the
// directory cannot be opened.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

Bytes MakeH264Stream(const TempDir& dir, const std::string& size) {
  const std::string es = dir.file("a.h264");
  // EXPECT rather than ASSERT, since gtest's ASSERT needs a void function; a failed run returns
  // whatever was read.
  EXPECT_EQ(0, Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "3", "-c:v",
                       "libx264", "-preset", "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", es}));
  return ReadBytes(es);
}

// NAL units of an Annex B stream, each with its start code.
std::vector<Bytes> Nals(const Bytes& es) {
  std::vector<size_t> starts;
  // The loop needs a byte after the 00 00 01, the NAL header. A zero in front makes a four-byte
  // start code part of the unit; `i += 2` resumes after the 01.
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<Bytes> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    out.emplace_back(es.begin() + starts[k], es.begin() + end);
  }
  return out;
}

}  // namespace

TEST(H264Wrapper, FrameThreadCount) {
  // Some runtimes (ThreadSanitizer) add a helper thread of their own at the
  // process's first thread start: let that happen before counting.
  std::thread([] {}).join();
  // Asking for 0 threads is expected to start 2, asking for 4 starts 4.
  for (auto [asked, expected] : {std::pair<uint32_t, size_t>{0, 2}, {4, 4}}) {
    const size_t before = ThreadCount();
    H264_DEC_HANDLE_S* h = dec_h264_init(asked);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(before + expected, ThreadCount()) << asked;
    EXPECT_EQ(0, dec_h264_destroy(h));
  }
  EXPECT_EQ(H264_DEC_ERR_PARAM, dec_h264_destroy(nullptr));
}

TEST(H264Wrapper, ParameterSetsAloneGiveNoPicture) {
  TempDir dir;
  const auto nals = Nals(MakeH264Stream(dir, "160x120"));
  ASSERT_GE(nals.size(), 3u);
  Bytes sps_pps;
  for (const auto& n : nals) {
    // The header follows a three-byte start code at 3, a four-byte one at 4; its low 5 bits are
    // the type: 7 SPS, 8 PPS, 5 IDR slice.
    const uint8_t t = n[n[2] == 1 ? 3 : 4] & 0x1F;
    if (t == 7 || t == 8) sps_pps.insert(sps_pps.end(), n.begin(), n.end());
  }
  H264_DEC_HANDLE_S* h = dec_h264_init(1);
  ASSERT_NE(nullptr, h);
  H264_DEC_IO_S io{};
  H264_PICTURE_S pic{};
  io.pucData = sps_pps.data();
  io.uiLen = static_cast<uint32_t>(sps_pps.size());
  // Parameter sets alone are accepted, with -1 for the picture state and no new picture.
  EXPECT_GE(dec_h264_main(h, &io, &pic), 0);
  EXPECT_EQ(-1, io.iPicState);
  EXPECT_EQ(0, io.iNewPic);
  // The parameter sets are kept for the slices that follow.
  Bytes slices;
  for (const auto& n : nals) {
    const uint8_t t = n[n[2] == 1 ? 3 : 4] & 0x1F;
    if (t == 5) slices.insert(slices.end(), n.begin(), n.end());
  }
  ASSERT_FALSE(slices.empty());
  io.pucData = slices.data();
  io.uiLen = static_cast<uint32_t>(slices.size());
  // The whole IDR input is consumed and a 160x120 picture comes out.
  EXPECT_EQ(static_cast<int>(slices.size()), dec_h264_main(h, &io, &pic));
  EXPECT_EQ(1, io.iPicState);
  EXPECT_EQ(160, io.iWidth);
  EXPECT_EQ(120, io.iHeight);
  EXPECT_EQ(H264_DEC_ERR_PARAM, dec_h264_main(nullptr, &io, &pic));
  EXPECT_EQ(H264_DEC_ERR_PARAM, dec_h264_main(h, nullptr, &pic));
  EXPECT_EQ(H264_DEC_ERR_PARAM, dec_h264_main(h, &io, nullptr));
  dec_h264_destroy(h);
  // Global init and exit return their argument and set and clear the global flag.
  EXPECT_EQ(7, dec_h264_global_init(7));
  EXPECT_EQ(1, dec_h264_global_flag());
  EXPECT_EQ(3, dec_h264_global_exit(3));
  EXPECT_EQ(0, dec_h264_global_flag());
}

// ---- MJPEG wrapper ----

namespace {

struct Jpeg {
  Bytes file;
  Bytes y, u, v;  // FFmpeg's decode in the JPEG's own (full-range) format
  // cw and ch are the chroma plane size of the pixel format.
  int w, h, cw, ch;
};

Jpeg MakeJpeg(const TempDir& dir, int w, int h, const std::string& pix_fmt) {
  Jpeg j{};
  j.w = w;
  j.h = h;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string path = dir.file(pix_fmt + size + ".jpg");
  EXPECT_EQ(0, Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=1", "-frames:v", "1", "-pix_fmt",
                       pix_fmt, "-c:v", "mjpeg", "-q:v", "3", path}));
  const std::string raw = dir.file(pix_fmt + size + ".yuv");
  EXPECT_EQ(0, Ffmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", pix_fmt, raw}));
  j.file = ReadBytes(path);
  const Bytes r = ReadBytes(raw);
  // 4:4:4 keeps full chroma width, 4:2:2 and 4:2:0 halve it; only 4:2:0 halves the height. 640x480
  // 4:2:2 gives 320x480.
  j.cw = pix_fmt == "yuvj444p" ? w : w / 2;
  j.ch = pix_fmt == "yuvj420p" ? h / 2 : h;
  const size_t ys = static_cast<size_t>(w) * h, cs = static_cast<size_t>(j.cw) * j.ch;
  EXPECT_EQ(ys + 2 * cs, r.size());
  // The planes are split only when the size matches, so a failed ffmpeg run leaves them empty
  // rather than reading past the data.
  if (r.size() == ys + 2 * cs) {
    j.y.assign(r.begin(), r.begin() + ys);
    j.u.assign(r.begin() + ys, r.begin() + ys + cs);
    j.v.assign(r.begin() + ys + cs, r.end());
  }
  return j;
}

}  // namespace

TEST(JpegWrapper, SubsamplingsBecome420WithVideoRangeLuma) {
  TempDir dir;
  for (const std::string fmt : {"yuvj420p", "yuvj422p", "yuvj444p"}) {
    const Jpeg j = MakeJpeg(dir, 640, 480, fmt);
    DSP_JPEG_HANDLE_S* h = DSP_JpegDecInit();
    ASSERT_NE(nullptr, h);
    DSP_JPEG_PICTURE_S pic{};
    // A last argument of 1 decodes without planes and reports the size, which the following checks
    // read.
    ASSERT_EQ(0, DSP_JpegDecode(h, j.file.data(), static_cast<uint32_t>(j.file.size()), &pic, 1));
    EXPECT_EQ(640u, pic.ulWidth);
    EXPECT_EQ(480u, pic.ulHeight);
    Bytes buf(640 * 480 * 3 / 2);
    pic.apucPlane[0] = buf.data();
    pic.apucPlane[1] = buf.data() + 640 * 480;
    // U follows the 640 * 480 luma bytes and V the 320 * 240 U bytes after it.
    pic.apucPlane[2] = buf.data() + 640 * 480 * 5 / 4;
    pic.aulStride[0] = 640;
    ASSERT_EQ(0, DSP_JpegDecode(h, j.file.data(), static_cast<uint32_t>(j.file.size()), &pic, 0)) << fmt;
    EXPECT_EQ(640u, pic.aulStride[0]);
    EXPECT_EQ(320u, pic.aulStride[1]);
    EXPECT_EQ(320u, pic.aulStride[2]);
    for (size_t i = 0; i < j.y.size(); ++i) {
      // Full range to video range: 0 gives 16 and 255 gives (255 * 881 + 512) >> 10 = 219, plus 16
      // = 235.
      ASSERT_EQ(((j.y[i] * 881 + 512) >> 10) + 16, buf[i]) << fmt << " luma " << i;
    }
    // Chroma: every second row of 4:2:2, every second sample of every second row of 4:4:4.
    const int xstep = j.cw / 320, ystep = j.ch / 240;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const size_t src = static_cast<size_t>(y * ystep) * j.cw + static_cast<size_t>(x * xstep);
        ASSERT_EQ(j.u[src], pic.apucPlane[1][y * 320 + x]) << fmt << " U " << x << "," << y;
        ASSERT_EQ(j.v[src], pic.apucPlane[2][y * 320 + x]) << fmt << " V " << x << "," << y;
      }
    }
    EXPECT_EQ(0, DSP_JpegDecDestroy(h));
  }
}

TEST(JpegWrapper, ArgumentsAndSmallBuffers) {
  TempDir dir;
  const Jpeg j = MakeJpeg(dir, 64, 48, "yuvj420p");
  DSP_JPEG_HANDLE_S* h = DSP_JpegDecInit();
  ASSERT_NE(nullptr, h);
  DSP_JPEG_PICTURE_S pic{};
  const auto len = static_cast<uint32_t>(j.file.size());
  EXPECT_EQ(DSP_JPEG_ERR_PARAM, DSP_JpegDecode(nullptr, j.file.data(), len, &pic, 0));
  EXPECT_EQ(DSP_JPEG_ERR_PARAM, DSP_JpegDecode(h, nullptr, len, &pic, 0));
  EXPECT_EQ(DSP_JPEG_ERR_PARAM, DSP_JpegDecode(h, j.file.data(), len, nullptr, 0));
  EXPECT_EQ(DSP_JPEG_ERR_PARAM, DSP_JpegDecode(h, j.file.data(), len, &pic, 0));  // no planes
  Bytes buf(64 * 48 * 3 / 2);
  pic.apucPlane[0] = buf.data();
  pic.apucPlane[1] = buf.data() + 64 * 48;
  pic.apucPlane[2] = buf.data() + 64 * 48 * 5 / 4;
  // ulHeight is an input here, the height the planes can hold, as the next check shows.
  pic.aulStride[0] = 32;  // below the width
  pic.ulHeight = 48;
  EXPECT_EQ(DSP_JPEG_ERR_PARAM, DSP_JpegDecode(h, j.file.data(), len, &pic, 0));
  pic.aulStride[0] = 64;
  pic.ulHeight = 47;  // below the height
  EXPECT_EQ(DSP_JPEG_ERR_PARAM, DSP_JpegDecode(h, j.file.data(), len, &pic, 0));
  pic.ulHeight = 48;
  EXPECT_EQ(0, DSP_JpegDecode(h, j.file.data(), len, &pic, 0));
  // A wider stride is kept, and the rows are where it puts them.
  Bytes wide(80 * 48 + 64 * 48 / 2);
  DSP_JPEG_PICTURE_S padded{};
  padded.apucPlane[0] = wide.data();
  padded.apucPlane[1] = wide.data() + 80 * 48;
  padded.apucPlane[2] = wide.data() + 80 * 48 + 64 * 48 / 4;
  padded.aulStride[0] = 80;
  padded.ulHeight = 48;
  ASSERT_EQ(0, DSP_JpegDecode(h, j.file.data(), len, &padded, 0));
  EXPECT_EQ(80u, padded.aulStride[0]);
  for (size_t y = 0; y < 48; ++y) {
    ASSERT_EQ(0, memcmp(&buf[y * 64], &wide[y * 80], 64)) << "row " << y;
  }
  // Truncated and non-JPEG input.
  EXPECT_EQ(DSP_JPEG_ERR_DECODE, DSP_JpegDecode(h, j.file.data(), 20, &pic, 1));
  const Bytes junk(100, 0x5A);
  EXPECT_EQ(DSP_JPEG_ERR_DECODE, DSP_JpegDecode(h, junk.data(), 100, &pic, 1));
  EXPECT_EQ(DSP_JPEG_ERR_DECODE, DSP_JpegDecode(h, junk.data(), 100, &pic, 0));
  EXPECT_EQ(0, DSP_JpegDecDestroy(h));
  EXPECT_EQ(DSP_JPEG_ERR_PARAM, DSP_JpegDecDestroy(nullptr));
}

TEST(JpegWrapper, LumaToVideoRange) {
  // 3 x 3: the odd last row and column stay as they are.
  unsigned char px[9] = {0, 255, 7, 128, 64, 7, 7, 7, 7};
  // Converts in place, the same buffer given as source and destination.
  ASSERT_EQ(0, DSP_JpegLumaToVideoRange(px, 3, 3, 3, px, 3));
  EXPECT_EQ(16, px[0]);
  EXPECT_EQ(235, px[1]);
  EXPECT_EQ(126, px[3]);  // (128 * 881 + 512) >> 10 = 110
  // (64 * 881 + 512) >> 10 = 55, plus 16.
  EXPECT_EQ(71, px[4]);
  EXPECT_EQ(7, px[2]);
  EXPECT_EQ(7, px[8]);
  EXPECT_EQ(DSP_JPEG_ERR_NULL, DSP_JpegLumaToVideoRange(nullptr, 2, 2, 2, px, 2));
  EXPECT_EQ(DSP_JPEG_ERR_NULL, DSP_JpegLumaToVideoRange(px, 2, 2, 2, nullptr, 2));
}

// ---- Codec glue ----

TEST(CodecGlue, CreationResultsByFrameType) {
  struct Case {
    int32_t type;
    uint32_t rc;
  };
  // Types 1, 2 and 7 expect 7; 6, 9 and -3 expect 2; the others create with no frame at all.
  const Case cases[] = {{1, 7}, {2, 7}, {7, 7}, {6, 2}, {9, 2}, {-3, 2}, {0, 0}, {5, 0}, {3, 0}, {4, 0}, {8, 0}};
  for (const auto& c : cases) {
    CODEC_S codec;
    memset(&codec, 0, sizeof codec);
    EXPECT_EQ(c.rc, CODE_CreateCode(CODE_MODE_DECODE, c.type, nullptr, &codec)) << c.type;
    // A failed creation leaves -1 in the frame type.
    EXPECT_EQ(c.rc == 0 ? c.type : -1, codec.lFrameType) << c.type;
    CODE_DestroyCode(&codec);
    EXPECT_EQ(CODE_FRAME_TYPE_EMPTY, codec.lFrameType);
    EXPECT_EQ(nullptr, codec.pDecoder);
  }
  CODEC_S codec;
  memset(&codec, 0, sizeof codec);
  // Mode 0 is refused as a parameter error.
  EXPECT_EQ(CODE_ERR_PARAM, CODE_CreateCode(0, 3, nullptr, &codec));
  DECODED_FRAME_S out{};
  CODE_FRAME_S frame{nullptr, 0, 0};
  CODE_DestroyCode(&codec);
  // After destroy the record is empty, and decoding it is a parameter error.
  EXPECT_EQ(CODE_ERR_PARAM, CODE_Decoder(&codec, &frame, &out));  // empty record
}

TEST(CodecGlue, G711FramesAndTheirLimit) {
  codec_test::Decoder dec;
  codec_test::Frame f;
  f.type = PLAYER_FRAME_G711A;
  f.data.assign(160, 0xD5);
  ASSERT_EQ(0u, dec.Decode(f, nullptr));
  // 160 A-law bytes become 160 samples of 2 bytes, so a 320-byte stride; 0xD5 decodes to 8 as in
  // the golden test.
  EXPECT_EQ(320, dec.out().aiStride[0]);
  EXPECT_EQ(8000u, dec.out().ulSampleRate);
  EXPECT_EQ(8, reinterpret_cast<short*>(dec.out().apucData[0])[159]);
  f.data.assign(1500, 0xD5);
  EXPECT_EQ(0u, dec.Decode(f, nullptr));
  EXPECT_EQ(3000, dec.out().aiStride[0]);
  f.data.assign(1501, 0xD5);
  // 1500 input bytes is the largest frame accepted; one more is a decode error.
  EXPECT_EQ(CODE_ERR_DECODE, dec.Decode(f, nullptr));
}

TEST(CodecGlue, MjpegPictureBufferFollowsThePictureSize) {
  TempDir dir;
  const Jpeg small = MakeJpeg(dir, 64, 48, "yuvj420p");
  const Jpeg large = MakeJpeg(dir, 128, 96, "yuvj422p");
  codec_test::Decoder dec;
  codec_test::Frame f;
  f.type = PLAYER_FRAME_MJPEG;
  std::vector<codec_test::Picture> pics;
  f.data = small.file;
  ASSERT_EQ(0u, dec.Decode(f, &pics));
  const unsigned char* first = dec.out().apucData[0];
  ASSERT_EQ(0u, dec.Decode(f, &pics));
  // A second picture of the same size reuses the output buffer.
  EXPECT_EQ(first, dec.out().apucData[0]);  // same size: same buffer
  f.data = large.file;
  ASSERT_EQ(0u, dec.Decode(f, &pics));
  EXPECT_EQ(128u, dec.codec().ulJpegWidth);
  EXPECT_EQ(96u, dec.codec().ulJpegHeight);
  EXPECT_EQ(128, dec.out().iWidth);
  EXPECT_EQ(96, dec.out().iHeight);
  // The 4:2:2 input comes out as 4:2:0, so chroma stride is 128 / 2.
  EXPECT_EQ(64, dec.out().aiStride[1]);
  ASSERT_EQ(3u, pics.size());
  for (size_t i = 0; i < large.y.size(); ++i) {
    // pics[2] is the large picture; its luma matches ffmpeg's decode through the same video-range
    // mapping.
    ASSERT_EQ(((large.y[i] * 881 + 512) >> 10) + 16, pics[2].y[i]) << i;
  }
  f.data.assign(50, 0x11);
  EXPECT_EQ(CODE_ERR_DECODE, dec.Decode(f, &pics));
}

// A decoder sized from a small stream's SPS meets a larger stream: the frame
// fails with 1, the decoder is re-created from the new SPS, and the larger
// stream decodes from its next key frame on.
TEST(CodecGlue, H265DecoderGrowsWithThePicture) {
  TempDir dir;
  auto make = [&](const std::string& size, const std::string& name) {
    const std::string es = dir.file(name);
    EXPECT_EQ(0, Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "2", "-c:v",
                         "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:bframes=0:keyint=1",
                         "-pix_fmt", "yuv420p", "-f", "hevc", es}));
    return ReadBytes(es);
  };
  const Bytes small = make("160x120", "s.hevc");
  const Bytes large = make("320x240", "l.hevc");
  // Each stream's frames are single access units (all key frames); split at each VPS.
  auto units = [](const Bytes& es) {
    std::vector<Bytes> out;
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 < es.size(); ++i) {
      if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && ((es[i + 4] >> 1) & 0x3F) == 32) {
        at.push_back(i);
      }
    }
    for (size_t k = 0; k < at.size(); ++k) out.emplace_back(es.begin() + at[k], es.begin() + (k + 1 < at.size() ? at[k + 1] : es.size()));
    return out;
  };
  const auto su = units(small), lu = units(large);
  ASSERT_EQ(2u, su.size());
  ASSERT_EQ(2u, lu.size());
  codec_test::Decoder dec;
  std::vector<codec_test::Picture> pics;
  codec_test::Frame f;
  f.type = PLAYER_FRAME_H265;
  for (const auto& u : su) {
    f.data = u;
    const uint32_t rc = dec.Decode(f, &pics);
    EXPECT_TRUE(rc == 0 || rc == CODE_ERR_H265_NO_PICTURE) << rc;
  }
  ASSERT_FALSE(pics.empty());
  EXPECT_EQ(160, pics[0].width);
  f.data = lu[0];
  // The failure leaves the slot's type at H.265, so codec_test::Decoder does not destroy and
  // re-create it for the frames that follow.
  EXPECT_EQ(CODE_ERR_H265, dec.Decode(f, &pics));  // too large for a 160 decoder
  EXPECT_EQ(static_cast<int64_t>(PLAYER_FRAME_H265), dec.codec().lFrameType);
  pics.clear();
  for (const auto& u : lu) {
    f.data = u;
    const uint32_t rc = dec.Decode(f, &pics);
    EXPECT_TRUE(rc == 0 || rc == CODE_ERR_H265_NO_PICTURE) << rc;
  }
  // Pictures still held by the frame threads come out here; exactly two are expected in all.
  dec.Drain(&pics);
  ASSERT_EQ(2u, pics.size());
  EXPECT_EQ(320, pics[0].width);
  EXPECT_EQ(240, pics[1].height);
}

// Random bytes into the SPS reader and the JPEG header pass stay in bounds.
TEST(CodecInputs, RandomBytesStayInBounds) {
  uint32_t state = 99;
  // A fixed-seed linear congruential generator, so every run feeds the same bytes; each value is
  // bits 16 to 23 of the state.
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  const Bytes au = AccessUnit(SpsFields{});
  DSP_JPEG_HANDLE_S* h = DSP_JpegDecInit();
  ASSERT_NE(nullptr, h);
  for (int i = 0; i < 5000; ++i) {
    Bytes b = au;
    // The length runs from 20 to 20 + min(255, size - 1), so the unit can also grow with zero
    // bytes.
    b.resize(20 + next() % b.size());
    // Index 5 on only: the start code and the first NAL header byte stay intact so the SPS is
    // still found.
    for (int e = 0; e < 4; ++e) b[5 + next() % (b.size() - 5)] = next();
    BITS_READER_S r;
    // Results are ignored: the test passes if parsing stays within the buffer.
    Parse(b, &r);
    Bytes j = {0xFF, 0xD8};
    // About one byte in three is 0xFF, so the header pass meets many markers and bad lengths.
    for (int k = 0; k < 40; ++k) j.push_back(next() % 3 == 0 ? 0xFF : next());
    DSP_JPEG_PICTURE_S pic{};
    DSP_JpegDecode(h, j.data(), static_cast<uint32_t>(j.size()), &pic, 1);
  }
  DSP_JpegDecDestroy(h);
}
