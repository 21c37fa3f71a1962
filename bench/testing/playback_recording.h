// What the playback benchmarks share: a 720p25 recording made once beside
// the benchmark program, and a device logged in to the simulated recorder.
// Header-only, so Release builds without the test libraries have it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "bench/testing/vmp_recorder.h"
#include "common/testing/test_support.h"

namespace pelora::benchpeers {

// `name` beside the program, `seconds` long, encoded the first time only.
inline std::string recording720p25(const std::string& name, int seconds) {
  namespace fs = std::filesystem;
  const fs::path file = fs::read_symlink("/proc/self/exe").parent_path() / name;
  if (!fs::exists(file)) {
    std::printf("making %s (once)...\n", file.c_str());
    pelora::testing::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=1280x720:rate=25", "-t", std::to_string(seconds), "-c:v", "libx264",
                          "-preset", "ultrafast", "-crf", "32", "-g", "50", "-bf", "0", "-pix_fmt", "yuv420p",
                          // Parameter sets before every key frame: the recorder copies the
                          // stored frames onto RTP as they are.
                          "-x264-params", "repeat-headers=1", file.string()},
                         nullptr);
  }
  return file.string();
}

// A device record of the simulated recorder, logged in through the device
// SDK; nullptr when the login failed.
inline app::ZTDeviceInfoRef loggedInRecorder(const VmpRecorder& rec) {
  auto local = std::make_shared<app::ZTLocalDeviceInfoBean>();
  local->rowid = 1;
  local->ip = "127.0.0.1";
  local->port = rec.web->port();
  local->deviceUserName = "admin";
  local->password = "admin";
  auto device = std::make_shared<app::ZTDeviceInfoBean>();
  device->setLocalDeviceInfo(local);
  app::ZTSDK::localLogin(device);
  return device->userId.load() < 0 ? nullptr : device;
}

}  // namespace pelora::benchpeers
