// Decode-path throughput: RTP packets of a 1080p H.264 stream, read from a
// file, through the RTP assembler and the codec glue as fast as possible,
// printed beside FFmpeg's own decode of the same elementary stream on the
// same number of frame threads; then how many 720p 25 fps decode paths the
// machine holds in real time side by side.
//
//   player_decode_bench [seconds of 1080p, default 8]
//
// Then the same through whole play ports: packets fed to an input-stream
// port (packet buffer, decode thread, frame parsing, decoder slots,
// callbacks), beside FFmpeg, and 720p ports decoding side by side.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "player/codec/codec_test_util.h"
#include "player/core/player_sdk_func.h"
#include "bench/testing/usage.h"

using codec_test::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGlueThreads = 2;  // the codec glue opens H.264 decoders with two frame threads

bool Ffmpeg(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> v = {"ffmpeg", "-hide_banner", "-nostdin", "-y"};
  v.insert(v.end(), args.begin(), args.end());
  std::string o;
  const int rc = pelora::testing::run(v, &o, true);
  if (out) *out = o;
  if (rc != 0) fprintf(stderr, "ffmpeg failed (%d): %s\n", rc, o.c_str());
  return rc == 0;
}

bool MakeStream(const std::string& path, const std::string& size, int seconds) {
  // Moving test picture with temporal noise, so the decoder has real work.
  return Ffmpeg({"-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds), "-vf",
                 "noise=alls=10:allf=t", "-b:v", size == "1920x1080" ? "4M" : "2M", "-c:v", "libx264",
                 "-preset", "veryfast", "-bf", "0", "-g", "50", "-pix_fmt", "yuv420p", "-f", "h264", path});
}

