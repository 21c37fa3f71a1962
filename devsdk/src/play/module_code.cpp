// Decoding glue of the play ports over the shared codec wrappers: H.264
// (dec_h264_*), H.265 (the IHW265D kit), G.711 and pass-through PCM.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devsdk/src/play/xp_log.h"
#include "devsdk/src/play/xp_port.h"
#include "platform/h265/ihw265d.h"
#include "player/codec/g711.h"
#include "player/codec/h264_dec.h"

namespace {

// Starting size of each G.711 decoder's work buffer. XXCODE_Decoder grows it with realloc when a
// frame needs more, at two output bytes per input byte, so a 2,000-byte frame grows it to 4,000.
constexpr uint64_t kG711WorkBytes = 3000;
// The width hint times the height hint is compared with this value. 1280 x 720 = 921,600 is above
// it, so a 720p hint gets two H.264 decoder threads, while 1024 x 768 = 786,432 keeps one.
constexpr uint64_t kH264HighRes = 921599;  // above: 1280 x 720 and up
// Each H.265 decoder created takes the next value as its channel ID through a relaxed fetch_add.
// The counter only grows and wraps at 2^32.
std::atomic<uint32_t> g_h265_channel{0};   // labels decoder instances only

// Allocation hook handed to the H.265 decoder. The first argument is ignored, and a failed malloc
// is logged and handed back to the decoder as null.
void* H265Malloc(uint32_t, uint32_t size) {
  void* p = std::malloc(size);
  if (!p) XP_LOG(4, "malloc fail");
  return p;
}
void H265Free(uint32_t, void* ptr) { std::free(ptr); }
// Log hook for the H.265 decoder. Both numeric arguments are ignored and null text is dropped.
void H265Log(uint32_t, uint32_t, const char* text) {
  if (text) XP_LOG(2, "h265 %s", text);
}

}  // namespace

// XXPlayer_Startup and XXPlayer_Cleanup call this pair around the life of the port table.
void XXCODE_Init(void) { dec_h264_global_init(1); }
void XXCODE_Exit(void) { dec_h264_global_exit(1); }

// Size limit for an H.265 decoder that has no width and height hint. Classes above 3 clamp to the
// last entry, so class 7 gives 2600 x 1600. After a too-big error the manager raises the port's
// class, and the next create gets the next row.
void XXCODE_H265MaxSize(uint32_t ulClass, int32_t* plWidth, int32_t* plHeight) {
  static const int32_t kSizes[4][2] = {{800, 600}, {1300, 800}, {1920, 1088}, {2600, 1600}};
  const uint32_t c = ulClass > 3 ? 3 : ulClass;
  *plWidth = kSizes[c][0];
  *plHeight = kSizes[c][1];
}

// What is released depends on the payload. G.711 owns only its work buffer, H.264 its I/O record
// and decoder handle, H.265 only its handle, and PCM or an unknown payload owns nothing. The
// record is then zeroed with payload -1, so a second destroy frees nothing and find_decode never
// mistakes it for a live codec. Zeroing also clears the size hints, which find_decode sets again
// for video before each create.
void XXCODE_DestroyCode(XP_CODEC_S* codec) {
  if (!codec) return;
  switch (codec->llPayload) {
    case XP_PAYLOAD_G711U:
    case XP_PAYLOAD_G711A:
      std::free(codec->pvWork);
      break;
    case XP_PAYLOAD_H264:
      std::free(codec->pvWork);
      if (codec->pvHandle) dec_h264_destroy(static_cast<H264_DEC_HANDLE_S*>(codec->pvHandle));
      break;
    case XP_PAYLOAD_H265:
      if (codec->pvHandle) IHW265D_Delete(static_cast<IHW265D_HANDLE>(codec->pvHandle));
      break;
    default:
      break;
  }
  std::memset(codec, 0, sizeof *codec);
  codec->llPayload = -1;
}

