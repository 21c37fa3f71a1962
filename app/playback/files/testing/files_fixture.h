// Files of "Save" as the live and playback pages write them: JPEG snapshots
// through the live page's JPEG writer and MP4 recordings through its
// recorder, each given the creation date the test chooses.
#pragma once

#include <string>

namespace pelora::app::filestest {

// Documents/Save and Caches/Thumb of the current paths root, created.
std::string saveFolder();
std::string thumbFolder();

// A 160 x 120 snapshot (a colour bar picture); `name` relative to Save.
// The creation date is `created` (seconds since 1970) when it is not 0.
bool writeSnapshot(const std::string& name, double created = 0);
// A two-second 320 x 240 H.264 recording (made with ffmpeg once per process).
bool writeRecording(const std::string& name, double created = 0);
// Seconds since 1970 of a local wall-clock time.
double localTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace pelora::app::filestest
