/*
 * Implements the picture hand-over and the live window record. Writers copy strided I420 planes
 * into packed buffers that are allocated on first use, and the reader passes those packed planes
 * to a draw callback; both sides only try the same mutex, so neither waits for the other. A
 * process-wide observer pointer is told once per buffer lifetime, when the first picture arrives,
 * and freeing the buffers rearms it. Each window gets its recorder from a process-wide maker when
 * it is built; recording opens a file named by time, and a file the recorder reports as unusable
 * is deleted when recording stops.
 */
#include "app/live/cell/zt_live_cell_bean.h"

#include <ctime>
#include <cstdio>
#include <cstring>

#include "app/foundation/helpers/klor_helpers.h"
#include "common/clock.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {

ZTYUVFrameStore::~ZTYUVFrameStore() = default;

uint8_t* ZTYUVFrameStore::pucDataY() {
  // Allocated once at the maximum size and kept until freeBuffersLocked, so any picture that
  // passes fits lands without a reallocation.
  if (!y_) y_.reset(new uint8_t[kYBufferSize]);
  return y_.get();
}
uint8_t* ZTYUVFrameStore::pucDataU() {
  if (!u_) u_.reset(new uint8_t[kUVBufferSize]);
  return u_.get();
}
uint8_t* ZTYUVFrameStore::pucDataV() {
  if (!v_) v_.reset(new uint8_t[kUVBufferSize]);
  return v_.get();
}
bool ZTYUVFrameStore::hasBuffers() const { return y_ || u_ || v_; }

namespace {
std::atomic<ZTYUVFrameStore::FirstPictureObserver> g_firstPictureObserver{nullptr};
}  // namespace

void ZTYUVFrameStore::setFirstPictureObserver(FirstPictureObserver observer) { g_firstPictureObserver = observer; }

void ZTYUVFrameStore::freeBuffersLocked() {
  y_.reset();
  u_.reset();
  v_.reset();
  pictureWritten_ = false;
}

namespace {
void copyRows(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rowBytes, int32_t rows) {
  // Destination rows are packed at rowBytes while the source steps by its stride: with width 10
  // and stride 16, row 2 is read from offset 32 and written at offset 20.
  for (int32_t r = 0; r < rows; ++r) std::memcpy(dst + static_cast<size_t>(r) * rowBytes, src + static_cast<ptrdiff_t>(r) * stride, rowBytes);
}
}  // namespace

bool ZTYUVFrameStore::fits(const ZTYUVPicture& p) {
  const int64_t w = p.width, h = p.height;
  // The product is 64-bit so large sizes cannot overflow: 4096 x 3074 gives 12591104, which is
  // past the 12582912-byte Y buffer, so the picture is refused.
  return w > 0 && h > 0 && w * h <= static_cast<int64_t>(kYBufferSize) && p.y && p.u && p.v && p.yStride >= w &&
         p.uStride >= w / 2 && p.vStride >= w / 2;
}

bool ZTYUVFrameStore::writePicture(const ZTYUVPicture& p) {
  if (!fits(p)) return false;
  // With a busy reader this picture is dropped, and the decoder thread does not wait.
  std::unique_lock<std::mutex> g(lock_, std::try_to_lock);
  if (!g.owns_lock()) return false;
  writePictureLocked(p);
  return true;
}

void ZTYUVFrameStore::writePictureLocked(const ZTYUVPicture& p) {
  hasVideoData = true;
  picWith = p.width;
  picHeight = p.height;
  copyRows(pucDataY(), p.y, p.yStride, p.width, p.height);
  copyRows(pucDataU(), p.u, p.uStride, p.width / 2, p.height / 2);
  copyRows(pucDataV(), p.v, p.vStride, p.width / 2, p.height / 2);
  if (!pictureWritten_) {
    pictureWritten_ = true;
    // A relaxed load is enough because the pointer is set before pictures flow. The call runs
    // under lock_, so an observer that locked this store would lock a mutex its own thread already
    // holds.
    if (const FirstPictureObserver observer = g_firstPictureObserver.load(std::memory_order_relaxed)) observer(*this);
  }
}

bool ZTYUVFrameStore::readPicture(const std::function<void(const ZTYUVPicture&)>& draw) {
  std::unique_lock<std::mutex> g(lock_, std::try_to_lock);
  if (!g.owns_lock()) return false;
  // An unbound window returns before hasVideoData is cleared, so its waiting picture stays until
  // the window is bound again.
  if (!hasVideoData || !readable()) return false;
  ZTYUVPicture p;
  p.width = picWith;
  p.height = picHeight;
  p.y = pucDataY();
  p.u = pucDataU();
  p.v = pucDataV();
  // The buffers are packed, so each stride equals its plane's width; with an odd width the chroma
  // width is w/2 rounded down.
  p.yStride = p.width;
  p.uStride = p.vStride = p.width / 2;
  draw(p);
  if (!keepsPictureOnRead_) hasVideoData = false;
  return true;
}

