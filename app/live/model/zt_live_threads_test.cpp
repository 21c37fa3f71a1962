// The start and stop threads end to end: the live model over the real
// device manager, both bridges and both SDKs, against simulated recorders
// (one whose device port is closed until the test starts it), a demo
// recorder and the simulated VMS with GStreamer's RTSP server. The workers
// wait on the lists, never on time, so the process keeps the real clock: a
// faster one shortens the VMS SDK's wait for a stream's first picture below
// what a loaded machine needs.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/live/model/zt_live_model.h"
#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "player/rm/rm_test_util.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using ns_NetSDK::testing::VmsSim;
using pelora::testing::wait_until;

constexpr int kStartLiveType = 100;  // VMP message type
constexpr char kVmsPassword[] = "vms-pass";

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment(/*clockFactor=*/1.0));

// The media callbacks of this test: pictures go into the window of the
// current page whose channel carries the stream's handle.
std::atomic<int> g_pictures{0}, g_vmsPictures{0}, g_vmsFrames{0};

ZTLiveCellRef windowOf(const std::function<bool(const ZTPreviewInfoBean&)>& match) {
  const auto model = ZTLiveModel::currentModel();
  if (!model) return nullptr;
  for (const auto& cell : model->getCurrentPageCellList()) {
    const auto channel = cell->channelInfo();
    if (channel && match(*channel->previewInfoBean())) return cell;
  }
  return nullptr;
}

int32_t OnPicture(int32_t handle, XP_PICTURE_DATA_S* p, uint32_t, uint32_t) {
  if (const auto cell = windowOf([&](const ZTPreviewInfoBean& b) { return b.streamHandle == handle; })) {
    cell->writePicture({p->apucData[0], p->apucData[1], p->apucData[2], static_cast<int32_t>(p->aulLineSize[0]),
                        static_cast<int32_t>(p->aulLineSize[1]), static_cast<int32_t>(p->aulLineSize[2]),
                        static_cast<int32_t>(p->ulWidth), static_cast<int32_t>(p->ulHeight)});
  }
  ++g_pictures;
  return 0;
}

void OnVmsPicture(SURVMS_PlayHandle handle, tagSURVMSPictureData* p, void*) {
  const auto h = static_cast<ZTVmsHandle>(handle);
  if (const auto cell = windowOf([&](const ZTPreviewInfoBean& b) { return b.streamHandle2 == h; })) {
    cell->writePicture({p->plane[0], p->plane[1], p->plane[2], static_cast<int32_t>(p->line_size[0]),
                        static_cast<int32_t>(p->line_size[1]), static_cast<int32_t>(p->line_size[2]),
                        static_cast<int32_t>(p->width), static_cast<int32_t>(p->height)});
  }
  ++g_vmsPictures;
}

void OnVmsFrame(SURVMS_PlayHandle, tagSURVMSParseVideoData*, void*) { ++g_vmsFrames; }

// The bridge calls the workers made, from the bridges' own trace lines:
// "start" or "stop", the calling thread's name and "device:channel".
struct BridgeCalls {
  struct Call {
    std::string kind, thread, channel;
  };
  BridgeCalls() {
    before_ = platform::log::level();
    platform::log::set_level(platform::log::Level::verbose);
    sink_ = platform::log::add_sink([this](platform::log::Level, const std::string& l) {
      std::string kind;
      if (l.find("[[+[ZTSDK startLive:") != std::string::npos || l.find("[[+[ZTVmsSDK startLive:") != std::string::npos)
        kind = "start";
      if (l.find("[[+[ZTSDK stopLive:") != std::string::npos || l.find("[[+[ZTVmsSDK stopLive:") != std::string::npos)
        kind = "stop";
      if (kind.empty()) return;
      const auto at = l.find("channelInfo : { deviceId=>");
      if (at == std::string::npos) return;
      const auto idStart = at + std::string("channelInfo : { deviceId=>").size();
      const auto idEnd = l.find(',', idStart);
      const auto ix = l.find("channelIndex=>", idEnd);
      const auto ixEnd = l.find(',', ix);
      if (idEnd == std::string::npos || ix == std::string::npos) return;
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard<std::mutex> g(mu_);
      calls_.push_back({kind, name,
                        l.substr(idStart, idEnd - idStart) + ":" + l.substr(ix + 14, ixEnd - ix - 14)});
    });
  }
  ~BridgeCalls() {
    platform::log::remove_sink(sink_);
    platform::log::set_level(before_);
  }
  std::vector<Call> take() {
    std::lock_guard<std::mutex> g(mu_);
    auto out = calls_;
    calls_.clear();
    return out;
  }
  // The channels of one kind of call, in call order, checking the thread.
  static std::vector<std::string> of(const std::vector<Call>& calls, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.kind != kind) continue;
      EXPECT_EQ(c.thread, kind == "start" ? "liveStartThread" : "liveStopThread") << c.channel;
      out.push_back(c.channel);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
  platform::log::Level before_;
  int sink_ = -1;
};

