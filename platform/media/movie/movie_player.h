// The movie player of the local video page: plays a file's sound track and
// keeps the playing position, without controls and without pictures (the
// stream player draws those). Its position runs on pelora::clock(), so the
// end of a file is reached when the app clock passes the file's length;
// then the player stops and posts kMoviePlayerPlaybackDidFinishNotification
// on the default notification centre with itself (a MoviePlayerBase*) as the
// object; pages observe it from any player.
//
// Main thread only. The sound track, if the file has one, is decoded on
// the player's own thread into the sound output.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/sound/audio_output.h"

namespace pelora::platform {
class Timer;
}

namespace pelora::media {

extern const char* const kMoviePlayerPlaybackDidFinishNotification;

// The length of a media file in whole seconds (the container's duration,
// truncated); 0 when the file cannot be read as media.
int media_duration_seconds(const std::string& path);

// What the pages use of a movie player; MoviePlayer plays, FakeMoviePlayer records.
class MoviePlayerBase {
 public:
  virtual ~MoviePlayerBase() = default;
  // A file URL ("file:///...") or a path. False when it is not a media file.
  virtual bool open(const std::string& url) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  // Back to the start, paused.
  virtual void stop() = 0;
  // Seconds from the start, clamped to the file.
  virtual void set_current_time(double seconds) = 0;
  virtual double current_time() const = 0;
  virtual double duration() const = 0;  // seconds; 0 when nothing is open
  virtual bool playing() const = 0;
};

class MoviePlayer : public MoviePlayerBase {
 public:
  using DeviceFactory = std::function<std::unique_ptr<AudioDevice>()>;
  // `device`: makes the sound output's device (none: the system output).
  explicit MoviePlayer(DeviceFactory device = {});
  ~MoviePlayer() override;
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  bool open(const std::string& url) override;
  void play() override;
  void pause() override;
  void stop() override;
  void set_current_time(double seconds) override;
  double current_time() const override;
  double duration() const override { return duration_; }
  bool playing() const override { return playing_; }
  bool has_sound() const { return has_sound_; }

 private:
  class Sound;
  void start_running();
  void stop_running();
  void finished();

  DeviceFactory device_;
  std::string path_;
  double duration_ = 0;
  bool has_sound_ = false;
  bool playing_ = false;
  double position_ = 0;        // seconds, while paused
  int64_t started_us_ = 0;     // clock time of the last start
  double started_position_ = 0;
  std::shared_ptr<platform::Timer> end_timer_;
  std::unique_ptr<Sound> sound_;
  std::shared_ptr<bool> alive_;
};

// Records the calls of a page; the test moves its position and finishes it
// (which posts the same notification as the real player).
class FakeMoviePlayer : public MoviePlayerBase {
 public:
  bool open(const std::string& url) override;
  void play() override;
  void pause() override;
  void stop() override;
  void set_current_time(double seconds) override;
  double current_time() const override { return position_; }
  double duration() const override { return duration_; }
  bool playing() const override { return playing_; }

  void set_duration(double seconds) { duration_ = seconds; }
  // Reaches the end: stops and posts the finished notification.
  void finish();
  // "open url", "play", "pause", "stop", "seek 3" in call order.
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  std::vector<std::string> calls_;
  double duration_ = 0;
  double position_ = 0;
  bool playing_ = false;
};

}  // namespace pelora::media
