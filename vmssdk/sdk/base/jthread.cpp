#include "vmssdk/sdk/base/jthread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "common/clock.h"

namespace ns_NetSDK {

JThreadMutex::~JThreadMutex() {
  if (initialized_) pthread_mutex_destroy(&mutex_);
}

int JThreadMutex::Init() {
  if (initialized_) return -1;
  if (pthread_mutex_init(&mutex_, nullptr) != 0) return -1;
  initialized_ = true;
  return 0;
}

int JThreadMutex::Lock() {
  if (!initialized_) return -2;
  pthread_mutex_lock(&mutex_);
  return 0;
}

int JThreadMutex::Unlock() {
  if (!initialized_) return -2;
  pthread_mutex_unlock(&mutex_);
  return 0;
}

CRWLock::CRWLock() { pthread_rwlock_init(&lock_, nullptr); }
CRWLock::~CRWLock() { pthread_rwlock_destroy(&lock_); }
int CRWLock::ReadLock() { return pthread_rwlock_rdlock(&lock_); }
int CRWLock::ReadUnlock() { return pthread_rwlock_unlock(&lock_); }
int CRWLock::WriteLock() { return pthread_rwlock_wrlock(&lock_); }
int CRWLock::WriteUnlock() { return pthread_rwlock_unlock(&lock_); }

CMutexLockGuard::CMutexLockGuard(JThreadMutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
CMutexLockGuard::~CMutexLockGuard() {
  // A mutex that cannot be given back would leave every later user blocked.
  if (mutex_->Unlock() != 0) std::abort();
}

JThread::~JThread() {
  Kill();
  // The mutexes destroy themselves when initialised.
}

int JThread::Start() {
  if (!mutexes_initialized_) {
    if (!running_mutex_.IsInitialized() && running_mutex_.Init() != 0) return kErrMutexInit;
    if (!continue_mutex_.IsInitialized() && continue_mutex_.Init() != 0) return kErrMutexInit;
    mutexes_initialized_ = true;
  }
  {
    CMutexLockGuard g(&running_mutex_);
    if (running_flag_.load()) return kErrRunning;
  }
  // A body that ended by itself since the last start is joined before the
  // thread is created again, so no thread is ever left unjoined.
  if (joinable_) {
    pthread_join(thread_, nullptr);
    joinable_ = false;
  }
  {
    std::lock_guard<std::mutex> lk(stop_mu_);
    began_ = false;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  continue_mutex_.Lock();
  const int rc = pthread_create(&thread_, &attr, &JThread::TheThread, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    continue_mutex_.Unlock();
    return kErrCreate;
  }
  joinable_ = true;
  // Wait until the body has begun. The thread says so before it runs the
  // body, so a body that returns at once cannot leave this wait hanging.
  {
    std::unique_lock<std::mutex> lk(stop_mu_);
    stop_cv_.wait(lk, [this] { return began_; });
  }
  continue_mutex_.Unlock();
  return kOk;
}

void* JThread::TheThread(void* arg) {
  auto* self = static_cast<JThread*>(arg);
  {
    CMutexLockGuard g(&self->running_mutex_);
    self->running_flag_.store(true, std::memory_order_release);
  }
  {
    std::lock_guard<std::mutex> lk(self->stop_mu_);
    self->began_ = true;
  }
  self->stop_cv_.notify_all();
  void* ret = self->Thread();
  CMutexLockGuard g(&self->running_mutex_);
  self->running_flag_.store(false, std::memory_order_release);
  self->retval_ = ret;
  return nullptr;
}

int JThread::Kill() {
  int result = kOk;
  if (!mutexes_initialized_) return kErrNotRunning;
  {
    CMutexLockGuard g(&running_mutex_);
    if (!running_flag_.load()) {
      result = kErrNotRunning;
    } else {
      // Cleared under stop_mu_ as well, so a WaitStop between its test and its
      // wait cannot miss the wake-up.
      std::lock_guard<std::mutex> lk(stop_mu_);
      running_flag_.store(false, std::memory_order_release);
    }
  }
  stop_cv_.notify_all();
  if (joinable_) {
    pthread_join(thread_, nullptr);
    joinable_ = false;
    thread_ = pthread_t{};
  }
  return result;
}

bool JThread::IsRunning() {
  if (!mutexes_initialized_) return false;
  CMutexLockGuard g(&running_mutex_);
  return running_flag_.load();
}

void* JThread::GetReturnValue() {
  if (!mutexes_initialized_) return retval_;
  CMutexLockGuard g(&running_mutex_);
  return retval_;
}

bool JThread::WaitStop(int64_t ms) {
  std::unique_lock<std::mutex> lk(stop_mu_);
  const int64_t start = pelora::clock().now_ms();
  while (ShouldRun()) {
    // The clock is looked up for every slice: a test may install another.
    pelora::Clock& c = pelora::clock();
    const int64_t left = start + ms - c.now_ms();
    if (left <= 0) break;
    stop_cv_.wait_for(lk, std::min<std::chrono::microseconds>(c.real_slice(left), std::chrono::milliseconds(100)));
  }
  return ShouldRun();
}

}  // namespace ns_NetSDK
