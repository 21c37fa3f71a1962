// File source over MP4 (our writer's files) and TS files in this system's
// conventions (made here from the wire format).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/testing/test_support.h"
#include "player/mp4/module_file.h"
#include "player/mp4/mp4_test_media.h"

using pelora::mp4test::TsWriter;
using pelora::testing::TempDir;

namespace {

// Frame i: a fake slice that carries its number, of varying size.
std::vector<uint8_t> fake_frame(uint32_t i, bool key) {
  // Four start-code bytes, a header byte that differs for key frames, then the frame number
  // big-endian in bytes 5..8; padding makes sizes from 159 upwards, e.g. frame 0 is 159 bytes and
  // frame 1 is 196.
  std::vector<uint8_t> f = {0, 0, 0, 1, uint8_t(key ? 0x65 : 0x41), uint8_t(i >> 24), uint8_t(i >> 16),
                            uint8_t(i >> 8), uint8_t(i)};
  f.resize(9 + 150 + (i * 37) % 500, uint8_t(i));
  return f;
}
// Reads back the number fake_frame stored, so a test can tell which frame the source returned.
uint32_t frame_no(const FILE_FRAME_S& f) {
  return uint32_t(f.data[5]) << 24 | uint32_t(f.data[6]) << 16 | uint32_t(f.data[7]) << 8 | f.data[8];
}

constexpr uint64_t kPcr0 = 900000;  // 10 s

// 25 frames per second with PCRs 3600 ticks (40 ms) apart from kPcr0 and a key frame every gop
// frames; 60 s gives 1500 frames.
std::string make_ts(const TempDir& dir, int seconds, int gop, const std::string& name = "a.ts") {
  TsWriter w;
  for (int i = 0; i < seconds * 25; ++i) w.frame(fake_frame(uint32_t(i), i % gop == 0), i % gop == 0, kPcr0 + uint64_t(i) * 3600);
  const std::string path = dir.file(name);
  EXPECT_TRUE(pelora::mp4test::write_file(path, w.out));
  return path;
}

// Opens in the constructor and destroys in the destructor even after a failed open, which left the
// record zeroed. read clears the frame first so fields from an earlier frame cannot pass a check.
struct Source {
  FILE_PARSER_S p{};
  uint32_t open_result;
  explicit Source(const std::string& path) { open_result = File_CreateFileParser(path.c_str(), &p); }
  ~Source() { File_DestroyFileParser(&p); }
  uint32_t read(FILE_FRAME_S* f, uint32_t ctrl = FILE_CTRL_NORMAL) {
    *f = FILE_FRAME_S{};
    return File_ReadOneFrame(&p, f, ctrl);
  }
};

TEST(FileSourceTs, OpensWithDurationAndRate) {
  TempDir dir;
  Source s(make_ts(dir, 60, 25));
  ASSERT_EQ(s.open_result, 0u);
  uint32_t secs = 0;
  EXPECT_EQ(File_GetFileTime(&s.p, &secs), 0u);
  EXPECT_EQ(secs, 59u);  // first to last PCR: 1499 frames of 40 ms
  // The first PCR gap is 3600 ticks, 3600/90 = 40 ms, 1000/40 = 25.
  EXPECT_EQ(s.p.frame_rate, 25u);
  EXPECT_EQ(s.p.pcr_base, kPcr0);
  FILE_FRAME_S f;
  for (uint32_t i = 0; i < 60; ++i) {
    ASSERT_EQ(s.read(&f), 0u) << i;
    EXPECT_EQ(frame_no(f), i);
    EXPECT_EQ(f.frame_type, 3u);
    EXPECT_EQ(f.frame_attr, i % 25 == 0 ? 0u : 1u);
    EXPECT_EQ(f.timestamp, kPcr0 + i * 3600);
    // The demux returns the frame's bytes whole, so its length equals the size fake_frame built
    // for i.
    EXPECT_EQ(f.length, fake_frame(i, false).size());
  }
  EXPECT_EQ(File_GetPlayTime(&s.p, &secs), 0u);
  EXPECT_EQ(secs, 2u);  // frame 59: 2.36 s
}

// The TS writer of these tests against a real reader: ffmpeg decodes every
// frame; our source hands the same frames back.
TEST(FileSourceTs, RealFramesAgreeWithFfmpeg) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), false, 50, 25, 10, "160x120");
  auto aus = pelora::mp4test::split_access_units(es, false);
  ASSERT_EQ(aus.size(), 50u);
  TsWriter w;
  for (size_t i = 0; i < aus.size(); ++i) w.frame(aus[i].bytes, aus[i].key, kPcr0 + i * 3600);
  const std::string path = dir.file("real.ts");
  ASSERT_TRUE(pelora::mp4test::write_file(path, w.out));
  std::string out;
  // ffprobe must count 50 H.264 frames and ffmpeg must decode without messages before the source's
  // own output is compared.
  pelora::testing::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=codec_name,nb_read_frames",
                        "-of", "csv=p=0", path},
                       &out, true);
  EXPECT_EQ(out.find("h264,50"), 0u) << out;
  std::string msgs;
  pelora::testing::run({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}, &msgs, true);
  EXPECT_EQ(msgs, "");
  Source s(path);
  ASSERT_EQ(s.open_result, 0u);
  EXPECT_EQ(s.p.frame_rate, 25u);
  FILE_FRAME_S fr;
  for (size_t i = 0; i < aus.size(); ++i) {
    ASSERT_EQ(s.read(&fr), 0u) << i;
    EXPECT_EQ(std::vector<uint8_t>(fr.data, fr.data + fr.length), aus[i].bytes) << i;
    EXPECT_EQ(fr.frame_attr, aus[i].key ? 0u : 1u);
  }
  // After the last frame the source reports end of file rather than an error.
  EXPECT_EQ(s.read(&fr), FILE_ERR_END);
}

