// The live camera chooser between the real live page and the real device
// manager, whose recorder, camera and VMS were logged in against their
// simulators through both SDKs, over a database file of the test's own:
// what the head bar's chooser hands over (channels, one group, its
// refusals), single selection from an empty window, the add-way pop-up
// with a device added on the way, and the add-device page's VMS road into
// two choosers and live video.
#include "app/live/cameralist/zt_live_camera_list_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/add/testing/add_device_fixture.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/ui/screens/side_menu.h"
#include "player/rm/rm_test_util.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace pelora::app {
namespace {

using ns_NetSDK::testing::VmsSim;
using namespace std::chrono_literals;

constexpr char kVmsPassword[] = "vms-pass";

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment);

// Stands where the LAN search and the scanner go: which scene, which type.
class MarkedPage final : public ui::ViewController, public ZTScanQRCodeTypePage {
 public:
  explicit MarkedPage(std::string id) : id(std::move(id)) {}
  void initWithType(int32_t t) override { type = t; }
  std::string id;
  int32_t type = 0;
};

class LiveChooser : public AddDeviceFixture {
 protected:
  void SetUp() override {
    AddDeviceFixture::SetUp();
    favorites = std::make_unique<ZTFavoritesDao>(*db);
    favoriteChannels = std::make_unique<ZTFavoritesChannelDao>(
        *db, [this](const std::string& id) { return manager->deviceInfoByDeviceId(id); });
    ZTLiveModel::setFavoritesStores(favorites.get(), favoriteChannels.get());
    const std::string id = kLiveCameraListScene;
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id, [this] {
      auto c = std::make_shared<ZTLiveCameraListViewController>();
      c->stores = {manager.get(), &channels, &vmsOrganizations, &vmsDevices, &vmsChannels, favorites.get(),
                   favoriteChannels.get()};
      return c;
    });
    for (const char* marked : {kAutoSearchDeviceScene, kScanQRCodeScene}) {
      const std::string scene = marked;
      ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(scene), scene,
                             [scene] { return std::make_shared<MarkedPage>(scene); });
    }
  }
  void TearDown() override {
    closeLive();
    AddDeviceFixture::TearDown();
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
  }

  // The recorder of four channels and the camera, stored and logged in.
  void recorderAndCamera() {
    recorderSim = std::make_unique<apitest::Recorder>(std::vector<std::string>{"--channels", "4"});
    cameraSim = std::make_unique<apitest::Camera>(554);
    ASSERT_TRUE(recorderSim->ok() && cameraSim->ok());
    auto r = store(recorderSim->http_port(), "admin", apitest::kPassword, 1);
    auto c = store(cameraSim->http_port(), "admin", "admin");
    manager->initDeviceList();
    recorder = loggedIn(r);
    camera = loggedIn(c);
    ASSERT_TRUE(recorder && camera);
  }
  ZTDeviceInfoRef loggedIn(const ZTLocalDeviceInfoBean& row) {
    auto d = listed(row);
    if (!d) return d;
    ZTError e;
    manager->loginDevice(d, &e);
    EXPECT_EQ(e.code, 0) << d->getDeviceName().value_or("");
    return d->isDeviceOnLine() ? d : nullptr;
  }
  void group(const std::string& name, const ZTDeviceInfoRef& device, const std::vector<int32_t>& indexes) {
    ZTFavoritesBean g;
    g.favoritesName = name;
    ASSERT_TRUE(favorites->insertFavorites(g));
    std::vector<ZTFavoritesChannelBean> rows;
    for (int32_t i : indexes) {
      ZTFavoritesChannelBean c;
      c.deviceId = device->deviceId();
      c.channelIndex = i;
      c.channelName = "ch" + std::to_string(i);
      c.liveStreamType = 3;
      rows.push_back(c);
    }
    ASSERT_TRUE(favoriteChannels->insertFavoritesChannelList(rows, g));
  }

  // The live section in the window, its page shown.
  ZTLiveViewController& openLive() {
    auto page = std::make_shared<ZTLiveViewController>();
    liveNav = std::make_shared<ZTBaseNavigationController>(page, "LiveNavigationController");
    ui::set_root_view_controller(*window_, liveNav);
    window_->make_key_and_visible();
    EXPECT_TRUE(pump([&] { return page->is_appeared(); }));
    return *page;
  }
  void closeLive() {
    if (!liveNav && !menu) return;
    ui::set_root_view_controller(*window_, nullptr);
    liveNav.reset();
    menu.reset();
    if (recorderSim) {
      EXPECT_TRUE(pump([&] { return recorderSim->sim.control("status").find("streams=0") != std::string::npos; }));
    }
  }
  // The chooser on top of `nav`, slid in.
  ZTLiveCameraListViewController& chooserOnTop(ui::NavigationController& nav) {
    ZTLiveCameraListViewController* c = nullptr;
    EXPECT_TRUE(pump([&] {
      c = dynamic_cast<ZTLiveCameraListViewController*>(nav.top());
      return c && c->is_appeared() && slidIn(nav);
    }));
    if (!c) std::abort();
    chooser = c;
    c->treeView().set_frame({0, 0, 320, 4000});  // every row made
    // Touches find the page where it was laid out last.
    window_->layout_if_needed();
    return *c;
  }

  // The stack's slide is over: only the top page's view is in place.
  static bool slidIn(ui::NavigationController& nav) {
    for (const auto& vc : nav.view_controllers())
      if (vc.get() != nav.top() && vc->is_view_loaded() && vc->view()->superview()) return false;
    return nav.top()->view()->frame().origin.x == 0;
  }
  RADataObjectRef node(const std::string& name) const {
    std::function<RADataObjectRef(const RADataObjectList&)> find = [&](const RADataObjectList& list) {
      for (const auto& n : list) {
        if (n->name == name) return n;
        if (auto hit = find(*n->children())) return hit;
      }
      return RADataObjectRef();
    };
    return find(chooser->data);
  }
  RADataObjectRef channelNode(const ZTDeviceInfoRef& d, int32_t index) const {
    const auto root = node(d->getDeviceName().value_or(""));
    if (!root) return nullptr;
    for (const auto& c : *root->children())
      if (c->chlId == index) return c;
    return nullptr;
  }
  // The camera's one channel.
  RADataObjectRef cameraChannel() const {
    const auto root = node(camera->getDeviceName().value_or(""));
    return root && root->children()->size() == 1 ? root->children()->front() : nullptr;
  }
  RATableViewCell* row(const RADataObjectRef& n) {
    return n ? dynamic_cast<RATableViewCell*>(chooser->treeView().cell_for_item(n.get())) : nullptr;
  }
  void expand(const RADataObjectRef& n) {
    ASSERT_TRUE(n);
    if (!chooser->treeView().is_expanded(n.get())) chooser->treeView().expand(n.get());
    chooser->treeView().layout_if_needed();
  }
  void tick(const RADataObjectRef& n) {
    auto* r = row(n);
    ASSERT_NE(r, nullptr) << (n ? n->name : "(none)");
    r->selectBtn->send_actions(ui::ControlEvent::TouchUpInside);
  }
  void tapRow(const RADataObjectRef& n) {
    ASSERT_TRUE(n);
    const int r = chooser->treeView().row_for_item(n.get());
    ASSERT_GE(r, 0) << n->name;
    chooser->treeView().table().tap_row({0, r});
    driver_.advance(20);
  }
  std::string startTitle() const { return chooser->startLiveButton->title(ui::kStateNormal); }
  // The channels of the live page's windows, empty ones left out, sorted.
  static std::vector<std::pair<std::string, int32_t>> windows(ZTLiveViewController& live) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (const auto& w : live.liveModel()->getLiveCellList())
      if (auto c = w->channelInfo()) out.emplace_back(c->deviceId().value_or(""), c->channelDetailInfo()->channelIndex.load());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<apitest::Recorder> recorderSim;
  std::unique_ptr<apitest::Camera> cameraSim;
  ZTDeviceInfoRef recorder, camera;
  std::unique_ptr<ZTFavoritesDao> favorites;
  std::unique_ptr<ZTFavoritesChannelDao> favoriteChannels;
  std::shared_ptr<ZTBaseNavigationController> liveNav;
  std::shared_ptr<ui::SideMenuContainer> menu;
  ZTLiveCameraListViewController* chooser = nullptr;
};

