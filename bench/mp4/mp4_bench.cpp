// MP4 writer throughput next to `ffmpeg -c copy` muxing the same elementary
// stream, and seek latency in a one-hour recording.
//
//   mp4_bench [frames=500] [size=1280x720]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "player/mp4/module_file.h"
#include "player/mp4/mp4_enc_sdk.h"
#include "player/mp4/mp4_test_media.h"
#include "bench/testing/usage.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes the units once; returns seconds taken (open to close).
double write_once(const std::string& path, const std::vector<pelora::mp4test::AccessUnit>& aus, int w, int h) {
  std::vector<uint8_t> buf;
  const auto t0 = Clock::now();
  const int fd = mp4_file_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  tagFormatStreamInfo info{MP4_ENC_VIDEO_H264, MP4_ENC_AUDIO_MP2, uint32_t(w), uint32_t(h), 25, 44100, 16, 1};
  mp4_enc_handle* enc = mp4_enc_init(&info, fd);
  for (size_t i = 0; i < aus.size(); ++i) {
    mp4_enc_frame_info f{0, const_cast<unsigned char*>(aus[i].bytes.data()), int32_t(aus[i].bytes.size()),
                         aus[i].key ? 1 : 0, int64_t(i) * 40, 25, int64_t(i)};
    mp4_enc_frame(enc, &f);
  }
  const int r = mp4_enc_close(enc);
  mp4_file_close(fd);
  if (r != 0) std::fprintf(stderr, "writer close failed: %d\n", r);
  return seconds_since(t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[frames=500] [size=1280x720]",
                             "MP4 writer throughput beside ffmpeg -c copy on the same stream, and seek latency in a "
                             "one-hour recording.");
  const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string size = argc > 2 ? argv[2] : "1280x720";
  int w = 1280, h = 720;
  std::sscanf(size.c_str(), "%dx%d", &w, &h);
  std::fclose(stdout);  // the box reader's dump and the writer banner are not wanted here
  pelora::testing::TempDir dir;

  std::fprintf(stderr, "encoding %d frames of %s ...\n", frames, size.c_str());
  auto es = pelora::mp4test::make_es(dir.path(), false, frames, 25, 50, size);
  if (es.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the stream\n");
    return 1;
  }
  auto aus = pelora::mp4test::split_access_units(es, false);
  const double mb = double(es.size()) / (1024.0 * 1024.0);

  // --- write throughput ---
  const int runs = 7;
  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) ours.push_back(write_once(dir.file("ours.mp4"), aus, w, h));
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "h264", "-framerate", "25", "-i",
                          dir.path() + "/es.h264", "-c", "copy", dir.file("ffmpeg.mp4")});
    theirs.push_back(seconds_since(t0));
  }
  // ffmpeg's fixed cost (process start, probing): the same command for one frame.
  std::vector<double> startup;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "h264", "-framerate", "25", "-i",
                          dir.path() + "/es.h264", "-frames:v", "1", "-c", "copy", dir.file("ffmpeg1.mp4")});
    startup.push_back(seconds_since(t0));
  }
  const double t_ours = median(ours), t_ff = median(theirs);
  const double t_ff_net = std::max(1e-6, t_ff - median(startup));
  std::fprintf(stderr, "\nMP4 write, %zu frames %s, %.2f MB (median of %d runs)\n", aus.size(), size.c_str(), mb, runs);
  std::fprintf(stderr, "  %-26s %10s %10s %10s\n", "", "ms", "frames/s", "MB/s");
  std::fprintf(stderr, "  %-26s %10.2f %10.0f %10.1f\n", "mp4_enc (this library)", t_ours * 1e3, aus.size() / t_ours,
               mb / t_ours);
  std::fprintf(stderr, "  %-26s %10.2f %10.0f %10.1f\n", "ffmpeg -c copy (process)", t_ff * 1e3, aus.size() / t_ff,
               mb / t_ff);
  std::fprintf(stderr, "  %-26s %10.2f %10.0f %10.1f\n", "ffmpeg, start-up removed", t_ff_net * 1e3,
               aus.size() / t_ff_net, mb / t_ff_net);
  std::fprintf(stderr, "  ratio ours/ffmpeg throughput: %.2fx whole process, %.2fx with start-up removed\n",
               t_ff / t_ours, t_ff_net / t_ours);
  std::fprintf(stderr, "  (ffmpeg also parses the raw stream into access units; we are handed them)\n");

  // --- one-hour file: synthetic frames, key frame every 2 s ---
  std::vector<pelora::mp4test::AccessUnit> hour;
  const int hour_frames = 3600 * 25;
  hour.reserve(size_t(hour_frames));
  const auto key = aus[0];
  pelora::mp4test::AccessUnit p;
  p.bytes = {0, 0, 0, 1, 0x41, 0x9a};
  p.bytes.resize(120, 0x5a);
  for (int i = 0; i < hour_frames; ++i) hour.push_back(i % 50 == 0 ? key : p);
  const std::string hour_path = dir.file("hour.mp4");
  const double t_write = write_once(hour_path, hour, w, h);
  FILE* f = std::fopen(hour_path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const long hour_bytes = std::ftell(f);
  std::fclose(f);

  const auto t_open0 = Clock::now();
  FILE_PARSER_S src{};
  if (File_CreateFileParser(hour_path.c_str(), &src) != 0) {
    std::fprintf(stderr, "could not open the one-hour file\n");
    return 1;
  }
  const double t_open = seconds_since(t_open0);
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> pick(0, src.duration - 1);
  std::vector<double> seek_us;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t s = pick(rng);
    FILE_FRAME_S fr{};
    const auto t0 = Clock::now();
    File_SetPlayTime(&src, s);
    File_ReadOneFrame(&src, &fr, FILE_CTRL_NORMAL);
    seek_us.push_back(seconds_since(t0) * 1e6);
  }
  File_DestroyFileParser(&src);
  std::sort(seek_us.begin(), seek_us.end());
  std::fprintf(stderr, "\nOne-hour MP4 (%d frames, %.1f MB): written in %.2f s, opened (index built) in %.1f ms\n",
               hour_frames, hour_bytes / 1048576.0, t_write, t_open * 1e3);
  std::fprintf(stderr, "  seek + first frame, 2000 random targets: median %.0f us, p99 %.0f us, max %.0f us\n",
               seek_us[seek_us.size() / 2], seek_us[seek_us.size() * 99 / 100], seek_us.back());

  // --- one-hour TS: same frames, PCR bisection ---
  pelora::mp4test::TsWriter ts;
  ts.out.reserve(size_t(hour_frames) * 3 * 188);
  for (int i = 0; i < hour_frames; ++i) ts.frame(hour[size_t(i)].bytes, i % 50 == 0, 900000 + uint64_t(i) * 3600);
  const std::string ts_path = dir.file("hour.ts");
  if (!pelora::mp4test::write_file(ts_path, ts.out)) {
    std::fprintf(stderr, "could not write the one-hour TS file\n");
    return 1;
  }
  const auto t_ts0 = Clock::now();
  FILE_PARSER_S tsrc{};
  if (File_CreateFileParser(ts_path.c_str(), &tsrc) != 0) {
    std::fprintf(stderr, "could not open the one-hour TS file\n");
    return 1;
  }
  const double t_ts_open = seconds_since(t_ts0);
  std::vector<double> ts_us;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t s = 1 + pick(rng) % (tsrc.duration - 1);
    FILE_FRAME_S fr{};
    const auto t0 = Clock::now();
    File_SetPlayTime(&tsrc, s);
    File_ReadOneFrame(&tsrc, &fr, FILE_CTRL_NORMAL);
    ts_us.push_back(seconds_since(t0) * 1e6);
  }
  File_DestroyFileParser(&tsrc);
  std::sort(ts_us.begin(), ts_us.end());
  std::fprintf(stderr, "\nOne-hour TS (%.1f MB): opened (first/next/last PCR) in %.1f ms\n",
               ts.out.size() / 1048576.0, t_ts_open * 1e3);
  std::fprintf(stderr, "  seek + first frame, 2000 random targets: median %.0f us, p99 %.0f us, max %.0f us\n",
               ts_us[ts_us.size() / 2], ts_us[ts_us.size() * 99 / 100], ts_us.back());
  return 0;
}
