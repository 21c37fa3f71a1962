/*
 * Tests the helpers against the openssl command-line digests and against tables of file names and
 * colour strings. Each table case is labelled with its input, so a failure names the text that
 * caused it.
 */
#include "app/foundation/helpers/klor_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace pelora::app {
namespace {

// The digest of the bytes as the openssl command prints it.
std::string opensslDigest(const char* algorithm, const std::string& bytes) {
  // mkstemp replaces the X characters with a unique name and opens the file. The bytes are written
  // through a separate stream opened on that path.
  char file[] = "/tmp/pelora_digest_XXXXXX";
  const int fd = mkstemp(file);
  // The error text is not 32 characters long, so the size assertion below fails instead of
  // comparing against garbage.
  if (fd < 0) return "mkstemp failed";
  std::ofstream(file, std::ios::binary) << bytes;
  close(fd);
  // With -r, openssl prints the digest, a space and then the file name, so the text before the
  // first space is the digest.
  const std::string cmd = std::string("openssl dgst -") + algorithm + " -r " + file;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  unlink(file);
  return out.substr(0, out.find(' '));
}

TEST(Digests, EqualTheOpensslCommand) {
  // Covers empty input, ASCII text and non-ASCII UTF-8 text.
  for (const std::string& text : {std::string(), std::string("admin123"), std::string("\u4e2d\u6587\u76d1\u63a7")}) {
    SCOPED_TRACE(text);
    const std::string md5 = opensslDigest("md5", text);
    // Guards the substr at 630 and stops the case if openssl did not produce a digest.
    ASSERT_EQ(md5.size(), 32u);
    EXPECT_EQ(NSStringCoding::md5String32(text), md5);
    EXPECT_EQ(NSStringCoding::md5String16(text), md5.substr(8, 16));
    EXPECT_EQ(NSStringCoding::sha1String(text), opensslDigest("sha1", text));
    EXPECT_EQ(NSStringCoding::getSha256String(text), opensslDigest("sha256", text));
    EXPECT_EQ(NSStringCoding::getSha384String(text), opensslDigest("sha384", text));
    EXPECT_EQ(NSStringCoding::getSha512String(text), opensslDigest("sha512", text));
  }
  // MD5 stops at a NUL; the SHA family takes every byte.
  const std::string withNul("ab\0cd", 5);
  EXPECT_EQ(NSStringCoding::md5String32(withNul), opensslDigest("md5", "ab"));
  EXPECT_EQ(NSStringCoding::sha1String(withNul), opensslDigest("sha1", withNul));
}

TEST(Helpers, FileNamePieces) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b/record.mp4", "record"}, {"snap.tar.gz", "snap"}, {"/a/b.c/noext", "noext"},
               {"  ", "  "},                  {"", ""},                {"/dir/", ""}};
  for (const auto& c : cases) EXPECT_EQ(NSStringKLOR::fileNamePieceWithFileName(c.in), c.out) << c.in;
}

TEST(Helpers, ColoursFromHexText) {
  struct Case {
    const char* text;
    float r, g, b, a;
  } cases[] = {
      {"#8abff5", 0x8a / 255.f, 0xbf / 255.f, 0xf5 / 255.f, 1},
      {" 0x4A96E5\n", 0x4a / 255.f, 0x96 / 255.f, 0xe5 / 255.f, 1},
      {"0x#e5f1fe", 0xe5 / 255.f, 0xf1 / 255.f, 0xfe / 255.f, 1},
      {"80FF0000", 1, 0, 0, 0x80 / 255.f},
      {"#ccc", 0, 0, 0, 0},          // too short
      {"#abcd", 0, 0, 0, 0},         // five characters: short before "#" goes
      {"#1234567", 0, 0, 0, 0},      // seven digits
      {"1G2233", 1 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 1},  // "1G" reads as 1
      {"", 0, 0, 0, 0},
  };
  // Each channel of the colour is compared separately, so a failure names the exact channel along
  // with its input text.
  for (const auto& c : cases) {
    const ui::Color col = UIColorKLOR::colorWithHexString(c.text);
    EXPECT_FLOAT_EQ(static_cast<float>(col.r), c.r) << c.text;
    EXPECT_FLOAT_EQ(static_cast<float>(col.g), c.g) << c.text;
    EXPECT_FLOAT_EQ(static_cast<float>(col.b), c.b) << c.text;
    EXPECT_FLOAT_EQ(static_cast<float>(col.a), c.a) << c.text;
  }
}

}  // namespace
}  // namespace pelora::app
