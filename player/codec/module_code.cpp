/*
 * Gives each play port one decoder record per stream (CODEC_S), with a single create, decode and
 * destroy path over four back ends: the H.264 wrapper, the MJPEG wrapper, the H.265 kit and G.711.
 * CODE_CreateCode clears the record, builds the decoder and its work memory, and stores the frame
 * type only on success. CODE_Decoder dispatches on that stored type and fills a DECODED_FRAME_S
 * whose plane pointers point into decoder-owned memory. CODE_DestroyCode frees by the same type
 * and leaves the record empty. The H.265 decoder is sized from the stream's SPS and rebuilt when a
 * later picture outgrows it.
 */
#include "player/codec/module_code.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/h265/ihw265d.h"
#include "player/base/player_runtime.h"
#include "player/codec/g711.h"
#include "player/codec/h264_dec.h"
#include "player/codec/h265_sps.h"
#include "player/codec/jpeg_dec.h"
#include "player/codec/module_rtp.h"

namespace {

std::mutex g_open_mutex;  // serialises opening H.264 decoders across ports
// Each H.265 decoder takes the next channel id, so ids stay distinct across ports and
// re-creations.
std::atomic<uint32_t> g_h265_channel{0};

// Pictures beyond this are refused rather than allocated.
constexpr uint32_t kMaxJpegSide = 8192;

void IgnoreKitLog(uint32_t, uint32_t, const char*) {}

// The kit gets square limits, with max_side as both width and height, so a portrait picture fits
// as well as a landscape one. Its allocations go through CODE_H265Malloc and CODE_H265Free, and
// its log output is discarded.
IHW265D_RET CreateH265(int32_t max_side, int32_t thread_type, CODEC_S* codec, IHW265D_HANDLE* handle) {
  IHW265D_INIT_PARAM p;
  memset(&p, 0, sizeof(p));
  p.uiChannelID = g_h265_channel.fetch_add(1);
  p.iMaxWidth = max_side;
  p.iMaxHeight = max_side;
  p.iMaxRefNum = 1;
  p.eThreadType = thread_type;
  p.eOutputOrder = 0;
  p.MallocFxn = CODE_H265Malloc;
  p.FreeFxn = CODE_H265Free;
  p.LogFxn = IgnoreKitLog;
  // The id is written to the record whether or not IHW265D_Create succeeds.
  codec->ulH265Channel = p.uiChannelID;
  return IHW265D_Create(handle, &p);
}

// Larger side of the picture in the frame's SPS, 0 when it has none.
int32_t SpsMaxSide(const CODE_FRAME_S* frame) {
  if (frame == nullptr || frame->pucData == nullptr) return 0;
  BITS_READER_S r;
  memset(&r, 0, sizeof(r));
  if (H265_ParseSPS(frame->pucData, frame->ulLen, &r) != 1) return 0;
  // A 1920x1080 SPS gives 1920. A side below IHW265D_MIN_SIZE counts as no answer, so the caller
  // falls back to its default.
  const int32_t side = std::max(r.iWidth, r.iHeight);
  return side >= IHW265D_MIN_SIZE ? side : 0;
}

// Decodes in two passes per frame: a header-only decode learns the size, the picture buffer is
// made or kept for that size, and then the full decode writes into it.
uint32_t DecodeMjpeg(CODEC_S* codec, const CODE_FRAME_S* frame, DECODED_FRAME_S* out) {
  auto* pic = static_cast<DSP_JPEG_PICTURE_S*>(codec->pWork);
  if (pic == nullptr) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "ExtraData is null");
    return CODE_ERR_PARAM;
  }
  auto* dec = static_cast<DSP_JPEG_HANDLE_S*>(codec->pDecoder);
  int rc = DSP_JpegDecode(dec, frame->pucData, frame->ulLen, pic, 1);
  if (rc != DSP_JPEG_OK) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DSP_JpegDecode fail, dsp_error(%d)", rc);
    return CODE_ERR_DECODE;
  }
  const uint64_t w = pic->ulWidth;
  const uint64_t h = pic->ulHeight;
  // Bounding the sides here keeps w * h and the allocation below within 8192 x 8192 x 3/2 bytes.
  if (w > kMaxJpegSide || h > kMaxJpegSide) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DSP_JpegDecode fail, dsp_error(%d)", DSP_JPEG_ERR_PARAM);
    return CODE_ERR_DECODE;
  }
  // The buffer is kept across frames while the size stays the same. It is rebuilt on any size
  // change or when none exists yet.
  if (w != codec->ulJpegWidth || h != codec->ulJpegHeight || pic->apucPlane[0] == nullptr) {
    free(pic->apucPlane[0]);
    pic->apucPlane[0] = nullptr;
    // The stored size is zeroed first, so a failed allocation forces a new attempt on the next
    // frame instead of matching a freed buffer.
    codec->ulJpegWidth = 0;
    codec->ulJpegHeight = 0;
    const size_t luma = static_cast<size_t>(w * h);
    // One block holds all three planes. For 640x480, luma is 307200 bytes, U starts at 307200 and
    // V at 384000, each chroma plane is 76800 bytes, and one spare byte follows.
    auto* buf = static_cast<unsigned char*>(calloc(luma * 3 / 2 + 1, 1));
    if (buf == nullptr) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_MALLOC failed");
      return CODE_ERR_MEMORY;
    }
    codec->ulJpegWidth = static_cast<uint32_t>(w);
    codec->ulJpegHeight = static_cast<uint32_t>(h);
    pic->apucPlane[0] = buf;
    pic->apucPlane[1] = buf + luma;
    pic->apucPlane[2] = buf + luma * 5 / 4;
  }
  // Strides and size are reset on every call, because DSP_JpegDecode reads the Y stride and height
  // as the buffer's capacity and overwrites the strides with what it wrote.
  pic->aulStride[0] = w;
  pic->aulStride[1] = w / 2;
  pic->aulStride[2] = w / 2;
  pic->ulWidth = w;
  pic->ulHeight = h;
  rc = DSP_JpegDecode(dec, frame->pucData, frame->ulLen, pic, 0);
  if (rc != DSP_JPEG_OK) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "DSP_JpegDecode fail, dsp_error(%d)", rc);
    return CODE_ERR_DECODE;
  }
  // The output points into the picture buffer, which the next frame of this record may overwrite
  // or free.
  for (int i = 0; i < 3; ++i) {
    out->apucData[i] = pic->apucPlane[i];
    out->aiStride[i] = static_cast<int32_t>(pic->aulStride[i]);
  }
  out->iWidth = static_cast<int32_t>(pic->ulWidth);
  out->iHeight = static_cast<int32_t>(pic->ulHeight);
  return CODE_OK;
}

