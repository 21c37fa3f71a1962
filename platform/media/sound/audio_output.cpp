/*
 * Runs a queue of caller-filled PCM buffers through an AudioDevice on a thread of its own,
 * alongside a test device that records what it gets and a loader that turns short sound files into
 * one-shot plays. Callers and the thread share one mutex and condition variable. The thread takes
 * the front buffer, releases the lock to write and to call back, and marks itself busy in the
 * meantime, so stop, reset and start can wait until no write or callback is in flight. A
 * generation counter tells the thread that the queue was dropped while it was writing, so that
 * write's result is thrown away.
 */
#include "platform/media/sound/audio_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/thread_name.h"
#include "platform/runtime/log/log.h"

namespace pelora::media {

AudioOutput::AudioOutput(AudioFormat format, DoneCallback done, std::unique_ptr<AudioDevice> device)
    : format_(format), done_(std::move(done)), device_(device ? std::move(device) : make_system_audio_device()) {
  // Set before the thread starts. A device that can signal room cuts the thread's retry wait short
  // through woken_.
  device_->wake = [this] {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
    cv_.notify_all();
  };
  // Started last, once every member the thread reads has been set.
  thread_ = std::thread([this] { run(); });
}

AudioOutput::~AudioOutput() {
  // Drops the queue and closes the device before quit_ is set, so the thread leaves from its idle
  // wait.
  stop(true);
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  thread_.join();
  device_->wake = nullptr;
}

AudioBuffer* AudioOutput::allocate_buffer(size_t capacity) {
  if (capacity == 0) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  // Bytes and descriptors live in separate vectors of unique_ptrs, so the pointers handed out stay
  // valid as the vectors grow.
  storage_.push_back(std::make_unique<uint8_t[]>(capacity));
  auto b = std::make_unique<AudioBuffer>();
  b->data = storage_.back().get();
  b->capacity = capacity;
  // The index is the buffer's place in buffers_, which is how enqueue recognises a buffer of this
  // output.
  b->index = static_cast<int>(buffers_.size());
  buffers_.push_back(std::move(b));
  return buffers_.back().get();
}

bool AudioOutput::enqueue(AudioBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mu_);
  // A buffer is refused when its index is out of range or that slot holds another pointer, when
  // its size is over capacity, or when it is already queued. The queue is searched linearly.
  if (!buffer || buffer->index < 0 || static_cast<size_t>(buffer->index) >= buffers_.size() ||
      buffers_[static_cast<size_t>(buffer->index)].get() != buffer || buffer->size > buffer->capacity ||
      std::find(queue_.begin(), queue_.end(), buffer) != queue_.end())
    return false;
  queue_.push_back(buffer);
  cv_.notify_all();
  return true;
}

bool AudioOutput::start() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!format_.valid()) return false;
  // Waits for a drain and close started by stop(false) to finish, so device_open_ is read after
  // the thread has cleared it. Without the wait, start could see the device open and skip
  // reopening it just before the thread closes it.
  wait_idle_locked(lock);
  if (!device_open_) {
    if (!device_->open(format_)) {
      PELORA_LOG_ERROR("audio output: cannot open the output for %d Hz, %d channel(s)", format_.sample_rate,
                       format_.channels);
      return false;
    }
    device_open_ = true;
  }
  running_ = true;
  // Cancels a pending stop after the queued buffers.
  draining_ = false;
  cv_.notify_all();
  return true;
}

void AudioOutput::wait_idle_locked(std::unique_lock<std::mutex>& lock) {
  // From a done callback the thread is ours: waiting would never end.
  if (std::this_thread::get_id() == thread_id_) return;
  cv_.wait(lock, [this] { return !busy_; });
}

void AudioOutput::drop_locked() {
  queue_.clear();
  offset_ = 0;
  // The bump makes the thread ignore the result of a write that was in flight when it returns.
  ++generation_;
}

void AudioOutput::stop(bool immediate) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!immediate) {
    // Only a running output drains; on a stopped one this sets nothing. The thread stops once the
    // queue is empty.
    if (running_) draining_ = true;
    cv_.notify_all();
    return;
  }
  drop_locked();
  running_ = false;
  draining_ = false;
  cv_.notify_all();
  // After this wait no write or callback is in flight, so the dropped buffers are the caller's
  // again.
  wait_idle_locked(lock);
  // When called from the done callback, the device is left open, and a later start finds it open
  // and does not open it again.
  if (device_open_ && std::this_thread::get_id() != thread_id_) {
    device_->discard();
    device_->close();
    device_open_ = false;
  }
}

