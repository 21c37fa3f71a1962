// The VMS bridge through the real VMS SDK against the simulated VMS, whose
// stream URLs point at GStreamer's RTSP server (live) or the player's
// scripted RTSP server (playback controls on the wire).
#include "app/foundation/vms/zt_vms_sdk.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/log/testing/log_lines.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "player/rm/rm_fake_server.h"
#include "player/rm/rm_test_util.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace pelora::app {
namespace {

using ns_NetSDK::testing::VmsSim;
using pelora::testing::wait_until;
using namespace std::chrono_literals;

// The simulator's login password; the login test searches the console text for it to check that
// neither a right nor a wrong password is ever written out.
constexpr char kPassword[] = "s3cret:pass";

// The lambda behind the function-local static runs once per process, so the path root, the event
// port range and the SDK's init are set up before the first test only. Every later call asserts
// the same stored result, so a failed init fails each test.
void InitOnce() {
  static bool done = [] {
    // The settings the alarm records read their user from stay in the test's folder.
    static pelora::testing::TempDir root;
    // Set before init so that the settings the bridge reads, such as the user id copied into alarm
    // records, live in a temporary folder and not in the real one.
    platform::set_paths_root(root.path());
    // Gives the SDK's event listener a range that starts at a port that is free now, so parallel
    // runs do not collide on a fixed port.
    pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
    return ZTVmsSDK::init() == 0;
  }();
  ASSERT_TRUE(done);
}

// Builds an unconnected device record for one simulator. The tests rely on the rowid becoming the
// device id in decimal ("7" and "8" below) and on the name "VMS <rowid>" coming back in alarm
// records.
ZTDeviceInfoRef server(int32_t rowid, const VmsSim& sim, const std::string& password = kPassword) {
  auto local = std::make_shared<ZTLocalDeviceInfoBean>();
  local->rowid = rowid;
  local->deviceName = "VMS " + std::to_string(rowid);
  local->ip = "127.0.0.1";
  local->port = sim.port();
  local->deviceUserName = "admin";
  local->password = password;
  auto d = std::make_shared<ZTDeviceInfoBean>();
  d->setLocalDeviceInfo(local);
  return d;
}

// A channel record of one server by device id and index. The default live type 3 maps to VMS
// stream number 2, like every type outside 1 and 2.
ZTChannelInfoRef channelOf(const std::string& deviceId, int32_t index, int32_t liveType = 3) {
  auto c = std::make_shared<ZTChannelInfoBean>();
  c->setDeviceId(deviceId);
  c->channelDetailInfo()->channelIndex = index;
  c->previewInfoBean()->liveStreamType = liveType;
  c->previewInfoBean()->linkMode = 1;
  return c;
}

// Notifications of one name, with where they were delivered.
struct Posted {
  // Observes from construction on. Notifications arrive on whatever thread posts them, so each
  // push takes the mutex, and onMain keeps whether that delivery ran on the main thread.
  explicit Posted(const std::string& name)
      : obs(platform::NotificationCenter::default_center().observe(name, [this](const platform::Notification& n) {
          std::lock_guard<std::mutex> g(mu);
          infos.push_back(n.user_info);
          onMain.push_back(platform::is_main_thread());
        })) {}
  size_t size() {
    std::lock_guard<std::mutex> g(mu);
    return infos.size();
  }
  template <class T>
  T value(size_t i, const std::string& key) {
    std::lock_guard<std::mutex> g(mu);
    return std::any_cast<T>(infos.at(i).at(key));
  }
  std::mutex mu;
  std::vector<std::map<std::string, std::any>> infos;
  std::vector<bool> onMain;
  // Declared after the mutex and vectors, so it is built after them and destroyed before them; the
  // callback it registers uses those members.
  platform::Observation obs;
};

// Console lines the bridge and the SDK wrote.
using Lines = platform::log::testing::LogLines;

// Each test gets a fresh simulator, so request counts such as the Logout count start at zero.
class VmsBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    InitOnce();
    ASSERT_TRUE(sim.ready());
  }
  void TearDown() override {
    // Only a device still holding a handle is logged out, so tests that log out themselves send no
    // second Logout.
    if (device && device->userId2 != 0) ZTVmsSDK::logout(device);
  }
  // Uses rowid 7, so the device id is "7", the id that channelOf and the registry lookups below
  // expect.
  void login() {
    device = server(7, sim);
    ZTVmsSDK::localLogin(device);
    ASSERT_NE(device->userId2, 0) << device->lastErrorCode;
  }

  // The simulator only accepts kPassword; server() uses it by default.
  VmsSim sim{{"--password", kPassword}};
  ZTDeviceInfoRef device;
};

