// File source: MP4 through the MP4 parser, MPEG-TS through the TS demux with
// the PCR as the clock.
#include "player/mp4/module_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "player/base/player_runtime.h"
#include "player/codec/module_ts.h"

namespace {

// Every TS read and seek moves in whole packets of this size; offsets land on packet starts only
// where the code rounds them (File_GetPCR) or finds a sync byte first (the bisection).
constexpr uint32_t kPkt = TS_PACKET_SIZE;
// A PCR this far (90 kHz) above the seek target is close enough.
constexpr uint64_t kPcrTolerance = 180000;
// Upper bound on bisection rounds in File_SearchPCROffset; the loop also stops earlier when a
// round leaves both bounds unchanged.
constexpr uint32_t kMaxBisectDepth = 1000;

// Negative offsets return false without calling fseeko, so a caller stepping backwards past the
// start gets a plain failure.
bool seek_to(FILE* f, int64_t pos) { return pos >= 0 && fseeko(f, off_t(pos), SEEK_SET) == 0; }

// Zeroes the demux's per-PID continuity records and its frame-in-progress flag; needed whenever
// reading jumps (seek, rewind, skipped runs) so the next packets are not judged against counters
// of packets that were never parsed.
void clear_continuity(TS_PARSE_INFO_S* ts) {
  std::memset(ts->astContinuity, 0, sizeof ts->astContinuity);
  ts->iFrameStarted = 0;
}

// Reads one packet into `pkt`: 0, 263 at the end, 265 short, or the read error.
uint32_t read_packet(FILE* f, unsigned char* pkt) {
  // len is in/out: WQP_FileRead replaces it with the byte count read, so a tail shorter than a
  // packet is caught below instead of being parsed.
  uint32_t len = kPkt;
  uint32_t r = WQP_FileRead(f, pkt, &len);
  if (r != 0) return r;
  if (len != kPkt) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "read data != %d, read len = %lu", int(kPkt), static_cast<unsigned long>(len));
    return FILE_ERR_SHORT;
  }
  return 0;
}

// Takes three PCR readings: the first from the start, the next forward from there (one retry if it
// repeats the first), and the last from the end. pid starts at 0 and is passed back in, so later
// calls follow the PID the first one reported. Example at 25 fps: PCRs step by 3600, 3600/90 = 40
// ms, rate 1000/40 = 25; 1500 frames give last - first = 1499*3600 = 5396400, duration
// 5396400/90000 = 59 s.
uint32_t ts_property(FILE_PARSER_S* p) {
  uint16_t pid = 0;
  uint64_t first = 0, next = 0, last = 0;
  uint32_t r = seek_to(p->file, 0) ? File_GetPCR(p->file, 0, &pid, &first) : FILE_ERR_GENERIC;
  if (r != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "File_GetFileProperty fail, File_GetPCR Get first frame pcr fail");
    return r;
  }
  PLAYER_LOG(PLAYER_LOG_DEBUG, "pid(0x%x), first pcr(%llu)", pid, static_cast<unsigned long long>(first));
  r = File_GetPCR(p->file, 0, &pid, &next);
  if (r != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "File_GetFileProperty fail, File_GetPCR Get next frame pcr fail");
    return r;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "pid(0x%x), next pcr(%llu)", pid, static_cast<unsigned long long>(next));
  // Two equal PCRs give no interval, so one more reading is taken; if it matches too, frame_rate
  // keeps the 0 set at open and the open still succeeds.
  if (next == first) {
    r = File_GetPCR(p->file, 0, &pid, &next);
    if (r != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "File_GetFileProperty fail, File_GetPCR Get next frame pcr fail");
      return r;
    }
  }
  if (next == first) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "File_GetFileProperty fail, NextNextPCR - FirstPCR = 0");
  } else if (next > first) {
    // A gap over 1000 ms yields 1000/ms = 0, and a gap under 1 ms is caught by the ms check, so
    // frame_rate can be 0 here as well.
    const uint64_t ms = (next - first) / 90;
    p->frame_rate = ms ? uint32_t(1000 / ms) : 0;
  }
  r = File_GetPCR(p->file, 1, &pid, &last);
  if (r != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "File_GetFileProperty fail, File_GetPCR Get last frame pcr fail");
    return r;
  }
  PLAYER_LOG(PLAYER_LOG_DEBUG, "pid(0x%x), last pcr(%llu)", pid, static_cast<unsigned long long>(last));
  // The length bounds the bisection in File_SeekByPCR; the rewind afterwards puts reading back at
  // the first packet for the first frame.
  if (fseeko(p->file, 0, SEEK_END) != 0) return FILE_ERR_GENERIC;
  p->file_length = ftello(p->file);
  if (p->file_length <= 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "File_GetFileProperty fail, File Len is Zero");
    return FILE_ERR_GENERIC;
  }
  rewind(p->file);
  p->pcr_base = first;
  p->duration = last > first ? uint32_t((last - first) / 90000) : 0;
  p->pcr_pid = pid;
  return 0;
}

