// Reply records: each class fills from its keys, ignores unbound ones,
// converts numbers and texts as bound, and a JSON array becomes a list.
#include "app/foundation/records/zt_reply_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime/data/json.h"

namespace pelora::app {
namespace {

// A parse failure is reported, but the function still returns a null value; recordFromJSON turns
// that into a default record, so the remaining checks still run.
platform::Value parse(const std::string& text) {
  auto v = platform::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(platform::Value());
}

TEST(ReplyRecords, EachClassFillsFromItsKeysOnly) {
  struct Case {
    const char* json;
    std::function<void(const platform::Value&)> check;
  };
  // Each case picks its own record type, so keys bound by one class, such as "u", "n" or "sn", are
  // ignored by another.
  const Case cases[] = {
      {R"({"uid":"42","u":"ann","m":"13800000000","e":"a@b.c","password":"x","p":"y"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTUserInfoBean>(v);
         EXPECT_EQ(r.uid, "42");
         EXPECT_EQ(r.username, "ann");
         EXPECT_EQ(r.mobile, "13800000000");
         EXPECT_EQ(r.email, "a@b.c");
         // Neither "password" nor "p" is bound, so both keys in this JSON are ignored.
         EXPECT_EQ(r.password, "");  // never from a reply
       }},
      {R"({"uid":7,"u":"bob","m":"1"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTSignUpBean>(v);
         EXPECT_EQ(r.uid, "7");  // a number for a text member reads as its decimal text
         EXPECT_EQ(r.username, "bob");
       }},
      {R"({"ed":1700000123456,"u":"ann"})",
       [](const platform::Value& v) { EXPECT_EQ(recordFromJSON<ZTCodeBean>(v).expired, 1700000123456); }},
      {R"({"ed":"90"})", [](const platform::Value& v) { EXPECT_EQ(recordFromJSON<ZTCodeBean>(v).expired, 90); }},
      {R"({"exist":true,"qrid":"q-1"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTCreateQRCodeBean>(v);
         // exist is a text member, so the JSON true arrives as that value's text, and the caller
         // reads it back as a flag.
         EXPECT_TRUE(platform::text_bool_value(r.exist)) << r.exist;
         EXPECT_EQ(r.qrid, "q-1");
       }},
      {R"({"qrid":"q-2","fr":"28"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTDeleteQRCodeBean>(v);
         EXPECT_EQ(r.qrid, "q-2");
         // The text "28" goes through integerOf and is narrowed into the 32-bit errorCode.
         EXPECT_EQ(r.errorCode, 28);
       }},
      {R"({"su":"carl","fr":24,"n":"cam"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTShareCloudDeviceBean>(v);
         // "n" is bound only in ZTShareInfoBean, so it is ignored here.
         EXPECT_EQ(r.dest, "carl");
         EXPECT_EQ(r.errorCode, 24);
       }},
      {R"({"sn":"SN9","url":"http://127.0.0.1:9/t","tid":"t1"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTNetTestInfoBean>(v);
         EXPECT_EQ(r.serialNumber, "SN9");
         EXPECT_EQ(r.urlString, "http://127.0.0.1:9/t");
         EXPECT_EQ(r.testId, "t1");
       }},
      {R"({"delay":"35"})", [](const platform::Value& v) { EXPECT_EQ(recordFromJSON<ZTNetDelayBean>(v).delay, "35"); }},
      {R"({"sizeper":50,"numper":"75"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTNetResultInfoBean>(v);
         // Both members are text, so the number 50 becomes "50" and the text "75" is kept as it
         // is.
         EXPECT_EQ(r.size, "50");
         EXPECT_EQ(r.num, "75");
       }},
      {R"({"n":"wq","n2":"Door","stu":"dan","stm":"139","ste":"d@e.f","dt":86400,"du":"guest","sd":"hi","sn":"x"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTShareInfoBean>(v);
         EXPECT_EQ(r.deviceWqName, "wq");
         EXPECT_EQ(r.deviceName, "Door");
         EXPECT_EQ(r.sharedUsername, "dan");
         EXPECT_EQ(r.sharedMobile, "139");
         EXPECT_EQ(r.sharedEmail, "d@e.f");
         // dt is a text member, so the number 86400 arrives as its decimal text.
         EXPECT_EQ(r.expired, "86400");
         EXPECT_EQ(r.deviceUser, "guest");
         EXPECT_EQ(r.shareDescription, "hi");
       }},
      // Absent, null and unusable values leave the member empty.
      {R"({"n":null,"n2":{"x":1},"stu":[1],"dt":"soon"})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTShareInfoBean>(v);
         // A null, an object and an array all fail scalar(), so these members keep their empty
         // initial value.
         EXPECT_EQ(r.deviceWqName, "");
         EXPECT_EQ(r.deviceName, "");
         EXPECT_EQ(r.sharedUsername, "");
         // "soon" is a text bound to a text member, so it is kept as is; nothing checks that it is
         // a number.
         EXPECT_EQ(r.expired, "soon");
         EXPECT_EQ(r.sharedEmail, "");
       }},
      {R"({"fr":null,"qrid":5})",
       [](const platform::Value& v) {
         const auto r = recordFromJSON<ZTDeleteQRCodeBean>(v);
         // A null fr keeps the default 0, while the number 5 fills the text qrid as "5".
         EXPECT_EQ(r.errorCode, 0);
         EXPECT_EQ(r.qrid, "5");
       }},
  };
  for (const Case& c : cases) {
    // Labels any failure with the JSON of its case.
    SCOPED_TRACE(c.json);
    c.check(parse(c.json));
  }
}

TEST(ReplyRecords, AnArrayBecomesAListAnObjectOneRecord) {
  const auto list = recordsFromJSON<ZTShareCloudDeviceBean>(
      parse(R"([{"su":"a","fr":15},"junk",{"su":"b","fr":24},{"x":1}])"));
  // There are four elements: "junk" is skipped as a non-object, while {"x":1} is an object and
  // yields a default record.
  ASSERT_EQ(list.size(), 3u);  // the text element is no record
  EXPECT_EQ(list[0].dest, "a");
  EXPECT_EQ(list[0].errorCode, 15);
  EXPECT_EQ(list[1].dest, "b");
  EXPECT_EQ(list[1].errorCode, 24);
  EXPECT_EQ(list[2].dest, "");

  const auto one = recordsFromJSON<ZTNetDelayBean>(parse(R"({"delay":"12"})"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].delay, "12");
  // A top-level text and a default value are neither object nor array, so both give no records.
  EXPECT_TRUE(recordsFromJSON<ZTNetDelayBean>(parse(R"("Ok")")).empty());
  EXPECT_TRUE(recordsFromJSON<ZTNetDelayBean>(platform::Value()).empty());
}

TEST(ReplyRecords, TheUserWritesBackUnderItsKeysWithoutEmptyFields) {
  ZTUserInfoBean u;
  u.uid = "42";
  u.username = "ann";
  u.password = "digest";
  const platform::Value obj = jsonFromRecord(u);
  // mobile and email are empty and left out, and password has no binding, so only uid and u are
  // written.
  EXPECT_EQ(obj, parse(R"({"uid":"42","u":"ann"})"));
  // Reading the object back restores the bound fields, and mobile stays empty.
  const auto back = recordFromJSON<ZTUserInfoBean>(obj);
  EXPECT_EQ(back.uid, "42");
  EXPECT_EQ(back.username, "ann");
  EXPECT_EQ(back.mobile, "");
}

}  // namespace
}  // namespace pelora::app
