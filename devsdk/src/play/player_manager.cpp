// Play-port manager: the port table, opening and closing network and input
// streams, and the receive, decode and YUV threads of a port.
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/clock.h"
#include "common/thread_name.h"
#include "devsdk/src/play/xp_log.h"
#include "devsdk/src/play/xp_port.h"
#include "player/base/player_runtime.h"

namespace {

// Held for g_start_index and for slot changes on alloc and free. XXPlayer_GetPortInfo reads the
// atomic slots without it.
std::mutex g_table_mu;
// One slot per port number. Null marks a free number.
std::atomic<XP_PORT_S*> g_ports[XP_MAX_PORTS];
// The next search starts after the last port given out, so a freed number is not handed out again
// at once.
uint32_t g_start_index = 0;
// Read by a receive thread whose stream failed while the port was still meant to run.
std::atomic<XP_EXCEPTION_CB> g_exception_cb{nullptr};

// Sleep for threads that find no packet, picture or transport to serve.
constexpr int64_t kIdlePollMs = 2;

// The port whose thread (receive, decode or YUV) this is; null on every
// other thread.
thread_local const XP_PORT_S* t_ownPort = nullptr;

// A close or free joins the port's threads, which none of them can do: the
// caller would wait for its own end. Such a call is refused and the port
// keeps its threads, for a close from another thread to join.
bool on_own_thread(const XP_PORT_S* p, const char* what) {
  // Each of the port's three threads sets t_ownPort to its port when it starts.
  if (t_ownPort != p) return false;
  XP_LOG(4, "Port %03d %s refused on the port's own thread", static_cast<int>(p->ulPort), what);
  return true;
}

void join(XP_PORT_S* p, pthread_t t, const char* what) {
  const int rc = QDRP_SDK_thr_join(t);
  if (rc != 0) XP_LOG(4, "Port %03d %s thread join failed, error(%d)", static_cast<int>(p->ulPort), what, rc);
}

bool is_video(uint32_t payload) {
  return payload == XP_PAYLOAD_H264 || payload == XP_PAYLOAD_JPEG || payload == XP_PAYLOAD_H265;
}
bool is_audio(uint32_t payload) {
  return payload == XP_PAYLOAD_G711U || payload == XP_PAYLOAD_AUDIO1 || payload == XP_PAYLOAD_AUDIO2 ||
         payload == XP_PAYLOAD_G711A || payload == XP_PAYLOAD_PCM;
}

// Raw-data callback: the packet's container decides the stream type. The
// call is prepared here and made by whoever took the packet.
void source_data(XP_PORT_S* p, const uint8_t* data, uint32_t len, XP_SOURCE_CALL_S* call) {
  // Callback, user value and port are copied here so the call is made later, after the packet is
  // queued, with the values seen now.
  XP_SOURCE_MEDIA_DATA_CB cb = p->cbSource.pfn.load(std::memory_order_acquire);
  if (!cb) return;
  uint32_t type;
  // A first byte of 0x47 is the TS sync byte, and top bits 10 are RTP version 2. Any other packet
  // is only logged.
  if (len > 0 && data[0] == 0x47) {
    type = XP_STREAM_TS;
  } else if (len > 0 && (data[0] & 0xC0) == 0x80) {
    type = XP_STREAM_RTP;
  } else {
    XP_LOG(4, "Port %03d unknown stream type", static_cast<int>(p->ulPort));
    return;
  }
  call->pfn = cb;
  call->lUser = p->cbSource.lUser.load(std::memory_order_acquire);
  call->ulPort = p->ulPort;
  call->ulType = type;
}

// One received or fed packet: statistics, packet queue, and the raw-data
// callback it owes.
uint32_t take_packet(XP_PORT_S* p, const uint8_t* data, uint32_t len, XP_SOURCE_CALL_S* call) {
  NET_StatByteRate(len, &p->stStat);
  uint32_t rc = XXQUEUE_AddPacket(data, len, &p->stPackets);
  if (rc != 0) {
    // Full-queue drops are logged one in twenty per port; other errors are logged every time.
    if (rc != XP_ERR_FULL || (++p->ulDropLog % 20) == 1)
      XP_LOG(3, "Port %03d XXQUEUE_AddPacket failed, error(%d)", static_cast<int>(p->ulPort), static_cast<int>(rc));
  }
  // With a raw-data callback set and its flag 0, the queue's result is hidden from the caller, and
  // rc becomes 0 even if the packet was refused.
  if (p->cbSource.pfn.load(std::memory_order_acquire)) {
    source_data(p, data, len, call);
    if (p->cbSource.ulFlag.load(std::memory_order_acquire) == 0) rc = 0;
  }
  return rc;
}

void stop_threads(XP_PORT_S* p) {
  // The order matters. The run flag goes down first so every loop ends, the socket shutdown frees
  // a blocked receive, and then the threads are joined. The flags are cleared so a later call
  // joins nothing twice.
  p->ulRun.store(0);
  if (p->bRecv) NET_ShutdownRecvSocket(&p->stNet);  // wakes a receive wait at once
  if (p->bYuv) join(p, p->yuvThread, "Yuv");
  if (p->bDecode) join(p, p->decodeThread, "Decode");
  if (p->bRecv) join(p, p->recvThread, "NetRecv");
  p->bYuv = p->bDecode = p->bRecv = false;
}

// Every caller shown runs stop_threads first, so no thread still uses these buffers. State is
// reset so the next open starts empty and waits for a key frame.
void free_stream(XP_PORT_S* p) {
  XXQUEUE_FreePacketBuffer(&p->stPackets);
  p->ulYuvDepth.store(0);
  XXYUV_DestroyQueue(&p->stYuv);
  XXCODE_DestroyCode(&p->stVideoCodec);
  XXCODE_DestroyCode(&p->stAudioCodec);
  XXRTP_Free(&p->stRtp);
  std::free(p->pucFrameBuf);
  std::free(p->pucRecvBlock);
  p->pucFrameBuf = nullptr;
  p->pucRecvBlock = nullptr;
  // carry points into pucRecvBlock, so it is cleared along with that block.
  p->stTcp.buf = p->stTcp.carry = nullptr;
  p->stTcp.carry_len = 0;
  p->stTcp.len = p->stTcp.cap = 0;
  std::memset(&p->stTs, 0, sizeof p->stTs);
  p->ulContainer = 0;
  p->ulFrameLen = 0;
  p->ullPrevVideoTs = 0;
  p->ulFrameRate.store(0);
  p->ulFrameInterval.store(0);
  p->ulNeedKey = 1;
}

void* recv_thread(void* arg) {
  auto* p = static_cast<XP_PORT_S*>(arg);
  t_ownPort = p;
  pelora::set_thread_name("__XXNetRecvThreadEntry");
  uint32_t failure = 0;
  const uint32_t transport = p->stNet.transport;
  // Transports 1 and 4 read interleaved TCP frames and 0 reads UDP datagrams. Any other transport
  // only idles until close.
  const bool tcp = transport == 1 || transport == 4;
  while (p->ulRun.load()) {
    // Flag 1 is stored with release by XXNET_SetNatParam, and the acquire here makes the
    // identifier visible. The packet is sent only over TCP; otherwise the request is just cleared.
    if (p->stNat.ulSend.load(std::memory_order_acquire) == 1) {
      if (tcp && XXNET_SendNatPkt(p->stNet.sock, &p->stNat) != 0) XP_LOG(4, "XXNET_SendNatPkt failed");
      p->stNat.ulSend.store(0);
    }
    NET_INTERLEAVE_S& io = p->stTcp;
    if (transport == 0) {
      const uint32_t rc = NET_RecvPacket(&p->stNet, io.buf, &io.len);
      if (rc != 0) {
        XP_LOG(4, "Port %03d XXNET_RecvPacket failed", static_cast<int>(p->ulPort));
        failure = rc;
        break;
      }
    } else if (tcp) {
      const uint32_t rc = NET_TcpRecvFrame(p->stNet.sock, &io, XP_INTERLEAVED_MAX);
      // Frame not yet whole. The partial bytes stay in io for the next read.
      if (rc == NET_INTERLEAVE_MORE) continue;
      if (rc != 0) {
        XP_LOG(4, "Port %03d XXNET_RecvPacket failed, error(%d)", static_cast<int>(p->ulPort), static_cast<int>(rc));
        failure = rc;
        break;
      }
      // Drops each frame's four-byte interleave header, so the queue holds bare RTP or TS.
      std::memmove(io.buf, io.buf + 4, io.len - 4);
      io.len -= 4;
    } else {
      pelora::clock().sleep_ms(kIdlePollMs);
      continue;
    }
    if (io.len != 0) {
      XP_SOURCE_CALL_S call;
      take_packet(p, io.buf, io.len, &call);
      // The raw-data callback runs on this thread, after the packet is queued.
      XXPlayer_CallSource(call, io.buf, io.len);
    }
    // Reset so the next receive starts at the buffer's start.
    io.len = 0;
  }
  // A stream that failed while the port was meant to run is reported; a
  // close (run flag down) is not.
  if (failure != 0 && p->ulRun.load()) {
    XP_EXCEPTION_CB cb = g_exception_cb.load();
    if (cb) cb(p->ulPort, failure);
  }
  return nullptr;
}

// The frame rate is updated for every video frame before the codec check. A codec is reused while
// the payload is unchanged; on a change it is destroyed and rebuilt with the port's current hints
// and size class.
uint32_t find_decode(XP_PORT_S* p) {
  const uint32_t payload = p->ulPayload;
  XP_CODEC_S* codec;
  if (is_video(payload)) {
    XXPlayer_UpdateFrameRate(p, p->ullTimeStamp);
    codec = &p->stVideoCodec;
  } else if (is_audio(payload)) {
    codec = &p->stAudioCodec;
  } else {
    XP_LOG(4, "unknown type:%d", static_cast<int>(payload));
    return XP_ERR_NOT_SUPPORTED;
  }
  if (codec->llPayload == static_cast<int64_t>(payload)) return 0;
  XXCODE_DestroyCode(codec);
  if (is_video(payload)) {
    codec->ulSizeClass = p->ulSizeClass;
    codec->ullWidthHint = p->ulWidthHint;
    codec->ullHeightHint = p->ulHeightHint;
  }
  const uint32_t rc = XXCODE_CreateCode(1, static_cast<int32_t>(payload), codec);
  if (rc != 0) XP_LOG(4, "XXCODE_CreateCode Payload[%d] failed, error(%d)", static_cast<int>(payload),
                      static_cast<int>(rc));
  return rc;
}

uint32_t decode(XP_PORT_S* p) {
  if (is_video(p->ulPayload)) {
    const uint32_t rc = XXCODE_Decoder(&p->stVideoCodec, p->pucFrame, p->ulFrameLen, &p->stOut);
    if (rc == XP_ERR_H265_TOO_BIG) {
      // llPayload is now -1, so find_decode rebuilds the decoder on a later frame with the next
      // size class.
      ++p->ulSizeClass;
      XXCODE_DestroyCode(&p->stVideoCodec);
    } else if (rc != 0 && rc != XP_ERR_NEED_MORE) {
      XP_LOG(4, "XXCODE_Decoder failed, error(0x%x)", rc);
    }
    // ullLastIsAudio records whether the last successful decode was audio or video.
    if (rc == 0) p->ullLastIsAudio = 0;
    return rc;
  }
  const uint32_t rc = XXCODE_Decoder(&p->stAudioCodec, p->pucFrame, p->ulFrameLen, &p->stOut);
  if (rc != 0) {
    XP_LOG(4, "XXCODE_Decoder failed, error(%d)", static_cast<int>(rc));
  } else {
    p->ullLastIsAudio = 1;
  }
  return rc;
}

void put_picture(XP_PORT_S* p) {
  // The YUV queue is built lazily on the first decoded picture once a frame interval is known,
  // sized from that picture. Its depth covers about 400 ms: interval 40 gives 10 pictures.
  if (p->ulYuvDepth.load(std::memory_order_relaxed) == 0) {
    const uint32_t interval = p->ulFrameInterval.load();
    if (interval == 0) return;  // dropped until the frame interval is known
    const uint32_t depth = XXPlayer_YuvDepth(interval);
    p->stSmooth.lInterval.store(static_cast<int32_t>(interval));
    const uint32_t rc = XXYUV_InitQueue(&p->stYuv, depth, static_cast<uint32_t>(p->stOut.ullWidth),
                                        static_cast<uint32_t>(p->stOut.ullHeight));
    if (rc != 0) {
      // On failure the depth stays 0, so the next picture tries again.
      XXYUV_DestroyQueue(&p->stYuv);
      return;
    }
    // The YUV thread looks at the queue only once its depth is published.
    p->ulYuvDepth.store(depth > XP_YUV_MAX_PICTURES ? XP_YUV_MAX_PICTURES : depth, std::memory_order_release);
  }
  // Only stored pictures are counted. A full queue drops the picture silently.
  if (XXYUV_PutPicture(&p->stYuv, &p->stOut) == 0) p->ullPictureCopies.fetch_add(1, std::memory_order_relaxed);
}

void* decode_thread(void* arg) {
  auto* p = static_cast<XP_PORT_S*>(arg);
  t_ownPort = p;
  pelora::set_thread_name("__XXDecodeThreadEntry");
  XP_LOG(2, "Port %03d Start __XXDecodeThreadEntry thread succeed, wait for %dms", static_cast<int>(p->ulPort),
         static_cast<int>(p->ulStartDelay.load()));
  XP_LOG(2, "Port %03d Start decode...", static_cast<int>(p->ulPort));
  NET_StartPacketWindow(&p->stStat);
  while (p->ulRun.load()) {
    uint8_t* pkt = nullptr;
    uint32_t len = 0;
    // Empty queue: sleep, then poll again.
    if (XXQUEUE_GetPacket(&p->stPackets, &pkt, &len) != 0) {
      pelora::clock().sleep_ms(kIdlePollMs);
      continue;
    }
    NET_StatFrame(&p->stStat);
    uint32_t rc = XXPlayer_SpellFrame(p, pkt, len);
    // The frame is not finished; more packets are needed.
    if (rc == XP_ERR_INCOMPLETE) continue;
    if (rc == XP_ERR_UNKNOWN_STREAM) {
      p->ulNeedKey = 1;
      continue;
    }
    if (rc != 0) {
      // Any other assembly error counts as loss, forces a wait for a key frame and asks the
      // smoother to resync.
      NET_StatLoss(&p->stStat);
      p->ulNeedKey = 1;
      p->stSmooth.lResync.store(1);
      continue;
    }
    const uint32_t payload = p->ulPayload;
    if (is_video(payload)) {
      XP_PARSE_VIDEO_DATA_CB cb = p->cbParse.pfn.load(std::memory_order_acquire);
      if (cb) {
        XP_PARSE_VIDEO_DATA_S rec{};
        rec.pucData = p->pucFrame;
        rec.ulDataLen = p->ulFrameLen;
        rec.ulFrameAttr = p->ulAttr;
        // Format code 2 is H.264, 3 JPEG and anything else 4.
        rec.ulVideoFormat = payload == XP_PAYLOAD_H264 ? 2 : payload == XP_PAYLOAD_JPEG ? 3 : 4;
        rec.ullTimeStamp = p->ullTimeStamp;
        rec.ulFrameRate = p->ulFrameRate.load();
        // The flag is read before the call. Flag 0 means the frame goes only to the callback and
        // is not decoded.
        const uint32_t flag = p->cbParse.ulFlag.load(std::memory_order_acquire);
        cb(p->ulPort, &rec, p->cbParse.lUser.load(std::memory_order_acquire), 0);
        if (flag == 0) continue;
      }
    }
    // After start, loss or an oversize error, H.264 and H.265 frames are skipped until one with
    // attribute 0. JPEG and audio are never held back.
    if (p->ulNeedKey == 1 && (payload == XP_PAYLOAD_H264 || payload == XP_PAYLOAD_H265)) {
      if (p->ulAttr != 0) {
        XP_LOG(2, "need i frame");
        continue;
      }
      p->ulNeedKey = 0;
    }
    rc = find_decode(p);
    if (rc != 0) {
      XP_LOG(4, "Port %03d XXPlayer_FindDecode failed, error(%d)", static_cast<int>(p->ulPort), static_cast<int>(rc));
      continue;
    }
    rc = decode(p);
    if (rc == XP_ERR_NEED_MORE) continue;
    if (rc == XP_ERR_H265_TOO_BIG) {
      // decode has already destroyed the decoder. The rebuilt one waits for a key frame.
      p->ulNeedKey = 1;
      continue;
    }
    if (rc != 0) {
      XP_LOG(4, "Port %03d XXPlayer_Decoder failed, error(%d)", static_cast<int>(p->ulPort), static_cast<int>(rc));
      continue;
    }
    if (is_video(payload)) {
      p->ullDecoded.fetch_add(1, std::memory_order_relaxed);
      put_picture(p);
    } else {
      XP_DECODE_AUDIO_DATA_CB cb = p->cbAudio.pfn.load(std::memory_order_acquire);
      if (cb) {
        XP_WAVE_DATA_S wave{};
        wave.pucData = p->stOut.apucPlane[0];
        wave.ulDataLen = static_cast<uint32_t>(p->stOut.aullLine[0]);
        wave.ulSampleRate = static_cast<uint32_t>(p->stOut.ullSampleRate);
        cb(p->ulPort, &wave, p->cbAudio.lUser.load(std::memory_order_acquire), 0);
      }
    }
  }
  return nullptr;
}

void* yuv_thread(void* arg) {
  auto* p = static_cast<XP_PORT_S*>(arg);
  t_ownPort = p;
  XP_LOG(2, "Port %03d Start __XXYuvThreadEntry thread succeed", static_cast<int>(p->ulPort));
  pelora::set_thread_name("__XXYuvThreadEntry");
  while (p->ulRun.load()) {
    // The queue is touched only after the decode thread publishes its depth.
    if (p->ulYuvDepth.load(std::memory_order_acquire) == 0 || XXYUV_GetPictureNum(&p->stYuv) == 0) {
      pelora::clock().sleep_ms(kIdlePollMs);
      continue;
    }
    XP_YUV_NODE_S* n = nullptr;
    if (XXYUV_PeekPicture(&p->stYuv, &n) != 0) continue;
    XP_PICTURE_DATA_S pic{};
    pic.apucData[0] = n->pucY;
    pic.apucData[1] = n->pucU;
    pic.apucData[2] = n->pucV;
    pic.aulLineSize[0] = n->ulYLine;
    pic.aulLineSize[1] = n->ulULine;
    pic.aulLineSize[2] = n->ulVLine;
    pic.ulHeight = n->ulHeight;
    pic.ulWidth = n->ulWidth;
    // llArriveSec and lArriveMs combined into one millisecond value.
    const int64_t arrive = n->llArriveSec * 1000 + n->lArriveMs;
    // A positive plan sleeps first. Zero or more also reports the wake-up. A negative plan
    // presents the picture at once.
    const int32_t sleep = XXPlayer_SmoothPlan(&p->stSmooth, arrive, pelora::clock().wall_ms(), p->ulFrameRate.load());
    if (sleep > 0) pelora::clock().sleep_ms(sleep);
    if (sleep >= 0) XXPlayer_SmoothWoke(&p->stSmooth, pelora::clock().wall_ms());
    XP_DECODE_VIDEO_DATA_CB cb = p->cbVideo.pfn.load(std::memory_order_acquire);
    if (cb) cb(p->ulPort, &pic, p->cbVideo.lUser.load(std::memory_order_acquire), 0);
    // Popped only after the callback, so the decode thread cannot refill the slot while it is
    // shown. The callback must not keep the plane pointers.
    XXYUV_PopPicture(&p->stYuv);
  }
  return nullptr;
}

bool start_thread(XP_PORT_S* p, void* (*fn)(void*), pthread_t* t, bool* flag, const char* what) {
  // The flag is set only on success, so stop_threads joins only threads that really started.
  if (QDRP_SDK_thr_create(fn, p, 0, 0, 0, t) != 0) {
    XP_LOG(4, "Port %03d OVRA_SDK_thr_create %s failed", static_cast<int>(p->ulPort), what);
    return false;
  }
  *flag = true;
  return true;
}

// Frame buffer, packet queue and RTP records of an opening stream.
uint32_t alloc_stream(XP_PORT_S* p) {
  // A failure here leaves partial state that the caller releases through free_stream.
  p->pucFrameBuf = static_cast<uint8_t*>(std::malloc(XP_FRAME_BUF_SIZE));
  if (!p->pucFrameBuf) {
    XP_LOG(4, "Port %03d WQP_MALLOC[%d] failed", static_cast<int>(p->ulPort), static_cast<int>(XP_FRAME_BUF_SIZE));
    return XP_ERR_NOMEM;
  }
  // The RTP video record and the TS parser both build into pucFrameBuf. XXPlayer_SpellFrame resets
  // the other one when the container changes.
  if (XXRTP_Init(&p->stRtp, p->pucFrameBuf) != 0) return XP_ERR_NOMEM;
  std::memset(&p->stTs, 0, sizeof p->stTs);
  p->stTs.pucFrameBuf = p->pucFrameBuf;
  p->stTs.ulFrameBufSize = XP_FRAME_BUF_SIZE;
  if (XXQUEUE_InitPacketBuffer(&p->stPackets, p->ulSlots.load()) != 0) {
    XP_LOG(4, "Port %03d XXQUEUE_InitPacketBuffer(%d) failed", static_cast<int>(p->ulPort),
           static_cast<int>(p->ulSlots.load()));
    // A packet-queue failure is reported as XP_ERR_THREAD.
    return XP_ERR_THREAD;
  }
  NET_StartByteWindow(&p->stStat);
  return XP_OK;
}

}  // namespace