// Gathers consecutive packets into packet_buf until one marks the end of a frame, then lets the TS
// demux assemble the frame into frame_buf (shared with it through pucFrameBuf at open). In fast
// mode a finished run whose first packet is not a PAT is thrown away and gathering restarts, so
// only runs beginning with a PAT reach the demux.
uint32_t ts_read_frame(FILE_PARSER_S* p, FILE_FRAME_S* out, uint32_t ctrl) {
  p->gathered = 0;
  bool skipped = false;
  for (;;) {
    // Checked before each read so packet_buf never takes more than FILE_BUFFER_SIZE bytes; the
    // packets already consumed are not re-read, so the next call starts in the middle of the
    // dropped run.
    if (p->gathered + kPkt > FILE_BUFFER_SIZE) {
      // A run longer than the buffer is no frame of ours: drop it.
      PLAYER_LOG(PLAYER_LOG_ERROR, "parser failed,error = %lu", static_cast<unsigned long>(TS_ERR_NO_FRAME));
      p->ts->iFrameStarted = 0;
      return TS_ERR_NO_FRAME;
    }
    unsigned char* pkt = p->packet_buf + p->gathered;
    uint32_t r = read_packet(p->file, pkt);
    if (r != 0) return r;
    // A packet without the sync byte ends the call with FILE_ERR_GENERIC; the file position has
    // already moved past that packet.
    if (!TS_IsSyncByte(pkt)) return FILE_ERR_GENERIC;
    p->gathered += kPkt;
    if (!TS_IsFrameEnd(pkt)) continue;
    if (ctrl == FILE_CTRL_FAST && !TS_IsPATPacket(p->packet_buf)) {
      p->gathered = 0;
      skipped = true;
      continue;
    }
    break;
  }
  // Runs skipped on purpose are no lost packets: start the count afresh.
  if (skipped) clear_continuity(p->ts);
  // Length, type and attribute come from the demux state; the timestamp is the last PCR the demux
  // saw, not a time carried by the frame itself.
  uint32_t r = TS_ParsePackets(p->packet_buf, p->gathered, p->ts);
  if (r == 0) {
    out->data = p->frame_buf;
    out->length = p->ts->ulFrameLen;
    out->frame_type = p->ts->ulFrameType;
    out->frame_attr = uint32_t(p->ts->iFrameAttr);
    out->timestamp = p->ts->ullLastPcr;
  } else if (r == TS_ERR_UNKNOWN_PID) {
    PLAYER_LOG(PLAYER_LOG_DEBUG, "unknown stream type");
  } else {
    PLAYER_LOG(PLAYER_LOG_ERROR, "parser failed,error = %lu", static_cast<unsigned long>(r));
  }
  return r;
}

