// The playback screen's engine: searches one channel's recordings through
// the bridge of the device's kind, starts a found recording from a chosen
// moment, forwards pause, resume, speed, progress and stop, and receives the
// bridges' media callbacks: the newest decoded picture goes into the frame
// holder for the screen's refresh, pending snapshots and a running clip into
// "Save", sound to the sound output, received bytes to the traffic counter.
//
// The SDKs call back through plain functions registered with user word 0,
// so the callbacks reach the model only through one process-wide strong
// reference to the most recently initialised model. The play handles live in
// the channel's preview record, which the bridges fill; the model keeps no
// channel and no playback of its own.
//
// Threads: search, start, clip and sound switches run on the main thread,
// the controls on any thread, the callbacks on the SDKs' media threads.
// Everything the callbacks read besides the holder's buffers is an atomic;
// the holder's lock is only ever tried, so neither side waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/live/cell/zt_live_cell_bean.h"
#include "app/live/media/zt_mp4.h"
#include "app/live/sound/pcm_data_player.h"
#include "devsdk/include/syrvex_sdk.h"
#include "vmssdk/include/survms_sdk.h"

namespace pelora::app {

// Log lines of refused media (another handle than the holder's channel's).
inline constexpr const char* kRecordPictureRefused = "回放回调 => 无法绑定数据";
inline constexpr const char* kRecordSoundRefused = "回放回调 => 无法播放数据";

// The playback speed codes the bridges pass on unchanged.
enum ZTPlaybackSpeed : int64_t {
  ZTPlaybackSpeedQuarter = 7,
  ZTPlaybackSpeedHalf = 8,
  ZTPlaybackSpeedNormal = 9,
  ZTPlaybackSpeedDouble = 10,
  ZTPlaybackSpeedFourTimes = 11,
  ZTPlaybackSpeedEightTimes = 12,
  ZTPlaybackSpeedSixteenTimes = 13,
};

// The hand-over of decoded pictures from the SDK threads to the screen: the
// planes of 4096 x 3072 allocated once, with the model, and never replaced.
// `hasVideoData` stays true once the first picture arrived; a read shows the
// held picture again until a newer one replaces it.
class ZTRecordingViewDataBean : public ZTYUVFrameStore {
 public:
  ZTRecordingViewDataBean();
  std::string pictureStoreName() const override { return "playback"; }

  // The channel being played; pictures and sound of other handles are refused.
  ZTChannelInfoRef channelInfo() const;
  void setChannelInfo(ZTChannelInfoRef channel);

  // Holds the picture in place of the one before (the caller holds `lock`
  // and checked `fits`) and counts it.
  void holdPictureLocked(const ZTYUVPicture& picture);
  // Pictures held so far: since the held one is shown again and again, this
  // is how a reader tells a new picture from the one it already showed, and
  // a playback that stopped delivering from one that plays.
  std::atomic<uint64_t> picturesHeld{0};

 private:
  mutable std::mutex fieldLock_;
  ZTChannelInfoRef channelInfo_;
};

class ZTRecordModel {
 public:
  // Makes the device under each new sound queue (tests); none: the system's output.
  static void setSoundDeviceMaker(PCMDataPlayer::DeviceMaker maker);
  // Finds a channel's device for a start; none set: the app's device list.
  using DeviceLookup = std::function<ZTDeviceInfoRef(const std::string& deviceId)>;
  static void setDeviceLookup(DeviceLookup lookup);

  // A new model with its sound output, clip writer and frame holder; it
  // becomes the current model, the one the media callbacks reach.
  static std::shared_ptr<ZTRecordModel> initRecordModel();
  static std::shared_ptr<ZTRecordModel> currentModel();
  // Drops the process-wide reference (the program's end, tests).
  static void clearCurrentModel();

  // Stops a running clip.
  ~ZTRecordModel();
  ZTRecordModel(const ZTRecordModel&) = delete;
  ZTRecordModel& operator=(const ZTRecordModel&) = delete;

  // The local time as "yyyy-MM-dd HH-mm-ss-SSS": snapshot and clip names.
  static std::string timeLocal();
  // "%d-%d-%d %d:%d:%d", for log lines.
  static std::string formatStruDate(const tagSYRVEXTime& time);

  // The channel's recordings between the two times in the bridge's order,
  // possibly none; the outcome stays in the preview record's `lastErrorCode`.
  std::vector<ZTFindData> getRecordListWithChannelInfoBean(const ZTChannelInfoRef& channel,
                                                           const ZTDeviceInfoRef& device,
                                                           const tagSYRVEXTime& startTime,
                                                           const tagSYRVEXTime& stopTime);
  // Plays the recording (none: all-zero times) from its `selectTime`, or
  // from its start when that moment's year is 0, to its end. On success
  // `compBlock` runs once, synchronously; a refusal never calls it. Answers
  // the preview record's `lastErrorCode` (0 started), so a caller can end
  // its waiting on a refusal too.
  int32_t startRecordWithFindData(const ZTFindData* findData, const ZTChannelInfoRef& channel,
                                  const std::function<void()>& compBlock);