uint32_t XXPlayer_Startup(void) {
  std::lock_guard<std::mutex> lock(g_table_mu);
  // Slots are set to null without freeing any port still held in them.
  for (auto& e : g_ports) e.store(nullptr);
  g_start_index = 0;
  XP_LOG(4, "Call XPlayer_Init");
  XXCODE_Init();
  return 0;
}

void XXPlayer_Cleanup(void) { XXCODE_Exit(); }

uint32_t XXPlayer_AllocPort(uint32_t* pulPort) {
  if (!pulPort) return XP_ERR_PARAM;
  XP_PORT_S* p = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_table_mu);
    for (uint32_t i = 0; i < XP_MAX_PORTS; ++i) {
      // Round robin: if the search starts at 5 and slot 5 is busy while 6 is free, the result is
      // port 6 and the next search starts at 7.
      const uint32_t idx = (i + g_start_index) % XP_MAX_PORTS;
      if (g_ports[idx].load() != nullptr) continue;
      // Value-initialized, so every field starts zeroed before the codec payloads are set to -1.
      p = new (std::nothrow) XP_PORT_S();
      if (!p) {
        XP_LOG(4, "malloc (size:%d) failed", static_cast<int>(sizeof(XP_PORT_S)));
        return XP_ERR_NOMEM;
      }
      p->ulPort = idx;
      NET_ClearSocket(&p->stNet);
      p->stVideoCodec.llPayload = -1;
      p->stAudioCodec.llPayload = -1;
      g_ports[idx].store(p);
      g_start_index = (idx + 1) % XP_MAX_PORTS;
      break;
    }
  }
  // Every slot is busy.
  if (!p) return XP_ERR_PORT;
  *pulPort = p->ulPort;
  XP_LOG(2, "Port %03d XXPlayer_AllocPort succes", static_cast<int>(p->ulPort));
  return XP_OK;
}