void AudioOutput::reset() {
  std::unique_lock<std::mutex> lock(mu_);
  drop_locked();
  cv_.notify_all();
  wait_idle_locked(lock);
  // The device is discarded but kept open, and running_ is left as it was.
  if (device_open_ && std::this_thread::get_id() != thread_id_) device_->discard();
}

void AudioOutput::set_volume(double v) {
  std::lock_guard<std::mutex> lock(mu_);
  // NaN counts as full volume; 3.0 becomes 1.0 and -0.5 becomes 0.
  volume_ = std::isnan(v) ? 1 : std::clamp(v, 0.0, 1.0);
}
double AudioOutput::volume() const {
  std::lock_guard<std::mutex> lock(mu_);
  return volume_;
}
bool AudioOutput::is_running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}
size_t AudioOutput::queued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

void AudioOutput::run() {
  pelora::set_thread_name("audio output");
  std::unique_lock<std::mutex> lock(mu_);
  // Recorded under the lock so that wait_idle_locked and stop can tell calls made from a done
  // callback.
  thread_id_ = std::this_thread::get_id();
  std::vector<uint8_t> scaled;
  while (!quit_) {
    // Checked before the idle wait so that stop(false) on an already empty queue still stops the
    // output.
    if (running_ && queue_.empty() && draining_) {
      // Stop after the queued buffers: all of them have been written.
      running_ = false;
      draining_ = false;
      if (device_open_) {
        // Busy while the lock is released for drain and close, so start and stop wait until the
        // device is closed.
        busy_ = true;
        lock.unlock();
        device_->drain();
        device_->close();
        lock.lock();
        busy_ = false;
        device_open_ = false;
      }
      cv_.notify_all();
      continue;
    }
    if (!running_ || queue_.empty()) {
      // There is no predicate here; the loop checks every condition again after each wake.
      cv_.wait(lock);
      continue;
    }
    AudioBuffer* buffer = queue_.front();
    // State is copied under the lock so the write below runs unlocked and callers are not held up
    // by the device.
    const uint64_t generation = generation_;
    const size_t offset = offset_;
    const double volume = volume_;
    busy_ = true;
    lock.unlock();
    const uint8_t* src = buffer->data + offset;
    size_t len = buffer->size - offset;
    // Scaling works on a copy, so the caller's bytes stay unchanged; at volume 1 the buffer is
    // written directly. Each byte pair is read as one int16 in host order and rounded with lround,
    // e.g. 1000 at 0.5 gives 500 and -1000 gives -500. An odd last byte is left as it was.
    if (volume < 1 && len > 0) {
      scaled.assign(src, src + len);
      for (size_t i = 0; i + 1 < len; i += 2) {
        int16_t s;
        std::memcpy(&s, &scaled[i], 2);
        s = static_cast<int16_t>(std::lround(s * volume));
        std::memcpy(&scaled[i], &s, 2);
      }
      src = scaled.data();
    }
    // An empty buffer (size 0, or fully written) writes nothing and is completed below with its
    // callback.
    const size_t took = len > 0 ? device_->write(src, len) : 0;
    lock.lock();
    if (generation != generation_) {  // dropped while we wrote
      busy_ = false;
      cv_.notify_all();
      continue;
    }
    offset_ += took;
    // The lock is released for the callback so it can enqueue, reset or stop. busy_ stays set, so
    // a stop from another thread waits until the callback returns.
    if (offset_ >= buffer->size) {
      queue_.pop_front();
      offset_ = 0;
      lock.unlock();
      if (done_) done_(*buffer);
      lock.lock();
      busy_ = false;
      cv_.notify_all();
      continue;
    }
    busy_ = false;
    cv_.notify_all();
    // A device that took nothing is retried after retry_ms, or sooner if wake fired; woken_ is
    // cleared on every pass.
    if (took == 0 && !woken_) cv_.wait_for(lock, std::chrono::milliseconds(device_->retry_ms()));
    woken_ = false;
  }
}

// The recording device.

