// One live window's record and the smaller picture record of the local MP4
// player. Both hand the newest decoded picture from a library thread to the
// main thread's refresh through three fixed-size plane buffers behind one
// lock that both sides only ever try: a busy lock drops the picture (writer)
// or skips the record for one tick (reader), so neither waits for the other.
//
// Fields a library thread reads without the lock (the window's state, its
// channel, its sound and recording flags) are atomics or swapped whole under
// a small field lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/foundation/device/zt_device_records.h"

namespace pelora::app {

// The planes of one I420 picture as a decoder hands them over.
struct ZTYUVPicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int32_t yStride = 0;
  int32_t uStride = 0;
  int32_t vStride = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The picture buffers and their lock, shared by both records.
class ZTYUVFrameStore {
 public:
  // Y of 4096 x 3072; U and V a quarter each.
  static constexpr size_t kYBufferSize = 12582912;
  static constexpr size_t kUVBufferSize = 3145728;

  ZTYUVFrameStore() = default;
  virtual ~ZTYUVFrameStore();
  ZTYUVFrameStore(const ZTYUVFrameStore&) = delete;
  ZTYUVFrameStore& operator=(const ZTYUVFrameStore&) = delete;

  // Guards the buffers, `hasVideoData` and the picture size.
  std::mutex& lock() { return lock_; }

  // The buffers, allocated (and kept) on first request. Callers hold `lock`.
  uint8_t* pucDataY();
  uint8_t* pucDataU();
  uint8_t* pucDataV();
  // Whether a buffer is held now (without allocating one).
  bool hasBuffers() const;
  // Whether the buffers hold a picture written since they were made: the one
  // the window shows, or is about to. Callers hold `lock`.
  bool holdsPictureLocked() const { return pictureWritten_; }

  std::atomic<bool> hasVideoData{false};
  std::atomic<int32_t> picWith{0};
  std::atomic<int32_t> picHeight{0};

  // Whether the picture can be copied at all: not empty, its planes
  // present, Y within the Y buffer (so U and V within theirs) and no row
  // stride shorter than that plane's width.
  static bool fits(const ZTYUVPicture& picture);

  // Writer side: tries the lock; copies the picture's rows (Y w bytes, U and
  // V w/2 bytes, each source row stepping by its stride) into the buffers
  // and sets `hasVideoData` and the size. False when the lock was busy, or
  // the picture is empty or larger than the buffers (dropped).
  bool writePicture(const ZTYUVPicture& picture);
  // The copy alone, for a writer that holds `lock` and checked `fits`.
  void writePictureLocked(const ZTYUVPicture& picture);
  // Reader side: tries the lock; when a picture waits, hands its packed
  // planes to `draw` (still under the lock) and clears `hasVideoData`
  // unless the store keeps its picture. False when the lock was busy or
  // nothing waited.
  bool readPicture(const std::function<void(const ZTYUVPicture&)>& draw);

  // For measuring from outside how long a first picture takes to show: told
  // (on the writer's thread, under the store's lock) when a picture is
  // written into a store for the first time since its buffers were made or
  // freed. Installed before any picture flows and never changed after.
  using FirstPictureObserver = void (*)(const ZTYUVFrameStore& store);
  static void setFirstPictureObserver(FirstPictureObserver observer);
  // What the observer calls this store.
  virtual std::string pictureStoreName() const { return "pictures"; }

 protected:
  // Frees the buffers; the caller holds `lock`.
  void freeBuffersLocked();
  // Extra condition the reader checks under the lock (a window must be bound).
  virtual bool readable() const { return true; }
  // A store that keeps its picture shows it again on every read until a
  // newer one replaces it (the playback's holder).
  bool keepsPictureOnRead_ = false;