XP_PORT_S* XXPlayer_GetPortInfo(uint32_t ulPort) {
  if (ulPort >= XP_MAX_PORTS) return nullptr;
  return g_ports[ulPort].load();
}

void XXPlayer_FreePort(uint32_t ulPort) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  // Refused on the port's own threads. Otherwise the open stream is closed, the slot is emptied
  // under the lock, and the port is deleted.
  if (p && on_own_thread(p, "free")) return;
  if (p) {
    XP_LOG(2, "Port %03d Using type:%lu succes", static_cast<int>(ulPort), static_cast<unsigned long>(p->ulUsage));
    if (p->ulUsage == 1) XXPlayer_CloseInputStream(ulPort);
    if (p->ulUsage == 2) XXPlayer_CloseNetStream(ulPort);
    {
      std::lock_guard<std::mutex> lock(g_table_mu);
      g_ports[ulPort].store(nullptr);
    }
    delete p;
  }
  XP_LOG(2, "Port %03d XXPlayer_FreePort succes", static_cast<int>(ulPort));
}

uint32_t XXPlayer_SetPacketBuffer(uint32_t ulPort, uint32_t ulSlots, uint32_t ulDelay) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  if (!p) {
    XP_LOG(4, "Get port(%d) fail", static_cast<int>(ulPort));
    return XP_ERR_PORT;
  }
  // Takes effect at the next open, when alloc_stream reads ulSlots.
  p->ulSlots = ulSlots < XP_SLOTS_MIN ? XP_SLOTS_MIN : ulSlots > XP_SLOTS_MAX ? XP_SLOTS_MAX : ulSlots;
  p->ulStartDelay = ulDelay > XP_START_DELAY_MAX ? XP_START_DELAY_MAX : ulDelay;
  return XP_OK;
}

