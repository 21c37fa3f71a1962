// ZTSDK's live controls, settings, alarms and diagnosis through the real
// device SDK against the simulated recorder, and the camera's own event
// request against Python's HTTP server on port 80 of a network namespace
// the test makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/cloud/test/cloud_peers.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using pelora::apitest::Recorder;
using pelora::testing::wait_until;
using sdktest::channelOf;
using sdktest::localDevice;

// Both types are used only to count and fetch the simulated recorder's logged requests of that
// kind.
constexpr int kPtzType = 407;  // VMP message types
constexpr int kLogType = 1602;

// The payload of element `ie` of a request line, in hexadecimal.
std::string elementHex(const std::string& line, int ie) {
  // The element number must follow a space, comma, colon or equals sign, so that 60 does not match
  // inside 560. The result is lowercased to compare with snprintf's %02x text. For example, ie 560
  // on a line holding " 560:0A04FF" gives "0a04ff". A missing element gives "".
  const std::regex re("[ ,:=]" + std::to_string(ie) + ":([0-9a-fA-F]+)");
  std::smatch m;
  if (!std::regex_search(line, m, re)) return "";
  std::string hex = m[1];
  std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
  return hex;
}

// Writes the low byte first, which is the byte order the recorder's payloads carry. For example,
// 50 gives "32000000" and 1 gives "01000000".
std::string hexLE32(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
  return b;
}

// The control tests need no media.
struct LoggedIn : sdktest::LoggedIn {
  LoggedIn() : sdktest::LoggedIn({"--no-media"}) {}
};

TEST(ZTSDKPtz, MovesOfOneChannelArriveInTheOrderSentAlsoBackToBack) {
  LoggedIn r;
  ASSERT_TRUE(r.ok());
  const auto channel = channelOf(*r.device, 1);
  // Moves and stops, alternating, as fast as a finger can make them.
  std::vector<std::string> want;
  // Twelve commands, 0x0400 to 0x040b, with speeds 1 to 12. The stop flag alternates as i % 2.
  for (int i = 0; i < 12; ++i) {
    const int32_t command = 0x0400 + i;
    const int32_t speed = 1 + i;
    ZTSDK::ptzControl(channel, r.device, command, i % 2, speed);
    char hex[16];
    // The expected first four payload bytes are the command's low byte, its high byte, then the
    // speed twice. For example, i = 3 gives command 0x0403 and speed 4, which is "03040404". The
    // shift keeps only one byte because every command here is below 0x10000.
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", command & 0xff, command >> 8, speed, speed);
    want.push_back(hex);
  }
  // Waiting for at least twelve requests, then asserting exactly twelve, catches a duplicated or
  // an extra request as well as a lost one.
  ASSERT_TRUE(wait_until([&] { return r.rec.sim.count(kPtzType) >= want.size(); }, 20s));
  const auto lines = r.rec.sim.requests(kPtzType);
  ASSERT_EQ(lines.size(), want.size());
  // Comparing in sequence is what proves back-to-back calls are not reordered on the way to the
  // recorder.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(elementHex(lines[i], 560).substr(0, 8), want[i]) << lines[i];
  // A run of successful moves must leave both the general and the PTZ code at zero.
  EXPECT_EQ(channel->previewInfoBean()->lastErrorCode.load(), 0);
  EXPECT_EQ(channel->previewInfoBean()->lastPtzErrorCode.load(), 0);
}

