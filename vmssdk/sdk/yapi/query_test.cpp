// Query lists, record search, stream URLs, alarm logs, PTZ and presets
// against the simulated VMS, through the SURVMS_ interface.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace ns_NetSDK {
namespace {

using testing::VmsSim;

// The static lambda runs once per process. It sets the event port range, 50 ports from a free one,
// before SURVMS_Init, and each later call only rechecks the stored result.
void InitOnce() {
  static bool done = [] {
    pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
    return SURVMS_Init() == TRUE;
  }();
  ASSERT_TRUE(done);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Each test gets its own simulated server and a session logged in to it as admin.
class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    InitOnce();
    ASSERT_TRUE(sim_.ready());
    user_ = Login(sim_);
    ASSERT_NE(user_, 0u) << SURVMS_GetLastError();
  }
  // A test that logs out by itself sets user_ to 0, so the handle is not logged out twice.
  void TearDown() override {
    if (user_) SURVMS_Logout(user_);
  }

  static SURVMS_UserHandle Login(VmsSim& sim) { return testing::LoginTo(sim, "admin"); }

  // Sets part of the server's inventory.
  void Inventory(const std::string& json) { ASSERT_TRUE(sim_.Configure(R"({"inventory":)" + json + "}")); }

  // The session behind the handle, with a reference the test drops.
  CNetYAPI* Session() { return CSDKManager::Instance()->GetSession(user_); }

  VmsSim sim_;
  SURVMS_UserHandle user_ = 0;
};

TEST_F(Queries, DeviceListInReplyOrderThenEndAndClose) {
  const std::string long_name = Repeat('n', 300);
  // The second element sends its ID as text with a 300-character name and lacks most members. The
  // third sends Port as true.
  Inventory(R"({"devices": [
    {"ID": 1, "OrgID": 3, "Type": 2, "SubType": 5, "Name": "first", "IP": "192.0.2.1", "Port": "8080",
     "UserName": "u1", "PassWd": "very-secret-1", "Model": "M1", "Status": 1, "AudioResID": 9},
    {"ID": "2", "Name": ")" + long_name + R"(", "Port": 554},
    {"ID": 3, "Port": true}]})");
  ::testing::internal::CaptureStdout();
  const SURVMS_FindHandle find = SURVMS_FindDevInfoList(user_, 4);
  ASSERT_NE(find, 0u) << SURVMS_GetLastError();
  // The type goes into the query, and the list is fetched in a single request when the handle is
  // made.
  EXPECT_EQ(sim_.CountPath("/YAPI/V1.0/Manage/Device/Devices?Type=4"), 1u);

  tagSURVMSDevBasicInfo d{};
  ASSERT_TRUE(SURVMS_FindNextDevInfo(find, &d));
  EXPECT_EQ(d.id, 1u);
  EXPECT_EQ(d.org_id, 3u);
  EXPECT_EQ(d.type, 2u);
  EXPECT_EQ(d.sub_type, 5u);
  EXPECT_STREQ(d.name, "first");
  EXPECT_STREQ(d.ip, "192.0.2.1");
  EXPECT_EQ(d.port, 8080u);  // sent as text
  EXPECT_STREQ(d.user_name, "u1");
  EXPECT_STREQ(d.password, "very-secret-1");
  EXPECT_STREQ(d.model, "M1");
  EXPECT_EQ(d.status, 1u);
  EXPECT_EQ(d.audio_res_id, 9u);
  // No element carries a description, so it stays empty.
  EXPECT_STREQ(d.description, "");

  // Members the second element lacks are empty, not the first element's.
  ASSERT_TRUE(SURVMS_FindNextDevInfo(find, &d));
  EXPECT_EQ(d.id, 2u);
  // The name is cut to 255 characters.
  EXPECT_EQ(std::string(d.name), long_name.substr(0, 255));
  EXPECT_EQ(d.port, 554u);
  EXPECT_STREQ(d.model, "");
  EXPECT_STREQ(d.password, "");
  EXPECT_EQ(d.org_id, 0u);
  EXPECT_EQ(d.status, 0u);

  ASSERT_TRUE(SURVMS_FindNextDevInfo(find, &d));
  EXPECT_EQ(d.id, 3u);
  EXPECT_EQ(d.port, 0u);  // a flag is no port
  EXPECT_FALSE(SURVMS_FindNextDevInfo(find, &d));
  // Reading past the last element fails with the list-end error.
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_LIST_END);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The end of the walk is logged with the size left, 0. The captured output must never contain
  // the password.
  EXPECT_NE(out.find("Find end, list size : 0"), std::string::npos) << out;
  EXPECT_EQ(out.find("very-secret-1"), std::string::npos) << out;

  // Another kind's close leaves the handle; its own close ends it once.
  EXPECT_FALSE(SURVMS_FindCloseDevChn(find));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_LIST_END);
  EXPECT_FALSE(SURVMS_FindNextDevInfo(find, &d));
  EXPECT_TRUE(SURVMS_FindCloseDevInfo(find));
  // A second close of the right kind is accepted as well.
  EXPECT_TRUE(SURVMS_FindCloseDevInfo(find));
  ::testing::internal::CaptureStdout();
  // After the close the handle no longer exists, and this is logged.
  EXPECT_FALSE(SURVMS_FindNextDevInfo(find, &d));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("This handle not exist"), std::string::npos);
}

