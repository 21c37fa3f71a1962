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

using pelora::testing::TempDir;

namespace {

// ---- a TS writer following the stream conventions: a key frame's packets
// begin with PAT and PMT, the first PES packet carries the PCR, the last
// packet of every frame has the transport-priority bit ----
class TsWriter {
 public:
  std::vector<uint8_t> out;
  bool pcr_in_every_frame = true;

  void frame(const std::vector<uint8_t>& es, bool key, uint64_t pcr) {
    if (key) {
      psi(0x0000, pat_section());
      psi(0x0100, pmt_section());
    }
    std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
    const uint64_t pts = pcr;
    pes.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    pes.push_back(uint8_t(pts >> 22));
    pes.push_back(uint8_t(((pts >> 14) & 0xFE) | 1));
    pes.push_back(uint8_t(pts >> 7));
    pes.push_back(uint8_t(((pts << 1) & 0xFE) | 1));
    pes.insert(pes.end(), es.begin(), es.end());
    size_t pos = 0;
    bool first = true;
    while (pos < pes.size()) {
      uint8_t p[188];
      std::memset(p, 0xFF, sizeof p);
      std::vector<uint8_t> af;  // adaptation field body (after its length byte)
      if (first && pcr_in_every_frame) {
        af = {0x10, uint8_t(pcr >> 25), uint8_t(pcr >> 17), uint8_t(pcr >> 9), uint8_t(pcr >> 1),
              uint8_t(((pcr & 1) << 7) | 0x7E), 0};
      }
      size_t room = 184 - (af.empty() ? 0 : 1 + af.size());
      const size_t left = pes.size() - pos;
      const bool last = left <= room;
      if (last && left < room) {  // stuff the last packet through the adaptation field
        const size_t stuff = room - left;
        if (af.empty()) {
          if (stuff == 1) {
            room -= 1;  // length byte 0 only
          } else {
            af.push_back(0x00);
            af.insert(af.end(), stuff - 2, 0xFF);
            room -= stuff;
          }
        } else {
          af.insert(af.end(), stuff, 0xFF);
          room -= stuff;
        }
      }
      const bool has_af = !af.empty() || (last && pes.size() - pos < 184 && room < 184);
      p[0] = 0x47;
      p[1] = uint8_t((first ? 0x40 : 0) | (last ? 0x20 : 0) | 0x01);
      p[2] = 0x01;
      p[3] = uint8_t((has_af ? 0x30 : 0x10) | (cc_video++ & 0x0F));
      size_t o = 4;
      if (has_af) {
        p[o++] = uint8_t(af.size());
        if (!af.empty()) std::memcpy(p + o, af.data(), af.size());
        o += af.size();
      }
      const size_t n = std::min(left, 188 - o);
      std::memcpy(p + o, pes.data() + pos, n);
      pos += n;
      out.insert(out.end(), p, p + 188);
      first = false;
    }
  }

 private:
  uint8_t cc_pat = 0, cc_pmt = 0, cc_video = 0;

