/*
 * Plays a headerless file of back-to-back I420 frames through a child OpenGLView20: initWithFile
 * counts the whole frames, play starts a repeating timer at 1/fps seconds, and each tick reads the
 * frame at yuvCurrentFrame_ from a handle kept open between ticks and passes it to present. Only a
 * tick sets kPlaying, so pause and stop also check whether the timer runs. Pause, stop, setFPS
 * while playing, and the end of the file close the handle, and the next read reopens it.
 */
#include "app/live/airrender/ui_yuv_view.h"

#include <cmath>

#include "app/live/render/open_gl_view20.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/timer.h"

namespace pelora::app {

namespace {
constexpr const char* kNotInit = "UIYUVView Not Init SUCCESS , Please Init UIYUVView...";
}  // namespace

UIYUVView::UIYUVView(const ui::Rect& frame) : ui::View(frame) {}

UIYUVView::~UIYUVView() {
  // The timer's callback holds this, so the timer is invalidated before the view goes away.
  closeFile();
  stopTimer();
  yuvState_ = kStopped;
  openGLView_.reset();
  PELORA_LOG_DEBUG("UIYUVView Dealloc...");
}

int64_t UIYUVView::frameBytes(int32_t width, int32_t height) const {
  // An I420 frame is a full luma plane plus two quarter-size chroma planes, so 4 x 4 gives 16 * 3
  // / 2 = 24 bytes. The result is 0 for a non-positive side or a size over kMaxFrameBytes.
  if (width <= 0 || height <= 0) return 0;
  const int64_t bytes = int64_t{width} * height * 3 / 2;
  return bytes <= kMaxFrameBytes ? bytes : 0;
}

void UIYUVView::initWithFile(const std::string& path, float fps, int32_t width, int32_t height) {
  stopTimer();
  closeFile();
  initSuccess_ = false;
  yuvState_ = kStopped;
  yuvAbsFilePath_ = path;
  yuvFPS_ = fps;
  yuvWidth_ = width;
  yuvHeight_ = height;
  yuvCurrentFrame_ = 0;
  yuvFrameBufferSize_ = frameBytes(width, height);
  yuvFrameCount_ = readYUVFrameCount(path.c_str(), width, height, 0);
  if (yuvFrameCount_ < 1) {
    PELORA_LOG_INFO("UIYUVView Init FAIL...");
    return;
  }
  PELORA_LOG_INFO("UIYUVView Init SUCCESS...");
  initSuccess_ = true;
  // The child view is created once and kept across later inits; only its video size is set again.
  if (!openGLView_) {
    openGLView_ = std::make_shared<OpenGLView20>(ui::Rect{0, 0, frame().width(), frame().height()});
    add_subview(openGLView_);
  }
  openGLView_->setVideoSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

int64_t UIYUVView::readYUVFrameCount(const char* path, int32_t width, int32_t height, int64_t) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    PELORA_LOG_INFO("readYUVFrameCount Open YUV File ERROR...");
    return 0;
  }
  int64_t count = 0;
  const int64_t bytes = frameBytes(width, height);
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const int64_t size = ftello(f);
    // Trailing bytes short of a frame are dropped, so a 60-byte file of 24-byte frames counts 2.
    if (size > 0 && bytes > 0) count = size / bytes;
  }
  std::fclose(f);
  PELORA_LOG_INFO("YUV视频:%s,总帧数:%lld", path, static_cast<long long>(count));
  return count;
}

std::optional<std::vector<uint8_t>> UIYUVView::readYUVFrameBuffer(const char* path, int32_t width, int32_t height,
                                                                  int64_t frame) {
  if (!file_ && path) file_ = std::fopen(path, "rb");
  if (!file_) {
    PELORA_LOG_INFO("readYUVFrameBuffer Open YUV File ERROR...");
    return std::nullopt;
  }
  const int64_t bytes = frameBytes(width, height);
  // The guard keeps frame * bytes from overflowing the seek offset.
  if (bytes <= 0 || frame < 0 || frame > INT64_MAX / bytes) return std::nullopt;
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes), 0);
  if (fseeko(file_, static_cast<off_t>(frame * bytes), SEEK_SET) == 0) {
    // What lies past the end of the file stays zero.
    (void)std::fread(buffer.data(), 1, buffer.size(), file_);
  }
  // A short read leaves the end-of-file flag set, and the same handle serves the next tick, so the
  // flag is cleared here.
  std::clearerr(file_);
  return buffer;
}