// 4 s with a key frame every 10 frames: 100 frames, keys 0 to 90. Fast mode keeps only runs that
// begin with a PAT packet, and the test expects exactly the key frames, each with attribute 0.
TEST(FileSourceTs, FastPlayReadsKeyRunsOnly) {
  TempDir dir;
  Source s(make_ts(dir, 4, 10));
  ASSERT_EQ(s.open_result, 0u);
  FILE_FRAME_S f;
  std::vector<uint32_t> got;
  for (uint32_t r; (r = s.read(&f, FILE_CTRL_FAST)) != FILE_ERR_END;) {
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(f.frame_attr, 0u);
    got.push_back(frame_no(f));
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
  EXPECT_EQ(s.read(&f), FILE_ERR_END);  // and again
}

// Each target is checked against the window the bisection allows: the found PCR is at most 2 s
// above the target, and the key run met may sit up to one GOP (25 frames of 3600 ticks) off it.
// For target 30, want = 900000 + 2700000 = 3600000.
TEST(FileSourceTs, SeekLandsOnNextKeyRun) {
  TempDir dir;
  Source s(make_ts(dir, 60, 25));
  ASSERT_EQ(s.open_result, 0u);
  FILE_FRAME_S f;
  for (uint32_t target : {30u, 1u, 45u, 58u}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(File_SetPlayTime(&s.p, target), 0u);
    ASSERT_EQ(s.read(&f), 0u);
    EXPECT_EQ(f.frame_attr, 0u);
    EXPECT_EQ(frame_no(f) % 25, 0u);
    const uint64_t want = kPcr0 + uint64_t(target) * 90000;
    EXPECT_GE(f.timestamp + 3600 * 25, want);  // the key run at or just before the found PCR
    EXPECT_LE(f.timestamp, want + 180000 + 25 * 3600);
    ASSERT_EQ(s.read(&f), 0u);  // continuity records were cleared: the next frame follows
  }
  // At or past the duration: nothing changes.
  const uint32_t before = frame_no(f);
  // 59 equals the duration and 1000 exceeds it; both return 0 without moving, so reading goes on
  // with the next frame.
  EXPECT_EQ(File_SetPlayTime(&s.p, 59), 0u);
  EXPECT_EQ(File_SetPlayTime(&s.p, 1000), 0u);
  ASSERT_EQ(s.read(&f), 0u);
  EXPECT_EQ(frame_no(f), before + 1);
  // 0 rewinds.
  EXPECT_EQ(File_SetPlayTime(&s.p, 0), 0u);
  ASSERT_EQ(s.read(&f), 0u);
  EXPECT_EQ(frame_no(f), 0u);
}

TEST(FileSourceTs, EdgeFiles) {
  TempDir dir;
  {  // cut inside the last packet: still opens, whole packets before it are read
    // Cutting 100 bytes leaves a partial last packet; the backward PCR scan starts at the last
    // whole packet so the open succeeds, and the read loop only has to reach end of file, with the
    // 1000-read cap catching a loop that never ends.
    const std::string path = make_ts(dir, 4, 25, "cut.ts");
    std::string d = pelora::testing::read_file(path);
    d.resize(d.size() - 100);
    ASSERT_TRUE(pelora::mp4test::write_file(path, std::vector<uint8_t>(d.begin(), d.end())));
    Source s(path);
    EXPECT_EQ(s.open_result, 0u);
    FILE_FRAME_S fr;
    uint32_t r = 0, n = 0;
    while (n < 1000 && (r = s.read(&fr)) != FILE_ERR_END) ++n;
    EXPECT_LT(n, 1000u);
  }
  {  // first two PCRs equal: the third gives the rate; all three equal: rate stays 0
    for (int equal : {2, 3}) {
      TsWriter w;
      for (int i = 0; i < 100; ++i) {
        // With equal = 2, frames 0 and 1 share kPcr0 and frame 2 is 3600 later, so the retry finds
        // a 40 ms gap; with equal = 3 the first three are equal and the single retry still sees no
        // gap, leaving the rate 0.
        const uint64_t pcr = kPcr0 + uint64_t(std::max(0, i - (equal - 1))) * 3600;
        w.frame(fake_frame(uint32_t(i), i % 25 == 0), i % 25 == 0, pcr);
      }
      const std::string path = dir.file("eq.ts");
      ASSERT_TRUE(pelora::mp4test::write_file(path, w.out));
      Source s(path);
      EXPECT_EQ(s.open_result, 0u);
      EXPECT_EQ(s.p.frame_rate, equal == 2 ? 25u : 0u);
    }
  }
  {  // a frame run without an end longer than the buffer: an error, no overrun
    TsWriter w;
    w.frame(fake_frame(0, true), true, kPcr0);
    // 17000 packets of 188 bytes are 3,196,000 bytes, more than the 2 MiB FILE_BUFFER_SIZE holds
    // (11155 whole packets), so gathering stops with an error before overrunning packet_buf.
    std::vector<uint8_t> endless(188 * 17000, 0);
    for (size_t o = 0; o + 188 <= endless.size(); o += 188) {
      // Every filler packet gets the sync byte and the same fixed header; none ends a frame.
      endless[o] = 0x47;
      endless[o + 1] = 0x01;
      endless[o + 2] = 0x01;
      endless[o + 3] = 0x10;
    }
    w.out.insert(w.out.end(), endless.begin(), endless.end());
    w.frame(fake_frame(1, true), true, kPcr0 + 3600);
    const std::string path = dir.file("long.ts");
    ASSERT_TRUE(pelora::mp4test::write_file(path, w.out));
    Source s(path);
    ASSERT_EQ(s.open_result, 0u);
    FILE_FRAME_S fr;
    EXPECT_EQ(s.read(&fr), 0u);
    uint32_t r = 0, n = 0;
    bool error_seen = false;
    // After the error the rest of the filler is consumed by further calls; at least one non-zero
    // result must appear and the count must stay under 100.
    while (n < 100 && (r = s.read(&fr)) != FILE_ERR_END) {
      if (r != 0) error_seen = true;
      ++n;
    }
    EXPECT_TRUE(error_seen);
    EXPECT_LT(n, 100u);
  }
  {  // no PCR anywhere: the open fails
    TsWriter w;
    // Without PCRs the first PCR search runs to the end, File_GetFileProperty fails and the open
    // releases the record, so file is NULL.
    w.pcr_in_every_frame = false;
    for (int i = 0; i < 10; ++i) w.frame(fake_frame(uint32_t(i), true), true, 0);
    const std::string path = dir.file("nopcr.ts");
    ASSERT_TRUE(pelora::mp4test::write_file(path, w.out));
    Source s(path);
    EXPECT_NE(s.open_result, 0u);
    EXPECT_EQ(s.p.file, nullptr);
  }
}

// 50 frames at 25 fps give a 2 s duration and timestamps i*3600 from 0, since the MP4 path has no
// PCR base.
TEST(FileSourceMp4, ReadsSeeksAndEnds) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), false, 50, 25, 10, "160x120");
  auto aus = pelora::mp4test::split_access_units(es, false);
  const std::string path = dir.file("rec.mp4");
  ASSERT_EQ(pelora::mp4test::write_mp4(path, aus, false, 25, 160, 120), 0);
  Source s(path);
  ASSERT_EQ(s.open_result, 0u);
  EXPECT_EQ(s.p.frame_rate, 25u);
  EXPECT_EQ(s.p.duration, 2u);
  EXPECT_EQ(s.p.pcr_base, 0u);
  FILE_FRAME_S f;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(s.read(&f), 0u);
    EXPECT_EQ(f.timestamp, uint64_t(i) * 3600);
    EXPECT_EQ(f.frame_type, 3u);
  }
  EXPECT_EQ(s.read(&f), FILE_ERR_END);
  EXPECT_EQ(s.read(&f), FILE_ERR_END);
  ASSERT_EQ(File_SetPlayTime(&s.p, 1), 0u);  // frame 25 -> key frame 30
  // Fast control maps to the MP4 key-frame request, so successive reads give the key frames at 30
  // and 40.
  ASSERT_EQ(s.read(&f, FILE_CTRL_FAST), 0u);
  EXPECT_EQ(f.timestamp, 30u * 3600);
  ASSERT_EQ(s.read(&f, FILE_CTRL_FAST), 0u);
  EXPECT_EQ(f.timestamp, 40u * 3600);
  uint32_t secs = 0;
  EXPECT_EQ(File_GetPlayTime(&s.p, &secs), 0u);
  EXPECT_EQ(secs, 1u);
  // 5 s is past the 2 s file; the MP4 seek returns 1 (FILE_ERR_GENERIC).
  EXPECT_EQ(File_SetPlayTime(&s.p, 5), 1u);
}

