// Hands a short payload (network name and password) to a camera that has not
// joined a network yet. The bytes travel in the destination addresses of
// one-byte UDP datagrams to 239.x.y.z, port 14340, cycle after cycle on the
// sender's own thread until it is told to stop: a header 239.0.n.c (n the
// length, c the XOR of the bytes), then pairs 239.k.b[2k-2].b[2k-1] and, for
// an odd length, a tail 239.k.b[n-1].0. The camera's firmware expects exactly
// this coding.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pelora::app {

class ZlinkSender;

// Both calls arrive on the main thread while the sending thread waits.
class ZlinkSenderDelegate {
 public:
  virtual ~ZlinkSenderDelegate() = default;
  virtual void sendStart(ZlinkSender* sender) {}
  virtual void sendStop(ZlinkSender* sender) {}
};

class ZlinkSender {
 public:
  static constexpr uint16_t kPort = 14340;
  static constexpr size_t kMaxPayload = 255;  // the header carries the length in one octet

  ZlinkSender() = default;
  // Stops and waits for the thread, running the main loop meanwhile (the
  // thread may be waiting for the main thread to report to the listener).
  virtual ~ZlinkSender();
  ZlinkSender(const ZlinkSender&) = delete;
  ZlinkSender& operator=(const ZlinkSender&) = delete;

  void send(const std::vector<uint8_t>& data);
  // Ignored while running; a payload over 255 bytes is refused (logged).
  void send(const std::vector<uint8_t>& data, size_t index, size_t length);
  // The thread ends after the cycle it is in; returns at once.
  void stop();
  bool isRunning() const { return running_.load(); }

  ZlinkSenderDelegate* delegate() const { return delegate_.load(); }
  void setDelegate(ZlinkSenderDelegate* d) { delegate_.store(d); }

  uint8_t checksum() const { return dataCrc_; }
  // Completed cycles of the current or last send.
  uint64_t cycles() const { return cycles_.load(); }

 protected:
  // The datagram socket; -1 when none can be made.
  virtual int openSocket();

 private:
  void run_();
  void start_();
  void stop_();
  // Runs `step` on the main thread and waits until it ran.
  void onMainThreadAndWait(void (ZlinkSender::*step)());
  void joinFinished();

  std::vector<uint8_t> d_;
  int64_t dataLen_ = 0;
  uint8_t dataCrc_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> canceling_{false};
  std::atomic<bool> thread_done_{true};
  std::atomic<uint64_t> cycles_{0};
  std::atomic<ZlinkSenderDelegate*> delegate_{nullptr};
  std::thread thread_;
};

}  // namespace pelora::app
