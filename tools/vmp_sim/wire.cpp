/*
 * Builds, frames, byte-swaps and parses a wire format made of a fixed header followed by
 * type-length-value elements. The header starts with two 0xBC bytes, and the message is
 * little-endian unless header byte 32 is nonzero, which marks the whole message as big-endian.
 * encode writes a Message little-endian and, if asked, converts it with swap_message. frame
 * locates one complete message in a stream buffer, and decode reverses any swap on a copy before
 * splitting out the elements. swap_rules tells swap_message which payload offsets hold 16- and
 * 32-bit numbers, and the file also supplies MD5 and hex helpers.
 */
#include "tools/vmp_sim/wire.h"

#include <array>
#include <cstring>

namespace pelora::vmpsim {

namespace {

// Numeric fields a receiver swaps per element type (offsets into the payload).
struct SwapRule {
  // Element type this rule applies to; find_rule returns the first rule whose type matches.
  uint16_t type;
  // Offsets are counted from the start of the payload, after the 4-byte element header.
  std::vector<uint16_t> u16;
  std::vector<uint16_t> u32;
};

// The table is built once, on first call, by the lambda that initialises this function-local
// static.
const std::vector<SwapRule>& swap_rules() {
  static const std::vector<SwapRule> rules = [] {
    std::vector<SwapRule> r = {
        {1, {0, 20}, {}},
        {2, {24}, {20}},
        {3, {}, {0}},
        {4, {}, {0, 4}},
        {8, {}, {0}},
        {10, {}, {0}},
        {500, {0, 2, 4}, {}},
        {501, {2, 4}, {}},
        {502, {}, {0}},
        {503, {}, {0}},
        {504, {}, {0, 4}},
        {505, {}, {0}},
        {507, {}, {0}},
        {508, {0, 2}, {}},
        {510, {}, {64, 68, 72}},
        {511, {}, {0, 4}},
        {514, {}, {0}},
        {516, {0, 20, 22}, {}},
        {517, {}, {0}},
        {518, {}, {0, 4, 8, 12}},
        {519, {}, {0, 4, 8}},
        {520, {}, {0}},
        {522, {}, {4, 8, 12, 16}},
        {523, {8}, {}},
        {524, {0, 2}, {}},
        {525, {}, {0}},
        {526, {}, {4, 8, 12, 16}},
        {527, {0, 2}, {4, 8, 12}},
        {528, {}, {8, 12, 16}},
        {529, {}, {0}},
        {533, {}, {4, 8, 12, 16}},
        {534, {66}, {}},
        {535, {}, {72}},
        {537, {4, 28}, {24}},
        {538, {4, 28}, {24}},
        {539, {}, {8}},
        {540, {0, 20}, {}},
        {543, {}, {0}},
        {545, {2}, {}},
        {546, {8, 10, 12, 32}, {0}},
        {547, {64, 66}, {}},
        {548, {0, 2}, {}},
        {551, {0, 2, 4, 6, 8}, {}},
        {553, {0, 2}, {}},
        {554, {4, 6, 80}, {0}},
        {558, {}, {0}},
        {559, {0, 2}, {}},  // plus one field in each of 16 entries, below
        {560, {0}, {}},
        {562, {}, {12}},
        {565, {}, {8, 12}},
        {567, {0}, {}},
        {569, {8}, {28, 36}},
        {571, {0, 20}, {}},
        {572, {0, 56}, {68}},
        {575, {76}, {}},
        {577, {0, 24}, {20}},
        {578, {74}, {}},
        {579, {}, {80}},
        {580, {}, {0, 4, 8, 12, 16}},
        {586, {}, {0, 4, 8}},
        {587, {}, {0}},
        {588, {}, {0, 4}},
        {589, {}, {0}},
        {590, {}, {8, 12, 80, 84, 88}},
    };
    // Type 559 also gets 16 repeated 6-byte entries starting at payload offset 4, each with a
    // 16-bit field 2 bytes in: i=0 adds offset 6 and i=15 adds offset 96.
    for (auto& rule : r) {
      if (rule.type == 559) {
        for (uint16_t i = 0; i < 16; ++i) rule.u16.push_back(static_cast<uint16_t>(4 + 6 * i + 2));
      }
    }
    return r;
  }();
  return rules;
}

// Linear search; a null result means swap_message swaps only that element's type and length, not
// its payload.
const SwapRule* find_rule(uint16_t type) {
  for (const auto& r : swap_rules()) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

// Both swaps reverse byte order in place, so applying one twice restores the original bytes.
void swap16(uint8_t* p) { std::swap(p[0], p[1]); }
void swap32(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

// Reads a field in its current on-wire order, before it is swapped: big-endian when big is set,
// little-endian otherwise.
uint16_t read16(const uint8_t* p, bool big) {
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : get_u16(p);
}
uint32_t read32(const uint8_t* p, bool big) {
  return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]) : get_u32(p);
}

}  // namespace

// Returns the first element of type t, or nullptr if there is none.
const Element* Message::find(uint16_t t) const {
  for (const auto& e : elements) {
    if (e.type == t) return &e;
  }
  return nullptr;
}

// Writes little-endian; an offset that would run past the buffer is silently skipped, so callers
// must size the buffer first.
void put_u16(Bytes& b, size_t off, uint16_t v) {
  if (off + 2 > b.size()) return;
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(Bytes& b, size_t off, uint32_t v) {
  if (off + 4 > b.size()) return;
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_u64(Bytes& b, size_t off, uint64_t v) {
  if (off + 8 > b.size()) return;
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The body length is summed before the header is written so the length field at offset 28 is
// final. Each element adds 4 header bytes, so payloads of 3 and 0 bytes give a body of 11.
Bytes encode(const Message& m, bool big_endian) {
  size_t body = 0;
  for (const auto& e : m.elements) body += 4 + e.payload.size();
  Bytes out(kHeaderSize, 0);
  out[0] = 0xBC;
  out[1] = 0xBC;
  out[2] = m.version;
  out[3] = m.kind;
  put_u16(out, 4, m.type);
  put_u16(out, 6, m.result);
  put_u32(out, 8, m.id);
  put_u32(out, 12, m.id_prefix);
  put_u32(out, 16, m.origin);
  put_u32(out, 20, m.spare);
  put_u32(out, 28, static_cast<uint32_t>(body));
  out.reserve(kHeaderSize + body);
  for (const auto& e : m.elements) {
    const size_t at = out.size();
    out.resize(at + 4);
    put_u16(out, at, e.type);
    // The payload length is stored as a 16-bit value.
    put_u16(out, at + 2, static_cast<uint16_t>(e.payload.size()));
    out.insert(out.end(), e.payload.begin(), e.payload.end());
  }
  // The bytes are still little-endian here, so from_foreign is false and element headers are read
  // little-endian. Byte 32 lies outside the swapped header words, so setting the flag afterwards
  // is not undone.
  if (big_endian) {
    swap_message(out.data(), out.size(), false);
    out[32] = 1;
  }
  return out;
}

// Returns a status, the offset of the magic pair (or, when none is found, the count of leading
// bytes that can be discarded), and the full message length when found.
FrameResult frame(const uint8_t* data, size_t n) {
  size_t m = n;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (data[i] == 0xBC && data[i + 1] == 0xBC) {
      m = i;
      break;
    }
  }
  if (m == n) {
    // A lone BC at the very end cannot start a message on its own, but the
    // next read may complete the pair.
    const size_t keep = (n > 0 && data[n - 1] == 0xBC) ? 1 : 0;
    return {Frame::kNeedMore, n - keep, 0};
  }
  // A whole header is needed before the length at 28 and the order flag at 32 can be read.
  if (n - m < kHeaderSize) return {Frame::kNeedMore, m, 0};
  const uint8_t* h = data + m;
  // The length field is read in whatever order byte 32 declares.
  const uint32_t body = read32(h + 28, h[32] != 0);
  if (body > kMaxElementBytes) return {Frame::kTooLong, m, 0};
  const size_t len = kHeaderSize + body;
  if (n - m < len) return {Frame::kNeedMore, m, 0};
  return {Frame::kFound, m, len};
}

// from_foreign true means the data is currently big-endian, so element type and length are read
// big-endian before they are swapped. The header words swap the same way in either direction.
void swap_message(uint8_t* data, size_t n, bool from_foreign) {
  if (n < kHeaderSize) return;
  swap16(data + 4);
  swap16(data + 6);
  // Swaps the six 32-bit header words at offsets 8, 12, 16, 20, 24 and 28, including the body
  // length.
  for (size_t off = 8; off <= 28; off += 4) swap32(data + off);
  size_t off = kHeaderSize;
  while (off + 4 <= n) {
    uint8_t* ie = data + off;
    const uint16_t type = read16(ie, from_foreign);
    const uint16_t len = read16(ie + 2, from_foreign);
    // An element that overruns the buffer ends the walk, and it and any later bytes stay
    // unswapped.
    if (off + 4 + len > n) break;
    swap16(ie);
    swap16(ie + 2);
    if (const SwapRule* r = find_rule(type)) {
      for (uint16_t at : r->u16) {
        // Rule offsets that fall past this element's actual payload length are skipped.
        if (size_t{at} + 2 <= len) swap16(ie + 4 + at);
      }
      for (uint16_t at : r->u32) {
        if (size_t{at} + 4 <= len) swap32(ie + 4 + at);
      }
    }
    off += 4 + size_t{len};
  }
}

// Returns nullopt for a short input, a missing magic pair, a body length that does not match n
// exactly, or an element that overruns. Swapping happens on a copy, so the caller's bytes are
// never changed.
std::optional<Message> decode(const uint8_t* data, size_t n) {
  if (n < kHeaderSize || data[0] != 0xBC || data[1] != 0xBC) return std::nullopt;
  Bytes copy(data, data + n);
  if (copy[32] != 0) {
    swap_message(copy.data(), copy.size(), true);
    copy[32] = 0;
  }
  const uint8_t* h = copy.data();
  Message m;
  m.version = h[2];
  m.kind = h[3];
  m.type = get_u16(h + 4);
  m.result = get_u16(h + 6);
  m.id = get_u32(h + 8);
  m.id_prefix = get_u32(h + 12);
  m.origin = get_u32(h + 16);
  m.spare = get_u32(h + 20);
  const uint32_t body = get_u32(h + 28);
  // n must be exactly one framed message; trailing bytes make decoding fail.
  if (kHeaderSize + size_t{body} != n) return std::nullopt;
  size_t off = kHeaderSize;
  while (off < n) {
    // A leftover of 1 to 3 bytes cannot hold an element header.
    if (off + 4 > n) return std::nullopt;
    const uint16_t type = get_u16(h + off);
    const uint16_t len = get_u16(h + off + 2);
    if (off + 4 + len > n) return std::nullopt;
    m.elements.push_back({type, Bytes(h + off + 4, h + off + 4 + len)});
    off += 4 + size_t{len};
  }
  return m;
}

// --- MD5 (RFC 1321) -------------------------------------------------------

namespace {

// Holds the four running state words; block folds one 64-byte chunk, read as sixteen little-endian
// words, into them.
struct Md5 {
  uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;

  // The shift amounts used here are 4 to 23, so neither shift reaches 32.
  static uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

  void block(const uint8_t* p) {
    static constexpr std::array<int, 64> kS = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                               5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static const std::array<uint32_t, 64> kK = [] {
      std::array<uint32_t, 64> k{};
      // floor(abs(sin(i + 1)) * 2^32), as tabulated in RFC 1321.
      const uint32_t t[64] = {
          0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
          0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
          0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
          0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
          0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
          0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
          0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
          0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
      for (int i = 0; i < 64; ++i) k[i] = t[i];
      return k;
    }();
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = get_u32(p + 4 * i);
    uint32_t A = a, B = b, C = c, D = d;
    // Four rounds of 16 steps, each with its own mixing function f and message-word order g.
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (B & C) | (~B & D);
        g = i;
      } else if (i < 32) {
        f = (D & B) | (~D & C);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = B ^ C ^ D;
        g = (3 * i + 5) % 16;
      } else {
        f = C ^ (B | ~D);
        g = (7 * i) % 16;
      }
      // Rotates the registers: D, C and B move along one place, and B takes the new mixed value.
      const uint32_t tmp = D;
      D = C;
      C = B;
      B = B + rotl(A + f + kK[i] + m[g], kS[i]);
      A = tmp;
    }
    a += A;
    b += B;
    c += C;
    d += D;
  }
};

}  // namespace

std::string md5_hex(std::string_view text) {
  Md5 md;
  Bytes msg(text.begin(), text.end());
  // The bit length is taken before padding is appended.
  const uint64_t bits = uint64_t{msg.size()} * 8;
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  for (size_t off = 0; off < msg.size(); off += 64) md.block(msg.data() + off);
  uint8_t out[16];
  const uint32_t words[4] = {md.a, md.b, md.c, md.d};
  // The digest is a, b, c, d, each written low byte first.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(words[i] >> (8 * j));
  }
  return to_hex(out, 16);
}

// Lowercase, two characters per byte, high nibble first.
std::string to_hex(const uint8_t* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

// Separators are skipped anywhere, even between the two digits of one byte, so "a:b" gives 0xab.
// Empty or separator-only input yields an empty vector.
std::optional<Bytes> from_hex(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char ch : hex) {
    if (ch == ' ' || ch == ':' || ch == '-') continue;
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else return std::nullopt;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  // An odd number of hex digits is rejected.
  if (hi >= 0) return std::nullopt;
  return out;
}

}  // namespace pelora::vmpsim
