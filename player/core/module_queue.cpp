/*
 * Implements the three media queues and the RTP header tests they use. In the packet ring, writers
 * take the mutex and copy a packet into one or more consecutive slots. Each slot starts with a
 * 4-byte count: the first slot holds the total length and each following slot holds the bytes
 * still remaining. The single reader reassembles the packet without a lock, and both indexes are
 * published with release/acquire ordering. The decoded ring hands the render side the entry at
 * `read_index` and flags it `in_use`, so the decode side waits before overwriting that entry. The
 * reorder window stores each packet at its sequence distance from the last delivered packet and
 * hands packets out in slot order from `base_index`.
 */
#include "player/core/module_queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/clock.h"
#include "player/base/player_runtime.h"

namespace player_rtp {

// Payload types not listed and not refused fall through to 3. For example, 96 gives 3, which is
// the type whose first payload byte `is_video_packet` inspects.
int frame_type_of_payload(uint8_t pt) {
  switch (pt) {
    case 0: return 0;
    case 8: return 5;
    case 26: return 4;
    case 108: return 8;
    case 120: return 2;
    case 121: return 7;
    case 50: return 6;
    default: break;
  }
  if ((pt >= 1 && pt <= 7) || (pt >= 9 && pt <= 18)) return -1;
  return 3;
}

namespace {
// Header length of an RTP v2 packet, 0 when it is not one or is cut short.
uint32_t header_len(const uint8_t* p, uint32_t len) {
  // The top two bits `10` mark version 2. The low nibble counts 4-byte CSRC entries. If bit 0x10
  // is set, a 4-byte extension header follows, and its bytes 2-3 give the extension length in
  // 32-bit words. Example: p[0]=0x92 gives 12+8=20, and an extension length of 1 gives 20+4+4=28.
  if (!p || len < 12 || (p[0] & 0xC0) != 0x80) return 0;
  uint32_t h = 12 + 4u * (p[0] & 0x0F);
  if (p[0] & 0x10) {
    if (len < h + 4) return 0;
    h += 4 + 4u * ((static_cast<uint32_t>(p[h + 2]) << 8) | p[h + 3]);
  }
  return h <= len ? h : 0;
}
}  // namespace

int is_video_packet(const uint8_t* p, uint32_t len) {
  const uint32_t h = header_len(p, len);
  if (h == 0) return 0;
  const int type = frame_type_of_payload(p[1] & 0x7F);
  if (type == 4 || type == 8) return 1;
  // With h >= len there is no payload byte to read. For type 3, the NAL type is the low five bits
  // of the first payload byte.
  if (type != 3 || h >= len) return 0;
  switch (p[h] & 0x1F) {
    case 1: case 5: case 6: case 7: case 8: case 9: case 28: return 1;
    default: return 0;
  }
}

int is_video_frame_end(const uint8_t* p, uint32_t len) {
  // This reads only the fixed 12-byte header. The marker bit is 0x80 of byte 1.
  if (!p || len < 12 || (p[0] & 0xC0) != 0x80 || !(p[1] & 0x80)) return 0;
  const int type = frame_type_of_payload(p[1] & 0x7F);
  return type == 3 || type == 4 || type == 8;
}

}  // namespace player_rtp

// ---------------------------------------------------------------- packet ring

uint32_t QUEUE_InitPacketBuffer(PACKET_QUEUE_S* q, uint32_t data_size, uint32_t slot_count) {
  // One slot always stays empty so that read == write can mean empty, so a ring needs at least two
  // slots.
  if (!q || data_size == 0 || slot_count < 2) return QUEUE_ERR_PARAM;
  q->output = static_cast<uint8_t*>(std::malloc(10240));
  // Each slot is a 4-byte count plus `data_size` bytes. For example, 8 slots of 1500 bytes need
  // 8*1504 = 12032 bytes.
  const uint64_t ring_bytes = static_cast<uint64_t>(slot_count) * (data_size + 4u);
  q->ring = q->output ? static_cast<uint8_t*>(std::malloc(ring_bytes)) : nullptr;
  if (!q->output || !q->ring) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "malloc (size:%d) failed", static_cast<int>(q->output ? ring_bytes : 10240));
    std::free(q->output);
    std::free(q->ring);
    q->output = nullptr;
    q->ring = nullptr;
    return QUEUE_ERR_NOMEM;
  }
  q->output_capacity = 10240;
  q->slot_count = slot_count;
  q->slot_size = data_size + 4;
  q->write_index.store(0);
  q->read_index.store(0);
  q->frame_count.store(0);
  return QUEUE_OK;
}

