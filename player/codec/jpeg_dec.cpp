/*
 * Decodes a JPEG held in memory through libavcodec's MJPEG decoder into planes the caller owns.
 * DSP_JpegDecInit builds a handle with an opened codec context, a frame and a packet.
 * DSP_JpegDecode either reads only the frame header by walking the marker segments itself, or
 * sends the whole image as one packet and receives one frame. In the second case it copies the
 * frame into the caller's Y, U and V buffers, reduces chroma to 4:2:0 and rescales luma to video
 * range. DSP_JpegDecDestroy releases the three libavcodec objects and the handle; no picture is
 * kept between calls.
 */
#include "player/codec/jpeg_dec.h"

#include <string.h>

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

// All three members are set by DSP_JpegDecInit, or the handle is freed before it is returned.
struct DSP_JPEG_HANDLE_S {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
};

namespace {

// Frees each libavcodec object and then the handle, so it serves both a half-built handle in
// DSP_JpegDecInit and a complete one at destroy.
void FreeHandle(DSP_JPEG_HANDLE_S* h) {
  avcodec_free_context(&h->ctx);
  av_frame_free(&h->frame);
  av_packet_free(&h->pkt);
  delete h;
}

// Width and height from the first SOFn segment (the header-only pass).
bool ReadFrameHeader(const unsigned char* d, size_t len, uint32_t* w, uint32_t* h) {
  // A JPEG starts with the SOI marker FF D8, and the walk begins just after it.
  if (len < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t i = 2;
  while (i + 4 <= len) {
    // Every segment must start on an FF byte; anything else means the walk has lost its place.
    if (d[i] != 0xFF) return false;
    const unsigned char m = d[i + 1];
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // TEM, RST0..RST7 and SOI carry no length field, so only their two marker bytes are skipped.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      i += 2;
      continue;
    }
    // The big-endian segment length counts its own two bytes but not the marker; a value below 2
    // could never advance the walk.
    const size_t seg = (static_cast<size_t>(d[i + 2]) << 8) | d[i + 3];
    if (seg < 2) return false;
    // SOF0..SOF15, leaving out C4 (DHT), C8 and CC (DAC), which share the range but are other
    // segments. After the length come one precision byte, then height and width: FF C0 00 11 08 01
    // E0 02 80 gives height 480 and width 640.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (seg < 7 || i + 9 > len) return false;
      *h = (static_cast<uint32_t>(d[i + 5]) << 8) | d[i + 6];
      *w = (static_cast<uint32_t>(d[i + 7]) << 8) | d[i + 8];
      return *w != 0 && *h != 0;
    }
    if (m == 0xDA || m == 0xD9) return false;  // scan or end before any frame header
    // Skips the marker and its segment; an APP0 of length 16 at i=2 moves i to 20.
    i += 2 + seg;
  }
  return false;
}

// The int source stride is widened through ptrdiff_t so the row offset keeps its sign.
void CopyRows(const uint8_t* src, int src_stride, uint8_t* dst, size_t dst_stride, size_t rows, size_t bytes) {
  for (size_t y = 0; y < rows; ++y) memcpy(dst + y * dst_stride, src + y * static_cast<ptrdiff_t>(src_stride), bytes);
}

}  // namespace

extern "C" DSP_JPEG_HANDLE_S* DSP_JpegDecInit(void) {
  // nothrow new returns null on failure instead of throwing across the C interface.
  auto* h = new (std::nothrow) DSP_JPEG_HANDLE_S;
  if (h == nullptr) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  // If the linked libavcodec has no MJPEG decoder, ctx stays null and the cleanup path below runs.
  h->ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  h->frame = av_frame_alloc();
  h->pkt = av_packet_alloc();
  if (h->frame == nullptr) av_log(nullptr, AV_LOG_ERROR, "DSP_JpegDecInit: avcodec_alloc_frame error\n");
  if (h->ctx == nullptr || h->frame == nullptr || h->pkt == nullptr) {
    FreeHandle(h);
    return nullptr;
  }
  if (avcodec_open2(h->ctx, codec, nullptr) < 0) {
    av_log(nullptr, AV_LOG_ERROR, "avcodec_open MJPEG_Decoder error\n");
    FreeHandle(h);
    return nullptr;
  }
  return h;
}

