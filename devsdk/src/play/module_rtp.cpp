// RTP depacketising of the play ports: the player's assembler, driven with
// a video record in the port's frame buffer and a record for the rest.
#include <cstdlib>
#include <cstring>

#include "devsdk/src/play/xp_log.h"
#include "devsdk/src/play/xp_port.h"

uint32_t XXRTP_Init(XP_RTP_STREAM_INFO_S* s, uint8_t* pucFrameBuf) {
  std::memset(s, 0, sizeof *s);
  s->pucOtherBuf = static_cast<uint8_t*>(std::malloc(RTP_OTHER_FRAME_BUF_SIZE));
  if (!s->pucOtherBuf) {
    XP_LOG(4, "malloc (size:%d) failed", static_cast<int>(RTP_OTHER_FRAME_BUF_SIZE));
    return XP_ERR_NOMEM;
  }
  s->stVideo.pucFrameBuf = pucFrameBuf;
  s->stVideo.ulFrameBufSize = XP_FRAME_BUF_SIZE;
  s->stOther.pucFrameBuf = s->pucOtherBuf;
  s->stOther.ulFrameBufSize = RTP_OTHER_FRAME_BUF_SIZE;
  // Cameras of this system build their JPEG headers as type 1 with tables
  // for Q + 1, and the ports rebuild them the same way.
  s->stVideo.ulJpegRules = 1;
  s->stOther.ulJpegRules = 1;
  return XP_OK;
}

void XXRTP_Free(XP_RTP_STREAM_INFO_S* s) {
  std::free(s->pucOtherBuf);
  std::memset(s, 0, sizeof *s);
}

void XXRTP_Discard(XP_RTP_STREAM_INFO_S* s) {
  s->stVideo.ulFrameLen = 0;
  s->stVideo.ulKeyInFrame = 0;
  s->stOther.ulFrameLen = 0;
}

uint32_t XXRTP_SpellFrame(const uint8_t* pkt, uint32_t len, XP_RTP_STREAM_INFO_S* s) {
  const uint32_t rc = RTP_SpellFrame(pkt, len, &s->stVideo, &s->stOther);
  if (rc != 0) return rc;
  RTP_STREAM_INFO_S* r = (s->stVideo.ulFrameLen != 0 && s->stOther.ulFrameLen == 0) ? &s->stVideo : &s->stOther;
  s->pucFrame = r->pucFrameBuf;
  s->ulFrameLen = r->ulFrameLen;
  s->ulPayload = r->ulFrameType;
  s->ulAttr = r->ulFrameAttr;
  s->ullTimeStamp = r->ulTimeStamp;
  r->ulFrameLen = 0;
  r->ulKeyInFrame = 0;
  return 0;
}
