// MP4 reader: ffmpeg-made files, seeking, and hostile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "common/testing/test_support.h"
#include "player/mp4/mp4_box.h"
#include "player/mp4/mp4_parse.h"
#include "player/mp4/mp4_test_media.h"

using pelora::mp4test::write_file;
using pelora::testing::TempDir;

namespace {

// Owns the FILE and the parser context; the destructor destroys the context before closing the
// file, and MP4_DestroyMp4Parser copes with the null context left when fopen fails.
struct Parser {
  FILE* f = nullptr;
  Mp4info* info = nullptr;
  std::vector<uint8_t> buf;
  // The buffer size becomes the frame capacity handed to the reader, so a small `cap` makes
  // oversized samples fail with MP4_ERR_CORRUPT.
  explicit Parser(const std::string& path, size_t cap = MP4_FRAME_BUFFER_SIZE) : buf(cap) {
    f = std::fopen(path.c_str(), "rb");
    if (f) info = MP4_CreateMp4Parser(f);
  }
  ~Parser() {
    MP4_DestroyMp4Parser(info);
    if (f) std::fclose(f);
  }
  // Clears the whole frame first so that no length, type or timestamp from the previous call
  // survives a failed read.
  uint32_t next(uint32_t request, MP4_FRAME_DATA_S* fr) {
    *fr = MP4_FRAME_DATA_S{};
    fr->data = buf.data();
    fr->capacity = uint32_t(buf.size());
    return MP4_GetOneFrameData(f, info, request, fr);
  }
  // Copies only the `fr.length` bytes the reader filled; the rest of the buffer may hold an older
  // frame.
  std::vector<uint8_t> bytes(const MP4_FRAME_DATA_S& fr) const { return {buf.begin(), buf.begin() + fr.length}; }
};

std::vector<uint8_t> load(const std::string& path) {
  std::string s = pelora::testing::read_file(path);
  return {s.begin(), s.end()};
}

// Keeps only the non-parameter-set NAL units. The reader puts avcC's SPS/PPS in front of key
// frames while ffmpeg's own Annex-B conversion places them its own way, so comparing slices alone
// checks the sample data without depending on that placement.
std::vector<std::vector<uint8_t>> slices(const std::vector<uint8_t>& au) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& n : pelora::mp4test::nal_units(au.data(), au.size(), false))
    if (!pelora::mp4test::is_param_set_nal(n, false)) out.push_back(n);
  return out;
}

// 3 s at 25 fps gives 75 frames. `-bf 0` keeps decode order equal to display order, and `-g 30`
// with `-sc_threshold 0` puts key frames exactly at frames 0, 30 and 60, which the seek cases
// below rely on.
class FfmpegFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    mp4 = dir.file("ff.mp4");
    ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=8000", "-t", "3", "-c:v", "libx264", "-bf", "0",
                                    "-g", "30", "-sc_threshold", "0", "-c:a", "aac", "-shortest", mp4}),
              0);
    // The same video as Annex-B, by ffmpeg's own conversion.
    const std::string es = dir.file("ff.h264");
    // Reference stream: the same samples converted to Annex-B by ffmpeg, split into access units
    // for frame-by-frame comparison.
    ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-i", mp4, "-map", "0:v", "-c", "copy", "-bsf:v",
                                    "h264_mp4toannexb", "-f", "h264", es}),
              0);
    aus = pelora::mp4test::split_access_units(load(es), false);
  }
  TempDir dir;
  std::string mp4;
  std::vector<pelora::mp4test::AccessUnit> aus;
};