TEST_F(VmsBridge, LoginAndLogout) {
  Posted logins(kEventSdkDeviceLogin);
  Lines lines;
  auto wrong = server(8, sim, "not-it");
  // With a wrong password the handle stays 0, the SDK's wrong-password code is stored and the
  // login flag stays off.
  ZTVmsSDK::localLogin(wrong);
  EXPECT_EQ(wrong->userId2, 0);
  EXPECT_EQ(wrong->lastErrorCode, SURVMS_ERR_WRONG_PASSWORD);
  EXPECT_FALSE(wrong->alreadyLoginFlag);

  device = server(7, sim);
  // A stale code, set here to show that a successful login resets it to 0.
  device->lastErrorCode = 55;
  ZTVmsSDK::localLogin(device);
  EXPECT_NE(device->userId2, 0);
  EXPECT_EQ(device->lastErrorCode, 0);
  EXPECT_TRUE(device->alreadyLoginFlag);
  // The login marks the record as a VMS device (DVRType 2) on both the device and its local
  // record.
  EXPECT_EQ(device->DVRType(), 2);
  EXPECT_EQ(device->localDeviceInfo()->DVRType, 2);
  EXPECT_TRUE(device->isDeviceOnLine());

  // Failure and success alike, on the login's thread.
  ASSERT_EQ(logins.size(), 2u);
  // Notifications come in login order, carrying the rowid as DeviceId.
  EXPECT_EQ(logins.value<std::string>(0, "DeviceId"), "8");
  EXPECT_EQ(logins.value<std::string>(1, "DeviceId"), "7");
  const std::string out = lines.text();
  EXPECT_NE(out.find("deviceInfo : "), std::string::npos) << out;
  EXPECT_NE(out.find("SURVMS_Login interval:"), std::string::npos) << out;
  EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
  EXPECT_EQ(out.find("not-it"), std::string::npos) << out;

  // The logout zeroes the handle, clears the flag and reaches the server exactly once.
  ZTVmsSDK::logout(device);
  EXPECT_EQ(device->userId2, 0);
  EXPECT_FALSE(device->alreadyLoginFlag);
  EXPECT_EQ(sim.CountPath("/YAPI/V1.0/System/Security/Logout"), 1u);

  // A server that never logged in: the SDK gets handle 0 and refuses it.
  device->lastErrorCode = 0;
  // The handle is already 0, so the SDK refuses the call without a request and the bridge leaves
  // the device's code as it was.
  ZTVmsSDK::logout(device);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);
  EXPECT_EQ(device->userId2, 0);
  EXPECT_EQ(device->lastErrorCode, 0) << "the logout keeps no code";
  EXPECT_EQ(sim.CountPath("/YAPI/V1.0/System/Security/Logout"), 1u);

  // Each login is a session of its own, also where the SDK hands the new
  // session the old one's handle (a session's address, given again once freed).
  const uint64_t firstSession = device->loginNumber;
  EXPECT_NE(firstSession, 0u);
  ZTVmsSDK::localLogin(device);
  ASSERT_NE(device->userId2, 0);
  EXPECT_GT(device->loginNumber, firstSession);
  ZTVmsSDK::logout(device);
}