TEST_F(LiveChooser, HeadBarChoiceHandsChannelsOrOneGroupAndRefusesMixtures) {
  ASSERT_NO_FATAL_FAILURE(recorderAndCamera());
  group("G1", recorder, {1, 2});
  group("G2", recorder, {3});
  ZTLiveViewController& live = openLive();
  live.onRightBarButtonClick();
  chooserOnTop(*liveNav);
  EXPECT_EQ(chooser->cameraListMode, 1);
  EXPECT_FALSE(chooser->startLiveButton->hidden());
  EXPECT_EQ(chooser->viewButtomConstraint.priority, 250);
  EXPECT_LE(chooser->containView->frame().max_y(), chooser->startLiveButton->frame().y());
  EXPECT_EQ(startTitle(), "开始实况");

  // Nothing ticked.
  toasttest::newToastTexts();
  driver_.tap(chooser->startLiveButton.get());
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"请选择通道"});

  // The recorder and one camera channel: five, counted in the title; all cleared: none.
  {
    tick(node(recorder->getDeviceName().value_or("")));
    expand(node(camera->getDeviceName().value_or("")));
    tick(cameraChannel());
    EXPECT_EQ(startTitle(), "开始实况（5）");
    EXPECT_EQ(chooser->startLiveButton->title(ui::kStateHighlighted), "开始实况（5）");
    tick(node(recorder->getDeviceName().value_or("")));
    tick(cameraChannel());
    EXPECT_EQ(startTitle(), "开始实况");
  }

  // Mixtures are refused and nothing is handed over.
  struct Refusal {
    const char* what;
    std::vector<std::string> ticks;
  };
  const std::string kCam = "camera channel";
  for (const Refusal& r : {Refusal{"a group and a channel", {"G1", kCam}}, Refusal{"two groups", {"G1", "G2"}}}) {
    SCOPED_TRACE(r.what);
    for (const auto& t : r.ticks) tick(t == kCam ? cameraChannel() : node(t));
    toasttest::newToastTexts();
    driver_.tap(chooser->startLiveButton.get());
    EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"只允许一次播放一个收藏"});
    EXPECT_EQ(liveNav->top(), chooser);
    EXPECT_TRUE(windows(live).empty());
    for (const auto& t : r.ticks) tick(t == kCam ? cameraChannel() : node(t));
    EXPECT_EQ(startTitle(), "开始实况");
  }

  // No network: the alert, nothing handed over, the page stays.
  tick(node(recorder->getDeviceName().value_or("")));
  tick(cameraChannel());
  platform::Reachability::set_fake_status(platform::kNotReachable);
  driver_.tap(chooser->startLiveButton.get());
  ASSERT_EQ(ui::AlertView::shown().size(), 1u);
  EXPECT_EQ(ui::AlertView::shown()[0]->message(), "当前网络不可用");
  ui::AlertView::shown()[0]->dismiss_with_clicked_button(0);
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  EXPECT_EQ(liveNav->top(), chooser);
  EXPECT_TRUE(windows(live).empty());

  // Start: back on the live page with the five channels, the recorder's playing.
  driver_.tap(chooser->startLiveButton.get());
  ASSERT_TRUE(pump([&] { return liveNav->top() == &live && live.is_appeared(); }));
  const std::string r = recorder->deviceId().value(), c = camera->deviceId().value();
  EXPECT_EQ(windows(live), (std::vector<std::pair<std::string, int32_t>>{{r, 1}, {r, 2}, {r, 3}, {r, 4}, {c, 0}}));
  EXPECT_TRUE(pump([&] { return recorderSim->sim.control("status").find("streams=4") != std::string::npos; }))
      << recorderSim->sim.control("status");

  // One group: restored in the grid with collect selected.
  live.onRightBarButtonClick();
  chooserOnTop(*liveNav);
  tick(node("G1"));
  EXPECT_EQ(startTitle(), "开始实况（2）");
  driver_.tap(chooser->startLiveButton.get());
  ASSERT_TRUE(pump([&] { return liveNav->top() == &live && live.is_appeared(); }));
  ASSERT_TRUE(live.liveModel()->currentFavorites());
  EXPECT_EQ(live.liveModel()->currentFavorites()->favoritesName, "G1");
  EXPECT_TRUE(live.collectionButton->selected());
  EXPECT_EQ(windows(live), (std::vector<std::pair<std::string, int32_t>>{{r, 1}, {r, 2}}));
}

