/*
 * Wraps the libavcodec H.264 decoder in a C interface with one handle per stream. dec_h264_init
 * opens a frame-threaded decoder. Each dec_h264_main call sends at most one access unit and takes
 * at most one picture, which FillPicture exposes as 8-bit 4:2:0 plane pointers into the handle's
 * frame or its conversion buffer. Units without a slice are held and put in front of the next
 * unit, and an empty input switches the handle to draining.
 */
#include "player/codec/h264_dec.h"

#include <stdio.h>

#include <atomic>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

struct H264_DEC_HANDLE_S {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  bool draining = false;
  // Pictures that are not 8-bit 4:2:0 are converted here.
  SwsContext* sws = nullptr;
  std::vector<uint8_t> converted;
  // Parameter sets that came without a slice wait for the next access unit:
  // libavcodec refuses a packet with no slice in it.
  std::vector<uint8_t> held;
};

namespace {

std::atomic<int> g_in_use{0};

void FreeHandle(H264_DEC_HANDLE_S* h) {
  if (h == nullptr) return;
  avcodec_free_context(&h->ctx);
  av_frame_free(&h->frame);
  av_packet_free(&h->pkt);
  sws_freeContext(h->sws);
  delete h;
}

// Clears all four slots first, so plane 3 stays null. 4:2:0 frames, including the full-range J
// format, are passed through without a copy. Any other format is scaled to YUV420P at the same
// size with point sampling.
bool FillPicture(H264_DEC_HANDLE_S* h, H264_PICTURE_S* pic) {
  AVFrame* f = h->frame;
  for (int i = 0; i < 4; ++i) {
    pic->apucPlane[i] = nullptr;
    pic->aiStride[i] = 0;
  }
  if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
    for (int i = 0; i < 3; ++i) {
      pic->apucPlane[i] = f->data[i];
      pic->aiStride[i] = f->linesize[i];
    }
    return true;
  }
  h->sws = sws_getCachedContext(h->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                f->height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  if (h->sws == nullptr) return false;
  // With alignment 1, a 1920x1080 picture needs 1920*1080 + 2*(960*540) = 3110400 bytes.
  const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, f->width, f->height, 1);
  if (size <= 0) return false;
  h->converted.resize(static_cast<size_t>(size));
  uint8_t* dst[4];
  int dst_stride[4];
  if (av_image_fill_arrays(dst, dst_stride, h->converted.data(), AV_PIX_FMT_YUV420P, f->width, f->height, 1) < 0) {
    return false;
  }
  sws_scale(h->sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
  for (int i = 0; i < 3; ++i) {
    pic->apucPlane[i] = dst[i];
    pic->aiStride[i] = dst_stride[i];
  }
  return true;
}

// Whether an Annex B buffer holds a coded slice (NAL types 1..5).
bool HasSlice(const uint8_t* p, size_t n) {
  // When p[i+2] is above 1, no start code can begin at i, i+1 or i+2, so the scan moves three
  // bytes. A 4-byte start code 00 00 00 01 matches one byte in. Header byte 0x65 gives type 5, a
  // slice, while 0x67 gives 7, which is not.
  for (size_t i = 0; i + 3 < n; ++i) {
    if (p[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      const uint8_t t = p[i + 3] & 0x1F;
      if (t >= 1 && t <= 5) return true;
      i += 2;
    }
  }
  return false;
}

}  // namespace

extern "C" int dec_h264_global_init(int flag) {
  int expected = 0;
  // This succeeds only when the counter is 0. A counter already above 0 is left alone, and the
  // outcome is not reported.
  g_in_use.compare_exchange_strong(expected, 1);
  return flag;
}

extern "C" int dec_h264_global_exit(int value) {
  int cur = g_in_use.load();
  while (cur > 0 && !g_in_use.compare_exchange_weak(cur, cur - 1)) {
  }
  return value;
}

extern "C" int dec_h264_global_flag(void) { return g_in_use.load(); }

extern "C" H264_DEC_HANDLE_S* dec_h264_init(uint32_t n) {
  printf("h264 call dec_h264_init(%u)\n", n);
  auto* h = new (std::nothrow) H264_DEC_HANDLE_S;
  if (h == nullptr) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr || (h->ctx = avcodec_alloc_context3(codec)) == nullptr) {
    FreeHandle(h);
    return nullptr;
  }
  const int default_threads = h->ctx->thread_count;
  h->ctx->thread_type = FF_THREAD_FRAME;
  h->ctx->thread_count = n == 0 ? 2 : static_cast<int>(n);
  h->frame = av_frame_alloc();
  h->pkt = av_packet_alloc();
  if (h->frame == nullptr || h->pkt == nullptr) {
    FreeHandle(h);
    return nullptr;
  }
  printf("h264 call avcodec_open2 change thread_count[%d]->[%d]\n", default_threads, 0);
  if (avcodec_open2(h->ctx, codec, nullptr) < 0) {
    FreeHandle(h);
    return nullptr;
  }
  return h;
}