// Each server setup is tried on all three list kinds, and each must give no handle and the same
// last error. Empty arrays give the list end, missing or non-array lists give no data, a refusal
// gives the server's own code, and a reply that is not JSON gives 202.
TEST_F(Queries, EmptyAndMissingListsGiveNoHandle) {
  const struct {
    const char* name;
    const char* config;
    int32_t code;
  } cases[] = {
      {"devices empty", R"({"inventory": {"devices": [], "channels": [], "orgs": []}})", SURVMS_ERR_LIST_END},
      {"lists missing",
       R"({"data": {"Manage/Device/Devices": {"Other": []}, "Manage/DevChannel": {}, "Manage/Org/Orgs": {"Orgs": 3}}})",
       SURVMS_ERR_NO_DATA},
      {"refused", R"({"modes": {"Manage/Device/Devices": "refuse:11300", "Manage/DevChannel": "refuse:11300",
                                "Manage/Org/Orgs": "refuse:11300"}})", 11300},
      {"no envelope", R"({"modes": {"Manage/Device/Devices": "nonjson", "Manage/DevChannel": "nonjson",
                                    "Manage/Org/Orgs": "nonjson"}})", 202},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_.Configure(c.config));
    EXPECT_EQ(SURVMS_FindDevInfoList(user_, 0), 0u);
    EXPECT_EQ(SURVMS_GetLastError(), c.code);
    EXPECT_EQ(SURVMS_FindDevChnList(user_, 0, 0), 0u);
    EXPECT_EQ(SURVMS_GetLastError(), c.code);
    EXPECT_EQ(SURVMS_FindOrgInfoList(user_, 0), 0u);
    EXPECT_EQ(SURVMS_GetLastError(), c.code);
  }
}

