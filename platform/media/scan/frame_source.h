// Where a reader's camera frames come from. A source hands each frame, in
// grey, to its handler on a thread of its own (the capture thread), which
// it owns: stop() returns once that thread has ended. The torch is a flag
// of the source; a camera without a torch control keeps the flag only.
//
// On the desktop the camera is a V4L2 device; where none exists the reader
// gets a source that does not start. Tests install a maker that hands
// out InjectedFrameSource objects and push frames themselves.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/scan/scanner.h"

namespace pelora::media {

struct CaptureSize {
  int width = 0;
  int height = 0;
  bool operator==(const CaptureSize&) const = default;
};

// The capture size a reader asks for: 1920 x 1080 when the camera has it,
// else 1280 x 720, else nothing (the camera's own default).
std::optional<CaptureSize> choose_capture_size(const std::vector<CaptureSize>& supported);

class FrameSource {
 public:
  using FrameHandler = std::function<void(const GreyFrame&)>;
  virtual ~FrameSource() = default;
  // Starts sending frames to `handler`; false when the camera cannot start.
  virtual bool start(FrameHandler handler) = 0;
  // Stops; no frame reaches the handler once it returns.
  virtual void stop() = 0;
  virtual bool running() const = 0;
  virtual void set_torch(bool on) = 0;
  virtual bool torch() const = 0;
  // The size frames come in (none before the first start).
  virtual std::optional<CaptureSize> capture_size() const = 0;
};

// Frames a test pushes. inject() calls the handler at once on the calling
// thread while the source runs and answers whether it did.
class InjectedFrameSource : public FrameSource {
 public:
  explicit InjectedFrameSource(std::optional<CaptureSize> size = CaptureSize{1280, 720}) : size_(size) {}
  bool start(FrameHandler handler) override;
  void stop() override;
  bool running() const override;
  void set_torch(bool on) override { torch_ = on; }
  bool torch() const override { return torch_; }
  std::optional<CaptureSize> capture_size() const override { return size_; }
  bool inject(const GreyFrame& frame);
  int starts() const { return starts_; }

 private:
  mutable std::mutex mutex_;
  FrameHandler handler_;
  std::atomic<bool> torch_{false};
  std::optional<CaptureSize> size_;
  int starts_ = 0;
};

// A V4L2 camera ("/dev/videoN"): streaming capture by memory-mapped buffers
// on its own thread, frames in grey whatever the camera sends (GREY, YUYV,
// the planar 4:2:0 forms, MJPEG); the torch through the flash LED control.
class V4l2FrameSource : public FrameSource {
 public:
  explicit V4l2FrameSource(std::string device);
  ~V4l2FrameSource() override;
  bool start(FrameHandler handler) override;
  void stop() override;
  bool running() const override { return thread_.joinable(); }
  void set_torch(bool on) override;
  bool torch() const override { return torch_; }
  std::optional<CaptureSize> capture_size() const override;

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };
  bool open_and_configure();
  void close_device();
  void run(FrameHandler handler);

  std::string device_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // stop() writes to end the capture thread's poll
  uint32_t fourcc_ = 0;
  uint32_t bytes_per_line_ = 0;
  CaptureSize size_;
  std::vector<Buffer> buffers_;
  std::thread thread_;
  std::atomic<bool> torch_{false};
  mutable std::mutex mutex_;  // fd_ and size_ between the owner and capture_size()
};

// Converts one captured picture of a V4L2 pixel format to grey; nothing for
// a format it does not know or a picture shorter than its size says.
std::optional<GreyFrame> grey_from_capture(uint32_t fourcc, int width, int height, uint32_t bytes_per_line,
                                           const uint8_t* data, size_t size);

// The source a new reader gets: the installed maker's, else the first V4L2
// camera, else a source that does not start.
std::unique_ptr<FrameSource> make_camera_frame_source();
using FrameSourceMaker = std::function<std::unique_ptr<FrameSource>()>;
// Tests: `maker` serves make_camera_frame_source() until set back to empty.
void set_frame_source_maker(FrameSourceMaker maker);

}  // namespace pelora::media
