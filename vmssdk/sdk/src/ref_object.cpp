#include "vmssdk/sdk/src/ref_object.h"

namespace ns_NetSDK {

void CRefObject::AddRef() {
  CWriteLockGuard g(&lock_);
  ++count_;
}

void CRefObject::Release() {
  int32_t left;
  {
    CWriteLockGuard g(&lock_);
    left = --count_;
  }
  // Decided on the value this decrement left, so two releases never both delete.
  if (left == 0) delete this;
}

int32_t CRefObject::RefCount() {
  CWriteLockGuard g(&lock_);
  return count_;
}

}  // namespace ns_NetSDK