void QUEUE_DestroyPacketBuffer(PACKET_QUEUE_S* q) {
  if (!q) return;
  std::free(q->ring);
  std::free(q->output);
  q->ring = nullptr;
  q->output = nullptr;
  q->output_capacity = 0;
  q->slot_count = 0;
  q->write_index.store(0);
  q->read_index.store(0);
  q->slot_size = 0;
  q->frame_count.store(0);
}

uint32_t QUEUE_AddPacket(const uint8_t* data, uint32_t len, PACKET_QUEUE_S* q) {
  if (!q || !q->ring || (!data && len)) return QUEUE_ERR_PARAM;
  const uint32_t n = q->slot_count;
  const uint32_t room = q->slot_size - 4;
  // A packet that could not fit even into an empty ring would be refused
  // forever and hold a blocking producer for good.
  const uint64_t slots_needed = len == 0 ? 1 : (static_cast<uint64_t>(len) + room - 1) / room;
  // The ring never holds more than n-1 slots. With room 1500, a 4000-byte packet needs 3 slots, so
  // a 3-slot ring refuses it.
  if (slots_needed > n - 1) return QUEUE_ERR_PARAM;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    const uint32_t read = q->read_index.load(std::memory_order_acquire);
    const uint32_t write = q->write_index.load(std::memory_order_relaxed);
    uint32_t next = (write + 1) % n;
    // The first-slot full check counts the drop without logging. The mid-packet check below logs
    // on drops 1, 21, 41 and so on.
    if (next == read) {
      q->drop_count.fetch_add(1, std::memory_order_relaxed);
      return QUEUE_ERR_FULL;
    }
    uint8_t* slot = q->ring + static_cast<size_t>(write) * q->slot_size;
    uint32_t chunk = len < room ? len : room;
    // Only the first slot's count (the total) is read back by `QUEUE_GetPacket`.
    std::memcpy(slot, &len, 4);
    if (chunk) std::memcpy(slot + 4, data, chunk);
    uint32_t done = chunk;
    while (done < len) {
      const uint32_t candidate = (next + 1) % n;
      // `write_index` has not moved yet, so the slots already filled for this packet are never
      // published and are simply overwritten later.
      if (candidate == read) {
        const uint32_t drops = q->drop_count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (drops % 20 == 1)
          PLAYER_LOG(PLAYER_LOG_ERROR, " Buffer Full(%d), count(%d)", static_cast<int>(n), static_cast<int>(drops));
        return QUEUE_ERR_FULL;
      }
      slot = q->ring + static_cast<size_t>(next) * q->slot_size;
      const uint32_t remaining = len - done;
      chunk = remaining < room ? remaining : room;
      std::memcpy(slot, &remaining, 4);
      std::memcpy(slot + 4, data + done, chunk);
      done += chunk;
      next = candidate;
    }
    // The release store makes the copied slot bytes visible before the reader can see the new
    // index.
    q->write_index.store(next, std::memory_order_release);
  }
  // The count is raised after the lock is released, once the packet is already readable.
  if (player_rtp::is_video_frame_end(data, len)) q->frame_count.fetch_add(1, std::memory_order_relaxed);
  return QUEUE_OK;
}