// A device off line (never logged in, so no channels) ticked alone: start
// says the device is off line, not that nothing was chosen.
TEST_F(LiveChooser, StartWithOnlyAnOfflineDeviceTickedSaysItIsOffline) {
  const auto row = store(static_cast<uint16_t>(pelora::testing::free_port_pair()), "admin", "admin", 1);
  manager->initDeviceList();
  const auto silent = listed(row);
  ASSERT_TRUE(silent);
  ASSERT_FALSE(silent->isDeviceOnLine());
  ZTLiveViewController& live = openLive();
  live.onRightBarButtonClick();
  chooserOnTop(*liveNav);
  tick(node(silent->getDeviceName().value_or("")));
  toasttest::newToastTexts();
  driver_.tap(chooser->startLiveButton.get());
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"所选设备不在线"});
  EXPECT_EQ(liveNav->top(), chooser);
  EXPECT_TRUE(windows(live).empty());
}

TEST_F(LiveChooser, EmptyWindowBindsATappedChannelAndADeviceRowOnlyExpands) {
  ASSERT_NO_FATAL_FAILURE(recorderAndCamera());
  ZTLiveViewController& live = openLive();
  live.pushVideoCameraControllerWithClickIndex(2);
  chooserOnTop(*liveNav);
  EXPECT_EQ(chooser->cameraListMode, 0);
  EXPECT_TRUE(chooser->startLiveButton->hidden());
  EXPECT_EQ(chooser->viewButtomConstraint.priority, 1000);
  EXPECT_EQ(chooser->containView->frame().max_y(), chooser->startLiveButton->frame().max_y());

  // A device row opens, nothing is bound.
  const auto recorderRow = node(recorder->getDeviceName().value_or(""));
  const size_t rows = chooser->treeView().rows().size();
  tapRow(recorderRow);
  EXPECT_TRUE(chooser->treeView().is_expanded(recorderRow.get()));
  EXPECT_EQ(chooser->treeView().rows().size(), rows + 4);
  EXPECT_EQ(liveNav->top(), chooser);

  // No network: the alert, the page stays.
  platform::Reachability::set_fake_status(platform::kNotReachable);
  tapRow(channelNode(recorder, 3));
  ASSERT_EQ(ui::AlertView::shown().size(), 1u);
  ui::AlertView::shown()[0]->dismiss_with_clicked_button(0);
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  EXPECT_EQ(liveNav->top(), chooser);

  // A channel gone from the registry since the list was built is not bound.
  expand(node(camera->getDeviceName().value_or("")));
  const auto gone = cameraChannel();
  channels.deleteChannelInfoListByDeviceId(camera->deviceId().value());
  toasttest::newToastTexts();
  tapRow(gone);
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"该通道已不存在"});
  EXPECT_EQ(liveNav->top(), chooser);
  EXPECT_TRUE(windows(live).empty());

  // A channel: bound to the tapped window, back on the live page.
  tapRow(channelNode(recorder, 3));
  ASSERT_TRUE(pump([&] { return liveNav->top() == &live && live.is_appeared(); }));
  const auto list = live.liveModel()->getLiveCellList();
  ASSERT_GT(list.size(), 2u);
  ASSERT_TRUE(list[2]->channelInfo());
  EXPECT_EQ(list[2]->channelInfo()->deviceId(), recorder->deviceId());
  EXPECT_EQ(list[2]->channelInfo()->channelDetailInfo()->channelIndex.load(), 3);
  EXPECT_EQ(windows(live).size(), 1u);
}

