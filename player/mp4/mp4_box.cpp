// MP4 box reader. The moov box is read into memory and parsed with a cursor
// that never leaves the box it is in; mdat is only located.
#include <sys/types.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "player/mp4/mp4_box.h"

namespace {

// Largest moov read into memory; a larger one is treated as corrupt.
constexpr uint64_t kMaxMoovBytes = 256ull * 1024 * 1024;

// Packs four characters big-endian into one word, first character in the top byte: "ftyp" gives
// 0x66747970. Being constexpr, it can serve as a case label in the switch of MP4_ReadStbl.
constexpr uint32_t fourcc(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

std::string type_text(uint32_t t) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    char c = char((t >> (24 - 8 * i)) & 0xFF);
    // Any byte outside printable ASCII shows as '?', so a damaged type never sends control bytes
    // to the dump.
    s[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

// The format attribute lets GCC and Clang check the variadic arguments against fmt, with fmt as
// argument 2 and the values from argument 3.
void dump(int depth, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void dump(int depth, const char* fmt, ...) {
  for (int i = 0; i < depth; ++i) std::fputc('\t', stdout);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
}

// Bounded big-endian reader over one box's bytes.
struct Cursor {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool ok = true;

  // A failure is sticky: once ok is false, every later read returns 0 and advances nothing. pos
  // never exceeds n, so n - pos cannot wrap. With n=10, pos=8 and k=4, 2 < 4 fails.
  bool need(size_t k) {
    if (!ok || n - pos < k) {
      ok = false;
      return false;
    }
    return true;
  }
  // Reports 0 after a failed read, which ends every next_child loop over this cursor.
  size_t left() const { return ok ? n - pos : 0; }
  uint8_t u8() { return need(1) ? p[pos++] : 0; }
  uint16_t u16() {
    if (!need(2)) return 0;
    uint16_t v = uint16_t(p[pos] << 8 | p[pos + 1]);
    pos += 2;
    return v;
  }
  uint32_t u24() {
    if (!need(3)) return 0;
    uint32_t v = uint32_t(p[pos]) << 16 | uint32_t(p[pos + 1]) << 8 | p[pos + 2];
    pos += 3;
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = uint32_t(p[pos]) << 24 | uint32_t(p[pos + 1]) << 16 | uint32_t(p[pos + 2]) << 8 | p[pos + 3];
    pos += 4;
    return v;
  }
  uint64_t u64() {
    uint64_t hi = u32();
    // The high word is read in its own statement, so the two reads happen in file order whatever
    // order the operands of | are evaluated in.
    return hi << 32 | u32();
  }
  void skip(size_t k) {
    if (need(k)) pos += k;
  }
  // A child cursor over the next k bytes (empty and not ok when they are missing).
  Cursor sub(size_t k) {
    // The parent is marked failed as well, so its child loop stops at the missing bytes.
    if (!need(k)) return Cursor{p, 0, 0, false};
    Cursor c{p + pos, k};
    pos += k;
    return c;
  }
};

struct BoxHeader {
  uint32_t type = 0;
  size_t body = 0;  // body bytes
};

// Reads the next child header; false when the children end or the size does
// not fit (which marks the file corrupt).
bool next_child(Cursor& c, BoxHeader* h, Mp4info* info) {
  // An empty remainder is the normal end of the children and does not mark corruption.
  if (c.left() == 0) return false;
  if (c.left() < 8) {
    info->corrupt = true;
    return false;
  }
  // Held in 64 bits so a 64-bit size read below needs no separate variable.
  uint64_t size = c.u32();
  h->type = c.u32();
  size_t header = 8;
  if (size == 1) {
    if (c.left() < 8) {
      info->corrupt = true;
      return false;
    }
    size = c.u64();
    header = 16;
  } else if (size == 0) {
    // The 8 header bytes are already consumed, so adding them back makes the body exactly the
    // remaining bytes.
    size = c.left() + 8;  // runs to the end of the parent
  }
  // The claimed size must be large enough for its own header and no larger than what the parent
  // has left. With size 20, header 8 and left 10, the 12 body bytes exceed 10, so the file is
  // marked corrupt.
  if (size < header || size - header > c.left()) {
    info->corrupt = true;
    return false;
  }
  h->body = size_t(size - header);
  return true;
}

// Reads the version byte and 24-bit flags that open a full box. A null pointer discards that
// value, but the bytes are still consumed.
void full_box(Cursor& c, uint8_t* version, uint32_t* flags) {
  uint8_t v = c.u8();
  uint32_t f = c.u24();
  if (version) *version = v;
  if (flags) *flags = f;
}

// The cursor is taken by value. The caller has already moved past this box with sub, so reads here
// never disturb the sibling walk.
void read_mvhd(Cursor c, Mp4info* info) {
  MP4_MVHD_S& m = info->mvhd;
  full_box(c, &m.version, &m.flags);
  if (m.version == 1) {  // 64-bit times: keep the low words of times, scale the duration
    c.u64();
    c.u64();
    m.timescale = c.u32();
    uint64_t d = c.u64();
    // Version 1 durations wider than 32 bits are clamped to UINT32_MAX rather than truncated.
    m.duration = d > UINT32_MAX ? UINT32_MAX : uint32_t(d);
  } else {
    m.creation_time = c.u32();
    m.modification_time = c.u32();
    m.timescale = c.u32();
    m.duration = c.u32();
  }
  m.rate = c.u32();
  m.volume = c.u16();
  c.skip(10);
  for (auto& w : m.matrix) w = c.u32();
  c.skip(24);
  m.next_track_id = c.u32();
  dump(1, "+mvhd\n");
  dump(2, "timescale: %u\n", m.timescale);
  dump(2, "duration: %u\n", m.duration);
}

void read_tkhd(Cursor c, MP4_TRACK_S* t) {
  full_box(c, &t->tk_version, &t->tk_flags);
  if (t->tk_version == 1) {
    c.u64();
    c.u64();
    t->track_id = c.u32();
    c.u32();
    uint64_t d = c.u64();
    t->tk_duration = d > UINT32_MAX ? UINT32_MAX : uint32_t(d);
  } else {
    t->tk_creation = c.u32();
    t->tk_modification = c.u32();
    t->track_id = c.u32();
    c.u32();
    t->tk_duration = c.u32();
  }
  // Skips 8 reserved bytes between the duration and layer.
  c.skip(8);
  t->layer = c.u16();
  t->alternate_group = c.u16();
  t->tk_volume = c.u16();
  c.u16();
  for (auto& w : t->tk_matrix) w = c.u32();
  t->width = c.u32();
  t->height = c.u32();
  dump(2, "+tkhd\n");
  dump(3, "track id: %u\n", t->track_id);
}

void read_mdhd(Cursor c, MP4_TRACK_S* t) {
  uint8_t version = 0;
  full_box(c, &version, nullptr);
  if (version == 1) {
    c.u64();
    c.u64();
    t->timescale = c.u32();
    uint64_t d = c.u64();
    t->duration = d > UINT32_MAX ? UINT32_MAX : uint32_t(d);
  } else {
    t->md_creation = c.u32();
    t->md_modification = c.u32();
    t->timescale = c.u32();
    t->duration = c.u32();
  }
  t->language = c.u16();
  dump(3, "+mdhd\n");
  dump(4, "timescale: %u\n", t->timescale);
  dump(4, "duration: %u\n", t->duration);
}

void read_hdlr(Cursor c, MP4_TRACK_S* t) {
  full_box(c, nullptr, nullptr);
  c.u32();
  uint32_t type = c.u32();
  // The handler type is stored only when both words were read, keeping handler_type NUL-terminated
  // or left empty.
  if (c.ok) {
    for (int i = 0; i < 4; ++i) t->handler_type[i] = char((type >> (24 - 8 * i)) & 0xFF);
    t->handler_type[4] = 0;
  }
  c.skip(12);
  if (c.ok) {
    size_t k = 0;
    while (c.pos + k < c.n && c.p[c.pos + k] != 0) ++k;
    t->handler_name.assign(reinterpret_cast<const char*>(c.p + c.pos), k);
  }
  dump(3, "+hdlr\n");
  dump(4, "handler type: %s\n", t->handler_type);
}

// Parameter-set list: count entries of a 16-bit length and the bytes.
bool read_ps_list(Cursor& c, unsigned count, std::vector<std::vector<uint8_t>>* out) {
  for (unsigned i = 0; i < count; ++i) {
    uint16_t len = c.u16();
    // A length larger than the remaining bytes fails the cursor and ends the list.
    if (!c.need(len)) return false;
    // An empty entry is no parameter set; kept, it would put a bare start
    // code in front of every key frame.
    if (len > 0) out->emplace_back(c.p + c.pos, c.p + c.pos + len);
    c.pos += len;
  }
  return c.ok;
}

void MP4_ReadAvcC(Cursor c, MP4_CODEC_CONFIG_S* cfg) {
  cfg->version = c.u8();
  cfg->profile = c.u8();
  cfg->compatibility = c.u8();
  cfg->level = c.u8();
  // The low two bits hold the length size minus one. A byte of 0xFF gives 3 + 1 = 4, so the result
  // is always 1 to 4.
  cfg->nal_length_size = uint8_t((c.u8() & 0x03) + 1);
  // Only the low five bits count SPS entries, at most 31.
  unsigned nsps = c.u8() & 0x1F;
  if (!read_ps_list(c, nsps, &cfg->sps)) return;
  unsigned npps = c.u8();
  if (!read_ps_list(c, npps, &cfg->pps)) return;
  // present is set only when every read succeeded. After an early return it stays false, though
  // sets read before the failure remain in the lists.
  cfg->present = c.ok;
}

void MP4_ReadHvcC(Cursor c, MP4_CODEC_CONFIG_S* cfg) {
  cfg->version = c.u8();
  uint8_t b = c.u8();
  // Only the low five bits of this byte are kept as the profile.
  cfg->profile = b & 0x1F;
  c.skip(4 + 6);  // compatibility flags, constraint flags
  cfg->level = c.u8();
  c.skip(2 + 1 + 1 + 1 + 1 + 2);  // segmentation, parallelism, chroma, depths, frame rate
  cfg->nal_length_size = uint8_t((c.u8() & 0x03) + 1);
  unsigned arrays = c.u8();
  for (unsigned a = 0; a < arrays && c.ok; ++a) {
    // The NAL unit type is the low six bits of the array header byte.
    int type = c.u8() & 0x3F;
    unsigned n = c.u16();
    std::vector<std::vector<uint8_t>> sink;
    // Types 32, 33 and 34 are the HEVC VPS, SPS and PPS. Any other array is still parsed, to stay
    // aligned, and then discarded with the local sink.
    auto* list = type == 32 ? &cfg->vps : type == 33 ? &cfg->sps : type == 34 ? &cfg->pps : &sink;
    if (!read_ps_list(c, n, list)) return;
  }
  cfg->present = c.ok;
}

void MP4_ReadStsd(Cursor c, MP4_TRACK_S* t) {
  full_box(c, nullptr, nullptr);
  uint32_t count = c.u32();
  dump(5, "+stsd\n");
  dump(6, "number of entries: %u\n", count);
  // Each entry takes at least 8 bytes.
  if (!c.ok || count > c.left() / 8) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = c.u32();
    uint32_t format = c.u32();
    // The entry size includes its 8-byte header. Below 8 or beyond the remaining bytes, the
    // remaining entries are dropped.
    if (!c.ok || size < 8 || size - 8 > c.left()) return;
    // The parent moves past the whole entry here, so the next entry starts at its own offset
    // however much of this one is parsed.
    Cursor e = c.sub(size - 8);
    MP4_SAMPLE_ENTRY_S entry;
    entry.size = size;
    std::memcpy(entry.format, type_text(format).c_str(), 4);
    const bool avc = format == fourcc("avc1") || format == fourcc("avc3");
    const bool hevc = format == fourcc("hev1") || format == fourcc("hvc1");
    if (avc || hevc) {
      entry.visual = true;
      e.skip(6);
      entry.data_reference_index = e.u16();
      e.skip(2 + 2 + 12);
      entry.width = e.u16();
      entry.height = e.u16();
      entry.horiz_res = e.u32();
      entry.vert_res = e.u32();
      e.u32();
      entry.frame_count = e.u16();
      // The compressor name is a fixed 32-byte field whose first byte gives the length. The length
      // is clamped to 31 so the copy stays inside the field.
      if (e.need(32)) {
        uint8_t n = e.p[e.pos];
        if (n > 31) n = 31;
        entry.compressor.assign(reinterpret_cast<const char*>(e.p + e.pos + 1), n);
        e.pos += 32;
      }
      entry.depth = e.u16();
      e.u16();
      BoxHeader h;
      // A child box that does not fit marks only this local info, so the file's corrupt flag is
      // untouched.
      Mp4info scratch_info;  // corruption inside an entry only loses the configuration
      while (e.ok && next_child(e, &h, &scratch_info)) {
        Cursor body = e.sub(h.body);
        if (avc && h.type == fourcc("avcC")) MP4_ReadAvcC(body, &entry.config);
        if (hevc && h.type == fourcc("hvcC")) MP4_ReadHvcC(body, &entry.config);
      }
    }
    // Formats other than avc1, avc3, hev1 and hvc1 are still stored, with only their size and
    // format filled in.
    t->entries.push_back(std::move(entry));
  }
}

void read_stts(Cursor c, MP4_TRACK_S* t) {
  full_box(c, nullptr, nullptr);
  uint32_t count = c.u32();
  dump(5, "+stts\n");
  dump(6, "number of entries: %u\n", count);
  // Each stts entry is two 32-bit words, 8 bytes.
  if (!c.ok || count > c.left() / 8) return;
  t->stts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = c.u32();
    // The count is read in its own statement because the evaluation order of the two constructor
    // arguments is unspecified.
    t->stts.emplace_back(n, c.u32());
  }
}

void read_stss(Cursor c, MP4_TRACK_S* t) {
  full_box(c, nullptr, nullptr);
  uint32_t count = c.u32();
  dump(5, "+stss\n");
  dump(6, "number of entries: %u\n", count);
  // Set before the count check, so a box whose table is rejected still reports has_stss with an
  // empty list.
  t->has_stss = true;
  if (!c.ok || count > c.left() / 4) return;
  t->stss.reserve(count);
  for (uint32_t i = 0; i < count; ++i) t->stss.push_back(c.u32());
}

void read_stsc(Cursor c, MP4_TRACK_S* t) {
  full_box(c, nullptr, nullptr);
  uint32_t count = c.u32();
  dump(5, "+stsc\n");
  dump(6, "number of entries: %u\n", count);
  if (!c.ok || count > c.left() / 12) return;
  t->stsc.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    MP4_STSC_ENTRY_S e;
    e.first_chunk = c.u32();
    e.samples_per_chunk = c.u32();
    e.description_index = c.u32();
    t->stsc.push_back(e);
  }
}

// A size box that does not fit leaves the track's sizes as they were; one
// that fits replaces them, so a sample count never outruns its size list.
void read_stsz(Cursor c, MP4_TRACK_S* t) {
  full_box(c, nullptr, nullptr);
  const uint32_t constant_size = c.u32();
  uint32_t count = c.u32();
  dump(5, "+stsz\n");
  dump(6, "number of entries: %u\n", count);
  // With a constant size there is no per-sample table, so the count is not checked against the
  // bytes left.
  if (!c.ok || (constant_size == 0 && count > c.left() / 4)) return;
  t->constant_size = constant_size;
  t->sample_count = count;
  t->sizes.clear();
  // With a constant size, sizes stays empty and sample_count alone gives the number of samples.
  if (constant_size != 0) return;
  t->sizes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) t->sizes.push_back(c.u32());
}

