/*
 * Delivers camera pictures to a handler as grey frames: an injected source for tests, a V4L2
 * source for a real camera and a source that never starts. V4l2FrameSource opens the device on
 * start, takes the first pixel format from its own preference list and 1920×1080 or 1280×720 when
 * offered, asks for four mapped kernel buffers and runs a thread. That thread polls the device and
 * a wake pipe, converts each dequeued buffer to luminance, hands it to the handler and requeues
 * the buffer. stop writes to the pipe, joins the thread, then unmaps and closes everything.
 * make_camera_frame_source prefers an installed maker, else the first /dev/video node, else the
 * never-starting source.
 */
#include "platform/media/scan/frame_source.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/runtime/log/log.h"

namespace pelora::media {

std::optional<CaptureSize> choose_capture_size(const std::vector<CaptureSize>& supported) {
  // 1920×1080 is preferred over 1280×720; with neither listed the result is empty and the format
  // keeps its current size.
  for (const CaptureSize want : {CaptureSize{1920, 1080}, CaptureSize{1280, 720}})
    if (std::find(supported.begin(), supported.end(), want) != supported.end()) return want;
  return std::nullopt;
}

// ---- injected frames ---------------------------------------------------------------

bool InjectedFrameSource::start(FrameHandler handler) {
  std::lock_guard lock(mutex_);
  // Each start replaces the handler and is counted, and it never fails.
  handler_ = std::move(handler);
  ++starts_;
  return true;
}

void InjectedFrameSource::stop() {
  std::lock_guard lock(mutex_);
  handler_ = nullptr;
}

bool InjectedFrameSource::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(handler_);
}

bool InjectedFrameSource::inject(const GreyFrame& frame) {
  FrameHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called outside it, so a handler that calls stop or inject does not
    // deadlock on the mutex. Returns false when not started.
    handler = handler_;
  }
  if (!handler) return false;
  handler(frame);
  return true;
}

// ---- conversions -----------------------------------------------------------------

std::optional<GreyFrame> grey_from_capture(uint32_t fourcc, int width, int height, uint32_t bytes_per_line,
                                           const uint8_t* data, size_t size) {
  // The 16384 bounds keep the width, height and stride products far below size_t limits.
  if (!data || width <= 0 || height <= 0 || width > 16384 || height > 16384) return std::nullopt;
  // Compressed frames are decoded from their used bytes; the stride plays no part.
  if (fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG) return grey_from_data(data, size);
  // Luminance bytes per pixel and where a row starts.
  size_t step = 0;
  // These YUV layouts begin with a full luminance plane of one byte per pixel, so the first height
  // rows are the grey picture; YUYV interleaves Y U Y V, so luminance is every second byte.
  if (fourcc == V4L2_PIX_FMT_GREY || fourcc == V4L2_PIX_FMT_YUV420 || fourcc == V4L2_PIX_FMT_YVU420 ||
      fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_NV21)
    step = 1;
  else if (fourcc == V4L2_PIX_FMT_YUYV)
    step = 2;
  else
    return std::nullopt;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // A bytes_per_line of 0 or too small falls back to packed rows, e.g. YUYV 640 wide gives a
  // stride of 1280.
  const size_t stride = std::max<size_t>(bytes_per_line, w * step);
  // The last row needs only its own pixels, not a full stride: 4 rows of stride 1280 and w·step
  // 1280 need 3·1280 + 1280 = 5120 bytes.
  if (size < stride * (h - 1) + w * step) return std::nullopt;
  GreyFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(w * h);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = data + y * stride;
    uint8_t* out = frame.pixels.data() + y * w;
    if (step == 1) {
      std::memcpy(out, row, w);
    } else {
      for (size_t x = 0; x < w; ++x) out[x] = row[2 * x];
    }
  }
  return frame;
}

// ---- V4L2 ----------------------------------------------------------------------------

