// A 60 s 720p25 H.264 clip (ffmpeg's testsrc2, a key frame every second)
// played to its end in real time:
//   BM_Mp4Model60s/0  through ZTMp4Model, with a 30 Hz display loop that
//                     copies the newest picture out of the frame holder as
//                     the local video page does;
//   BM_Mp4Model60s/1  ffplay on the same file (SDL's dummy video driver, no sound).
// Counters: CPU seconds (user + system) for the whole minute, the share of
// one core, and the pictures shown.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/playback/mp4/testing/mp4_clips.h"
#include "app/playback/mp4/zt_mp4_model.h"
#include "common/testing/test_support.h"

namespace {

using namespace pelora::app;

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const std::string& clip() {
  static pelora::testing::TempDir dir;
  static const std::string path = [] {
    const std::string p = dir.file("720p25.mp4");
    return mp4clips::ffmpegClip(p, "1280x720", 25, 60.0, "-preset veryfast -g 25") ? p : std::string();
  }();
  return path;
}

void BM_Mp4Model60s(benchmark::State& state) {
  if (clip().empty()) {
    state.SkipWithError("ffmpeg made no clip");
    return;
  }
  const bool ffplay = state.range(0) == 1;
  SNPlayer_Init();
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    double cpu = 0;
    long shown = 0;
    if (!ffplay) {
      const double before = cpuSeconds(RUSAGE_SELF);
      auto model = ZTMp4Model::init();
      if (model->openFile(clip()) != 1 || model->play(true) != 1) {
        state.SkipWithError("the clip did not open");
        return;
      }
      std::vector<uint8_t> display(1280 * 720 * 3 / 2);
      const int32_t total = model->getTotalTime();
      auto last = std::chrono::steady_clock::now();
      // 30 Hz until the reader stood at the end for a second.
      for (auto tick = began;; tick += std::chrono::microseconds(33333)) {
        std::this_thread::sleep_until(tick);
        const bool got = model->PlayData().readPicture([&](const ZTYUVPicture& p) {
          const size_t y = static_cast<size_t>(p.width) * p.height;
          if (y * 3 / 2 > display.size()) return;
          std::memcpy(display.data(), p.y, y);
          std::memcpy(display.data() + y, p.u, y / 4);
          std::memcpy(display.data() + y + y / 4, p.v, y / 4);
        });
        if (got) {
          ++shown;
          last = tick;
        } else if (model->getPlayTime() >= total - 1 && tick - last > std::chrono::seconds(1)) {
          break;
        }
      }
      model->closeFile();
      cpu = cpuSeconds(RUSAGE_SELF) - before;
    } else {
      const double before = cpuSeconds(RUSAGE_CHILDREN);
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      const int rc = pelora::testing::run({"ffplay", "-autoexit", "-an", "-loglevel", "quiet", clip()});
      if (rc != 0) {
        state.SkipWithError("ffplay failed");
        return;
      }
      cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.counters["cpu_s"] = cpu;
    state.counters["core_%"] = 100 * cpu / wall;
    state.counters["wall_s"] = wall;
    if (!ffplay) state.counters["pictures_shown"] = static_cast<double>(shown);
  }
}
BENCHMARK(BM_Mp4Model60s)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
