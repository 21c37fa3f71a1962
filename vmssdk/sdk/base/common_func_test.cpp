#include "vmssdk/sdk/base/common_func.h"
#include "vmssdk/sdk/base/time_zone.h"

#include <cstdio>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "player/rm/rm_internal.h"

namespace ns_NetSDK {
namespace {

struct Json {
  explicit Json(const char* text) : root(cJSON_Parse(text)) {}
  ~Json() { cJSON_Delete(root); }
  cJSON* root;
};

constexpr const char* kDoc =
    R"({"text42":"42","textNeg":"  -17xyz","textNone":"abc","num":3.9,"big":4294967296,)"
    R"("negBig":-5000000000.7,"one":1,"zero":0,"seven":7,"yes":true,"no":false,"quoted":"7",)"
    R"("obj":{},"str":"hello","long":"0123456789012345678901234567890123456789012345678901234567890123456789"})";

TEST(JsonReaders, Int32) {
  Json doc(kDoc);
  ASSERT_NE(doc.root, nullptr);
  struct Case {
    const char* name;
    int rc;
    int32_t value;  // what the output holds afterwards (starts at -999)
  };
  const Case cases[] = {
      {"text42", 0, 42},   {"TEXT42", 0, 42},  // names ignore case
      {"textNeg", 0, -17}, {"textNone", 0, 0}, {"num", 0, 3},
      {"big", 0, INT32_MAX},  // saturated, never undefined
      {"missing", -1, -999}, {"obj", -1, -999}, {"yes", -1, -999},
  };
  for (const Case& c : cases) {
    int32_t v = -999;
    EXPECT_EQ(GetJsonItemInt(doc.root, c.name, v), c.rc) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
}

TEST(JsonReaders, Int64) {
  Json doc(kDoc);
  struct Case {
    const char* name;
    int rc;
    int64_t value;
  };
  const Case cases[] = {
      {"big", 0, 4294967296LL}, {"negBig", 0, -5000000000LL}, {"num", 0, 3},
      {"text42", 0, 42},        {"missing", -1, -999},         {"obj", -1, -999},
  };
  for (const Case& c : cases) {
    int64_t v = -999;
    EXPECT_EQ(GetJsonItemInt64(doc.root, c.name, v), c.rc) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
}

TEST(JsonReaders, BoolAndUInt) {
  Json doc(kDoc);
  struct Case {
    const char* name;
    int rc;
    bool value;  // starts true so that a false result shows a write
    uint32_t uint;
  };
  const Case cases[] = {
      {"one", 0, true, 1},     {"seven", 0, true, 7}, {"zero", 0, false, 0},
      // Literals and quoted texts print as non-numbers: they read as 0.
      {"yes", 0, false, 0},    {"no", 0, false, 0},   {"quoted", 0, false, 0},
      {"missing", -1, true, 0},
  };
  for (const Case& c : cases) {
    bool v = true;
    EXPECT_EQ(GetJsonItemBool(doc.root, c.name, v), c.rc) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
    EXPECT_EQ(GetJsonValueUInt(cJSON_GetObjectItem(doc.root, c.name)), c.uint) << c.name;
  }
}

TEST(JsonReaders, TextAndBuffer) {
  Json doc(kDoc);
  std::string s = "untouched";
  EXPECT_EQ(GetJsonItemString(doc.root, "str", s), 0);
  EXPECT_EQ(s, "hello");
  for (const char* bad : {"num", "missing", "obj"}) {
    s = "untouched";
    EXPECT_EQ(GetJsonItemString(doc.root, bad, s), -1) << bad;
    EXPECT_EQ(s, "untouched") << bad;
  }
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(GetJsonItemToBuffer(doc.root, "long", buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), std::string("0123456789012345678901234567890123456789012345678901234567890123456789", 63));
  std::memcpy(buf, "keep", 5);
  EXPECT_EQ(GetJsonItemToBuffer(doc.root, "num", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "keep");
}

TEST(CommonFunctions, SafeAtoi) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{nullptr, 0}, {"", 0}, {"12", 12}, {"  -8z", -8}, {"+5", 5}, {"x1", 0}, {"99999999999", INT32_MAX},
               {"-99999999999", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(SafeAtoi(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(CommonFunctions, IsIPAddress) {
  const struct {
    const char* text;
    bool ip;
  } cases[] = {
      {"192.168.0.10", true}, {"10.1", true},   {"127.0.0.1", true},        {"1", true},
      {"0.0.0.0", false},     {"255.255.255.255", false}, {"cam.example", false},
      {"1.2.3.256", false},   {"", false},      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIPAddress(c.text), c.ip) << (c.text ? c.text : "null");
}

TEST(CommonFunctions, LocalAddressTowardsLoopback) {
  std::string local = "unset";
  ASSERT_EQ(GetLocalIPAddress("127.0.0.1", 554, local), 0);
  EXPECT_EQ(local, "127.0.0.1");
  EXPECT_EQ(GetLocalIPAddress(nullptr, 554, local), -1);
}

TEST(CommonFunctions, RtspCredentialsSurviveTheClient) {
  // What the URL carries must come out of the RTSP client's own URL parser
  // as the user and password that went in, whatever they hold.
  const struct {
    const char* user;
    const char* password;
    const char* url;
    const char* expect_url;  // null: only the round trip is checked
  } cases[] = {
      {"admin", "secret", "rtsp://10.0.0.2:554/live", "rtsp://admin:secret@10.0.0.2:554/live"},
      {"ad@min", "p:a/s@s%", "rtsp://10.0.0.2:554/live", "rtsp://ad%40min:p%3Aa%2Fs%40s%25@10.0.0.2:554/live"},
      {"user name", "ünï", "rtsp://127.0.0.1:8554/a/b?x=1", nullptr},
  };
  for (const auto& c : cases) {
    std::string url = c.url;
    AddUserToRtspUrl(c.user, c.password, url);
    if (c.expect_url) {
      EXPECT_EQ(url, c.expect_url);
    }
    WQR_RTSP_SESSION_S s;
    ASSERT_EQ(pelora::rm::parse_user_password(url, s), 0u) << url;
    EXPECT_EQ(s.user, c.user);
    EXPECT_EQ(s.password, c.password);
    EXPECT_EQ(s.request_url, c.url);
  }
  std::string short_url = "rtsp:";
  AddUserToRtspUrl("u", "p", short_url);
  EXPECT_EQ(short_url, "rtsp:");
}

}  // namespace
}  // namespace ns_NetSDK

namespace ns_NetSDK {
namespace {

// Each name says its own offset: hours with the sign, minutes after ':'
// with the same sign; rows run west to east.
TEST(TimeZones, NamesMatchOffsetsAndOrder) {
  for (int i = 0; i < kTimeZoneCount; ++i) {
    const tagSURVMSTimeZone& z = kTimeZones[i];
    EXPECT_EQ(z.index, i);
    int hours = 0, minutes = 0;
    ASSERT_GE(std::sscanf(z.name, "CST%d:%d", &hours, &minutes), 1) << z.name;
    const int sign = (z.name[3] == '-') ? -1 : 1;
    EXPECT_EQ(z.offset, hours * 60 + sign * minutes) << z.name;
    if (i > 0) {
      EXPECT_LT(z.offset, kTimeZones[i - 1].offset) << z.name;
    }
  }
  EXPECT_EQ(FindTimeZoneByName("CST-5:45")->offset, -345);
  EXPECT_EQ(FindTimeZoneByName("CST4:30")->index, 8);
  EXPECT_EQ(FindTimeZoneByOffset(-780)->index, 33);
  EXPECT_EQ(FindTimeZoneByOffset(-840), nullptr);
  EXPECT_EQ(FindTimeZoneByName("CST-14"), nullptr);
}

}  // namespace
}  // namespace ns_NetSDK
