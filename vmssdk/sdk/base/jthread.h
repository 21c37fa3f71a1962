// Thread base and lock wrappers of the VMS SDK.
//
// Every long-running thread of the VMS SDK is a JThread subclass: one joinable
// POSIX thread running the subclass's Thread(), and a running flag that says
// both "alive" and, once cleared by Kill(), "stop". Loops that are meant to be
// stopped test IsRunning() and wait through WaitStop(), which reads the process
// clock and wakes at once when Kill() asks the thread to stop.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ns_NetSDK {

// A plain mutex that exists only after Init().
class JThreadMutex {
 public:
  JThreadMutex() = default;
  ~JThreadMutex();
  JThreadMutex(const JThreadMutex&) = delete;
  JThreadMutex& operator=(const JThreadMutex&) = delete;

  int Init();    // 0, or -1 when already initialised
  int Lock();    // 0, or -2 when not initialised
  int Unlock();  // 0, or -2 when not initialised
  bool IsInitialized() const { return initialized_; }

 private:
  pthread_mutex_t mutex_{};
  bool initialized_ = false;
};

// Read-write lock (not recursive). Taken through CReadLockGuard/CWriteLockGuard.
class CRWLock {
 public:
  CRWLock();
  ~CRWLock();
  CRWLock(const CRWLock&) = delete;
  CRWLock& operator=(const CRWLock&) = delete;

  int ReadLock();
  int ReadUnlock();
  int WriteLock();
  int WriteUnlock();

 private:
  pthread_rwlock_t lock_;
};

class CReadLockGuard {
 public:
  explicit CReadLockGuard(CRWLock* lock) : lock_(lock) { lock_->ReadLock(); }
  ~CReadLockGuard() { lock_->ReadUnlock(); }
  CReadLockGuard(const CReadLockGuard&) = delete;
  CReadLockGuard& operator=(const CReadLockGuard&) = delete;

 private:
  CRWLock* lock_;
};

class CWriteLockGuard {
 public:
  explicit CWriteLockGuard(CRWLock* lock) : lock_(lock) { lock_->WriteLock(); }
  ~CWriteLockGuard() { lock_->WriteUnlock(); }
  CWriteLockGuard(const CWriteLockGuard&) = delete;
  CWriteLockGuard& operator=(const CWriteLockGuard&) = delete;

 private:
  CRWLock* lock_;
};

// Holds a JThreadMutex for the length of a block.
class CMutexLockGuard {
 public:
  explicit CMutexLockGuard(JThreadMutex* mutex);
  ~CMutexLockGuard();
  CMutexLockGuard(const CMutexLockGuard&) = delete;
  CMutexLockGuard& operator=(const CMutexLockGuard&) = delete;

 private:
  JThreadMutex* mutex_;
};

class JThread {
 public:
  // Result codes of Start and Kill.
  static constexpr int kOk = 0;
  static constexpr int kErrMutexInit = -1;
  static constexpr int kErrCreate = -2;
  static constexpr int kErrNotRunning = -4;
  static constexpr int kErrRunning = -5;

  JThread() = default;
  // Stops and joins the thread. A subclass whose Thread() may still run when
  // it is destroyed calls Kill() in its own destructor, before its members go.
  virtual ~JThread();
  JThread(const JThread&) = delete;
  JThread& operator=(const JThread&) = delete;

  // 0 once the thread has begun; -1, -2 or -5.
  int Start();
  // Clears the running flag and joins: 0, or -4 when the thread is not
  // running. A thread that already ended by itself is joined all the same.
  int Kill();
  bool IsRunning();
  void* GetReturnValue();

 protected:
  virtual void* Thread() = 0;
  // The flag the body tests, read without the mutex.
  bool ShouldRun() const { return running_flag_.load(std::memory_order_acquire); }
  // Waits `ms` of the process clock, or less when Kill() asks the thread to
  // stop. Returns true while the thread is to go on.
  bool WaitStop(int64_t ms);

 private:
  static void* TheThread(void* arg);

  std::atomic<bool> running_flag_{false};
  pthread_t thread_{};
  bool joinable_ = false;   // a created thread not yet joined
  bool began_ = false;      // the current thread has entered its body
  void* retval_ = nullptr;
  JThreadMutex running_mutex_;
  JThreadMutex continue_mutex_;
  bool mutexes_initialized_ = false;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
};

}  // namespace ns_NetSDK