TEST_F(LiveChooser, PopUpOpensEachWayAndADeviceAddedThereIsListedOnReturn) {
  ASSERT_NO_FATAL_FAILURE(recorderAndCamera());
  ZTLiveViewController& live = openLive();
  live.onRightBarButtonClick();
  chooserOnTop(*liveNav);
  auto& popUp = *chooser->ZTChooseAddDeviceTypeHost::chooseAddDeviceTypeView;
  EXPECT_TRUE(popUp.hidden());

  // LAN search and the scanner (told it was opened from a camera list).
  struct Way {
    const char* button;
    const char* scene;
    int32_t type;
  };
  for (const Way& w : {Way{"自动搜索", kAutoSearchDeviceScene, 0}, Way{"扫一扫", kScanQRCodeScene, 2}}) {
    SCOPED_TRACE(w.button);
    driver_.tap(driver_.find_tag(ZTLiveCameraListViewController::kAddButtonTag));
    ASSERT_FALSE(popUp.hidden());
    driver_.tap(driver_.find_text(w.button));
    MarkedPage* page = nullptr;
    ASSERT_TRUE(pump([&] { return (page = dynamic_cast<MarkedPage*>(liveNav->top())) && page->is_appeared(); }));
    EXPECT_EQ(page->id, w.scene);
    EXPECT_EQ(page->type, w.type);
    EXPECT_TRUE(popUp.hidden());
    liveNav->pop(false);
    chooserOnTop(*liveNav);
  }
  // The button toggles the pop-up.
  driver_.tap(driver_.find_tag(ZTLiveCameraListViewController::kAddButtonTag));
  EXPECT_FALSE(popUp.hidden());
  driver_.tap(driver_.find_tag(ZTLiveCameraListViewController::kAddButtonTag));
  EXPECT_TRUE(popUp.hidden());

  // The add page: a second recorder saved there is in the tree on return.
  apitest::Recorder gate;
  ASSERT_TRUE(gate.ok());
  driver_.tap(driver_.find_tag(ZTLiveCameraListViewController::kAddButtonTag));
  driver_.tap(driver_.find_text("手动添加"));
  ZTAddDeviceViewController* add = nullptr;
  ASSERT_TRUE(pump([&] { return (add = dynamic_cast<ZTAddDeviceViewController*>(liveNav->top())) && add->is_appeared(); }));
  chooseWay(*add, "IP/Domain");
  fillAddress(*add, "Gate", "127.0.0.1", std::to_string(gate.http_port()), "admin", apitest::kPassword);
  driver_.tap(add->saveButton.get());
  chooserOnTop(*liveNav);
  EXPECT_EQ(addEvents, 1);
  ASSERT_NE(node("Gate"), nullptr);
  EXPECT_EQ(chooser->data.back()->name, "Gate");
}

