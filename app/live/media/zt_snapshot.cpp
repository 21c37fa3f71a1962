/*
 * Turns a decoded picture of either SDK into one plane-and-stride view, decides whether a pending
 * snapshot may be taken now, and writes it as a JPEG. A path's ZTSnapshotGate limits it to one
 * snapshot every 500 ms, and ztTakeOneCapture then takes one unit from the shared pending count.
 * ztWriteSnapshot copies the three planes without their row padding into one buffer, Y then U then
 * V with chroma at half width and height, and hands that buffer to vexo_write_JPEG_file at quality
 * 100.
 */
#include "app/live/media/zt_snapshot.h"

#include <cstring>
#include <memory>
#include <new>

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/live/media/vexo_jpeg.h"
#include "common/clock.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

namespace {
// Only indexes the arrays, so one body serves both SDKs' field types; planes past index 2 are
// never read.
template <class Plane, class Size>
ZTYUVPicture pictureOf(const Plane* planes, const Size* lineSizes, uint32_t width, uint32_t height) {
  ZTYUVPicture p;
  p.y = planes[0];
  p.u = planes[1];
  p.v = planes[2];
  // Narrowing casts: a stride or size above INT32_MAX turns negative here, and that is what
  // ZTYUVFrameStore::fits refuses.
  p.yStride = static_cast<int32_t>(lineSizes[0]);
  p.uStride = static_cast<int32_t>(lineSizes[1]);
  p.vStride = static_cast<int32_t>(lineSizes[2]);
  p.width = static_cast<int32_t>(width);
  p.height = static_cast<int32_t>(height);
  return p;
}
}  // namespace

ZTYUVPicture ztPictureOf(const XP_PICTURE_DATA_S& s) {
  return pictureOf(s.apucData, s.aulLineSize, s.ulWidth, s.ulHeight);
}

ZTYUVPicture ztPictureOf(const tagSURVMSPictureData& s) { return pictureOf(s.plane, s.line_size, s.width, s.height); }

bool ZTSnapshotGate::claim(int64_t nowMs) {
  int64_t before = lastMs_.load();
  // kNone means no snapshot yet, so the first claim passes. With the last at 1000 ms, a claim at
  // 1400 is refused (400 < 500) and one at 1500 passes; a clock that stepped back gives a negative
  // gap and is refused too.
  if (before != kNone && nowMs - before < kGapMs) return false;
  // Another picture of this path may have taken the moment meanwhile.
  return lastMs_.compare_exchange_strong(before, nowMs);
}

bool ztTakeOneCapture(std::atomic<int32_t>& captureNum) {
  int32_t pending = captureNum.load();
  // On failure compare_exchange_weak reloads `pending`, so a take by another thread is seen. With
  // one pending and two callers, one moves 1 to 0, the other reloads 0 and returns false; the
  // count never goes below zero.
  do {
    if (pending <= 0) return false;
  } while (!captureNum.compare_exchange_weak(pending, pending - 1));
  return true;
}

int64_t ztSnapshotNowMs() { return pelora::clock().wall_ms(); }

std::string ztSnapshotPath(const std::string& name) { return KLORFileUtil::documentsPath() + "/Save/" + name + ".jpg"; }

void ztWriteSnapshot(const ZTYUVPicture& p, const std::string& path) {
  // Odd sizes round chroma down: a width of 321 gives cw 160. For 320x240 the buffer is 76800 +
  // 2*160*120 = 115200 bytes.
  const size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height), cw = w / 2, ch = h / 2;
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[w * h + 2 * cw * ch]);
  // The person pressed the shutter: a snapshot that is not there is told
  // (the toast hops to the main queue from this library thread).
  auto failed = [] { KLORToast::showErrorWithText(platform::localized("抓拍失败")); };
  if (!packed) {
    PELORA_LOG_ERROR("snapshot: no memory for %zux%zu", w, h);
    failed();
    return;
  }
  uint8_t* out = packed.get();
  // Copies row by row because yStride may exceed the width; only `w` bytes of each row are kept.
  for (size_t r = 0; r < h; ++r, out += w) std::memcpy(out, p.y + r * static_cast<size_t>(p.yStride), w);
  const uint8_t* chroma[2] = {p.u, p.v};
  const int32_t strides[2] = {p.uStride, p.vStride};
  for (int c = 0; c < 2; ++c)
    for (size_t r = 0; r < ch; ++r, out += cw) std::memcpy(out, chroma[c] + r * static_cast<size_t>(strides[c]), cw);
  // Only a return of 1 counts as written; anything else is logged and toasted, and the packed
  // buffer is freed either way.
  if (vexo_write_JPEG_file(path.c_str(), packed.get(), 100, p.width, p.height) != 1) {
    PELORA_LOG_ERROR("snapshot: %s not written", path.c_str());
    failed();
  }
}

}  // namespace pelora::app