extern "C" int DSP_JpegDecode(DSP_JPEG_HANDLE_S* h, const unsigned char* data, uint32_t len,
                              DSP_JPEG_PICTURE_S* pic, int header_only) {
  if (h == nullptr) return DSP_JPEG_ERR_PARAM;
  if (data == nullptr || h->ctx == nullptr || h->frame == nullptr || pic == nullptr) {
    av_log(nullptr, AV_LOG_ERROR, "DSP_JpegDecode:Input param error\n");
    return DSP_JPEG_ERR_PARAM;
  }
  // The header-only pass needs no planes and writes only pic's width and height.
  if (header_only) {
    uint32_t w = 0, hh = 0;
    if (!ReadFrameHeader(data, len, &w, &hh)) {
      av_log(nullptr, AV_LOG_ERROR, "DSP_JpegDecode:decode JPG file error %d\n", -1);
      return DSP_JPEG_ERR_DECODE;
    }
    pic->ulWidth = w;
    pic->ulHeight = hh;
    return DSP_JPEG_OK;
  }
  if (pic->apucPlane[0] == nullptr || pic->apucPlane[1] == nullptr || pic->apucPlane[2] == nullptr) {
    av_log(nullptr, AV_LOG_ERROR, "DSP_JpegDecode:Input picture memory is NULL\n");
    return DSP_JPEG_ERR_PARAM;
  }
  // The packet size is an int, so lengths over INT32_MAX cannot be sent, and an empty buffer is
  // refused.
  if (len == 0 || len > static_cast<uint32_t>(INT32_MAX)) return DSP_JPEG_ERR_PARAM;

  av_frame_unref(h->frame);
  h->pkt->data = const_cast<uint8_t*>(data);  // copied and padded by libavcodec
  h->pkt->size = static_cast<int>(len);
  int ret = avcodec_send_packet(h->ctx, h->pkt);
  // The packet is cleared at once, so it never keeps a pointer to the caller's buffer after this
  // call.
  h->pkt->data = nullptr;
  h->pkt->size = 0;
  if (ret >= 0) ret = avcodec_receive_frame(h->ctx, h->frame);
  // EAGAIN means the packet was accepted but no frame came out of it.
  if (ret == AVERROR(EAGAIN)) {
    av_log(nullptr, AV_LOG_ERROR, "MJPEG decode JPG file succeed ,but have no picture output\n");
    return DSP_JPEG_ERR_DECODE;
  }
  if (ret < 0) {
    av_log(nullptr, AV_LOG_ERROR, "DSP_JpegDecode:decode JPG file error %d\n", ret);
    return DSP_JPEG_ERR_DECODE;
  }
  const AVFrame* f = h->frame;
  av_log(nullptr, AV_LOG_DEBUG, "JPG pic decoded succeed\n");
  av_log(nullptr, AV_LOG_DEBUG, "width = %d height = %d\n", f->width, f->height);
  av_log(nullptr, AV_LOG_DEBUG, "linesize[0] = %d linesize[1] = %d\n", f->linesize[0], f->linesize[1]);

  const size_t w = static_cast<size_t>(f->width);
  const size_t ht = static_cast<size_t>(f->height);
  const uint64_t y_stride = pic->aulStride[0];
  const uint64_t room = y_stride * pic->ulHeight;
  const bool rgb = f->format == AV_PIX_FMT_RGB24 || f->format == AV_PIX_FMT_BGR24;
  // Rows are written at the caller's stride: it must cover a row, and the
  // caller's height the picture's.
  const size_t row = rgb ? static_cast<size_t>(f->linesize[0]) : w;
  // For example, a 640x480 YUV frame with stride 640 and height 480 needs a room of 307200 bytes
  // and passes, while a stride of 600 fails. Only the Y buffer is checked here.
  if (y_stride < row || pic->ulHeight < ht || room < row * ht) {
    av_log(nullptr, AV_LOG_ERROR, "DSP_JpegDecode:input picture memory too small\n");
    return DSP_JPEG_ERR_PARAM;
  }
  unsigned char* const Y = pic->apucPlane[0];
  unsigned char* const U = pic->apucPlane[1];
  unsigned char* const V = pic->apucPlane[2];
  // Chroma sizes round down: a 641x481 picture gives 320x240 U and V planes. They are written
  // packed at width cw, whatever U and V strides the caller gave.
  const size_t cw = w / 2;
  const size_t ch = ht / 2;
  switch (f->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      CopyRows(f->data[0], f->linesize[0], Y, y_stride, ht, w);
      CopyRows(f->data[1], f->linesize[1], U, cw, ch, cw);
      CopyRows(f->data[2], f->linesize[2], V, cw, ch, cw);
      break;
    case AV_PIX_FMT_YUVJ422P:  // 4:2:0 by dropping every second chroma row
      CopyRows(f->data[0], f->linesize[0], Y, y_stride, ht, w);
      // 4:2:2 chroma is already half width but full height, so doubling the source stride reads
      // rows 0, 2, 4 and so on.
      CopyRows(f->data[1], f->linesize[1] * 2, U, cw, ch, cw);
      CopyRows(f->data[2], f->linesize[2] * 2, V, cw, ch, cw);
      break;
    case AV_PIX_FMT_YUVJ444P:
      CopyRows(f->data[0], f->linesize[0], Y, y_stride, ht, w);
      // 4:4:4 chroma is full size. U[y*cw+x] takes source row 2y, column 2x.
      for (size_t y = 0; y < ch; ++y) {
        const uint8_t* su = f->data[1] + 2 * y * static_cast<size_t>(f->linesize[1]);
        const uint8_t* sv = f->data[2] + 2 * y * static_cast<size_t>(f->linesize[2]);
        for (size_t x = 0; x < cw; ++x) {
          U[y * cw + x] = su[2 * x];
          V[y * cw + x] = sv[2 * x];
        }
      }
      break;
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24:
      // Packed RGB goes into plane 0 unchanged, linesize[0] bytes per row including any padding.
      // The luma rescale is skipped, and the U and V strides stay as the caller set them.
      CopyRows(f->data[0], f->linesize[0], Y, y_stride, ht, row);
      pic->aulStride[0] = y_stride;
      pic->ulWidth = w;
      pic->ulHeight = ht;
      return DSP_JPEG_OK;
    default:
      av_log(nullptr, AV_LOG_ERROR,
             "DSP_JpegDecode:jpg file format(%d) is unsupported except YUVJ420P/YUV420P/RGB24/BGR24\n", f->format);
      return DSP_JPEG_ERR_FORMAT;
  }
  // Converts in place on the caller's plane after the copy, leaving the decoder's frame untouched.
  DSP_JpegLumaToVideoRange(Y, static_cast<uint32_t>(w), static_cast<uint32_t>(ht), static_cast<uint32_t>(y_stride), Y,
                           static_cast<uint32_t>(y_stride));
  pic->aulStride[0] = y_stride;  // the rows were written at the caller's stride
  // The chroma strides report the packed width that CopyRows used above.
  pic->aulStride[1] = cw;
  pic->aulStride[2] = cw;
  pic->ulWidth = w;
  pic->ulHeight = ht;
  return DSP_JPEG_OK;
}