TEST_F(Queries, ChannelFieldsByChannelType) {
  // 70 resolutions, 1000 to 1069, more than a channel record holds.
  std::string res70 = "[";
  for (int i = 0; i < 70; ++i) res70 += (i ? "," : "") + std::to_string(1000 + i);
  res70 += "]";
  Inventory(R"({"channels": [
    {"ID": 1, "DevID": 12, "ChlType": 0, "ChlIndex": 4, "Name": "video", "Status": 1,
     "StreamNum": 3, "PtzSupport": 1, "AudioResID": 7, "RunMode": 9},
    {"ID": 2, "DevID": 12, "ChlType": 3, "ChlIndex": 5, "Status": "1", "StreamNum": 3, "PtzSupport": 1,
     "ResulotionSet": )" + res70 + R"(, "ScreenSet": [4, "5", true]},
    {"ID": 3, "DevID": 12, "ChlType": 0, "Name": "flags", "PtzSupport": true, "AudioResID": "1"},
    {"ID": 4, "DevID": 12, "ChlType": 1, "RunMode": 2, "Duration": 5},
    {"ID": 5, "DevID": 12, "ChlType": 2, "RunMode": 3, "Duration": 30},
    {"ID": 6, "DevID": 12, "ChlType": 7, "PointCode": "P-1", "AreaCode": "A-1"},
    {"ID": 7, "DevID": 12, "ChlType": 5, "StreamNum": 3, "RunMode": 1, "PointCode": "x"},
    {"ID": 8, "DevID": 13, "ChlType": 0}]})");
  // Device 12, type 1. Channel 8 belongs to device 13, so only seven come back.
  const SURVMS_FindHandle find = SURVMS_FindDevChnList(user_, 12, 1);
  ASSERT_NE(find, 0u) << SURVMS_GetLastError();
  EXPECT_EQ(sim_.CountPath("/YAPI/V1.0/Manage/DevChannel?Type=1&DevID=12"), 1u);

  std::vector<tagSURVMSDevChnInfo> got;
  tagSURVMSDevChnInfo c{};
  while (SURVMS_FindNextDevChn(find, &c)) got.push_back(c);
  ASSERT_EQ(got.size(), 7u);

  EXPECT_EQ(got[0].chl_index, 4u);
  EXPECT_STREQ(got[0].name, "video");
  EXPECT_EQ(got[0].stream_num, 3u);
  EXPECT_EQ(got[0].ptz_support, 1);
  EXPECT_EQ(got[0].audio_flag, 1);
  // A video channel reads none of the other types' members, though this element carries RunMode.
  EXPECT_EQ(got[0].run_mode1 + got[0].run_mode2 + got[0].resolution_num, 0u);

  // Type 3: its own arrays, no video fields, no name carried over.
  EXPECT_EQ(got[1].status, 1u);
  EXPECT_STREQ(got[1].name, "");
  EXPECT_EQ(got[1].stream_num, 0u);
  EXPECT_EQ(got[1].ptz_support, 0);
  EXPECT_EQ(got[1].audio_flag, 0);
  // Cut to 64 values: the first is 1000 and the last kept is 1063.
  ASSERT_EQ(got[1].resolution_num, 64u);
  EXPECT_EQ(got[1].resolutions[0], 1000u);
  EXPECT_EQ(got[1].resolutions[63], 1063u);
  ASSERT_EQ(got[1].screen_num, 3u);
  EXPECT_EQ(got[1].screens[0], 4u);
  EXPECT_EQ(got[1].screens[1], 0u);  // quoted text
  EXPECT_EQ(got[1].screens[2], 0u);  // true

  EXPECT_EQ(got[2].ptz_support, 0);  // true reads 0
  EXPECT_EQ(got[2].audio_flag, 0);   // "1" reads 0
  // Type 1 does not read Duration.
  EXPECT_EQ(got[3].run_mode1, 2u);
  EXPECT_EQ(got[3].duration, 0u);
  EXPECT_EQ(got[4].run_mode2, 3u);
  EXPECT_EQ(got[4].duration, 30u);
  // Type 2 stores RunMode in run_mode2 only.
  EXPECT_EQ(got[4].run_mode1, 0u);
  EXPECT_STREQ(got[5].point_code, "P-1");
  EXPECT_STREQ(got[5].area_code, "A-1");
  // Type 5 has no group of its own, so its StreamNum, RunMode and PointCode are all dropped.
  EXPECT_EQ(got[6].chl_type, 5u);
  EXPECT_EQ(got[6].stream_num + got[6].run_mode1, 0u);
  EXPECT_STREQ(got[6].point_code, "");
  EXPECT_TRUE(SURVMS_FindCloseDevChn(find));

  // Device 0 sends no DevID.
  const SURVMS_FindHandle all = SURVMS_FindDevChnList(user_, 0, 0);
  ASSERT_NE(all, 0u);
  EXPECT_EQ(sim_.CountPath("/YAPI/V1.0/Manage/DevChannel?Type=0"), 1u);
  EXPECT_TRUE(SURVMS_FindCloseDevChn(all));
}

