/*
 * Plays a media file's sound track while keeping the playing position on the app clock, and
 * provides a fake player that records its calls. On open, MoviePlayer probes the file for its
 * length and whether it has sound. play starts a timer for the remaining seconds and, when there
 * is sound, a Sound that decodes from the position on its own thread. pause, seek and stop go
 * through stop_running, which cancels the timer and destroys the Sound, so each start decodes
 * afresh from the stored position. While playing, the position comes from the clock time since the
 * last start, not from the decoded sound; when the timer fires, finished stops playback and posts
 * the notification.
 */
#include "platform/media/movie/movie_player.h"

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/thread_name.h"
#include "platform/media/sound/frame_samples.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/notify/notification_center.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace pelora::media {

const char* const kMoviePlayerPlaybackDidFinishNotification = "MoviePlayerPlaybackDidFinishNotification";

namespace {

// Only strings starting with "file:" are converted to a local path through QUrl; anything else, a
// plain path included, passes through unchanged.
std::string path_of(const std::string& url) {
  if (url.rfind("file:", 0) == 0) return QUrl(QString::fromStdString(url)).toLocalFile().toStdString();
  return url;
}

// The container's length in seconds and whether it has a sound track; false
// when the file is no media file.
bool probe(const std::string& path, double* seconds, bool* sound) {
  AVFormatContext* fmt = nullptr;
  // An empty path fails before ffmpeg is called; on a failed open there is no context, so
  // returning here leaves nothing to close.
  if (path.empty() || avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  // A container without a positive duration or without any stream counts as no media file, so open
  // fails rather than playing zero seconds.
  bool ok = avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->duration > 0 && fmt->nb_streams > 0;
  if (ok) {
    *seconds = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    *sound = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  }
  // Closed on both outcomes; the results were already copied out.
  avformat_close_input(&fmt);
  return ok;
}

}  // namespace

int media_duration_seconds(const std::string& path) {
  double seconds = 0;
  bool sound = false;
  if (!probe(path, &seconds, &sound)) return 0;
  // Truncates toward zero, e.g. 3.7 s gives 3; an unreadable file gives 0 above.
  return static_cast<int>(std::floor(seconds));
}

// The sound track from a position on: a thread of its own decodes it into
// the sound output's buffers, waiting for a buffer to come back when all
// are queued. Destroying it silences the output at once and joins the thread.
class MoviePlayer::Sound {
 public:
  Sound(std::string path, double from, std::unique_ptr<AudioDevice> device)
      : path_(std::move(path)), from_(from), device_(std::move(device)) {
    // Started in the body, after every member that run reads is built; device_ is moved into the
    // sound output there.
    thread_ = std::thread([this] { run(); });
  }
  ~Sound() {
    {
      std::lock_guard<std::mutex> g(mu_);
      // Set under the mutex before notifying, so neither wait in play can miss it; the join then
      // waits until play has reached out.stop(true).
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  // At most four tenth-of-a-second buffers are queued ahead of the output.
  static constexpr int kBuffers = 4;
  static constexpr double kBufferSeconds = 0.1;

  void run() {
    pelora::set_thread_name("movie-sound");
    AVFormatContext* fmt = nullptr;
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* codec = nullptr;
    int stream = -1;
    // The chain stops at the first failing step, and play runs only when every step succeeded; the
    // frees below run in either case.
    if (avformat_open_input(&fmt, path_.c_str(), nullptr, nullptr) >= 0 && avformat_find_stream_info(fmt, nullptr) >= 0 &&
        (stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0 &&
        (ctx = avcodec_alloc_context3(codec)) &&
        avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0)
      play(fmt, ctx, stream, pkt, frame);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }

  void play(AVFormatContext* fmt, AVCodecContext* ctx, int stream, AVPacket* pkt, AVFrame* frame) {
    const AudioFormat format{ctx->sample_rate, ctx->ch_layout.nb_channels};
    // The format comes from the decoder's sample rate and channel count; an invalid one ends the
    // thread without sound.
    if (!format.valid()) return;
    const AVRational tb = fmt->streams[stream]->time_base;
    if (from_ > 0) {
      // Example: from_ 3.0 with a time base of 1/8000 gives ts = 24000. A backward seek lands at
      // or before that point, so decoding starts early and take drops the surplus.
      const int64_t ts = av_rescale_q(static_cast<int64_t>(from_ * AV_TIME_BASE), AV_TIME_BASE_Q, tb);
      av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD);
    }
    // When the output hands a buffer back, it returns to free_ and feed is woken.
    AudioOutput out(format, [this](AudioBuffer& b) {
      {
        std::lock_guard<std::mutex> g(mu_);
        free_.push_back(&b);
      }
      cv_.notify_all();
    }, std::move(device_));
    // A tenth of a second of bytes rounded down to a multiple of 4; if bytes_per_second is 16000,
    // capacity is 1600.
    const size_t capacity = static_cast<size_t>(format.bytes_per_second() * kBufferSeconds) & ~size_t{3};
    // Every buffer starts out free.
    for (int i = 0; i < kBuffers; ++i) free_.push_back(out.allocate_buffer(capacity));
    if (!out.start()) return;

    std::vector<uint8_t> pending;
    // Bytes of one sample frame in pending: 2 per channel.
    const size_t frame_bytes = static_cast<size_t>(format.channels) * 2;
    // Queues whole buffers of `pending` (all of it when `flush`); false once told to quit.
    auto feed = [&](bool flush) {
      // Without flush only full buffers go out, so a tail shorter than capacity waits for more
      // samples or for the final flush.
      while (pending.size() >= capacity || (flush && !pending.empty())) {
        AudioBuffer* b = nullptr;
        {
          std::unique_lock<std::mutex> lock(mu_);
          // Blocks while all buffers are queued, until the output returns one or the destructor
          // sets quit_.
          cv_.wait(lock, [&] { return quit_ || !free_.empty(); });
          if (quit_) return false;
          b = free_.front();
          free_.pop_front();
        }
        // Only the last buffer of a flush can be partly filled.
        b->size = std::min(capacity, pending.size());
        std::copy(pending.begin(), pending.begin() + static_cast<long>(b->size), b->data);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(b->size));
        out.enqueue(b);
      }
      return true;
    };
    auto take = [&] {
      while (avcodec_receive_frame(ctx, frame) >= 0) {
        std::vector<uint8_t> samples;
        const bool ok = append_frame_samples(frame, format.channels, &samples);
        // Samples before the starting position were decoded only to get there.
        if (ok && frame->pts != AV_NOPTS_VALUE) {
          // Example: from_ 3.0, a frame starting at 2.9 s, 8000 Hz mono: skip 0.1 s is 800
          // samples, so 1600 bytes are dropped. The min empties a frame lying wholly before the
          // position.
          const double start = static_cast<double>(frame->pts) * av_q2d(tb);
          const double skip = from_ - start;
          if (skip > 0) {
            const size_t drop = std::min(samples.size(), static_cast<size_t>(skip * format.sample_rate) * frame_bytes);
            samples.erase(samples.begin(), samples.begin() + static_cast<long>(drop));
          }
        }
        // Unreferenced so the next receive can reuse the frame.
        av_frame_unref(frame);
        // A frame whose samples could not be converted adds nothing, and decoding goes on.
        if (ok) pending.insert(pending.end(), samples.begin(), samples.end());
        // Feeding after each frame keeps pending below one buffer plus one frame.
        if (!feed(false)) return false;
      }
      return true;
    };
    bool going = true;
    while (going && av_read_frame(fmt, pkt) >= 0) {
      // Packets of other streams are read and dropped.
      if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) >= 0) going = take();
      av_packet_unref(pkt);
    }
    // A null packet drains the frames the decoder still holds.
    if (going && avcodec_send_packet(ctx, nullptr) >= 0) going = take();
    if (going) going = feed(true);
    if (going) {
      out.stop(false);  // plays out what is queued, then stops
      std::unique_lock<std::mutex> lock(mu_);
      // The thread then waits here until the destructor sets quit_, and every path ends at
      // out.stop(true).
      cv_.wait(lock, [&] { return quit_; });
    }
    out.stop(true);
  }

