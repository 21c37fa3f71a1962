// Test helpers: capture a real sender's RTP on a UDP socket, run it through
// the assembler and codec glue, and read FFmpeg's own decode for comparison.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "player/codec/module_code.h"
#include "player/codec/module_rtp.h"

// Peers come from scripts/deps; a machine without them skips rather than fails.
#define REQUIRE_PROGRAM(name)                                                        \
  do {                                                                               \
    if (!pelora::testing::have_program(name)) GTEST_SKIP() << name " not installed"; \
  } while (0)

namespace codec_test {

using Bytes = std::vector<uint8_t>;

// Receives datagrams on 127.0.0.1:port on its own thread.
class UdpCapture {
 public:
  explicit UdpCapture(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Senders burst whole frames: a large receive buffer (forced where we may).
    int size = 16 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpCapture() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  // Polls that found nothing to receive for their whole wait.
  uint64_t idle_polls() const { return idle_polls_.load(); }
  std::vector<Bytes> take() {
    std::lock_guard<std::mutex> l(mu_);
    return std::move(packets_);
  }

 private:
  void Run() {
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready == 0) ++idle_polls_;
      if (ready <= 0) continue;
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> l(mu_);
      packets_.emplace_back(buf.begin(), buf.begin() + n);
    }
  }
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> idle_polls_{0};
  std::mutex mu_;
  std::vector<Bytes> packets_;
  std::thread thread_;
};

// Runs a sender to completion while capturing; returns the datagrams in arrival order.
inline std::vector<Bytes> CaptureFrom(const std::vector<std::string>& sender, uint16_t port,
                                      const std::string& log = "") {
  UdpCapture cap(port);
  if (!cap.bound()) return {};
  pelora::testing::Process p(sender, log);
  p.wait(std::chrono::seconds(60));
  // The sender has exited, so all it sent is queued on the socket. The second
  // empty poll counted from here began after the first, hence after the exit:
  // by then the queue was empty, every datagram taken.
  const uint64_t mark = cap.idle_polls();
  pelora::testing::wait_until([&] { return cap.idle_polls() >= mark + 2; }, std::chrono::seconds(5));
  return cap.take();
}

struct Frame {
  Bytes data;
  uint32_t type = 0;
  uint32_t attr = 0;
  uint32_t ts = 0;
};

// Feeds packets to RTP_SpellFrame the way a port does and collects frames.
// `codes` (optional) gets every result.
class Assembler {
 public:
  Assembler() : video_buf_(RTP_VIDEO_FRAME_BUF_SIZE), other_buf_(RTP_OTHER_FRAME_BUF_SIZE) {
    std::memset(&video_, 0, sizeof video_);
    std::memset(&other_, 0, sizeof other_);
    video_.pucFrameBuf = video_buf_.data();
    other_.pucFrameBuf = other_buf_.data();
  }
  // Returns the code; on 0 appends the frame to `out`.
  uint32_t Feed(const Bytes& pkt, std::vector<Frame>* out) {
    const uint32_t rc = RTP_SpellFrame(pkt.data(), static_cast<uint32_t>(pkt.size()), &video_, &other_);
    if (rc != 0) return rc;
    RTP_STREAM_INFO_S* s = (video_.ulFrameLen != 0 && other_.ulFrameLen == 0) ? &video_ : &other_;
    Frame f;
    f.data.assign(s->pucFrameBuf, s->pucFrameBuf + s->ulFrameLen);
    f.type = s->ulFrameType;
    f.attr = s->ulFrameAttr;
    f.ts = s->ulTimeStamp;
    s->ulFrameLen = 0;
    out->push_back(std::move(f));
    return 0;
  }
  RTP_STREAM_INFO_S& video() { return video_; }
  RTP_STREAM_INFO_S& other() { return other_; }

 private:
  std::vector<uint8_t> video_buf_;
  std::vector<uint8_t> other_buf_;
  RTP_STREAM_INFO_S video_;
  RTP_STREAM_INFO_S other_;
};

inline std::vector<Frame> AssembleAll(const std::vector<Bytes>& packets, std::vector<uint32_t>* codes = nullptr) {
  Assembler a;
  std::vector<Frame> frames;
  for (const auto& p : packets) {
    const uint32_t rc = a.Feed(p, &frames);
    if (codes) codes->push_back(rc);
  }
  return frames;
}

struct Picture {
  int width = 0;
  int height = 0;
  Bytes y;  // width x height, no padding
  uint32_t ts = 0;
};