TEST(ZTSDKPtz, RefusalsToastAndSetThePtzCodeWhileLastErrorCodeStaysZero) {
  sdktest::ToastWindow window;
  LoggedIn r;
  ASSERT_TRUE(r.ok());
  struct Case {
    const char* name;
    const char* deviceCode;  // what the recorder answers
    int32_t want;            // the SDK's code
    std::string toast;
  } cases[] = {
      {"no reason", "50999", 1, platform::localized(kPtzUnknownFailureToast)},
      {"no such user", "50802", 104, ZTCodeManager::errorStringByCode(104)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder answers every later PTZ request with this case's device code until "normal" is
    // sent.
    ASSERT_EQ(r.rec.sim.control(std::string("refuse ") + c.deviceCode + " " + std::to_string(kPtzType)), "ok\n");
    // A move, queued: the caller returns before the device answered.
    const auto moved = channelOf(*r.device, 2);
    // The preset 55 shows that a refused PTZ call resets lastErrorCode to 0 rather than leaving it
    // alone. The refusal itself goes only to lastPtzErrorCode.
    moved->previewInfoBean()->lastErrorCode = 55;
    window.clear();
    ZTSDK::ptzControl(moved, r.device, 0x0402, 0, 5);
    // Polls because ptzControl has already returned. A nonzero PTZ code is the only sign that the
    // answer was handled.
    ASSERT_TRUE(wait_until([&] { return moved->previewInfoBean()->lastPtzErrorCode.load() != 0; }, 20s));
    EXPECT_EQ(moved->previewInfoBean()->lastPtzErrorCode.load(), c.want);
    EXPECT_EQ(moved->previewInfoBean()->lastErrorCode.load(), 0);
    // The toast is posted to the main queue, so the queue has to be drained on each poll, or the
    // toast never shows.
    ASSERT_TRUE(wait_until([&] {
      platform::drain_main_queue();
      return !window.toasts().empty();
    }, 10s));
    EXPECT_EQ(window.toasts(), std::vector<std::string>{c.toast});

    // A preset runs on the calling thread: it has reached the device and set
    // its codes when it returns. Going to a preset is a PTZ command too.
    const auto preset = channelOf(*r.device, 3);
    preset->previewInfoBean()->lastErrorCode = 55;
    window.clear();
    // Counting before and after proves the preset sent exactly one request before ptzPreset
    // returned.
    const size_t before = r.rec.sim.count(kPtzType);
    ZTSDK::ptzPreset(preset, r.device, 4);
    EXPECT_EQ(r.rec.sim.count(kPtzType), before + 1);
    EXPECT_EQ(preset->previewInfoBean()->lastPtzErrorCode.load(), c.want);
    EXPECT_EQ(preset->previewInfoBean()->lastErrorCode.load(), 0);
    platform::drain_main_queue();
    EXPECT_EQ(window.toasts(), std::vector<std::string>{c.toast});
  }
  // After "normal" the recorder accepts again. A successful preset then clears both codes and
  // raises no toast, even with the old 55 in place.
  ASSERT_EQ(r.rec.sim.control("normal"), "ok\n");
  const auto ok = channelOf(*r.device, 1);
  ok->previewInfoBean()->lastErrorCode = 55;
  window.clear();
  const size_t before = r.rec.sim.count(kPtzType);
  ZTSDK::ptzPreset(ok, r.device, 4);
  EXPECT_EQ(r.rec.sim.count(kPtzType), before + 1);
  EXPECT_EQ(ok->previewInfoBean()->lastErrorCode.load(), 0);
  EXPECT_EQ(ok->previewInfoBean()->lastPtzErrorCode.load(), 0);
  platform::drain_main_queue();
  EXPECT_TRUE(window.toasts().empty());
}

TEST(ZTSDKSettings, StreamConfigurationIsReadWrittenAndReadBack) {
  LoggedIn r;
  ASSERT_TRUE(r.ok());
  int32_t cap = 0;
  // The recorder reports two streams for channel 1. The configuration read below must agree with
  // that.
  ASSERT_TRUE(ZTSDK::getStreamCapWithDev(r.device, 1, &cap));
  EXPECT_EQ(cap, 2);
  EXPECT_EQ(r.device->lastErrorCode.load(), 0);

  tagSYRVEXVideoCfg cfg{};
  ASSERT_TRUE(ZTSDK::getStreamCfgWithDev(r.device, 1, &cfg));
  ASSERT_EQ(cfg.iStreamCnt, 2);
  EXPECT_EQ(cfg.astStreamInfo[0].iWidth, 1920);
  // Two fields in different streams are changed, and the width is left alone. The read-back then
  // shows the write kept untouched fields and both streams.
  cfg.astStreamInfo[0].iBitRate = 3072;
  cfg.astStreamInfo[1].iFrameRate = 12;
  ASSERT_TRUE(ZTSDK::setStreamCfgWithDev(r.device, 1, &cfg));
  EXPECT_EQ(r.device->lastErrorCode.load(), 0);
  tagSYRVEXVideoCfg back{};
  ASSERT_TRUE(ZTSDK::getStreamCfgWithDev(r.device, 1, &back));
  ASSERT_EQ(back.iStreamCnt, 2);
  EXPECT_EQ(back.astStreamInfo[0].iBitRate, 3072);
  EXPECT_EQ(back.astStreamInfo[1].iFrameRate, 12);
  EXPECT_EQ(back.astStreamInfo[0].iWidth, 1920);

  // No configuration to read into: 5 without asking the device.
  const size_t asked = r.rec.sim.log().size();
  // The lambdas capture nothing, so they convert to plain function pointers. This lets one table
  // hold all three calls.
  struct Case {
    const char* name;
    bool (*call)(const ZTDeviceInfoRef&);
  } nulls[] = {
      {"capability", [](const ZTDeviceInfoRef& d) { return ZTSDK::getStreamCapWithDev(d, 1, nullptr); }},
      {"read", [](const ZTDeviceInfoRef& d) { return ZTSDK::getStreamCfgWithDev(d, 1, nullptr); }},
      {"write", [](const ZTDeviceInfoRef& d) { return ZTSDK::setStreamCfgWithDev(d, 1, nullptr); }},
  };
  for (const Case& c : nulls) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so each call must set SYRVEX_E_INVALID_PARAM itself.
    r.device->lastErrorCode = 0;
    EXPECT_FALSE(c.call(r.device));
    EXPECT_EQ(r.device->lastErrorCode.load(), SYRVEX_E_INVALID_PARAM);
  }
  EXPECT_EQ(r.rec.sim.log().size(), asked);

  // The device's refusal is the SDK's code.
  ASSERT_EQ(r.rec.sim.control("refuse 50300 707"), "ok\n");
  // With type 707 refused with 50300, the write fails and the device record holds 150.
  EXPECT_FALSE(ZTSDK::setStreamCfgWithDev(r.device, 1, &cfg));
  EXPECT_EQ(r.device->lastErrorCode.load(), 150);
}

