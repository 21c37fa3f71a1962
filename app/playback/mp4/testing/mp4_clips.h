// Clips for the local player's tests and benchmark: MP4 files muxed by
// ffmpeg and recordings written by the live page's recorder, as the
// playback clip and the live window write them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/clock.h"

namespace pelora::app::mp4clips {

// ffmpeg's testsrc2 as H.264 in MP4 (libx264 defaults unless `x264` adds
// options, e.g. {"-g", "25"}). False when ffmpeg fails.
bool ffmpegClip(const std::string& path, const std::string& size, int fps, double seconds,
                const std::string& x264Options = "");
// Three vertical bands, red, green and blue, left to right.
bool bandsClip(const std::string& path, int width, int height, int fps, double seconds);
// The same testsrc2 picture stream written through the live recorder
// (H.264, key frame every `gop` frames), as the app records clips.
bool recorderClip(const std::string& path, const std::string& dir, int frames, int fps, int gop,
                  int width = 320, int height = 240);
// ffprobe's length of the file in seconds; negative when it cannot tell.
double probeDuration(const std::string& path);

// Steps a manual clock one millisecond at a time, each step once `parked`
// threads (a playing port's file and display threads) sleep on it, so
// the port's pacing runs exactly as on the clock. `each` runs between
// steps, while those threads are parked. False when they stopped parking.
bool stepClock(ManualClock& clock, int64_t ms, int parked, const std::function<void()>& each = {});

// Runs `work` (a close that joins threads sleeping on the clock) while
// another thread keeps the clock moving.
void withClockRunning(ManualClock& clock, const std::function<void()>& work);

}  // namespace pelora::app::mp4clips