TEST_F(Queries, Organisations) {
  Inventory(R"({"orgs": [{"ID": 1, "Pid": 0, "Name": "root", "Note": "n"}, {"ID": 2, "Pid": "1"}]})");
  const SURVMS_FindHandle find = SURVMS_FindOrgInfoList(user_, 0);
  ASSERT_NE(find, 0u);
  // The organisation ID is sent even when it is 0.
  EXPECT_EQ(sim_.CountPath("/YAPI/V1.0/Manage/Org/Orgs?ID=0"), 1u);
  tagSURVMSOrgInfo o{};
  ASSERT_TRUE(SURVMS_FindNextOrgInfo(find, &o));
  EXPECT_EQ(o.id, 1u);
  EXPECT_STREQ(o.name, "root");
  EXPECT_STREQ(o.note, "n");
  ASSERT_TRUE(SURVMS_FindNextOrgInfo(find, &o));
  EXPECT_EQ(o.id, 2u);
  EXPECT_EQ(o.parent_id, 1u);
  EXPECT_STREQ(o.name, "");
  EXPECT_STREQ(o.note, "");
  EXPECT_FALSE(SURVMS_FindNextOrgInfo(find, &o));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_LIST_END);
  // Organisation lists have no close of their own; the others refuse them.
  EXPECT_FALSE(SURVMS_FindCloseAlarmLog(find));
}

TEST_F(Queries, RecordSearchCarriesWholeTimes) {
  const std::string long_name = Repeat('f', 300);
  Inventory(R"({"records": {"3": [
    {"FileName": "a.mp4", "RecordType": 11, "BeginTime": 4102444800, "EndTime": 4102448400},
    {"FileName": ")" + long_name + R"(", "RecordType": 267, "BeginTime": "1700000000", "EndTime": 4102450000},
    {"RecordType": 2, "BeginTime": 4102450000, "EndTime": 4102453600}]}})");
  tagSURVMSFindCond cond{};
  cond.channel_id = 3;
  cond.stream_type = 1;
  cond.record_type = 11;
  cond.begin_time = 4102444800;  // 2100-01-01, beyond 32 bits
  cond.end_time = 4102531200;
  const SURVMS_FindHandle find = SURVMS_FindFileList(user_, &cond);
  ASSERT_NE(find, 0u) << SURVMS_GetLastError();
  // The location, left at 0 in cond, is still sent.
  EXPECT_EQ(sim_.CountPath("/YAPI/V1.0/Channel/3/Media/Record?RecordType=11&BeginTime=4102444800&EndTime=4102531200"
                           "&StreamType=1&RecordLocation=0"),
            1u);
  tagSURVMSFindData f{};
  ASSERT_TRUE(SURVMS_FindNextFile(find, &f));
  EXPECT_STREQ(f.file_name, "a.mp4");
  EXPECT_EQ(f.begin_time, 4102444800);
  EXPECT_EQ(f.end_time, 4102448400);
  EXPECT_EQ(f.record_type, 11);
  ASSERT_TRUE(SURVMS_FindNextFile(find, &f));
  EXPECT_EQ(std::string(f.file_name), long_name.substr(0, 255));
  EXPECT_EQ(f.begin_time, 1700000000);  // text within 32 bits
  // The record type keeps only its low byte: 267 is 0x10B, so it reads 11.
  EXPECT_EQ(f.record_type, 267 & 0xFF);
  ASSERT_TRUE(SURVMS_FindNextFile(find, &f));
  // The third element has no FileName, so its name is empty rather than the previous element's.
  EXPECT_STREQ(f.file_name, "");
  EXPECT_EQ(f.begin_time, 4102450000);
  EXPECT_FALSE(SURVMS_FindNextFile(find, &f));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_LIST_END);

  // An empty result is a handle with nothing in it; no "Record" is 204.
  cond.channel_id = 4;
  const SURVMS_FindHandle none = SURVMS_FindFileList(user_, &cond);
  ASSERT_NE(none, 0u);
  EXPECT_FALSE(SURVMS_FindNextFile(none, &f));
  ASSERT_TRUE(sim_.Configure(R"({"data": {"Channel/4/Media/Record": {}}})"));
  EXPECT_EQ(SURVMS_FindFileList(user_, &cond), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_DATA);
  // A null condition is refused as an invalid parameter.
  EXPECT_EQ(SURVMS_FindFileList(user_, nullptr), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);
}

