/*
 * Table-driven tests of the text helpers. They cover known digests for each kind, the three trims
 * on blanks of several widths and on line breaks, and the ICU regex dialect through matches and
 * contains side by side. They also cover group extraction and replacement, and base64 and
 * percent-escape round trips with malformed inputs. Each table row runs under SCOPED_TRACE so that
 * a failure names its input.
 */
#include <gtest/gtest.h>

#include "platform/runtime/text/digest.h"
#include "platform/runtime/text/encoding.h"
#include "platform/runtime/text/text.h"

namespace pelora::platform {
namespace {

TEST(Digest, KnownVectorsOfEveryKind) {
  struct Case {
    DigestKind kind;
    const char* input;
    const char* hex;
  };
  // Digests of non-ASCII input are taken over its UTF-8 bytes, as the Chinese rows show.
  const Case cases[] = {
      {DigestKind::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestKind::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::MD5, "云账号", "ff7c6ad4b2e8179b159b8255ea4f4621"},
      {DigestKind::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // every UTF-8 byte counts: three per common Chinese character
      {DigestKind::SHA1, "中文", "7be2d2d20c106eee0836c9bc2b939890a78e8fb3"},
      {DigestKind::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::SHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {DigestKind::SHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(digest_hex(c.kind, c.input), c.hex);
  }
  // The explicit length keeps the embedded NUL. A digest that stopped at the NUL would equal
  // md5_hex("a").
  EXPECT_EQ(digest_hex(DigestKind::MD5, std::string("a\0b", 3)).size(), 32u);
  EXPECT_NE(digest_hex(DigestKind::MD5, std::string("a\0b", 3)), md5_hex("a"));  // bytes after a NUL count
}

TEST(Trim, BlanksOfEveryWidthButNotLineBreaks) {
  struct Case {
    const char* in;
    const char* blanks;
    const char* whitespace;
    const char* spaces_tabs;
  };
  const Case cases[] = {
      {"  abc  ", "abc", "abc", "abc"},
      {"\t名字\t", "名字", "名字", "名字"},
      {"\u3000设备\u3000", "设备", "设备", "\u3000设备\u3000"},       // ideographic space
      {"\u00a0x\u2003", "x", "x", "\u00a0x\u2003"},                   // no-break and em space
      {"\nline\n", "\nline\n", "line", "\nline\n"},                   // line breaks stay for blank trimming
      {" \u3000 ", "", "", "\u3000"},
      {"", "", "", ""},
      {"a b", "a b", "a b", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_blanks(c.in), c.blanks);
    EXPECT_EQ(trim_whitespace(c.in), c.whitespace);
    EXPECT_EQ(trim_spaces_and_tabs(c.in), c.spaces_tabs);
  }
  // is_blank follows trim_blanks: an ideographic space and a tab count as blank, a line break does
  // not.
  EXPECT_TRUE(is_blank("\u3000\t "));
  EXPECT_FALSE(is_blank("\n"));
  // Two Han characters of three bytes each plus 'a' make 7 bytes but 3 code points.
  EXPECT_EQ(code_point_count("云a账"), 3u);
  // Even the ASCII spaces stay, because each walk stops at the 0xff byte before reaching them.
  EXPECT_EQ(trim_blanks("\xff bad \xff"), "\xff bad \xff");  // invalid UTF-8 is left alone
}

TEST(Regex, IcuDialectWithLookaheadAndUnicodeClasses) {
  struct Case {
    const char* pattern;
    const char* text;
    bool whole;
    bool somewhere;
  };
  // Each pattern is checked both anchored (matches) and unanchored (contains). The third row has
  // 18 characters, too many for {6,16} as a whole. Yet contains finds the 16-character run
  // "345678901234567a", which has both a digit and a letter.
  const Case cases[] = {
      // a password rule: letters and digits both present, 6 to 16 characters
      {"(?=.*[0-9])(?=.*[a-zA-Z])[0-9a-zA-Z]{6,16}", "abc123", true, true},
      {"(?=.*[0-9])(?=.*[a-zA-Z])[0-9a-zA-Z]{6,16}", "abcdef", false, false},
      {"(?=.*[0-9])(?=.*[a-zA-Z])[0-9a-zA-Z]{6,16}", "12345678901234567a", false, true},
      {"^[a-zA-Z0-9_-]{4,63}$", "my-cam_01", true, true},
      {"^[a-zA-Z0-9_-]{4,63}$", "cam", false, false},
      {"\\w+", "设备名称", true, true},                  // \w takes every script
      {"\\d+", "١٢٣", true, true},                       // so does \d
      {"\\p{Han}{2}", "云账", true, true},
      {"a.b", "a\nb", false, false},                     // "." stops at a line break
      {"ABC", "abc", false, false},                      // case-sensitive
      {"1[3-9]\\d{9}", "13812345678", true, true},
      {"1[3-9]\\d{9}", " 13812345678", false, true},     // texts are not trimmed first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    Regex re(c.pattern);
    // ASSERT stops the test on a pattern that does not compile and prints its error.
    ASSERT_TRUE(re.valid()) << re.error();
    EXPECT_EQ(re.matches(c.text), c.whole);
    EXPECT_EQ(re.contains(c.text), c.somewhere);
  }
  EXPECT_TRUE(Regex("abc", true).matches("AbC"));
  Regex bad("(unclosed");
  EXPECT_FALSE(bad.valid());
  EXPECT_FALSE(bad.error().empty());
  // An invalid regex matches nothing, not even its own pattern text.
  EXPECT_FALSE(bad.matches("(unclosed"));
  const auto m = Regex("(\\d+)-(\\d+)").first_match("range 10-20 and 30-40");
  ASSERT_TRUE(m);
  // Only the first match is taken, so "30-40" plays no part.
  EXPECT_EQ(*m, (std::vector<std::string>{"10-20", "10", "20"}));
  EXPECT_FALSE(Regex("x").first_match("abc"));
  // The pattern matches a literal backslash, then u and four hex digits; <$1> keeps just the
  // captured digits.
  EXPECT_EQ(Regex("\\\\u([0-9a-f]{4})").replace_all("a\\u4e91b", "<$1>"), "a<4e91>b");
}

TEST(Encoding, Base64AndPercentEscapes) {
  struct B64 {
    std::string bytes;
    const char* text;
  };
  // The rows cover inputs leaving two, one or no '='. The 11 bytes form three full groups plus two
  // bytes, hence one '='. The last row carries a NUL and high bytes.
  const B64 b64[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                     {"13800138000", "MTM4MDAxMzgwMDA="}, {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const B64& c : b64) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
  EXPECT_EQ(base64_decode("Zm9v\nYmFy"), "foobar");  // line breaks are skipped
  // In order, these fail because of a character outside the alphabet, data after padding, a single
  // character leaving 6 bits, and three '='.
  for (const char* bad : {"Zm9v!", "Zg==Zg", "Z", "Zg==="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
  // The "/" in keep leaves the separators as they are, and '-' and '.' stay by default. The space
  // and the UTF-8 bytes of the Chinese name are escaped.
  EXPECT_EQ(percent_escape("Html/zh-Hans/帮助 1.html", "/"), "Html/zh-Hans/%E5%B8%AE%E5%8A%A9%201.html");
  // Without keep, '/' is escaped too.
  EXPECT_EQ(percent_escape("a&b=c/d"), "a%26b%3Dc%2Fd");
  EXPECT_EQ(percent_unescape("Html/%E5%B8%AE%E5%8A%A9%201"), "Html/帮助 1");
  EXPECT_FALSE(percent_unescape("bad%2"));
  EXPECT_FALSE(percent_unescape("bad%zz"));
}

}  // namespace
}  // namespace pelora::platform
