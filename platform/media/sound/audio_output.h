// Sound output shaped like the phone's audio output queue: the queue
// allocates the buffers, the caller fills and enqueues them, and the queue
// calls back on its own thread once a buffer has been played, so the caller
// can fill it again. Buffers may be queued before start; stop either drops
// what is queued at once or lets it play out first; reset drops it and keeps
// the queue running. Buffers dropped by stop or reset are not called back:
// the caller owns them again when the call returns.
//
// The device under the queue is Qt Multimedia's audio sink in use, and in
// tests a recording device that keeps exactly what was played, in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelora::media {

struct AudioFormat {
  int sample_rate = 8000;  // Hz
  int channels = 1;        // signed 16-bit little-endian samples, interleaved
  bool operator==(const AudioFormat&) const = default;
  int bytes_per_second() const { return sample_rate * channels * 2; }
  bool valid() const { return sample_rate >= 4000 && sample_rate <= 96000 && channels >= 1 && channels <= 2; }
};

// Where the samples go. Called on the output's thread only.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual bool open(const AudioFormat& format) = 0;
  // Takes what it can of `bytes` now (possibly 0) and returns how much.
  virtual size_t write(const uint8_t* bytes, size_t size) = 0;
  // Drops what was written and not yet heard (stop at once, reset).
  virtual void discard() = 0;
  // Waits until what was written has been heard (stop after the queued buffers).
  virtual void drain() {}
  virtual void close() = 0;
  // How long the output waits before writing again when the device took
  // nothing; a device that can say when it has room calls `wake` instead.
  virtual int retry_ms() const { return 10; }
  std::function<void()> wake;
};

// The system's default output through Qt Multimedia. open() fails when no
// output device exists (e.g. no sound server).
std::unique_ptr<AudioDevice> make_system_audio_device();

struct AudioBuffer {
  uint8_t* data = nullptr;
  size_t capacity = 0;  // bytes
  size_t size = 0;      // bytes to play; set by the caller before enqueue
  int index = 0;        // in allocation order
};

class AudioOutput {
 public:
  using DoneCallback = std::function<void(AudioBuffer& buffer)>;
  // `device` null: the system device.
  AudioOutput(AudioFormat format, DoneCallback done, std::unique_ptr<AudioDevice> device = nullptr);
  // Stops at once and joins the output's thread.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  const AudioFormat& format() const { return format_; }
  // A buffer owned by the output, valid for its life; null for 0 bytes.
  AudioBuffer* allocate_buffer(size_t capacity);
  // False for a buffer not of this output, one already queued, or a size
  // over its capacity.
  bool enqueue(AudioBuffer* buffer);
  // False when the device cannot be opened (the queue stays stopped).
  bool start();
  // immediate: what is queued is dropped and the device silenced before
  // return; no done callback runs after that (unless stop is called from one).
  // Otherwise the queued buffers play out, then the output stops by itself.
  void stop(bool immediate);
  // Drops the queued buffers at once; a running output keeps running.
  void reset();
  // 0..1, applied to the samples as they are written.
  void set_volume(double v);
  double volume() const;
  bool is_running() const;
  size_t queued() const;

 private:
  void run();
  void drop_locked();
  void wait_idle_locked(std::unique_lock<std::mutex>& lock);

  const AudioFormat format_;
  const DoneCallback done_;
  std::unique_ptr<AudioDevice> device_;
  std::vector<std::unique_ptr<AudioBuffer>> buffers_;
  std::vector<std::unique_ptr<uint8_t[]>> storage_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<AudioBuffer*> queue_;
  size_t offset_ = 0;           // bytes of the front buffer written
  uint64_t generation_ = 0;     // bumped when the queue is dropped
  bool running_ = false;
  bool device_open_ = false;
  bool draining_ = false;       // stop after the queued buffers
  bool busy_ = false;           // the thread is writing or calling back
  bool quit_ = false;
  bool woken_ = false;
  double volume_ = 1;
  std::thread::id thread_id_;
  std::thread thread_;
};

// The recording device of the tests: keeps every byte written, in order,
// and can be held (takes nothing) to let buffers pile up in the queue.
class RecordingAudioDevice : public AudioDevice {
 public:
  struct Record {
    std::mutex mu;
    std::vector<uint8_t> played;
    std::vector<AudioFormat> opened;
    int discards = 0;
    int closes = 0;
    bool held = false;
    bool fail_open = false;
  };
  explicit RecordingAudioDevice(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  bool open(const AudioFormat& format) override;
  size_t write(const uint8_t* bytes, size_t size) override;
  void discard() override;
  void close() override;
  int retry_ms() const override { return 2; }

 private:
  std::shared_ptr<Record> record_;
};

// A short sound from a bundled file (system sounds, the shutter "shutter.mp3"):
// 16-bit PCM WAV read directly, other formats decoded with FFmpeg.
struct WavSound {
  AudioFormat format;
  std::vector<uint8_t> samples;
};
bool load_wav(const std::string& path, WavSound* out);
bool decode_sound_file(const std::string& path, WavSound* out);
// Plays the file 1 + `loops` times on an output of its own. False when the
// file cannot be read or no output can be opened.
bool play_sound_file(const std::string& path, std::unique_ptr<AudioDevice> device = nullptr, int loops = 0);

}  // namespace pelora::media