TEST_F(Queries, StreamUrls) {
  CNetYAPI* s = Session();
  ASSERT_NE(s, nullptr);
  std::string url;
  ASSERT_EQ(s->GetLiveStreamUrl(5, 1, url), 0);
  EXPECT_EQ(url, "rtsp://127.0.0.1:8554/live/5/1");
  EXPECT_EQ(sim_.CountPath("/YAPI/V1.0/Channel/5/Media/LivingStream/Streams/1"), 1u);
  ASSERT_EQ(s->GetRecordStreamUrl(3, 11, 2, url), 0);
  // Location 2 and record type 11 appear in the path in that order, against the argument order (3,
  // 11, 2).
  EXPECT_EQ(url, "rtsp://127.0.0.1:8554/record/3/2/11");
  EXPECT_EQ(sim_.CountPath("/YAPI/V1.0/Channel/3/Media/RecordStream/RecordLocation/2/RecordType/11"), 1u);

  // No "Url", or one that is no text.
  Inventory(R"({"live_url": null})");
  ASSERT_TRUE(sim_.Configure(R"({"data": {"Channel/3/Media/RecordStream/RecordLocation/2/RecordType/11": {"Url": 5}}})"));
  EXPECT_EQ(s->GetLiveStreamUrl(5, 1, url), SURVMS_ERR_NO_DATA);
  EXPECT_EQ(s->GetRecordStreamUrl(3, 11, 2, url), SURVMS_ERR_NO_DATA);
  CSDKManager::Instance()->ReleaseSession(s);
}

TEST_F(Queries, AlarmLogsPageAndConditions) {
  std::string logs = "[";
  // 120 logs with IDs 0 to 119 and times from 4102444800. ChlID is sent as text, and only the
  // first log carries AlarmSrc, AlarmChecked and a 200-character check user.
  for (int i = 0; i < 120; ++i) {
    logs += (i ? "," : "");
    logs += R"({"AlarmID": )" + std::to_string(i) + R"(, "AlarmType": 3, "ChlID": "7", "AlarmTime": )" +
            std::to_string(4102444800LL + i);
    if (i == 0) logs += R"(, "AlarmSrc": "door", "AlarmChecked": 1, "AlarmCheckUser": ")" + Repeat('u', 200) + "\"";
    logs += "}";
  }
  logs += "]";
  Inventory(R"({"alarm_logs": )" + logs + "}");

  tagSURVMSAlarmFindCond cond{};
  cond.page_row = 5;
  cond.first_row = 0;
  // A page of 5 rows starting at row 0; Number 20 is sent as asked.
  cond.number = 20;
  for (int i = 0; i < SURVMS_MAX_ALARM_COND; ++i) {
    cond.conditions[i].qry_type = 4;
    cond.conditions[i].logic_flag = i;
    // Each condition is right-aligned in 10 characters, so 3 becomes nine spaces and a 3.
    std::snprintf(cond.conditions[i].condition_data, sizeof cond.conditions[i].condition_data, "%10d", i);
  }
  uint32_t total = 0;
  const SURVMS_FindHandle find = SURVMS_FindAlarmLogList(user_, &cond, &total);
  ASSERT_NE(find, 0u) << SURVMS_GetLastError();
  // The total is the server's count of all matching logs, 120, not the size of the page.
  EXPECT_EQ(total, 120u);

  auto put = sim_.RequestsTo("/YAPI/V1.0/Alarm/Qry/AlarmLogs");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  cJSON* body = cJSON_Parse(put[0].body.c_str());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(body, "Number")->valueint, 20);
  EXPECT_EQ(cJSON_GetObjectItem(body, "PageRow")->valueint, 5);
  const cJSON* conds = cJSON_GetObjectItem(body, "Conditions");
  // All 16 conditions are sent, in order.
  ASSERT_EQ(cJSON_GetArraySize(conds), 16);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(conds, 15), "LogicFlag")->valueint, 15);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(conds, 3), "ConditionData")->valuestring, "         3");
  cJSON_Delete(body);

  std::vector<tagSURVMSAlarmLogInfo> got;
  tagSURVMSAlarmLogInfo a{};
  while (SURVMS_FindNextAlarmLog(find, &a)) got.push_back(a);
  // Five rows come back, the page size, even though Number was 20.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].alarm_type, 3u);
  // ChlID sent as the text "7" reads as 7.
  EXPECT_EQ(got[0].chl_id, 7u);
  EXPECT_EQ(got[0].alarm_time, 4102444800);
  EXPECT_STREQ(got[0].alarm_src, "door");
  EXPECT_EQ(got[0].alarm_checked, 1);
  // The check user is cut from 200 to 131 characters.
  EXPECT_EQ(std::string(got[0].alarm_check_user), Repeat('u', 131));
  EXPECT_EQ(got[4].alarm_id, 4u);
  // Later elements lack the source: theirs is empty.
  EXPECT_STREQ(got[1].alarm_src, "");
  EXPECT_EQ(got[1].alarm_checked, 0);
  EXPECT_TRUE(SURVMS_FindCloseAlarmLog(find));

  // A page past the end: 205 and the total left alone.
  cond.first_row = 500;
  cond.number = 0;
  total = 77;
  EXPECT_EQ(SURVMS_FindAlarmLogList(user_, &cond, &total), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_LIST_END);
  // A search that ends with the list-end error leaves the total as it was.
  EXPECT_EQ(total, 77u);
  put = sim_.RequestsTo("/YAPI/V1.0/Alarm/Qry/AlarmLogs");
  body = cJSON_Parse(put.back().body.c_str());
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(body, "Conditions")), 0);
  cJSON_Delete(body);
  // A null total is refused as an invalid parameter.
  EXPECT_EQ(SURVMS_FindAlarmLogList(user_, &cond, nullptr), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);

  // A reply without "AlarmLogs".
  ASSERT_TRUE(sim_.Configure(R"({"data": {"Alarm/Qry/AlarmLogs": {"RealRow": 5, "TotalRealRow": 9}}})"));
  EXPECT_EQ(SURVMS_FindAlarmLogList(user_, &cond, &total), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_DATA);
  // The total is written from TotalRealRow before the missing list ends the search, so it becomes
  // 9 even though no handle is made.
  EXPECT_EQ(total, 9u);
}

