/*
 * Tests MoviePlayer against clips made by the ffmpeg command-line tool, driven by a manual clock
 * and a recording sound device. The fixture installs a ManualClock as the app clock, so the
 * player's position and end timer move only when advance runs the main loop. The recording device
 * keeps what the sound thread queues, and an observer counts finished notifications whose object
 * is this player. Lengths are compared with ffprobe's container duration; the fake player is
 * checked for its call record and finish.
 */
#include "platform/media/movie/movie_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::media {
namespace {

// ffprobe's duration of the container, in seconds.
double ffprobe_seconds(const std::string& path) {
  std::string out;
  // A nonzero exit status returns -1; otherwise out holds ffprobe's output.
  if (pelora::testing::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, &out) != 0)
    return -1;
  // csv=p=0 prints the duration value alone, which stod parses.
  return std::stod(out);
}

// A clip of `seconds` with a picture and an 8 kHz mono sound track.
std::string make_clip(const pelora::testing::TempDir& dir, const std::string& name, double seconds) {
  const std::string path = dir.file(name);
  const std::string t = std::to_string(seconds);
  // A test picture and a 440 Hz sine sampled at 8000 Hz, cut to `seconds`, with the sound as mono
  // AAC; the tool must exit with 0.
  EXPECT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f",
                                  "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", t, "-c:v", "mpeg4",
                                  "-c:a", "aac", "-ac", "1", path}),
            0);
  return path;
}

class MovieTest : public ::testing::Test {
 protected:
  // Declared before the player, so the clock is installed before it and the player is destroyed
  // while the clock is still installed.
  pelora::ManualClock clock{1000000};
  pelora::ScopedClock scoped{clock};
  pelora::testing::TempDir dir;
  // Shared by every device the factory makes, so the record outlives each device.
  std::shared_ptr<RecordingAudioDevice::Record> sound = std::make_shared<RecordingAudioDevice::Record>();
  MoviePlayer player{[this] { return std::make_unique<RecordingAudioDevice>(sound); }};
  int finished = 0;
  platform::Observation obs = platform::NotificationCenter::default_center().observe(
      kMoviePlayerPlaybackDidFinishNotification, [this](const platform::Notification& n) {
        // The pointer form of any_cast gives null for an object of another type, so notifications
        // from other senders are ignored.
        const auto* who = std::any_cast<MoviePlayerBase*>(&n.object);
        if (who && *who == &player) ++finished;
      });
  void advance(double seconds) { platform::advance_main_loop(clock, seconds); }
  size_t played_bytes() {
    std::lock_guard<std::mutex> g(sound->mu);
    return sound->played.size();
  }
};

TEST_F(MovieTest, FinishesWhenTheClockPassesTheLengthPauseHoldsSeekShortens) {
  const std::string clip = make_clip(dir, "clip.mp4", 6);
  ASSERT_TRUE(player.open("file://" + clip));
  const double length = ffprobe_seconds(clip);
  EXPECT_NEAR(player.duration(), length, 1e-3);
  EXPECT_TRUE(player.has_sound());

  struct Case {
    const char* what;
    std::function<void()> before;  // after play, at time 0 of the case
    double runs;                   // seconds of clock until the end
  };
  // runs is the clock seconds from the case's start to the end of the file.
  const Case cases[] = {
      {"plain", [] {}, length},
      {"paused for a minute after 1 s", [&] {
         advance(1);
         player.pause();
         EXPECT_FALSE(player.playing());
         // A paused minute must move neither the position nor the end timer.
         advance(60);
         EXPECT_DOUBLE_EQ(player.current_time(), 1.0);
         EXPECT_EQ(finished, 0);
         player.play();
       },
       length - 1},
      {"seek to 3 s", [&] { player.set_current_time(3); }, length - 3},
      {"seek to 3 s while paused", [&] {
         player.pause();
         player.set_current_time(3);
         player.play();
       },
       length - 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finished = 0;
    // Each case begins at the previous end, where play restarts from 0.
    player.play();  // after the end of the previous case: from the start again
    EXPECT_DOUBLE_EQ(player.current_time(), 0);
    c.before();
    // 0.01 s before the end nothing is posted; the next 0.02 s passes it.
    advance(c.runs - 0.01);
    EXPECT_EQ(finished, 0) << "not before the end";
    EXPECT_TRUE(player.playing());
    advance(0.02);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player.playing());
    EXPECT_DOUBLE_EQ(player.current_time(), player.duration());
    // Ten more seconds must not post again, since finishing reset the timer.
    advance(10);
    EXPECT_EQ(finished, 1) << "once";
  }

  player.play();
  advance(2);
  // stop cancels the end timer, so nothing is posted later.
  player.stop();
  advance(10);
  EXPECT_EQ(finished, 1) << "a stopped player does not finish";
  EXPECT_DOUBLE_EQ(player.current_time(), 0);
}

