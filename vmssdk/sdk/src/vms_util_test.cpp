/*
 * Tests the MD5 wrappers, the cloud result translation and the clock-driven sleep. The digest is
 * checked two ways: against fixed known digests, and against the md5sum tool for lengths near the
 * block edges. The second check feeds the data both whole and in pieces of growing size, and also
 * checks that finalizing wipes the context. The sleep test installs a manual clock as the process
 * clock, so the sleeping thread can only wake when the test moves time forward.
 */
#include "vmssdk/sdk/src/vms_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/testing/test_support.h"

namespace ns_NetSDK {
namespace {

// The buffer is filled with 'x' first, so the check on out[32] proves that MD5HexDigest wrote the
// terminating NUL itself.
std::string hex(const unsigned char* data, uint32_t len) {
  char out[33];
  std::memset(out, 'x', sizeof out);
  MD5HexDigest(data, len, out);
  EXPECT_EQ(out[32], '\0');
  return out;
}

TEST(VmsMd5, Rfc1321Vectors) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(reinterpret_cast<const unsigned char*>(c.text), static_cast<uint32_t>(std::strlen(c.text))), c.digest)
        << c.text;
}

TEST(VmsMd5, BlockEdgesAndPiecewiseUpdatesAgreeWithMd5sum) {
  // Lengths around the 56-byte padding edge and the 64-byte block, fed in odd
  // pieces, against coreutils' md5sum.
  pelora::testing::TempDir dir;
  // Padding needs one marker byte plus an 8-byte length. So 55 bytes still pad within one 64-byte
  // block (55 + 9 = 64) while 56 spill into a second. 63, 64 and 65 straddle the block size, and
  // 129 spans three blocks.
  for (uint32_t len : {55u, 56u, 63u, 64u, 65u, 129u}) {
    std::string data;
    // A fixed letter pattern, so md5sum and the SDK hash the same bytes; for example i = 1 gives
    // 'a' + 7 = 'h'.
    for (uint32_t i = 0; i < len; ++i) data.push_back(static_cast<char>('a' + (i * 7) % 26));
    const std::string path = dir.file("in" + std::to_string(len));
    std::ofstream(path, std::ios::binary) << data;
    std::string out;
    ASSERT_EQ(pelora::testing::run({"md5sum", path}, &out), 0);
    // md5sum prints the hex digest first, so its first 32 characters are the digest.
    const std::string want = out.substr(0, 32);

    EXPECT_EQ(hex(reinterpret_cast<const unsigned char*>(data.data()), len), want) << len;
    MD5_CTX ctx;
    MD5Init(&ctx);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // Piece sizes run 1, 3, 5, 7, ..., so the offsets are the squares 0, 1, 4, 9, 16. For len 64
    // the pieces sum exactly (1+3+...+15 = 64). For 65 the last piece is min(17, 1) = 1 byte.
    for (uint32_t off = 0, step = 1; off < len; off += step, step += 2)
      MD5Update(&ctx, p + off, std::min(step, len - off));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    char text[33];
    // Each snprintf writes two hex digits and a NUL; the next pair overwrites that NUL, and the
    // last one ends the text at index 32.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(text), want) << len;
    // The final step wipes the context.
    const MD5_CTX zero{};
    // Every byte of the context must be zero after MD5Final, compared with a value-initialized
    // context.
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
  }
}

TEST(VmsUtil, CloudResultToError) {
  // Besides the three mapped results, zero, the unmapped 17 in between and a negative value must
  // all give -1.
  const int cases[][2] = {{15, 104}, {16, 34}, {18, 19}, {0, -1}, {17, -1}, {-3, -1}};
  for (const auto& c : cases) EXPECT_EQ(CloudResultToError(c[0]), c[1]) << c[0];
}

TEST(VmsUtil, SleepMsFollowsTheProcessClock) {
  pelora::ManualClock clk;
  // ScopedClock makes clk the process clock for this scope, so SleepMs waits on the manual clock
  // rather than real time.
  pelora::ScopedClock scoped(clk);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    SleepMs(30);
    woke = true;
  });
  // Time is advanced only after the thread has registered as a sleeper, so its 30 ms deadline is
  // measured from the clock's current time.
  ASSERT_TRUE(pelora::testing::wait_until([&] { return clk.sleepers() == 1; }));
  // 29 ms is one short of the deadline, so the thread must still be asleep.
  clk.advance(29);
  EXPECT_FALSE(woke.load());
  clk.advance(1);
  EXPECT_TRUE(pelora::testing::wait_until([&] { return woke.load(); }));
  t.join();
}

}  // namespace
}  // namespace ns_NetSDK