namespace {

int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  // Retried when a signal interrupts the call.
  do r = ioctl(fd, request, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

// The camera's sizes of one pixel format (discrete ones, or the two asked
// sizes when they fit a stepwise range).
std::vector<CaptureSize> frame_sizes(int fd, uint32_t fourcc) {
  std::vector<CaptureSize> sizes;
  v4l2_frmsizeenum e{};
  e.pixel_format = fourcc;
  // The loop ends when the driver rejects an index past the last size.
  for (e.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) == 0; ++e.index) {
    if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.push_back({static_cast<int>(e.discrete.width), static_cast<int>(e.discrete.height)});
      continue;
    }
    // A non-discrete entry describes a whole range, so only the two wanted sizes are tested
    // against it; a step of 0 places no constraint.
    for (const CaptureSize s : {CaptureSize{1920, 1080}, CaptureSize{1280, 720}}) {
      const auto& r = e.stepwise;
      const uint32_t w = static_cast<uint32_t>(s.width), h = static_cast<uint32_t>(s.height);
      if (w >= r.min_width && w <= r.max_width && h >= r.min_height && h <= r.max_height &&
          (r.step_width == 0 || (w - r.min_width) % r.step_width == 0) &&
          (r.step_height == 0 || (h - r.min_height) % r.step_height == 0))
        sizes.push_back(s);
    }
    // Only the first non-discrete entry is read.
    break;
  }
  return sizes;
}

// A source with no camera behind it: it never starts, so a reader can tell
// its user that there is nothing to read from.
class NoCameraFrameSource : public FrameSource {
 public:
  bool start(FrameHandler) override { return false; }
  void stop() override {}
  bool running() const override { return false; }
  void set_torch(bool on) override { torch_ = on; }
  bool torch() const override { return torch_; }
  std::optional<CaptureSize> capture_size() const override { return std::nullopt; }

 private:
  bool torch_ = false;
};

// Guards g_maker, which can be set and read from different threads.
std::mutex g_maker_mutex;
FrameSourceMaker g_maker;

}  // namespace

V4l2FrameSource::V4l2FrameSource(std::string device) : device_(std::move(device)) {}

V4l2FrameSource::~V4l2FrameSource() { stop(); }

std::optional<CaptureSize> V4l2FrameSource::capture_size() const {
  std::lock_guard lock(mutex_);
  // A width of 0 means no format has been set yet.
  if (size_.width == 0) return std::nullopt;
  return size_;
}

bool V4l2FrameSource::open_and_configure() {
  // Non-blocking, so a dequeue with no frame ready returns EAGAIN instead of stalling; run polls
  // before dequeuing.
  const int fd = ::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  {
    std::lock_guard lock(mutex_);
    // Stored before any step can fail, so the close_device call in start on failure closes it.
    fd_ = fd;
  }
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
  // device_caps describes this device node when the driver reports it; otherwise the whole
  // device's capabilities apply.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;

  // The first pixel format of ours the camera offers.
  std::vector<uint32_t> offered;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) offered.push_back(desc.pixelformat);
  uint32_t chosen = 0;
  // Raw luminance first, then YUV layouts, compressed formats last.
  for (uint32_t f : {V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420,
                     V4L2_PIX_FMT_NV21, V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG})
    if (std::find(offered.begin(), offered.end(), f) != offered.end()) {
      chosen = f;
      break;
    }
  if (chosen == 0) return false;

  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Read first so fields not set here keep the driver's current values.
  if (xioctl(fd, VIDIOC_G_FMT, &fmt) != 0) return false;
  fmt.fmt.pix.pixelformat = chosen;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (const auto size = choose_capture_size(frame_sizes(fd, chosen))) {
    fmt.fmt.pix.width = static_cast<uint32_t>(size->width);
    fmt.fmt.pix.height = static_cast<uint32_t>(size->height);
  }
  if (xioctl(fd, VIDIOC_S_FMT, &fmt) != 0) return false;
  // The driver may adjust the request, so the format, stride and size are taken from what it
  // returned.
  fourcc_ = fmt.fmt.pix.pixelformat;
  bytes_per_line_ = fmt.fmt.pix.bytesperline;
  {
    std::lock_guard lock(mutex_);
    size_ = {static_cast<int>(fmt.fmt.pix.width), static_cast<int>(fmt.fmt.pix.height)};
  }

  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // The driver may grant a different count; the loop maps as many as it granted.
  if (xioctl(fd, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) return false;
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (xioctl(fd, VIDIOC_QUERYBUF, &b) != 0) return false;
    void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
    if (p == MAP_FAILED) return false;
    // Recorded before queuing, so a failure after the mmap still unmaps it.
    buffers_.push_back({p, b.length});
    if (xioctl(fd, VIDIOC_QBUF, &b) != 0) return false;
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_STREAMON, &type) != 0) return false;
  // Applies a torch flag set while the device was closed.
  set_torch(torch_);
  return true;
}