bool RecordingAudioDevice::open(const AudioFormat& format) {
  std::lock_guard<std::mutex> lock(record_->mu);
  if (record_->fail_open) return false;
  record_->opened.push_back(format);
  return true;
}
size_t RecordingAudioDevice::write(const uint8_t* bytes, size_t size) {
  std::lock_guard<std::mutex> lock(record_->mu);
  // A held device takes nothing, so buffers stay queued and the output keeps retrying.
  if (record_->held) return 0;
  record_->played.insert(record_->played.end(), bytes, bytes + size);
  return size;
}
void RecordingAudioDevice::discard() {
  std::lock_guard<std::mutex> lock(record_->mu);
  ++record_->discards;
}
void RecordingAudioDevice::close() {
  std::lock_guard<std::mutex> lock(record_->mu);
  ++record_->closes;
}

// WAV files and one-shot sounds.

namespace {
// The top byte is widened to uint32 before the shift, so the value never passes through a signed
// int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// 16 << 20 is 16 MiB; longer files are refused.
constexpr size_t kMaxSoundBytes = 16 << 20;  // system sounds are short
}  // namespace

bool load_wav(const std::string& path, WavSound* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The RIFF size field at offset 4 is not read; the chunk walk below is bounded by the file's
  // real size instead.
  if (bytes.size() < 12 || bytes.size() > kMaxSoundBytes || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return false;
  bool have_format = false;
  WavSound sound;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + pos;
    const size_t len = le32(chunk + 4);
    // Written as a subtraction, which cannot wrap because pos + 8 is at most the size. A chunk
    // that claims more than the file holds fails the load.
    if (len > bytes.size() - pos - 8) return false;
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Format tag 1 is integer PCM; bits per sample sit at offset 14 of the fmt body.
      if (len < 16 || le16(body) != 1 || le16(body + 14) != 16) return false;  // PCM, 16-bit only
      sound.format.channels = le16(body + 2);
      sound.format.sample_rate = static_cast<int>(le32(body + 4));
      have_format = sound.format.valid();
      if (!have_format) return false;
    } else if (std::memcmp(chunk, "data", 4) == 0 && have_format) {
      // A data chunk is only taken after a valid fmt chunk; an earlier one is skipped. An odd
      // length loses its last byte so only whole 16-bit samples remain, e.g. 801 bytes give 800.
      sound.samples.assign(body, body + (len & ~size_t{1}));
      *out = std::move(sound);
      return true;
    }
    // Chunks are padded to an even length: a 5-byte chunk advances pos by 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  // No data chunk after fmt was found, so out is left untouched.
  return false;
}

namespace {
struct Sounds {
  std::mutex mu;
  std::vector<std::unique_ptr<AudioOutput>> playing;
};
Sounds& sounds() {
  // Never deleted, so no output's destructor runs during static destruction at exit.
  static Sounds* s = new Sounds();  // outputs still playing at exit are left to it
  return *s;
}
}  // namespace

bool play_sound_file(const std::string& path, std::unique_ptr<AudioDevice> device, int loops) {
  WavSound sound;
  // WAV is read directly first and anything else goes to the decoder. Empty samples are refused,
  // which also keeps allocate_buffer below from returning null.
  if (!(load_wav(path, &sound) || decode_sound_file(path, &sound)) || sound.samples.empty()) {
    PELORA_LOG_ERROR("sound: cannot read %s", path.c_str());
    return false;
  }
  auto out = std::make_unique<AudioOutput>(sound.format, nullptr, std::move(device));
  AudioBuffer* b = out->allocate_buffer(sound.samples.size());
  std::memcpy(b->data, sound.samples.data(), sound.samples.size());
  b->size = sound.samples.size();
  // Plays 1 + loops times with loops clamped to 0..16: loops 1 gives two buffers and loops 100
  // gives 17.
  for (int i = 0; i <= std::clamp(loops, 0, 16); ++i) {
    // Each play is a buffer of its own: a queued buffer cannot be queued twice.
    if (i > 0) {
      b = out->allocate_buffer(sound.samples.size());
      std::memcpy(b->data, sound.samples.data(), sound.samples.size());
      b->size = sound.samples.size();
    }
    out->enqueue(b);
  }
  // When start fails, the output is destroyed here.
  if (!out->start()) return false;
  // Plays the queue out and then closes the device on the output's thread, so the call returns
  // before the sound is heard.
  out->stop(false);
  auto& s = sounds();
  std::lock_guard<std::mutex> lock(s.mu);
  // Sounds that have finished are released here, by the next caller.
  std::erase_if(s.playing, [](const std::unique_ptr<AudioOutput>& o) { return !o->is_running(); });
  // Kept alive here until a later call finds it no longer running.
  s.playing.push_back(std::move(out));
  return true;
}

}  // namespace pelora::media
