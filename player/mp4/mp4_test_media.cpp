/*
 * Builds the test inputs for the MP4 writer tests. make_es has ffmpeg encode a synthetic pattern
 * to an Annex-B stream. split_access_units cuts that stream into per-picture units with key flags,
 * and write_mp4 passes them one by one through the mp4_enc writer, so the usual order is make_es,
 * then split_access_units, then write_mp4. nal_units and is_param_set_nal let tests compare
 * streams NAL by NAL. TsWriter packs frames into 188-byte MPEG-TS packets in its public out
 * buffer, with separate continuity counters for the PAT, the PMT and the video PID.
 */
#include "player/mp4/mp4_test_media.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/testing/test_support.h"
#include "player/mp4/mp4_enc_sdk.h"
#include "player/mp4/nal_scan.h"

namespace pelora::mp4test {

// Key frames land exactly every gop frames because the minimum and maximum key interval are equal
// and scene-cut detection is off. With no B-frames, decode order equals display order. The output
// file in dir is overwritten by -y, so callers that reuse a directory get the latest stream.
std::vector<uint8_t> make_es(const std::string& dir, bool hevc, int frames, int fps, int gop,
                             const std::string& size) {
  const std::string out = dir + (hevc ? "/es.h265" : "/es.h264");
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=" + std::to_string(fps), "-frames:v",
                                   std::to_string(frames)};
  if (hevc) {
    // x265 takes its GOP settings through -x265-params rather than the generic -g, so keyint,
    // min-keyint and scenecut are passed there.
    argv.insert(argv.end(), {"-c:v", "libx265", "-x265-params",
                             "bframes=0:keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) +
                                 ":scenecut=0:log-level=error",
                             "-f", "hevc"});
  } else {
    // -sc_threshold 0 stops libx264 from adding key frames at scene changes, so only -g decides
    // where IDRs fall.
    argv.insert(argv.end(), {"-c:v", "libx264", "-bf", "0", "-g", std::to_string(gop), "-sc_threshold", "0",
                             "-f", "h264"});
  }
  argv.push_back(out);
  if (pelora::testing::run(argv) != 0) return {};
  const std::string s = pelora::testing::read_file(out);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<AccessUnit> split_access_units(const std::vector<uint8_t>& es, bool hevc) {
  std::vector<pelora::mp4::Nal> nals;
  pelora::mp4::split_annexb(es.data(), es.size(), &nals, hevc);
  std::vector<AccessUnit> aus;
  // A unit starts at the first NAL's start code, so any bytes in front of the first start code are
  // not part of any unit.
  size_t au_start = nals.empty() ? 0 : nals[0].start;
  bool has_slice = false, key = false;
  for (const auto& n : nals) {
    // VCL NAL units are those that carry slice data: in HEVC every type below 32, in H.264 type 1
    // (non-IDR) and type 5 (IDR).
    const bool slice = hevc ? n.type < 32 : (n.type == 1 || n.type == 5);
    bool first_slice = false;
    if (slice) {
      // The first slice-header bit follows the 2-byte HEVC or 1-byte H.264 NAL header. In HEVC it
      // is first_slice_segment_in_pic_flag. In H.264 a 1 bit is first_mb_in_slice coded as ue(v)
      // 0. Either way a set bit means the slice opens a picture. A slice cut off before that byte
      // counts as not first.
      const size_t b = n.payload + (hevc ? 2 : 1);
      first_slice = b < es.size() && (es[b] & 0x80);
    }
    // With SPS PPS IDR P, the P slice is first in its picture and closes [SPS..IDR]. With P SPS,
    // the SPS closes the P unit, so parameter sets always lead the next unit. The unit runs up to
    // this NAL's start code.
    if ((!slice || first_slice) && has_slice) {
      aus.push_back({std::vector<uint8_t>(es.begin() + long(au_start), es.begin() + long(n.start)), key});
      au_start = n.start;
      has_slice = key = false;
    }
    if (slice) {
      has_slice = true;
      // Any IDR slice (H.264) or IRAP slice (HEVC types 16 to 21) in the unit marks the whole unit
      // as key.
      if (hevc ? (n.type >= 16 && n.type <= 21) : n.type == 5) key = true;
    }
  }
  // Only a unit that holds a slice is emitted. Non-slice NALs after the final slice have already
  // closed the last unit, so they end up in no unit.
  if (has_slice) aus.push_back({std::vector<uint8_t>(es.begin() + long(au_start), es.end()), key});
  return aus;
}

std::vector<std::vector<uint8_t>> nal_units(const uint8_t* data, size_t len, bool hevc) {
  std::vector<pelora::mp4::Nal> nals;
  pelora::mp4::split_annexb(data, len, &nals, hevc);
  std::vector<std::vector<uint8_t>> out;
  for (const auto& n : nals) {
    // A NAL unit cannot end in a zero byte, so zeros at the end of its range belong to a following
    // start code or to padding. Trimming stops at the payload start, so an all-zero range yields
    // an empty payload.
    size_t end = n.end;
    while (end > n.payload && data[end - 1] == 0) --end;  // trailing zero bytes
    out.emplace_back(data + n.payload, data + end);
  }
  return out;
}

bool is_param_set_nal(const std::vector<uint8_t>& nal, bool hevc) {
  if (nal.empty()) return false;
  // The HEVC NAL type sits in bits 1 to 6 of the first header byte, the H.264 type in its low 5
  // bits. VPS, SPS and PPS are types 32 to 34 in HEVC; SPS and PPS are types 7 and 8 in H.264.
  const int t = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
  return hevc ? (t == 32 || t == 33 || t == 34) : (t == 7 || t == 8);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // fclose runs even when fwrite came up short. Buffered bytes are flushed at close, and that
  // flush can fail too, so both results decide the outcome.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Timestamps use integer division: at 25 fps they are 0, 40, 80 ms, and at 30 fps 0, 33, 66. The
// results of mp4_enc_frame are not checked, so only the result of mp4_enc_close reaches the
// caller.
int write_mp4(const std::string& path, const std::vector<AccessUnit>& aus, bool hevc, int fps, int width,
              int height) {
  const int fd = mp4_file_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -100;
  // The codec follows hevc, and an MP2 audio track is configured, but no audio frames are passed
  // here.
  tagFormatStreamInfo info{hevc ? MP4_ENC_VIDEO_H265 : MP4_ENC_VIDEO_H264, MP4_ENC_AUDIO_MP2, uint32_t(width),
                           uint32_t(height), uint32_t(fps), 44100, 16, 1};
  mp4_enc_handle* h = mp4_enc_init(&info, fd);
  if (!h) {
    mp4_file_close(fd);
    return -100;
  }
  std::vector<uint8_t> buf;
  for (size_t i = 0; i < aus.size(); ++i) {
    // Each unit is copied into a mutable buffer for the writer, so aus stays unchanged whatever
    // the writer does with the bytes.
    buf = aus[i].bytes;
    mp4_enc_frame_info f{0, buf.data(), int32_t(buf.size()), aus[i].key ? 1 : 0, int64_t(i) * 1000 / fps,
                         uint32_t(fps), int64_t(i)};
    mp4_enc_frame(h, &f);
  }
  const int r = mp4_enc_close(h);
  mp4_file_close(fd);
  return r;
}


namespace {
// MSB-first CRC-32 as MPEG-TS PSI sections carry it. It starts at all ones, shifts each byte into
// the top eight bits, and applies no final inversion.
uint32_t crc32(const uint8_t* d, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(d[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}
// Appends the CRC of the whole section big-endian, as the last four section bytes.
std::vector<uint8_t> finish(std::vector<uint8_t> s) {
  const uint32_t c = crc32(s.data(), s.size());
  s.insert(s.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  return s;
}
// Section bytes without their CRC; finish computes and appends it.
std::vector<uint8_t> pat_section() {
  return finish({0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0, 0, 0x00, 0x01, 0xE1, 0x00});
}
std::vector<uint8_t> pmt_section() {
  return finish({0x02, 0xB0, 18, 0x00, 0x01, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0x00, 0x1B, 0xE1, 0x01, 0xF0, 0x00});
}
}  // namespace

// On a key frame the PAT and PMT packets go out first. The frame then becomes one PES packet whose
// PTS equals pcr, split across 188-byte packets on PID 0x101 (p[1] low bits 0x01, p[2] 0x01).
void TsWriter::frame(const std::vector<uint8_t>& es, bool key, uint64_t pcr) {
  if (key) {
    psi(0x0000, pat_section());
    psi(0x0100, pmt_section());
  }
  // Video stream id 0xE0 with PES length 0 (unbounded), the PTS-only flag, and 5 header bytes to
  // follow.
  std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
  const uint64_t pts = pcr;
  // The 33-bit PTS is spread over five bytes, each group ending in a marker bit. The first byte
  // holds the 0010 prefix and bits 32 to 30.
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
      // PCR flag 0x10, then the 33-bit base: its top 32 bits fill four bytes and its lowest bit
      // goes to bit 7 of the fifth, with the reserved bits set and a zero extension. That makes 7
      // body bytes, leaving room for 176 bytes of payload.
      af = {0x10, uint8_t(pcr >> 25), uint8_t(pcr >> 17), uint8_t(pcr >> 9), uint8_t(pcr >> 1),
            uint8_t(((pcr & 1) << 7) | 0x7E), 0};
    }
    size_t room = 184 - (af.empty() ? 0 : 1 + af.size());
    const size_t left = pes.size() - pos;
    const bool last = left <= room;
    if (last && left < room) {  // stuff the last packet through the adaptation field
      // For example, a 200-byte PES gives a first packet of 176 bytes after 12 header bytes. The
      // last packet then has left 24 and room 184, so stuff is 160: a 159-byte field body plus its
      // length byte fills the gap.
      const size_t stuff = room - left;
      if (af.empty()) {
        // A single spare byte is filled by an adaptation field with only its length byte, 0, and
        // no flags byte.
        if (stuff == 1) {
          room -= 1;  // length byte 0 only
        } else {
          af.assign(stuff - 1, 0xFF);  // flags byte, then stuffing
          af[0] = 0x00;
          room -= stuff;
        }
      } else {
        af.insert(af.end(), stuff, 0xFF);
        room -= stuff;
      }
    }
    // The length-0 case has an empty af but room 183, and this test still writes its length byte.
    const bool has_af = !af.empty() || (last && pes.size() - pos < 184 && room < 184);
    p[0] = 0x47;
    // First packet gets payload_unit_start; the high PID bits are 0x01.
    p[1] = uint8_t((first ? 0x40 : 0) | (last ? 0x20 : 0) | 0x01);
    p[2] = 0x01;
    // 0x30 means an adaptation field followed by payload, 0x10 payload only. The video continuity
    // counter rises by one per packet and wraps modulo 16.
    p[3] = uint8_t((has_af ? 0x30 : 0x10) | (cc_video++ & 0x0F));
    size_t o = 4;
    if (has_af) {
      p[o++] = uint8_t(af.size());
      if (!af.empty()) std::memcpy(p + o, af.data(), af.size());
      o += af.size();
    }
    // After the PCR field o is 12, so at most 176 PES bytes fit; a stuffed last packet fits
    // exactly left bytes.
    const size_t n = std::min(left, 188 - o);
    std::memcpy(p + o, pes.data() + pos, n);
    pos += n;
    out.insert(out.end(), p, p + 188);
    first = false;
  }
}

// Each section goes in one packet after a zero pointer field, so a section must fit in 183 bytes.
// The rest of the packet stays 0xFF stuffing.
void TsWriter::psi(uint16_t pid, const std::vector<uint8_t>& section) {
  uint8_t p[188];
  std::memset(p, 0xFF, sizeof p);
  p[0] = 0x47;
  p[1] = uint8_t(0x40 | (pid >> 8));
  p[2] = uint8_t(pid);
  // PID 0 advances cc_pat and any other PID advances cc_pmt, so each counter counts only its own
  // packets.
  p[3] = uint8_t(0x10 | ((pid == 0 ? cc_pat++ : cc_pmt++) & 0x0F));
  p[4] = 0;  // pointer field
  std::memcpy(p + 5, section.data(), section.size());
  out.insert(out.end(), p, p + 188);
}

}  // namespace pelora::mp4test
