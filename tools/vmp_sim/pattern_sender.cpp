/*
 * Encodes a generated test picture with libx264 and sends it as RTP H.264, optionally with a u-law
 * tone, over one connected UDP socket from a single background thread. start() builds the encoder
 * and socket, then constructs the sender and launches run(). run() paces pictures and sound
 * packets against fixed deadlines, sleeping on cv_ and releasing mu_ while it encodes and sends.
 * The destructor sets stopping_ under mu_, wakes the thread, joins it, then closes the socket.
 */
#include "tools/vmp_sim/pattern_sender.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "common/thread_name.h"
#include "tools/vmp_sim/rtp_out.h"
#include "tools/vmp_sim/test_pattern.h"

namespace pelora::vmpsim {

namespace {

constexpr uint8_t kVideoType = 96;
constexpr uint8_t kSoundType = 0;
constexpr int kSoundRate = 8000;
constexpr int kSoundSamples = 160;  // 20 ms a packet

}  // namespace

// Owns the three libav objects. The free calls accept null, so a partly built Encoder cleans up on
// any early return from start().
struct PatternSender::Encoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~Encoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
};

std::unique_ptr<PatternSender> PatternSender::start(const PatternSettings& settings, const std::string& address,
                                                    uint16_t port, std::string& error) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    error = "no libx264 encoder";
    return nullptr;
  }
  auto enc = std::make_unique<Encoder>();
  enc->ctx = avcodec_alloc_context3(codec);
  enc->frame = av_frame_alloc();
  enc->packet = av_packet_alloc();
  if (!enc->ctx || !enc->frame || !enc->packet) {
    error = "out of memory";
    return nullptr;
  }
  AVCodecContext* c = enc->ctx;
  // YUV420P needs even sizes, so 641x361 becomes 640x360.
  c->width = settings.width & ~1;
  c->height = settings.height & ~1;
  c->time_base = AVRational{1, settings.fps};
  c->framerate = AVRational{settings.fps, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Keyframe every 50 pictures (2 s at 25 fps). With no B-frames, packets come out in picture
  // order.
  c->gop_size = 50;
  c->max_b_frames = 0;
  if (settings.low_latency) {
    c->thread_count = 1;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "x264-params", "rc-lookahead=0:sync-lookahead=0:mbtree=0:log=-1", 0);
  } else {
    av_opt_set(c->priv_data, "x264-params", "log=-1", 0);
  }
  // An 8x8 request fails here, and the message shows the requested size.
  if (c->width < 16 || c->height < 16 || settings.fps < 1 || avcodec_open2(c, codec, nullptr) < 0) {
    error = "the encoder does not open for " + std::to_string(settings.width) + "x" +
            std::to_string(settings.height);
    return nullptr;
  }
  enc->frame->format = c->pix_fmt;
  enc->frame->width = c->width;
  enc->frame->height = c->height;
  if (av_frame_get_buffer(enc->frame, 0) < 0) {
    error = "out of memory";
    return nullptr;
  }

  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // AI_NUMERICHOST does no name lookup, so a host name is refused.
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    error = "bad media address " + address;
    return nullptr;
  }
  const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Connecting fixes the destination, so each datagram is sent without an address.
  const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  if (!connected) {
    if (fd >= 0) ::close(fd);
    error = "no socket towards " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<PatternSender> sender(new PatternSender(settings, fd, std::move(enc)));
  // The raw pointer stays valid because the destructor joins the thread before any member is
  // destroyed.
  sender->thread_ = std::thread([s = sender.get()] { s->run(); });
  return sender;
}

PatternSender::PatternSender(PatternSettings settings, int fd, std::unique_ptr<Encoder> encoder)
    : settings_(settings), fd_(fd), encoder_(std::move(encoder)) {}

PatternSender::~PatternSender() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so run() cannot miss it between its check and its wait.
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void PatternSender::run() {
  set_thread_name("vmpsim-sender");
  using Clock = std::chrono::steady_clock;
  RtpStream video = new_rtp_stream(kVideoType);
  RtpStream sound = new_rtp_stream(kSoundType);
  const auto begin = Clock::now();
  // At 25 fps a picture is due every 40000 µs; 160 samples at 8000 Hz give 20000 µs.
  const auto picture_interval = std::chrono::microseconds(1000000 / settings_.fps);
  const auto sound_interval = std::chrono::microseconds(1000000 * kSoundSamples / kSoundRate);
  int64_t pictures = 0;
  int64_t sound_packets = 0;
  AVCodecContext* c = encoder_->ctx;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // Deadlines count from `begin`, not from the last send, so lateness does not add up; when
    // behind, waits return at once until caught up.
    const auto next_picture = begin + pictures * picture_interval;
    const auto next_sound = settings_.sound ? begin + sound_packets * sound_interval : Clock::time_point::max();
    const auto next = std::min(next_picture, next_sound);
    if (cv_.wait_until(lock, next, [this] { return stopping_; })) break;
    // Unlocked during encoding so the destructor can set stopping_ without waiting for the
    // encoder.
    lock.unlock();
    if (Clock::now() >= next_picture) {
      // The encoder may still hold the previous frame's buffers.
      if (av_frame_make_writable(encoder_->frame) >= 0) {
        draw_test_pattern(encoder_->frame, pictures);
        if (settings_.show_position)
          draw_digits(encoder_->frame,
                      std::to_string(settings_.position + pictures * settings_.speed_quarters / (4 * settings_.fps)));
        encoder_->frame->pts = pictures;
        if (avcodec_send_frame(c, encoder_->frame) >= 0) {
          while (avcodec_receive_packet(c, encoder_->packet) >= 0) {
            // Picture count to 90 kHz: picture 3 at 25 fps gives 10800.
            const auto ts = static_cast<uint32_t>(encoder_->packet->pts * 90000 / settings_.fps);
            send_h264_picture(fd_, video, ts, encoder_->packet->data, static_cast<size_t>(encoder_->packet->size));
            av_packet_unref(encoder_->packet);
          }
        }
      }
      ++pictures;
    }
    if (settings_.sound && Clock::now() >= next_sound) {
      uint8_t samples[kSoundSamples];
      for (int i = 0; i < kSoundSamples; ++i) {
        // Time comes from the absolute sample index, so the tone's phase carries across packets.
        const double t = static_cast<double>(sound_packets * kSoundSamples + i) / kSoundRate;
        samples[i] = ulaw(static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t))));
      }
      // The timestamp counts samples (packet 2 starts at 320), and the marker is set only on the
      // first packet.
      send_rtp(fd_, sound.header(static_cast<uint32_t>(sound_packets * kSoundSamples), sound_packets == 0), samples,
               sizeof samples);
      ++sound_packets;
    }
    // Relocked before stopping_ is checked again.
    lock.lock();
  }
}

}  // namespace pelora::vmpsim