TEST_F(VmsBridge, LoginCopiesAtMost64BytesAndThePortAsSigned16Bits) {
  // A port above 32767 travels as a negative 16-bit value that the SDK
  // reads back as the same 16 bits; a 70-byte user name is cut at 64.
  device = server(7, sim);
  auto local = std::make_shared<ZTLocalDeviceInfoBean>(*device->localDeviceInfo());
  // Only the low 16 bits reach the SDK. With a simulator on port 40000 this gives 105536, which is
  // cut to 40000, sent as -25536 and read back as 40000, so the login still succeeds.
  local->port = sim.port() + 65536;  // the high bits are dropped
  device->setLocalDeviceInfo(local);
  ZTVmsSDK::localLogin(device);
  EXPECT_NE(device->userId2, 0) << device->lastErrorCode;

  // The simulator now accepts only a user of 64 'u's, so the 70-byte name below logs in only if
  // the bridge cuts it at 64.
  ASSERT_TRUE(sim.Configure(R"({"user": ")" + std::string(64, 'u') + R"("})"));
  auto longName = std::make_shared<ZTLocalDeviceInfoBean>(*local);
  longName->deviceUserName = std::string(70, 'u');
  auto other = std::make_shared<ZTDeviceInfoBean>();
  other->setLocalDeviceInfo(longName);
  ZTVmsSDK::localLogin(other);
  EXPECT_NE(other->userId2, 0) << other->lastErrorCode;
  ZTVmsSDK::logout(other);
}

TEST_F(VmsBridge, ListsFillTheRecordsAndTwoServersStayApart) {
  login();
  // Four sub-types and three statuses. The expected rows below show sub-types 0, 1, 5 and 7
  // becoming kinds 1, 0, 2 and 3, Status 2 being read as 0, and an absent Model giving an empty
  // description.
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"devices": [
      {"ID": 10, "OrgID": 1, "SubType": 0, "Name": "Gate", "Model": "IPC-100", "Status": 1},
      {"ID": 11, "OrgID": 2, "SubType": 1, "Name": "Dock", "Status": 0},
      {"ID": 12, "OrgID": 2, "SubType": 5, "Name": "Hall", "Status": 2},
      {"ID": 13, "OrgID": 2, "SubType": 7, "Name": "Yard", "Status": 1}]}})"));
  // A second simulator on its own port, to show that records and registry entries are kept apart
  // by server id.
  VmsSim other({"--password", kPassword});
  ASSERT_TRUE(other.ready());
  auto second = server(70, other);
  ZTVmsSDK::localLogin(second);
  ASSERT_NE(second->userId2, 0);

  const auto orgs = ZTVmsSDK::inVmsOrganizationListBydeviceInfo(device);
  ASSERT_EQ(orgs.size(), 2u);
  EXPECT_EQ(orgs[1]->description(), "own:7 orgName:Warehouse parentOrgId:1 orgId2");

  const auto devs = ZTVmsSDK::inVmsDeviceInfoListBydeviceInfo(device, 4);
  // The type argument is passed through to the server as the Type query value.
  EXPECT_NE(sim.CountPath("Manage/Device/Devices?Type=4"), 0u);
  const struct {
    int32_t devId, devType, devStat;
    const char* name;
    const char* descr;
  } want[] = {{10, 1, 1, "Gate", "IPC-100"}, {11, 0, 0, "Dock", ""}, {12, 2, 0, "Hall", ""}, {13, 3, 1, "Yard", ""}};
  ASSERT_EQ(devs.size(), std::size(want));
  for (size_t i = 0; i < devs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devs[i]->vmsdeviceId, "7");
    EXPECT_EQ(devs[i]->devId, want[i].devId);
    EXPECT_EQ(devs[i]->devType, want[i].devType);
    EXPECT_EQ(devs[i]->devStat, want[i].devStat);
    EXPECT_EQ(devs[i]->devName, want[i].name);
    EXPECT_EQ(devs[i]->devDescr, want[i].descr);
  }

  const auto chans = ZTVmsSDK::inVmsChannelInfoListBydeviceInfo(device);
  ASSERT_EQ(chans.size(), 6u);
  // The channel of device 11 (Status 0) is offline, while the first channel, of device 10 (Status
  // 1), is online.
  EXPECT_EQ(chans[2]->description(), "own:7 devId:11 chlName:Dock input chlId:110 chlIndex:1 orgId:0");
  EXPECT_EQ(chans[2]->chlStat, 0);
  EXPECT_EQ(chans[0]->chlStat, 1);

  // Both servers into the process registries; one server's removal keeps
  // the other's.
  auto& registry = ZTInVmsChannelInfoManager::sharedInstance();
  const auto otherChans = ZTVmsSDK::inVmsChannelInfoListBydeviceInfo(second);
  registry.addInVmsChannelFromArray(&chans);
  registry.addInVmsChannelFromArray(&otherChans);
  // Channel id 110 exists on both servers; the lookup by server id "70" returns the second
  // server's record, not the first's.
  EXPECT_EQ(registry.inVmsChannelInfoBeanByVmsDeviceId("70", 110)->vmsDeviceId, "70");
  registry.deleteInVmsChannelInfoBeanListByVmsDeviceId("7");
  EXPECT_TRUE(registry.inVmsChannelInfoBeanListByVmsDeviceId("7").empty());
  EXPECT_EQ(registry.inVmsChannelInfoBeanListByVmsDeviceId("70"), otherChans);
  registry.deleteInVmsChannelInfoBeanListByVmsDeviceId("70");

  // The device and channel queries are closed; the organisation query has
  // no close call.
  ZTVmsSDK::logout(second);
  // After the logout the handle is 0, so the channel query yields an empty list instead of stale
  // records.
  ZTVmsSDK::logout(device);
  EXPECT_TRUE(ZTVmsSDK::inVmsChannelInfoListBydeviceInfo(device).empty());
}