extern "C" int DSP_JpegDecDestroy(DSP_JPEG_HANDLE_S* h) {
  if (h == nullptr || h->ctx == nullptr) {
    av_log(nullptr, AV_LOG_ERROR, "DSP_JpegDecDestroy Input param error\n");
    return DSP_JPEG_ERR_PARAM;
  }
  FreeHandle(h);
  return DSP_JPEG_OK;
}

extern "C" int DSP_JpegLumaToVideoRange(const unsigned char* src, uint32_t width, uint32_t height,
                                        uint32_t src_stride, unsigned char* dst, uint32_t dst_stride) {
  if (src == nullptr || dst == nullptr) return DSP_JPEG_ERR_NULL;
  // Only an even number of rows and columns is rescaled; in a 641-wide picture the last column
  // keeps its value.
  const uint32_t rows = height & ~1u;
  const uint32_t cols = width & ~1u;
  for (uint32_t y = 0; y < rows; ++y) {
    const unsigned char* s = src + static_cast<size_t>(y) * src_stride;
    unsigned char* d = dst + static_cast<size_t>(y) * dst_stride;
    // Linear map: 0 gives (0+512)>>10 = 0, plus 16 = 16; 255 gives (224655+512)>>10 = 219, plus 16
    // = 235.
    for (uint32_t x = 0; x < cols; ++x) d[x] = static_cast<unsigned char>(((s[x] * 881 + 512) >> 10) + 16);
  }
  return DSP_JPEG_OK;
}