// Compact sample sizes: 4, 8 or 16 bits per entry.
void read_stz2(Cursor c, MP4_TRACK_S* t) {
  full_box(c, nullptr, nullptr);
  c.u24();
  unsigned bits = c.u8();
  uint32_t count = c.u32();
  dump(5, "+stz2\n");
  dump(6, "number of entries: %u\n", count);
  if (!c.ok || (bits != 4 && bits != 8 && bits != 16)) return;
  // The packed table must fit in the box. For example, 5 entries of 4 bits need 20 bits, and 3
  // bytes (24 bits) are enough.
  if (uint64_t(count) * bits > uint64_t(c.left()) * 8) return;
  t->constant_size = 0;
  t->sample_count = count;
  t->sizes.clear();
  t->sizes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (bits == 16) {
      t->sizes.push_back(c.u16());
    } else if (bits == 8) {
      t->sizes.push_back(c.u8());
    } else {
      // Two 4-bit entries share a byte, high nibble first: i=0 takes the high nibble and i=1 the
      // low nibble of the same byte.
      uint8_t b = c.p[c.pos + i / 2];
      t->sizes.push_back(i % 2 == 0 ? b >> 4 : b & 0x0F);
    }
  }
}

void read_stco(Cursor c, MP4_TRACK_S* t, bool wide) {
  full_box(c, nullptr, nullptr);
  uint32_t count = c.u32();
  dump(5, wide ? "+co64\n" : "+stco\n");
  dump(6, "number of entries: %u\n", count);
  const size_t each = wide ? 8 : 4;
  // Entries are 4 bytes for stco and 8 for co64, and the count is checked against that width.
  if (!c.ok || count > c.left() / each) return;
  t->chunk_offsets.reserve(count);
  for (uint32_t i = 0; i < count; ++i) t->chunk_offsets.push_back(wide ? c.u64() : c.u32());
}