// What the media callbacks saw, by the position the page passed them in.
std::atomic<int> g_frames{0}, g_pictures{0}, g_width{0};
// Sum of the PCM byte lengths handed to the audio callback.
std::atomic<uint64_t> g_pcm{0};
// Passed in the videoCallBack position; the bridge delivers parsed frames there.
void OnFrame(SURVMS_PlayHandle, tagSURVMSParseVideoData*, void*) { ++g_frames; }
// Passed in the recordingCallBack position; decoded pictures arrive here, and their width is kept
// for the size check.
void OnPicture(SURVMS_PlayHandle, tagSURVMSPictureData* p, void*) {
  g_width = static_cast<int>(p->width);
  ++g_pictures;
}
void OnWave(SURVMS_PlayHandle, tagSURVMSWaveData* w, void*) { g_pcm += w->length; }
// Any call fails the test, which shows that the bridge never registers the raw-data callback.
void OnRaw(SURVMS_PlayHandle, const uint8_t*, uint32_t, uint32_t, void*) { ADD_FAILURE() << "raw data registered"; }

TEST_F(VmsBridge, LiveViewDeliversPicturesAndFramesThroughTheCrossedPositions) {
  REQUIRE_GST();
  rmtest::GstServer gst("admin", kPassword, 30, "digest", /*shared=*/true);
  ASSERT_TRUE(gst.ready()) << gst.log();
  // Points the simulator's live stream URL at the local RTSP server, so a started stream carries
  // real media.
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"live_url": ")" + gst.url("") + R"("}})"));
  login();

  // The app's stream types as the VMS stream numbers.
  for (int32_t type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    auto c = channelOf("7", 4, type);
    ZTVmsSDK::startLive(c, device, &OnFrame, &OnPicture, &OnWave, &OnRaw);
    auto p = c->previewInfoBean();
    ASSERT_NE(p->streamHandle2, 0) << p->lastErrorCode;
    EXPECT_EQ(p->liveStreamTypePlaying, type);
    EXPECT_EQ(sim.CountPath("/Channel/4/Media/LivingStream/Streams/" + std::to_string(type - 1)), 1u);
    ZTVmsSDK::stopLive(c);
  }

  auto c = channelOf("7", 1, 3);
  // Stale values, set to show that a successful start resets both the timeout count and the code.
  c->previewInfoBean()->loadingTimeOutCnt = 4;
  c->previewInfoBean()->lastErrorCode = 9;
  const int before = gst.count("SESSION-REMOVED");
  g_pictures = g_frames = 0;
  g_pcm = 0;
  ZTVmsSDK::startLive(c, device, &OnFrame, &OnPicture, &OnWave, &OnRaw);
  auto p = c->previewInfoBean();
  ASSERT_NE(p->streamHandle2, 0) << p->lastErrorCode;
  EXPECT_EQ(p->lastErrorCode, 0);
  EXPECT_EQ(p->loadingTimeOutCnt, 0);
  // Ten pictures and ten frames plus some audio, within 20 s, prove that all three registered
  // positions are fed.
  EXPECT_TRUE(wait_until([] { return g_pictures >= 10 && g_frames >= 10 && g_pcm > 0; }, 20s))
      << g_pictures << " pictures, " << g_frames << " frames, " << g_pcm << " PCM bytes";
  EXPECT_EQ(g_width, 320);
  // The diagnosis text stays empty until the SDK has stream statistics, so it is polled; once
  // filled it carries a bit rate.
  EXPECT_TRUE(wait_until([&] { return !ZTVmsSDK::queryStreamDiagnosisWithChannelInfo(c).empty(); }, 10s));
  EXPECT_NE(ZTVmsSDK::queryStreamDiagnosisWithChannelInfo(c).find("bps"), std::string::npos);

  const ZTVmsHandle h = p->streamHandle2;
  ZTVmsSDK::stopLive(c);
  // The stop keeps the old handle in the record but zeroes the playing type; the server then sees
  // its session removed.
  EXPECT_EQ(p->streamHandle2, h) << "the handle stays after the stop";
  EXPECT_EQ(p->liveStreamTypePlaying, 0);
  EXPECT_TRUE(wait_until([&] { return gst.count("SESSION-REMOVED") > before; }, 10s)) << gst.log();
  EXPECT_EQ(ZTVmsSDK::queryStreamDiagnosisWithChannelInfo(c), "");
  const int frames = g_frames;
  ZTVmsSDK::stopLive(c);  // a second stop finds nothing and only logs
  EXPECT_EQ(p->lastErrorCode, 0);
  // One more frame is allowed for a callback that was already running when the first stop
  // returned.
  EXPECT_LE(g_frames, frames + 1);

  // A logout ends the server's streams and its session at the server.
  auto c2 = channelOf("7", 2, 2);
  ZTVmsSDK::startLive(c2, device, &OnFrame, &OnPicture, &OnWave, &OnRaw);
  ASSERT_NE(c2->previewInfoBean()->streamHandle2, 0);
  const int removed = gst.count("SESSION-REMOVED");
  // Logging out alone, with no stopLive, must end the open stream at the RTSP server.
  ZTVmsSDK::logout(device);
  EXPECT_TRUE(wait_until([&] { return gst.count("SESSION-REMOVED") > removed; }, 10s)) << gst.log();
  EXPECT_EQ(sim.CountPath("/YAPI/V1.0/System/Security/Logout"), 1u);
}

