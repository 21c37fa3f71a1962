// ZTSDK through the real device SDK against the simulated recorder (behind
// nginx serving its probe pages): logins and what they write into the
// device record, the login notification, live view with its callbacks and
// the fluent-to-balanced retry, stop and logout, and the trace lines.
#include "app/foundation/sdk/zt_sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/cloud/test/cloud_peers.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using pelora::apitest::Recorder;
using sdktest::channelOf;
using sdktest::localDevice;
using pelora::testing::wait_until;

constexpr int kStartLiveType = 100;  // VMP message types
constexpr int kStopLiveType = 102;

// What the media callbacks saw, by stream handle.
struct Delivery {
  // Guards both maps, which the callbacks write while the test thread polls them.
  std::mutex mu;
  std::map<int32_t, int> pictures;
  std::map<int32_t, int> frames;
  // Reads 0 for an unseen handle without inserting one.
  int pictures_of(int32_t h) {
    std::lock_guard<std::mutex> l(mu);
    return pictures.count(h) ? pictures[h] : 0;
  }
  std::set<int32_t> picture_handles() {
    std::lock_guard<std::mutex> l(mu);
    std::set<int32_t> out;
    for (const auto& [h, n] : pictures) out.insert(h);
    return out;
  }
} g_delivery;

// Live picture callback: it requires user value 0 and a picture of nonzero width, then counts the
// picture under its stream handle.
int32_t OnPicture(int32_t handle, XP_PICTURE_DATA_S* picture, uint32_t user, uint32_t) {
  EXPECT_EQ(user, 0u);
  EXPECT_GT(picture->ulWidth, 0u);
  std::lock_guard<std::mutex> l(g_delivery.mu);
  ++g_delivery.pictures[handle];
  return 0;
}

// Frame callback for parsed video, counted per handle; only the first live test passes it.
int32_t OnFrame(int32_t handle, XP_PARSE_VIDEO_DATA_S*, uint32_t, uint32_t) {
  std::lock_guard<std::mutex> l(g_delivery.mu);
  ++g_delivery.frames[handle];
  return 0;
}

// Global gtest environment: SetUp runs once before any test and TearDown after the last, so every
// test shares one initialized SDK.
class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The settings store (the app model that picks the cloud host) lives here.
    platform::set_paths_root(root_.path());
    // Each range starts at a port pair found free at run time instead of a fixed port; both ranges
    // are set before ZTSDK::init runs.
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    pelora::set_port_range("devsdk.vod", {pelora::testing::free_port_pair(), 64});
    // Every test depends on this first init succeeding.
    ASSERT_EQ(ZTSDK::init(), 0);
    EXPECT_EQ(ZTSDK::init(), SYRVEX_E_ALREADY_INITIALIZED);  // the SDK's reason, passed on
  }
  // The app never shuts the SDK down; a test process must, before its
  // statics go while the SDK's threads still run.
  void TearDown() override { SDK_Cleanup(); }

 private:
  pelora::testing::TempDir root_;
};
// gtest takes ownership of the environment; the pointer is kept only so the registration runs
// during static initialization.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SdkEnvironment);

// Login notifications: the device key and the posting thread.
struct LoginPosts {
  // Registers with the default notification center as it is built. mu and posts are declared
  // before obs, so they exist before the observer is registered and are destroyed after it. A post
  // without the device key is recorded as "(missing)".
  LoginPosts()
      : obs(platform::NotificationCenter::default_center().observe(kEventSdkDeviceLogin, [this](const platform::Notification& n) {
          std::lock_guard<std::mutex> l(mu);
          const auto* id = n.info<std::string>(kDeviceIdKey);
          posts.push_back({id ? *id : "(missing)", std::this_thread::get_id()});
        })) {}
  struct Post {
    std::string deviceId;
    std::thread::id thread;
  };
  std::mutex mu;
  std::vector<Post> posts;
  platform::Observation obs;
};