uint32_t DecodeH265(CODEC_S* codec, const CODE_FRAME_S* frame, DECODED_FRAME_S* out) {
  auto handle = static_cast<IHW265D_HANDLE>(codec->pDecoder);
  IHW265D_INARGS in;
  memset(&in, 0, sizeof(in));
  in.pStream = frame->pucData;
  in.uiStreamLen = frame->ulLen;
  IHW265D_OUTARGS o;
  memset(&o, 0, sizeof(o));
  // The output record stays locked from the decode call until all its fields are written, so a
  // reader holding the mutex sees one picture's pointers, strides and size together.
  pthread_mutex_lock(&out->stMutex);
  const IHW265D_RET rc = IHW265D_DecodeFrame(handle, &in, &o);
  if (rc == IHW265D_OK) {
    out->apucData[0] = o.pucOutY;
    out->apucData[1] = o.pucOutU;
    out->apucData[2] = o.pucOutV;
    out->aiStride[0] = static_cast<int32_t>(o.uiYStride);
    out->aiStride[1] = static_cast<int32_t>(o.uiUVStride);
    out->aiStride[2] = static_cast<int32_t>(o.uiUVStride);
    out->iWidth = static_cast<int32_t>(o.uiDecWidth);
    out->iHeight = static_cast<int32_t>(o.uiDecHeight);
    pthread_mutex_unlock(&out->stMutex);
    return CODE_OK;
  }
  pthread_mutex_unlock(&out->stMutex);
  // The kit needs more data before it can output a picture; the decoder is kept as it is.
  if (rc == IHW265D_NEED_MORE_BITS) return CODE_ERR_H265_NO_PICTURE;
  if (rc == IHW265D_ERR_MAX_WIDTH || rc == IHW265D_ERR_MAX_HEIGHT) {
    // The stream outgrew the decoder: make one for this SPS; the next frame uses it.
    const int32_t side = SpsMaxSide(frame);
    // Without an SPS in this frame, the old decoder is kept and the error is returned.
    if (side == 0) return CODE_ERR_H265;
    // The old decoder is deleted before the new one is made. The current frame is not decoded
    // again and still returns CODE_ERR_H265.
    IHW265D_Delete(handle);
    codec->pDecoder = nullptr;
    IHW265D_HANDLE fresh = nullptr;
    const IHW265D_RET created = CreateH265(side, 1, codec, &fresh);
    // On failure pDecoder stays null. The -1 type then makes CODE_Decoder answer
    // CODE_ERR_NO_DECODER and CODE_DestroyCode release nothing.
    if (created != IHW265D_OK) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Call IHW265D_Create fail, error(%d)", static_cast<int>(created));
      codec->lFrameType = -1;  // the port creates a decoder again with the next frame
    } else {
      codec->pDecoder = fresh;
    }
  }
  PLAYER_LOG(PLAYER_LOG_ERROR, "Call IHW265D_DecodeFrame fail, error(%d)", static_cast<int>(rc));
  return CODE_ERR_H265;
}

}  // namespace

