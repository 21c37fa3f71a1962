// Reference-counted base of the objects behind user and play handles.
//
// An object starts with one reference, the one its handle map holds. Every
// call through a handle adds one for its length (CSDKManager::GetSession /
// GetMedia, under the map's lock) and drops it on every way out; the object
// deletes itself when the last reference goes, so a stop or logout that runs
// while another call still uses the object never frees it under that call.
#pragma once

#include <cstdint>

#include "vmssdk/sdk/base/jthread.h"

namespace ns_NetSDK {

class CRefObject {
 public:
  CRefObject() = default;
  virtual ~CRefObject() = default;
  CRefObject(const CRefObject&) = delete;
  CRefObject& operator=(const CRefObject&) = delete;

  void AddRef();
  // Deletes the object when this release brought the count to 0.
  void Release();
  int32_t RefCount();

 private:
  CRWLock lock_;
  int32_t count_ = 1;
};

}  // namespace ns_NetSDK
