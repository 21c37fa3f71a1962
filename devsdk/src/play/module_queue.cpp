// Packet queue (the player's packet ring, one packet per 10240-byte slot)
// and the picture queue of the play ports.
#include <cstdlib>
#include <cstring>
#include <new>

#include "devsdk/src/play/xp_log.h"
#include "devsdk/src/play/xp_port.h"
#include "player/base/player_runtime.h"

uint32_t XXQUEUE_InitPacketBuffer(XP_PACKET_BUFFER_S* q, uint32_t ulSlots) {
  // Each slot holds up to XP_PACKET_MAX bytes, and ulSlots arrives already clamped by
  // XXPlayer_SetPacketBuffer. Every failure of the ring is reported as XP_ERR_NOMEM.
  const uint32_t rc = QUEUE_InitPacketBuffer(q, XP_PACKET_MAX, ulSlots);
  return rc == QUEUE_OK ? XP_OK : XP_ERR_NOMEM;
}

void XXQUEUE_FreePacketBuffer(XP_PACKET_BUFFER_S* q) { QUEUE_DestroyPacketBuffer(q); }

uint32_t XXQUEUE_AddPacket(const uint8_t* data, uint32_t len, XP_PACKET_BUFFER_S* q) {
  // One packet, one slot: longer packets are refused rather than spread.
  if (len > XP_PACKET_MAX) {
    XP_LOG(4, "Buffer size error[%d]", static_cast<int>(len));
    return XP_ERR_PARAM;
  }
  const uint32_t rc = QUEUE_AddPacket(data, len, q);
  if (rc == QUEUE_ERR_FULL) {
    // Logged once in twenty drops: a stalled consumer would flood the log.
    if (q->drop_count.load(std::memory_order_relaxed) % 20 == 1) XP_LOG(4, " Buffer Full");
    return XP_ERR_FULL;
  }
  // Other nonzero codes from the ring pass through unchanged.
  return rc;
}

uint32_t XXQUEUE_GetPacket(XP_PACKET_BUFFER_S* q, uint8_t** data, uint32_t* len) {
  return QUEUE_GetPacket(q, data, len);
}

uint32_t XXQUEUE_GetPacketNum(XP_PACKET_BUFFER_S* q, uint32_t* count) {
  // The count comes from the ring, and the result is always 0.
  QUEUE_GetPacketCount(q, count);
  return 0;
}

// ---------------------------------------------------------------- pictures

void XXYUV_DestroyQueue(XP_YUV_QUEUE_S* q) {
  // Also handles a queue that XXYUV_InitQueue left half built, since free of null does nothing.
  // Reset indices make XXYUV_GetPictureNum report 0.
  if (!q) return;
  if (q->pstNodes) {
    for (uint32_t i = 0; i < q->ulSlots; ++i) {
      std::free(q->pstNodes[i].pucY);
      std::free(q->pstNodes[i].pucU);
      std::free(q->pstNodes[i].pucV);
    }
    std::free(q->pstNodes);
  }
  q->pstNodes = nullptr;
  q->ulSlots = 0;
  q->ulSlotSize = 0;
  q->ulWrite.store(0);
  q->ulRead.store(0);
}

uint32_t XXYUV_InitQueue(XP_YUV_QUEUE_S* q, uint32_t ulBufNum, uint32_t ulWidth, uint32_t ulHeight) {
  if (!q) return XP_ERR_PARAM;
  // Clamped before the ring gets one extra slot, which keeps full and empty distinct. ulBufNum 10
  // gives 11 slots holding at most 10 pictures.
  if (ulBufNum > XP_YUV_MAX_PICTURES) {
    XP_LOG(3, "limit ulBufNum %d to %d", static_cast<int>(ulBufNum), static_cast<int>(XP_YUV_MAX_PICTURES));
    ulBufNum = XP_YUV_MAX_PICTURES;
  }
  // Slot size is (width + 16) x (height + 16) when that fits XP_YUV_SLOT_MAX, so 1920 x 1080 gives
  // 1936 x 1096 = 2,121,856 luma bytes; otherwise it is the maximum. U and V each get a quarter.
  // The sum is formed in 32 bits before it is widened.
  uint64_t size = XP_YUV_SLOT_MAX;
  if (ulWidth != 0 && ulHeight != 0) {
    const uint64_t s = static_cast<uint64_t>(ulWidth + 16) * (ulHeight + 16);
    if (s <= XP_YUV_SLOT_MAX) size = s;
  }
  const uint32_t slots = ulBufNum + 1;
  q->pstNodes = static_cast<XP_YUV_NODE_S*>(std::calloc(slots, sizeof(XP_YUV_NODE_S)));
  if (!q->pstNodes) {
    XP_LOG(4, "malloc (size:%d) failed", static_cast<int>(slots * sizeof(XP_YUV_NODE_S)));
    return XP_ERR_NOMEM;
  }
  q->ulSlots = slots;  // the caller destroys a half-built queue
  for (uint32_t i = 0; i < slots; ++i) {
    XP_YUV_NODE_S& n = q->pstNodes[i];
    n.pucY = static_cast<uint8_t*>(std::malloc(size));
    n.pucU = static_cast<uint8_t*>(std::malloc(size / 4));
    n.pucV = static_cast<uint8_t*>(std::malloc(size / 4));
    // Slots allocated so far stay in the queue, since ulSlots is already set. put_picture passes
    // them to XXYUV_DestroyQueue.
    if (!n.pucY || !n.pucU || !n.pucV) {
      XP_LOG(4, "malloc (size:%d) failed", static_cast<int>(size));
      return XP_ERR_NOMEM;
    }
  }
  q->ulWrite.store(0);
  q->ulRead.store(0);
  q->ulSlotSize = static_cast<uint32_t>(size);
  XP_LOG(2, "queue Maxlen:%d", static_cast<int>(size));
  return XP_OK;
}