  static uint32_t crc32(const uint8_t* d, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
      crc ^= uint32_t(d[i]) << 24;
      for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
  }
  static std::vector<uint8_t> finish(std::vector<uint8_t> s) {
    const uint32_t c = crc32(s.data(), s.size());
    s.insert(s.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return s;
  }
  static std::vector<uint8_t> pat_section() {
    return finish({0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0, 0, 0x00, 0x01, 0xE1, 0x00});
  }
  static std::vector<uint8_t> pmt_section() {
    return finish({0x02, 0xB0, 18, 0x00, 0x01, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0x00, 0x1B, 0xE1, 0x01, 0xF0, 0x00});
  }
  void psi(uint16_t pid, const std::vector<uint8_t>& section) {
    uint8_t p[188];
    std::memset(p, 0xFF, sizeof p);
    p[0] = 0x47;
    p[1] = uint8_t(0x40 | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | ((pid == 0 ? cc_pat++ : cc_pmt++) & 0x0F));
    p[4] = 0;  // pointer field
    std::memcpy(p + 5, section.data(), section.size());
    out.insert(out.end(), p, p + 188);
  }
};

// Frame i: a fake slice that carries its number, of varying size.
std::vector<uint8_t> fake_frame(uint32_t i, bool key) {
  std::vector<uint8_t> f = {0, 0, 0, 1, uint8_t(key ? 0x65 : 0x41), uint8_t(i >> 24), uint8_t(i >> 16),
                            uint8_t(i >> 8), uint8_t(i)};
  f.resize(9 + 150 + (i * 37) % 500, uint8_t(i));
  return f;
}
uint32_t frame_no(const FILE_FRAME_S& f) {
  return uint32_t(f.data[5]) << 24 | uint32_t(f.data[6]) << 16 | uint32_t(f.data[7]) << 8 | f.data[8];
}

constexpr uint64_t kPcr0 = 900000;  // 10 s

std::string make_ts(const TempDir& dir, int seconds, int gop, const std::string& name = "a.ts") {
  TsWriter w;
  for (int i = 0; i < seconds * 25; ++i) w.frame(fake_frame(uint32_t(i), i % gop == 0), i % gop == 0, kPcr0 + uint64_t(i) * 3600);
  const std::string path = dir.file(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(w.out.data(), 1, w.out.size(), f);
  std::fclose(f);
  return path;
}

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
  EXPECT_EQ(s.p.frame_rate, 25u);
  EXPECT_EQ(s.p.pcr_base, kPcr0);
  FILE_FRAME_S f;
  for (uint32_t i = 0; i < 60; ++i) {
    ASSERT_EQ(s.read(&f), 0u) << i;
    EXPECT_EQ(frame_no(f), i);
    EXPECT_EQ(f.frame_type, 3u);
    EXPECT_EQ(f.frame_attr, i % 25 == 0 ? 0u : 1u);
    EXPECT_EQ(f.timestamp, kPcr0 + i * 3600);
    EXPECT_EQ(f.length, fake_frame(i, false).size());
  }
  EXPECT_EQ(File_GetPlayTime(&s.p, &secs), 0u);
  EXPECT_EQ(secs, 2u);  // frame 59: 2.36 s
}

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
    const std::string path = make_ts(dir, 4, 25, "cut.ts");
    std::string d = pelora::testing::read_file(path);
    d.resize(d.size() - 100);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(d.data(), 1, d.size(), f);
    std::fclose(f);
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
        const uint64_t pcr = kPcr0 + uint64_t(std::max(0, i - (equal - 1))) * 3600;
        w.frame(fake_frame(uint32_t(i), i % 25 == 0), i % 25 == 0, pcr);
      }
      const std::string path = dir.file("eq.ts");
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(w.out.data(), 1, w.out.size(), f);
      std::fclose(f);
      Source s(path);
      EXPECT_EQ(s.open_result, 0u);
      EXPECT_EQ(s.p.frame_rate, equal == 2 ? 25u : 0u);
    }
  }
  {  // a frame run without an end longer than the buffer: an error, no overrun
    TsWriter w;
    w.frame(fake_frame(0, true), true, kPcr0);
    std::vector<uint8_t> endless(188 * 17000, 0);
    for (size_t o = 0; o + 188 <= endless.size(); o += 188) {
      endless[o] = 0x47;
      endless[o + 1] = 0x01;
      endless[o + 2] = 0x01;
      endless[o + 3] = 0x10;
    }
    w.out.insert(w.out.end(), endless.begin(), endless.end());
    w.frame(fake_frame(1, true), true, kPcr0 + 3600);
    const std::string path = dir.file("long.ts");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(w.out.data(), 1, w.out.size(), f);
    std::fclose(f);
    Source s(path);
    ASSERT_EQ(s.open_result, 0u);
    FILE_FRAME_S fr;
    EXPECT_EQ(s.read(&fr), 0u);
    uint32_t r = 0, n = 0;
    bool error_seen = false;
    while (n < 100 && (r = s.read(&fr)) != FILE_ERR_END) {
      if (r != 0) error_seen = true;
      ++n;
    }
    EXPECT_TRUE(error_seen);
    EXPECT_LT(n, 100u);
  }
  {  // no PCR anywhere: the open fails
    TsWriter w;
    w.pcr_in_every_frame = false;
    for (int i = 0; i < 10; ++i) w.frame(fake_frame(uint32_t(i), true), true, 0);
    const std::string path = dir.file("nopcr.ts");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(w.out.data(), 1, w.out.size(), f);
    std::fclose(f);
    Source s(path);
    EXPECT_NE(s.open_result, 0u);
    EXPECT_EQ(s.p.file, nullptr);
  }
}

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
  ASSERT_EQ(s.read(&f, FILE_CTRL_FAST), 0u);
  EXPECT_EQ(f.timestamp, 30u * 3600);
  ASSERT_EQ(s.read(&f, FILE_CTRL_FAST), 0u);
  EXPECT_EQ(f.timestamp, 40u * 3600);
  uint32_t secs = 0;
  EXPECT_EQ(File_GetPlayTime(&s.p, &secs), 0u);
  EXPECT_EQ(secs, 1u);
  EXPECT_EQ(File_SetPlayTime(&s.p, 5), 1u);
}

TEST(FileSource, OpenFailures) {
  TempDir dir;
  FILE_PARSER_S p{};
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
  EXPECT_EQ(File_ReadOneFrame(&p, &fr, 1), 2u);
  EXPECT_EQ(File_MapFrameCtrl(0), 2u);
  EXPECT_EQ(File_MapFrameCtrl(3), 2u);
  EXPECT_EQ(File_MapFrameCtrl(4), 1u);
  EXPECT_EQ(File_MapFrameCtrl(1), 0u);
}

TEST(FileWrappers, OpenReadCreateDir) {
  TempDir dir;
  uint32_t err = 0;
  EXPECT_EQ(WQP_FileOpen(dir.file("x").c_str(), "ab", &err), nullptr);
  EXPECT_EQ(err, 2u);
  EXPECT_EQ(WQP_FileOpen("", "rb", &err), nullptr);
  EXPECT_EQ(err, 2u);
  EXPECT_EQ(WQP_FileOpen(dir.file("missing").c_str(), "rb", &err), nullptr);
  EXPECT_EQ(err, 13u);
  const std::string deep = dir.file("a/b/c/rec.ts");
  FILE* f = WQP_FileOpen(deep.c_str(), "wb", &err);
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  struct stat st;
  ASSERT_EQ(stat(dir.file("a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u & ~umask(022));
  f = WQP_FileOpen(deep.c_str(), "rb", &err);
  ASSERT_NE(f, nullptr);
  unsigned char buf[16];
  uint32_t len = sizeof buf;
  EXPECT_EQ(WQP_FileRead(f, buf, &len), 0u);
  EXPECT_EQ(len, 3u);
  len = sizeof buf;
  EXPECT_EQ(WQP_FileRead(f, buf, &len), 263u);
  len = 0;
  EXPECT_EQ(WQP_FileRead(f, buf, &len), 2u);
  EXPECT_EQ(WQP_FileRead(nullptr, buf, &len), 2u);
  std::fclose(f);
  EXPECT_EQ(WQP_CreateDir(""), 2u);
  EXPECT_EQ(WQP_CreateDir("noslash"), 1u);
}

}  // namespace