// The PTZ bodies the server received, in order.
std::vector<cJSON*> PtzBodies(cJSON* state) {
  // The pointers point into state and stay valid only until the caller deletes it.
  std::vector<cJSON*> out;
  cJSON* e = nullptr;
  cJSON_ArrayForEach(e, cJSON_GetObjectItem(state, "ptz")) out.push_back(e);
  return out;
}

TEST_F(Queries, PtzSpeedGoesWhereTheCommandSays) {
  // Commands are given in decimal. 1026 is 0x0402, so speed 6 goes to Para2 only. 769 is 0x0301,
  // which the speed table does not list, so all three parameters are 0.
  const struct {
    uint32_t command, speed;
    int para1, para2, para3;
  } cases[] = {
      {1026, 6, 0, 6, 0}, {1028, 2, 0, 2, 0}, {2050, 3, 3, 3, 0}, {1794, 4, 4, 4, 0}, {770, 5, 0, 0, 5},
      {772, 1, 0, 0, 1},  {1282, 7, 7, 0, 0}, {1284, 2, 2, 0, 0}, {769, 5, 0, 0, 0},
  };
  for (const auto& c : cases) ASSERT_TRUE(SURVMS_PTZControl(user_, 9, c.command, c.speed)) << c.command;
  cJSON* state = sim_.State();
  const auto bodies = PtzBodies(state);
  // One request body per call, in call order.
  ASSERT_EQ(bodies.size(), std::size(cases));
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_STREQ(cJSON_GetObjectItem(bodies[i], "method")->valuestring, "PUT");
    EXPECT_STREQ(cJSON_GetObjectItem(bodies[i], "channel")->valuestring, "9");
    EXPECT_STREQ(cJSON_GetObjectItem(bodies[i], "path")->valuestring, "PTZCtrl");
    const cJSON* b = cJSON_GetObjectItem(bodies[i], "body");
    EXPECT_EQ(cJSON_GetObjectItem(b, "PTZCmd")->valueint, static_cast<int>(cases[i].command));
    EXPECT_EQ(cJSON_GetObjectItem(b, "Para1")->valueint, cases[i].para1);
    EXPECT_EQ(cJSON_GetObjectItem(b, "Para2")->valueint, cases[i].para2);
    EXPECT_EQ(cJSON_GetObjectItem(b, "Para3")->valueint, cases[i].para3);
  }
  cJSON_Delete(state);

  // The server's refusal is the call's error.
  ASSERT_TRUE(sim_.Configure(R"({"modes": {"Channel/9/PTZ/PTZCtrl": "refuse:11305"}})"));
  EXPECT_FALSE(SURVMS_PTZControl(user_, 9, 1026, 1));
  EXPECT_EQ(SURVMS_GetLastError(), 11305);
}

