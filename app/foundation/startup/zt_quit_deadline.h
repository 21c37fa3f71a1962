// The quit's deadline. From the quit on, the goodbyes to the devices (the
// live page's stops, the logouts) have a short grace on pelora::clock(); a
// device that hangs would otherwise hold the program for one time-out per
// goodbye. When the grace passes first, `expire` runs (on the deadline's own
// thread) and abandons what still waits for a device.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pelora::app {

class ZTQuitDeadline {
 public:
  ZTQuitDeadline(double seconds, std::function<void()> expire);
  // finish().
  ~ZTQuitDeadline();
  ZTQuitDeadline(const ZTQuitDeadline&) = delete;
  ZTQuitDeadline& operator=(const ZTQuitDeadline&) = delete;

  // The goodbyes are over: the count stops and its thread is joined (after
  // `expire`, should it be running). Idempotent.
  void finish();

 private:
  std::mutex mu_;
  std::condition_variable finishedCv_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace pelora::app
