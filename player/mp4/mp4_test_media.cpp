#include "player/mp4/mp4_test_media.h"

#include <fcntl.h>

#include "common/testing/test_support.h"
#include "player/mp4/mp4_enc_sdk.h"
#include "player/mp4/nal_scan.h"

namespace pelora::mp4test {

std::vector<uint8_t> make_es(const std::string& dir, bool hevc, int frames, int fps, int gop,
                             const std::string& size) {
  const std::string out = dir + (hevc ? "/es.h265" : "/es.h264");
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=" + std::to_string(fps), "-frames:v",
                                   std::to_string(frames)};
  if (hevc) {
    argv.insert(argv.end(), {"-c:v", "libx265", "-x265-params",
                             "bframes=0:keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) +
                                 ":scenecut=0:log-level=error",
                             "-f", "hevc"});
  } else {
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
  size_t au_start = nals.empty() ? 0 : nals[0].start;
  bool has_slice = false, key = false;
  for (const auto& n : nals) {
    const bool slice = hevc ? n.type < 32 : (n.type == 1 || n.type == 5);
    bool first_slice = false;
    if (slice) {
      const size_t b = n.payload + (hevc ? 2 : 1);
      first_slice = b < es.size() && (es[b] & 0x80);
    }
    if ((!slice || first_slice) && has_slice) {
      aus.push_back({std::vector<uint8_t>(es.begin() + long(au_start), es.begin() + long(n.start)), key});
      au_start = n.start;
      has_slice = key = false;
    }
    if (slice) {
      has_slice = true;
      if (hevc ? (n.type >= 16 && n.type <= 21) : n.type == 5) key = true;
    }
  }
  if (has_slice) aus.push_back({std::vector<uint8_t>(es.begin() + long(au_start), es.end()), key});
  return aus;
}

std::vector<std::vector<uint8_t>> nal_units(const uint8_t* data, size_t len, bool hevc) {
  std::vector<pelora::mp4::Nal> nals;
  pelora::mp4::split_annexb(data, len, &nals, hevc);
  std::vector<std::vector<uint8_t>> out;
  for (const auto& n : nals) {
    size_t end = n.end;
    while (end > n.payload && data[end - 1] == 0) --end;  // trailing zero bytes
    out.emplace_back(data + n.payload, data + end);
  }
  return out;
}

bool is_param_set_nal(const std::vector<uint8_t>& nal, bool hevc) {
  if (nal.empty()) return false;
  const int t = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
  return hevc ? (t == 32 || t == 33 || t == 34) : (t == 7 || t == 8);
}

int write_mp4(const std::string& path, const std::vector<AccessUnit>& aus, bool hevc, int fps, int width,
              int height) {
  const int fd = mp4_file_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -100;
  tagFormatStreamInfo info{hevc ? MP4_ENC_VIDEO_H265 : MP4_ENC_VIDEO_H264, MP4_ENC_AUDIO_MP2, uint32_t(width),
                           uint32_t(height), uint32_t(fps), 44100, 16, 1};
  mp4_enc_handle* h = mp4_enc_init(&info, fd);
  if (!h) {
    mp4_file_close(fd);
    return -100;
  }
  std::vector<uint8_t> buf;
  for (size_t i = 0; i < aus.size(); ++i) {
    buf = aus[i].bytes;
    mp4_enc_frame_info f{0, buf.data(), int32_t(buf.size()), aus[i].key ? 1 : 0, int64_t(i) * 1000 / fps,
                         uint32_t(fps), int64_t(i)};
    mp4_enc_frame(h, &f);
  }
  const int r = mp4_enc_close(h);
  mp4_file_close(fd);
  return r;
}

}  // namespace pelora::mp4test