void UIYUVView::present(const std::vector<uint8_t>& frame, int64_t) {
  if (openGLView_) openGLView_->displayYUV420pData(frame.data(), yuvWidth_, yuvHeight_);
}

// Shows the current frame while it is within the file (the last one may be
// partly zero) and stops once past it.
void UIYUVView::tick() {
  // With 2 whole frames, ticks show frames 0, 1 and 2. The fourth tick, at position 3, ends
  // playback and rewinds.
  if (yuvCurrentFrame_ > yuvFrameCount_) {
    stopTimer();
    yuvCurrentFrame_ = 0;
    yuvState_ = kStopped;
    if (openGLView_) {
      openGLView_->set_hidden(true);
      openGLView_->clearFrame();
    }
    closeFile();
    return;
  }
  // A failed read shows nothing but still advances the frame.
  if (auto frame = readYUVFrameBuffer(yuvAbsFilePath_.c_str(), yuvWidth_, yuvHeight_, yuvCurrentFrame_))
    present(*frame, yuvCurrentFrame_);
  ++yuvCurrentFrame_;
  yuvState_ = kPlaying;
  if (openGLView_) openGLView_->set_hidden(false);
}

bool UIYUVView::timerRuns() const { return yuvTimer_ && yuvTimer_->valid(); }

void UIYUVView::startTimer() {
  stopTimer();
  const float interval = 1.0f / yuvFPS_;
  // Written as !(fps > 0) so that NaN is refused too. isfinite refuses a rate so small that its
  // reciprocal overflows.
  if (!(yuvFPS_ > 0) || !std::isfinite(interval)) {
    PELORA_LOG_WARN("UIYUVView: frame rate %g cannot pace frames", static_cast<double>(yuvFPS_));
    return;
  }
  yuvTimer_ = platform::Timer::schedule(interval, true, [this](platform::Timer&) { tick(); });
}

void UIYUVView::stopTimer() {
  if (yuvTimer_) yuvTimer_->invalidate();
  yuvTimer_.reset();
}

void UIYUVView::closeFile() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void UIYUVView::play() {
  if (!initSuccess_) {
    PELORA_LOG_INFO("%s", kNotInit);
    return;
  }
  // Only a timer that has ticked sets kPlaying, so a play before the first tick restarts the timer
  // and its interval.
  if (yuvState_ == kPlaying) return;
  // If the view was paused after the last frame was shown, playback starts again from frame 0.
  if (yuvCurrentFrame_ > yuvFrameCount_) yuvCurrentFrame_ = 0;
  startTimer();
}

void UIYUVView::pause() {
  if (!initSuccess_) {
    PELORA_LOG_INFO("%s", kNotInit);
    return;
  }
  // A timer started by play counts as playing even before its first frame.
  if (!timerRuns()) return;
  stopTimer();
  yuvState_ = kPaused;
  // The frame position is kept, and the next tick reopens the file at it.
  closeFile();
}

void UIYUVView::stop() {
  if (!initSuccess_) {
    PELORA_LOG_INFO("%s", kNotInit);
    return;
  }
  // The timer check lets stop cancel a play whose first frame has not come yet.
  if (yuvState_ == kStopped && !timerRuns()) return;
  yuvCurrentFrame_ = 0;
  stopTimer();
  yuvState_ = kStopped;
  if (openGLView_) {
    openGLView_->set_hidden(true);
    openGLView_->clearFrame();
  }
  closeFile();
}

void UIYUVView::setFPS(float fps) {
  if (!initSuccess_) {
    PELORA_LOG_INFO("%s", kNotInit);
    return;
  }
  yuvFPS_ = fps;
  // While paused or stopped, the rate is only stored and takes effect at the next play.
  if (yuvState_ == kPlaying) {
    stopTimer();
    closeFile();
    startTimer();
  }
}

}  // namespace pelora::app