TEST(ZTSDKSettings, AlarmOutputsAreListedAndSwitched) {
  LoggedIn r;
  ASSERT_TRUE(r.ok());
  std::vector<ZTAlarmOutBean> outputs;
  ASSERT_TRUE(ZTSDK::getAlarmOutCfgWithDev(r.device, outputs));
  // All three outputs come back as type 32, resource 3, channels 1 to 3, and switched off.
  ASSERT_EQ(outputs.size(), 3u);
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i].deviceType, 32);
    EXPECT_EQ(outputs[i].resType, 3);
    EXPECT_EQ(outputs[i].chlID, static_cast<int32_t>(i + 1));
    EXPECT_FALSE(outputs[i].isActive);
  }
  ZTAlarmOutBean second = outputs[1];
  second.isActive = true;
  ASSERT_TRUE(ZTSDK::setAlarmOutCfgWithDev(r.device, second));
  // The list is appended to.
  ASSERT_TRUE(ZTSDK::getAlarmOutCfgWithDev(r.device, outputs));
  ASSERT_EQ(outputs.size(), 6u);
  EXPECT_FALSE(outputs[3].isActive);
  EXPECT_TRUE(outputs[4].isActive);
  EXPECT_FALSE(outputs[5].isActive);

  // Fields wider than a byte go as their low byte; the recorder knows no fourth output.
  ZTAlarmOutBean fourth = outputs[0];
  // Only the low bytes are sent: 0x103 becomes channel 3 and 0x120 becomes type 0x20, which is 32.
  // This is why the third output, index 2 after the clear, turns on.
  fourth.chlID = 0x103;
  fourth.deviceType = 0x120;
  fourth.isActive = true;
  ASSERT_TRUE(ZTSDK::setAlarmOutCfgWithDev(r.device, fourth));
  // Cleared so that the next read starts at index 0.
  outputs.clear();
  ASSERT_TRUE(ZTSDK::getAlarmOutCfgWithDev(r.device, outputs));
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_TRUE(outputs[2].isActive);
  // Channel 4 is unknown to the recorder, so the write fails with 150.
  fourth.chlID = 4;
  EXPECT_FALSE(ZTSDK::setAlarmOutCfgWithDev(r.device, fourth));
  EXPECT_EQ(r.device->lastErrorCode.load(), 150);
  ASSERT_EQ(r.rec.sim.control("alarm-outputs 3 2"), "ok\n");
  const size_t had = outputs.size();
  // After this recorder setting the read fails. It leaves the list at its old size and stores a
  // nonzero code.
  EXPECT_FALSE(ZTSDK::getAlarmOutCfgWithDev(r.device, outputs));
  EXPECT_EQ(outputs.size(), had);
  EXPECT_NE(r.device->lastErrorCode.load(), 0);
}

