// Plays decoded sound of one stream: blocks of 16-bit mono PCM at 8000 Hz
// handed over by a media callback on a library thread, through the
// platform's audio output queue with three rotating buffers of 2000 bytes
// (125 ms each, 375 ms queued at most). When the queue has played all it was
// given (ran dry), the next block builds a new queue. A block waits for a
// free buffer, which paces the delivering thread to real time, but at most
// one second of the process clock; then it is dropped.
//
// A stop is the owner's word that the sound is over: it ends a block waiting
// for a buffer, and a block a library thread hands over after it (it read
// the owner's sound flag before the stop) is dropped instead of building a
// new queue, whose thread and open device nobody would stop. A reset (also
// the one of construction) lets blocks play again.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/media/sound/audio_output.h"

namespace pelora::app {

class PCMDataPlayer {
 public:
  static constexpr int kBufferCount = 3;
  static constexpr uint32_t kBufferBytes = 2000;
  static constexpr int64_t kWaitStepMs = 33;
  static constexpr int64_t kMaxWaitMs = 1000;

  // Makes the device under each new queue; none: the system's output.
  using DeviceMaker = std::function<std::unique_ptr<media::AudioDevice>()>;
  explicit PCMDataPlayer(DeviceMaker deviceMaker = nullptr);
  ~PCMDataPlayer();
  PCMDataPlayer(const PCMDataPlayer&) = delete;
  PCMDataPlayer& operator=(const PCMDataPlayer&) = delete;

  // Releases the queue and builds a new, stopped one with three free
  // buffers; blocks play again after a stop.
  void reset();
  // Stops the queue at once, releases it (its thread joined) and drops
  // every block until the next reset; a block waiting for a buffer gives up.
  void stop();
  // After a stop, a reset; else nothing (a queue that plays keeps playing).
  void reopen();
  // Plays `length` bytes, in buffers of at most 2000 bytes.
  void play(const uint8_t* data, uint32_t length);
  // Whether any buffer is queued and not yet played back (logs when none).
  bool checkBufferHasUsed();
  // Whether a queue exists now.
  bool hasQueue() const;
  // How many queues were built so far.
  uint64_t queuesBuilt() const { return queuesBuilt_.load(); }

 private:
  void resetLocked();
  void stopLocked();
  // The first free buffer, marked in use; -1 when all are queued.
  int getNotUsedBufferLocked();
  void playerCallback(media::AudioBuffer& buffer);

  const DeviceMaker deviceMaker_;
  mutable std::mutex sysnLock_;
  std::unique_ptr<media::AudioOutput> audioQueue_;
  std::array<media::AudioBuffer*, kBufferCount> audioQueueBuffers_{};
  std::array<std::atomic<bool>, kBufferCount> audioQueueUsed_{};
  // Set by stop, cleared by reset, under sysnLock_. `stopping_` counts the
  // stops on their way to sysnLock_: a block waiting for a buffer (holding
  // sysnLock_) gives up at once for them.
  bool stopped_ = false;
  std::atomic<int> stopping_{0};
  std::mutex doneLock_;
  std::condition_variable bufferDone_;
  std::atomic<uint64_t> queuesBuilt_{0};
};

}  // namespace pelora::app
