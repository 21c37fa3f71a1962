// Reading the reply envelope: status as text or number, objects and arrays
// as status, absent status, blank messages, payload by kind and class.
#include "app/foundation/cloud/klor_http_util.h"

#include <gtest/gtest.h>

#include "app/foundation/records/zt_reply_records.h"
#include "platform/runtime/data/json.h"

namespace pelora::app {
namespace {

// Parses reply text the way the completion callback does, so text that is not JSON becomes null.
// The tests hand the result straight to getHttpResponseWithJsonDict, with no network and no
// handlers, and check status, code, message and payload for each reply shape and record-class
// setting.
platform::Value parse(const char* text) { return platform::json_parse(text).value_or(platform::Value()); }

TEST(HttpResponse, EnvelopeStatusAndMessage) {
  auto util = KLORHttpUtil::create();
  util->setStatusKeyName("result");
  util->setInfoKeyName("description");
  // Each case gives a reply and the status, apiErrorCode and info expected under the key names
  // result and description; status 1 with code 0 marks a status that could not be found, and code
  // -10000 a status that is neither text nor number.
  const struct {
    const char* reply;
    int64_t status;
    int32_t code;
    const char* info;
  } cases[] = {
      {R"({"result":"0","description":"fine"})", 0, 0, "fine"},
      {R"({"result":0})", 0, 0, ""},
      {R"({"result":"12","description":"no"})", 1, 12, "no"},
      {R"({"result":16.0})", 1, 16, ""},
      {R"({"result":{"a":1}})", 1, -10000, ""},
      {R"({"result":[0]})", 1, -10000, ""},
      {R"({"description":"no status"})", 1, 0, "no status"},
      {R"({"result":null,"description":null})", 1, 0, ""},
      {R"({"result":0,"description":" \t "})", 0, 0, ""},
      {R"([{"result":0}])", 1, 0, ""},  // an array is no envelope
      {"null", 1, 0, ""},                // what a body that is not JSON reads as
  };
  for (const auto& c : cases) {
    const KLORHttpResponse r = util->getHttpResponseWithJsonDict(parse(c.reply), {});
    EXPECT_EQ(r.status, c.status) << c.reply;
    EXPECT_EQ(r.apiErrorCode, c.code) << c.reply;
    EXPECT_EQ(r.info, c.info) << c.reply;
  }

  // Changing the success flag changes which code counts as success: 200 now succeeds and 0 fails.
  util->setSuccessStatusFlag(200);
  EXPECT_EQ(util->getHttpResponseWithJsonDict(parse(R"({"result":200})"), {}).status, 0);
  EXPECT_EQ(util->getHttpResponseWithJsonDict(parse(R"({"result":0})"), {}).status, 1);

  // Blank key names read as "status", "info" and "data".
  auto plain = KLORHttpUtil::create();
  // A key name of only spaces counts as blank, so the default status key is read; the info and
  // data key names were never set.
  plain->setStatusKeyName("  ");
  const KLORHttpResponse r = plain->getHttpResponseWithJsonDict(
      parse(R"({"status":3,"info":"x","data":"d"})"), KLORRecordClass::of<ZTCodeBean>());
  EXPECT_EQ(r.apiErrorCode, 3);
  EXPECT_EQ(r.info, "x");
  ASSERT_NE(r.value(), nullptr);
  EXPECT_EQ(*r.value()->string(), "d");
}

TEST(HttpResponse, PayloadByKindAndClass) {
  auto util = KLORHttpUtil::create();
  const auto cls = KLORRecordClass::of<ZTShareCloudDeviceBean>();

  // An object becomes one record and an array a vector of them; as the expectations show, this
  // record class maps fr to errorCode and su to dest.
  auto one = util->getHttpResponseWithJsonDict(parse(R"({"status":0,"data":{"su":"bob","fr":24}})"), cls);
  ASSERT_NE(one.record<ZTShareCloudDeviceBean>(), nullptr);
  EXPECT_EQ(one.record<ZTShareCloudDeviceBean>()->errorCode, 24);

  auto many = util->getHttpResponseWithJsonDict(parse(R"({"status":0,"data":[{"su":"a"},{"su":"b"}]})"), cls);
  ASSERT_NE(many.records<ZTShareCloudDeviceBean>(), nullptr);
  ASSERT_EQ(many.records<ZTShareCloudDeviceBean>()->size(), 2u);
  EXPECT_EQ(many.records<ZTShareCloudDeviceBean>()->at(1).dest, "b");

  auto number = util->getHttpResponseWithJsonDict(parse(R"({"status":0,"data":7})"), cls);
  ASSERT_NE(number.value(), nullptr);
  EXPECT_EQ(number.value()->to_int(), 7);

  // No class, null data and absent data each leave the payload empty.
  EXPECT_FALSE(util->getHttpResponseWithJsonDict(parse(R"({"status":0,"data":{"su":"a"}})"), {}).data.has_value());
  EXPECT_FALSE(util->getHttpResponseWithJsonDict(parse(R"({"status":0,"data":null})"), cls).data.has_value());
  EXPECT_FALSE(util->getHttpResponseWithJsonDict(parse(R"({"status":0})"), cls).data.has_value());
}

}  // namespace
}  // namespace pelora::app