TEST_F(MovieTest, TheSoundTrackPlaysFromThePosition) {
  const std::string clip = make_clip(dir, "clip.mp4", 5);
  ASSERT_TRUE(player.open(clip));
  // 8000 samples per second at 2 bytes each for mono.
  const size_t per_second = 8000 * 2;
  player.play();
  // The recording device takes all at once: the whole track arrives.
  EXPECT_TRUE(pelora::testing::wait_until([&] { return played_bytes() >= per_second * 49 / 10; }));
  {
    std::lock_guard<std::mutex> g(sound->mu);
    ASSERT_FALSE(sound->opened.empty());
    EXPECT_EQ(sound->opened.back(), (AudioFormat{8000, 1}));
  }
  player.pause();
  const size_t whole = played_bytes();
  EXPECT_LE(whole, per_second * 52 / 10);

  player.set_current_time(3);
  const size_t before = played_bytes();
  player.play();
  // At least 1.9 s of the remaining 2 s must arrive, and at most 2.2 s below shows the sound
  // restarted near 3 s, not at 0.
  EXPECT_TRUE(pelora::testing::wait_until([&] { return played_bytes() - before >= per_second * 19 / 10; }));
  player.pause();
  EXPECT_LE(played_bytes() - before, per_second * 22 / 10) << "from 3 s on only";
}

TEST_F(MovieTest, DurationIsFfprobesWholeSecondsAndZeroForOtherFiles) {
  const std::string clip = make_clip(dir, "short.mp4", 3.7);
  std::ofstream(dir.file("notes.txt")) << "not a movie\n";
  struct Case {
    std::string path;
    int seconds;
  };
  const Case cases[] = {
      {clip, static_cast<int>(std::floor(ffprobe_seconds(clip)))},
      {dir.file("notes.txt"), 0},
      {dir.file("missing.mp4"), 0},
      {"", 0},
  };
  // The 3.7 s clip floors to 3.
  EXPECT_EQ(cases[0].seconds, 3);
  for (const Case& c : cases) EXPECT_EQ(media_duration_seconds(c.path), c.seconds) << c.path;

  // A failed open leaves duration 0, and play then does nothing.
  EXPECT_FALSE(player.open(dir.file("notes.txt")));
  EXPECT_DOUBLE_EQ(player.duration(), 0);
  player.play();
  EXPECT_FALSE(player.playing()) << "nothing to play";
}

TEST(FakeMoviePlayer, RecordsCallsAndFinishesWhenTold) {
  FakeMoviePlayer fake;
  int finished = 0;
  auto obs = platform::NotificationCenter::default_center().observe(kMoviePlayerPlaybackDidFinishNotification,
                                                                      [&](const platform::Notification&) { ++finished; });
  fake.set_duration(8);
  fake.open("file:///tmp/a.mp4");
  fake.play();
  fake.set_current_time(3);
  fake.pause();
  // The seek is recorded through %g as "seek 3".
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"open file:///tmp/a.mp4", "play", "seek 3", "pause"}));
  EXPECT_DOUBLE_EQ(fake.current_time(), 3);
  fake.finish();
  EXPECT_EQ(finished, 1);
  EXPECT_DOUBLE_EQ(fake.current_time(), 8);
}

}  // namespace
}  // namespace pelora::media