TEST_F(LiveChooser, AddedVmsStartsLiveThroughTwoChoosersAndItsTickedChannelsPlay) {
  REQUIRE_GST();
  apitest::Recorder other({"--channels", "4"});
  VmsSim vmsSim({"--password", kVmsPassword});
  rmtest::GstServer gst("admin", kVmsPassword, 30, "digest", /*shared=*/true);
  ASSERT_TRUE(other.ok() && vmsSim.ready() && gst.ready()) << gst.log();
  ASSERT_TRUE(vmsSim.Configure(R"({"inventory": {"live_url": ")" + gst.url("") + R"("}})"));
  // A recorder listed already, so the lower chooser shows more than the server.
  const auto otherRow = store(other.http_port(), "admin", apitest::kPassword, 1);
  manager->initDeviceList();
  ASSERT_TRUE(loggedIn(otherRow));

  // The device list in the side menu, as the app shows it.
  openPage();
  ui::set_root_view_controller(*window_, nullptr);
  menu = std::make_shared<ui::SideMenuContainer>(nav_, nullptr);
  ui::set_root_view_controller(*window_, menu);
  window_->make_key_and_visible();
  ZTAddDeviceViewController& add = openAddPage();
  chooseWay(add, "IP/Domain");
  fillAddress(add, "Server", "127.0.0.1", std::to_string(vmsSim.port()), "admin", kVmsPassword);
  driver_.tap(add.startLocalLiveButton.get());

  // The live section is the content: its live page, the chooser of all
  // devices, and above it one on the new server alone.
  ZTBaseNavigationController* section = nullptr;
  ASSERT_TRUE(pump([&] {
    section = dynamic_cast<ZTBaseNavigationController*>(menu->content());
    return section && section->view_controllers().size() == 3 &&
           dynamic_cast<ZTLiveCameraListViewController*>(section->top()) && section->top()->is_appeared();
  }, 120s)) << ::testing::PrintToString(toasttest::newToastTexts());
  EXPECT_EQ(section->sceneIdentifier(), "LiveNavigationController");
  const auto& stack = section->view_controllers();
  auto* live = dynamic_cast<ZTLiveViewController*>(stack[0].get());
  auto* all = dynamic_cast<ZTLiveCameraListViewController*>(stack[1].get());
  ASSERT_TRUE(live && all);
  const auto server = manager->deviceInfoList().back();
  ASSERT_EQ(server->getDeviceName(), "Server");
  EXPECT_EQ(server->DVRType(), 2);
  chooserOnTop(*section);
  EXPECT_TRUE(chooser->isLocalVMSCallBack);
  EXPECT_EQ(chooser->cameraListMode, 1);
  ASSERT_EQ(chooser->data.size(), 1u);
  EXPECT_EQ(chooser->data[0]->name, "Server");
  std::vector<std::string> lower;
  for (const auto& n : all->data) lower.push_back(n->name);
  EXPECT_EQ(lower, (std::vector<std::string>{"device at " + std::to_string(other.http_port()), "Server"}));

  // Ticking the server's channels and Start: they play in the live page.
  tick(chooser->data[0]);
  const size_t ticked = chooser->checkBoxArray.size();
  ASSERT_GT(ticked, 0u);
  EXPECT_EQ(startTitle(), "开始实况（" + std::to_string(ticked) + "）");
  driver_.tap(chooser->startLiveButton.get());
  ASSERT_TRUE(pump([&] { return section->top() == live && live->is_appeared(); }));
  const auto list = windows(*live);
  ASSERT_EQ(list.size(), ticked);
  for (const auto& [device, index] : list) EXPECT_EQ(device, server->deviceId());
  std::map<ui::View*, int> frames;
  live->frameSink = [&](ui::View& v, const uint8_t*, int, int) { ++frames[&v]; };
  EXPECT_TRUE(pump([&] { return frames.size() == std::min<size_t>(ticked, 4); })) << frames.size() << gst.log();
  live->frameSink = nullptr;
  ui::set_root_view_controller(*window_, nullptr);
  menu.reset();
  EXPECT_TRUE(pump([&] { return gst.count("SESSION-REMOVED") > 0; })) << gst.log();
}

}  // namespace
}  // namespace pelora::app