// The simulated recorder's alarm connections, from its status line.
int boundAlarms(Recorder& rec) {
  const std::string s = rec.sim.control("status");
  // The count follows the 7 characters of "alarms=". A status line without that key gives -1,
  // which no wait below accepts.
  const auto at = s.find("alarms=");
  return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 7);
}

TEST(ZTSDKAlarms, BindAndUnbindActOnALocalRecorderOnly) {
  LoggedIn r;
  ASSERT_TRUE(r.ok());
  // Type 1 is the local recorder case, the only one in which binding reaches the device.
  ASSERT_EQ(r.device->DVRType(), 1);
  ZTSDK::bindAlarmEventWithDevice(r.device);
  EXPECT_EQ(r.device->lastErrorCode.load(), 0);
  // The binding is polled for up to 10 s, and the recorder status is printed on failure.
  EXPECT_TRUE(wait_until([&] { return boundAlarms(r.rec) == 1; }, 10s)) << r.rec.sim.control("status");
  ZTSDK::unbindAlarmEventWithDevice(r.device);
  EXPECT_EQ(r.device->lastErrorCode.load(), 0);
  EXPECT_TRUE(wait_until([&] { return boundAlarms(r.rec) == 0; }, 10s)) << r.rec.sim.control("status");

  // A camera, and a cloud recorder (logged in with the same SDK user):
  // nothing is asked and the code stays.
  auto camera = localDevice(r.rec.http_port(), "admin", 8);
  // Giving both records the logged-in user means that a request left unsent is due to the device
  // type or cloud record, not to an unknown login.
  camera->userId = r.device->userId.load();
  camera->setDVRType(0);
  auto cloudRecord = std::make_shared<ZTCloudDeviceInfoBean>();
  cloudRecord->serialNumber = "SN-9";
  cloudRecord->DVRType = 1;
  auto cloud = std::make_shared<ZTDeviceInfoBean>();
  cloud->setCloudDeviceInfo(cloudRecord);
  cloud->userId = r.device->userId.load();
  ASSERT_EQ(cloud->DVRType(), 1);
  // The log is cleared, so the counts of types 3 and 4 cover only these two devices.
  r.rec.sim.control("clear");
  for (const auto& d : {camera, cloud}) {
    // The sentinel 77 shows that neither bind nor unbind writes the code for these devices.
    d->lastErrorCode = 77;
    ZTSDK::bindAlarmEventWithDevice(d);
    EXPECT_EQ(d->lastErrorCode.load(), 77);
    ZTSDK::unbindAlarmEventWithDevice(d);
    EXPECT_EQ(d->lastErrorCode.load(), 77);
  }
  EXPECT_EQ(r.rec.sim.count(3) + r.rec.sim.count(4), 0u);
  EXPECT_EQ(boundAlarms(r.rec), 0);
}