// The device manager as the model sees it, recording the channels reported
// as no longer playing.
class Directory final : public ZTLiveDeviceDirectory {
 public:
  explicit Directory(ZTDeviceInfoManager& m) : inner(m) {}
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override { return inner.deviceInfoByDeviceId(id); }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& c) override {
    if (logsIn) inner.loginPlayingChannelList(c);
  }
  void playingChannelList(const std::vector<ZTChannelInfoRef>& c) override { inner.playingChannelList(c); }
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>& c) override {
    {
      std::lock_guard<std::mutex> g(mu);
      for (const auto& ch : c) stopped.push_back(ch);
    }
    inner.noPlayingChannelList(c);
  }
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>& c) override {
    if (logsIn) inner.loginChannelDevices(c);
  }
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef& d, int32_t t) override {
    return inner.saveDeviceLiveStreamType(d, t);
  }
  size_t stoppedCount() {
    std::lock_guard<std::mutex> g(mu);
    return stopped.size();
  }
  ZTDeviceManagerDirectory inner;
  // Off: starts ask for no logins, so the test's own login is the only one.
  std::atomic<bool> logsIn{true};
  std::mutex mu;
  std::vector<ZTChannelInfoRef> stopped;
};

class LiveThreads : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    directory = std::make_shared<Directory>(*manager);
    ZTLiveModel::setDeviceDirectory(directory);
    ZTLiveMediaCallBacks cb;
    cb.liveDecodeVideoCallBack = OnPicture;
    cb.liveVmsDecodeVideoCallBack = OnVmsPicture;
    cb.liveVmsParseVideoCallBack = OnVmsFrame;
    ZTLiveModel::setMediaCallBacks(cb);
    // What the live page does on every login report.
    logins = std::make_unique<platform::Observation>(platform::NotificationCenter::default_center().observe(
        kEventSdkDeviceLogin, [this](const platform::Notification& n) {
          const auto* id = n.info<std::string>(kDeviceIdKey);
          const auto device = id ? manager->deviceInfoByDeviceId(*id) : nullptr;
          const auto m = ZTLiveModel::currentModel();
          if (!device || !m) return;
          if (device->isDeviceOnLine()) {
            m->restartOfflineChannelWithDevice(device);
          } else {
            m->updatePreviewErrorWithDevice(device);
          }
        }));
  }
  void TearDown() override {
    if (model) {
      model->stopLiveWithArray(model->getLiveCellList());
      idle();
    }
    logins.reset();
    model.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    ZTLiveModel::setMediaCallBacks({});
    ManagerFixture::TearDown();
  }

  ZTLocalDeviceInfoBean store(uint16_t port, const std::string& password, int32_t kind = 0, bool demo = false) {
    return ManagerFixture::store(port, "admin", password, kind, demo);
  }
  ZTChannelInfoRef channelOf(const ZTDeviceInfoRef& d, int32_t index) {
    auto c = channels.channelInfoWithDeviceId(*d->deviceId(), index);
    if (c) return c;
    c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(d->deviceId());
    c->channelDetailInfo()->channelIndex = index;
    channels.addChannelInfoList({c});
    return c;
  }
  void idle() {
    ASSERT_TRUE(wait_until([&] { return !model->liveStartThreadRunning() && !model->liveStopThreadRunning(); }, 60s));
  }
  static bool streams(pelora::testing::SimChild& sim, int n) {
    return sim.control("status").find("streams=" + std::to_string(n) + "\n") != std::string::npos;
  }
  std::set<ZTLiveCellRef> living() {
    const auto l = model->livingCellList().allObjects();
    return {l.begin(), l.end()};
  }
  static std::string key(const ZTDeviceInfoRef& d, int32_t i) { return *d->deviceId() + ":" + std::to_string(i); }

  std::shared_ptr<Directory> directory;
  std::unique_ptr<platform::Observation> logins;
  std::shared_ptr<ZTLiveModel> model;
};