// Frees everything the open may have set and closes the file, then zeroes the record so file, mp4,
// ts and the buffers all read as absent; File_CreateFileParser zeroes the record first so this can
// run on a half-built one.
void release(FILE_PARSER_S* p) {
  MP4_DestroyMp4Parser(p->mp4);
  std::free(p->frame_buf);
  std::free(p->packet_buf);
  std::free(p->ts);
  if (p->file) std::fclose(p->file);
  std::memset(p, 0, sizeof *p);
}

}  // namespace

extern "C" {

// Opens the file, allocates the frame buffer, then tries MP4 first and TS second; anything else is
// FILE_ERR_FORMAT. Each failure after the open releases the record, leaving file NULL. File
// properties are read last, so a TS file without any PCR fails the open.
uint32_t File_CreateFileParser(const char* path, FILE_PARSER_S* p) {
  if (!p) return FILE_ERR_PARAM;
  std::memset(p, 0, sizeof *p);
  uint32_t err = 0;
  p->file = WQP_FileOpen(path, "rb", &err);
  if (!p->file) {
    PLAYER_LOG(PLAYER_LOG_WARN, "File_CreateFileParser fail, fopen fail, error(%u)", err);
    return FILE_ERR_OPEN;
  }
  p->frame_buf = static_cast<unsigned char*>(std::malloc(FILE_BUFFER_SIZE));
  if (!p->frame_buf) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "File_CreateFileParser fail, WQP_MALLOC[%d] failed", int(FILE_BUFFER_SIZE));
    release(p);
    return FILE_ERR_NOMEM;
  }
  if (MP4_IsMp4File(p->file)) {
    p->mp4 = MP4_CreateMp4Parser(p->file);
    if (!p->mp4) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "File_CreateFileParser fail, MP4_CreateMp4Parser fail");
      release(p);
      return FILE_ERR_PARAM;
    }
  } else if (TS_IsTsFile(p->file)) {
    p->packet_buf = static_cast<unsigned char*>(std::malloc(FILE_BUFFER_SIZE));
    p->ts = static_cast<TS_PARSE_INFO_S*>(std::calloc(1, sizeof(TS_PARSE_INFO_S)));
    if (!p->packet_buf || !p->ts) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "File_CreateFileParser fail, WQP_MALLOC[%d] failed", int(FILE_BUFFER_SIZE));
      release(p);
      return FILE_ERR_NOMEM;
    }
    // The demux writes assembled frames straight into frame_buf, the buffer File_ReadOneFrame
    // hands out, so a frame's data is only valid until the next read.
    p->ts->pucFrameBuf = p->frame_buf;
    p->ts->ulFrameBufSize = FILE_BUFFER_SIZE;
  } else {
    release(p);
    return FILE_ERR_FORMAT;
  }
  uint32_t r = File_GetFileProperty(p);
  if (r != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "File_CreateFileParser fail, File_GetFileProperty");
    release(p);
    return r;
  }
  return 0;
}

void File_DestroyFileParser(FILE_PARSER_S* p) {
  if (p) release(p);
}

// Dispatches on which parser the open created; MP4 has no PCR, so pcr_base is 0 and its play time
// counts from zero.
uint32_t File_GetFileProperty(FILE_PARSER_S* p) {
  if (!p || !p->file) return FILE_ERR_PARAM;
  if (p->mp4) {
    MP4_FILE_INFO_S info{};
    uint32_t r = MP4_GetMp4Info(p->mp4, &info);
    if (r != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "File_GetFileProperty fail, MP4_GetMp4Info fail, error(%u)", r);
      return r;
    }
    p->pcr_base = 0;
    p->duration = info.duration;
    p->frame_rate = info.frame_rate;
    return 0;
  }
  if (p->ts) return ts_property(p);
  return FILE_ERR_PARAM;
}

// Maps the play port's control values: 0, 2 and 3 ask the MP4 parser for video, 4 (FILE_CTRL_FAST)
// for key frames, anything else, including FILE_CTRL_NORMAL, for any frame.
uint32_t File_MapFrameCtrl(uint32_t ctrl) {
  switch (ctrl) {
    case 0:
    case 2:
    case 3: return MP4_REQ_VIDEO;
    case 4: return MP4_REQ_KEY;
    default: return MP4_REQ_ANY;
  }
}