uint32_t readLE32(const std::string& hex, size_t at) {
  uint32_t v = 0;
  // Reads four bytes from hex offset `at`, highest byte first, so each shift moves earlier bytes
  // up. For example, "32000000" at 0 gives 50. Non-hex text makes stoul throw.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint32_t>(std::stoul(hex.substr(at + 2 * i, 2), nullptr, 16));
  return v;
}

TEST(ZTSDKAlarms, RecorderLogsOfBothMainTypesLandInTheAlarmStore) {
  LoggedIn r;
  ASSERT_TRUE(r.ok());
  auto& manager = ZTChannelInfoManger::sharedInstance();
  // Channel 12 is named "Gate" and registered for the query only. It is deleted right after, so
  // other tests do not see it.
  auto named = channelOf(*r.device, 12);
  named->channelDetailInfo()->setChannelName("Gate");
  manager.addChannelInfoList({named});

  std::vector<ZTAlarmEventBean> events;
  const int32_t start = 1'699'990'000;
  // The query reads the clock between these two readings, which bounds the end of its time range.
  const auto before = static_cast<uint32_t>(pelora::clock().wall_ms() / 1000);
  ZTSDK::queryAlarmEventListWithDevice(r.device, start, events);
  const auto after = static_cast<uint32_t>(pelora::clock().wall_ms() / 1000);
  manager.deleteChannelInfoListByDeviceId("7");

  // Per main type the recorder has two records, named "D12" and "CH-3".
  const struct {
    int32_t mainType, channel, time;
    const char* name;
  } want[] = {{1, 12, 1700000000, "Gate"}, {1, 3, 1700000060, ""}, {2, 12, 1700003600, "Gate"},
              {2, 3, 1700003660, ""}};
  // Four events arrive: main type 1's two records, then main type 2's two.
  ASSERT_EQ(events.size(), std::size(want));
  const std::string uid = ZTAppStorage::sharedInstance().readUserId();
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].mainType, want[i].mainType);
    EXPECT_EQ(events[i].subType, 257);
    EXPECT_EQ(events[i].channelIndex, want[i].channel);
    EXPECT_EQ(events[i].timestamp, want[i].time);
    EXPECT_EQ(events[i].channelName, want[i].name);
    EXPECT_EQ(events[i].uid, uid);
    EXPECT_EQ(events[i].deviceId, "7");
    EXPECT_EQ(events[i].deviceName, r.device->getDeviceName());
    EXPECT_EQ(events[i].userName, "admin");
    EXPECT_EQ(events[i].userAddr, "127.0.0.1");
  }
  // Two queries, main type 1 then 2, 50 records each, from a day before the
  // start to a day after now.
  const auto queries = r.rec.sim.requests(kLogType);
  ASSERT_EQ(queries.size(), 2u);
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    // The two queries differ only in the first byte of element 553, which is the main type.
    EXPECT_EQ(elementHex(queries[i], 553), (i == 0 ? "0100" : "0200") + std::string("0101"));
    // Element 636 is 50 then 1, each as four little-endian bytes: "3200000001000000".
    EXPECT_EQ(elementHex(queries[i], 636), hexLE32(50) + hexLE32(1));
    const std::string range = elementHex(queries[i], 4);
    ASSERT_EQ(range.size(), 16u);
    // The range starts one day before `start`: 1'699'990'000 - 86400 = 1'699'903'600.
    EXPECT_EQ(readLE32(range, 0), static_cast<uint32_t>(start - 86400));
    // The end is "now" plus one day. It can only be pinned between the two clock readings.
    EXPECT_GE(readLE32(range, 8), before + 86400);
    EXPECT_LE(readLE32(range, 8), after + 86400);
  }

  // Into the alarm store, under the user's scope, with their channel names.
  auto stored = events;
  // A copy is inserted, so `events` keeps its four entries for the refused query at the end.
  ASSERT_TRUE(ZTAlarmEventDao::sharedInstance().insertAlarmEventList(stored, "7"));
  const auto rows = ZTAlarmEventDao::sharedInstance().queryAllAlarmEventList();
  int found = 0;
  // Only device "7" rows are counted, because the store may hold rows from elsewhere.
  for (const auto& row : rows) {
    if (row.deviceId != "7") continue;
    ++found;
    EXPECT_EQ(row.uid, uid);
    EXPECT_EQ(row.channelName, row.channelIndex == 12 ? "Gate" : "");
  }
  EXPECT_EQ(found, 4);
  // Removes this test's rows from the shared store.
  ZTAlarmEventDao::sharedInstance().deleteAlarmEventListWithDeviceId("7");

  // A refused query appends nothing and stores no code.
  ASSERT_EQ(r.rec.sim.control("refuse 50300 1602"), "ok\n");
  r.device->lastErrorCode = 0;
  // `events` still holds four entries. An unchanged size shows that the refused query appended
  // nothing.
  ZTSDK::queryAlarmEventListWithDevice(r.device, start, events);
  EXPECT_EQ(events.size(), std::size(want));
  EXPECT_EQ(r.device->lastErrorCode.load(), 0);
}

