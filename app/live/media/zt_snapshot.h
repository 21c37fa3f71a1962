// Pending snapshots taken from decoded pictures on a library thread, shared
// by the live windows and the playback: one JPEG (quality 100) of a picture
// when snapshots are pending and the path's last one is at least 0.5 s of
// the process clock old. The pending count is taken by compare-and-swap, so
// two delivery paths racing for the last one never both write a file.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "app/live/cell/zt_live_cell_bean.h"
#include "devsdk/include/syrvex_sdk.h"
#include "vmssdk/include/survms_sdk.h"

namespace pelora::app {

// A decoded picture of either SDK as plane pointers, strides and size (the
// fourth plane is not read). Values beyond 32-bit signed range turn
// negative, which ZTYUVFrameStore::fits refuses.
ZTYUVPicture ztPictureOf(const XP_PICTURE_DATA_S& picture);
ZTYUVPicture ztPictureOf(const tagSURVMSPictureData& picture);

// One delivery path's moment of its last snapshot (the clock's wall time in
// ms); none yet at start.
class ZTSnapshotGate {
 public:
  static constexpr int64_t kNone = INT64_MIN;
  static constexpr int64_t kGapMs = 500;
  void reset() { lastMs_ = kNone; }
  // A snapshot taken at `nowMs` by other means: the next waits 0.5 s from it.
  void mark(int64_t nowMs) { lastMs_ = nowMs; }
  // Claims the moment `nowMs` when the last snapshot is at least 0.5 s older.
  bool claim(int64_t nowMs);

 private:
  std::atomic<int64_t> lastMs_{kNone};
};

// Takes one of `captureNum`'s pending snapshots into the file
// `<documents>/Save/<name>.jpg`; `name` is asked only when one is taken.
// The picture must fit (ZTYUVFrameStore::fits). Allocates one packed copy of
// the picture while a snapshot is written, nothing otherwise. True when a
// snapshot was taken (its file may still have failed; that is logged and
// toasted).
template <class NameFn>
bool ztTakePendingSnapshot(std::atomic<int32_t>& captureNum, ZTSnapshotGate& gate, const ZTYUVPicture& picture,
                           NameFn name);

// The part after the decision: packs the planes and writes the JPEG; a
// failure toasts "抓拍失败".
void ztWriteSnapshot(const ZTYUVPicture& picture, const std::string& path);
// `<documents>/Save/<name>.jpg`.
std::string ztSnapshotPath(const std::string& name);
// Takes one pending snapshot from `captureNum` if any remains.
bool ztTakeOneCapture(std::atomic<int32_t>& captureNum);
int64_t ztSnapshotNowMs();

template <class NameFn>
bool ztTakePendingSnapshot(std::atomic<int32_t>& captureNum, ZTSnapshotGate& gate, const ZTYUVPicture& picture,
                           NameFn name) {
  if (captureNum.load() <= 0) return false;
  if (!gate.claim(ztSnapshotNowMs())) return false;
  if (!ztTakeOneCapture(captureNum)) return false;
  ztWriteSnapshot(picture, ztSnapshotPath(name()));
  return true;
}

}  // namespace pelora::app
