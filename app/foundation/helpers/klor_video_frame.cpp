// The first picture of a recording, turned upright by its track's display
// matrix: the file lists show it as the recording's thumbnail.
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "app/foundation/helpers/klor_thumb.h"
#include "player/mp4/mp4_parse.h"

namespace pelora::app {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct ParserFree {
  void operator()(Mp4info* p) const { MP4_DestroyMp4Parser(p); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Samples fed before giving up on a picture: a recording starts with a key
// frame, so the first picture comes out of the first few samples.
constexpr int kMaxSamples = 64;

// Packed RGB of a decoded picture.
std::vector<uint8_t> to_rgb(const AVFrame& f) {
  std::vector<uint8_t> rgb(static_cast<size_t>(f.width) * f.height * 3);
  SwsContext* sws = sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width, f.height,
                                   AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return {};
  uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int stride[4] = {f.width * 3, 0, 0, 0};
  sws_scale(sws, f.data, f.linesize, 0, f.height, dst, stride);
  sws_freeContext(sws);
  return rgb;
}

// One of -1, 0, 1 from a 16.16 matrix entry; 2 for anything else.
int unit(int32_t v) {
  if (v == 0x10000) return 1;
  if (v == -0x10000) return -1;
  if (v == 0) return 0;
  return 2;
}

}  // namespace

ui::Image UIImageKLOR::getVideoImage(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file || !MP4_IsMp4File(file.get())) return {};
  std::unique_ptr<Mp4info, ParserFree> info(MP4_CreateMp4Parser(file.get()));
  int32_t m[9] = {};
  if (!info || MP4_GetVideoMatrix(info.get(), m) != MP4_OK) return {};

  std::vector<uint8_t> sample(MP4_FRAME_BUFFER_SIZE);
  MP4_FRAME_DATA_S fr{};
  fr.data = sample.data();
  fr.capacity = static_cast<uint32_t>(sample.size());
  if (MP4_GetOneFrameData(file.get(), info.get(), MP4_REQ_VIDEO, &fr) != MP4_OK) return {};
  const AVCodec* codec = avcodec_find_decoder(fr.frame_type == 8 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  std::unique_ptr<AVCodecContext, CodecFree> ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!ctx) return {};
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return {};
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!frame || !pkt) return {};

  // Samples in decoding order until the decoder hands out its first picture
  // in showing order, which is the picture at time 0.
  bool got = false;
  for (int n = 0; !got && n < kMaxSamples; ++n) {
    if (n > 0 && MP4_GetOneFrameData(file.get(), info.get(), MP4_REQ_VIDEO, &fr) != MP4_OK) break;
    pkt->data = fr.data;
    pkt->size = static_cast<int>(fr.length);
    avcodec_send_packet(ctx.get(), pkt.get());
    got = avcodec_receive_frame(ctx.get(), frame.get()) == 0;
  }
  if (!got) {  // a short file: what the decoder still holds
    avcodec_send_packet(ctx.get(), nullptr);
    got = avcodec_receive_frame(ctx.get(), frame.get()) == 0;
  }
  if (!got || frame->width <= 0 || frame->height <= 0) return {};
  const std::vector<uint8_t> rgb = to_rgb(*frame);
  if (rgb.empty()) return {};
  const int w = frame->width, h = frame->height;

  // The matrix maps a stored pixel (x, y) to (a x + c y, b x + d y) before
  // the translation; only quarter turns and mirrors occur in recordings.
  const int a = unit(m[0]), b = unit(m[1]), c = unit(m[3]), d = unit(m[4]);
  const bool quarter = (a == 0 && d == 0 && b != 0 && c != 0 && b != 2 && c != 2);
  const bool straight = (b == 0 && c == 0 && a != 0 && d != 0 && a != 2 && d != 2);
  if (!quarter && !straight) return ui::Image::from_rgb(w, h, w * 3, rgb.data());
  if (straight && a == 1 && d == 1) return ui::Image::from_rgb(w, h, w * 3, rgb.data());
  const int ow = quarter ? h : w, oh = quarter ? w : h;
  std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixel centres, so that a negative axis lands on the far side.
      int tx = a * x + c * y, ty = b * x + d * y;
      if (a + c < 0) tx += ow - 1;
      if (b + d < 0) ty += oh - 1;
      const uint8_t* s = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      uint8_t* o = &out[(static_cast<size_t>(ty) * ow + tx) * 3];
      o[0] = s[0];
      o[1] = s[1];
      o[2] = s[2];
    }
  return ui::Image::from_rgb(ow, oh, ow * 3, out.data());
}

}  // namespace pelora::app