uint32_t XXPlayer_OpenNetStream(uint32_t ulPort, const char* local_ip, uint16_t local_port, const char* remote_ip,
                                uint16_t remote_port, uint32_t transport) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  if (!p) {
    XP_LOG(4, "Get port(%d) fail", static_cast<int>(ulPort));
    return XP_ERR_PORT;
  }
  // A port is opened once; a second open would leak the running stream.
  if (p->ulUsage != 0) return XP_ERR_PARAM;
  uint32_t rc = XXNET_CreateRecvSocket(local_ip, local_port, remote_ip, remote_port, transport, &p->stNet);
  // Used on every failure after the socket attempt. stop_threads joins only started threads, and
  // free of null does nothing.
  auto fail = [&](uint32_t code) {
    stop_threads(p);
    free_stream(p);
    XXNET_CloseRecvSocket(&p->stNet);
    return code;
  };
  if (rc != 0) {
    XP_LOG(4, "Port %03d XXNET_CreateRecvSocket failed", static_cast<int>(ulPort));
    return fail(rc);
  }
  const bool tcp = transport == 1 || transport == 4;
  const uint32_t size = tcp ? XP_TCP_RECV_BUF : XP_UDP_RECV_BUF;
  // For TCP the block holds two halves: the receive buffer, then the carry for bytes read past a
  // frame's end.
  p->pucRecvBlock = static_cast<uint8_t*>(std::malloc(tcp ? 2 * size : size));
  p->stTcp.buf = p->pucRecvBlock;
  if (!p->stTcp.buf) {
    XP_LOG(4, "Port %03d WQP_MALLOC[%d] failed", static_cast<int>(ulPort), static_cast<int>(size));
    return fail(XP_ERR_NOMEM);
  }
  p->stTcp.cap = size;
  p->stTcp.len = 0;
  p->stTcp.carry = tcp ? p->stTcp.buf + size : nullptr;  // the spare buffer lives in the same block
  p->stTcp.carry_len = 0;
  rc = alloc_stream(p);
  if (rc != 0) return fail(rc);
  // Raised before the threads start so their loops do not exit at once.
  p->ulRun.store(1);
  // If a later thread fails to start, fail joins the ones already running through their flags.
  if (!start_thread(p, recv_thread, &p->recvThread, &p->bRecv, "NetRecv") ||
      !start_thread(p, decode_thread, &p->decodeThread, &p->bDecode, "Decode") ||
      !start_thread(p, yuv_thread, &p->yuvThread, &p->bYuv, "Yuv"))
    return fail(XP_ERR_THREAD);
  // Set last, so a close during a failed open sees usage 0 and does nothing.
  p->ulUsage = 2;
  XP_LOG(2, "Port %03d XXPlayer_OpenNetStream success", static_cast<int>(ulPort));
  return XP_OK;
}