TEST_F(FfmpegFile, SamplesInFileOrder) {
  ASSERT_EQ(aus.size(), 75u);
  Parser p(mp4);
  ASSERT_NE(p.info, nullptr);
  MP4_FILE_INFO_S fi{};
  ASSERT_EQ(MP4_GetMp4Info(p.info, &fi), 0u);
  // The rate comes from sample_count * timescale / duration rounded, not from the time scale
  // itself, so 12800 still yields 25.
  EXPECT_EQ(fi.frame_rate, 25u);  // ffmpeg's video time scale is 12800
  EXPECT_EQ(fi.duration, 3u);
  size_t video = 0, audio = 0;
  MP4_FRAME_DATA_S fr;
  for (uint32_t r; (r = p.next(MP4_REQ_ANY, &fr)) != MP4_ERR_FILE_END;) {
    ASSERT_EQ(r, 0u);
    if (fr.frame_type == 1) {
      ++audio;
      EXPECT_EQ(fr.frame_attr, 0u);
      continue;
    }
    ASSERT_EQ(fr.frame_type, 3u);
    ASSERT_LT(video, aus.size());
    // Key frames are every 30th frame, so frame_attr is 0 at 0, 30 and 60 and 1 elsewhere.
    EXPECT_EQ(fr.frame_attr, video % 30 == 0 ? 0u : 1u) << video;
    // video_step = 90000 / 25 = 3600 ticks, so frame n carries n * 3600 whatever audio samples lie
    // between.
    EXPECT_EQ(fr.timestamp, video * 3600);
    EXPECT_EQ(slices(p.bytes(fr)), slices(aus[video].bytes)) << video;
    ++video;
  }
  EXPECT_EQ(video, 75u);
  EXPECT_GT(audio, 10u);
  // The cursor stays at the end of the index, so every further call keeps returning
  // MP4_ERR_FILE_END.
  EXPECT_EQ(p.next(MP4_REQ_ANY, &fr), MP4_ERR_FILE_END);  // and again
}

// A seek targets video sample seconds * frame_rate and then moves forward to the next key frame: 1
// s is sample 25, which lands on 30, and 2 s is sample 50, which lands on 60. 4 s would be sample
// 100, past the 75 frames, so it fails and leaves the cursor where it was.
TEST_F(FfmpegFile, RequestsAndSeeks) {
  Parser p(mp4);
  MP4_FRAME_DATA_S fr;
  std::vector<uint64_t> keys;
  while (p.next(MP4_REQ_KEY, &fr) == 0) keys.push_back(fr.timestamp / 3600);
  EXPECT_EQ(keys, (std::vector<uint64_t>{0, 30, 60}));

  struct Case {
    uint32_t seconds, result;
    uint64_t frame;  // next video frame after the seek
  };
  // 1 s is frame 25, not a key frame: the seek lands on 30.
  const Case cases[] = {{1, 0, 30}, {0, 0, 0}, {2, 0, 60}, {4, MP4_ERR_CORRUPT, 61}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    // Position after frame 60 so that a failed seek shows where the cursor stayed.
    ASSERT_EQ(MP4_SetPlayTime(p.f, p.info, 2), 0u);
    ASSERT_EQ(p.next(MP4_REQ_VIDEO, &fr), 0u);
    EXPECT_EQ(MP4_SetPlayTime(p.f, p.info, c.seconds), c.result);
    ASSERT_EQ(p.next(MP4_REQ_VIDEO, &fr), 0u);
    EXPECT_EQ(fr.timestamp / 3600, c.frame);
    if (c.result == 0) {
      EXPECT_EQ(fr.frame_attr, 0u);
    }
    uint32_t secs = 99;
    EXPECT_EQ(MP4_GetCurSampleIndex(p.info, &secs), 0u);
    // The play time is the timestamp in whole seconds: frame 30 is 108000 / 90000 = 1, and frame
    // 61 is 219600 / 90000 = 2.
    EXPECT_EQ(secs, uint32_t(c.frame * 3600 / 90000));
  }
}

