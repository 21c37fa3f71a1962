// The simulated camera's wire helpers: element lookup, character arrays,
// the UsernameToken digest and HTTP framing.
#include "tools/camera_sim/soap_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora::camsim {
namespace {

// One envelope mixes prefixed and unprefixed names, an entity, both quote styles and a
// self-closing <x/>, so each lookup path is exercised.
TEST(CameraSimText, FindsElementsByLocalNameWhateverTheirPrefix) {
  const std::string xml =
      "<e:Envelope><e:Body><trt:GetStreamUri><trt:ProfileToken>a&amp;b</trt:ProfileToken>"
      "<Profiles token=\"t1\" fixed='true'><tt:Name>n</tt:Name></Profiles><x/></trt:GetStreamUri></e:Body></e:Envelope>";
  EXPECT_EQ(body_operation(xml), "GetStreamUri");
  EXPECT_EQ(text_of(xml, "ProfileToken"), "a&b");
  EXPECT_EQ(attribute(xml, "Profiles", "token").value_or("?"), "t1");
  EXPECT_EQ(attribute(xml, "Profiles", "fixed").value_or("?"), "true");
  EXPECT_EQ(element(xml, "x").value_or("?"), "");
  EXPECT_FALSE(element(xml, "Missing").has_value());
  // A name that only starts like another is not taken for it.
  EXPECT_FALSE(element("<ProfileTokens>1</ProfileTokens>", "ProfileToken").has_value());
}

// Both bytes of '\xc3\xa9' are above 127; the first is written as -61 and must come back as the
// same byte. The zero padding of the 8 items ends the read.
TEST(CameraSimText, CharacterArraysRoundTripIncludingNegativeBytes) {
  const std::string value = "ab\xc3\xa9";
  const std::string xml = "<szUserName>" + char_items(value, 8) + "</szUserName>";
  EXPECT_EQ(char_array(xml, "szUserName"), value);
  EXPECT_NE(xml.find("<item>-61</item>"), std::string::npos);
}

TEST(CameraSimText, DigestIsBase64OfSha1OverNonceCreatedPassword) {
  // SHA-1("abc") is the FIPS 180 test vector.
  EXPECT_EQ(password_digest("a", "b", "c"), "qZs+LnfWnPs2YfGwvWKTgQeC5O4=");
  // The inputs cover 0, 1 and 2 leftover bytes (each padding case) and embedded NUL bytes.
  for (const std::string& s : std::vector<std::string>{"", "x", "xy", "xyz", std::string("\0\1\2", 3)})
    EXPECT_EQ(base64_decode(base64_encode(s)).value_or("?"), s);
}

// The head is 47 bytes, so 52 are consumed and 'NEXT' stays for the next request. max_body 4
// refuses length 5, and a head without Content-Length is bad at once.
TEST(CameraSimText, HttpFramingWaitsForTheWholeBodyAndRefusesOversize) {
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\ncontent-length: 5\r\n\r\n";
  EXPECT_FALSE(parse_http(head + "abc", 100).complete);
  const HttpRequest r = parse_http(head + "abcdeNEXT", 100);
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.body, "abcde");
  EXPECT_EQ(r.consumed, head.size() + 5);
  EXPECT_TRUE(parse_http(head, 4).bad);
  EXPECT_TRUE(parse_http("POST / HTTP/1.1\r\n\r\n", 100).bad);
}

}  // namespace
}  // namespace pelora::camsim
