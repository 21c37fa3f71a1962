/*
 * Writes test media into the app's Save folder in the same formats the app reads back. Each writer
 * first makes sure the folder for its name exists. It then writes either a JPEG built from a
 * synthetic I420 colour-bar frame, or an MP4 built from H.264 access units. The access units are
 * generated once per process and cached. After writing, it can override the file's creation date.
 */
#include "app/playback/files/testing/files_fixture.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/live/media/vexo_jpeg.h"
#include "app/live/media/zt_mp4.h"
#include "app/playback/files/zt_files_manager_model.h"
#include "common/testing/test_support.h"
#include "platform/runtime/files/file_attributes.h"
#include "player/mp4/mp4_test_media.h"

namespace pelora::app::filestest {
namespace {

// Names may hold sub-folders, so the parent of the full path is created, not only Save itself.
std::string prepared(const std::string& name) {
  const std::string path = saveFolder() + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return path;
}

void date(const std::string& path, double created) {
  // A created value of 0 leaves the date the file system gave the file.
  if (created != 0) platform::set_creation_date_override(path, created);
}

const std::vector<mp4test::AccessUnit>& units() {
  static std::vector<mp4test::AccessUnit> aus;
  static std::once_flag once;
  // The elementary stream is generated into a temporary directory and split into access units
  // once; later calls, from any thread, reuse the same units.
  std::call_once(once, [] {
    pelora::testing::TempDir dir;
    aus = mp4test::split_access_units(mp4test::make_es(dir.path(), false, 50, 25, 25), false);
  });
  return aus;
}

}  // namespace

std::string saveFolder() {
  const std::string dir = ZTFilesManagerModel::saveFolder();
  std::filesystem::create_directories(dir);
  return dir;
}

std::string thumbFolder() {
  const std::string dir = ZTFilesManagerModel::thumbFolder();
  std::filesystem::create_directories(dir);
  return dir;
}

bool writeSnapshot(const std::string& name, double created) {
  constexpr int w = 160, h = 120;
  // I420 at 160 x 120 is 28800 bytes: 19200 of luma, then 4800 each of U and V.
  std::vector<uint8_t> i420(w * h * 3 / 2);
  // Four bars of brightness over a blue-ish chroma.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) i420[y * w + x] = static_cast<uint8_t>(40 + (x * 4 / w) * 60);
  // Bytes 19200 to 24000 are the U plane, set to 170; the rest is V, set to 110.
  std::fill(i420.begin() + w * h, i420.begin() + w * h * 5 / 4, 170);
  std::fill(i420.begin() + w * h * 5 / 4, i420.end(), 110);
  const std::string path = prepared(name);
  if (vexo_write_JPEG_file(path.c_str(), i420.data(), 90, w, h) != 1) return false;
  date(path, created);
  return true;
}

bool writeRecording(const std::string& name, double created) {
  const auto& aus = units();
  // Fewer than 25 units means the generated stream was too short, and no file is written.
  if (aus.size() < 25) return false;
  const std::string path = prepared(name);
  ZTMp4 mp4;
  if (mp4.openMP4File(path, 320, 240, 25) != 1) return false;
  for (size_t i = 0; i < aus.size(); ++i)
    mp4.writeMP4Data(aus[i].bytes.data(), static_cast<uint32_t>(aus[i].bytes.size()), 2, aus[i].key,
                     static_cast<int64_t>(i) * 3600);
  mp4.closeMP4File();
  date(path, created);
  return true;
}

double localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A tm_isdst of -1 leaves daylight saving to mktime, so the wall-clock time is read in the local
  // zone as it stood on that day.
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

}  // namespace pelora::app::filestest