// Passes flag to the H.264 library's global setup, once per process.
extern "C" void CODE_Init(int flag) { dec_h264_global_init(flag); }

extern "C" void* CODE_H265Malloc(uint32_t channel_id, uint32_t size) {
  // The kit's channel id is not used; each request is a plain malloc.
  void* p = malloc(size);
  if (p == nullptr) PLAYER_LOG(PLAYER_LOG_ERROR, "malloc fail");
  return p;
}

extern "C" void CODE_H265Free(uint32_t channel_id, void* ptr) { free(ptr); }

extern "C" uint32_t CODE_CreateCode(uint32_t mode, int32_t frame_type, const CODE_FRAME_S* frame, CODEC_S* codec) {
  if (codec == nullptr) return CODE_ERR_PARAM;
  // The record is cleared and marked failed before any check, so every early return below leaves
  // type -1 and null pointers.
  memset(codec, 0, sizeof(*codec));
  codec->ulMode = mode;
  codec->lFrameType = -1;
  // Valid frame types run from 0 to 8; 9 marks an empty record.
  if (mode != CODE_MODE_DECODE || frame_type < 0 || frame_type > 8) return CODE_ERR_PARAM;

  switch (frame_type) {
    case PLAYER_FRAME_H264: {
      H264_DEC_HANDLE_S* dec;
      {
        // Only the init call is held under g_open_mutex, so decoders on different ports are opened
        // one at a time.
        std::lock_guard<std::mutex> lock(g_open_mutex);
        dec = dec_h264_init(2);
      }
      if (dec == nullptr) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "dec_h264_init failed");
        return CODE_ERR_OPEN;
      }
      // A zeroed I/O record, reused by every decode call on this record.
      auto* io = static_cast<H264_DEC_IO_S*>(calloc(1, sizeof(H264_DEC_IO_S)));
      if (io == nullptr) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_HeapMalloc failed");
        // The decoder is destroyed again so that a failed create holds nothing.
        dec_h264_destroy(dec);
        return CODE_ERR_MEMORY;
      }
      codec->pDecoder = dec;
      codec->pWork = io;
      codec->ulWorkSize = sizeof(H264_DEC_IO_S);
      break;
    }
    case PLAYER_FRAME_MJPEG: {
      DSP_JPEG_HANDLE_S* dec = DSP_JpegDecInit();
      if (dec == nullptr) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "DSP_JpegDecInit failed");
        return CODE_ERR_OPEN;
      }
      auto* pic = static_cast<DSP_JPEG_PICTURE_S*>(calloc(1, sizeof(DSP_JPEG_PICTURE_S)));
      if (pic == nullptr) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_MALLOC failed");
        DSP_JpegDecDestroy(dec);
        return CODE_ERR_MEMORY;
      }
      codec->pDecoder = dec;
      codec->pWork = pic;
      codec->ulWorkSize = sizeof(DSP_JPEG_PICTURE_S);
      break;
    }
    case PLAYER_FRAME_H265: {
      IHW265D_VERSION version;
      if (IHW265D_GetVersion(&version) == IHW265D_OK) {
        PLAYER_LOG(PLAYER_LOG_INFO, "Call H265, Version(%d), Release Time(%s)", static_cast<int>(version.uiVersion),
                   version.cReleaseTime);
      }
      // With a null frame or no SPS in it, the 3840 default is used.
      int32_t side = SpsMaxSide(frame);
      if (side == 0) side = CODE_H265_DEFAULT_MAX;
      IHW265D_HANDLE handle = nullptr;
      // A side of 1920 or more selects thread type 1, and smaller sides select 0; a decoder
      // re-created in DecodeH265 always takes 1.
      const IHW265D_RET rc = CreateH265(side, side >= 1920 ? 1 : 0, codec, &handle);
      if (rc != IHW265D_OK) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "Call IHW265D_Create fail, error(%d)", static_cast<int>(rc));
        return CODE_ERR_H265;
      }
      codec->pDecoder = handle;
      break;
    }
    case PLAYER_FRAME_G711U:
    case PLAYER_FRAME_G711A: {
      // G.711 needs only a PCM output buffer and no decoder object.
      void* pcm = malloc(CODE_G711_PCM_BUF_SIZE);
      if (pcm == nullptr) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_HeapMalloc failed");
        return CODE_ERR_MEMORY;
      }
      codec->pWork = pcm;
      codec->ulWorkSize = CODE_G711_PCM_BUF_SIZE;
      break;
    }
    // These audio types are known but have no decoder. Private data and unknown types are refused
    // as bad parameters.
    case PLAYER_FRAME_AUDIO1:
    case PLAYER_FRAME_AUDIO2:
    case PLAYER_FRAME_AUDIO7:
      return CODE_ERR_NO_DECODER;
    default:  // private data
      return CODE_ERR_PARAM;
  }
  // The type is stored last, so only a fully built record carries a decodable type.
  codec->lFrameType = frame_type;
  return CODE_OK;
}

