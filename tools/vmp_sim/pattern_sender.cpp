#include "tools/vmp_sim/pattern_sender.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "common/thread_name.h"

namespace pelora::vmpsim {

namespace {

constexpr size_t kMaxPayload = 1460;  // what ffmpeg's RTP muxer puts in one datagram
constexpr uint8_t kVideoType = 96;
constexpr uint8_t kSoundType = 0;
constexpr int kSoundRate = 8000;
constexpr int kSoundSamples = 160;  // 20 ms a packet

// One RTP stream's header state.
struct RtpStream {
  uint8_t type;
  uint32_t ssrc;
  uint16_t seq;
  uint32_t base;

  std::vector<uint8_t> header(uint32_t ts, bool marker) {
    std::vector<uint8_t> h(12);
    h[0] = 0x80;
    h[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | type);
    h[2] = static_cast<uint8_t>(seq >> 8);
    h[3] = static_cast<uint8_t>(seq);
    ++seq;
    const uint32_t t = base + ts;
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(t >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    return h;
  }
};

RtpStream new_stream(uint8_t type) {
  std::random_device rd;
  return {type, static_cast<uint32_t>(rd()), static_cast<uint16_t>(rd()), static_cast<uint32_t>(rd())};
}

void send_packet(int fd, const std::vector<uint8_t>& header, const uint8_t* payload, size_t size) {
  std::vector<uint8_t> packet(header);
  packet.insert(packet.end(), payload, payload + size);
  // A receiver that is gone or slow loses datagrams, as from a device.
  (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

// Splits an Annex B buffer into its NAL units (without start codes).
std::vector<std::pair<const uint8_t*, size_t>> nal_units(const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, size_t>> units;
  size_t i = 0;
  size_t start = SIZE_MAX;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && data[end - 1] == 0) --end;  // the zero of a four-byte start code
        units.emplace_back(data + start, end - start);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < size) units.emplace_back(data + start, size - start);
  return units;
}

// RFC 6184 non-interleaved mode: a NAL unit that fits goes alone, a larger
// one in FU-A fragments; the marker ends the picture.
void send_picture(int fd, RtpStream& rtp, uint32_t ts, const uint8_t* data, size_t size) {
  const auto units = nal_units(data, size);
  for (size_t u = 0; u < units.size(); ++u) {
    const auto [nal, len] = units[u];
    const bool last_unit = u + 1 == units.size();
    if (len == 0) continue;
    if (len <= kMaxPayload) {
      send_packet(fd, rtp.header(ts, last_unit), nal, len);
      continue;
    }
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
    const uint8_t type = nal[0] & 0x1F;
    size_t at = 1;
    while (at < len) {
      const size_t piece = std::min(kMaxPayload - 2, len - at);
      const bool first = at == 1;
      const bool end = at + piece == len;
      std::vector<uint8_t> payload = {indicator, static_cast<uint8_t>((first ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
      payload.insert(payload.end(), nal + at, nal + at + piece);
      send_packet(fd, rtp.header(ts, last_unit && end), payload.data(), payload.size());
      at += piece;
    }
  }
}

uint8_t ulaw(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int pcm = sample;
  const int sign = pcm < 0 ? 0x80 : 0;
  if (pcm < 0) pcm = -pcm;
  if (pcm > kClip) pcm = kClip;
  pcm += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (pcm >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// Digits 0-9 of five columns by seven rows, a row a byte (bit 4 leftmost).
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

// `text` (digits) in white on a black box at the top left corner, a line
// of text a sixteenth of the picture's height, narrower if the width asks.
void draw_digits(AVFrame* f, const std::string& text) {
  const int w = f->width, h = f->height;
  const int cell = std::max(1, std::min(h / 120, w / (static_cast<int>(text.size()) * 6 + 4)));
  const int x0 = std::min(8, w / 20) & ~1, y0 = std::min(8, h / 20) & ~1;
  const int box_w = std::min((static_cast<int>(text.size()) * 6 + 2) * cell, w - x0) & ~1;
  const int box_h = std::min(9 * cell, h - y0) & ~1;
  for (int y = y0; y < y0 + box_h; ++y) std::memset(f->data[0] + y * f->linesize[0] + x0, 16, static_cast<size_t>(box_w));
  for (int y = y0 / 2; y < (y0 + box_h) / 2; ++y)
    for (int plane = 1; plane <= 2; ++plane)
      std::memset(f->data[plane] + y * f->linesize[plane] + x0 / 2, 128, static_cast<size_t>(box_w / 2));
  for (size_t i = 0; i < text.size(); ++i) {
    const auto& glyph = kDigits[text[i] - '0'];
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        if (!(glyph[row] & (0x10 >> col))) continue;
        const int px = x0 + (static_cast<int>(i) * 6 + 1 + col) * cell, py = y0 + (row + 1) * cell;
        for (int y = py; y < py + cell && y < h; ++y)
          if (px < w) std::memset(f->data[0] + y * f->linesize[0] + px, 235, static_cast<size_t>(std::min(cell, w - px)));
      }
  }
}

// Eight coloured bars sliding to the left and a white square crossing
// them: every picture differs from the one before over the whole width.
void draw(AVFrame* f, int64_t n) {
  static const uint8_t kY[8] = {235, 210, 170, 145, 106, 81, 41, 16};
  static const uint8_t kU[8] = {128, 16, 166, 54, 202, 90, 240, 128};
  static const uint8_t kV[8] = {128, 146, 16, 34, 222, 240, 110, 128};
  const int w = f->width, h = f->height;
  const int shift = static_cast<int>((n * 4) % w);
  std::vector<uint8_t> row(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = kY[((x + shift) % w) * 8 / w];
  for (int y = 0; y < h; ++y) std::memcpy(f->data[0] + y * f->linesize[0], row.data(), row.size());
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> urow(static_cast<size_t>(cw)), vrow(static_cast<size_t>(cw));
  for (int x = 0; x < cw; ++x) {
    const int bar = ((2 * x + shift) % w) * 8 / w;
    urow[static_cast<size_t>(x)] = kU[bar];
    vrow[static_cast<size_t>(x)] = kV[bar];
  }
  for (int y = 0; y < ch; ++y) {
    std::memcpy(f->data[1] + y * f->linesize[1], urow.data(), urow.size());
    std::memcpy(f->data[2] + y * f->linesize[2], vrow.data(), vrow.size());
  }
  const int side = std::max(2, h / 4);
  const int bx = static_cast<int>((n * 6) % std::max(1, w - side));
  const int by = (h - side) / 2;
  for (int y = by; y < by + side && y < h; ++y) std::memset(f->data[0] + y * f->linesize[0] + bx, 235, side);
  // No colour under the square, so it shows white over every bar.
  for (int y = by / 2; y < (by + side) / 2 && y < ch; ++y)
    for (int plane = 1; plane <= 2; ++plane)
      std::memset(f->data[plane] + y * f->linesize[plane] + bx / 2, 128, static_cast<size_t>(std::min(side / 2, cw - bx / 2)));
}

}  // namespace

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

std::unique_ptr<PatternSender> PatternSender::start(const PatternSpec& spec, const std::string& address, uint16_t port,
                                                    std::string& error) {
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
  c->width = spec.width & ~1;
  c->height = spec.height & ~1;
  c->time_base = AVRational{1, spec.fps};
  c->framerate = AVRational{spec.fps, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = 50;
  c->max_b_frames = 0;
  if (spec.low_latency) {
    c->thread_count = 1;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "x264-params", "rc-lookahead=0:sync-lookahead=0:mbtree=0:log=-1", 0);
  } else {
    av_opt_set(c->priv_data, "x264-params", "log=-1", 0);
  }
  if (c->width < 16 || c->height < 16 || spec.fps < 1 || avcodec_open2(c, codec, nullptr) < 0) {
    error = "the encoder does not open for " + std::to_string(spec.width) + "x" + std::to_string(spec.height);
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
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    error = "bad media address " + address;
    return nullptr;
  }
  const int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  if (!connected) {
    if (fd >= 0) ::close(fd);
    error = "no socket towards " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<PatternSender> sender(new PatternSender(spec, fd, std::move(enc)));
  sender->thread_ = std::thread([s = sender.get()] { s->run(); });
  return sender;
}

PatternSender::PatternSender(PatternSpec spec, int fd, std::unique_ptr<Encoder> encoder)
    : spec_(spec), fd_(fd), encoder_(std::move(encoder)) {}

PatternSender::~PatternSender() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void PatternSender::run() {
  set_thread_name("vmpsim-sender");
  using Clock = std::chrono::steady_clock;
  RtpStream video = new_stream(kVideoType);
  RtpStream sound = new_stream(kSoundType);
  const auto begin = Clock::now();
  const auto picture_interval = std::chrono::microseconds(1000000 / spec_.fps);
  const auto sound_interval = std::chrono::microseconds(1000000 * kSoundSamples / kSoundRate);
  int64_t pictures = 0;
  int64_t sound_packets = 0;
  AVCodecContext* c = encoder_->ctx;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    const auto next_picture = begin + pictures * picture_interval;
    const auto next_sound = spec_.sound ? begin + sound_packets * sound_interval : Clock::time_point::max();
    const auto next = std::min(next_picture, next_sound);
    if (cv_.wait_until(lock, next, [this] { return stopping_; })) break;
    lock.unlock();
    if (Clock::now() >= next_picture) {
      if (av_frame_make_writable(encoder_->frame) >= 0) {
        draw(encoder_->frame, pictures);
        if (spec_.show_position)
          draw_digits(encoder_->frame,
                      std::to_string(spec_.position + pictures * spec_.speed_quarters / (4 * spec_.fps)));
        encoder_->frame->pts = pictures;
        if (avcodec_send_frame(c, encoder_->frame) >= 0) {
          while (avcodec_receive_packet(c, encoder_->packet) >= 0) {
            const auto ts = static_cast<uint32_t>(encoder_->packet->pts * 90000 / spec_.fps);
            send_picture(fd_, video, ts, encoder_->packet->data, static_cast<size_t>(encoder_->packet->size));
            av_packet_unref(encoder_->packet);
          }
        }
      }
      ++pictures;
    }
    if (spec_.sound && Clock::now() >= next_sound) {
      uint8_t samples[kSoundSamples];
      for (int i = 0; i < kSoundSamples; ++i) {
        const double t = static_cast<double>(sound_packets * kSoundSamples + i) / kSoundRate;
        samples[i] = ulaw(static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t))));
      }
      send_packet(fd_, sound.header(static_cast<uint32_t>(sound_packets * kSoundSamples), sound_packets == 0),
                  samples, sizeof samples);
      ++sound_packets;
    }
    lock.lock();
  }
}

}  // namespace pelora::vmpsim