uint32_t XXPlayer_CloseNetStream(uint32_t ulPort) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  // Refused on the port's own threads. A port not open for network play returns success with
  // nothing done.
  if (p && on_own_thread(p, "close")) return XP_ERR_THREAD;
  if (!p || p->ulUsage != 2) return XP_OK;
  stop_threads(p);
  // The socket closes only after the receive thread has been joined.
  XXNET_CloseRecvSocket(&p->stNet);
  free_stream(p);
  // A pending identification request is cleared so it is not sent on the next stream.
  p->stNat.ulSend.store(0);
  p->ulUsage = 0;
  XP_LOG(2, "Port %03d Close CloseNetStream", static_cast<int>(ulPort));
  return XP_OK;
}

// No receive thread is started: the caller feeds data through XXPlayer_InputMediaData, and the
// first chunk goes through here too.
uint32_t XXPlayer_OpenInputStream(uint32_t ulPort, const uint8_t* data, uint32_t len, XP_SOURCE_CALL_S* source) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  if (!p) {
    XP_LOG(4, "Port not exist");
    return XP_ERR_PORT;
  }
  if (p->ulUsage != 0) return XP_ERR_PARAM;
  uint32_t rc = alloc_stream(p);
  if (rc == 0) {
    p->ulRun.store(1);
    if (!start_thread(p, decode_thread, &p->decodeThread, &p->bDecode, "Decode") ||
        !start_thread(p, yuv_thread, &p->yuvThread, &p->bYuv, "Yuv"))
      rc = XP_ERR_THREAD;
  }
  if (rc != 0) {
    stop_threads(p);
    free_stream(p);
    return rc;
  }
  // Gate for XXPlayer_InputMediaData.
  p->ulInputOpen.store(1);
  p->ulUsage = 1;
  XP_LOG(2, "Port %03d XXPlayer_OpenInputStream success", static_cast<int>(ulPort));
  // The result is that of feeding the first chunk. If that fails, the stream stays open.
  return XXPlayer_InputMediaData(ulPort, data, len, source);
}

