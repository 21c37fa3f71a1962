/*
 * Puts FFmpeg's HEVC decoder behind a C create, decode and delete interface. Create checks the
 * limits, builds the decoder state in memory from the caller's MallocFxn and opens libavcodec.
 * DecodeFrame sends one access unit per call and returns at most one picture: an empty input
 * starts draining, and the next non-empty input flushes the decoder back to normal decoding.
 * YUV420P and YUVJ420P pictures are handed out as the frame's own planes; other formats are
 * converted by swscale into a buffer the state keeps. Delete, like a failed create, frees
 * everything and gives the memory back through FreeFxn.
 */
#include "platform/h265/ihw265d.h"

#include <stdio.h>
#include <string.h>

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

struct IHW265D_DECODER {
  IHW265D_INIT_PARAM param{};
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  // Set once a null packet has been sent, so the drain is only signalled once.
  bool draining = false;
  SwsContext* sws = nullptr;  // for pictures that are not 8-bit 4:2:0
  // Grows only and is reused across calls, with converted_size holding its capacity.
  uint8_t* converted = nullptr;
  int converted_size = 0;
};

namespace {

void Log(const IHW265D_DECODER* d, uint32_t level, const char* text) {
  if (d->param.LogFxn != nullptr) d->param.LogFxn(d->param.uiChannelID, level, text);
}

// Every libavcodec and swscale free call here accepts null, so a half-built state from Create can
// be released too. param is copied first because the destructor ends the object's lifetime before
// FreeFxn gets its memory.
void Release(IHW265D_DECODER* d) {
  avcodec_free_context(&d->ctx);
  av_frame_free(&d->frame);
  av_packet_free(&d->pkt);
  sws_freeContext(d->sws);
  av_free(d->converted);
  const IHW265D_INIT_PARAM p = d->param;
  d->~IHW265D_DECODER();
  p.FreeFxn(p.uiChannelID, d);
}

IHW265D_RET Convert(IHW265D_DECODER* d, IHW265D_OUTARGS* out) {
  AVFrame* f = d->frame;
  // The cached context is reused while the size and format stay the same. SWS_POINT keeps the size
  // and only changes the layout.
  d->sws = sws_getCachedContext(d->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                f->height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  if (d->sws == nullptr) return IHW265D_ERR_DECODE;
  // With alignment 1 the size is tightly packed: 1920x1080 gives 2073600 Y bytes plus 2 × 518400
  // chroma bytes, 3110400 in all.
  const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, f->width, f->height, 1);
  if (size <= 0) return IHW265D_ERR_DECODE;
  if (size > d->converted_size) {
    av_free(d->converted);
    d->converted = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
    // After a failed allocation the capacity is 0, so the next call tries again.
    d->converted_size = d->converted != nullptr ? size : 0;
    if (d->converted == nullptr) return IHW265D_ERR_MEMORY;
  }
  uint8_t* dst[4];
  int stride[4];
  av_image_fill_arrays(dst, stride, d->converted, AV_PIX_FMT_YUV420P, f->width, f->height, 1);
  sws_scale(d->sws, f->data, f->linesize, 0, f->height, dst, stride);
  out->pucOutY = dst[0];
  out->pucOutU = dst[1];
  out->pucOutV = dst[2];
  out->uiYStride = static_cast<uint32_t>(stride[0]);
  out->uiUVStride = static_cast<uint32_t>(stride[1]);
  return IHW265D_OK;
}

}  // namespace

extern "C" IHW265D_RET IHW265D_GetVersion(IHW265D_VERSION* version) {
  if (version == nullptr) return IHW265D_ERR_PARAM;
  memset(version, 0, sizeof(*version));
  version->uiVersion = LIBAVCODEC_VERSION_INT;
  snprintf(version->cReleaseTime, sizeof(version->cReleaseTime), "libavcodec %s", LIBAVCODEC_IDENT);
  return IHW265D_OK;
}