TEST_F(LiveThreads, PagesStartAndStopThroughTheWorkersAndAnOfflineDeviceComesBackOnLogin) {
  apitest::Recorder a({"--channels", "4"});
  // The second recorder's web pages name a device port nobody listens on yet.
  const uint16_t bPort = pelora::testing::free_port(SOCK_STREAM);
  pelora::cloudtest::Nginx bWeb({{"Version.html", apitest::version_page("NVR")},
                                 {"cgi/ports.json", apitest::port_list(0, bPort)}});
  ASSERT_TRUE(a.ok() && bWeb.ok());
  const auto aRow = store(a.http_port(), "admin");
  const auto bRow = store(bWeb.port(), "admin");
  manager->initDeviceList();
  const auto devA = listed(aRow), devB = listed(bRow);
  ASSERT_TRUE(devA && devB);
  manager->loginDevice(devA, nullptr, false);
  ASSERT_TRUE(devA->isDeviceOnLine());
  ASSERT_EQ(channels.channelInfoListByDeviceId(*devA->deviceId()).size(), 4u);

  BridgeCalls calls;
  model = ZTLiveModel::initWithScreenModel(4);
  model->addLiveCellListWithChannelInfoList({channelOf(devA, 1), channelOf(devA, 2), channelOf(devA, 3),
                                             channelOf(devA, 4), channelOf(devB, 1), channelOf(devB, 2)});
  const auto list = model->getLiveCellList();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[1]->liveIndex.load(), 2);  // list indices 0, 1, 2, 3 at positions 0, 2, 1, 3
  EXPECT_EQ(list[2]->liveIndex.load(), 1);

  // Page 0: four windows started one by one in position order.
  model->startCurrentPageCell();
  idle();
  EXPECT_TRUE(streams(a.sim, 4)) << a.sim.control("status");
  EXPECT_EQ(living(), std::set<ZTLiveCellRef>(list.begin(), list.begin() + 4));
  auto c = calls.take();
  EXPECT_EQ(BridgeCalls::of(c, "start"),
            (std::vector<std::string>{key(devA, 1), key(devA, 2), key(devA, 3), key(devA, 4)}));
  EXPECT_TRUE(BridgeCalls::of(c, "stop").empty());
  ASSERT_TRUE(wait_until([&] { return list[0]->hasVideoData && list[3]->hasVideoData; }, 30s));
  // Asking a playing window to play again starts nothing.
  model->startLiveWithArray({list[0]});
  idle();
  EXPECT_TRUE(BridgeCalls::of(calls.take(), "start").empty());

  // Page 1: page 0 stops on the stop thread, its pictures freed; the
  // offline device's windows fail with 103 and leave the start list.
  ASSERT_TRUE(model->jumpNextPage(1));
  idle();
  EXPECT_TRUE(wait_until([&] { return streams(a.sim, 0); }, 20s)) << a.sim.control("status");
  c = calls.take();
  EXPECT_EQ(BridgeCalls::of(c, "stop").size(), 4u);
  EXPECT_EQ(BridgeCalls::of(c, "start"), (std::vector<std::string>{key(devB, 1), key(devB, 2)}));
  EXPECT_EQ(directory->stoppedCount(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(list[static_cast<size_t>(i)]->hasBuffers()) << i;
    EXPECT_FALSE(list[static_cast<size_t>(i)]->hasVideoData.load()) << i;
  }
  // 103 from the start, then the failed login's reason from the login report.
  EXPECT_NE(list[4]->channelInfo()->previewInfoBean()->lastErrorCode.load(), 0);
  EXPECT_EQ(living(), (std::set<ZTLiveCellRef>{list[5], list[7]}));  // the empty two pass through
  const auto starting = model->startLiveCellList().allObjects();
  EXPECT_EQ(std::set<ZTLiveCellRef>(starting.begin(), starting.end()), living());

  // The recorder comes up; its login brings back only this page's windows of it.
  vmpsim::SimProcess b({"--port", std::to_string(bPort), "--channels", "4"});
  ASSERT_EQ(b.port, bPort);
  manager->loginDevice(devB, nullptr);
  ASSERT_TRUE(devB->isDeviceOnLine());
  ASSERT_TRUE(wait_until([&] { return streams(b, 2); }, 30s)) << b.control("status");
  idle();
  EXPECT_EQ(BridgeCalls::of(calls.take(), "start"), (std::vector<std::string>{key(devB, 1), key(devB, 2)}));
  EXPECT_EQ(living(), std::set<ZTLiveCellRef>(list.begin() + 4, list.end()));

  // Nine a page: one page; B's windows stay, A's enter, the two empty windows
  // that were dropped leave.
  const size_t bStarts = b.count(kStartLiveType);
  model->updateScreenWithNewModel(9);
  idle();
  EXPECT_TRUE(wait_until([&] { return streams(a.sim, 4); }, 30s)) << a.sim.control("status");
  EXPECT_TRUE(streams(b, 2));
  EXPECT_EQ(b.count(kStartLiveType), bStarts);
  c = calls.take();
  EXPECT_EQ(BridgeCalls::of(c, "start"),
            (std::vector<std::string>{key(devA, 1), key(devA, 2), key(devA, 3), key(devA, 4)}));
  EXPECT_TRUE(BridgeCalls::of(c, "stop").empty());
  EXPECT_EQ(model->getLiveCellList().size(), 9u);

  // Deleting a playing window frees it at once; its stream still stops.
  const auto page = model->getCurrentPageCellList();
  const auto victim = page[static_cast<size_t>(ZTPublicUtil::sortLiveIndex(4, 9))];
  ASSERT_EQ(victim, list[4]);
  model->deleteVideoCellWithIndex(ZTPublicUtil::sortLiveIndex(4, 9));
  EXPECT_EQ(victim->cellStatus.load(), 0u);
  idle();
  EXPECT_TRUE(wait_until([&] { return streams(b, 1); }, 20s)) << b.control("status");
  EXPECT_EQ(BridgeCalls::of(calls.take(), "stop"), std::vector<std::string>{key(devB, 1)});

  // Leaving the page stops everything.
  model->stopCurrentPageCell();
  idle();
  EXPECT_TRUE(wait_until([&] { return streams(a.sim, 0) && streams(b, 0); }, 20s));
  EXPECT_TRUE(model->livingCellList().allObjects().empty());
}