void XXPlayer_CallSource(const XP_SOURCE_CALL_S& call, const uint8_t* data, uint32_t len) {
  if (call.pfn) call.pfn(call.ulPort, const_cast<uint8_t*>(data), len, call.ulType, call.lUser, 0);
}

uint32_t XXPlayer_InputMediaData(uint32_t ulPort, const uint8_t* data, uint32_t len, XP_SOURCE_CALL_S* source) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  if (!p) {
    XP_LOG(4, "Port not exist");
    return XP_ERR_PORT;
  }
  if (p->ulInputOpen.load() == 0) return XP_ERR_PARAM;
  // Zero length is accepted and nothing is queued.
  if (len == 0) {
    XP_LOG(4, "XXPlayer_InputMediaData warm, data len is zero");
    return XP_OK;
  }
  if (!data) return XP_ERR_PARAM;
  return take_packet(p, data, len, source);
}

uint32_t XXPlayer_CloseInputStream(uint32_t ulPort) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  if (p && on_own_thread(p, "close")) return XP_ERR_THREAD;
  if (!p || p->ulUsage != 1) return XP_OK;
  stop_threads(p);
  free_stream(p);
  p->ulInputOpen.store(0);
  p->ulUsage = 0;
  XP_LOG(2, "Port %03d Close InputStream", static_cast<int>(ulPort));
  return XP_OK;
}