TEST(ZTSDKAlarms, CameraReplyBodies) {
  // cameraEventsFromReply only parses text here, so port 80 is never contacted in this test.
  auto camera = localDevice(80, "admin", 9);
  const std::string uid = ZTAppStorage::sharedInstance().readUserId();
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::array<int32_t, 3>> want;  // sub type, channel, time
  } cases[] = {
      {"one event", R"({"Response":{"StatusCode":0,"StatusString":"Succeed","Data":{"EventInfo":[
           {"SubType":5,"Channel":1,"Time":1700000123}]}}})",
       {{5, 1, 1700000123}}},
      {"numeric texts and numbers, in order", R"({"Response":{"StatusString":"Succeed","Data":{"EventInfo":[
           {"SubType":"7","Channel":"2","Time":"1700000200"},{"SubType":8,"Channel":3,"Time":-5}]}}})",
       {{7, 2, 1700000200}, {8, 3, -5}}},
      {"elements without numbers are no events", R"({"Response":{"StatusString":"Succeed","Data":{"EventInfo":[
           {"SubType":"x5","Channel":1,"Time":1},{"SubType":1.5,"Channel":1,"Time":1},{"SubType":5,"Channel":true,"Time":1},
           {"SubType":5,"Channel":1,"Time":4294967296},{"SubType":5,"Channel":1},{"SubType":5,"Channel":{},"Time":1},
           {"SubType":6,"Channel":1,"Time":2}]}}})",
       {{6, 1, 2}}},
      {"another status text", R"({"Response":{"StatusString":"Failed","Data":{"EventInfo":[
           {"SubType":5,"Channel":1,"Time":1}]}}})",
       {}},
      {"status as a number", R"({"Response":{"StatusString":0,"Data":{"EventInfo":[{"SubType":5,"Channel":1,"Time":1}]}}})", {}},
      {"no envelope", R"({"Data":{"EventInfo":[{"SubType":5,"Channel":1,"Time":1}]}})", {}},
      {"event list not an array", R"({"Response":{"StatusString":"Succeed","Data":{"EventInfo":{"SubType":5}}}})", {}},
      {"not JSON", "<html>busy</html>", {}},
      {"a top-level fragment", R"("Succeed")", {}},
      {"cut short", R"({"Response":{"StatusString":"Succeed","Data":{"EventInfo":[{"SubType":5,)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = ZTSDK::cameraEventsFromReply(c.body, *camera);
    ASSERT_EQ(events.size(), c.want.size());
    for (size_t i = 0; i < events.size(); ++i) {
      // Every camera event has main type 1. Channel name and user name are left unset.
      EXPECT_EQ(events[i].mainType, 1);
      EXPECT_EQ(events[i].subType, c.want[i][0]);
      EXPECT_EQ(events[i].channelIndex, c.want[i][1]);
      EXPECT_EQ(events[i].timestamp, c.want[i][2]);
      EXPECT_EQ(events[i].deviceId, "9");
      EXPECT_EQ(events[i].deviceName, camera->getDeviceName());
      EXPECT_EQ(events[i].uid, uid);
      EXPECT_FALSE(events[i].channelName.has_value());
      EXPECT_FALSE(events[i].userName.has_value());
    }
  }
}