extern "C" uint32_t CODE_Decoder(CODEC_S* codec, const CODE_FRAME_S* frame, DECODED_FRAME_S* out) {
  if (codec == nullptr || codec->ulMode != CODE_MODE_DECODE) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CODE_Decoder fail, not decord");
    return CODE_ERR_PARAM;
  }
  if (frame == nullptr || out == nullptr) return CODE_ERR_PARAM;
  switch (codec->lFrameType) {
    case PLAYER_FRAME_H264: {
      auto* io = static_cast<H264_DEC_IO_S*>(codec->pWork);
      io->pucData = frame->pucData;
      // A null data pointer is passed as empty input.
      io->uiLen = frame->pucData != nullptr ? frame->ulLen : 0;
      H264_PICTURE_S pic;
      memset(&pic, 0, sizeof(pic));
      pthread_mutex_lock(&out->stMutex);
      const int rc = dec_h264_main(static_cast<H264_DEC_HANDLE_S*>(codec->pDecoder), io, &pic);
      if (rc < 0) {
        pthread_mutex_unlock(&out->stMutex);
        PLAYER_LOG(PLAYER_LOG_ERROR, "dec_h264_main failed(retcode:%d)", rc);
        return CODE_ERR_DECODE;
      }
      // A successful call that finished no picture returns the H.264 no-picture code; the mutex is
      // released on this exit as on every other.
      if (io->iPicState != 1) {
        pthread_mutex_unlock(&out->stMutex);
        return CODE_ERR_H264_NO_PICTURE;
      }
      for (int i = 0; i < 3; ++i) {
        out->apucData[i] = pic.apucPlane[i];
        out->aiStride[i] = pic.aiStride[i];
      }
      out->iWidth = io->iWidth;
      out->iHeight = io->iHeight;
      pthread_mutex_unlock(&out->stMutex);
      return CODE_OK;
    }
    case PLAYER_FRAME_MJPEG:
      // MJPEG checks for null data here before its two decode passes.
      if (frame->pucData == nullptr) return CODE_ERR_PARAM;
      return DecodeMjpeg(codec, frame, out);
    case PLAYER_FRAME_H265:
      return DecodeH265(codec, frame, out);
    case PLAYER_FRAME_G711U:
    case PLAYER_FRAME_G711A: {
      // A 1600-byte frame is refused. A 1500-byte frame gives at most 3000 bytes of 16-bit PCM,
      // within the 6000-byte buffer.
      if (frame->ulLen > CODE_G711_MAX_FRAME) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "G711Decoder failed size(%u) out of max", frame->ulLen);
        return CODE_ERR_DECODE;
      }
      // The PCM buffer takes two bytes per input byte of the largest frame.
      static_assert(CODE_G711_MAX_FRAME * 2 <= CODE_G711_PCM_BUF_SIZE);
      if (codec->pWork == nullptr) return CODE_ERR_DECODE;
      uint32_t pcm_len = 0;
      const int law = codec->lFrameType == PLAYER_FRAME_G711U ? G711_LAW_ULAW : G711_LAW_ALAW;
      const int rc = G711Decoder(frame->pucData, static_cast<int>(frame->ulLen), static_cast<short*>(codec->pWork),
                                 &pcm_len, law);
      if (rc < 0) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "G711Decoder failed(retcode:%d)", rc);
        return CODE_ERR_DECODE;
      }
      codec->ulWorkSize = pcm_len;
      // The audio output points at the record's own PCM buffer, so the next decode overwrites it.
      // The format is fixed at 8 kHz mono 16-bit.
      out->apucData[0] = static_cast<unsigned char*>(codec->pWork);
      out->aiStride[0] = static_cast<int32_t>(pcm_len);
      out->ulSampleRate = 8000;
      out->ulChannels = 1;
      out->ulBitsPerSample = 16;
      return CODE_OK;
    }
    default:
      // Covers -1 after a failed create or re-creation, and 9 after destroy.
      return CODE_ERR_NO_DECODER;
  }
}