// MP4 frames are copied by the MP4 parser into frame_buf with FILE_BUFFER_SIZE as the limit; TS
// frames come from ts_read_frame. Either way out->data points at frame_buf and is overwritten by
// the next call.
uint32_t File_ReadOneFrame(FILE_PARSER_S* p, FILE_FRAME_S* out, uint32_t ctrl) {
  if (!p || !out || !p->file || !p->frame_buf) return FILE_ERR_PARAM;
  if (p->mp4) {
    MP4_FRAME_DATA_S fr{};
    fr.data = p->frame_buf;
    fr.capacity = FILE_BUFFER_SIZE;
    uint32_t r = MP4_GetOneFrameData(p->file, p->mp4, File_MapFrameCtrl(ctrl), &fr);
    if (r != 0) {
      // The end of the file is no failure; the parser has said so already.
      if (r != MP4_ERR_FILE_END) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "File_ReadOneFrame fail, MP4_GetOneFrameData fail, error(%u)", r);
      }
      return r;
    }
    out->data = p->frame_buf;
    out->length = fr.length;
    out->frame_type = fr.frame_type;
    out->frame_attr = fr.frame_attr;
    out->timestamp = fr.timestamp;
    return 0;
  }
  if (p->ts && p->packet_buf) return ts_read_frame(p, out, ctrl);
  return FILE_ERR_PARAM;
}

// TS: 0 rewinds to the first packet; a time inside the duration becomes the PCR target pcr_base +
// seconds*90000 (e.g. 900000 + 30*90000 = 3600000) for File_SeekByPCR; a time at or past the
// duration returns 0 and leaves position and demux state untouched.
uint32_t File_SetPlayTime(FILE_PARSER_S* p, uint32_t seconds) {
  if (!p || !p->file) return FILE_ERR_PARAM;
  if (p->mp4) {
    uint32_t r = MP4_SetPlayTime(p->file, p->mp4, seconds);
    if (r != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "File_SetPlayTime fail, MP4_SetPlayTime fail, error(%u)", r);
    return r;
  }
  if (!p->ts) return FILE_ERR_PARAM;
  uint32_t r = 0;
  if (seconds == 0) {
    rewind(p->file);
  } else if (seconds < p->duration) {
    r = File_SeekByPCR(p, p->pcr_base + uint64_t(seconds) * 90000);
  } else {
    return 0;
  }
  // Runs after a rewind and after any seek attempt, including one that failed.
  clear_continuity(p->ts);
  return r;
}

// TS: the last PCR the demux saw, in whole seconds past pcr_base; e.g. frame 59 at 25 fps is
// 59*3600 = 212400 ticks past the base, 2 s. A PCR at or below pcr_base reports 0.
uint32_t File_GetPlayTime(FILE_PARSER_S* p, uint32_t* seconds) {
  if (!p || !seconds) return FILE_ERR_PARAM;
  if (p->mp4) {
    uint32_t r = MP4_GetCurSampleIndex(p->mp4, seconds);
    if (r != 0) PLAYER_LOG(PLAYER_LOG_ERROR, "File_GetPlayTime fail, MP4_GetPlayTime fail, error(%u)", r);
    return r;
  }
  if (!p->ts) return FILE_ERR_PARAM;
  // Called from the port's API thread while the file thread reads frames.
  const uint64_t last = __atomic_load_n(&p->ts->ullLastPcr, __ATOMIC_RELAXED);
  *seconds = last > p->pcr_base ? uint32_t((last - p->pcr_base) / 90000) : 0;
  return 0;
}

uint32_t File_GetFileTime(FILE_PARSER_S* p, uint32_t* seconds) {
  if (!p || !seconds) return FILE_ERR_PARAM;
  *seconds = p->duration;
  return 0;
}

