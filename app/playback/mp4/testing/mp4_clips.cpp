/*
 * Builds clips and clock helpers for player tests: ffmpegClip and bandsClip run ffmpeg on
 * generated lavfi sources through one shared argument prefix, recorderClip pushes H.264 access
 * units through the ZTMp4 recorder, and probeDuration reads a length back with ffprobe. stepClock
 * advances a ManualClock in lockstep with threads parked on it, while withClockRunning lets the
 * clock run freely in the background. Clip writers report failure as false and probeDuration as
 * -1, never by throwing.
 */
#include "app/playback/mp4/testing/mp4_clips.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "app/live/media/zt_mp4.h"
#include "common/testing/test_support.h"
#include "player/mp4/mp4_test_media.h"

namespace pelora::app::mp4clips {

namespace {
// The prefix limits output to errors, keeps ffmpeg off stdin and lets -y overwrite an existing
// file; the result is the process exit status.
int ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return pelora::testing::run(argv);
}
}  // namespace

bool ffmpegClip(const std::string& path, const std::string& size, int fps, double seconds,
                const std::string& x264Options) {
  std::ostringstream src;
  src << "testsrc2=size=" << size << ":rate=" << fps << ":duration=" << seconds;
  std::vector<std::string> args = {"-f", "lavfi", "-i", src.str(), "-c:v", "libx264", "-pix_fmt", "yuv420p"};
  std::istringstream extra(x264Options);
  // Options are split on whitespace, so "-g 25" becomes two arguments and quotes are not honoured.
  for (std::string word; extra >> word;) args.push_back(word);
  args.push_back(path);
  return ffmpeg(args) == 0;
}

bool bandsClip(const std::string& path, int width, int height, int fps, double seconds) {
  std::ostringstream g;
  // Integer division gives the remainder to blue: width 320 yields bands of 106, 106 and 108.
  const int band = width / 3;
  auto colour = [&](const char* name, int w) {
    std::ostringstream c;
    c << "color=c=" << name << ":size=" << w << "x" << height << ":rate=" << fps << ":duration=" << seconds;
    return c.str();
  };
  std::vector<std::string> args = {"-f", "lavfi", "-i", colour("red", band), "-f", "lavfi", "-i",
                                    colour("lime", band), "-f", "lavfi", "-i", colour("blue", width - 2 * band),
                                    "-filter_complex", "[0][1][2]hstack=inputs=3", "-c:v", "libx264",
                                    "-pix_fmt", "yuv420p", "-g", std::to_string(fps), path};
  return ffmpeg(args) == 0;
}

bool recorderClip(const std::string& path, const std::string& dir, int frames, int fps, int gop, int width,
                  int height) {
  std::ostringstream size;
  size << width << "x" << height;
  const auto units = mp4test::split_access_units(mp4test::make_es(dir, false, frames, fps, gop, size.str()), false);
  // An empty unit list means no stream came out, so nothing is written.
  if (units.empty()) return false;
  ZTMp4 mp4;
  if (mp4.openMP4File(path, width, height, fps) != 1) return false;
  // Ticks of a 90 kHz timebase per frame: 25 fps gives 3600, starting from 900000; rates not
  // dividing 90000 truncate.
  const int64_t step = 90000 / fps;
  for (size_t i = 0; i < units.size(); ++i)
    mp4.writeMP4Data(units[i].bytes.data(), static_cast<uint32_t>(units[i].bytes.size()), 2, units[i].key,
                     900000 + static_cast<int64_t>(i) * step);
  mp4.closeMP4File();
  return true;
}

double probeDuration(const std::string& path) {
  std::string out;
  if (pelora::testing::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
                           &out) != 0)
    return -1;
  try {
    // stod skips leading whitespace and stops at the trailing newline; non-numeric output throws
    // and becomes -1.
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

bool stepClock(ManualClock& clock, int64_t ms, int parked, const std::function<void()>& each) {
  for (int64_t i = 0; i < ms; ++i) {
    // A thread the last step woke counts again only once it parked anew.
    const auto deadline = std::chrono::steady_clock::now() + pelora::testing::scaled(std::chrono::seconds(5));
    // Before every millisecond step, polls every 50 µs until at least `parked` threads sleep on
    // the clock, giving up after a scaled five seconds.
    while (clock.sleepers() < parked) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "clock stepping stalled: %d of %d threads parked\n", clock.sleepers(), parked);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (each) each();
    clock.advance(1);
  }
  return true;
}

void withClockRunning(ManualClock& clock, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done) {
      clock.advance(1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  // `work` runs on the calling thread while the ticker advances about every 300 µs; the ticker is
  // stopped and joined only after `work` returns.
  work();
  done = true;
  ticker.join();
}

}  // namespace pelora::app::mp4clips