void MP4_ReadStbl(Cursor c, MP4_TRACK_S* t, Mp4info* info) {
  dump(4, "+stbl\n");
  BoxHeader h;
  // Each child gets its own sub cursor, so a reader that runs short never affects its siblings,
  // and the walk continues after it.
  while (next_child(c, &h, info)) {
    Cursor b = c.sub(h.body);
    switch (h.type) {
      case fourcc("stsd"): MP4_ReadStsd(b, t); break;
      case fourcc("stts"): read_stts(b, t); break;
      case fourcc("stss"): read_stss(b, t); break;
      case fourcc("stsc"): read_stsc(b, t); break;
      case fourcc("stsz"): read_stsz(b, t); break;
      case fourcc("stz2"): read_stz2(b, t); break;
      case fourcc("stco"): read_stco(b, t, false); break;
      case fourcc("co64"): read_stco(b, t, true); break;
      // ctts is accepted silently and not stored.
      case fourcc("ctts"): break;
      default: dump(5, "+%s===============mark undifined\n", type_text(h.type).c_str());
    }
  }
}

void MP4_ReadMinf(Cursor c, MP4_TRACK_S* t, Mp4info* info) {
  dump(3, "+minf\n");
  BoxHeader h;
  while (next_child(c, &h, info)) {
    Cursor b = c.sub(h.body);
    if (h.type == fourcc("vmhd")) {
      full_box(b, nullptr, nullptr);
      t->graphics_mode = b.u16();
      dump(4, "+vmhd\n");
    } else if (h.type == fourcc("smhd")) {
      full_box(b, nullptr, nullptr);
      t->balance = b.u16();
      dump(4, "+smhd\n");
    } else if (h.type == fourcc("stbl")) {
      MP4_ReadStbl(b, t, info);
    } else {
      dump(4, "+%s\n", type_text(h.type).c_str());
    }
  }
}

