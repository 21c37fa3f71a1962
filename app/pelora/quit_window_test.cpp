// Quitting the app (`pelora --live demo` in a real X window, ended by
// SIGTERM, which quits as closing the window does) while its recorder hangs:
// the recorder is stopped with SIGSTOP, so its connections are accepted and
// its sockets take requests, but nothing is ever answered. The process must
// end within a few seconds all the same, with the recording that ran at the
// quit finished as a file that plays.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pelora/testing/demo_app_on_x.h"

namespace pelora::app::demotest {
namespace {

using namespace std::chrono_literals;

// The first (selected) window shows a picture.
std::string firstPicture(const ui::Image& shot) {
  return grey(shot, pictureOf(kItems[0])).spread > 20 ? "" : "no picture in the first window";
}

// The MP4 files under a folder, with their paths.
std::vector<std::filesystem::path> recordings(const std::string& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".mp4") out.push_back(it->path());
  return out;
}

// A stopped process is let go again whatever ends the test.
class Paused {
 public:
  explicit Paused(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Paused() { ::kill(pid_, SIGCONT); }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;

 private:
  pid_t pid_;
};

class QuitWithAHungRecorder : public DemoAppOnX {};

TEST_F(QuitWithAHungRecorder, TheProcessEndsWithinSecondsAndTheRecordingPlays) {
  // A build with the address checker reports leaks at exit after reading the
  // program's debug information, seconds in a program this size whatever the
  // devices do: the bound is the app's own quit, so the check stays off.
  const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  setenv("ASAN_OPTIONS", (asan.empty() ? std::string("detect_leaks=0") : asan + ":detect_leaks=0").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(launch({"--live", "demo"}));
  ASSERT_EQ(shootUntil("grid.png", firstPicture), "") << appLog();
  // The tool bar's record button records the selected (first) window until
  // its file has taken some pictures.
  click(kLiveToolBarX[1], kLiveToolBarY);
  std::filesystem::path recording;
  ASSERT_TRUE(pelora::testing::wait_until(
      [&] {
        const auto files = recordings(home.path());
        if (files.size() != 1) return false;
        recording = files.front();
        std::error_code ec;
        return std::filesystem::file_size(recording, ec) > 32 * 1024;
      },
      pelora::testing::scaled(30s), 100ms))
      << "no recording grew" << appLog();

  Paused paused(rec.sim.process().pid());
  const auto quit = std::chrono::steady_clock::now();
  ::kill(app->pid(), SIGTERM);
  const int status = app->wait(pelora::testing::scaled(5s));
  const auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit).count();
  };
  const long long took = since();
  if (status == -1) {
    // How long it holds on after all, for the message.
    app->wait(pelora::testing::scaled(60s));
    FAIL() << "still running " << took << " ms after the quit; " << (app->running() ? "still running " : "ended after ")
           << since() << " ms\n" << appLog();
  }
  EXPECT_EQ(status, 0) << appLog();
  std::printf("quit took %lld ms\n", took);

  // The recording is a whole file: an unfinished one has no index, and
  // ffprobe finds no stream in it.
  std::string probe;
  ASSERT_EQ(pelora::testing::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                  "-show_entries", "stream=codec_name,nb_read_packets", "-of", "csv=p=0",
                                  recording.string()},
                                 &probe, true),
            0)
      << probe;
  EXPECT_EQ(probe.rfind("h264,", 0), 0u) << probe;
  EXPECT_GT(std::atoi(probe.c_str() + probe.find(',') + 1), 0) << probe;
}

}  // namespace
}  // namespace pelora::app::demotest