// MP4_SetPlayTime marks the reader as started, so the first read does not reset the cursor to 0
// and frame 60 (60 * 3600) comes out.
TEST_F(FfmpegFile, SeekBeforeFirstReadHolds) {
  Parser p(mp4);
  ASSERT_EQ(MP4_SetPlayTime(p.f, p.info, 2), 0u);
  MP4_FRAME_DATA_S fr;
  ASSERT_EQ(p.next(MP4_REQ_VIDEO, &fr), 0u);
  EXPECT_EQ(fr.timestamp, 60u * 3600);
}

// moov in front of mdat (faststart) reads the same.
TEST_F(FfmpegFile, MoovBeforeMdat) {
  // ffmpeg rewrites the chunk offsets when it moves moov in front of mdat; indexing goes by those
  // offsets, so the frames must match unchanged.
  const std::string fast = dir.file("fast.mp4");
  ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-i", mp4, "-c", "copy", "-movflags", "+faststart", fast}), 0);
  Parser p(fast);
  MP4_FRAME_DATA_S fr;
  size_t video = 0;
  while (p.next(MP4_REQ_VIDEO, &fr) == 0) {
    ASSERT_LT(video, aus.size());
    EXPECT_EQ(slices(p.bytes(fr)), slices(aus[video].bytes)) << video;
    ++video;
  }
  EXPECT_EQ(video, 75u);
}

TEST(Mp4Parse, MissingContext) {
  MP4_FILE_INFO_S fi{};
  uint32_t s = 0;
  // 2 is MP4_ERR_PARAM; a null context returns it before anything is touched.
  EXPECT_EQ(MP4_GetMp4Info(nullptr, &fi), 2u);
  EXPECT_EQ(MP4_GetCurSampleIndex(nullptr, &s), 2u);
  EXPECT_EQ(MP4_SetPlayTime(nullptr, nullptr, 1), 2u);
  MP4_FRAME_DATA_S fr{};
  EXPECT_EQ(MP4_GetOneFrameData(nullptr, nullptr, 0, &fr), 2u);
  // Deleting a null context does nothing.
  MP4_DestroyMp4Parser(nullptr);
  EXPECT_EQ(MP4_IsMp4File(nullptr), 0);
}

// ---- hostile files ----

uint32_t rd32(const std::vector<uint8_t>& d, size_t o) {
  // Big-endian 32-bit read, the byte order of every box field edited here.
  return uint32_t(d[o]) << 24 | uint32_t(d[o + 1]) << 16 | uint32_t(d[o + 2]) << 8 | d[o + 3];
}
void wr32(std::vector<uint8_t>& d, size_t o, uint32_t v) {
  d[o] = uint8_t(v >> 24);
  d[o + 1] = uint8_t(v >> 16);
  d[o + 2] = uint8_t(v >> 8);
  d[o + 3] = uint8_t(v);
}

// Offset of the box at `path` ("moov/trak/mdia"), walking 32-bit sizes only.
size_t find_box(const std::vector<uint8_t>& d, const std::string& path) {
  // Each path part is 4 characters followed by '/', hence `p += 5`. Each level searches the
  // children of the box found one level up and takes the first match, so only the first trak is
  // ever reached. A size below 8 stops the walk, which also keeps a size of 0 from looping
  // forever. stsd skips its version/flags and entry count, and avc1 skips the 78 bytes of visual
  // sample entry fields before its child boxes. The result is npos when a part is not found.
  size_t begin = 0, end = d.size();
  size_t at = std::string::npos;
  size_t p = 0;
  while (p < path.size()) {
    const std::string name = path.substr(p, 4);
    p += 5;
    at = std::string::npos;
    for (size_t o = begin; o + 8 <= end;) {
      const uint32_t size = rd32(d, o);
      if (size < 8) break;
      if (std::memcmp(&d[o + 4], name.data(), 4) == 0) {
        at = o;
        break;
      }
      o += size;
    }
    if (at == std::string::npos) return at;
    begin = at + 8;
    end = at + rd32(d, at);
    if (name == "stsd") begin += 8;  // full box header and entry count
    if (name == "avc1") begin += 78;
  }
  return at;
}