void MP4_ReadMdia(Cursor c, MP4_TRACK_S* t, Mp4info* info) {
  dump(2, "+mdia\n");
  BoxHeader h;
  while (next_child(c, &h, info)) {
    Cursor b = c.sub(h.body);
    if (h.type == fourcc("mdhd")) read_mdhd(b, t);
    else if (h.type == fourcc("hdlr")) read_hdlr(b, t);
    else if (h.type == fourcc("minf")) MP4_ReadMinf(b, t, info);
    else dump(3, "+%s\n", type_text(h.type).c_str());
  }
}

// The track is built locally and appended even when some children were missing or failed to parse.
void MP4_ReadTrak(Cursor c, Mp4info* info) {
  dump(1, "+trak\n");
  MP4_TRACK_S t;
  BoxHeader h;
  while (next_child(c, &h, info)) {
    Cursor b = c.sub(h.body);
    if (h.type == fourcc("tkhd")) read_tkhd(b, &t);
    else if (h.type == fourcc("mdia")) MP4_ReadMdia(b, &t, info);
    else dump(2, "+%s\n", type_text(h.type).c_str());
  }
  info->tracks.push_back(std::move(t));
}

void MP4_ReadMoov(Cursor c, Mp4info* info) {
  dump(0, "+moov\n");
  BoxHeader h;
  while (next_child(c, &h, info)) {
    Cursor b = c.sub(h.body);
    if (h.type == fourcc("mvhd")) read_mvhd(b, info);
    else if (h.type == fourcc("trak")) MP4_ReadTrak(b, info);
    else dump(1, "+%s\n", type_text(h.type).c_str());
  }
}