uint32_t QUEUE_GetPacket(PACKET_QUEUE_S* q, uint8_t** data, uint32_t* len) {
  if (!q || !q->ring || !data || !len) return QUEUE_ERR_PARAM;
  const uint32_t n = q->slot_count;
  uint32_t read = q->read_index.load(std::memory_order_relaxed);
  if (read == q->write_index.load(std::memory_order_acquire)) return QUEUE_ERR_EMPTY;
  const uint32_t room = q->slot_size - 4;
  const uint8_t* slot = q->ring + static_cast<size_t>(read) * q->slot_size;
  uint32_t total;
  std::memcpy(&total, slot, 4);
  // The old buffer is freed before the new one is allocated. If allocation fails, `output` is null
  // with capacity 0, and `read_index` is untouched, so the packet stays queued.
  if (total > q->output_capacity) {
    std::free(q->output);
    q->output_capacity = 0;
    const uint64_t want = static_cast<uint64_t>(total) + 10000;
    q->output = static_cast<uint8_t*>(std::malloc(want));
    if (!q->output) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "malloc (size:%d) failed", static_cast<int>(want));
      return QUEUE_ERR_NOMEM;
    }
    q->output_capacity = static_cast<uint32_t>(want);
  }
  // When total equals room, the else branch copies one slot and its loop does not run, which gives
  // the same result.
  if (total < room) {
    std::memcpy(q->output, slot + 4, total);
    read = (read + 1) % n;
  } else {
    std::memcpy(q->output, slot + 4, room);
    uint32_t copied = room;
    read = (read + 1) % n;
    while (copied < total) {
      slot = q->ring + static_cast<size_t>(read) * q->slot_size;
      const uint32_t remaining = total - copied;
      const uint32_t chunk = remaining < room ? remaining : room;
      std::memcpy(q->output + copied, slot + 4, chunk);
      copied += chunk;
      read = (read + 1) % n;
    }
  }
  // The index moves only after every slot has been copied out, so writers cannot reuse those slots
  // earlier.
  q->read_index.store(read, std::memory_order_release);
  *data = q->output;
  *len = total;
  // The reader can take a packet before the writer's increment lands. The compare-exchange loop
  // stops at zero so the count never wraps.
  if (player_rtp::is_video_frame_end(q->output, total)) {
    uint32_t c = q->frame_count.load(std::memory_order_relaxed);
    while (c > 0 && !q->frame_count.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
    }
  }
  return QUEUE_OK;
}

uint32_t QUEUE_GetPacketCount(PACKET_QUEUE_S* q, uint32_t* count) {
  if (!q || !count) return QUEUE_ERR_PARAM;
  const uint32_t n = q->slot_count;
  *count = n == 0 ? 0
                  : (q->write_index.load(std::memory_order_acquire) + n - q->read_index.load(std::memory_order_acquire)) % n;
  return QUEUE_OK;
}

// ------------------------------------------------------ decoded-picture ring

void QUEUE_DestroyDecodedBufferQueue(DECODED_QUEUE_S* q) {
  if (!q) return;
  if (q->entries) {
    // `y` owns the whole picture buffer, so freeing it also frees U and V.
    for (uint32_t i = 0; i < q->count; ++i) std::free(q->entries[i].y);
    delete[] q->entries;
  }
  q->entries = nullptr;
  q->count = 0;
  q->write_index.store(0);
  q->read_index.store(0);
}