extern "C" int dec_h264_main(H264_DEC_HANDLE_S* h, H264_DEC_IO_S* io, H264_PICTURE_S* pic) {
  if (h == nullptr || io == nullptr || pic == nullptr || h->frame == nullptr || h->ctx == nullptr) {
    return H264_DEC_ERR_PARAM;
  }
  // Outputs are reset and the previous picture released, so planes from the last call stop being
  // valid. Any return without a picture leaves iPicState -1 and iNewPic 0.
  io->iPicState = -1;
  io->iNewPic = 0;
  av_frame_unref(h->frame);

  int ret;
  bool got = false;
  if (io->uiLen == 0 || io->pucData == nullptr) {
    // Drain: hand out pictures the frame threads still hold.
    if (!h->draining) {
      // The null packet is sent only once per drain. Later empty calls only receive, and they
      // return 0 once nothing is left.
      avcodec_send_packet(h->ctx, nullptr);
      h->draining = true;
    }
    ret = 0;
  } else {
    if (h->draining) {
      // After end of stream, libavcodec refuses new packets until it is flushed, so new data after
      // draining resets the decoder first.
      avcodec_flush_buffers(h->ctx);
      h->draining = false;
    }
    // Held bytes never exceed 1 MiB, so this cap keeps their sum with this unit within pkt->size's
    // int.
    if (io->uiLen > static_cast<uint32_t>(INT32_MAX) / 2) return H264_DEC_ERR_PARAM;
    if (!HasSlice(io->pucData, io->uiLen)) {
      // Units are kept only while the held total stays within 1 << 20 = 1048576 bytes; beyond that
      // they are dropped. In both cases every byte is reported as consumed.
      if (h->held.size() + io->uiLen <= (1u << 20)) h->held.insert(h->held.end(), io->pucData, io->pucData + io->uiLen);
      av_log(nullptr, AV_LOG_ERROR, "ff_h264_decode_frame no picture out(%d)\n", static_cast<int>(io->uiLen));
      return static_cast<int>(io->uiLen);
    }
    // A packet without a buffer reference is copied (and padded) by libavcodec.
    if (h->held.empty()) {
      h->pkt->data = io->pucData;
      h->pkt->size = static_cast<int>(io->uiLen);
    } else {
      h->held.insert(h->held.end(), io->pucData, io->pucData + io->uiLen);
      h->pkt->data = h->held.data();
      h->pkt->size = static_cast<int>(h->held.size());
    }
    ret = avcodec_send_packet(h->ctx, h->pkt);
    if (ret == AVERROR(EAGAIN)) {
      // Output is full: take that picture first, then the packet goes in.
      got = avcodec_receive_frame(h->ctx, h->frame) == 0;
      ret = avcodec_send_packet(h->ctx, h->pkt);
    }
    // Detaches the packet from the caller's buffer and from held, and held is emptied even when
    // sending failed.
    h->pkt->data = nullptr;
    h->pkt->size = 0;
    h->held.clear();
    if (ret < 0) {
      av_log(nullptr, AV_LOG_ERROR, "ff_h264_decode_frame error(%d)\n", ret);
      return H264_DEC_ERR_DECODE;
    }
    ret = static_cast<int>(io->uiLen);
  }
  if (!got) {
    // EAGAIN (more input needed) and AVERROR_EOF (drain finished) are not errors here. Both end in
    // the no-picture return of ret, which is uiLen, or 0 when draining.
    const int r = avcodec_receive_frame(h->ctx, h->frame);
    if (r == 0) {
      got = true;
    } else if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
      av_log(nullptr, AV_LOG_ERROR, "ff_h264_decode_frame error(%d)\n", r);
      return H264_DEC_ERR_DECODE;
    }
  }
  if (!got) {
    av_log(nullptr, AV_LOG_ERROR, "ff_h264_decode_frame no picture out(%d)\n", ret);
    return ret;
  }
  if (!FillPicture(h, pic)) return H264_DEC_ERR_DECODE;
  io->iWidth = h->frame->width;
  io->iHeight = h->frame->height;
  io->iPicState = 1;
  io->iNewPic = 1;
  return ret;
}

extern "C" int dec_h264_destroy(H264_DEC_HANDLE_S* h) {
  if (h == nullptr) return H264_DEC_ERR_PARAM;
  FreeHandle(h);
  return 0;
}
