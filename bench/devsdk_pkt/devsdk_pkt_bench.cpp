// Stream repackaging speed: muxing H.264 frames to TS next to
// `ffmpeg -f h264 -i in.h264 -c copy -f mpegts` on the same stream in the
// same run, and program stream over RTP packing and unpacking throughput.
//
//   devsdk_pkt_bench [frames=500] [size=1280x720] [repeat=10]
//
// The encoded stream is repeated `repeat` times so that ffmpeg's start-up
// does not hide its muxing time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/src/pkt/drv_convert.h"
#include "player/mp4/mp4_test_media.h"
#include "bench/testing/usage.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Each access unit as a frame with the SDK header; units above 64 KiB are
// cut into pieces as the converters do.
std::vector<std::vector<uint8_t>> Frames(const std::vector<pelora::mp4test::AccessUnit>& aus) {
  std::vector<std::vector<uint8_t>> out;
  constexpr size_t kPiece = 60000;
  for (size_t i = 0; i < aus.size(); ++i) {
    const auto& b = aus[i].bytes;
    uint16_t piece = 0;
    for (size_t off = 0; off < b.size() || off == 0; off += kPiece, ++piece) {
      const size_t n = std::min(kPiece, b.size() - off);
      SDK_FRAME_HEAD_S h{};
      h.u16Flags = static_cast<uint16_t>((aus[i].key ? SDK_FRAME_TYPE_KEY : SDK_FRAME_TYPE_OTHER) << 2);
      if (off == 0) h.u16Flags |= SDK_FRAME_FLAG_FIRST;
      if (off + n == b.size()) h.u16Flags |= SDK_FRAME_FLAG_LAST;
      h.u16PieceNo = piece;
      h.u8Codec = 14;
      h.u16Len = static_cast<uint16_t>(n);
      h.u32FrameNo = static_cast<uint32_t>(i + 1);
      h.u32Dts = h.u32Pts = static_cast<uint32_t>(i * 1800);  // 25 pictures/s at 45 kHz
      std::vector<uint8_t> f(SDK_FRAME_HEAD_LEN + n);
      std::memcpy(f.data(), &h, SDK_FRAME_HEAD_LEN);
      std::memcpy(f.data() + SDK_FRAME_HEAD_LEN, b.data() + off, n);
      out.push_back(std::move(f));
      if (b.empty()) break;
    }
  }
  return out;
}