TEST(ZTSDKLogin, LocalLoginWritesTheRecordAndPostsOnTheCallingThread) {
  // Each case starts its own simulator with sim_args. wantChannels is the IP channel count the
  // record should show; it follows --ip-channels when given, so 16 rather than 4.
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
    std::string password;
    int32_t wantDVRType;  // -1: the login fails
    int32_t wantChannels;
    int32_t wantError;
  } cases[] = {
      {"recorder", {"--channels", "4"}, "admin", 1, 4, 0},
      {"larger IP channel count", {"--channels", "4", "--ip-channels", "16"}, "admin", 1, 16, 0},
      {"camera", {"--channels", "1", "--kind", "0"}, "admin", 0, 1, 0},
      {"a reported VMS reads as a camera", {"--channels", "1", "--kind", "2"}, "admin", 0, 1, 0},
      {"wrong password", {}, "wrong", -1, 0, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder and observer per case, so each case counts exactly its own login post.
    Recorder rec(c.sim_args);
    ASSERT_TRUE(rec.ok());
    LoginPosts posts;
    const auto device = localDevice(rec.http_port(), c.password);
    std::thread::id loginThread;
    // Logging in on a worker thread shows the post is made on whichever thread called localLogin,
    // not on the main queue.
    std::thread worker([&] {
      loginThread = std::this_thread::get_id();
      ZTSDK::localLogin(device);
    });
    // Joined before the posts are read: the post must already have happened when localLogin
    // returns.
    worker.join();
    ASSERT_EQ(posts.posts.size(), 1u);
    // "7" is the device key of the record localDevice builds here.
    EXPECT_EQ(posts.posts[0].deviceId, "7");
    EXPECT_EQ(posts.posts[0].thread, loginThread);
    EXPECT_EQ(device->lastErrorCode.load(), c.wantError);
    // A failed login leaves userId at -1, no login flag and the device off line, and needs no
    // logout.
    if (c.wantDVRType < 0) {
      EXPECT_EQ(device->userId.load(), -1);
      EXPECT_FALSE(device->alreadyLoginFlag.load());
      EXPECT_FALSE(device->isDeviceOnLine());
      continue;
    }
    EXPECT_GE(device->userId.load(), 0);
    EXPECT_TRUE(device->alreadyLoginFlag.load());
    EXPECT_EQ(device->DVRType(), c.wantDVRType);
    EXPECT_EQ(device->localDeviceInfo()->DVRType, c.wantDVRType);  // kept in the stored record
    EXPECT_EQ(device->IPChanNum.load(), c.wantChannels);
    // Logout clears the flag and the error; a second logout then fails with the SDK's code.
    ZTSDK::logout(device);
    EXPECT_EQ(device->lastErrorCode.load(), 0);
    EXPECT_FALSE(device->alreadyLoginFlag.load());
    ZTSDK::logout(device);  // already gone: the SDK's reason
    EXPECT_EQ(device->lastErrorCode.load(), SYRVEX_E_USER_NOT_EXIST);
  }
}

TEST(ZTSDKLogin, SilentDeviceFailsWithTheSdksReasonAndStillPosts) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  rec.sim.control("silent");
  LoginPosts posts;
  const auto device = localDevice(rec.http_port(), "admin", 0);
  ZTSDK::localLogin(device);
  EXPECT_EQ(device->userId.load(), -1);
  // The silent simulator must make the login fail with a real SDK code, neither 0 nor the generic
  // -1.
  EXPECT_NE(device->lastErrorCode.load(), 0);
  EXPECT_NE(device->lastErrorCode.load(), -1);
  // Even the failed login posts exactly once.
  ASSERT_EQ(posts.posts.size(), 1u);
  EXPECT_EQ(posts.posts[0].deviceId, "0");  // a device not stored yet
}

// A recorder that went away: the library reports that it found no way to the
// device, and the text a window or toast shows for it says so, not which
// socket call failed on the phone.
TEST(ZTSDKLogin, ARecorderThatWentDownReadsAsUnreachable) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const auto device = localDevice(rec.http_port(), "admin");
  ZTSDK::localLogin(device);
  // A first login and logout prove the recorder was reachable before it goes away.
  ASSERT_GE(device->userId.load(), 0);
  ZTSDK::logout(device);
  // Both the simulator and its web front are shut down, so nothing answers on the recorder's
  // ports.
  rec.sim.stop();
  rec.web.reset();

  ZTSDK::localLogin(device);
  EXPECT_EQ(device->userId.load(), -1);
  const int32_t code = device->lastErrorCode.load();
  EXPECT_EQ(code, SYRVEX_E_GET_LOCAL_IP_FAILED);
  // The shown text is the localized unreachable message followed by the code in parentheses.
  EXPECT_EQ(ZTCodeManager::errorStringByCode(code),
            platform::localized("无法连接设备，请检查设备是否在线") + "(" + std::to_string(code) + ")");
}