// Each setter stores a callback, flag and user value in the port's slot. The threads read them
// with acquire loads at each use, so a change applies from the next packet or frame.
#define XP_SETTER(name, slot, type)                                           \
  uint32_t name(uint32_t ulPort, type cb, uint32_t flag, int32_t user) {      \
    XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);                              \
    if (!p) {                                                                 \
      XP_LOG(4, "Get port(%d) fail", static_cast<int>(ulPort));               \
      return XP_ERR_PORT;                                                     \
    }                                                                         \
    p->slot.set(cb, flag, user);                                              \
    return XP_OK;                                                             \
  }
XP_SETTER(XXPlayer_SetSourceMediaDataCB, cbSource, XP_SOURCE_MEDIA_DATA_CB)
XP_SETTER(XXPlayer_SetParseVideoDataCB, cbParse, XP_PARSE_VIDEO_DATA_CB)
XP_SETTER(XXPlayer_SetDecodeVideoMediaDataCB, cbVideo, XP_DECODE_VIDEO_DATA_CB)
XP_SETTER(XXPlayer_SetDecodeAudioMediaDataCB, cbAudio, XP_DECODE_AUDIO_DATA_CB)
#undef XP_SETTER

uint32_t XXPlayer_SetExceptionCB(XP_EXCEPTION_CB cb) {
  g_exception_cb.store(cb);
  return XP_OK;
}

uint32_t XXPlayer_SetNatParam(uint32_t ulPort, uint32_t flag, const char* id) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  if (!p) {
    XP_LOG(4, "Get port(%d) fail", static_cast<int>(ulPort));
    return XP_ERR_PORT;
  }
  return XXNET_SetNatParam(flag, id, &p->stNat);
}