// The camera path reaches a local camera at its address alone (port 80):
// run inside a namespace of the test's own, where port 80 is ours.
TEST(ZTSDKAlarms, CameraRequestOnPort80InANamespace) {
  pelora::testing::NetNamespace ns("zt-sdk-camera");
  // A host where the namespace cannot be made skips the test instead of failing it.
  if (!ns.ok()) GTEST_SKIP() << ns.why();
  std::string out;
  // Runs only the inner test in the namespace with the variable set. Requiring "1 test" passed and
  // no "SKIPPED" keeps an inner skip from counting as success.
  const int rc = ns.run_self("ZTSDKAlarms.CameraRequestInsideNamespace", "ZT_SDK_CAMERA_INNER", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

TEST(ZTSDKAlarms, CameraRequestInsideNamespace) {
  // Without the variable, which only the outer test sets, the inner test does nothing.
  if (!std::getenv("ZT_SDK_CAMERA_INNER")) GTEST_SKIP() << "runs inside the namespace of CameraRequestOnPort80InANamespace";
  const auto camera = localDevice(80, "admin", 9);
  camera->setDVRType(0);

  // Python's HTTP server serves the reply as a file at the event path.
  pelora::testing::TempDir root;
  // The directory mirrors the request path, so the server answers GET /YAPI/V1.0/Event/LocalInfo
  // with the file.
  const std::string dir = root.path() + "/YAPI/V1.0/Event";
  ASSERT_EQ(pelora::testing::run({"mkdir", "-p", dir}), 0);
  // Each body truncates the file, so a shorter body never keeps the tail of a longer one.
  const auto serve = [&](const std::string& body) {
    std::ofstream(dir + "/LocalInfo", std::ios::binary | std::ios::trunc) << body;
  };
  // The file exists before the server starts.
  serve("{}");
  pelora::testing::Process server(
      {"/usr/bin/python3", "-m", "http.server", "80", "--bind", "127.0.0.1", "--directory", root.path()},
      root.file("server.log"));
  // The server is ready once a loopback connect to port 80 succeeds.
  ASSERT_TRUE(wait_until([] {
    const int fd = pelora::vmpsim::connect_loopback(80);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }, 10s));

  struct Case {
    const char* name;
    std::string body;
    size_t want;
  } bodies[] = {
      {"events", R"({"Response":{"StatusCode":0,"StatusString":"Succeed","Data":{"EventInfo":[
           {"SubType":5,"Channel":1,"Time":1700000123},{"SubType":"6","Channel":"2","Time":"1700000124"}]}}})", 2},
      {"another status", R"({"Response":{"StatusCode":1,"StatusString":"Busy","Data":{"EventInfo":[
           {"SubType":5,"Channel":1,"Time":1}]}}})", 0},
      {"not JSON", "not json at all", 0},
      // More than the 1 MiB read: nothing, though it would parse.
      {"too long", R"({"Response":{"StatusString":"Succeed","Data":{"EventInfo":[{"SubType":5,"Channel":1,"Time":1}],"Pad":")" +
           std::string(1 << 20, 'x') + "\"}}}", 0},
  };
  for (const Case& c : bodies) {
    SCOPED_TRACE(c.name);
    serve(c.body);
    std::vector<ZTAlarmEventBean> events;
    // The sentinel 33 proves the camera path never writes lastErrorCode, on success or failure.
    camera->lastErrorCode = 33;
    ZTSDK::queryAlarmEventListWithDevice(camera, 0, events);
    EXPECT_EQ(events.size(), c.want);
    EXPECT_EQ(camera->lastErrorCode.load(), 33);
    if (c.want == 2) {
      EXPECT_EQ(events[1].subType, 6);
      EXPECT_EQ(events[1].timestamp, 1700000124);
    }
  }
  // Stopping the HTTP server frees port 80 for the silent listener.
  server.terminate();

  // A peer that never answers: nothing after 10 s of the clock, not before.
  // (The clock outlives the test: threads of the SDK may still sleep on it.)
  pelora::cloudtest::SilentListener silent(80);
  ASSERT_TRUE(silent.ok());
  static pelora::ManualClock clock;
  // For this scope, pelora::clock() reads the manual clock, so the request's timeout only moves
  // with advance().
  pelora::ScopedClock scoped(clock);
  std::atomic<bool> done{false};
  std::vector<ZTAlarmEventBean> events;
  std::thread asker([&] {
    ZTSDK::queryIPCAlarmEventListWithDevice(camera, events);
    done = true;
  });
  // The clock is advanced only after the request has arrived, so the whole 10 s counts from after
  // sending.
  ASSERT_TRUE(wait_until([&] { return silent.received("GET /YAPI/V1.0/Event/LocalInfo"); }, 10s));
  // At 9 s the call must still be waiting. 1.5 s of real time gives it a chance to return early
  // wrongly.
  clock.advance(9000);
  EXPECT_FALSE(wait_until([&] { return done.load(); }, 1500ms)) << "gave up before 10 s";
  // The extra 1000 ms reaches 10 s, and the call must then return with no events.
  clock.advance(1000);
  EXPECT_TRUE(wait_until([&] { return done.load(); }, 10s));
  asker.join();
  EXPECT_TRUE(events.empty());
  // Moves the manual clock far past any pending wait before the scoped clock is released.
  clock.advance(3'600'000);
}

