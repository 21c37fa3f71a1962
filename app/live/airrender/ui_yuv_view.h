// A player of raw YUV files: consecutive I420 frames of one size, no header,
// shown at a set frame rate through an OpenGLView20 inside the view, with
// play, pause, stop and a frame-rate change. Main thread only; the frames
// are paced by a main-loop timer on pelora::clock().
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/live/render/open_gl_view20.h"
#include "platform/ui/view/view.h"

namespace pelora::platform {
class Timer;
}

namespace pelora::app {

class UIYUVView : public ui::View {
 public:
  enum State : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2 };

  explicit UIYUVView(const ui::Rect& frame);
  ~UIYUVView() override;

  // Prepares the view for a file of `width` x `height` frames. Success (a
  // file of at least one whole frame) shows in initSuccess() and the log.
  void initWithFile(const std::string& path, float fps, int32_t width, int32_t height);
  bool initSuccess() const { return initSuccess_; }

  // Each logs and does nothing else before a successful initWithFile.
  void play();
  void pause();
  void stop();
  // Stores the rate; while playing, the frames continue at the new rate.
  void setFPS(float fps);
  float getFPS() const { return yuvFPS_; }
  int32_t getState() const { return yuvState_; }

  // One frame of `width` x `height` at `frame` (zero past the end of the
  // file), or none when the file cannot be opened. Opens the view's file
  // on demand.
  std::optional<std::vector<uint8_t>> readYUVFrameBuffer(const char* path, int32_t width, int32_t height,
                                                         int64_t frame);
  // Whole frames in the file, 0 when it cannot be opened.
  int64_t readYUVFrameCount(const char* path, int32_t width, int32_t height, int64_t frame);
  void setFrameBufferDataWithPucData(const void* data, uint64_t width, uint64_t height) {}

  int64_t currentFrame() const { return yuvCurrentFrame_; }
  int64_t frameCount() const { return yuvFrameCount_; }
  OpenGLView20* openGLView() const { return openGLView_.get(); }

  // The largest frame read: a size past it is refused rather than allocated.
  static constexpr int64_t kMaxFrameBytes = int64_t{1} << 30;

 protected:
  // Shows one frame read from the file (drawn by the OpenGLView20).
  virtual void present(const std::vector<uint8_t>& frame, int64_t index);

 private:
  void tick();
  void startTimer();
  void stopTimer();
  void closeFile();
  bool timerRuns() const;
  int64_t frameBytes(int32_t width, int32_t height) const;

  std::shared_ptr<OpenGLView20> openGLView_;
  std::shared_ptr<platform::Timer> yuvTimer_;
  float yuvFPS_ = 0;
  int32_t yuvWidth_ = 0, yuvHeight_ = 0;
  int64_t yuvFrameBufferSize_ = 0;
  int64_t yuvCurrentFrame_ = 0;
  int64_t yuvFrameCount_ = 0;
  std::string yuvAbsFilePath_;
  int32_t yuvState_ = kStopped;
  bool initSuccess_ = false;
  FILE* file_ = nullptr;
};

}  // namespace pelora::app