TEST_F(LiveThreads, DemoDeviceLogsInForItsWindowsAndAVmsChannelPlaysThroughTheCrossedCallbacks) {
  REQUIRE_GST();
  apitest::Recorder demoSim({"--channels", "4"});
  VmsSim vmsSim({"--password", kVmsPassword});
  rmtest::GstServer gst("admin", kVmsPassword, 30, "digest", /*shared=*/true);
  ASSERT_TRUE(demoSim.ok() && vmsSim.ready() && gst.ready()) << gst.log();
  ASSERT_TRUE(vmsSim.Configure(R"({"inventory": {"live_url": ")" + gst.url("") + R"("}})"));
  const auto demoRow = store(demoSim.http_port(), "admin", 0, true);
  const auto vmsRow = store(vmsSim.port(), kVmsPassword, 2);
  manager->initDeviceList();
  const auto demo = listed(demoRow), vms = listed(vmsRow);
  ASSERT_TRUE(demo && vms);
  manager->loginDevice(vms, nullptr, false);
  ASSERT_NE(vms->userId2.load(), 0);
  ASSERT_FALSE(demo->isDeviceOnLine());

  BridgeCalls calls;
  model = ZTLiveModel::initWithScreenModel(4);
  model->addLiveCellListWithChannelInfoList({channelOf(demo, 1), channelOf(vms, 1)});
  const auto list = model->getLiveCellList();
  model->startCurrentPageCell();
  // The demo window fails at first (not logged in), then starts once the
  // login its start asked for reports; the VMS window plays at once.
  ASSERT_TRUE(wait_until([&] { return demo->isDeviceOnLine(); }, 30s));
  ASSERT_TRUE(wait_until([&] { return streams(demoSim.sim, 1); }, 30s)) << demoSim.sim.control("status");
  idle();
  EXPECT_EQ(manager->playCount(), 1);  // the restart after the login counts no second play
  EXPECT_TRUE(wait_until([&] { return list[0]->hasVideoData && list[2]->hasVideoData; }, 30s))
      << g_pictures << " device pictures, " << g_vmsPictures << " VMS pictures";
  EXPECT_EQ(list[2]->channelInfo(), channelOf(vms, 1));
  EXPECT_EQ(list[2]->picWith.load(), 320);
  EXPECT_GT(g_vmsFrames.load(), 0);
  const auto starts = BridgeCalls::of(calls.take(), "start");
  // Tried once before its login when the worker got there first.
  EXPECT_GE(std::count(starts.begin(), starts.end(), key(demo, 1)), 1);

  // Stopping counts the demo plays down; the next login round logs it out.
  const int removed = gst.count("SESSION-REMOVED");
  model->stopCurrentPageCell();
  idle();
  EXPECT_TRUE(wait_until([&] { return streams(demoSim.sim, 0); }, 20s));
  EXPECT_TRUE(wait_until([&] { return gst.count("SESSION-REMOVED") > removed; }, 20s)) << gst.log();
  EXPECT_EQ(BridgeCalls::of(calls.take(), "stop"), std::vector<std::string>{key(demo, 1)});  // the device bridge's
  EXPECT_EQ(manager->playCount(), 0);
  manager->updateLoginAllDevice();
  EXPECT_TRUE(wait_until([&] { return !demo->isDeviceOnLine(); }, 30s));
  EXPECT_TRUE(wait_until([&] { return demoSim.sim.control("status").find("sessions=0") != std::string::npos; }, 20s));
}

