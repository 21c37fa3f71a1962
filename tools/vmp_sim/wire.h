// The VMP wire format as the simulated recorder sees it: the 36-byte header,
// elements of {u16 type, u16 length, payload}, framing of a TCP byte stream
// and the byte-order conversion of known numeric fields.
//
// Written on its own from the wire format, not shared with the device SDK, so
// that the recorder and the SDK cannot carry the same mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::vmpsim {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderSize = 36;
// Requests are small; anything larger is treated as a broken peer.
inline constexpr uint32_t kMaxElementBytes = 256 * 1024;

enum Kind : uint8_t { kRequest = 0, kNotify = 1, kReply = 2, kFailedReply = 3 };

enum MsgType : uint16_t {
  kLogin = 0,
  kLogout = 1,
  kKeepAlive = 2,
  kBindNotify = 3,
  kUnbindNotify = 4,
  kExceptionReport = 5,
  kGetEncParam = 6,
  kAlarmReport = 7,
  kStartLive = 100,
  kStopLive = 102,
  kVodQuery = 201,
  kVodOpen = 202,
  kVodPlay = 204,
  kVodClose = 205,
  kVodStatus = 206,
  kSetPreset = 400,
  kPtzCommand = 407,
  kQryChlList = 501,
  kQryChlCap = 506,
  kGetStreamInfo = 706,
  kSetStreamInfo = 707,
  kActionOutput = 1004,
  kGetOutputStatus = 1005,
  kQryLog = 1602,
};

struct Element {
  uint16_t type = 0;
  Bytes payload;
};

// A decoded message in host order.
struct Message {
  uint8_t version = 5;
  uint8_t kind = 0;
  uint16_t type = 0;
  uint16_t result = 0;
  uint32_t id = 0;
  uint32_t id_prefix = 0;
  uint32_t origin = 0;
  uint32_t spare = 0;
  std::vector<Element> elements;

  const Element* find(uint16_t t) const;
};

// Little-endian field helpers on a payload.
void put_u16(Bytes& b, size_t off, uint16_t v);
void put_u32(Bytes& b, size_t off, uint32_t v);
void put_u64(Bytes& b, size_t off, uint64_t v);
uint16_t get_u16(const uint8_t* p);
uint32_t get_u32(const uint8_t* p);

// Serialises a message little-endian with byte-order flag 0; with `big_endian`
// the header and the fields the conversion table knows are swapped afterwards
// and the flag is 1, as a big-endian peer would send it.
Bytes encode(const Message& m, bool big_endian = false);

// Framing over received bytes: the next message starts at the first BC BC
// pair. kFound: where the message starts and its total length. kNeedMore:
// how many leading bytes can be dropped while waiting for more. kTooLong: the
// header announces more element bytes than any request may carry.
enum class Frame { kFound, kNeedMore, kTooLong };
struct FrameResult {
  Frame status;
  size_t start = 0;   // first byte of the message (or bytes to skip)
  size_t length = 0;  // whole message length when found
};
FrameResult frame(const uint8_t* data, size_t n);

// Decodes one whole framed message (converting it to host order when its flag
// is set). Empty when an element runs past the header's element length or the
// elements do not fill it exactly.
std::optional<Message> decode(const uint8_t* data, size_t n);

// Swaps, in place, the header and every element's known fields of a whole
// message. `from_foreign`: element heads are read swapped (receiving) rather
// than as stored (sending). Stops at an element that runs past the end.
void swap_message(uint8_t* data, size_t n, bool from_foreign);

// Lower-case hex MD5 of a text (the password digest a login carries).
std::string md5_hex(std::string_view text);

std::string to_hex(const uint8_t* p, size_t n);
std::optional<Bytes> from_hex(std::string_view hex);

}  // namespace pelora::vmpsim
