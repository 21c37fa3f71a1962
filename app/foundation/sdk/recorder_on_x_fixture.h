// Pages of the app in windows of the process's private X server (the picture
// views draw through OpenGL) against the simulated recorder through the real
// device SDK. A derived fixture calls this SetUp first and goes on only when
// it neither skipped nor failed; `logIn()` logs the recorder's device record
// in for the rest of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/view/screen.h"

namespace pelora::app::sdktest {

class RecorderOnX : public ::testing::Test {
 protected:
  // The X server starts here, before a derived fixture's members can make
  // Qt's application object; `simArgs` go to the simulated recorder.
  explicit RecorderOnX(ui::Size screen = {320, 568}, const std::vector<std::string>& simArgs = {})
      : xvfb(&media::testing::Xvfb::shared()), rec(simArgs) {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root.path());
    ui::Screen::configure(screen, 1);
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  }
  ~RecorderOnX() override {
    platform::Reachability::set_fake_status(std::nullopt);
    stopRecorder();
  }
  void SetUp() override {
    if (!xvfb->ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_TRUE(sdk.start());
    ASSERT_TRUE(rec.ok());
  }

  // The recorder's device record (row 7, admin/admin), logged in through the
  // bridge; logged out when the fixture goes.
  void logIn(const std::string& name = "") {
    device = localDevice(rec.http_port(), "admin", 7, name);
    ZTSDK::localLogin(device);
    loggedIn_ = device->userId.load() >= 0;
    ASSERT_TRUE(loggedIn_);
  }

  // Logs the record out and ends the SDK's threads: a derived fixture whose
  // members they may reach calls this at the end of its destructor.
  void stopRecorder() {
    if (loggedIn_) ZTSDK::logout(device);
    loggedIn_ = false;
    sdk.stop();
  }

  // Runs the main loop until `done`, `limit` at most (a loaded machine).
  static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) platform::run_loop_for(0.02);
    return done();
  }

  media::testing::Xvfb* xvfb;
  pelora::testing::TempDir root;
  pelora::apitest::Recorder rec;
  DeviceSdk sdk;
  ZTDeviceInfoRef device;

 private:
  bool loggedIn_ = false;
};

}  // namespace pelora::app::sdktest