extern "C" IHW265D_RET IHW265D_Create(IHW265D_HANDLE* handle, const IHW265D_INIT_PARAM* p) {
  if (handle == nullptr || p == nullptr || p->MallocFxn == nullptr || p->FreeFxn == nullptr) return IHW265D_ERR_PARAM;
  *handle = nullptr;
  if (p->iMaxWidth < IHW265D_MIN_SIZE || p->iMaxWidth > IHW265D_MAX_SIZE) return IHW265D_ERR_MAX_WIDTH;
  if (p->iMaxHeight < IHW265D_MIN_SIZE || p->iMaxHeight > IHW265D_MAX_SIZE) return IHW265D_ERR_MAX_HEIGHT;
  if (p->iMaxRefNum < 0 || p->iMaxRefNum > 15 || (p->eThreadType != 0 && p->eThreadType != 1) ||
      p->eOutputOrder != 0) {
    return IHW265D_ERR_PARAM;
  }
  void* mem = p->MallocFxn(p->uiChannelID, static_cast<uint32_t>(sizeof(IHW265D_DECODER)));
  if (mem == nullptr) return IHW265D_ERR_MEMORY;
  // The state is placement-constructed in the caller's memory; Release runs its destructor by
  // hand.
  auto* d = new (mem) IHW265D_DECODER;
  d->param = *p;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  d->ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  d->frame = av_frame_alloc();
  d->pkt = av_packet_alloc();
  if (d->ctx == nullptr || d->frame == nullptr || d->pkt == nullptr) {
    Release(d);
    return IHW265D_ERR_MEMORY;
  }
  if (p->eThreadType == 1) {
    d->ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    d->ctx->thread_count = 2;
  } else {
    d->ctx->thread_count = 1;
  }
  if (avcodec_open2(d->ctx, codec, nullptr) < 0) {
    Log(d, 0, "HEVC decoder could not be opened");
    Release(d);
    return IHW265D_ERR_MEMORY;
  }
  *handle = d;
  return IHW265D_OK;
}

extern "C" IHW265D_RET IHW265D_DecodeFrame(IHW265D_HANDLE d, const IHW265D_INARGS* in, IHW265D_OUTARGS* out) {
  if (d == nullptr || in == nullptr || out == nullptr) return IHW265D_ERR_PARAM;
  // This drops the previous picture, which ends the validity of the planes returned by the last
  // call.
  av_frame_unref(d->frame);
  bool got = false;
  if (in->pStream == nullptr || in->uiStreamLen == 0) {
    if (!d->draining) {
      avcodec_send_packet(d->ctx, nullptr);
      d->draining = true;
    }
  } else {
    if (in->uiStreamLen > static_cast<uint32_t>(INT32_MAX)) return IHW265D_ERR_PARAM;
    // After a drain, libavcodec takes no new packets until it is flushed.
    if (d->draining) {
      avcodec_flush_buffers(d->ctx);
      d->draining = false;
    }
    d->pkt->data = const_cast<uint8_t*>(in->pStream);  // copied and padded by libavcodec
    d->pkt->size = static_cast<int>(in->uiStreamLen);
    d->pkt->pts = static_cast<int64_t>(in->uiTimeStamp);
    int ret = avcodec_send_packet(d->ctx, d->pkt);
    // The decoder is full, so one picture is taken out before the packet is sent again; got stops
    // the receive below from running a second time.
    if (ret == AVERROR(EAGAIN)) {
      got = avcodec_receive_frame(d->ctx, d->frame) == 0;
      ret = avcodec_send_packet(d->ctx, d->pkt);
    }
    // pkt is cleared so it does not keep pointing at the caller's stream.
    d->pkt->data = nullptr;
    d->pkt->size = 0;
    if (ret < 0) {
      Log(d, 1, "bit stream error");
      return IHW265D_ERR_DECODE;
    }
  }
  if (!got) {
    const int r = avcodec_receive_frame(d->ctx, d->frame);
    // EOF means the drain is finished; both cases report that no picture came out.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return IHW265D_NEED_MORE_BITS;
    if (r < 0) return IHW265D_ERR_DECODE;
  }
  const AVFrame* f = d->frame;
  // The limits are checked against the decoded picture, since the stream sets its size.
  if (f->width > d->param.iMaxWidth) return IHW265D_ERR_MAX_WIDTH;
  if (f->height > d->param.iMaxHeight) return IHW265D_ERR_MAX_HEIGHT;
  out->uiDecWidth = static_cast<uint32_t>(f->width);
  out->uiDecHeight = static_cast<uint32_t>(f->height);
  // The timestamp is the uiTimeStamp of the input that carried this picture, passed through as
  // pts.
  out->uiTimeStamp = static_cast<uint64_t>(f->pts);
  if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
    out->pucOutY = f->data[0];
    out->pucOutU = f->data[1];
    out->pucOutV = f->data[2];
    out->uiYStride = static_cast<uint32_t>(f->linesize[0]);
    out->uiUVStride = static_cast<uint32_t>(f->linesize[1]);
    return IHW265D_OK;
  }
  return Convert(d, out);
}

extern "C" IHW265D_RET IHW265D_Delete(IHW265D_HANDLE d) {
  if (d == nullptr) return IHW265D_ERR_PARAM;
  Release(d);
  return IHW265D_OK;
}