bool read_at(FILE* f, uint64_t pos, void* buf, size_t n) {
  // An offset beyond off_t range cannot be passed to fseeko and is treated as a failed read.
  if (pos > uint64_t(std::numeric_limits<off_t>::max())) return false;
  if (fseeko(f, off_t(pos), SEEK_SET) != 0) return false;
  // A short read counts as a failure, so callers never see partly filled buffers.
  return std::fread(buf, 1, n, f) == n;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// Reads the top-level box at `pos`; returns its size (0 ends the walk).
uint64_t MP4_ReadBox(FILE* file, Mp4info* info, uint64_t pos) {
  uint8_t hdr[16];
  // Fewer than 8 bytes left for a header ends the walk without marking corruption.
  if (pos + 8 > info->file_size || !read_at(file, pos, hdr, 8)) return 0;
  uint64_t size = be32(hdr);
  const uint32_t type = be32(hdr + 4);
  uint64_t header = 8;
  if (size == 1) {
    if (pos + 16 > info->file_size || !read_at(file, pos + 8, hdr + 8, 8)) return 0;
    size = uint64_t(be32(hdr + 8)) << 32 | be32(hdr + 12);
    header = 16;
  } else if (size == 0) {
    // A size of 0 claims everything from this box to the end of the file.
    size = info->file_size - pos;  // runs to the end of the file
  }
  if (size < header) {
    info->corrupt = true;
    return 0;
  }
  // A box may not claim more than the file holds; a truncated mdat still
  // indexes what is there (its samples are checked one by one).
  if (size > info->file_size - pos && type != fourcc("mdat")) {
    info->corrupt = true;
    return 0;
  }
  if (type == fourcc("moov")) {
    const uint64_t body = size - header;
    // An oversized moov is marked corrupt, but its size is returned so the walk skips it and can
    // still find later boxes such as mdat.
    if (body > kMaxMoovBytes) {
      info->corrupt = true;
      return size;
    }
    std::vector<uint8_t> buf(body);
    if (!read_at(file, pos + header, buf.data(), buf.size())) {
      info->corrupt = true;
      return 0;
    }
    info->moov_type = type;
    // The recorded size is clamped to 32 bits, while the full size is still returned for the walk.
    info->moov_size = size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
    // Tracks are cleared first, so a later moov replaces the tracks of an earlier one rather than
    // adding to them.
    info->tracks.clear();
    MP4_ReadMoov(Cursor{buf.data(), buf.size()}, info);
  } else if (type == fourcc("ftyp")) {
    uint8_t brand[4];
    // The first 4 body bytes are the major brand. It is printed only when the box holds them and
    // the read succeeds.
    if (size >= header + 4 && read_at(file, pos + header, brand, 4))
      dump(0, "+ftyp %s\n", type_text(be32(brand)).c_str());
  } else if (type == fourcc("mdat")) {
    info->mdat_start = pos + header;
    // The end is clamped to the file, so a truncated mdat indexes only the bytes present.
    info->mdat_end = std::min(pos + size, info->file_size);
    dump(1, "+mdat\n");
    dump(2, "mdat data offset:%llu\n", static_cast<unsigned long long>(info->mdat_start));
  } else if (type == fourcc("free")) {
    dump(0, "+free\n");
  } else {
    dump(0, "%s==mark undifined\n", type_text(type).c_str());
  }
  return size;
}

void MP4_ReadAllBoxes(FILE* file, Mp4info* info) {
  if (fseeko(file, 0, SEEK_END) != 0) return;
  const off_t end = ftello(file);
  // A negative ftello result leaves file_size 0, and the walk below does not run.
  info->file_size = end > 0 ? uint64_t(end) : 0;
  uint64_t pos = 0;
  while (pos < info->file_size) {
    const uint64_t size = MP4_ReadBox(file, info, pos);
    // Stops on a failed box and on a box reaching past the end of the file, such as a truncated
    // mdat, after it has been recorded.
    if (size == 0 || size > info->file_size - pos) break;
    pos += size;
  }
  // Flushes the structure dump written to stdout during the walk.
  std::fflush(stdout);
}

const MP4_TRACK_S* MP4_FindTrak(const Mp4info* info, const char* handler_type) {
  if (!info || !handler_type) return nullptr;
  for (const auto& t : info->tracks)
    if (std::strncmp(t.handler_type, handler_type, 4) == 0) return &t;
  return nullptr;
}