// A window started while its device's login records the session it got:
// the stream is tagged with the session it plays on, so that login's report
// neither drops it unstopped nor starts a second stream beside it.
TEST_F(LiveThreads, AWindowStartedAsALoginRecordsItsSessionPlaysOneStream) {
  apitest::Recorder rec({"--channels", "1"});
  ASSERT_TRUE(rec.ok());
  const auto row = store(rec.http_port(), "admin");
  manager->initDeviceList();
  const auto device = listed(row);
  ASSERT_TRUE(device);
  directory->logsIn = false;

  // Off line: the window's first start fails.
  model = ZTLiveModel::initWithScreenModel(1);
  model->addLiveCellListWithChannelInfoList({channelOf(device, 1)});
  const auto window = model->getLiveCellList().at(0);
  model->startCurrentPageCell();
  idle();
  ASSERT_TRUE(streams(rec.sim, 0)) << rec.sim.control("status");

  // The window starts again just as the login records its session.
  BridgeCalls calls;
  struct Unhook {
    ~Unhook() { ZTDeviceInfoBean::setLoginRecordHook(nullptr); }
  } unhook;
  bool landed = false;
  ZTDeviceInfoBean::setLoginRecordHook([&](const ZTDeviceInfoBean& d) {
    if (&d != device.get() || landed) return;
    landed = true;
    model->startLiveWithArray({window});
    bool asked = false;
    EXPECT_TRUE(wait_until(
        [&] {
          asked = asked || !BridgeCalls::of(calls.take(), "start").empty();
          return asked && !model->liveStartThreadRunning();
        },
        30s));
  });
  manager->loginDevice(device, nullptr);
  ZTDeviceInfoBean::setLoginRecordHook(nullptr);
  ASSERT_TRUE(landed);
  ASSERT_TRUE(device->isDeviceOnLine());

  // The login's report has been handled; whatever it started has started.
  idle();
  ASSERT_TRUE(wait_until([&] { return streams(rec.sim, 1); }, 30s)) << rec.sim.control("status");
  idle();
  EXPECT_TRUE(streams(rec.sim, 1)) << rec.sim.control("status");
  EXPECT_EQ(rec.sim.count(kStartLiveType), 1u);
  EXPECT_EQ(living(), std::set<ZTLiveCellRef>{window});
}

}  // namespace
}  // namespace pelora::app