// A decoder slot with its output record, as a port holds them.
class Decoder {
 public:
  Decoder() {
    std::memset(&codec_, 0, sizeof codec_);
    codec_.lFrameType = CODE_FRAME_TYPE_EMPTY;
    std::memset(&out_, 0, sizeof out_);
    pthread_mutex_init(&out_.stMutex, nullptr);
  }
  ~Decoder() {
    CODE_DestroyCode(&codec_);
    pthread_mutex_destroy(&out_.stMutex);
  }
  // Creates the decoder for the frame's type when needed, decodes, and on a
  // picture appends its Y plane. Returns the CODE_Decoder result (or the
  // creation failure).
  uint32_t Decode(const Frame& f, std::vector<Picture>* pics) {
    CODE_FRAME_S frame{const_cast<uint8_t*>(f.data.data()), static_cast<uint32_t>(f.data.size()), f.attr};
    if (codec_.lFrameType != static_cast<int64_t>(f.type)) {
      CODE_DestroyCode(&codec_);
      const uint32_t rc = CODE_CreateCode(CODE_MODE_DECODE, static_cast<int32_t>(f.type), &frame, &codec_);
      if (rc != 0) return rc;
    }
    pending_.push_back(f.ts);
    const uint32_t rc = CODE_Decoder(&codec_, &frame, &out_);
    if (rc == 0 && pics != nullptr) pics->push_back(Grab());
    if (rc != 0 && rc != CODE_ERR_H264_NO_PICTURE && rc != CODE_ERR_H265_NO_PICTURE) pending_.pop_back();
    return rc;
  }
  // Asks for delayed pictures until none comes.
  void Drain(std::vector<Picture>* pics) {
    for (int i = 0; i < 16; ++i) {
      CODE_FRAME_S frame{nullptr, 0, 0};
      if (CODE_Decoder(&codec_, &frame, &out_) != 0) return;
      pics->push_back(Grab());
    }
  }
  CODEC_S& codec() { return codec_; }
  DECODED_FRAME_S& out() { return out_; }

 private:
  // Without B-frames pictures leave in input order, a frame-thread delay later:
  // each one belongs to the oldest frame not yet answered.
  Picture Grab() {
    Picture p;
    uint32_t ts = 0;
    if (!pending_.empty()) {
      ts = pending_.front();
      pending_.pop_front();
    }
    p.width = out_.iWidth;
    p.height = out_.iHeight;
    p.ts = ts;
    p.y.resize(static_cast<size_t>(p.width) * p.height);
    for (int r = 0; r < p.height; ++r) {
      std::memcpy(p.y.data() + static_cast<size_t>(r) * p.width,
                  out_.apucData[0] + static_cast<size_t>(r) * out_.aiStride[0], p.width);
    }
    return p;
  }
  CODEC_S codec_;
  DECODED_FRAME_S out_;
  std::deque<uint32_t> pending_;
};

// Y planes of a raw yuv420p file of w x h pictures.
inline std::vector<Bytes> ReadYPlanes(const std::string& path, int w, int h) {
  const std::string raw = pelora::testing::read_file(path);
  const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<Bytes> out;
  for (size_t off = 0; frame > 0 && off + frame <= raw.size(); off += frame) {
    out.emplace_back(raw.begin() + off, raw.begin() + off + static_cast<size_t>(w) * h);
  }
  return out;
}

inline int Run(const std::vector<std::string>& argv) { return pelora::testing::run(argv, nullptr, false); }

// ffmpeg with its chatter off and overwriting outputs.
inline std::vector<std::string> FfmpegCommand(const std::vector<std::string>& args) {
  std::vector<std::string> v = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

// ffmpeg sending `input` as RTP to 127.0.0.1:port at four times its rate, in
// packets of 1200 bytes; `extra` are output options (a payload type, a codec).
inline std::vector<std::string> FfmpegRtpCommand(const std::string& input, uint16_t port,
                                                 const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"-readrate", "4", "-i", input, "-c", "copy"};
  args.insert(args.end(), extra.begin(), extra.end());
  for (const auto& a : {std::string("-f"), std::string("rtp"),
                        "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200"})
    args.push_back(a);
  return FfmpegCommand(args);
}

// The datagrams of that sender, captured on a free port.
inline std::vector<Bytes> CaptureFfmpegRtp(const std::string& input, const std::vector<std::string>& extra = {}) {
  const uint16_t port = pelora::testing::free_port_pair();
  return CaptureFrom(FfmpegRtpCommand(input, port, extra), port);
}

// Y planes of FFmpeg's own decode of `input` (w x h pictures); `extra`
// options go after the input.
inline std::vector<Bytes> ReferenceYPlanes(const pelora::testing::TempDir& dir, const std::string& input, int w, int h,
                                           const std::string& pix_fmt = "yuv420p",
                                           const std::vector<std::string>& extra = {}) {
  const std::string raw = dir.file("ref.yuv");
  std::vector<std::string> args = {"-i", input};
  args.insert(args.end(), extra.begin(), extra.end());
  for (const auto& a : std::vector<std::string>{"-f", "rawvideo", "-pix_fmt", pix_fmt, raw}) args.push_back(a);
  if (Run(FfmpegCommand(args)) != 0) return {};
  return ReadYPlanes(raw, w, h);
}

// testsrc2 as an elementary stream without B-frames, a key frame every
// `gop` frames, 25 fps: "in.h264" or "in.hevc" in `dir`; empty on failure.
inline std::string MakeTestStream(const pelora::testing::TempDir& dir, bool hevc, int w, int h, const char* duration,
                                  int gop) {
  const std::string src = "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25:duration=" + duration;
  const std::string g = std::to_string(gop);
  const std::string es = dir.file(hevc ? "in.hevc" : "in.h264");
  const std::vector<std::string> codec =
      hevc ? std::vector<std::string>{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                      "log-level=error:keyint=" + g + ":min-keyint=" + g + ":scenecut=0:bframes=0",
                                      "-pix_fmt", "yuv420p", "-f", "hevc"}
           : std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", g,
                                      "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-f", "h264"};
  std::vector<std::string> args = {"-f", "lavfi", "-i", src};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(es);
  return Run(FfmpegCommand(args)) == 0 ? es : std::string();
}

}  // namespace codec_test