void V4l2FrameSource::close_device() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Streaming stops before the buffers are unmapped; the wake pipe is closed too, so the next
    // start creates a new one.
    xioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  for (const Buffer& b : buffers_) munmap(b.start, b.length);
  buffers_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  for (int& w : wake_) {
    if (w >= 0) ::close(w);
    w = -1;
  }
}

bool V4l2FrameSource::start(FrameHandler handler) {
  // While a thread exists this returns true and the new handler is dropped.
  if (thread_.joinable()) return true;
  // On any failure, whatever was opened so far is closed.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || !open_and_configure()) {
    PELORA_LOG_INFO("camera %s cannot capture: %s", device_.c_str(), std::strerror(errno));
    close_device();
    return false;
  }
  // The handler is moved into the thread, and only that thread calls it.
  thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
  return true;
}

void V4l2FrameSource::run(FrameHandler handler) {
  for (;;) {
    // Waits with no timeout on the camera and the read end of the wake pipe.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the pipe ends the thread, checked before the camera so no frame is delivered
    // once stop has written.
    if (fds[1].revents) return;
    // An error or hang-up on the device ends the thread.
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
      if (errno == EAGAIN) continue;
      return;
    }
    // A buffer index outside the mapped ones is skipped but still requeued.
    if (b.index < buffers_.size()) {
      // The used byte count is capped at the mapped length.
      const size_t used = std::min<size_t>(b.bytesused, buffers_[b.index].length);
      // The size was set while configuring, before the thread started.
      const CaptureSize size = *capture_size();
      if (auto frame = grey_from_capture(fourcc_, size.width, size.height, bytes_per_line_,
                                         static_cast<const uint8_t*>(buffers_[b.index].start), used))
        handler(*frame);
    }
    // Gives the buffer back to the driver; a failure ends the thread.
    if (xioctl(fd_, VIDIOC_QBUF, &b) != 0) return;
  }
}

void V4l2FrameSource::stop() {
  if (thread_.joinable()) {
    const char byte = 1;
    if (::write(wake_[1], &byte, 1) < 0) PELORA_LOG_INFO("camera stop: %s", std::strerror(errno));
    // Joined before close_device, so the thread never polls a closed descriptor.
    thread_.join();
  }
  close_device();
}

void V4l2FrameSource::set_torch(bool on) {
  // Kept even while closed, so open_and_configure can apply it later.
  torch_ = on;
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  v4l2_control c{};
  c.id = V4L2_CID_FLASH_LED_MODE;
  c.value = on ? V4L2_FLASH_LED_MODE_TORCH : V4L2_FLASH_LED_MODE_NONE;
  xioctl(fd_, VIDIOC_S_CTRL, &c);  // a camera without a flash keeps the flag only
}

// ---- the app's source ------------------------------------------------------------------

void set_frame_source_maker(FrameSourceMaker maker) {
  std::lock_guard lock(g_maker_mutex);
  g_maker = std::move(maker);
}

std::unique_ptr<FrameSource> make_camera_frame_source() {
  {
    std::lock_guard lock(g_maker_mutex);
    // An installed maker takes priority over probing devices.
    if (g_maker) return g_maker();
  }
  // Tries /dev/video0 to /dev/video63 and takes the first that exists; whether it can capture is
  // only found out by start.
  for (int i = 0; i < 64; ++i) {
    const std::string path = "/dev/video" + std::to_string(i);
    std::error_code ec;
    // The error_code form turns a filesystem error into "not there" rather than an exception.
    if (std::filesystem::exists(path, ec)) return std::make_unique<V4l2FrameSource>(path);
  }
  return std::make_unique<NoCameraFrameSource>();
}

}  // namespace pelora::media
