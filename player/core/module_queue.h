// Media queues of the play ports: the packet ring between receive and decode,
// the decoded-picture ring between decode and render, and the RTP sequence
// reorder window of the receive thread. Owned by their user; they allocate at
// initialisation only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Result codes shared by the queues.
enum : uint32_t {
  QUEUE_OK = 0,
  QUEUE_ERR_PARAM = 2,
  QUEUE_ERR_NOMEM = 3,
  QUEUE_ERR_FULL = 260,
  QUEUE_ERR_EMPTY = 261,
};

// Packet ring: slots of (u32 length + data); a long packet spans consecutive
// slots. Any number of writers (serialised by `mutex`), one reader (no lock).
struct PACKET_QUEUE_S {
  uint8_t* ring = nullptr;
  uint8_t* output = nullptr;  // where QUEUE_GetPacket reassembles a packet
  uint32_t slot_count = 0;
  std::atomic<uint32_t> write_index{0};
  std::atomic<uint32_t> read_index{0};
  uint32_t slot_size = 0;  // data size + 4
  std::mutex mutex;
  std::atomic<uint32_t> drop_count{0};
  std::atomic<uint32_t> frame_count{0};  // complete video RTP frames waiting
  uint32_t output_capacity = 0;
};

uint32_t QUEUE_InitPacketBuffer(PACKET_QUEUE_S* q, uint32_t data_size, uint32_t slot_count);
void QUEUE_DestroyPacketBuffer(PACKET_QUEUE_S* q);
// 0; 260 full (drop count rises); 2 a packet larger than the whole ring.
uint32_t QUEUE_AddPacket(const uint8_t* data, uint32_t len, PACKET_QUEUE_S* q);
// 0; 3 output buffer could not grow (packet stays); 261 empty. *data stays
// valid until the next QUEUE_GetPacket on the same queue.
uint32_t QUEUE_GetPacket(PACKET_QUEUE_S* q, uint8_t** data, uint32_t* len);
uint32_t QUEUE_GetPacketCount(PACKET_QUEUE_S* q, uint32_t* count);

// A decoded YUV 4:2:0 picture handed to the ring (the decoder output's
// three planes, strides and size).
struct QUEUE_PICTURE_S {
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t stride[3] = {0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
};

struct DECODED_ENTRY_S {
  uint8_t* y = nullptr;  // owns the buffer; U and V follow in it
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int32_t y_stride = 0, u_stride = 0, v_stride = 0;
  int32_t width = 0, height = 0;
  std::atomic<int32_t> in_use{0};  // 1 while the render side holds it
};

// One writer (decode thread), one reader (render thread), no mutex.
struct DECODED_QUEUE_S {
  DECODED_ENTRY_S* entries = nullptr;
  uint32_t count = 0;
  std::atomic<uint32_t> write_index{0};  // entry written last
  std::atomic<uint32_t> read_index{0};   // next entry to hand out
};

uint32_t QUEUE_InitDecodedBufferQueue(DECODED_QUEUE_S* q, uint32_t count);
void QUEUE_DestroyDecodedBufferQueue(DECODED_QUEUE_S* q);
// overwrite 1 drops the oldest undelivered picture when full; otherwise
// waits at most 10 x 5 ms (clock) before 260.
uint32_t QUEUE_AddDecodeData(const QUEUE_PICTURE_S* pic, uint32_t overwrite, DECODED_QUEUE_S* q);
// *entry: the entry of the previous call (or NULL) in, the next one out.
uint32_t QUEUE_GetDecodeData(DECODED_QUEUE_S* q, DECODED_ENTRY_S** entry);

// RTP sequence reorder window (receive thread only).
struct ADJUST_SEQ_QUEUE_S {
  uint8_t* slots = nullptr;
  uint32_t slot_count = 0;
  uint32_t base_index = 0;
  uint32_t slot_stride = 0;  // data size + 5
  uint32_t first_packet = 1;
  uint16_t last_seq = 0;
  uint32_t resync = 0;  // the window jumped past a gap; delivery restarts at the next held packet
};

uint32_t QUEUE_InitAdjustPktSeqQueue(ADJUST_SEQ_QUEUE_S* q, uint32_t data_size, uint32_t slot_count);
void QUEUE_DestroyAdjustPktSeqQueue(ADJUST_SEQ_QUEUE_S* q);
uint32_t QUEUE_AddAdjustPktSeqData(const uint8_t* pkt, uint32_t len, ADJUST_SEQ_QUEUE_S* q);
uint32_t QUEUE_GetAdjustPktSeqData(ADJUST_SEQ_QUEUE_S* q, uint8_t** data, uint32_t* len);

// RTP packet tests used by the queues and the receive thread (payload type
// to frame type as the RTP assembly maps it).
namespace player_rtp {
// 1 for RTP v2 video: H.265, JPEG, or H.264 whose first payload NAL type is
// 1, 5, 6, 7, 8, 9 or 28.
int is_video_packet(const uint8_t* pkt, uint32_t len);
// 1 for RTP v2 video with the marker bit set.
int is_video_frame_end(const uint8_t* pkt, uint32_t len);
// Frame type of an RTP payload type; -1 refused (1-7, 9-18).
int frame_type_of_payload(uint8_t pt);
}  // namespace player_rtp