TEST(ZTSDKLogin, TraceLinesFrameTheLoginAndHideThePassword) {
  // A distinctive password, so any log line that contains it can be found.
  const std::string password = "Pw-s3cret-77";
  Recorder rec({"--password", password});
  ASSERT_TRUE(rec.ok());
  std::mutex mu;
  std::vector<std::string> lines;
  const auto before = platform::log::level();
  // Verbose level so the entry and result trace lines are emitted; the sink collects every line
  // written during the login.
  platform::log::set_level(platform::log::Level::verbose);
  const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& l) {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(l);
  });
  const auto device = localDevice(rec.http_port(), password);
  ZTSDK::localLogin(device);
  // The sink is removed and the level restored right after the login, before any assertion can end
  // the test early, so later tests log as before.
  platform::log::remove_sink(sink);
  platform::log::set_level(before);
  ASSERT_GE(device->userId.load(), 0);
  ZTSDK::logout(device);

  int entries = 0, results = 0;
  for (const auto& l : lines) {
    // No line may contain the password in clear.
    EXPECT_EQ(l.find(password), std::string::npos) << l;
    // Lines opening with "[[+" are localLogin's entry trace and lines opening with "]]+" its
    // result trace. Each must appear once: the entry lists the device info with the password
    // masked, and the result carries lastErrorCode 0.
    if (l.find("[[+[ZTSDK localLogin:] [Line ") != std::string::npos) {
      ++entries;
      EXPECT_NE(l.find("\n\tdeviceInfo : "), std::string::npos) << l;
      EXPECT_NE(l.find("password : ***"), std::string::npos) << l;
    }
    if (l.find("]]+[ZTSDK localLogin:] [Line ") != std::string::npos) {
      ++results;
      EXPECT_NE(l.find("\n\tlastErrorCode : 0"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(results, 1);
}

// A device of a cloud account as the account service (nginx) answers it:
// forwarded ports pointing at the recorder, on line.
std::string cloudRecord(const Recorder& rec) {
  // h is the recorder's web port and s the simulator's. The three ';'-separated lists line up by
  // position, so the http entry forwards to h and the sdk and live entries both forward to s.
  const std::string h = std::to_string(rec.http_port()), s = std::to_string(rec.sim.port);
  return R"({"pl":"http;sdk;live","lp":"80;6060;7070","np":")" + h + ";" + s + ";" + s +
         R"(","ip":"127.0.0.1","li":"127.0.0.1","du":"admin","dp":")" + pelora::apitest::kPasswordMd5 +
         R"(","n":"yard","sn":"SN-7","sip":"127.0.0.1","os":"true"})";
}

ZTDeviceInfoRef cloudDevice(const std::string& wqName) {
  // The record carries only the serial and the name the site looks the device up by; "yard"
  // matches the site's "m/yard" entry.
  auto record = std::make_shared<ZTCloudDeviceInfoBean>();
  record->serialNumber = "SN-7";
  record->deviceWqName = wqName;
  auto device = std::make_shared<ZTDeviceInfoBean>();
  device->setCloudDeviceInfo(record);
  return device;
}