TEST(FileSource, OpenFailures) {
  TempDir dir;
  FILE_PARSER_S p{};
  // The open failing on a missing file surfaces as FILE_ERR_OPEN (262), not the wrapper's 13.
  EXPECT_EQ(File_CreateFileParser(dir.file("none.mp4").c_str(), &p), 262u);
  EXPECT_EQ(p.file, nullptr);
  const std::string junk = dir.file("junk.bin");
  FILE* f = std::fopen(junk.c_str(), "wb");
  std::fputs("this is neither an MP4 nor a TS file, just some text long enough to look at", f);
  std::fclose(f);
  EXPECT_EQ(File_CreateFileParser(junk.c_str(), &p), 7u);
  EXPECT_EQ(p.file, nullptr);
  File_DestroyFileParser(&p);  // safe on an empty record
  FILE_FRAME_S fr{};
  // A zeroed record has no file, so reading returns FILE_ERR_PARAM.
  EXPECT_EQ(File_ReadOneFrame(&p, &fr, 1), 2u);
  // Control 0 and 3 map to the video request (2), 4 to key frames (1), 1 to any frame (0).
  EXPECT_EQ(File_MapFrameCtrl(0), 2u);
  EXPECT_EQ(File_MapFrameCtrl(3), 2u);
  EXPECT_EQ(File_MapFrameCtrl(4), 1u);
  EXPECT_EQ(File_MapFrameCtrl(1), 0u);
}