uint32_t QUEUE_InitDecodedBufferQueue(DECODED_QUEUE_S* q, uint32_t count) {
  if (!q) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "QUEUE_InitDecodedBufferQueue fail, DecodedBufferQueue is null");
    return QUEUE_ERR_PARAM;
  }
  if (count == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "QUEUE_InitDecodedBufferQueue fail, buffer num is zero");
    return QUEUE_ERR_PARAM;
  }
  // Re-initialising releases any previous entries first.
  QUEUE_DestroyDecodedBufferQueue(q);
  q->entries = new (std::nothrow) DECODED_ENTRY_S[count];
  if (!q->entries) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "malloc (size:%d) failed", static_cast<int>(count * sizeof(DECODED_ENTRY_S)));
    return QUEUE_ERR_NOMEM;
  }
  q->count = count;
  q->read_index.store(0);
  // Starting with write 1 and read 0 makes the ring non-empty, so the first `QUEUE_GetDecodeData`
  // hands out entry 0. With a single entry, both indexes stay 0.
  q->write_index.store(count > 1 ? 1 : 0);
  // Entry 0: a grey 800 x 600 placeholder, the first thing the renderer shows.
  DECODED_ENTRY_S& e = q->entries[0];
  // The buffer is 800*600 luma bytes plus two 400*300 chroma planes: 480000 + 2*120000.
  e.y = static_cast<uint8_t*>(std::malloc(720000));
  if (!e.y) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "malloc (size:%d) failed", 720000);
    return QUEUE_ERR_NOMEM;
  }
  e.u = e.y + 480000;
  e.v = e.y + 600000;
  std::memset(e.y, 70, 480000);
  // U and V are adjacent in the buffer, so this one 240000-byte fill covers both chroma planes.
  std::memset(e.u, 128, 240000);
  e.y_stride = 800;
  e.u_stride = e.v_stride = 400;
  e.width = 800;
  e.height = 600;
  return QUEUE_OK;
}

uint32_t QUEUE_AddDecodeData(const QUEUE_PICTURE_S* pic, uint32_t overwrite, DECODED_QUEUE_S* q) {
  if (!pic || !pic->plane[0] || !pic->plane[1] || !pic->plane[2] || !q || !q->entries) return QUEUE_ERR_PARAM;
  if (pic->height <= 0 || pic->stride[0] <= 0 || pic->stride[1] <= 0 || pic->stride[2] <= 0) return QUEUE_ERR_PARAM;
  const uint32_t n = q->count;
  uint32_t target = 0;
  // Both waits share the same 10-wait budget, so the whole call sleeps at most 50 ms in total.
  int budget = 10;  // ten waits of 5 ms shared by both conditions
  if (n > 1) {
    // The target is the entry after the one written last. If it equals `read_index`, the reader
    // has not yet taken it, so the ring is full.
    target = (q->write_index.load(std::memory_order_relaxed) + 1) % n;
    while (target == q->read_index.load(std::memory_order_acquire)) {
      if (overwrite == 1) {
        // Moving `read_index` past the target discards the oldest undelivered picture and frees
        // the target entry.
        q->read_index.store((target + 1) % n, std::memory_order_release);
        break;
      }
      if (budget == 0) {
        PLAYER_LOG(PLAYER_LOG_ERROR, " Buffer Full, cut");
        return QUEUE_ERR_FULL;
      }
      --budget;
      pelora::clock().sleep_ms(5);
    }
  }
  DECODED_ENTRY_S& e = q->entries[target];
  // The render side still holds this entry from its last `QUEUE_GetDecodeData`. With a single
  // entry, this flag is the only guard.
  while (e.in_use.load(std::memory_order_acquire) == 1) {
    if (budget == 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, " Buffer is be using, cut");
      return QUEUE_ERR_FULL;
    }
    --budget;
    pelora::clock().sleep_ms(5);
  }
  const int32_t h = pic->height;
  const size_t y_bytes = static_cast<size_t>(pic->stride[0]) * h;
  // Chroma planes have h/2 rows. Example: h=1080 with strides 1920, 960 and 960 gives 2073600 +
  // 518400 + 518400 bytes.
  const size_t u_bytes = static_cast<size_t>(pic->stride[1]) * (h / 2);
  const size_t v_bytes = static_cast<size_t>(pic->stride[2]) * (h / 2);
  // The buffer is reallocated only when a stride or the height changes. Width does not affect the
  // size because the strides already cover each row.
  if (!e.y || e.y_stride != pic->stride[0] || e.u_stride != pic->stride[1] || e.v_stride != pic->stride[2] ||
      e.height != h) {
    std::free(e.y);
    e.y = static_cast<uint8_t*>(std::malloc(y_bytes + u_bytes + v_bytes));
    // On failure `e.y` stays null, so the next picture for this entry tries to allocate again.
    if (!e.y) {
      e.u = e.v = nullptr;
      e.height = 0;
      PLAYER_LOG(PLAYER_LOG_ERROR, "malloc (size:%d) failed", static_cast<int>(y_bytes + u_bytes + v_bytes));
      return QUEUE_ERR_NOMEM;
    }
    e.u = e.y + y_bytes;
    e.v = e.u + u_bytes;
    e.y_stride = pic->stride[0];
    e.u_stride = pic->stride[1];
    e.v_stride = pic->stride[2];
    e.height = h;
  }
  e.width = pic->width;
  std::memcpy(e.y, pic->plane[0], y_bytes);
  std::memcpy(e.u, pic->plane[1], u_bytes);
  std::memcpy(e.v, pic->plane[2], v_bytes);
  // The index is published only after all three planes have been copied.
  if (n > 1) q->write_index.store(target, std::memory_order_release);
  return QUEUE_OK;
}