TEST(ZTSDKLogin, CloudLoginGivesTheSdkTheCutFieldsAndTheChosenSitesHost) {
  Recorder rec({"--kind", "2"});
  ASSERT_TRUE(rec.ok());
  // 70 bytes is more than the SDK is given. The site knows only the owner and the first 63 bytes
  // of this name, so the long user logs in only if the name is cut to 63.
  const std::string longUser(70, 'u');
  const std::string cutUser = longUser.substr(0, 63);
  pelora::cloudtest::Nginx site({{"m/yard", cloudRecord(rec)}}, {{"owner", "secret"}, {cutUser, "secret"}});
  pelora::cloudtest::Nginx otherSite({}, {{"owner", "secret"}});
  ASSERT_TRUE(site.ok() && otherSite.ok());
  // Site 1 knows the device and site 3 only the owner; writeAppModel picks which site's host a
  // login uses.
  ASSERT_TRUE(ZTAppStorage::sharedInstance().writeCloudSiteURL(1, site.base()));
  ASSERT_TRUE(ZTAppStorage::sharedInstance().writeCloudSiteURL(3, otherSite.base()));
  ZTAppStorage::sharedInstance().writeAppModel(1);

  struct Case {
    const char* name;
    std::string user;
    bool ok;
  } cases[] = {{"owner", "owner", true}, {"user name of 70 bytes", longUser, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginPosts posts;
    const auto device = cloudDevice("yard");
    ZTSDK::cloudLogin(device, c.user, "secret");
    // On failure the device SDK's log text is printed.
    ASSERT_EQ(device->lastErrorCode.load(), 0) << pelora::apitest::log_text();
    EXPECT_GE(device->userId.load(), 0);
    EXPECT_TRUE(device->alreadyLoginFlag.load());
    // A reported VMS kind reads as a camera, as on the local path: the
    // device SDK holds the session, so the record counts as on line.
    EXPECT_EQ(device->DVRType(), 0);
    EXPECT_EQ(device->cloudDeviceInfo()->DVRType, 0);
    EXPECT_TRUE(device->isDeviceOnLine());
    // The simulator's default four channels reach the record.
    EXPECT_EQ(device->IPChanNum.load(), 4);
    ASSERT_EQ(posts.posts.size(), 1u);
    // A cloud device's login post carries its serial as the key.
    EXPECT_EQ(posts.posts[0].deviceId, "SN-7");
    ZTSDK::logout(device);
    EXPECT_EQ(device->lastErrorCode.load(), 0);
  }

  // The host is read anew for every login: the other site does not know the device.
  ZTAppStorage::sharedInstance().writeAppModel(3);
  LoginPosts posts;
  const auto device = cloudDevice("yard");
  ZTSDK::cloudLogin(device, "owner", "secret");
  EXPECT_EQ(device->userId.load(), -1);
  // The other site cannot place the device, so the login fails as unreachable and still posts
  // once.
  EXPECT_EQ(device->lastErrorCode.load(), SYRVEX_E_GET_LOCAL_IP_FAILED);
  EXPECT_EQ(posts.posts.size(), 1u);
  // Model 1 is written back so the stored setting points at the first site again.
  ZTAppStorage::sharedInstance().writeAppModel(1);
}

TEST(ZTSDKChannels, RecorderListGivesFourChannelsInOrderWhileAnotherThreadWalksTheManager) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const auto device = localDevice(rec.http_port(), "admin");
  // Stream types set on the device before login are copied into every channel's preview record, as
  // checked below.
  device->setLiveStreamType(2);
  device->setRecordingStreamType(1);
  ZTSDK::localLogin(device);
  ASSERT_GE(device->userId.load(), 0);

  std::vector<ZTChannelInfoRef> list;
  // Channels come back numbered 1 to 4 in order, each tied to the device key "7".
  ZTSDK::queryChannerList(list, device);
  ASSERT_EQ(device->lastErrorCode.load(), 0);
  ASSERT_EQ(list.size(), 4u);
  for (size_t i = 0; i < list.size(); ++i) {
    const auto d = list[i]->channelDetailInfo();
    EXPECT_EQ(list[i]->deviceId(), "7");
    EXPECT_EQ(d->channelIndex.load(), static_cast<int32_t>(i + 1));
    EXPECT_EQ(d->DVRType.load(), 1);
    EXPECT_EQ(d->statusCode.load(), 1);
    EXPECT_TRUE(d->channelName().has_value());
    EXPECT_EQ(list[i]->previewInfoBean()->liveStreamType.load(), 2);
    EXPECT_EQ(list[i]->previewInfoBean()->recordingStreamType.load(), 1);
    EXPECT_EQ(list[i]->previewInfoBean()->linkMode.load(), 1);
  }

  // Re-logins replace the device's channels while a page walks the list.
  ZTChannelInfoManger manager;
  // The manager starts with the first list, so the reader below always has channels to walk.
  manager.addChannelInfoList(list);
  std::atomic<bool> done{false};
  // Twenty rounds of query, delete and add under the device key run while the main thread reads.
  // Every channel seen mid-swap must still be a complete recorder channel with DVRType 1.
  std::thread relogin([&] {
    for (int round = 0; round < 20; ++round) {
      std::vector<ZTChannelInfoRef> fresh;
      ZTSDK::queryChannerList(fresh, device);
      manager.deleteChannelInfoListByDeviceId("7");
      manager.addChannelInfoList(fresh);
    }
    done = true;
  });
  while (!done) {
    for (const auto& c : manager.channelInfoListByDeviceId("7")) EXPECT_EQ(c->channelDetailInfo()->DVRType.load(), 1);
  }
  relogin.join();
  // After the last round the manager holds one set of four, with nothing left from earlier rounds.
  EXPECT_EQ(manager.channelInfoListByDeviceId("7").size(), 4u);

  ZTSDK::logout(device);
  std::vector<ZTChannelInfoRef> none;
  ZTSDK::queryChannerList(none, device);  // logged out: the SDK's reason, nothing added
  EXPECT_TRUE(none.empty());
  EXPECT_NE(device->lastErrorCode.load(), 0);
}