// Direction 0 prepares an encoder and 1 a decoder; anything else is a parameter error. llPayload
// stays -1 on every failure, so find_decode tries the create again on the next frame. pvWork and
// pvHandle are not cleared here, so the record is expected to come fresh from XXCODE_DestroyCode,
// as find_decode arranges.
uint32_t XXCODE_CreateCode(uint32_t ulDirection, int32_t lPayload, XP_CODEC_S* codec) {
  if (!codec) return XP_ERR_PARAM;
  codec->llPayload = -1;
  codec->llDirection = ulDirection;
  if (ulDirection == 0) {  // encoding: nothing is ever created
    if (lPayload == XP_PAYLOAD_G711U || lPayload == XP_PAYLOAD_PCM) {
      codec->llPayload = lPayload;
      return XP_OK;
    }
    return (lPayload >= 1 && lPayload <= 8) ? XP_ERR_NOT_SUPPORTED : XP_ERR_PARAM;
  }
  if (ulDirection != 1) return XP_ERR_PARAM;
  switch (lPayload) {
    case XP_PAYLOAD_G711U:
    case XP_PAYLOAD_G711A:
      codec->pvWork = std::malloc(kG711WorkBytes);
      if (!codec->pvWork) {
        XP_LOG(4, "WQP_HeapMalloc failed");
        return XP_ERR_NOMEM;
      }
      codec->ullWorkSize = kG711WorkBytes;
      break;
    case XP_PAYLOAD_H264: {
      uint32_t threads = 1;
      if (codec->ullWidthHint * codec->ullHeightHint > kH264HighRes) {
        threads = 2;
        XP_LOG(2, "high res[%lux%lu] detected, use %d threads", static_cast<unsigned long>(codec->ullWidthHint),
               static_cast<unsigned long>(codec->ullHeightHint), static_cast<int>(threads));
      }
      // Nothing is allocated yet at this point, so this failure leaves the record empty with
      // payload -1.
      H264_DEC_HANDLE_S* dec = dec_h264_init(threads);
      if (!dec) {
        XP_LOG(4, "dec_h264_init failed");
        return XP_ERR_H264_OPEN;
      }
      codec->pvWork = std::calloc(1, sizeof(H264_DEC_IO_S));
      if (!codec->pvWork) {
        XP_LOG(4, "WQP_HeapMalloc failed");
        // The decoder made a moment ago is destroyed, so no handle is left behind that DestroyCode
        // could not reach, since the payload stays -1.
        dec_h264_destroy(dec);
        return XP_ERR_NOMEM;
      }
      codec->pvHandle = dec;
      codec->ullWorkSize = sizeof(H264_DEC_IO_S);
      break;
    }
    case XP_PAYLOAD_PCM:
      break;
    case XP_PAYLOAD_H265: {
      IHW265D_VERSION version;
      std::memset(&version, 0, sizeof version);
      if (IHW265D_GetVersion(&version) == IHW265D_OK)
        XP_LOG(2, "Call H265, Version(%d), Release Time(%s)", static_cast<int>(version.uiVersion),
               version.cReleaseTime);
      IHW265D_INIT_PARAM param;
      std::memset(&param, 0, sizeof param);
      // With both hints set, the limit is each hint plus 16: a 1920 x 1080 hint gives 1936 x 1096.
      // If either hint is 0, the size-class table decides.
      if (codec->ullWidthHint != 0 && codec->ullHeightHint != 0) {
        param.iMaxWidth = static_cast<int32_t>(codec->ullWidthHint + 16);
        param.iMaxHeight = static_cast<int32_t>(codec->ullHeightHint + 16);
        XP_LOG(2, "init h265 param [%dx%d]", param.iMaxWidth, param.iMaxHeight);
      } else {
        XXCODE_H265MaxSize(codec->ulSizeClass, &param.iMaxWidth, &param.iMaxHeight);
      }
      param.uiChannelID = g_h265_channel.fetch_add(1, std::memory_order_relaxed);
      param.iMaxRefNum = 1;
      param.eThreadType = 1;
      param.eOutputOrder = 0;
      param.MallocFxn = H265Malloc;
      param.FreeFxn = H265Free;
      param.LogFxn = H265Log;
      // On a failed create the handle is not stored and llPayload stays -1.
      IHW265D_HANDLE h = nullptr;
      const IHW265D_RET rc = IHW265D_Create(&h, &param);
      if (rc != IHW265D_OK) {
        XP_LOG(4, "Call IHW265D_Create fail, error(0x%x)", static_cast<unsigned>(rc));
        return XP_ERR_H265;
      }
      codec->pvHandle = h;
      break;
    }
    case XP_PAYLOAD_AUDIO1:
    case XP_PAYLOAD_AUDIO2:
    case XP_PAYLOAD_JPEG:
      return XP_ERR_NOT_SUPPORTED;
    default:
      return XP_ERR_PARAM;
  }
  codec->llPayload = lPayload;
  return XP_OK;
}