// Producer side of a single-writer ring, filled by the decode thread. Rows are packed with line
// size equal to width, and the slot is published only after the copy by the release store of
// ulWrite. A full ring or an oversized picture returns XP_ERR_FULL and the picture is dropped.
uint32_t XXYUV_PutPicture(XP_YUV_QUEUE_S* q, const XP_DECODED_S* pic) {
  if (!q || !pic || !q->pstNodes || q->ulSlots == 0 || q->ulSlotSize == 0) return XP_ERR_FULL;
  const uint32_t w = q->ulWrite.load(std::memory_order_relaxed);
  const uint32_t next = (w + 1) % q->ulSlots;
  if (next == q->ulRead.load(std::memory_order_acquire)) return XP_ERR_FULL;
  XP_YUV_NODE_S& n = q->pstNodes[w];
  const uint64_t width = pic->ullWidth, height = pic->ullHeight;
  // Only luma is checked. Chroma planes of size/4 bytes hold (w/2)(h/2), which is never more than
  // w*h/4.
  if (width * height > q->ulSlotSize) {
    XP_LOG(4, "%d X %d > buf size %d", static_cast<int>(width), static_cast<int>(height),
           static_cast<int>(q->ulSlotSize));
    return XP_ERR_FULL;
  }
  // A picture whose planes or line sizes cannot hold its rows is not copied.
  if (!pic->apucPlane[0] || !pic->apucPlane[1] || !pic->apucPlane[2] || pic->aullLine[0] < width ||
      pic->aullLine[1] < width / 2 || pic->aullLine[2] < width / 2)
    return XP_ERR_PARAM;
  // Odd sizes round chroma down: 1281 x 721 copies 640 x 360 chroma samples.
  const size_t cw = width / 2, ch = height / 2;
  for (size_t r = 0; r < height; ++r) std::memcpy(n.pucY + r * width, pic->apucPlane[0] + r * pic->aullLine[0], width);
  for (size_t r = 0; r < ch; ++r) {
    std::memcpy(n.pucU + r * cw, pic->apucPlane[1] + r * pic->aullLine[1], cw);
    std::memcpy(n.pucV + r * cw, pic->apucPlane[2] + r * pic->aullLine[2], cw);
  }
  n.ulYLine = static_cast<uint32_t>(width);
  n.ulULine = n.ulVLine = static_cast<uint32_t>(cw);
  n.ulWidth = static_cast<uint32_t>(width);
  n.ulHeight = static_cast<uint32_t>(height);
  timeval now;
  WQP_GetTimeOfDay(&now, nullptr);
  n.llArriveSec = now.tv_sec;
  n.lArriveMs = static_cast<int32_t>(now.tv_usec);
  q->ulWrite.store(next, std::memory_order_release);
  return XP_OK;
}

// The slot at ulRead is handed out without advancing. The writer never fills the slot ulRead
// points at, so the node stays intact until XXYUV_PopPicture.
uint32_t XXYUV_PeekPicture(XP_YUV_QUEUE_S* q, XP_YUV_NODE_S** node) {
  if (!q || !node || q->ulSlots == 0 ||
      q->ulRead.load(std::memory_order_relaxed) == q->ulWrite.load(std::memory_order_acquire)) {
    XP_LOG(4, "Yuv Que empty");
    return XP_ERR_EMPTY;
  }
  *node = &q->pstNodes[q->ulRead.load(std::memory_order_relaxed)];
  return XP_OK;
}

uint32_t XXYUV_PopPicture(XP_YUV_QUEUE_S* q) {
  if (!q || q->ulSlots == 0) {
    XP_LOG(4, "Yuv Que empty");
    return XP_ERR_EMPTY;
  }
  const uint32_t r = q->ulRead.load(std::memory_order_relaxed);
  if (r == q->ulWrite.load(std::memory_order_acquire)) {
    XP_LOG(4, "Yuv Que empty");
    return XP_ERR_EMPTY;
  }
  // The release store lets the writer reuse the slot only after the reader is done with it.
  q->ulRead.store((r + 1) % q->ulSlots, std::memory_order_release);
  return XP_OK;
}

uint32_t XXYUV_GetPictureNum(XP_YUV_QUEUE_S* q) {
  if (!q || q->ulSlots == 0) return 0;
  const uint32_t w = q->ulWrite.load(std::memory_order_acquire);
  const uint32_t r = q->ulRead.load(std::memory_order_acquire);
  // Pictures waiting, with wrap: 11 slots, write 2 and read 9 give (2 + 11 - 9) % 11 = 4.
  return (w + q->ulSlots - r) % q->ulSlots;
}