// Forward mode reads from the current position, so successive calls step through the PCRs, and it
// ends with the read's code at the tail. Backward mode starts at the last whole-packet boundary: a
// 1000-byte file rounds to 940 and reads packets at 752, 564, ... down to 0, returning
// FILE_ERR_END once it passes the start without a PCR.
uint32_t File_GetPCR(FILE* f, uint32_t direction, uint16_t* pid, uint64_t* pcr) {
  if (!f || !pcr) return FILE_ERR_PARAM;
  unsigned char pkt[TS_PACKET_SIZE];
  int64_t pos = 0;
  if (direction == 1) {
    // From the last whole packet backwards (a recording cut off inside a
    // packet still has whole packets before it).
    if (fseeko(f, 0, SEEK_END) != 0) return FILE_ERR_GENERIC;
    const int64_t len = ftello(f);
    pos = (len / kPkt) * kPkt;
  }
  for (;;) {
    if (direction == 1) {
      pos -= kPkt;
      if (pos < 0) return FILE_ERR_END;
      if (!seek_to(f, pos)) return FILE_ERR_GENERIC;
    }
    uint32_t r = read_packet(f, pkt);
    if (r != 0) return r;
    // A packet without sync stops the scan with FILE_ERR_SHORT; there is no resynchronising here.
    if (!TS_IsSyncByte(pkt)) return FILE_ERR_SHORT;
    if (TS_GetPacketPCR(pkt, pid, pcr) == 0) return 0;
  }
}

// Bisects the byte range [low, high] for a packet whose PCR lies just above target. Each round
// reads two packets' worth at the midpoint, finds a sync byte in it, then walks whole packets
// forward to the first one carrying a PCR; that packet's offset is the candidate. A PCR above the
// target by at most kPcrTolerance (2 s) ends the search; otherwise the bound on that side moves to
// the candidate.
uint32_t File_SearchPCROffset(FILE* f, uint32_t depth, int64_t low, int64_t high, unsigned char* buffer,
                              uint64_t target, int64_t* offset) {
  if (!f || !buffer || !offset || low < 0 || high < low) return FILE_ERR_PARAM;
  int64_t candidate = low;
  for (; depth < kMaxBisectDepth; ++depth) {
    const int64_t mid = low + (high - low) / 2;
    uint32_t len = 2 * kPkt;
    if (!seek_to(f, mid)) return FILE_ERR_GENERIC;
    uint32_t r = WQP_FileRead(f, buffer, &len);
    if (r != 0) return r;
    uint32_t sync = 0;
    if (len < 2 * kPkt || TS_FindSync(buffer, len, &sync) != 0) return FILE_ERR_GENERIC;
    int64_t pos = mid + sync;
    if (!seek_to(f, pos)) return FILE_ERR_GENERIC;
    uint64_t pcr = 0;
    for (;;) {
      r = read_packet(f, buffer);
      if (r != 0) return r;
      if (!TS_IsSyncByte(buffer)) return FILE_ERR_SHORT;
      if (TS_GetPacketPCR(buffer, nullptr, &pcr) == 0) break;
      pos += kPkt;
    }
    candidate = pos;
    if (pcr > target && pcr - target <= kPcrTolerance) break;
    const int64_t old_low = low, old_high = high;
    if (pcr > target) high = candidate;
    else low = candidate;
    if (low == old_low && high == old_high) break;  // no progress: this is as close as it gets
  }
  *offset = candidate;
  return 0;
}

// Uses packet_buf as scratch. From the bisection's offset it reads forward packet by packet,
// skipping packets without sync, and seeks back to the start of the first PAT packet so the next
// read begins a run there; reaching the end without one returns the read's code.
uint32_t File_SeekByPCR(FILE_PARSER_S* p, uint64_t target) {
  if (!p || !p->file || !p->packet_buf) return FILE_ERR_PARAM;
  int64_t off = 0;
  uint32_t r = File_SearchPCROffset(p->file, 1, 0, p->file_length, p->packet_buf, target, &off);
  if (r != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "get offset failed");
    return r;
  }
  if (!seek_to(p->file, off)) return FILE_ERR_GENERIC;
  for (int64_t pos = off;; pos += kPkt) {
    r = read_packet(p->file, p->packet_buf);
    if (r != 0) return r;
    if (TS_IsSyncByte(p->packet_buf) && TS_IsPATPacket(p->packet_buf)) {
      return seek_to(p->file, pos) ? 0 : FILE_ERR_GENERIC;
    }
  }
}

