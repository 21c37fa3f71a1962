// One stream: the object behind a play handle. It plays the RTSP URL the
// server gave through the stream player: a play port, fed either by the RTSP
// client's data callback (TCP) or by its own reception on a local port (UDP),
// and hands the port's frames, pictures, sound and packets to the app's
// callbacks in the SDK's records.
//
// A stream is opened before it is published in the manager's media map and
// closed before its last reference goes; control calls on one stream come one
// at a time. A stop may come while another thread still holds the stream:
// the play port is used (getters, callback setters) and freed under the port
// lock, and only while the stream is open, since a freed port number is soon
// another stream's. The callback slots are read by the player's threads while a
// setter may write them: each slot is one atomic pointer to an immutable
// (callback, user data) pair, and replaced pairs stay alive with the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/ref_object.h"

namespace ns_NetSDK {

// Stream results beyond the public ones.
constexpr int32_t kMediaNotOpen = -1;

// The scale index (of the RTSP client's table) for a speed code, and back.
uint32_t SpeedCodeToScale(uint32_t code);
uint32_t ScaleToSpeedCode(uint32_t index);
// The player's video format as the SDK reports it: 2 H.264 -> 1, 4 H.265
// -> 2, 0, 1 and 3 -> 0, above 4 unchanged.
uint32_t ConvertVideoFormat(uint32_t player_format);
// A play time of the player: taken as counted from 1900 (NTP) when it lies
// more than ten years after `begin`.
uint32_t CorrectPlayTime(uint32_t player_time, uint64_t begin);

// Starts the RTSP client (128 sessions) and the player with the SDK's log
// and state callbacks; only the first call does anything. 1 when the player
// started.
int InitMediaModule();
// The next local port for a UDP stream: steps of 2 through the range
// "vmssdk.media" (20000..39999 by default: 20002, 20004, ... 39998, 20000).
uint16_t AllocLocalPort();

class CNetMedia : public CRefObject {
 public:
  static constexpr uint32_t kModeClosed = 255;
  static constexpr uint32_t kModeOpen = 1;
  static constexpr uint32_t kPacketBuffer = 2000;

  CNetMedia() = default;
  ~CNetMedia() override = default;

  // 0, 1000 + player error, 2001 (link mode or RTSP failure), 2004, 2301.
  // A failure leaves nothing open.
  int32_t Open(const std::string& url, uint32_t transport, uintptr_t play_wnd, uint64_t begin, uint64_t end);
  // -1 on a stream that is not open.
  int32_t Close();
  // Always 0.
  int32_t CloseStream();
  int32_t Pause();
  int32_t Resume();
  int32_t GetPlayTime(uint32_t* seconds);
  int32_t SetPlayTime(uint32_t seconds);
  int32_t SetSpeed(uint32_t code);
  int32_t GetSpeed(uint32_t* code);
  int32_t GetBitRate(uint32_t* bps);
  int32_t GetFrameRate(uint32_t* fps);
  int32_t GetLostPacketRate(uint32_t* received, uint32_t* lost);

  int32_t SetPlayDataCallBack(SURVMS_PlayDataCallBack cb, int32_t flag, void* user);
  int32_t SetPlayParseCB(SURVMS_PlayParseCallBack cb, int32_t flag, void* user);
  int32_t SetPlayDecodeVideoCB(SURVMS_PlayDecodeVideoCallBack cb, int32_t flag, void* user);
  int32_t SetPlayDecodeAudioCB(SURVMS_PlayDecodeAudioCallBack cb, int32_t flag, void* user);

  uint32_t GetPort() const { return port_; }
  uint32_t GetPlayMode() const { return play_mode_.load(std::memory_order_acquire); }
  uint16_t GetLocalPort() const { return local_port_; }
  void SetUserHandle(uintptr_t h) { user_handle_ = h; }
  uintptr_t GetUserHandle() const { return user_handle_; }
  void SetPlayWnd(uintptr_t w) { play_wnd_ = w; }
  uintptr_t GetPlayWnd() const { return play_wnd_; }
  void SetChannelID(uint32_t id) { channel_id_ = id; }
  uint32_t GetChannelID() const { return channel_id_; }
  // Number of the stream's RTSP session, as the RTSP client gave it.
  uintptr_t GetSessionID() const { return session_no_.load(std::memory_order_acquire); }
  void SetSessionID(uintptr_t id) { session_no_.store(id, std::memory_order_release); }
  // The stored scale index as a speed code (9 until a speed is set).
  uint32_t GetSpeedCode() const { return ScaleToSpeedCode(speed_); }

  // (callback, user data) of one slot.
  template <class Cb>
  struct Slot {
    Cb cb = nullptr;
    void* user = nullptr;
  };
  template <class Cb>
  struct AtomicSlot {
    std::atomic<const Slot<Cb>*> current{nullptr};
    std::vector<std::unique_ptr<Slot<Cb>>> kept;
  };

  AtomicSlot<SURVMS_PlayDataCallBack> data_slot;
  AtomicSlot<SURVMS_PlayParseCallBack> parse_slot;
  AtomicSlot<SURVMS_PlayDecodeVideoCallBack> video_slot;
  AtomicSlot<SURVMS_PlayDecodeAudioCallBack> audio_slot;

 private:
  // Registers `wrapper` (or none for a null callback) with the player and,
  // on success, stores the pair in `slot`.
  template <class Cb, class PlayerSetter, class Wrapper>
  int32_t SetSlot(AtomicSlot<Cb>& slot, Cb cb, int32_t flag, void* user, PlayerSetter setter, Wrapper wrapper,
                  const char* inner, const char* outer);
  // Runs `use` with the port under the port lock: kMediaNotOpen (logged
  // with `what`) when the stream is not open.
  template <class Use>
  int32_t WithOpenPort(const char* what, Use use);
  // Frees the port after a failed step of Open: 1000 + the player's error.
  int32_t FailOpen(uint32_t player_error, bool net_stream, bool input_stream, bool playing);

  std::mutex slot_mu_;  // setters only; taken before port_mu_
  std::mutex port_mu_;  // the port's use and release once the stream is open
  uintptr_t play_wnd_ = 0;
  uint32_t input_kind_ = 0;  // 1 input stream fed by the RTSP client, 0 network stream
  uintptr_t user_handle_ = 0;
  uint32_t channel_id_ = 0;
  std::atomic<uint32_t> play_mode_{kModeClosed};
  uint32_t speed_ = 9;
  uint64_t begin_time_ = 0;
  uint32_t port_ = 0;
  uint16_t local_port_ = 0;
  std::atomic<uintptr_t> session_no_{0};
  char session_id_[64] = {};
};

}  // namespace ns_NetSDK
