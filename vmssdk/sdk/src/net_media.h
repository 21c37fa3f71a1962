// One stream: the object behind a play handle. The fields here are those the
// interface and the stream-status callback use; opening and playing join it
// with the media module.
#pragma once

#include <atomic>
#include <cstdint>

#include "vmssdk/sdk/src/ref_object.h"

namespace ns_NetSDK {

class CNetMedia : public CRefObject {
 public:
  CNetMedia() = default;
  ~CNetMedia() override = default;

  void SetUserHandle(uintptr_t h) { user_handle_ = h; }
  uintptr_t GetUserHandle() const { return user_handle_; }
  void SetPlayWnd(uintptr_t w) { play_wnd_ = w; }
  uintptr_t GetPlayWnd() const { return play_wnd_; }
  void SetChannelID(uint32_t id) { channel_id_ = id; }
  uint32_t GetChannelID() const { return channel_id_; }
  // Number of the stream's RTSP session, as the RTSP module gave it.
  uintptr_t GetSessionID() const { return session_id_.load(std::memory_order_acquire); }
  void SetSessionID(uintptr_t id) { session_id_.store(id, std::memory_order_release); }
  uint32_t GetSpeedCode() const { return speed_code_; }

 private:
  uintptr_t user_handle_ = 0;
  uintptr_t play_wnd_ = 0;
  uint32_t channel_id_ = 0;
  std::atomic<uintptr_t> session_id_{0};
  uint32_t speed_code_ = 9;
};

}  // namespace ns_NetSDK