TEST_F(VmsBridge, LiveStartFailures) {
  login();
  auto c = channelOf("7", 1, 2);
  c->previewInfoBean()->loadingTimeOutCnt = 3;
  // Without a device the start fails with 103 and still resets the loading timeout count.
  ZTVmsSDK::startLive(c, nullptr, &OnFrame, &OnPicture, &OnWave, nullptr);
  EXPECT_EQ(c->previewInfoBean()->lastErrorCode, 103);
  EXPECT_EQ(c->previewInfoBean()->loadingTimeOutCnt, 0);

  // With no live URL in the inventory, the SDK reports no data and the record keeps handle 0 and
  // playing type 0.
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"live_url": null}})"));
  ZTVmsSDK::startLive(c, device, &OnFrame, &OnPicture, &OnWave, nullptr);
  EXPECT_EQ(c->previewInfoBean()->lastErrorCode, SURVMS_ERR_NO_DATA);
  EXPECT_EQ(c->previewInfoBean()->streamHandle2, 0);
  EXPECT_EQ(c->previewInfoBean()->liveStreamTypePlaying, 0);
}

TEST_F(VmsBridge, RecordSearchAppendsBothAndEndsWith205) {
  login();
  auto c = channelOf("7", 1);
  c->previewInfoBean()->recordingStreamType = 2;
  // One default entry is placed first, so the two recordings must appear at positions 1 and 2.
  std::vector<ZTFindData> found(1);  // appended to, not replaced
  const tagSYRVEXTime from = ZTPublicUtil::getTimeStructWithTimestamp(1699999000);
  const tagSYRVEXTime to = ZTPublicUtil::getTimeStructWithTimestamp(1700005000);
  ZTVmsSDK::queryFindDataList(found, c, device, from, to);
  auto p = c->previewInfoBean();
  // A search that ran to the end of its list leaves the SDK's list-end code, not 0, in the record.
  EXPECT_EQ(p->lastErrorCode, SURVMS_ERR_LIST_END);
  // Recording stream type 2 is recorded as the playing type and sent as VMS stream 1
  // (StreamType=1).
  EXPECT_EQ(p->recordingStreamTypePlaying, 2);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].fileName, "rec-1.mp4");
  EXPECT_EQ(found[2].fileName, "rec-2.mp4");
  EXPECT_EQ(found[2].fileType, 11);
  EXPECT_EQ(ZTPublicUtil::getTimestampWithTimeStruct(found[1].startTime), 1700000000);
  EXPECT_EQ(ZTPublicUtil::getTimestampWithTimeStruct(found[2].stopTime), 1700001200);
  const auto reqs = sim.Requests();
  bool sent = false;
  for (const auto& r : reqs)
    if (r.path.find("/Channel/1/Media/Record?") != std::string::npos) {
      sent = true;
      EXPECT_NE(r.path.find("RecordType=11"), std::string::npos) << r.path;
      EXPECT_NE(r.path.find("StreamType=1"), std::string::npos) << r.path;
      // The start time travels as plain Unix seconds.
      EXPECT_NE(r.path.find("BeginTime=1699999000"), std::string::npos) << r.path;
    }
  EXPECT_TRUE(sent);

  // A refused search: the server's code, nothing appended.
  ASSERT_TRUE(sim.Configure(R"({"modes": {"Channel/1/Media/Record": "refuse_code_only:777"}})"));
  found.clear();
  ZTVmsSDK::queryFindDataList(found, c, device, from, to);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(p->lastErrorCode, 777);
}

