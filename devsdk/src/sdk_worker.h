// One background thread a module owns (the receive thread, the keep-alive
// thread, the app's report thread): started at most once, asked to stop
// through a flag its loop waits on, and joined outside the lock so that the
// loop can still take it.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>

class SdkWorker {
 public:
  // Starts `proc` unless the thread runs already; `prepare` runs first, under
  // the lock, only when a thread is to be started. False when the thread
  // could not be created.
  template <class Prepare>
  bool Start(void* (*proc)(void*), Prepare prepare) {
    std::lock_guard<std::mutex> lk(mu);
    if (bRunning_) return true;
    prepare();
    bStop_ = false;
    if (pthread_create(&thread_, nullptr, proc, nullptr) != 0) return false;
    bRunning_ = true;
    return true;
  }
  bool Start(void* (*proc)(void*)) {
    return Start(proc, [] {});
  }

  // Asks the thread to stop and waits for it; nothing when none runs. False
  // when called on the thread itself, which cannot wait for its own end: it
  // then runs on, still owned, for a stop from another thread to end.
  bool Stop() {
    pthread_t thread;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (!bRunning_) return true;
      if (pthread_equal(thread_, pthread_self())) return false;
      bStop_ = true;
      thread = thread_;
    }
    stopCv.notify_all();
    pthread_join(thread, nullptr);
    std::lock_guard<std::mutex> lk(mu);
    bRunning_ = false;
    return true;
  }

  // For the thread's loop: read under `mu`, waited for on `stopCv`.
  bool StopAsked() const { return bStop_; }

  std::mutex mu;  // guards the thread handle and the stop flag
  std::condition_variable stopCv;

 private:
  bool bRunning_ = false;
  bool bStop_ = false;
  pthread_t thread_{};
};