  const std::string path_;
  const double from_;
  // Emptied by the move in play.
  std::unique_ptr<AudioDevice> device_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Buffers not queued on the output; guarded by mu_.
  std::deque<AudioBuffer*> free_;
  // Set only by the destructor.
  bool quit_ = false;
  std::thread thread_;
};

// Timer callbacks hold alive_ only weakly, so one that runs after the player is gone finds it
// expired and does nothing.
MoviePlayer::MoviePlayer(DeviceFactory device) : device_(std::move(device)), alive_(std::make_shared<bool>(true)) {}

MoviePlayer::~MoviePlayer() { stop_running(); }

bool MoviePlayer::open(const std::string& url) {
  // All state is reset first, so a failed open leaves an empty path and play then does nothing.
  stop_running();
  playing_ = false;
  position_ = 0;
  duration_ = 0;
  has_sound_ = false;
  path_ = path_of(url);
  if (!probe(path_, &duration_, &has_sound_)) {
    path_.clear();
    duration_ = 0;
    return false;
  }
  return true;
}

void MoviePlayer::play() {
  if (path_.empty() || playing_) return;
  // After finished sets position_ to duration_, play starts again at 0.
  if (position_ >= duration_) position_ = 0;  // played to the end: from the start again
  playing_ = true;
  start_running();
}