// `mutate` edits a fresh copy of the good file's bytes, and `name` labels the case in failure
// messages.
struct Corruption {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> mutate;
};

// Builds a 20-frame file with the writer helper and breaks one table or box per case. Each case
// must still give a context, end reading within index size + 2 calls, keep every frame inside the
// buffer, keep the index under the reader's entry cap, and finish seeks and key-frame reads.
TEST(Mp4Parse, HostileFilesEndCleanly) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), false, 20, 25, 10, "160x120");
  auto aus = pelora::mp4test::split_access_units(es, false);
  const std::string good = dir.file("good.mp4");
  ASSERT_EQ(pelora::mp4test::write_mp4(good, aus, false, 25, 160, 120), 0);
  const std::vector<uint8_t> base = load(good);
  const std::string stbl = "moov/trak/mdia/minf/stbl/";
  // A missing box is reported as a test failure, but offset 0 is returned so that the mutation
  // still writes inside the vector.
  auto box = [&](const std::vector<uint8_t>& d, const std::string& p) {
    size_t o = find_box(d, p);
    EXPECT_NE(o, std::string::npos) << p;
    return o == std::string::npos ? 0 : o;
  };

  // The offsets follow the full-box layout of an 8-byte header plus 4 bytes of version and flags.
  // stsz has its constant size at +12, its count at +16 and its first entry at +20. stco, stss,
  // stsc and stsd have their count at +12. stsc's first entry has first_chunk at +16 and
  // samples_per_chunk at +20.
  const std::vector<Corruption> table = {
      {"moov size past the file", [&](auto& d) { wr32(d, box(d, "moov"), 0x7FFFFFF0); }},
      {"trak size past moov", [&](auto& d) { wr32(d, box(d, "moov/trak"), rd32(d, box(d, "moov")) + 100); }},
      {"child size below 8", [&](auto& d) { wr32(d, box(d, stbl + "stts"), 3); }},
      {"size 0 inside stbl", [&](auto& d) { wr32(d, box(d, stbl + "stsc"), 0); }},
      {"huge stsz count", [&](auto& d) { wr32(d, box(d, stbl + "stsz") + 16, 0xFFFFFFF0); }},
      {"huge stco count", [&](auto& d) { wr32(d, box(d, stbl + "stco") + 12, 0x40000000); }},
      {"huge stss count", [&](auto& d) { wr32(d, box(d, stbl + "stss") + 12, 0xFFFFFFFF); }},
      {"huge stsc count", [&](auto& d) { wr32(d, box(d, stbl + "stsc") + 12, 0x20000000); }},
      {"huge stsd count", [&](auto& d) { wr32(d, box(d, stbl + "stsd") + 12, 0xFFFFFFFF); }},
      {"stsc samples per chunk huge", [&](auto& d) { wr32(d, box(d, stbl + "stsc") + 20, 0xFFFFFFFF); }},
      {"constant size 1, huge count, huge chunks", [&](auto& d) {
         // 1-byte samples pass every check against the file size, so only the reader's entry cap
         // ends the index here.
         wr32(d, box(d, stbl + "stsz") + 12, 1);
         wr32(d, box(d, stbl + "stsz") + 16, 0xFFFFFFF0);
         wr32(d, box(d, stbl + "stsc") + 20, 0xFFFFFFFF);
       }},
      {"a second stsz without its sizes after a constant one", [&](auto& d) {
         wr32(d, box(d, stbl + "stsz") + 12, 1);
         // The extra box goes directly after stco, and every enclosing box grows by its 20 bytes.
         // Since moov lies after mdat, no chunk offset moves.
         const size_t at = box(d, stbl + "stco") + rd32(d, box(d, stbl + "stco"));
         const std::vector<uint8_t> second = {0, 0, 0, 20, 's', 't', 's', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
         for (const char* parent : {"moov", "moov/trak", "moov/trak/mdia", "moov/trak/mdia/minf", "moov/trak/mdia/minf/stbl"})
           wr32(d, box(d, parent), rd32(d, box(d, parent)) + uint32_t(second.size()));
         d.insert(d.begin() + long(at), second.begin(), second.end());
       }},
      {"stsc first chunk 0", [&](auto& d) { wr32(d, box(d, stbl + "stsc") + 16, 0); }},
      {"chunk offset past the file", [&](auto& d) { wr32(d, box(d, stbl + "stco") + 16, 0xFFFFFF00); }},
      {"sample size past the file", [&](auto& d) { wr32(d, box(d, stbl + "stsz") + 20, 0x7FFFFFFF); }},
      {"sample size past the buffer", [&](auto& d) { wr32(d, box(d, stbl + "stsz") + 24, 100000); }},
      {"sample size 0", [&](auto& d) { wr32(d, box(d, stbl + "stsz") + 24, 0); }},
      {"length prefix past the sample", [&](auto& d) { wr32(d, box(d, "mdat") + 8, 0xFFFFFFF0); }},
      {"length prefix just past the sample", [&](auto& d) { wr32(d, box(d, "mdat") + 8, rd32(d, box(d, stbl + "stsz") + 20)); }},
      {"avcC SPS length past the box", [&](auto& d) {
         // avcC's header is 8 bytes, then six 1-byte fields, so the first SPS length is the 16-bit
         // value at +14.
         size_t a = box(d, stbl + "stsd/avc1/avcC");
         d[a + 14] = 0xFF;
         d[a + 15] = 0xFF;
       }},
      {"avcC truncated", [&](auto& d) { wr32(d, box(d, stbl + "stsd/avc1/avcC"), 12); }},
      {"avcC SPS of length zero", [&](auto& d) {
         // The SPS bytes are cut out and every enclosing box shrinks with them;
         // moov follows mdat, so no chunk offset moves.
         const size_t a = box(d, stbl + "stsd/avc1/avcC");
         // The SPS length is zeroed and its bytes removed; every box from moov down to avcC
         // shrinks by the same amount so that the sizes stay consistent.
         const uint32_t sps_len = uint32_t(d[a + 14]) << 8 | d[a + 15];
         d[a + 14] = 0;
         d[a + 15] = 0;
         for (const std::string& parent : {std::string("moov"), std::string("moov/trak"), std::string("moov/trak/mdia"),
                                          std::string("moov/trak/mdia/minf"), stbl.substr(0, stbl.size() - 1),
                                          stbl + "stsd", stbl + "stsd/avc1", stbl + "stsd/avc1/avcC"})
           wr32(d, box(d, parent), rd32(d, box(d, parent)) - sps_len);
         d.erase(d.begin() + long(a + 16), d.begin() + long(a + 16 + sps_len));
       }},
      {"mdat size past the file", [&](auto& d) { wr32(d, box(d, "mdat"), 0xFFFFFFF0); }},
      {"file cut inside mdat", [&](auto& d) {
         // moov first, then half of mdat
         size_t m = box(d, "moov"), md = box(d, "mdat");
         // The file becomes everything before mdat, then moov, then the first half of mdat, with
         // the chunk offsets left as they were.
         std::vector<uint8_t> moov(d.begin() + long(m), d.begin() + long(m + rd32(d, m)));
         std::vector<uint8_t> out(d.begin(), d.begin() + long(md));
         out.insert(out.end(), moov.begin(), moov.end());
         out.insert(out.end(), d.begin() + long(md), d.begin() + long(md + rd32(d, md) / 2));
         d = out;
       }},
      {"largesize box claiming 2^63", [&](auto& d) {
         // Size 1 means a 64-bit largesize in the next 8 bytes. Those are mdat's header, and
         // writing 0x80000000 into its high word claims 2^63 bytes.
         size_t f = box(d, "free");
         wr32(d, f, 1);  // the 8 bytes after are mdat's header, read as a 64-bit size
         wr32(d, f + 8, 0x80000000);
       }},
      {"everything zero after ftyp", [&](auto& d) { std::fill(d.begin() + 32, d.end(), 0); }},
      {"random bytes in moov", [&](auto& d) {
         // A fixed-seed linear congruential sequence overwrites roughly one byte in seven from
         // moov's contents to the end, so every run damages the same bytes.
         size_t m = box(d, "moov");
         uint32_t x = 12345;
         for (size_t i = m + 8; i < d.size(); ++i) {
           x = x * 1103515245 + 12345;
           if ((x >> 16) % 7 == 0) d[i] = uint8_t(x >> 24);
         }
       }},
  };

  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = base;
    c.mutate(d);
    const std::string path = dir.file("bad.mp4");
    write_file(path, d);
    // 64 KiB is below the 100000-byte sample of the "past the buffer" case, so that size check is
    // exercised.
    Parser p(path, 64 * 1024);  // small buffer: sizes are checked against it
    ASSERT_NE(p.info, nullptr);
    MP4_FILE_INFO_S fi{};
    MP4_GetMp4Info(p.info, &fi);
    size_t ok = 0, calls = 0;
    MP4_FRAME_DATA_S fr;
    // Every call moves on, so the number of calls is bounded by the (bounded) index.
    const size_t guard = p.info->index.size() + 2;
    // Matches the reader's cap of file size / 4 + 1024 entries.
    EXPECT_LE(p.info->index.size(), d.size() / 4 + 1024);
    for (uint32_t r; calls < guard && (r = p.next(MP4_REQ_ANY, &fr)) != MP4_ERR_FILE_END; ++calls) {
      if (r == 0) {
        ++ok;
        EXPECT_LE(fr.length, p.buf.size());
      }
    }
    EXPECT_LT(calls, guard) << "no end of file";
    EXPECT_LE(ok, aus.size());
    // The results are ignored; seeks past the end and before any read only have to leave the
    // reader able to finish.
    for (uint32_t s : {0u, 1u, 5u, 1000u}) MP4_SetPlayTime(p.f, p.info, s);
    calls = 0;
    while (calls < guard && p.next(MP4_REQ_KEY, &fr) != MP4_ERR_FILE_END) ++calls;
    EXPECT_LT(calls, guard);
  }
}

