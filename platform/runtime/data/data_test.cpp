/*
 * Tests Value's typed conversions and its integer constructor, then round trips through the
 * property-list and JSON readers and writers. Each table test runs every row under SCOPED_TRACE so
 * that a failure names its row. The round-trip tests compare the whole parsed Value against the
 * one written. That comparison relies on Value::operator== checking kinds as well as contents.
 */
#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/data/value.h"

namespace pelora::platform {
namespace {

// Each row gives the expected to_bool, to_int, to_double and to_string of one value. A text reads
// only its leading number or flag. "0x10" reads just the "0" before the x, so it is false and 0.
// "3.75" reads 3 as an integer because the digit run stops at the point.
TEST(ValueConversion, TypedReadsOfEveryKind) {
  struct Case {
    const char* what;
    Value v;
    bool b;
    int64_t i;
    double d;
    std::string s;
  };
  // Arrays, dictionaries and bytes fall to the default case of every conversion, so they read as
  // false, 0 and empty text. This holds even when their content looks numeric, like the bytes "1".
  const Case cases[] = {
      {"absent", Value(), false, 0, 0, ""},
      {"true", Value(true), true, 1, 1, "1"},
      {"false", Value(false), false, 0, 0, "0"},
      {"integer", Value(int64_t{-42}), true, -42, -42, "-42"},
      {"real truncates", Value(6.9), true, 6, 6.9, "6.9"},
      {"negative real truncates to zero", Value(-0.5), true, 0, -0.5, "-0.5"},
      {"whole real", Value(3.0), true, 3, 3, "3"},
      {"text number", Value(" 12abc"), true, 12, 12, " 12abc"},
      {"text real", Value("3.75"), true, 3, 3.75, "3.75"},
      {"text YES", Value("YES"), true, 0, 0, "YES"},
      {"text true", Value("true"), true, 0, 0, "true"},
      {"text no", Value("no"), false, 0, 0, "no"},
      {"text zero", Value("000"), false, 0, 0, "000"},
      {"text signed", Value("-7"), true, -7, -7, "-7"},
      {"text hex is not a number", Value("0x10"), false, 0, 0, "0x10"},
      {"array", Value(Value::Array{Value(1)}), false, 0, 0, ""},
      {"dictionary", Value(Value::Dict{{"a", Value(1)}}), false, 0, 0, ""},
      {"bytes", Value::bytes("1"), false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.v.to_bool(), c.b);
    EXPECT_EQ(c.v.to_int(), c.i);
    EXPECT_DOUBLE_EQ(c.v.to_double(), c.d);
    EXPECT_EQ(c.v.to_string(), c.s);
  }
}

// A dictionary holding every kind of value. The date is whole seconds so that it survives the XML
// form. The name mixes non-ASCII text with characters XML must escape, and the blob holds a NUL
// byte.
Value sample() {
  return Value(Value::Dict{
      {"flag", Value(true)},
      {"off", Value(false)},
      {"count", Value(int64_t{-9000})},
      {"big", Value(int64_t{1} << 40)},
      {"ratio", Value(0.25)},
      {"name", Value("云账号 & <tag> \"q\"")},
      {"blob", Value::bytes(std::string("\0\x01\xff", 3))},
      {"when", Value::date(1'700'000'000)},  // the XML form keeps whole seconds
      {"empty", Value(Value::Dict{})},
      {"list", Value(Value::Array{Value("a"), Value(int64_t{2}), Value(Value::Array{})})},
  });
}

// Every integral type goes through the template constructor and compares equal to its int64_t
// form. bool is excluded from that template, so it stays Bool, and a float takes the double
// constructor.
TEST(ValueConversion, EveryIntegerTypeIsAnInteger) {
  const Value values[] = {Value(7), Value(7L), Value(7LL), Value(7U), Value(size_t{7}), Value(int16_t{7})};
  for (const Value& v : values) {
    EXPECT_EQ(v.kind(), Value::Kind::Integer);
    EXPECT_EQ(v, Value(int64_t{7}));
  }
  EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
  EXPECT_EQ(Value(1.5f).kind(), Value::Kind::Real);
}

TEST(PropertyList, XmlRoundTripKeepsEveryKind) {
  const Value v = sample();
  const std::string xml = plist_xml(v);
  EXPECT_NE(xml.find("<?xml"), std::string::npos);
  EXPECT_NE(xml.find("<plist"), std::string::npos);
  const auto back = plist_parse(xml);
  ASSERT_TRUE(back);
  // Equality checks kinds too, so this fails if a date comes back as a number or an integer comes
  // back as a real.
  EXPECT_EQ(*back, v);
  // Negative integers are written as such, as other readers of the format expect.
  EXPECT_NE(xml.find("<integer>-9000</integer>"), std::string::npos);
}

TEST(PropertyList, ReadsAFileWrittenByHandAndRefusesGarbage) {
  testing::TempDir dir;
  const std::string path = dir.file("colors.plist");
  ASSERT_TRUE(plist_write_file(path, Value(Value::Dict{{"x", Value(1)}})));
  const std::string hand =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict><key>navBar</key><string>#35ce00</string>"
      "<key>alpha</key><real>0.5</real><key>on</key><true/></dict></plist>\n";
  const auto v = plist_parse(hand);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["navBar"].to_string(), "#35ce00");
  EXPECT_DOUBLE_EQ((*v)["alpha"].to_double(), 0.5);
  EXPECT_TRUE((*v)["on"].to_bool());
  // The empty text is refused before the library is called. The other two are not a property list
  // and a cut-off one.
  for (const char* bad : {"", "not a plist", "<plist><dict><key>a</key>"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(plist_parse(bad));
  }
  // A missing file fails in read_whole_file, before any parsing.
  EXPECT_FALSE(plist_read_file(dir.file("missing.plist")));
  const auto file = plist_read_file(path);
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["x"].to_int(), 1);
}

// A file may hold a NUL byte inside a text; the text ends there, as it does
// in the binary form and in keys, and the whole list still reads.
TEST(PropertyList, TextWithANulByteEndsThere) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>name</key><string>ab";
  xml += std::string("\0cd", 3);
  xml += "</string><key>n</key><integer>3</integer></dict></plist>\n";
  const auto v = plist_parse(xml);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["name"].to_string(), "ab");
  EXPECT_EQ((*v)["n"].to_int(), 3);
}

TEST(Json, TextAndParse) {
  // 2^53+1 cannot be held exactly by a double, so the equality below passes only if the parser
  // keeps integers as 64-bit integers.
  const Value body(Value::Dict{{"t", Value("login")}, {"u", Value("张三")}, {"n", Value(int64_t{1} << 53 | 1)}});
  const std::string text = json_text(body);
  EXPECT_NE(text.find("\"u\":\"张三\""), std::string::npos);
  const auto back = json_parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, body);  // 64-bit integers survive

  struct Case {
    const char* text;
    bool ok;
    Value::Kind kind;
  };
  // Bare scalars such as "12" and "null" go through json_parse's bracketed retry. "<html>" and a
  // cut-off object fail both attempts.
  const Case cases[] = {
      {"[1,2.5,\"x\",null,true]", true, Value::Kind::Array},
      {"12", true, Value::Kind::Integer},
      {"\"ok\"", true, Value::Kind::String},
      {"null", true, Value::Kind::Null},
      {"<html>", false, Value::Kind::Null},
      {"{\"a\":", false, Value::Kind::Null},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = json_parse(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(v->kind(), c.kind);
    }
  }
  // A quote inside a bare string is escaped with a backslash, and the brackets of the wrapping
  // array are gone.
  EXPECT_EQ(json_text(Value("a\"b")), "\"a\\\"b\"");
}

}  // namespace
}  // namespace pelora::platform