// A codec created for encoding is refused. For G.711 the samples sit in the work buffer, which the
// next call may overwrite or move by realloc. For PCM, out points at the caller's own data.
uint32_t XXCODE_Decoder(XP_CODEC_S* codec, const uint8_t* data, uint64_t len, XP_DECODED_S* out) {
  if (!codec || codec->llDirection != 1) {
    XP_LOG(4, "cannot decode, please create decoder first");
    return XP_ERR_PARAM;
  }
  // Data may be null only when len is 0.
  if (!out || (!data && len != 0)) return XP_ERR_PARAM;
  switch (codec->llPayload) {
    case XP_PAYLOAD_G711U:
    case XP_PAYLOAD_G711A: {
      // len is passed to G711Decoder as an int, and this cap also keeps len * 2 from overflowing.
      if (len > 0x7FFFFFFF) return XP_ERR_DECODE;
      // The output holds two bytes per input byte: the buffer grows to the
      // frame instead of being overrun by it.
      if (len * 2 > codec->ullWorkSize || !codec->pvWork) {
        void* grown = std::realloc(codec->pvWork, len * 2);
        if (!grown) {
          XP_LOG(4, "WQP_HeapMalloc failed");
          return XP_ERR_NOMEM;
        }
        codec->pvWork = grown;
        codec->ullWorkSize = len * 2;
      }
      // aullLine[0] carries whatever count G711Decoder reports. The output is mono, 16-bit, with
      // sample rate 0.
      uint32_t produced = 0;
      const int law = codec->llPayload == XP_PAYLOAD_G711U ? G711_LAW_ULAW : G711_LAW_ALAW;
      const int rc = G711Decoder(data, static_cast<int>(len), static_cast<short*>(codec->pvWork), &produced, law);
      if (rc < 0) {
        XP_LOG(4, "G711Decoder failed(retcode:%d)", rc);
        return XP_ERR_DECODE;
      }
      std::memset(out, 0, sizeof *out);
      out->apucPlane[0] = static_cast<uint8_t*>(codec->pvWork);
      out->aullLine[0] = produced;
      out->ullSampleRate = 0;
      out->ullChannels = 1;
      out->ullBits = 16;
      return XP_OK;
    }
    case XP_PAYLOAD_H264: {
      auto* io = static_cast<H264_DEC_IO_S*>(codec->pvWork);
      // uiLen is 32-bit, so longer frames are rejected rather than truncated.
      if (len > 0xFFFFFFFFu) return XP_ERR_DECODE;
      io->pucData = const_cast<uint8_t*>(data);
      io->uiLen = static_cast<uint32_t>(len);
      H264_PICTURE_S pic;
      std::memset(&pic, 0, sizeof pic);
      const int rc = dec_h264_main(static_cast<H264_DEC_HANDLE_S*>(codec->pvHandle), io, &pic);
      if (rc < 0) {
        XP_LOG(4, "dec_h264_main failed(retcode:%d)", rc);
        return XP_ERR_DECODE;
      }
      // A call that returns without error but without a finished picture (iPicState other than 1)
      // is reported as a decode error.
      if (io->iPicState != 1) return XP_ERR_DECODE;
      for (int i = 0; i < 3; ++i) {
        out->apucPlane[i] = pic.apucPlane[i];
        // Negative strides and sizes become 0. XXYUV_PutPicture then refuses any plane whose line
        // is shorter than its width.
        out->aullLine[i] = static_cast<uint64_t>(pic.aiStride[i] < 0 ? 0 : pic.aiStride[i]);
      }
      out->ullWidth = static_cast<uint64_t>(io->iWidth < 0 ? 0 : io->iWidth);
      out->ullHeight = static_cast<uint64_t>(io->iHeight < 0 ? 0 : io->iHeight);
      return XP_OK;
    }
    // PCM passes through unchanged, so the output lives only as long as the caller's buffer.
    case XP_PAYLOAD_PCM:
      std::memset(out, 0, sizeof *out);
      out->apucPlane[0] = const_cast<uint8_t*>(data);
      out->aullLine[0] = len;
      out->ullSampleRate = 3;
      out->ullChannels = 1;
      out->ullBits = 16;
      return XP_OK;
    case XP_PAYLOAD_H265: {
      if (len > 0xFFFFFFFFu) return XP_ERR_DECODE;
      IHW265D_INARGS in;
      std::memset(&in, 0, sizeof in);
      in.pStream = data;
      in.uiStreamLen = static_cast<uint32_t>(len);
      IHW265D_OUTARGS o;
      std::memset(&o, 0, sizeof o);
      const IHW265D_RET rc = IHW265D_DecodeFrame(static_cast<IHW265D_HANDLE>(codec->pvHandle), &in, &o);
      // The decoder took the data but has no picture yet. The manager moves on to the next frame
      // without logging.
      if (rc == IHW265D_NEED_MORE_BITS) return XP_ERR_NEED_MORE;
      // Size errors get their own code so the manager can raise ulSizeClass and recreate the
      // decoder. For example, class 1 (1300 x 800) fed 1080p moves to class 2 (1920 x 1088). When
      // hints are set, the hint plus 16 is used whatever the class.
      if (rc == IHW265D_ERR_MAX_WIDTH || rc == IHW265D_ERR_MAX_HEIGHT) {
        XP_LOG(4, "CALL IHW265D_DecodeFrame fail, out of max size");
        return XP_ERR_H265_TOO_BIG;
      }
      if (rc != IHW265D_OK) {
        XP_LOG(4, "CALL IHW265D_DecodeFrame fail, error(0x%x)", static_cast<unsigned>(rc));
        return XP_ERR_H265;
      }
      out->apucPlane[0] = o.pucOutY;
      out->apucPlane[1] = o.pucOutU;
      out->apucPlane[2] = o.pucOutV;
      out->aullLine[0] = o.uiYStride;
      out->aullLine[1] = o.uiUVStride;
      // U and V share the single chroma stride the decoder reports.
      out->aullLine[2] = o.uiUVStride;
      out->ullWidth = o.uiDecWidth;
      out->ullHeight = o.uiDecHeight;
      return XP_OK;
    }
    default:
      return XP_ERR_NOT_SUPPORTED;
  }
}