// The corruptions whose result is defined: the bad sample is reported and
// skipped, the rest of the file still plays.
TEST(Mp4Parse, BadSampleIsSkipped) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), false, 10, 25, 10, "160x120");
  auto aus = pelora::mp4test::split_access_units(es, false);
  const std::string good = dir.file("good.mp4");
  ASSERT_EQ(pelora::mp4test::write_mp4(good, aus, false, 25, 160, 120), 0);
  std::vector<uint8_t> d = load(good);
  const size_t stsz = find_box(d, "moov/trak/mdia/minf/stbl/stsz");
  const size_t mdat = find_box(d, "mdat");
  // Sample 0: its first length prefix runs past the sample.
  wr32(d, mdat + 8, rd32(d, stsz + 20) + 1);
  const std::string path = dir.file("bad.mp4");
  write_file(path, d);
  {
    Parser p(path);
    MP4_FRAME_DATA_S fr;
    EXPECT_EQ(p.next(MP4_REQ_ANY, &fr), MP4_ERR_CORRUPT);
    EXPECT_EQ(p.next(MP4_REQ_ANY, &fr), 0u);
    EXPECT_EQ(fr.timestamp, 3600u);
  }
  {  // sample 1 larger than the caller's buffer
    // stsz + 24 is sample 1's size. It is not a key frame, so nothing is put in front of it, and a
    // buffer one byte short makes it fail.
    Parser p(good, rd32(d, stsz + 24) - 1);
    MP4_FRAME_DATA_S fr;
    uint32_t r0 = p.next(MP4_REQ_ANY, &fr);
    (void)r0;  // sample 0 may not fit either
    EXPECT_EQ(p.next(MP4_REQ_ANY, &fr), MP4_ERR_CORRUPT);
  }
}