// Frames to TS through the converter, written to `path`; seconds.
double MuxOnce(const std::vector<std::vector<uint8_t>>& frames, const std::string& path, size_t* ts_bytes) {
  const auto t0 = Clock::now();
  DRV_CONVERT_S* c = nullptr;
  DRV_ConvertPktInit(&c, DRV_KIND_FRAME, DRV_KIND_TS);
  FILE* f = std::fopen(path.c_str(), "wb");
  size_t total = 0;
  for (const auto& fr : frames) {
    uint8_t* out = nullptr;
    uint32_t n = 0;
    if (c->pfnConvert(c, fr.data(), static_cast<uint32_t>(fr.size()), &out, &n) != 0) {
      std::fprintf(stderr, "mux refused a frame\n");
      break;
    }
    if (n > 0) std::fwrite(out, 1, n, f);
    total += n;
  }
  std::fclose(f);
  DRV_ConvertPktUnInit(c);
  *ts_bytes = total;
  return SecondsSince(t0);
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[frames=500] [size=1280x720] [repeat=10]",
                             "Muxing H.264 to TS beside ffmpeg -c copy -f mpegts, and program stream over RTP "
                             "packing and unpacking throughput.");
  const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string size = argc > 2 ? argv[2] : "1280x720";
  const int repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  pelora::testing::TempDir dir;
  std::fprintf(stderr, "encoding %d frames of %s ...\n", frames, size.c_str());
  const auto once = pelora::mp4test::make_es(dir.path(), false, frames, 25, 50, size);
  if (once.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the stream\n");
    return 1;
  }
  std::vector<uint8_t> es;
  for (int i = 0; i < repeat; ++i) es.insert(es.end(), once.begin(), once.end());
  if (!pelora::mp4test::write_file(dir.file("es.h264"), es)) {
    std::fprintf(stderr, "could not write the stream\n");
    return 1;
  }
  const auto aus = pelora::mp4test::split_access_units(es, false);
  const auto input = Frames(aus);
  const double mb = double(es.size()) / 1048576.0;
  const int runs = 7;

  // --- TS muxing beside ffmpeg ---
  std::vector<double> ours, theirs, loop;
  size_t ts_bytes = 0;
  for (int r = 0; r < runs; ++r) ours.push_back(MuxOnce(input, dir.file("ours.ts"), &ts_bytes));
  for (int r = 0; r < runs; ++r) {
    // -benchmark: ffmpeg reports the real time of its own processing loop,
    // which leaves out process start-up and library loading.
    std::string report;
    const auto t0 = Clock::now();
    pelora::testing::run({"ffmpeg", "-nostdin", "-nostats", "-hide_banner", "-benchmark", "-y", "-f", "h264",
                          "-framerate", "25", "-i", dir.path() + "/es.h264", "-c", "copy", "-f", "mpegts",
                          dir.file("ffmpeg.ts")},
                         &report, true);
    theirs.push_back(SecondsSince(t0));
    const size_t at = report.find("rtime=");
    if (at != std::string::npos) loop.push_back(std::atof(report.c_str() + at + 6));
  }
  const double t_ours = Median(ours), t_ff = Median(theirs);
  const double t_ff_loop = std::max(1e-6, Median(loop));
  const size_t ff_bytes = pelora::testing::read_file(dir.file("ffmpeg.ts")).size();
  std::fprintf(stderr, "\nTS mux, %zu frames %s, %.2f MB of H.264 (median of %d runs, output to a file)\n", aus.size(),
               size.c_str(), mb, runs);
  std::fprintf(stderr, "  %-30s %10s %10s %10s %12s\n", "", "ms", "frames/s", "MB/s", "TS bytes");
  std::fprintf(stderr, "  %-30s %10.2f %10.0f %10.1f %12zu\n", "TS_MuxFrame (this library)", t_ours * 1e3,
               aus.size() / t_ours, mb / t_ours, ts_bytes);
  std::fprintf(stderr, "  %-30s %10.2f %10.0f %10.1f %12zu\n", "ffmpeg -c copy (whole process)", t_ff * 1e3,
               aus.size() / t_ff, mb / t_ff, ff_bytes);
  std::fprintf(stderr, "  %-30s %10.2f %10.0f %10.1f\n", "ffmpeg -c copy (-benchmark loop)", t_ff_loop * 1e3,
               aus.size() / t_ff_loop, mb / t_ff_loop);
  std::fprintf(stderr, "  ratio ours/ffmpeg throughput: %.2fx whole process, %.2fx against its processing loop\n",
               t_ff / t_ours, t_ff_loop / t_ours);
  std::fprintf(stderr, "  (ffmpeg also parses the raw stream into access units; we are handed them)\n");

  // --- program stream over RTP ---
  std::vector<std::vector<uint8_t>> packets;
  std::vector<double> pack_s, unpack_s;
  for (int r = 0; r < runs; ++r) {
    DRV_CONVERT_S* pack = nullptr;
    DRV_ConvertPktInit(&pack, DRV_KIND_FRAME, DRV_KIND_RTP_PS);
    const auto t0 = Clock::now();
    for (const auto& fr : input) {
      uint8_t* out = nullptr;
      uint32_t n = 0;
      pack->pfnConvert(pack, fr.data(), static_cast<uint32_t>(fr.size()), &out, &n);
      if (r == 0) {
        for (uint32_t off = 0; off < n; off += DRV_RTP_PS_MAX) {
          packets.emplace_back(out + off, out + std::min(n, off + DRV_RTP_PS_MAX));
        }
      }
    }
    pack_s.push_back(SecondsSince(t0));
    DRV_ConvertPktUnInit(pack);
  }
  static std::vector<uint8_t> buf(100000);
  size_t out_frames = 0;
  for (int r = 0; r < runs; ++r) {
    DRV_CONVERT_S* unpack = nullptr;
    DRV_ConvertPktInit(&unpack, DRV_KIND_RTP_PS, DRV_KIND_FRAME);
    const auto t0 = Clock::now();
    out_frames = 0;
    for (const auto& p : packets) {
      uint8_t* out = buf.data();
      uint32_t n = static_cast<uint32_t>(buf.size());
      if (unpack->pfnConvert(unpack, p.data(), static_cast<uint32_t>(p.size()), &out, &n) == 0 && out != nullptr) {
        SDK_FRAME_HEAD_S h;
        std::memcpy(&h, out, sizeof(h));
        out_frames += (h.u16Flags & SDK_FRAME_FLAG_LAST) ? 1 : 0;
      }
    }
    unpack_s.push_back(SecondsSince(t0));
    DRV_ConvertPktUnInit(unpack);
  }
  const double tp = Median(pack_s), tu = Median(unpack_s);
  std::fprintf(stderr, "\nPS over RTP, same frames (%zu RTP packets of at most %u bytes), median of %d runs\n",
               packets.size(), DRV_RTP_PS_MAX, runs);
  std::fprintf(stderr, "  %-28s %10s %10s %10s %12s\n", "", "ms", "frames/s", "MB/s", "packets/s");
  std::fprintf(stderr, "  %-28s %10.2f %10.0f %10.1f %12.0f\n", "DRV_FrameToRtpPS", tp * 1e3, aus.size() / tp, mb / tp,
               packets.size() / tp);
  std::fprintf(stderr, "  %-28s %10.2f %10.0f %10.1f %12.0f\n", "DRV_RtpPSToFrame", tu * 1e3, aus.size() / tu, mb / tu,
               packets.size() / tu);
  std::fprintf(stderr, "  frames completed by the unpacker: %zu of %zu (the last waits for a next pack header)\n",
               out_frames, aus.size());
  return 0;
}
