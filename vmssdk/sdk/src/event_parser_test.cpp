/*
 * Checks ParseEventMessage on a table of texts for return code, kind and resource count. It then
 * checks the alarm fields copied, the order of clipped event resources, and null arguments. Each
 * call gets a freshly zeroed record, as the parser's contract asks.
 */
#include "vmssdk/sdk/src/event_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ns_NetSDK {
namespace {

// Entry i gets ResType i%5 and ResID 1000+i. So resources(2) is
// [{"ResType":0,"ResID":1000},{"ResType":1,"ResID":1001}].
std::string resources(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string("{\"ResType\":") + std::to_string(i % 5) +
                                   ",\"ResID\":" + std::to_string(1000 + i) + "}";
  return s + "]";
}

TEST(EventParser, Outcomes) {
  const std::string src100(100, 's');
  // Kind and res_num are checked after failures too. For example, an event without resources keeps
  // kind 1 and res_num 0. The header case shows that text before '{' is skipped and that
  // "alarminfo" still counts as the alarm member.
  const struct {
    const char* name;
    std::string text;
    int32_t rc;
    uint32_t kind;
    int32_t res_num;
  } cases[] = {
      {"alarm", R"({"AlarmInfo":{"AlarmType":3,"AlarmSubType":"4","TimeStamp":1700000000123,"AlarmSeq":9,"AlarmSrcID":12,"AlarmSrc":"cam 1"}})",
       0, 0, 0},
      {"http headers first", "POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\n{\"alarminfo\":{\"AlarmType\":3}}", 0, 0, 0},
      {"alarm without time stamp", R"({"AlarmInfo":{"AlarmType":1}})", 0, 0, 0},
      {"event", "{\"EventInfo\":{\"ResInfo\":" + resources(3) + ",\"Action\":2}}", 0, 1, 3},
      {"event of 600 resources", "{\"EventInfo\":{\"ResInfo\":" + resources(600) + ",\"Action\":1}}", 0, 1, 512},
      {"event without resources", R"({"EventInfo":{"ResInfo":[],"Action":1}})", 205, 1, 0},
      {"event without ResInfo", R"({"EventInfo":{"Action":1}})", 202, 1, 0},
      {"both members", R"({"AlarmInfo":{},"EventInfo":{"ResInfo":[{}]}})", 202, 0, 0},
      {"neither member", R"({"Other":1})", 202, 0, 0},
      {"no braces", "<html>busy</html>", 202, 0, 0},
      {"broken json", "{\"AlarmInfo\":{", 202, 0, 0},
      {"empty", "", 202, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagSURVMSAlarmReport r;
    // Expected zeros come from this memset, since the header describes the record as zeroed before
    // the call.
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(ParseEventMessage(c.text.c_str(), &r), c.rc);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.res_num, c.res_num);
  }
}

// Integer fields and the time stamp parse both as JSON numbers and as numeric text ("4",
// "1700000000"). A 100-character source is cut to 67 characters.
TEST(EventParser, AlarmFields) {
  const struct {
    const char* name;
    std::string text;
    int64_t time_stamp;
    std::string src;
  } cases[] = {
      {"number stamp", R"({"AlarmInfo":{"AlarmType":3,"AlarmSubType":"4","TimeStamp":1700000000,"AlarmSeq":9,"AlarmSrcID":12,"AlarmSrc":"cam 1"}})",
       1700000000, "cam 1"},
      {"text stamp", R"({"AlarmInfo":{"AlarmType":3,"AlarmSubType":4,"TimeStamp":"1700000000","AlarmSeq":9,"AlarmSrcID":12,"AlarmSrc":"cam 1"}})",
       1700000000, "cam 1"},
      {"long source", "{\"AlarmInfo\":{\"AlarmType\":3,\"AlarmSubType\":4,\"AlarmSeq\":9,\"AlarmSrcID\":12,\"AlarmSrc\":\"" +
                          std::string(100, 's') + "\"}}",
       0, std::string(67, 's')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagSURVMSAlarmReport r;
    std::memset(&r, 0, sizeof r);
    // Asserted, so a failed parse does not go on to check fields it never filled.
    ASSERT_EQ(ParseEventMessage(c.text.c_str(), &r), 0);
    EXPECT_EQ(r.alarm_type, 3);
    EXPECT_EQ(r.alarm_sub_type, 4);
    EXPECT_EQ(r.alarm_seq, 9);
    EXPECT_EQ(r.alarm_src_id, 12);
    EXPECT_EQ(r.time_stamp, c.time_stamp);
    EXPECT_EQ(std::string(r.alarm_src), c.src);
    // An alarm leaves the event fields and the rest of the source area zero.
    for (size_t i = c.src.size(); i < sizeof r.alarm_src; ++i) ASSERT_EQ(r.alarm_src[i], 0);
    // An alarm writes none of the event fields.
    EXPECT_EQ(r.res_num, 0);
    EXPECT_EQ(r.action, 0);
  }
}

// Of 600 resources, the first SURVMS_MAX_RES_NUM are kept in array order. Entry i therefore holds
// i%5 and 1000+i, and the alarm field alarm_type stays 0.
TEST(EventParser, EventResourcesInOrder) {
  const std::string text = "{\"EventInfo\":{\"ResInfo\":" + resources(600) + ",\"Action\":5}}";
  tagSURVMSAlarmReport r;
  std::memset(&r, 0, sizeof r);
  ASSERT_EQ(ParseEventMessage(text.c_str(), &r), 0);
  EXPECT_EQ(r.action, 5);
  for (int i = 0; i < SURVMS_MAX_RES_NUM; ++i) {
    ASSERT_EQ(r.res[i].res_type, i % 5) << i;
    ASSERT_EQ(r.res[i].res_id, 1000 + i) << i;
  }
  EXPECT_EQ(r.alarm_type, 0);
  // A null text or a null record returns 102 before anything is parsed.
  EXPECT_EQ(ParseEventMessage(nullptr, &r), 102);
  EXPECT_EQ(ParseEventMessage("{}", nullptr), 102);
}

}  // namespace
}  // namespace ns_NetSDK