extern "C" void CODE_DestroyCode(CODEC_S* codec) {
  if (codec == nullptr) return;
  switch (codec->lFrameType) {
    case PLAYER_FRAME_G711U:
    case PLAYER_FRAME_G711A:
      free(codec->pWork);
      break;
    case PLAYER_FRAME_H264:
      free(codec->pWork);
      if (codec->pDecoder != nullptr) dec_h264_destroy(static_cast<H264_DEC_HANDLE_S*>(codec->pDecoder));
      break;
    case PLAYER_FRAME_MJPEG: {
      // Frees the decoder first, then the single block holding all three planes (plane 0 is its
      // start), then the picture record.
      if (codec->pDecoder != nullptr) DSP_JpegDecDestroy(static_cast<DSP_JPEG_HANDLE_S*>(codec->pDecoder));
      auto* pic = static_cast<DSP_JPEG_PICTURE_S*>(codec->pWork);
      if (pic != nullptr) free(pic->apucPlane[0]);
      free(pic);
      break;
    }
    case PLAYER_FRAME_H265:
      if (codec->pDecoder != nullptr) IHW265D_Delete(static_cast<IHW265D_HANDLE>(codec->pDecoder));
      break;
    default:
      // A failed H.265 re-creation leaves type -1 with no decoder; nothing else is held.
      break;
  }
  // Clearing means a second destroy of the same record finds type 9 and frees nothing.
  memset(codec, 0, sizeof(*codec));
  codec->lFrameType = CODE_FRAME_TYPE_EMPTY;
}