uint32_t XXPlayer_GetBitRate(uint32_t ulPort, uint32_t* bps) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  if (!p) {
    XP_LOG(4, "Get port[%3d] fail", static_cast<int>(ulPort));
    return XP_ERR_PORT;
  }
  if (!bps) return XP_ERR_PARAM;
  *bps = NET_ByteRate(&p->stStat) * 8u;
  return XP_OK;
}

uint32_t XXPlayer_GetLostPacketRate(uint32_t ulPort, uint32_t* packets, uint32_t* lost) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(ulPort);
  if (!p) {
    XP_LOG(4, "Get port[%3d] fail", static_cast<int>(ulPort));
    return XP_ERR_PORT;
  }
  if (!packets || !lost) return XP_ERR_PARAM;
  *packets = p->stStat.frames_5s.load(std::memory_order_relaxed);
  *lost = p->stStat.lost_5s.load(std::memory_order_relaxed);
  return XP_OK;
}

void XXPlayer_UpdateFrameRate(XP_PORT_S* p, uint64_t ts) {
  // A timestamp of 0 means there is no previous timestamp, so the first frame only records its
  // own.
  if (p->ullPrevVideoTs == 0) {
    p->ullPrevVideoTs = ts;
    return;
  }
  // The difference is taken in 32 bits, so timestamp wrap still gives the right gap.
  const uint32_t delta = static_cast<uint32_t>(ts) - static_cast<uint32_t>(p->ullPrevVideoTs);
  if (delta == 0) return;
  // 90 kHz ticks to milliseconds: 3,600 ticks give 40 ms, which is 25 fps. Gaps under 90 ticks
  // give interval 0 and leave the rate unchanged.
  const uint32_t interval = delta / 90;
  p->ulFrameInterval.store(interval);
  if (interval <= 1000) {
    if (interval != 0) p->ulFrameRate.store(1000 / interval);
    p->ullPrevVideoTs = ts;
  } else {
    // Gaps over a second are not trusted. The interval goes back to 0 and measuring starts again
    // from the next frame.
    p->ulFrameInterval.store(0);
    p->ullPrevVideoTs = 0;
  }
}

uint32_t XXPlayer_YuvDepth(uint32_t interval_ms) {
  if (interval_ms == 0) return 0;
  // The ceiling of 400 divided by the interval: 40 ms gives 10 and 33 ms gives 13.
  return 400 / interval_ms + (400 % interval_ms != 0 ? 1 : 0);
}

uint32_t XXPlayer_SpellFrame(XP_PORT_S* p, const uint8_t* pkt, uint32_t len) {
  if (len == 0) return XP_ERR_UNKNOWN_STREAM;
  if ((pkt[0] & 0xC0) == 0x80) {
    if (p->ulContainer != 2) {
      // Both containers build into the one frame buffer.
      p->stTs.ulFrameLen = 0;
      p->stTs.iFrameStarted = 0;
      XXRTP_Discard(&p->stRtp);
      p->ulContainer = 2;
    }
    const uint32_t rc = XXRTP_SpellFrame(pkt, len, &p->stRtp);
    if (rc != 0) return rc;
    // The packet was taken, but no whole frame is ready yet.
    if (p->stRtp.ulFrameLen == 0) return XP_ERR_INCOMPLETE;
    p->pucFrame = p->stRtp.pucFrame;
    p->ulFrameLen = p->stRtp.ulFrameLen;
    p->ulPayload = p->stRtp.ulPayload;
    p->ulAttr = p->stRtp.ulAttr;
    p->ullTimeStamp = p->stRtp.ullTimeStamp;
    return 0;
  }
  if (pkt[0] == 0x47) {
    if (p->ulContainer != 1) {
      XXRTP_Discard(&p->stRtp);
      p->stTs.ulFrameLen = 0;
      p->stTs.iFrameStarted = 0;
      p->ulContainer = 1;
    }
    const uint32_t rc = TS_ParsePackets(pkt, len, &p->stTs);
    if (rc != 0) return rc;
    if (p->stTs.ulFrameLen == 0) return XP_ERR_INCOMPLETE;
    p->pucFrame = p->stTs.pucFrameBuf;
    p->ulFrameLen = p->stTs.ulFrameLen;
    p->ulPayload = p->stTs.ulFrameType;
    // The TS attribute is reduced to 0 or 1, and 0 is what the key-frame wait accepts.
    p->ulAttr = p->stTs.iFrameAttr == 0 ? 0 : 1;
    // The PTS is used, or the last PCR when the PTS is 0.
    p->ullTimeStamp = p->stTs.ullPts != 0 ? p->stTs.ullPts : p->stTs.ullLastPcr;
    // The frame stays in the buffer while the decode thread uses it, before that thread hands in
    // the next packet.
    p->stTs.ulFrameLen = 0;
    return 0;
  }
  return XP_ERR_UNKNOWN_STREAM;
}
