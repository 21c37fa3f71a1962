// A live window's recorder: the window's parsed, still encoded video frames
// into an MP4 file through the player's MP4 writer. The writer is made on
// the first frame after an open; frames before the first key frame are
// dropped and the file's time line starts at that key frame, its first
// picture. Open, write and close hold one lock: a frame from the library
// thread never reaches a writer the main thread is closing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/live/cell/zt_live_cell_bean.h"
#include "player/mp4/mp4_enc_sdk.h"

namespace pelora::app {

class ZTMp4 : public ZTCellRecorder {
 public:
  // The video format codes the live callbacks hand over.
  static constexpr int32_t kVideoFormatH265 = 4;
  // The writer's time base (ticks a second) for a stream of unknown rate.
  static constexpr uint32_t kUnknownRateTimeBase = 1000;

  ZTMp4() = default;
  // Closes a recording still open (the file gets its index).
  ~ZTMp4() override;
  ZTMp4(const ZTMp4&) = delete;
  ZTMp4& operator=(const ZTMp4&) = delete;

  // Creates (or empties) the file, mode 0644. 1 opened, 0 failed (logged).
  int32_t openMP4File(const std::string& path, int32_t width, int32_t height, int32_t frameRate) override;
  // `stamptime` in 90 kHz units. Frames without an open file are dropped.
  void writeMP4Data(const uint8_t* data, uint32_t length, int32_t videoFormat, bool keyFrame,
                    int64_t stamptime) override;
  // The same, but only while `gate` is set, tested under the writer's lock:
  // whoever clears the gate before closing never has a write slip in
  // between its test and the close.
  void writeMP4DataWhile(const std::atomic<bool>& gate, const uint8_t* data, uint32_t length, int32_t videoFormat,
                         bool keyFrame, int64_t stamptime);
  // Finishes the writer (the file's index) and closes the file.
  void closeMP4File() override;
  // The same, answering whether the file now is a recording: at least one
  // frame written and the index and the file finished without an error.
  bool finishMP4File() override;

  // State, for tests.
  bool isOpen() const;
  bool hasEncoder() const;
  bool saveKeyFrame() const;
  int64_t dlVideoSequence() const;

 private:
  // Whether the writer and the file finished without an error.
  bool closeLocked();
  void writeLocked(const uint8_t* data, uint32_t length, int32_t videoFormat, bool keyFrame, int64_t stamptime);

  mutable std::mutex lock_;
  int hFile_ = -1;
  mp4_enc_handle* hEncoder_ = nullptr;
  tagFormatStreamInfo stStreamInfo_{};
  bool saveKeyFrame_ = false;
  int64_t dlStartTime_ = 0;
  // Frames the writer took since the open.
  int64_t framesWritten_ = 0;
  // Frames handed to the writer since the recorder was made; never reset.
  int64_t dlVideoSequence_ = 0;
};

}  // namespace pelora::app