// Each live test gets a fresh toast window, created only after the ffmpeg check so a skipped test
// makes none; toasts() and clearToasts() depend on it.
class ZTSDKLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    window_ = std::make_unique<sdktest::ToastWindow>();
  }
  // The window is dropped after each test so toasts do not carry into the next one.
  void TearDown() override { window_.reset(); }
  std::vector<std::string> toasts() const { return window_->toasts(); }
  void clearToasts() { window_->clear(); }
  std::unique_ptr<sdktest::ToastWindow> window_;
};

TEST_F(ZTSDKLive, PicturesCarryTheHandleAndStopEndsTheStreamAtTheDevice) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const auto device = localDevice(rec.http_port(), "admin");
  ZTSDK::localLogin(device);
  ASSERT_GE(device->userId.load(), 0);

  const auto channel = channelOf(*device, 2);
  // The clear stream is asked for on channel 2 and is reported back as liveStreamTypePlaying 1.
  channel->previewInfoBean()->liveStreamType = 1;
  // Both the picture and the frame callbacks are given; the last two arguments are left null.
  ZTSDK::startLive(channel, device, OnPicture, OnFrame, nullptr, nullptr);
  const auto preview = channel->previewInfoBean();
  ASSERT_EQ(preview->lastErrorCode.load(), 0);
  const int32_t handle = preview->streamHandle.load();
  EXPECT_GT(handle, 0);
  EXPECT_EQ(preview->liveStreamTypePlaying.load(), 1);
  // Five pictures under the returned handle show the callbacks carry it.
  ASSERT_TRUE(wait_until([&] { return g_delivery.pictures_of(handle) >= 5; }, 20s)) << rec.sim.out();
  // The simulator reports one open stream.
  EXPECT_EQ(rec.sim.control("status").find("streams=1") != std::string::npos, true);
  // The queue is drained first so any queued toast would show; a stream the device accepted must
  // show none.
  platform::drain_main_queue();
  EXPECT_TRUE(toasts().empty());

  ZTSDK::stopLive(channel);
  // Stop resets the playing type and sends exactly one stop message to the device.
  EXPECT_EQ(preview->liveStreamTypePlaying.load(), 0);
  EXPECT_EQ(preview->lastErrorCode.load(), 0);
  EXPECT_EQ(rec.sim.count(kStopLiveType), 1u);
  // The device side closes asynchronously, so this waits for its stream count to drop.
  EXPECT_TRUE(wait_until([&] { return rec.sim.control("status").find("streams=0") != std::string::npos; }, 10s));
  const int after = g_delivery.pictures_of(handle);
  // A stopped stream's handle is no longer the SDK's: the channel forgets it,
  // and a second stop is only logged.
  EXPECT_EQ(preview->streamHandle.load(), 0);
  ZTSDK::stopLive(channel);
  EXPECT_EQ(preview->lastErrorCode.load(), 0);
  EXPECT_EQ(preview->streamHandle.load(), 0);
  // One picture already in flight at the stop is allowed.
  EXPECT_LE(g_delivery.pictures_of(handle), after + 1);

  // Started again, the channel holds the new stream's handle; a stop that
  // ends nothing (a handle that is not a live stream's) leaves it alone.
  ZTSDK::startLive(channel, device, OnPicture, OnFrame, nullptr, nullptr);
  // The restart stores a new handle on the channel; one picture under it is enough.
  const int32_t again = preview->streamHandle.load();
  ASSERT_GT(again, 0);
  ASSERT_TRUE(wait_until([&] { return g_delivery.pictures_of(again) >= 1; }, 20s)) << rec.sim.out();
  ZTSDK::stopLive(channel);
  EXPECT_EQ(preview->streamHandle.load(), 0);
  // Two stops were sent in all, so the earlier stop of an already stopped channel sent nothing.
  EXPECT_EQ(rec.sim.count(kStopLiveType), 2u);
  // A handle no live stream owns: stop sends no stop message and leaves it set.
  preview->streamHandle = 0x7ffffff0;
  ZTSDK::stopLive(channel);
  EXPECT_EQ(preview->streamHandle.load(), 0x7ffffff0);
  EXPECT_EQ(rec.sim.count(kStopLiveType), 2u);
  ZTSDK::logout(device);
}