namespace {
std::mutex g_makerLock;
ZTLiveCellBean::RecorderMaker& recorderMaker() {
  static ZTLiveCellBean::RecorderMaker maker;
  return maker;
}
}  // namespace

void ZTLiveCellBean::setRecorderMaker(RecorderMaker maker) {
  std::lock_guard<std::mutex> g(g_makerLock);
  recorderMaker() = std::move(maker);
}

ZTLiveCellBean::ZTLiveCellBean() {
  RecorderMaker maker;
  {
    std::lock_guard<std::mutex> g(g_makerLock);
    // The maker is copied out under the lock and called outside it, so building a recorder never
    // holds g_makerLock.
    maker = recorderMaker();
  }
  if (maker) mp4Util_ = maker();
}

ZTLiveCellBean::~ZTLiveCellBean() { stopRecording(); }

ZTChannelInfoRef ZTLiveCellBean::channelInfo() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return channelInfo_;
}

void ZTLiveCellBean::setChannelInfo(ZTChannelInfoRef channel) {
  std::lock_guard<std::mutex> g(fieldLock_);
  channelInfo_ = std::move(channel);
}

void ZTLiveCellBean::freeYUVBuff() {
  std::lock_guard<std::mutex> g(lock());
  freeBuffersLocked();
}

bool ZTLiveCellBean::startRecording() {
  if (isRecording) stopRecording();
  if (!mp4Util_) {
    PELORA_LOG_WARN("live window %d has no recorder", liveIndex.load());
    return false;
  }
  const std::string path = KLORFileUtil::documentsPath() + "/Save/" + timeLocal() + ".mp4";
  // Only a file that opened records: a window whose flag says recording
  // with no file behind it would tell the user of a recording that is not there.
  if (mp4Util_->openMP4File(path, picWith, picHeight, frameRate) != 1) return false;
  {
    std::lock_guard<std::mutex> g(fieldLock_);
    recordingPath_ = path;
  }
  isRecording = true;
  return true;
}

bool ZTLiveCellBean::stopRecording() {
  // The exchange lets only one caller through when stops race, so the file is finished and removed
  // at most once.
  if (!isRecording.exchange(false)) return false;
  const bool saved = mp4Util_ && mp4Util_->finishMP4File();
  std::string path;
  {
    std::lock_guard<std::mutex> g(fieldLock_);
    path.swap(recordingPath_);
  }
  // A file without pictures, or one whose index could not be written, is no
  // recording: the files page would list it as one that does not play.
  if (!saved && !path.empty()) {
    PELORA_LOG_WARN("recording %s not saved", path.c_str());
    std::remove(path.c_str());
  }
  return saved;
}

void ZTLiveCellBean::writeMP4DataBytes(const uint8_t* data, uint32_t length, int32_t videoFormat, bool keyFrame,
                                       int64_t stamptime) {
  // Frames that arrive before a successful start, or after stopRecording cleared the flag, are
  // dropped.
  if (isRecording && mp4Util_) mp4Util_->writeMP4Data(data, length, videoFormat, keyFrame, stamptime);
}

std::string ZTLiveCellBean::timeLocal() { return ztLocalTimeText("%Y-%m-%d %H-%M-%S"); }

std::string ZTLiveCellBean::description() const { return std::to_string(liveIndex.load()); }

std::string ZTLiveCellBean::pictureStoreName() const { return "live " + description(); }

ZTPlayDataBean::ZTPlayDataBean() {
  std::lock_guard<std::mutex> g(lock());
  // Allocating here gives the player its buffers from construction; this class has no freeYUVBuff,
  // so they last until it is destroyed.
  pucDataY();
  pucDataU();
  pucDataV();
}

std::string ztLocalTimeText(const char* format) {
  const int64_t ms = pelora::clock().wall_ms();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[64];
  const size_t n = strftime(text, sizeof text, format, &local);
  char millis[8];
  // strftime has no millisecond field, so the milliseconds are appended: "%Y-%m-%d %H-%M-%S" gives
  // 19 characters, plus 4 makes 23.
  snprintf(millis, sizeof millis, "-%03d", static_cast<int>(ms % 1000));
  return std::string(text, n) + millis;
}

}  // namespace pelora::app