 private:
  std::mutex lock_;
  std::unique_ptr<uint8_t[]> y_, u_, v_;
  bool pictureWritten_ = false;  // since the buffers were made or freed
};

// What a window records its parsed frames through: the live media module
// supplies it (an MP4 writer on the player's MP4 library).
class ZTCellRecorder {
 public:
  virtual ~ZTCellRecorder() = default;
  // 1 opened, 0 failed.
  virtual int32_t openMP4File(const std::string& path, int32_t width, int32_t height, int32_t frameRate) = 0;
  virtual void writeMP4Data(const uint8_t* data, uint32_t length, int32_t videoFormat, bool keyFrame,
                            int64_t stamptime) = 0;
  virtual void closeMP4File() = 0;
  // Closes as closeMP4File does, answering whether the file now is a
  // recording: it holds pictures and was finished without an error.
  virtual bool finishMP4File() = 0;
};

class ZTLiveCellBean : public ZTYUVFrameStore {
 public:
  // Makes each new window's recorder; none installed: windows do not record.
  using RecorderMaker = std::function<std::unique_ptr<ZTCellRecorder>()>;
  static void setRecorderMaker(RecorderMaker maker);

  // An empty window: `cellStatus` 0, `liveIndex` -1, `frameRate` 25, no
  // buffers, its recorder made.
  ZTLiveCellBean();
  // Stops a running recording; the buffers go with the record.
  ~ZTLiveCellBean() override;

  // 0 empty, 1 bound to a channel.
  std::atomic<uint64_t> cellStatus{0};
  // The position the window had when it was bound; the start order.
  std::atomic<int32_t> liveIndex{-1};
  std::atomic<int32_t> frameRate{25};
  std::atomic<bool> isPlayAudio{false};
  std::atomic<bool> isRecording{false};
  // The live page's display ticks since it last drew a picture of this
  // window: a stream that stalls without failing (a paused recorder, a
  // pulled cable) is told by its pictures stopping, not by its handle.
  std::atomic<int32_t> ticksWithoutPicture{0};

  // The registry's shared channel record; none for an empty window.
  ZTChannelInfoRef channelInfo() const;
  void setChannelInfo(ZTChannelInfoRef channel);

  ZTCellRecorder* mp4Util() const { return mp4Util_.get(); }

  // Frees the three buffers, waiting for the lock, so neither the refresh
  // nor a late picture copies from or into freed planes.
  void freeYUVBuff();

  // Stops a running recording first, then opens "Save/<timeLocal>.mp4" in
  // the documents folder at the window's picture size and frame rate.
  // Whether the file opened; `isRecording` is set only then.
  bool startRecording();
  // When recording: clears `isRecording` and closes the file. Whether the
  // file was saved as a recording; one that was not (no picture reached it,
  // or a write failed) is removed. False when nothing was recording.
  bool stopRecording();
  // When recording: hands the frame to the recorder.
  void writeMP4DataBytes(const uint8_t* data, uint32_t length, int32_t videoFormat, bool keyFrame,
                         int64_t stamptime);
  // The local time as "yyyy-MM-dd HH-mm-ss-SSS" (recording names).
  static std::string timeLocal();

  // The decimal `liveIndex`.
  std::string description() const;
  // "live " and the decimal `liveIndex`.
  std::string pictureStoreName() const override;

 protected:
  bool readable() const override { return cellStatus.load() != 0; }

 private:
  mutable std::mutex fieldLock_;
  ZTChannelInfoRef channelInfo_;
  std::string recordingPath_;  // the running recording's file
  std::unique_ptr<ZTCellRecorder> mp4Util_;
};

using ZTLiveCellRef = std::shared_ptr<ZTLiveCellBean>;

// The local MP4 player's picture hand-over: its buffers exist from
// construction to destruction.
class ZTPlayDataBean : public ZTYUVFrameStore {
 public:
  ZTPlayDataBean();
  std::string pictureStoreName() const override { return "file"; }
};

// The clock's wall time as local time in `format` (strftime), then "-" and
// the three-digit milliseconds.
std::string ztLocalTimeText(const char* format);

}  // namespace pelora::app