TEST_F(Queries, PresetsSetGoToAndRemove) {
  tagSURVMSPreset p{};
  p.id = 5;
  std::strcpy(p.name, "Door");
  // Sets, then goes to, preset 5 named Door on channel 2.
  ASSERT_TRUE(SURVMS_PTZPresetCtrl(user_, 2, SURVMS_PRESET_SET, &p)) << SURVMS_GetLastError();
  ASSERT_TRUE(SURVMS_PTZPresetCtrl(user_, 2, SURVMS_PRESET_GOTO, &p)) << SURVMS_GetLastError();
  cJSON* state = sim_.State();
  const cJSON* presets = cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(state, "inventory"), "presets"), "2");
  ASSERT_NE(presets, nullptr);
  // The simulator now holds preset 5 of channel 2 under the name Door.
  EXPECT_STREQ(cJSON_GetObjectItem(presets, "5")->valuestring, "Door");
  cJSON_Delete(state);

  ASSERT_TRUE(SURVMS_PTZPresetCtrl(user_, 2, SURVMS_PRESET_REMOVE, &p)) << SURVMS_GetLastError();
  // The last three requests are the set, the goto and the remove, in that order.
  const auto reqs = sim_.Requests();
  ASSERT_GE(reqs.size(), 3u);
  const auto& set = reqs[reqs.size() - 3];
  const auto& go = reqs[reqs.size() - 2];
  const auto& del = reqs.back();
  EXPECT_EQ(set.method, "POST");
  EXPECT_EQ(set.path, "/YAPI/V1.0/Channel/2/PTZ/PresetList");
  EXPECT_EQ(go.method, "PUT");
  EXPECT_EQ(go.path, "/YAPI/V1.0/Channel/2/PTZ/PresetList/Presets");
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.path, "/YAPI/V1.0/Channel/2/PTZ/PresetList/Presets/5");
  // The DELETE carries an Authorization header with a nonce.
  EXPECT_NE(del.authorization.find("nonce="), std::string::npos);
  cJSON* body = cJSON_Parse(del.body.c_str());
  ASSERT_NE(body, nullptr);
  // The remove body holds the ID alone.
  EXPECT_EQ(cJSON_GetArraySize(body), 1);
  EXPECT_EQ(cJSON_GetObjectItem(body, "ID")->valueint, 5);
  cJSON_Delete(body);
  body = cJSON_Parse(go.body.c_str());
  EXPECT_STREQ(cJSON_GetObjectItem(body, "Name")->valuestring, "Door");
  cJSON_Delete(body);

  // Type 3 sends nothing; a missing preset is refused before the type.
  const size_t before = sim_.Requests().size();
  ::testing::internal::CaptureStdout();
  // Type 3 is above goto, so it fails with -1, which the SURVMS_ layer logs together with the
  // type.
  EXPECT_FALSE(SURVMS_PTZPresetCtrl(user_, 2, 3, &p));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Preset control failed, (retcode:-1, cmd type:3)"),
            std::string::npos);
  EXPECT_EQ(SURVMS_GetLastError(), -1);
  // A null preset fails as an invalid parameter.
  EXPECT_FALSE(SURVMS_PTZPresetCtrl(user_, 2, SURVMS_PRESET_REMOVE, nullptr));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);
  // Neither failure sent a request.
  EXPECT_EQ(sim_.Requests().size(), before);

  // A refused set shows the server's code, read from the reply body.
  ASSERT_TRUE(sim_.Configure(R"({"modes": {"Channel/2/PTZ/PresetList": "refuse:11310"}})"));
  EXPECT_FALSE(SURVMS_PTZPresetCtrl(user_, 2, SURVMS_PRESET_SET, &p));
  EXPECT_EQ(SURVMS_GetLastError(), 11310);
}