TEST_F(VmsBridge, PlaybackWithPauseSpeedAndProgress) {
  rmtest::FakeRtsp rtsp;
  // Playback URLs lead to the scripted RTSP server, so pause, resume, speed and progress can be
  // checked on the wire.
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"record_url": ")" + rtsp.url("/playback") + R"("}})"));
  login();
  auto c = channelOf("7", 4, 1);
  const tagSYRVEXTime from = ZTPublicUtil::getTimeStructWithTimestamp(1700000000);
  const tagSYRVEXTime to = ZTPublicUtil::getTimeStructWithTimestamp(1700003600);
  ZTVmsSDK::startPlayBack(c, device, from, to, &OnFrame, &OnPicture, &OnWave, &OnRaw);
  auto p = c->previewInfoBean();
  ASSERT_NE(p->streamHandle2, 0) << p->lastErrorCode;
  EXPECT_EQ(p->lastErrorCode, 0);
  EXPECT_EQ(p->liveStreamTypePlaying, 1);
  // The stream code of the live stream type (1 -> 0) as the record type.
  EXPECT_EQ(sim.CountPath("/Channel/4/Media/RecordStream/RecordLocation/0/RecordType/0"), 1u);
  // The PLAY Range carries the start and stop stamps as UTC clock times.
  EXPECT_EQ(rtsp.last("PLAY").header("Range"), "clock=20231114T221320Z-20231114T231320Z");

  ZTVmsSDK::playbackControl_Pause(c);
  EXPECT_EQ(rtsp.count("PAUSE"), 1);
  const int plays = rtsp.count("PLAY");
  ZTVmsSDK::playbackControl_Resume(c);
  // Resume and Play each send their own PLAY.
  ZTVmsSDK::playbackControl_Play(c);
  EXPECT_EQ(rtsp.count("PLAY"), plays + 2);
  ZTVmsSDK::playbackControl_SetSpeed(c, 13);
  // Speed value 13 must arrive as Scale 216.
  EXPECT_EQ(rtsp.last("PLAY").header("Scale"), "216.000000");

  // The wanted position in NTP seconds, which count from an earlier epoch than Unix seconds;
  // 2208988800 is the standard offset between the two.
  const uint32_t ntp = 1700001800u + 2208988800u;
  for (uint16_t seq = 1; seq <= 3; ++seq) rtsp.send_raw(rmtest::interleaved_video(seq, ntp));
  bool done = false;
  tagSYRVEXTime now{};
  EXPECT_TRUE(wait_until(
      [&] {
        // Polled, because the progress only moves once the SDK has parsed the sent packets; the
        // block reports whether a time was read.
        now = ZTVmsSDK::playbackControl_GetProgess(c, [&](bool ok) { done = ok; });
        return done && ZTPublicUtil::getTimestampWithTimeStruct(now) == 1700001800;
      },
      10s));

  EXPECT_TRUE(ZTVmsSDK::stopPlayback(c));
  EXPECT_EQ(p->lastErrorCode, 0);
  // A second stop finds no stream, returns false and stores the no-stream code.
  EXPECT_FALSE(ZTVmsSDK::stopPlayback(c));
  EXPECT_EQ(p->lastErrorCode, SURVMS_ERR_NO_STREAM);
  bool called = false;
  // Without a stream, the block is still called, with false, and an empty time comes back.
  now = ZTVmsSDK::playbackControl_GetProgess(c, [&](bool ok) {
    called = true;
    done = ok;
  });
  EXPECT_TRUE(called);
  EXPECT_FALSE(done);
  EXPECT_TRUE(ZTPublicUtil::isEmptyTimeStruct(now));

  c->previewInfoBean()->lastErrorCode = 0;
  // Without a device playback fails with 103, like the live start.
  ZTVmsSDK::startPlayBack(c, nullptr, from, to, &OnFrame, &OnPicture, &OnWave, nullptr);
  EXPECT_EQ(p->lastErrorCode, 103);
}