// Box-reader details: moov after mdat, several SPS/PPS kept in order, stz2.
TEST(Mp4Box, TablesOfWriterFile) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  auto es = pelora::mp4test::make_es(dir.path(), false, 10, 25, 5, "160x120");
  auto aus = pelora::mp4test::split_access_units(es, false);
  const std::string path = dir.file("w.mp4");
  ASSERT_EQ(pelora::mp4test::write_mp4(path, aus, false, 25, 160, 120), 0);
  std::vector<uint8_t> d = load(path);
  // The writer puts moov after mdat.
  ASSERT_LT(find_box(d, "mdat"), find_box(d, "moov"));
  Parser p(path);
  const MP4_TRACK_S* v = MP4_FindTrak(p.info, "vide");
  ASSERT_NE(v, nullptr);
  // The writer's files use a video time scale equal to the frame rate.
  EXPECT_EQ(v->timescale, 25u);
  EXPECT_EQ(v->sample_count, 10u);
  // stss numbers samples from 1; with a GOP of 5 the key frames are samples 0 and 5.
  EXPECT_EQ(v->stss, (std::vector<uint32_t>{1, 6}));
  EXPECT_EQ(v->width >> 16, 160u);
  ASSERT_EQ(v->entries.size(), 1u);
  EXPECT_STREQ(v->entries[0].format, "avc1");
  EXPECT_EQ(v->entries[0].config.nal_length_size, 4);
  EXPECT_EQ(v->entries[0].config.sps.size(), 1u);
  EXPECT_EQ(MP4_FindTrak(p.info, "soun"), nullptr);
  EXPECT_EQ(p.info->mvhd.creation_time, 3468361128u);
  EXPECT_EQ(v->md_creation, 3468361128u);
  EXPECT_EQ(p.info->index.size(), 10u);
  // With timescale 25 and 10 samples, video_step is 3600, so the last sample is at 9 * 3600.
  EXPECT_EQ(p.info->index[9].timestamp, 9u * 3600);

  // stz2 with 16-bit fields replacing stsz (same box size when padded).
  const size_t stsz = find_box(d, "moov/trak/mdia/minf/stbl/stsz");
  // stz2 keeps the count at +16 but holds 3 reserved bytes and a 1-byte field size at +12. Writing
  // 16 there selects 16-bit entries at +20. The box size stays the same, so the second half of the
  // old table remains as unread padding.
  const uint32_t n = rd32(d, stsz + 16);
  std::vector<uint8_t> z = d;
  std::memcpy(&z[stsz + 4], "stz2", 4);
  wr32(z, stsz + 12, 16);  // reserved 0, field size 16
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t s = rd32(d, stsz + 20 + 4 * i);
    ASSERT_LT(s, 65536u);
    z[stsz + 20 + 2 * i] = uint8_t(s >> 8);
    z[stsz + 21 + 2 * i] = uint8_t(s);
  }
  write_file(dir.file("z.mp4"), z);
  Parser pz(dir.file("z.mp4"));
  const MP4_TRACK_S* vz = MP4_FindTrak(pz.info, "vide");
  ASSERT_NE(vz, nullptr);
  ASSERT_EQ(vz->sizes.size(), size_t(n));
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(vz->sizes[i], rd32(d, stsz + 20 + 4 * i));

  // Not an MP4 file.
  write_file(dir.file("x.bin"), std::vector<uint8_t>(400, 0x47));
  // Bytes 4..7 of this file are not "ftyp".
  FILE* f = std::fopen(dir.file("x.bin").c_str(), "rb");
  EXPECT_EQ(MP4_IsMp4File(f), 0);
  std::fclose(f);
  f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(MP4_IsMp4File(f), 1);
  // MP4_IsMp4File always seeks back to 0, match or not.
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

}  // namespace