TEST_F(Queries, RequestsToAServerThatIsGone) {
  // other is destroyed at the end of the block, so gone stays logged in to a server that no longer
  // answers.
  SURVMS_UserHandle gone = 0;
  {
    VmsSim other;
    ASSERT_TRUE(other.ready());
    gone = Login(other);
    ASSERT_NE(gone, 0u);
  }
  tagSURVMSFindCond cond{};
  tagSURVMSAlarmFindCond alarm{};
  tagSURVMSPreset preset{};
  uint32_t total = 0;
  // Each expected code is the failure code of that request: -1 for devices, alarm logs, PTZ and
  // presets, and the HTTP error for channels, organisations and records.
  const struct {
    const char* name;
    std::function<bool()> call;
    int32_t code;
  } cases[] = {
      {"devices", [&] { return SURVMS_FindDevInfoList(gone, 0) != 0; }, -1},
      {"channels", [&] { return SURVMS_FindDevChnList(gone, 0, 0) != 0; }, SURVMS_ERR_HTTP},
      {"orgs", [&] { return SURVMS_FindOrgInfoList(gone, 0) != 0; }, SURVMS_ERR_HTTP},
      {"records", [&] { return SURVMS_FindFileList(gone, &cond) != 0; }, SURVMS_ERR_HTTP},
      {"alarm logs", [&] { return SURVMS_FindAlarmLogList(gone, &alarm, &total) != 0; }, -1},
      {"ptz", [&] { return SURVMS_PTZControl(gone, 1, 1026, 1) == TRUE; }, -1},
      {"preset", [&] { return SURVMS_PTZPresetCtrl(gone, 1, SURVMS_PRESET_GOTO, &preset) == TRUE; }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(SURVMS_GetLastError(), c.code);
  }
  // The session outlives its server, so stream URLs can still be requested, and both fail with the
  // HTTP error.
  CNetYAPI* s = CSDKManager::Instance()->GetSession(gone);
  ASSERT_NE(s, nullptr);
  std::string url;
  EXPECT_EQ(s->GetLiveStreamUrl(1, 0, url), SURVMS_ERR_HTTP);
  EXPECT_EQ(s->GetRecordStreamUrl(1, 0, 0, url), SURVMS_ERR_HTTP);
  CSDKManager::Instance()->ReleaseSession(s);
  SURVMS_Logout(gone);

  // A handle that is logged out.
  EXPECT_EQ(SURVMS_FindDevInfoList(gone, 0), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_SESSION);
  EXPECT_FALSE(SURVMS_PTZControl(gone, 1, 1026, 1));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_SESSION);
  EXPECT_FALSE(SURVMS_PTZPresetCtrl(gone, 1, SURVMS_PRESET_GOTO, &preset));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_SESSION);
  // Handle 0 counts as an invalid parameter, not as a missing session.
  EXPECT_EQ(SURVMS_FindDevInfoList(0, 0), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);
}

TEST_F(Queries, LogoutWhileAnotherThreadWalksTheList) {
  std::string devices = "[";
  // 3000 devices, a list long enough for the walk to still be under way at the logout.
  for (int i = 0; i < 3000; ++i) devices += (i ? "," : "") + std::string(R"({"ID": )") + std::to_string(i) + "}";
  devices += "]";
  Inventory(R"({"devices": )" + devices + "}");
  const SURVMS_FindHandle find = SURVMS_FindDevInfoList(user_, 0);
  ASSERT_NE(find, 0u);
  std::atomic<int> taken{0};
  std::thread walker([&] {
    tagSURVMSDevBasicInfo d{};
    while (SURVMS_FindNextDevInfo(find, &d)) taken.fetch_add(1);
  });
  // The logout comes only after the walker has taken more than 10 elements; the test waits up to
  // 20 seconds for that.
  ASSERT_TRUE(pelora::testing::wait_until([&] { return taken.load() > 10; }, std::chrono::seconds(20)));
  EXPECT_TRUE(SURVMS_Logout(user_));
  user_ = 0;
  walker.join();
  // taken can be at most 3000, the size of the list.
  EXPECT_LT(taken.load(), 3000 + 1);
  tagSURVMSDevBasicInfo d{};
  // The list handle outlives the session: after logout it reports the list end rather than a
  // missing handle.
  EXPECT_FALSE(SURVMS_FindNextDevInfo(find, &d));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_LIST_END);
}

}  // namespace
}  // namespace ns_NetSDK