TEST_F(VmsBridge, AlarmLogsMapByTheChannelManager) {
  login();
  // Three logs: one on a named channel, one on channel 0, and one on a channel the manager does
  // not know.
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"alarm_logs": [
      {"AlarmType": 5, "ChlID": 3, "AlarmTime": 1700000100},
      {"AlarmType": 6, "ChlID": 0, "AlarmTime": 1700000200},
      {"AlarmType": 7, "ChlID": 9, "AlarmTime": 1700000300}]}})"));
  auto& channels = ZTChannelInfoManger::sharedInstance();
  auto known = channelOf("7", 3);
  known->channelDetailInfo()->setChannelName("Lobby");
  auto zero = channelOf("7", 0);
  zero->channelDetailInfo()->setChannelName("Whole server");
  // Channel names come from the process-wide channel manager, keyed by device id and index; they
  // are removed again after the query.
  channels.addChannelInfoList({known, zero});

  std::vector<ZTAlarmEventBean> events;
  ZTVmsSDK::queryAlarmEventListWithDevice(device, 1234, events);
  channels.deleteChannelInfoListByDeviceId("7");
  const struct {
    int32_t mainType, subType, channel, time;
    const char* name;
  } want[] = {{1, 5, 3, 1700000100, "Lobby"}, {2, 6, 0, 1700000200, "Whole server"}, {2, 7, 9, 1700000300, ""}};
  ASSERT_EQ(events.size(), std::size(want));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].mainType, want[i].mainType);
    EXPECT_EQ(events[i].subType, want[i].subType);
    EXPECT_EQ(events[i].channelIndex, want[i].channel);
    EXPECT_EQ(events[i].timestamp, want[i].time);
    EXPECT_EQ(events[i].channelName, want[i].name);
    EXPECT_EQ(events[i].deviceId, "7");
    EXPECT_EQ(events[i].deviceName, "VMS 7");
    EXPECT_EQ(events[i].uid, ZTAppStorage::sharedInstance().readUserId());
  }
  const auto reqs = sim.RequestsTo("/Alarm/Qry/AlarmLogs");
  ASSERT_EQ(reqs.size(), 1u);
  // The start stamp goes out right-aligned in ten places.
  EXPECT_NE(reqs[0].body.find("\"      1234\""), std::string::npos) << reqs[0].body;

  // A refused query appends nothing and writes no code.
  ASSERT_TRUE(sim.Configure(R"({"modes": {"Alarm/Qry/AlarmLogs": "refuse_code_only:901"}})"));
  device->lastErrorCode = 0;
  // The refused query leaves the list at its three earlier events and the device's code at 0.
  ZTVmsSDK::queryAlarmEventListWithDevice(device, 1234, events);
  EXPECT_EQ(events.size(), std::size(want));
  EXPECT_EQ(device->lastErrorCode, 0);
}