uint32_t QUEUE_GetDecodeData(DECODED_QUEUE_S* q, DECODED_ENTRY_S** entry) {
  if (!q || !q->entries || !entry) return QUEUE_ERR_EMPTY;
  // A single-entry ring always returns entry 0 once it has a buffer, and never sets `in_use`.
  if (q->count == 1) {
    if (!q->entries[0].y) return QUEUE_ERR_EMPTY;
    *entry = &q->entries[0];
    return QUEUE_OK;
  }
  const uint32_t read = q->read_index.load(std::memory_order_acquire);
  if (read == q->write_index.load(std::memory_order_acquire)) return QUEUE_ERR_EMPTY;
  // The previously held entry is released only when a new one is handed out. If the ring is empty,
  // the caller keeps holding its current entry.
  if (*entry) (*entry)->in_use.store(0, std::memory_order_release);
  DECODED_ENTRY_S* e = &q->entries[read];
  // The entry is flagged before `read_index` moves, because moving it lets the writer target this
  // entry.
  e->in_use.store(1, std::memory_order_release);
  q->read_index.store((read + 1) % q->count, std::memory_order_release);
  *entry = e;
  return QUEUE_OK;
}

// ------------------------------------------------------ RTP reorder window

uint32_t QUEUE_InitAdjustPktSeqQueue(ADJUST_SEQ_QUEUE_S* q, uint32_t data_size, uint32_t slot_count) {
  if (!q || data_size == 0 || slot_count == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "QUEUE_InitAdjustPktSeqQueue failed, invalid param");
    return QUEUE_ERR_PARAM;
  }
  // Each slot is a 1-byte held flag, a 4-byte length and `data_size` bytes.
  const size_t bytes = static_cast<size_t>(slot_count) * (data_size + 5u);
  q->slots = static_cast<uint8_t*>(std::malloc(bytes));
  if (!q->slots) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "malloc (size:%d) failed", static_cast<int>(bytes));
    return QUEUE_ERR_NOMEM;
  }
  q->slot_count = slot_count;
  q->slot_stride = data_size + 5;
  // Only the held flags need clearing; `QUEUE_GetAdjustPktSeqData` reads slot data only behind a
  // set flag.
  for (uint32_t i = 0; i < slot_count; ++i) q->slots[static_cast<size_t>(i) * q->slot_stride] = 0;
  q->base_index = 0;
  q->first_packet = 1;
  q->last_seq = 0;
  q->resync = 0;
  return QUEUE_OK;
}

void QUEUE_DestroyAdjustPktSeqQueue(ADJUST_SEQ_QUEUE_S* q) {
  if (!q) return;
  std::free(q->slots);
  *q = ADJUST_SEQ_QUEUE_S{};
}