// ffmpeg's RTP output of the stream, captured on a UDP socket.
std::vector<Bytes> CaptureRtp(const std::string& es) {
  const uint16_t port = pelora::testing::free_port_pair();
  return codec_test::CaptureFrom({"ffmpeg", "-hide_banner", "-loglevel", "error", "-readrate", "3", "-i", es, "-c",
                                  "copy", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1400"},
                                 port);
}

bool Contiguous(const std::vector<Bytes>& packets) {
  for (size_t i = 1; i < packets.size(); ++i) {
    const uint16_t a = static_cast<uint16_t>((packets[i - 1][2] << 8) | packets[i - 1][3]);
    const uint16_t b = static_cast<uint16_t>((packets[i][2] << 8) | packets[i][3]);
    if (static_cast<uint16_t>(b - a) != 1) return false;
  }
  return !packets.empty();
}

void WritePackets(const std::string& path, const std::vector<Bytes>& packets) {
  std::ofstream f(path, std::ios::binary);
  for (const auto& p : packets) {
    const uint32_t n = static_cast<uint32_t>(p.size());
    f.write(reinterpret_cast<const char*>(&n), 4);
    f.write(reinterpret_cast<const char*>(p.data()), n);
  }
}

std::vector<Bytes> ReadPackets(const std::string& path) {
  const std::string s = pelora::testing::read_file(path);
  std::vector<Bytes> out;
  size_t off = 0;
  while (off + 4 <= s.size()) {
    uint32_t n;
    memcpy(&n, s.data() + off, 4);
    off += 4;
    if (off + n > s.size()) break;
    out.emplace_back(s.begin() + off, s.begin() + off + n);
    off += n;
  }
  return out;
}

// Assembler and codec glue over every packet; returns pictures produced.
size_t DecodePath(const std::vector<Bytes>& packets) {
  codec_test::Assembler as;
  codec_test::Decoder dec;
  std::vector<codec_test::Frame> frames;
  size_t pictures = 0;
  for (const auto& p : packets) {
    if (as.Feed(p, &frames) != 0) continue;
    CODE_FRAME_S f{frames.back().data.data(), static_cast<uint32_t>(frames.back().data.size()), frames.back().attr};
    if (dec.codec().lFrameType != PLAYER_FRAME_H264) {
      CODE_DestroyCode(&dec.codec());
      CODE_CreateCode(CODE_MODE_DECODE, PLAYER_FRAME_H264, &f, &dec.codec());
    }
    if (CODE_Decoder(&dec.codec(), &f, &dec.out()) == 0) ++pictures;
    frames.clear();
  }
  for (int i = 0; i < 8; ++i) {
    CODE_FRAME_S f{nullptr, 0, 0};
    if (CODE_Decoder(&dec.codec(), &f, &dec.out()) != 0) break;
    ++pictures;
  }
  return pictures;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int QuietLog(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char*) { return 0; }

int CountPicture(SN_PORT, SN_PICTURE_DATA_S*, void* user, uint32_t) {
  static_cast<std::atomic<size_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
  return 0;
}

size_t MarkedFrames(const std::vector<Bytes>& packets) {
  size_t n = 0;
  for (const auto& p : packets) n += (p.size() > 1 && (p[1] & 0x80)) ? 1 : 0;
  return n;
}

// One input-stream port fed every packet as fast as it takes them (blocking
// input holds the feeder while the buffer is full); the time until the last
// picture the decoder gives out without a drain has reached the callback.
// Returns pictures, or 0 when the port did not finish.
size_t PortPath(const std::vector<Bytes>& packets, double* seconds) {
  SN_PORT port;
  if (!SNPlayer_AllocPort(&port)) return 0;
  std::atomic<size_t> pictures{0};
  SNPlayer_SetPacketBuffer(port, 5000, 0);
  SNPlayer_SetDecodeVideoMediaDataCB(port, CountPicture, 1, &pictures);
  const size_t want = MarkedFrames(packets) - 1;  // one picture stays in the frame threads
  const auto a = Clock::now();
  SNPlayer_OpenInputStream(port, nullptr, 0);
  SNPlayer_SetPictureFluency(port, 0);
  for (const auto& p : packets) SNPlayer_InputMediaData(port, p.data(), static_cast<uint32_t>(p.size()));
  const bool done = pelora::testing::wait_until([&] { return pictures.load() >= want; }, std::chrono::seconds(120),
                                                std::chrono::milliseconds(1));
  *seconds = Seconds(a, Clock::now());
  SNPlayer_FreePort(port);
  return done ? pictures.load() : 0;
}

// Wall time of FFmpeg's own decode, from its -benchmark line.
double FfmpegDecodeSeconds(const std::string& es, int threads) {
  std::string out;
  if (!Ffmpeg({"-benchmark", "-threads", std::to_string(threads), "-thread_type", "frame", "-i", es, "-f", "null",
               "-"},
              &out)) {
    return -1;
  }
  const size_t at = out.find("rtime=");
  return at == std::string::npos ? -1 : atof(out.c_str() + at + 6);
}

std::vector<Bytes> PreparePackets(const pelora::testing::TempDir& dir, const std::string& es, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto packets = CaptureRtp(es);
    if (Contiguous(packets)) {
      WritePackets(dir.file(name), packets);
      return ReadPackets(dir.file(name));
    }
    fprintf(stderr, "capture lost packets, again\n");
  }
  return {};
}

// Runs 1, 2, 3, 4, 8, ... copies of `one` (each returns its frames per
// second) side by side, up to 8 per core, until the slowest copy falls below
// real time (25 fps); prints each round and how many copies held.
template <class One>
void MeasureParallel(const char* what, int cores, One one) {
  int held = 0;
  double aggregate = 0;
  for (int k = 1; k <= 8 * cores; k = k < 4 ? k + 1 : k * 2) {
    std::vector<double> fps(static_cast<size_t>(k));
    std::vector<std::thread> threads;
    for (int i = 0; i < k; ++i) threads.emplace_back([&, i] { fps[static_cast<size_t>(i)] = one(); });
    for (auto& t : threads) t.join();
    double slowest = fps[0];
    aggregate = 0;
    for (double f : fps) {
      slowest = std::min(slowest, f);
      aggregate += f;
    }
    printf("  %3d %s: slowest %7.1f fps, together %7.1f fps%s\n", k, what, slowest, aggregate,
           slowest >= 25 ? "" : "  (below real time)");
    if (slowest >= 25) held = k;
    if (slowest < 25) break;
  }
  printf("  %s held in real time: %d measured, about %d by total throughput\n", what, held,
         static_cast<int>(aggregate / 25));
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[seconds=8]",
                             "RTP packets of a 1080p H.264 stream through the assembler and decoder beside FFmpeg's "
                             "own decode, then the 720p25 paths held in real time.");
  const int seconds = argc > 1 ? atoi(argv[1]) : 8;
  pelora::testing::TempDir dir;
  const std::string es1080 = dir.file("1080p.h264");
  if (!MakeStream(es1080, "1920x1080", seconds)) return 1;
  const auto packets = PreparePackets(dir, es1080, "1080p.rtp");
  if (packets.empty()) return 1;
  size_t bytes = 0;
  for (const auto& p : packets) bytes += p.size();

  // Assembly alone.
  {
    codec_test::Assembler as;
    std::vector<codec_test::Frame> frames;
    const auto t0 = Clock::now();
    constexpr int kRounds = 20;
    size_t n = 0;
    for (int r = 0; r < kRounds; ++r) {
      for (const auto& p : packets) {
        if (RTP_SpellFrame(p.data(), static_cast<uint32_t>(p.size()), &as.video(), &as.other()) == 0) {
          as.video().ulFrameLen = 0;
          ++n;
        }
      }
      // Restart the sequence for the next round.
      memset(as.video().ausLastSeq, 0, sizeof as.video().ausLastSeq);
    }
    const double s = Seconds(t0, Clock::now());
    printf("RTP assembly only : %zu packets, %.1f MB per round, %.0f frames/s, %.0f MB/s\n", packets.size(),
           bytes / 1e6, n / s, kRounds * bytes / 1e6 / s);
  }

  const auto t0 = Clock::now();
  const size_t pictures = DecodePath(packets);
  const double ours = Seconds(t0, Clock::now());
  const double theirs = FfmpegDecodeSeconds(es1080, kGlueThreads);
  printf("1080p H.264, %d frame threads, %zu pictures\n", kGlueThreads, pictures);
  printf("  assembler + codec glue : %7.3f s  %6.1f fps\n", ours, pictures / ours);
  printf("  ffmpeg -threads %d      : %7.3f s  %6.1f fps\n", kGlueThreads, theirs, pictures / theirs);
  printf("  ratio (ours / ffmpeg)   : %.3f  (aim: below 1.10)\n", ours / theirs);

  // The same through a whole play port.
  SNPlayer_SetWriteLogCB(QuietLog);
  SNPlayer_Init();
  {
    double port_s = 0;
    const size_t n = PortPath(packets, &port_s);
    if (n == 0) {
      fprintf(stderr, "the port did not deliver every picture\n");
      return 1;
    }
    printf("  input-stream port       : %7.3f s  %6.1f fps  (%zu pictures)\n", port_s, n / port_s, n);
    printf("  ratio (port / ffmpeg)   : %.3f  (aim: below 1.10)\n", port_s / theirs);
  }

  // 720p 25 fps paths in parallel.
  const std::string es720 = dir.file("720p.h264");
  if (!MakeStream(es720, "1280x720", 4)) return 1;
  const auto p720 = PreparePackets(dir, es720, "720p.rtp");
  if (p720.empty()) return 1;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  printf("720p 25 fps paths in parallel (%d cores):\n", cores);
  MeasureParallel("paths", cores, [&] {
    const auto a = Clock::now();
    const size_t n = DecodePath(p720);
    return n / Seconds(a, Clock::now());
  });

  printf("720p 25 fps play ports in parallel (%d cores):\n", cores);
  MeasureParallel("ports", cores, [&] {
    double s = 0;
    const size_t n = PortPath(p720, &s);
    return n ? n / s : 0;
  });
  return 0;
}
