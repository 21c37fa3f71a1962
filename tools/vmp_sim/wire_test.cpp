// The recorder's own wire helpers: digest, framing and byte-order swapping,
// checked against bytes written out by hand.
#include "tools/vmp_sim/wire.h"

#include <gtest/gtest.h>

namespace pelora::vmpsim {
namespace {

Bytes hex(const char* h) { return *from_hex(h); }

TEST(VmpSimWire, Md5HexOfKnownTexts) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex("admin"), "21232f297a57a5a743894a0e4a801fc3");
  EXPECT_EQ(md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(VmpSimWire, FramingSkipsGarbageAndWaitsForTheRest) {
  // 00 11, then a header with element length 8 of which 4 bytes arrived.
  const Bytes partial = hex(
      "0011"
      "bcbc0502 0200 0000 07000000 00000000 fe000000 00000000 00000000 08000000 00000000"
      "03000400");
  FrameResult f = frame(partial.data(), partial.size());
  EXPECT_EQ(f.status, Frame::kNeedMore);
  EXPECT_EQ(f.start, 2u);
  Bytes whole = partial;
  for (uint8_t b : hex("2a000000")) whole.push_back(b);
  f = frame(whole.data(), whole.size());
  ASSERT_EQ(f.status, Frame::kFound);
  EXPECT_EQ(f.start, 2u);
  EXPECT_EQ(f.length, 44u);
  const auto m = decode(whole.data() + 2, 44);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, kReply);
  EXPECT_EQ(m->type, 2);
  EXPECT_EQ(m->id, 7u);
  ASSERT_EQ(m->elements.size(), 1u);
  EXPECT_EQ(m->elements[0].type, 3);
  EXPECT_EQ(get_u32(m->elements[0].payload.data()), 42u);

  const Bytes none = hex("00bc01bc02");
  f = frame(none.data(), none.size());
  EXPECT_EQ(f.status, Frame::kNeedMore);
  EXPECT_EQ(f.start, none.size());

  const Bytes huge = hex("bcbc0500 0000 0000 01000000 00000000 fe000000 00000000 00000000 ffffff7f 00000000");
  EXPECT_EQ(frame(huge.data(), huge.size()).status, Frame::kTooLong);
}

TEST(VmpSimWire, DecodeRefusesElementsThatDoNotFit) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  const Case cases[] = {
      // Element claims 8 bytes, only 4 follow.
      {"overrun", "bcbc0500 0200 0000 01000000 00000000 fe000000 00000000 00000000 08000000 00000000 03000800"
                  "00000000"},
      // Element length field leaves 2 bytes that are not an element head.
      {"tail", "bcbc0500 0200 0000 01000000 00000000 fe000000 00000000 00000000 0a000000 00000000 03000400"
               "00000000 0000"},
  };
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    EXPECT_FALSE(decode(b.data(), b.size())) << c.name;
  }
}

TEST(VmpSimWire, BigEndianPeerBytes) {
  // Keep-alive reply of id 5 with one stream identifier element (3, u32 9)
  // and one resource code (5, single bytes, never swapped).
  Message m;
  m.kind = kReply;
  m.type = 2;
  m.id = 5;
  m.origin = 254;
  m.elements = {{3, hex("09000000")}, {5, hex("1000030001000003")}};
  EXPECT_EQ(to_hex(encode(m).data(), 36 + 20),
            "bcbc0502020000000500000000000000fe0000000000000000000000140000000000000"
            "0030004000900000005000800100003000100000"
            "3");
  EXPECT_EQ(to_hex(encode(m, true).data(), 36 + 20),
            "bcbc0502000200000000000500000000000000fe000000000000000000000014010000000"
            "003000400000009000500081000030001000003");
  // Received big-endian: converted back to what the little-endian peer sent.
  const Bytes be = encode(m, true);
  const auto back = decode(be.data(), be.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(encode(*back), encode(m));
}

TEST(VmpSimWire, SwapRuleOf559CoversItsSixteenEntries) {
  Message m;
  m.type = 1;
  Bytes p(100, 0);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
  m.elements = {{559, p}};
  Bytes b = encode(m, true);
  const uint8_t* v = b.data() + 36 + 4;
  size_t swapped = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (v[i] == p[i + 1] && v[i + 1] == p[i]) {
      ++swapped;
      ++i;
    }
  }
  EXPECT_EQ(swapped, 18u);
}

}  // namespace
}  // namespace pelora::vmpsim