uint32_t QUEUE_AddAdjustPktSeqData(const uint8_t* pkt, uint32_t len, ADJUST_SEQ_QUEUE_S* q) {
  if (!q || !q->slots) return QUEUE_ERR_PARAM;
  const uint32_t data_size = q->slot_stride - 5;
  if (len > data_size) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Buffer size %d out of queue buffer:%d", static_cast<int>(len),
               static_cast<int>(q->slot_stride));
    return QUEUE_ERR_PARAM;
  }
  if (len == 0) {
    PLAYER_LOG(PLAYER_LOG_WARN, "Buffer size %d out of queue buffer:%d", 0, static_cast<int>(q->slot_stride));
    return QUEUE_OK;
  }
  if (!pkt || len < 4 || (pkt[0] & 0xC0) != 0x80) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "QUEUE_AddAdjustPktSeqData failed, invalid param");
    return QUEUE_ERR_PARAM;
  }
  uint32_t target;
  if (q->first_packet) {
    // The first packet goes to the base slot. `last_seq` is set only when a packet is delivered.
    target = q->base_index;
    q->first_packet = 0;
  } else {
    const uint16_t seq = static_cast<uint16_t>((pkt[2] << 8) | pkt[3]);
    // This is the 16-bit wrapping distance from the last delivered sequence number. For example,
    // last 65535 and seq 1 give d=2. A late packet older than `last_seq` wraps to a large d.
    uint32_t d = static_cast<uint16_t>(seq - q->last_seq);
    if (d == 0) {
      PLAYER_LOG(PLAYER_LOG_WARN, "QUEUE_AddAdjustPktSeqData warm, CurSequenceNum(%u), PreSequence(%u)",
                 static_cast<unsigned>(seq), static_cast<unsigned>(q->last_seq));
      // A duplicate of the last delivered sequence number is treated as its successor and lands in
      // the base slot.
      d = 1;
    }
    // Example: last_seq 100, base 5, seq 103 gives d=3 and target 7, leaving slots 5 and 6 for
    // sequence numbers 101 and 102.
    target = (q->base_index + d - 1) % q->slot_count;
    if (d - 1 >= q->slot_count) {
      // Beyond the window: the gap before it can no longer be filled.
      q->base_index = (q->base_index + d) % q->slot_count;
      q->resync = 1;
    }
  }
  uint8_t* slot = q->slots + static_cast<size_t>(target) * q->slot_stride;
  // A packet landing on a slot that is already held replaces the stored one.
  slot[0] = 1;
  std::memcpy(slot + 1, &len, 4);
  std::memcpy(slot + 5, pkt, len);
  return QUEUE_OK;
}

uint32_t QUEUE_GetAdjustPktSeqData(ADJUST_SEQ_QUEUE_S* q, uint8_t** data, uint32_t* len) {
  if (!q || !q->slots || !data || !len) return QUEUE_ERR_EMPTY;
  uint8_t* slot = q->slots + static_cast<size_t>(q->base_index) * q->slot_stride;
  const bool jumped = q->resync != 0;
  // `resync` is cleared on every call, whether or not the forward search runs.
  q->resync = 0;
  if (!slot[0] && jumped) {
    // After a jump the base slot can be empty while later packets are held:
    // restart at the next held one instead of waiting for a packet that the
    // window has already given up on.
    for (uint32_t i = 1; i < q->slot_count; ++i) {
      const uint32_t idx = (q->base_index + i) % q->slot_count;
      if (q->slots[static_cast<size_t>(idx) * q->slot_stride]) {
        q->base_index = idx;
        slot = q->slots + static_cast<size_t>(idx) * q->slot_stride;
        break;
      }
    }
  }
  // Without a jump, an empty base slot means a gap. Delivery waits there until the missing packet
  // arrives or a jump happens.
  if (!slot[0]) return QUEUE_ERR_EMPTY;
  slot[0] = 0;
  std::memcpy(len, slot + 1, 4);
  *data = slot + 5;
  q->base_index = (q->base_index + 1) % q->slot_count;
  // Bytes 2-3 are the big-endian sequence number. Every stored packet has at least 4 bytes,
  // because the add side refuses shorter ones.
  q->last_seq = static_cast<uint16_t>((slot[5 + 2] << 8) | slot[5 + 3]);
  return QUEUE_OK;
}