  void playbackControl_Start(const ZTChannelInfoRef& channel);
  void playbackControl_Pause(const ZTChannelInfoRef& channel);
  void playbackControl_Resume(const ZTChannelInfoRef& channel);
  void playbackControl_SetSpeed(const ZTChannelInfoRef& channel, uint64_t speed);
  bool playbackControl_Stop(const ZTChannelInfoRef& channel);
  // The play time (all zero on failure); the block learns the outcome first.
  tagSYRVEXTime playbackControl_GetProgess(const ZTChannelInfoRef& channel, const std::function<void(bool)>& compBlock);
  // VMS playbacks cannot be moved this way: true without asking.
  bool playbackControl_SetProgress(const ZTChannelInfoRef& channel, const tagSYRVEXTime& time);
  void playbackControl_GetSpeed(const ZTChannelInfoRef& channel, int64_t speed, int32_t len);
  // 0 or the SDK's reason; VMS playbacks answer 0 without asking.
  int32_t playbackControl(const ZTChannelInfoRef& channel, uint32_t command, int64_t offset, int64_t speed,
                          const tagSYRVEXTime* time);

  // Sets the snapshot count only when none is pending.
  bool captureWithNum(int32_t num);

  // Opens "Save/<timeLocal>.mp4" at the newest picture's size and the frame
  // rate; a running clip is stopped first. Whether the file opened: only then
  // do parsed frames go into it.
  bool startRecording();
  // Whether the clip was saved: it holds pictures and its file was
  // finished. A clip that was not is removed.
  bool stopRecording();

  // A fresh sound output in place of the current one.
  void initPCMPlayer();
  void startAudio();
  void stopAudio();

  // The sound output now (the callbacks hold it while they play).
  std::shared_ptr<PCMDataPlayer> player() const;
  ZTMp4& mp4Util() { return *mp4Util_; }
  ZTRecordingViewDataBean& recordingViewData() { return *recordingViewData_; }
  std::shared_ptr<ZTRecordingViewDataBean> recordingViewDataRef() const { return recordingViewData_; }

  std::atomic<bool> isStartRecording{false};
  std::atomic<bool> isStartAudio{false};
  std::atomic<int32_t> streamDataWidth{0};
  std::atomic<int32_t> streamDataHeight{0};
  std::atomic<int32_t> frameRate{25};
  std::atomic<int32_t> captureNum{0};

 private:
  ZTRecordModel();

  mutable std::mutex playerLock_;  // guards the pointer only
  std::shared_ptr<PCMDataPlayer> player_;
  std::unique_ptr<ZTMp4> mp4Util_;
  std::string clipPath_;  // the running clip's file (main thread only)
  std::shared_ptr<ZTRecordingViewDataBean> recordingViewData_;
};

// The eight functions handed to the bridges: the device SDK's four, then the
// VMS SDK's four. The VMS bridge registers no raw-data function, and the
// device bridge none for a playback (the SDK offers raw data of live views only).
int32_t recordDecodeVideoCallBack(int32_t lPlayHandle, XP_PICTURE_DATA_S* pstPicture, uint32_t dwUser,
                                  uint32_t dwReserved);
int32_t recordDecodeAudioCallBack(int32_t lPlayHandle, XP_WAVE_DATA_S* pstWave, uint32_t dwUser,
                                  uint32_t dwReserved);
int32_t recordParseVideoCallBack(int32_t lPlayHandle, XP_PARSE_VIDEO_DATA_S* pstData, uint32_t dwUser,
                                 uint32_t dwReserved);
int32_t recordRealDataCallBack(int32_t lPlayHandle, uint8_t* pucData, uint32_t dwLen, uint32_t dwStreamType,
                               void* pUser, void* pReserved);
void recordVmsParseVideoCallBack(SURVMS_PlayHandle play, tagSURVMSParseVideoData* frame, void* user);
void recordVmsDecodeVideoCallBack(SURVMS_PlayHandle play, tagSURVMSPictureData* picture, void* user);
void recordVmsDecodeAudioCallBack(SURVMS_PlayHandle play, tagSURVMSWaveData* wave, void* user);
void recordVmsRealDataCallBack(SURVMS_PlayHandle play, const uint8_t* data, uint32_t length, uint32_t streamType,
                               void* user);

// Forgets both paths' last snapshot moments (tests).
void resetRecordSnapshotTimes();

}  // namespace pelora::app