void MoviePlayer::pause() {
  if (!playing_) return;
  // Read from the clock while playing_ is still true, before the run stops.
  position_ = current_time();
  playing_ = false;
  stop_running();
}

void MoviePlayer::stop() {
  // When already paused, pause does nothing and only the position resets.
  pause();
  position_ = 0;
}

void MoviePlayer::set_current_time(double seconds) {
  if (path_.empty() || !std::isfinite(seconds)) return;
  // NaN and infinities were rejected above; e.g. 9 in a 6 s file gives 6, and -2 gives 0.
  const double to = std::clamp(seconds, 0.0, duration_);
  if (!playing_) {
    position_ = to;
    return;
  }
  // Restarting the run sets both the end timer and the sound to the new position.
  stop_running();
  position_ = to;
  start_running();
}

double MoviePlayer::current_time() const {
  if (!playing_) return position_;
  const double ran = static_cast<double>(pelora::clock().now_us() - started_us_) / 1e6;
  // Example: started at 1 s and 2.5 s of clock later gives 3.5. Capped at the duration so a late
  // timer never shows a time past the end.
  return std::min(duration_, started_position_ + ran);
}

void MoviePlayer::start_running() {
  started_us_ = pelora::clock().now_us();
  started_position_ = position_;
  std::weak_ptr<bool> alive = alive_;
  // Fires after the remaining seconds, e.g. 6 − 3 = 3 s after a seek to 3.
  end_timer_ = platform::perform_after(duration_ - position_, [this, alive] {
    if (alive.lock()) finished();
  });
  // Without a factory the Sound gets a null device.
  if (has_sound_) sound_ = std::make_unique<Sound>(path_, position_, device_ ? device_() : nullptr);
}

void MoviePlayer::stop_running() {
  // Invalidated so an already scheduled timer cannot fire; resetting sound_ joins its thread.
  if (end_timer_) end_timer_->invalidate();
  end_timer_.reset();
  sound_.reset();
}

void MoviePlayer::finished() {
  stop_running();
  playing_ = false;
  // current_time then equals the duration, and the next play starts from 0.
  position_ = duration_;
  platform::NotificationCenter::default_center().post(kMoviePlayerPlaybackDidFinishNotification,
                                                      static_cast<MoviePlayerBase*>(this));
}

bool FakeMoviePlayer::open(const std::string& url) {
  calls_.push_back("open " + url);
  // The duration set by the test is kept; the URL is recorded as given.
  position_ = 0;
  playing_ = false;
  return true;
}

void FakeMoviePlayer::play() {
  calls_.push_back("play");
  playing_ = true;
}

void FakeMoviePlayer::pause() {
  calls_.push_back("pause");
  playing_ = false;
}

void FakeMoviePlayer::stop() {
  calls_.push_back("stop");
  playing_ = false;
  position_ = 0;
}

void FakeMoviePlayer::set_current_time(double seconds) {
  char text[32];
  // %g writes 3 as "seek 3".
  std::snprintf(text, sizeof text, "seek %g", seconds);
  calls_.push_back(text);
  // With no set_duration call the duration is 0, so every seek lands at 0.
  position_ = std::clamp(seconds, 0.0, duration_);
}

void FakeMoviePlayer::finish() {
  playing_ = false;
  position_ = duration_;
  platform::NotificationCenter::default_center().post(kMoviePlayerPlaybackDidFinishNotification,
                                                      static_cast<MoviePlayerBase*>(this));
}

}  // namespace pelora::media