TEST(ZTSDKDiagnosis, TextsOfRatesAndLosses) {
  const struct {
    double rate;
    uint32_t received, lost;
    const char* want;
  } cases[] = {
      {50 * 1024, 0, 0, "50.0Kbps"},
      {500 * 1024, 0, 0, "500Kbps"},
      {2 * 1024 * 1024, 0, 0, "2.00Mbps"},
      {50 * 1024, 200, 3, "50.0Kbps 1.5%"},
      {99.96 * 1024, 0, 0, "100.0Kbps"},
      {0, 0, 4, "0.0Kbps 100.0%"},
  };
  // Rates below 100 Kbps get one decimal, 500 Kbps gets none, and megabits get two. A loss share
  // is appended only when something was received or lost. 99.96 Kbps prints as "100.0Kbps": the
  // one-decimal form is chosen before rounding.
  for (const auto& c : cases) EXPECT_EQ(ZTSDK::streamDiagnosisText(c.rate, c.received, c.lost), c.want) << c.want;
  // A handle the SDK does not know has no figures.
  EXPECT_EQ(ZTSDK::queryStreamDiagnosisWithDevice(4711), "");
}

}  // namespace
}  // namespace pelora::app

namespace pelora::app {
namespace {

TEST(ZTSDKCloudServices, UpgradeAndNetworkTestKeepTheSdksReason) {
  // A device the SDK does not know: its reason lands in the device record.
  auto device = localDevice(1, "admin", 11);
  // User 4711 is not logged in, so the SDK refuses both calls by user. That reason is copied into
  // the device record.
  device->userId = 4711;
  device->lastErrorCode = 0;
  ZTSDK::upgradeCloudDevice(device);
  EXPECT_EQ(device->lastErrorCode.load(), SYRVEX_E_USER_NOT_EXIST);
  device->lastErrorCode = 0;
  // A 300-character text does not change the stored reason, which is still the SDK's user refusal.
  ZTSDK::setNetworkDiagnosisWithDeviceInfo(device, 1400, 100, 30, std::string(300, 'u'));
  EXPECT_EQ(device->lastErrorCode.load(), SYRVEX_E_USER_NOT_EXIST);
  // No device: nothing to do.
  ZTSDK::upgradeCloudDevice(nullptr);
  ZTSDK::setNetworkDiagnosisWithDeviceInfo(nullptr, 1, 1, 1, "");
}

}  // namespace
}  // namespace pelora::app
