#include "app/live/sound/pcm_data_player.h"

#include <algorithm>
#include <cstring>

#include "common/clock.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {

PCMDataPlayer::PCMDataPlayer(DeviceMaker deviceMaker) : deviceMaker_(std::move(deviceMaker)) { reset(); }

PCMDataPlayer::~PCMDataPlayer() {
  stop();
  PELORA_LOG_DEBUG("PCMDataPlayer dealloc...");
}

void PCMDataPlayer::reset() {
  std::lock_guard<std::mutex> g(sysnLock_);
  stopped_ = false;
  resetLocked();
}

void PCMDataPlayer::resetLocked() {
  stopLocked();
  // 8000 Hz, signed 16-bit, mono, packed.
  const media::AudioFormat format{8000, 1};
  audioQueue_ = std::make_unique<media::AudioOutput>(
      format, [this](media::AudioBuffer& b) { playerCallback(b); }, deviceMaker_ ? deviceMaker_() : nullptr);
  for (int i = 0; i < kBufferCount; ++i) {
    audioQueueBuffers_[i] = audioQueue_->allocate_buffer(kBufferBytes);
    audioQueueUsed_[i] = false;
    PELORA_LOG_DEBUG("AudioQueueAllocateBuffer i = %d,result = %d", i, audioQueueBuffers_[i] ? 0 : -1);
  }
  ++queuesBuilt_;
  PELORA_LOG_DEBUG("PCMDataPlayer reset");
}

void PCMDataPlayer::stop() {
  // A block waiting for a buffer holds sysnLock_: it is told to give up first.
  {
    std::lock_guard<std::mutex> d(doneLock_);
    ++stopping_;
  }
  bufferDone_.notify_all();
  std::lock_guard<std::mutex> g(sysnLock_);
  stopped_ = true;
  --stopping_;
  stopLocked();
}

void PCMDataPlayer::reopen() {
  std::lock_guard<std::mutex> g(sysnLock_);
  if (!stopped_) return;
  stopped_ = false;
  resetLocked();
}

void PCMDataPlayer::stopLocked() {
  if (!audioQueue_) return;
  audioQueue_->stop(true);
  audioQueue_->reset();
  // Releasing the queue joins its thread: no callback of it runs afterwards.
  audioQueue_.reset();
  audioQueueBuffers_.fill(nullptr);
  for (auto& used : audioQueueUsed_) used = false;
}

bool PCMDataPlayer::hasQueue() const {
  std::lock_guard<std::mutex> g(sysnLock_);
  return audioQueue_ != nullptr;
}

bool PCMDataPlayer::checkBufferHasUsed() {
  for (const auto& used : audioQueueUsed_)
    if (used) return true;
  PELORA_LOG_DEBUG("PCMDataPlayer 播放中断............");
  return false;
}

int PCMDataPlayer::getNotUsedBufferLocked() {
  for (int i = 0; i < kBufferCount; ++i) {
    bool expected = false;
    if (audioQueueBuffers_[i] && audioQueueUsed_[i].compare_exchange_strong(expected, true)) return i;
  }
  return -1;
}

void PCMDataPlayer::playerCallback(media::AudioBuffer& buffer) {
  if (buffer.index >= 0 && buffer.index < kBufferCount) audioQueueUsed_[buffer.index] = false;
  std::lock_guard<std::mutex> g(doneLock_);
  bufferDone_.notify_all();
}

void PCMDataPlayer::play(const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return;
  std::lock_guard<std::mutex> g(sysnLock_);
  // Stopped by the owner: sound handed over after (or during) the stop is over.
  if (stopped_ || stopping_ > 0) return;
  // A block longer than a buffer goes out in buffer-sized pieces.
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t n = std::min(kBufferBytes, length - offset);
    if (!audioQueue_ || !checkBufferHasUsed()) {
      // Ran dry (or never ran): a new queue, started at once.
      resetLocked();
      if (!audioQueue_->start()) {
        PELORA_LOG_WARN("PCMDataPlayer: the sound output does not start; block dropped");
        stopLocked();
        return;
      }
    }
    int i = getNotUsedBufferLocked();
    if (i < 0) {
      // The queue holds all three: wait for one back, at most a second.
      const int64_t deadline = pelora::clock().now_ms() + kMaxWaitMs;
      std::unique_lock<std::mutex> dl(doneLock_);
      while ((i = getNotUsedBufferLocked()) < 0) {
        if (stopping_ > 0) return;  // the owner stops the sound
        const int64_t left = deadline - pelora::clock().now_ms();
        if (left <= 0) {
          PELORA_LOG_WARN("PCMDataPlayer: no buffer came back in %lld ms; block dropped",
                          static_cast<long long>(kMaxWaitMs));
          return;
        }
        pelora::clock().wait_for(dl, bufferDone_, std::min(kWaitStepMs, left), [&] {
          return stopping_ > 0 ||
                 std::any_of(audioQueueUsed_.begin(), audioQueueUsed_.end(), [](const auto& u) { return !u; });
        });
      }
    }
    media::AudioBuffer* buffer = audioQueueBuffers_[i];
    std::memcpy(buffer->data, data + offset, n);
    buffer->size = n;
    if (!audioQueue_->enqueue(buffer)) audioQueueUsed_[i] = false;
    offset += n;
  }
}

}  // namespace pelora::app