TEST(FileWrappers, OpenReadCreateDir) {
  TempDir dir;
  uint32_t err = 0;
  // Only "rb" and "wb" are accepted; "ab" and an empty path both give error 2, and a missing file
  // opened for reading gives 13.
  EXPECT_EQ(WQP_FileOpen(dir.file("x").c_str(), "ab", &err), nullptr);
  EXPECT_EQ(err, 2u);
  EXPECT_EQ(WQP_FileOpen("", "rb", &err), nullptr);
  EXPECT_EQ(err, 2u);
  EXPECT_EQ(WQP_FileOpen(dir.file("missing").c_str(), "rb", &err), nullptr);
  EXPECT_EQ(err, 13u);
  // Opening for writing under folders that do not exist creates a, a/b and a/b/c first.
  const std::string deep = dir.file("a/b/c/rec.ts");
  FILE* f = WQP_FileOpen(deep.c_str(), "wb", &err);
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  struct stat st;
  ASSERT_EQ(stat(dir.file("a/b/c").c_str(), &st), 0);
  // umask(022) returns the mask in force when the folders were made, so the expected mode is 0775
  // minus that mask; the call also leaves 022 set for the rest of the process.
  EXPECT_EQ(st.st_mode & 0777, 0775u & ~umask(022));
  f = WQP_FileOpen(deep.c_str(), "rb", &err);
  ASSERT_NE(f, nullptr);
  unsigned char buf[16];
  uint32_t len = sizeof buf;
  // A 3-byte file read into 16 bytes is a partial read: 0 with length 3. The next read gets
  // nothing and returns end of file; a zero length or a NULL file returns 2.
  EXPECT_EQ(WQP_FileRead(f, buf, &len), 0u);
  EXPECT_EQ(len, 3u);
  len = sizeof buf;
  EXPECT_EQ(WQP_FileRead(f, buf, &len), 263u);
  len = 0;
  EXPECT_EQ(WQP_FileRead(f, buf, &len), 2u);
  EXPECT_EQ(WQP_FileRead(nullptr, buf, &len), 2u);
  std::fclose(f);
  EXPECT_EQ(WQP_CreateDir(""), 2u);
  // A path without '/' has no folder part to create and fails with 1.
  EXPECT_EQ(WQP_CreateDir("noslash"), 1u);
}

}  // namespace