// Only "rb" and "wb" pass; a bad mode or empty path sets error 2. Any failed "rb" open reports
// FILE_ERR_NOT_FOUND whatever the cause. A failed "wb" open creates the missing folders and tries
// once more, setting error 1 if that fails. error may be NULL; a local then takes the code.
FILE* WQP_FileOpen(const char* path, const char* mode, uint32_t* error) {
  uint32_t dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  if (!mode || (std::strcmp(mode, "wb") != 0 && std::strcmp(mode, "rb") != 0)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_FileOpen fail, func not support type:%s", mode ? mode : "(null)");
    *error = 2;
    return nullptr;
  }
  if (!path || !*path) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_FileOpen fail, File name is empty");
    *error = 2;
    return nullptr;
  }
  FILE* f = std::fopen(path, mode);
  if (f) return f;
  if (mode[0] == 'r') {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_FileOpen fail, File not find");
    *error = FILE_ERR_NOT_FOUND;
    return nullptr;
  }
  uint32_t r = WQP_CreateDir(path);
  if (r != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_FileOpen fail, WQP_CreateDir fail, error(%u)", r);
    *error = r;
    return nullptr;
  }
  f = std::fopen(path, mode);
  if (!f) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_FileOpen fail, fopen fail, systemerror(%d)", -1);
    *error = 1;
  }
  return f;
}

// A partial read still returns 0 with the smaller count in *length; callers needing a full block
// (read_packet, the bisection) compare it themselves. Only a read of zero bytes gives
// FILE_ERR_END.
uint32_t WQP_FileRead(FILE* f, unsigned char* buffer, uint32_t* length) {
  if (!f || !buffer || !length || *length == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_FileRead fail, input param is invalid");
    return FILE_ERR_PARAM;
  }
  const size_t n = std::fread(buffer, 1, *length, f);
  *length = uint32_t(n);
  if (n == 0) {
    PLAYER_LOG(PLAYER_LOG_INFO, "WQP_FileRead info, File read end");
    return FILE_ERR_END;
  }
  return 0;
}

namespace {
// Creates dir with mode 0775, narrowed by the process umask; an existing folder counts as success.
// On ENOENT it first creates the parent, cut at the last '/', then retries once. Recursion stops
// past depth 64 or at a path with no parent ("x" or "/x").
uint32_t make_dir(const std::string& dir, int depth) {
  if (dir.empty()) return 1;
  if (::mkdir(dir.c_str(), 0775) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT || depth > 64) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_CreateDir fail, _mkdir fail");
    return 1;
  }
  const size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_CreateDir fail, _mkdir fail");
    return 1;
  }
  uint32_t r = make_dir(dir.substr(0, slash), depth + 1);
  if (r != 0) return r;
  if (::mkdir(dir.c_str(), 0775) == 0 || errno == EEXIST) return 0;
  PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_CreateDir fail, _mkdir fail");
  return 1;
}
}  // namespace

// Works on the folder part of a file path, cut at the last '/': "a/b/c/rec.ts" creates a, a/b and
// a/b/c as needed. At most 256 characters of the path are used. A path with no '/' fails with 1;
// one whose only '/' is the first character names the root and succeeds.
uint32_t WQP_CreateDir(const char* file_path) {
  if (!file_path || !*file_path) return 2;
  std::string copy(file_path, strnlen(file_path, 256));
  const size_t slash = copy.find_last_of('/');
  if (slash == std::string::npos) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "WQP_CreateDir fail, not find '\\'");
    return 1;
  }
  if (slash == 0) return 0;  // the root folder
  return make_dir(copy.substr(0, slash), 0);
}

}  // extern "C"