TEST_F(ZTSDKLive, RefusedFluentStreamIsRetriedOnceAsBalancedAfterOneToast) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  // The device refuses fluent streams (50301 becomes the SDK's 151).
  ASSERT_EQ(rec.sim.control("refuse-stream 50301 3"), "ok\n");
  const auto device = localDevice(rec.http_port(), "admin");
  ZTSDK::localLogin(device);
  ASSERT_GE(device->userId.load(), 0);
  clearToasts();

  const auto channel = channelOf(*device, 1);  // fluent, the default
  ASSERT_EQ(channel->previewInfoBean()->liveStreamType.load(), 3);
  ZTSDK::startLive(channel, device, OnPicture, nullptr, nullptr, nullptr);
  const auto preview = channel->previewInfoBean();
  // Success after the retry, with the channel playing the balanced type 2.
  EXPECT_EQ(preview->lastErrorCode.load(), 0);
  EXPECT_EQ(preview->liveStreamTypePlaying.load(), 2);
  const int32_t handle = preview->streamHandle.load();
  EXPECT_GT(handle, 0);
  // Two start requests: the refused fluent one, then the balanced retry.
  const auto starts = rec.sim.requests(kStartLiveType);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[0].find("result=50301"), std::string::npos) << starts[0];
  EXPECT_NE(starts[1].find("result=0"), std::string::npos) << starts[1];
  ASSERT_TRUE(wait_until([&] { return g_delivery.pictures_of(handle) >= 3; }, 20s)) << rec.sim.out();

  // The toast was queued to the main queue, not shown on this thread.
  EXPECT_TRUE(toasts().empty());
  // Draining runs the queued toast, which is shown exactly once.
  platform::drain_main_queue();
  EXPECT_EQ(toasts(), std::vector<std::string>{kFluentRetryToast});
  clearToasts();
  ZTSDK::stopLive(channel);

  // A balanced stream the device refuses is not retried and shows no toast.
  ASSERT_EQ(rec.sim.control("refuse-stream 50301 2"), "ok\n");
  const auto balanced = channelOf(*device, 1);
  balanced->previewInfoBean()->liveStreamType = 2;
  // A preset handle shows that a failed start keeps whatever the channel held.
  balanced->previewInfoBean()->streamHandle = 77;
  const size_t before = rec.sim.count(kStartLiveType);
  ZTSDK::startLive(balanced, device, OnPicture, nullptr, nullptr, nullptr);
  // Exactly one more start request, so a balanced stream gets no retry.
  EXPECT_EQ(rec.sim.count(kStartLiveType), before + 1);
  EXPECT_GT(balanced->previewInfoBean()->lastErrorCode.load(), 0);
  EXPECT_EQ(balanced->previewInfoBean()->streamHandle.load(), 77);  // kept
  EXPECT_EQ(balanced->previewInfoBean()->liveStreamTypePlaying.load(), 0);
  platform::drain_main_queue();
  EXPECT_TRUE(toasts().empty());
  ZTSDK::logout(device);
}

TEST_F(ZTSDKLive, OffLineOrAbsentDeviceFailsWith103WithoutAsking) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const auto device = localDevice(rec.http_port(), "admin");  // never logged in
  struct Case {
    const char* name;
    ZTDeviceInfoRef device;
    // wantCounter is what loadingTimeOutCnt must read after the call; the preset 55 shows the
    // counter is overwritten in both cases.
    int32_t wantCounter;
  } cases[] = {{"off line", device, 0}, {"absent", nullptr, -360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channel is built from the outer record even in the absent case; only startLive gets the
    // null device.
    const auto channel = channelOf(*device, 1);
    channel->previewInfoBean()->loadingTimeOutCnt = 55;
    ZTSDK::startLive(channel, c.device, OnPicture, nullptr, nullptr, nullptr);
    // Both cases fail with kUserNotOnline.
    EXPECT_EQ(channel->previewInfoBean()->lastErrorCode.load(), kUserNotOnline);
    EXPECT_EQ(channel->previewInfoBean()->loadingTimeOutCnt.load(), c.wantCounter);
  }
  // Neither case sent a start request to the recorder.
  EXPECT_EQ(rec.sim.count(kStartLiveType), 0u);
}

}  // namespace
}  // namespace pelora::app