TEST(VmsBridgeMaps, StreamKindAndConditionText) {
  // App stream types 1, 2 and 3 map to 0, 1 and 2; any other value, 0 and 4 here, maps to 2.
  const std::pair<int32_t, uint32_t> streams[] = {{1, 0}, {2, 1}, {3, 2}, {0, 2}, {4, 2}};
  for (auto [app, vms] : streams) EXPECT_EQ(ZTVmsSDK::vmsStreamNumber(app), vms) << app;
  // Sub-types 0, 1 and 5 have their own kinds; 7 and 2 both map to 3.
  const std::pair<uint32_t, int32_t> kinds[] = {{0, 1}, {1, 0}, {5, 2}, {7, 3}, {2, 3}};
  for (auto [sub, kind] : kinds) EXPECT_EQ(ZTVmsSDK::devTypeFromSubType(sub), kind) << sub;
  const auto cond = ZTVmsSDK::alarmFindCond(1234);
  // 1234 is padded with six spaces to ten places, while a ten-digit stamp is used as it is.
  EXPECT_STREQ(cond.conditions[0].condition_data, "      1234");
  EXPECT_STREQ(ZTVmsSDK::alarmFindCond(1700000000).conditions[0].condition_data, "1700000000");
  EXPECT_EQ(cond.page_row, 50);
  EXPECT_EQ(cond.number, 2);
  // The second condition has logic flag 7 and empty data; one page holds 50 rows.
  EXPECT_EQ(cond.conditions[1].logic_flag, 7);
  EXPECT_STREQ(cond.conditions[1].condition_data, "");
}

TEST_F(VmsBridge, PtzMovesInOrderAndFailuresPostedAsSpecified) {
  login();
  Posted errors(kEventPtzControlError);
  auto c = channelOf("7", 2);
  // Five moves on one channel with speeds 1 to 5; the channel's serial queue must deliver them to
  // the server in this order.
  for (int32_t speed = 1; speed <= 5; ++speed) ZTVmsSDK::ptzControl(c, device, 0x0502, speed);
  EXPECT_TRUE(wait_until([&] { return sim.CountPath("/Channel/2/PTZ/PTZCtrl") == 5; }, 10s));
  // The server saw the channel's moves in the order they were made.
  std::vector<int> speeds;
  // The simulator's recorded state, whose "ptz" array keeps each request body; the caller owns it
  // and frees it with cJSON_Delete.
  cJSON* state = sim.State();
  const cJSON* move = nullptr;
  cJSON_ArrayForEach(move, cJSON_GetObjectItem(state, "ptz")) {
    const cJSON* body = cJSON_GetObjectItem(move, "body");
    speeds.push_back(cJSON_GetObjectItem(body, "Para1")->valueint);
  }
  cJSON_Delete(state);
  EXPECT_EQ(speeds, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(errors.size(), 0u);

  // A failed move: posted later, from the main queue; P's code stays 0.
  ASSERT_TRUE(sim.Configure(R"({"modes": {"Channel/2/PTZ/PTZCtrl": "refuse_code_only:4321",
                                          "Channel/2/PTZ/PresetList/Presets": "refuse_code_only:4322"}})"));
  // Set to 8 so that the check below shows the failed move leaves 0 there, with the failure code
  // carried only by the notification.
  c->previewInfoBean()->lastErrorCode = 8;
  ZTVmsSDK::ptzControl(c, device, 0x0402, 3);
  EXPECT_TRUE(wait_until(
      [&] {
        // The failure is posted via the main queue, so the test must drain that queue for the
        // notification to arrive.
        platform::drain_main_queue();
        return errors.size() == 1;
      },
      10s));
  EXPECT_EQ(errors.value<int32_t>(0, "lastErrorCode"), 4321);
  EXPECT_TRUE(errors.onMain.at(0));
  EXPECT_EQ(c->previewInfoBean()->lastErrorCode, 0);

  // A failed preset: posted before the call returns, on the calling thread.
  std::thread caller([&] { ZTVmsSDK::ptzPreset(c, device, 6); });
  caller.join();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors.value<int32_t>(1, "lastErrorCode"), 4322);
  EXPECT_FALSE(errors.onMain.at(1));
  EXPECT_EQ(c->previewInfoBean()->lastErrorCode, 0);
}

}  // namespace
}  // namespace pelora::app
