// The camera tree page headless over a real database and a device manager
// whose registries were filled by real logins against the simulated
// recorder, camera and VMS: what each mode lists, how rows look, ticking and
// what it collects, favourites-list mode, the VMS tree from the server's
// answer, expansion and indentation, and the choosers' lookups.
#include "app/live/cameralist/zt_camera_list_view_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/cameralist/ra_table_view_cell.h"
#include "app/live/cameralist/zt_camera_list_model.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/log/testing/log_lines.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using ns_NetSDK::testing::VmsSim;

// The password the VMS simulators start with, and the one stored for their logins.
constexpr char kVmsPassword[] = "vms-pass";
// The server lists every device for any kind asked; the kind-4 list stays empty.
constexpr char kNoKind4[] = R"({"data": {"Manage/Device/Devices?Type=4": {"Devices": []}}})";

// Registered during static initialization, so the environment's set-up runs before any test in
// this file.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment);

// Formats 0..1 channels as #RRGGBB (0.698 rounds to 178, which is B2), so label colours compare
// with the cell's hex constants. Eight bytes hold the seven characters and the terminator.
std::string hex(ui::Color c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<int>(std::lround(c.r * 255)),
                static_cast<int>(std::lround(c.g * 255)), static_cast<int>(std::lround(c.b * 255)));
  return buf;
}

using platform::log::testing::LogLines;

// A favourites chooser as the favourites pages make it: favourites-list
// mode, the device trees built once when loaded.
class FavoritesChooser : public ZTCameraListViewController {
 protected:
  // Set after the base's init_data has run, so this value is the one that stands.
  void init_data() override {
    ZTCameraListViewController::init_data();
    isFavoriteModeList = true;
  }
  void view_did_load() override {
    ZTCameraListViewController::view_did_load();
    // Built once on load. The favourites-list test checks that a later appearance does not rebuild
    // them.
    constructDeviceTrees();
  }
};

// Counts the rebuilds that emptied the chosen lists.
class CountingChooser : public ZTCameraListViewController {
 public:
  int resets = 0;

 protected:
  void chosenListsReset() override { ++resets; }
};

// A collected channel as device ID and channel ID. The defaulted == and the << below let EXPECT_EQ
// compare and print lists of them.
struct Chosen {
  std::string deviceId;
  int32_t chlId;
  bool operator==(const Chosen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Chosen& c) { return o << c.deviceId << "/" << c.chlId; }

// A port of 127.0.0.1 nobody listens on.
uint16_t silentPort() { return static_cast<uint16_t>(pelora::testing::free_port_pair()); }

class CameraList : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    ui::Screen::configure({320, 568}, 1);
    ui::Application::ensure_headless();
    // Set in every SetUp because the status lives in a shared singleton that the VMS test changes.
    ZTAppStorage::sharedInstance().setNetworkStatus(2);
    favorites = std::make_unique<ZTFavoritesDao>(*db);
    // Channel favourites resolve device IDs through this fixture's manager, not the app's shared
    // one.
    favoriteChannels = std::make_unique<ZTFavoritesChannelDao>(
        *db, [this](const std::string& id) { return manager->deviceInfoByDeviceId(id); });
    window = std::make_shared<ui::Window>();
  }
  void TearDown() override {
    // The page is detached from the window before it is dropped. Every device still on line is
    // logged out before the base fixture tears down.
    ui::set_root_view_controller(*window, nullptr);
    page.reset();
    for (const auto& d : manager->deviceInfoList())
      if (d->isDeviceOnLine()) manager->logoutDevice(d, nullptr);
    ManagerFixture::TearDown();
  }

  // Every store member is given, so resolved, which fills only null members, never falls back to
  // the app's shared instances.
  ZTCameraListStores ours() {
    return {manager.get(), &channels, &vmsOrganizations, &vmsDevices, &vmsChannels, favorites.get(),
            favoriteChannels.get()};
  }

  // The page as the window's root; appearing builds its trees. All rows fit.
  template <class Page = ZTCameraListViewController>
  Page& open(int mode, std::vector<ZTChannelInfoRef> existing = {}) {
    // Only one page is root at a time, so the previous one is detached first.
    if (page) ui::set_root_view_controller(*window, nullptr);
    auto p = std::make_shared<Page>();
    p->stores = ours();
    p->setCameraListMode(mode);
    p->setExistingChannelList(std::move(existing));
    page = p;
    ui::set_root_view_controller(*window, p);
    window->make_key_and_visible();
    // 4000 points of height at 58 points per row gives room for about 68 rows, so every row gets a
    // cell.
    p->treeView().set_frame({0, 0, 320, 4000});
    p->treeView().layout_if_needed();
    p->treeView().reload_data();
    return *p;
  }

  // A recorder of four channels and the default VMS, stored and logged in
  // (after whatever the test stored first).
  void recorderAndVms(ZTDeviceInfoRef& recorder, ZTDeviceInfoRef& vms) {
    recorderSim_ = std::make_unique<apitest::Recorder>(std::vector<std::string>{"--channels", "4"});
    vmsSim_ = std::make_unique<VmsSim>(std::vector<std::string>{"--password", kVmsPassword});
    ASSERT_TRUE(recorderSim_->ok() && vmsSim_->ready());
    ASSERT_TRUE(vmsSim_->Configure(kNoKind4));
    // The fourth argument is the stored device type. The first test shows 1 as NVR and 2 as VMS.
    const auto recorderRow = store(recorderSim_->http_port(), "admin", "admin", 1);
    const auto vmsRow = store(vmsSim_->port(), "admin", kVmsPassword, 2);
    // Called after storing, so the manager's registry holds the new rows before the logins.
    manager->initDeviceList();
    recorder = loggedIn(recorderRow);
    vms = loggedIn(vmsRow);
    ASSERT_TRUE(recorder && vms);
  }
  // A recorder nobody answers for: it never logs in and has no channels.
  ZTLocalDeviceInfoBean storeSilentRecorder() {
    // Nothing listens on the port, so the row never comes on line and has no channels.
    return store(silentPort(), "admin", "admin", 1);
  }

  // Records failures instead of aborting when the row is missing or the login errs. Callers still
  // check the pointer.
  ZTDeviceInfoRef loggedIn(const ZTLocalDeviceInfoBean& row) {
    auto d = listed(row);
    EXPECT_NE(d, nullptr);
    if (!d) return d;
    ZTError e;
    manager->loginDevice(d, &e);
    EXPECT_EQ(e.code, 0) << d->getDeviceName().value_or("");
    EXPECT_TRUE(d->isDeviceOnLine());
    return d;
  }

  // Stores a group and its members. A member whose channel is not registered gets the name "gone".
  // Returns g.rowid as it stands after both inserts.
  int32_t group(const std::string& name, const std::vector<std::pair<ZTDeviceInfoRef, int32_t>>& members) {
    ZTFavoritesBean g;
    g.favoritesName = name;
    EXPECT_TRUE(favorites->insertFavorites(g));
    std::vector<ZTFavoritesChannelBean> list;
    for (const auto& [device, index] : members) {
      ZTFavoritesChannelBean c;
      c.deviceId = device->deviceId();
      c.channelIndex = index;
      const auto channel = channels.channelInfoWithDeviceId(device->deviceId().value_or(""), index);
      c.channelName = channel ? channel->channelDetailInfo()->channelName() : std::optional<std::string>("gone");
      list.push_back(c);
    }
    EXPECT_TRUE(favoriteChannels->insertFavoritesChannelList(list, g));
    return g.rowid;
  }

  // Only the device ID and the index are filled, which is what matching a channel compares.
  static ZTChannelInfoRef channelRef(const std::string& deviceId, int32_t index) {
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(deviceId);
    c->channelDetailInfo()->channelIndex = index;
    return c;
  }

  // Depth first, in display order.
  RADataObjectRef node(const std::string& name) const {
    // A std::function so that the lambda can call itself. The first match wins, so a duplicated
    // name resolves to its earliest appearance in display order.
    std::function<RADataObjectRef(const RADataObjectList&)> find = [&](const RADataObjectList& list) {
      for (const auto& n : list) {
        if (n->name == name) return n;
        if (auto hit = find(*n->children())) return hit;
      }
      return RADataObjectRef();
    };
    return find(page->data);
  }
  std::vector<std::string> rootNames() const {
    std::vector<std::string> out;
    for (const auto& n : page->data) out.push_back(n->name);
    return out;
  }
  RATableViewCell* row(const RADataObjectRef& n) {
    // Null for a null node, or when the tree view gives no RATableViewCell for it.
    return n ? dynamic_cast<RATableViewCell*>(page->treeView().cell_for_item(n.get())) : nullptr;
  }
  // What a tap on the row does.
  void tapRow(const RADataObjectRef& n) {
    // The index among the visible rows. A negative value means the node is not shown.
    const int r = page->treeView().row_for_item(n.get());
    ASSERT_GE(r, 0) << n->name;
    page->treeView().table().tap_row({0, r});
  }
  void expandAll() {
    // size() is read again on every pass and rows() grows as nodes expand, so children revealed by
    // an expansion are expanded later in the same loop.
    for (size_t i = 0; i < page->treeView().rows().size(); ++i) {
      auto* n = static_cast<const RADataObject*>(page->treeView().rows()[i]);
      if (n->hasChild() && !page->treeView().is_expanded(n)) page->treeView().expand(n);
    }
  }
  // What a touch of the row's check box does.
  void tick(const RADataObjectRef& n) {
    auto* r = row(n);
    ASSERT_NE(r, nullptr) << (n ? n->name : "(none)");
    // Favourites-list mode disables some boxes, and the test refuses to tick one of those.
    ASSERT_TRUE(r->selectBtn->enabled()) << n->name;
    r->selectBtn->send_actions(ui::ControlEvent::TouchUpInside);
  }
  std::string box(const RADataObjectRef& n) {
    auto* r = row(n);
    // The image's source name. "(no row)" stands in for a missing cell so the comparison fails
    // instead of dereferencing null.
    return r ? r->selectBtn->image().source() : "(no row)";
  }
  std::vector<Chosen> chosen() const {
    std::vector<Chosen> out;
    // Reads checkBoxArray in its stored order. The ticking test expects display order there.
    for (const auto& n : page->checkBoxArray) out.push_back({n->deviceId, n->chlId});
    return out;
  }

  std::unique_ptr<apitest::Recorder> recorderSim_;
  std::unique_ptr<VmsSim> vmsSim_;
  std::unique_ptr<ZTFavoritesDao> favorites;
  std::unique_ptr<ZTFavoritesChannelDao> favoriteChannels;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTCameraListViewController> page;
};

TEST_F(CameraList, ModesListGroupsThenDevicesEachKindWithItsLook) {
  // Nothing stored: no rows in either mode.
  for (int mode : {0, 1}) {
    open(mode);
    EXPECT_TRUE(page->data.empty());
    EXPECT_TRUE(page->treeView().rows().empty());
  }

  apitest::Recorder recorderSim({"--channels", "4"});
  apitest::Camera cameraSim(554);
  VmsSim vmsSim({"--password", kVmsPassword});
  ASSERT_TRUE(recorderSim.ok() && cameraSim.ok() && vmsSim.ready());
  ASSERT_TRUE(vmsSim.Configure(kNoKind4));
  // The demo row (fifth argument true), a guest on a port nobody answers. The looks table expects
  // it on line even though it never logs in.
  store(silentPort(), "guest", "admin", 0, true);
  const auto recorderRow = store(recorderSim.http_port(), "admin", "admin", 1);
  const auto cameraRow = store(cameraSim.http_port(), "admin", "admin");
  const auto vmsRow = store(vmsSim.port(), "admin", kVmsPassword, 2);
  store(silentPort(), "admin", "admin", 9);   // a kind this app does not know
  storeSilentRecorder();
  manager->initDeviceList();
  const auto recorder = loggedIn(recorderRow);
  loggedIn(cameraRow);
  loggedIn(vmsRow);
  ZTCloudDeviceInfoBean sharedRecord;
  sharedRecord.serialNumber = "SN-SHARED";
  sharedRecord.deviceName = "shared one";
  sharedRecord.shareDeviceFlag = "true";
  sharedRecord.DVRType = 1;
  // A shared cloud device added only to the registry, never stored. Its net type ends up 2.
  auto shared = std::make_shared<ZTDeviceInfoBean>();
  shared->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(sharedRecord));
  auto list = manager->deviceInfoList();
  list.push_back(shared);
  manager->setDeviceInfoList(list);
  group("Front", {{recorder, 1}, {recorder, 3}});
  group("Back", {{recorder, 2}});

  std::vector<std::string> deviceNames;
  for (const auto& d : manager->deviceInfoList()) deviceNames.push_back(d->getDeviceName().value_or(""));
  // Seven devices: demo, recorder, camera, VMS, the unknown kind, the silent recorder and the
  // shared record.
  ASSERT_EQ(deviceNames.size(), 7u);

  LogLines log;
  open(0);
  // Mode 0 lists the devices only, in registry order, without groups.
  EXPECT_EQ(rootNames(), deviceNames);
  for (const auto& root : page->data) {
    EXPECT_TRUE(root->single);
    EXPECT_TRUE(row(root)->selectBtn->hidden());
  }
  // The kind-9 row is logged once per tree build. The mode 1 build below raises the count to 2.
  EXPECT_EQ(log.count("unknown Device Type 9"), 1u);
  EXPECT_TRUE(page->checkBoxArray.empty());

  open(1);
  std::vector<std::string> expected = {"Front", "Back"};
  expected.insert(expected.end(), deviceNames.begin(), deviceNames.end());
  // Mode 1 puts the groups first, then the same devices in the same order.
  ASSERT_EQ(rootNames(), expected);

  struct Look {
    std::string icon, type, nameColor, box;
    bool online;
  };
  const std::string black = "#000000", grey = "#B2B2B2";
  const std::vector<Look> looks = {
      {"收藏夹", "类型:收藏夹", black, "勾选框", true},
      {"收藏夹", "类型:收藏夹", black, "勾选框", true},
      {"本地设备", "类型:NVR", black, "勾选框", true},  // the demo device, never logged in
      {"本地设备", "类型:NVR", black, "勾选框", true},
      {"本地设备", "类型:IPC", black, "勾选框", true},
      {"本地设备", "类型:VMS", black, "勾选框", true},
      {"本地设备灰", "类型:未知", grey, "勾选框", false},
      {"本地设备灰", "类型:NVR", grey, "勾选框", false},
      {"共享设备灰", "类型:未知", grey, "勾选框", false},
  };
  for (size_t i = 0; i < looks.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    const auto& n = page->data[i];
    auto* r = row(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(n->onLine, looks[i].online);
    EXPECT_EQ(r->deviceName->text(), expected[i]);
    EXPECT_EQ(r->deviceIcon->image().source(), looks[i].icon);
    EXPECT_EQ(r->deviceType->text(), looks[i].type);
    EXPECT_EQ(hex(r->deviceName->text_color()), looks[i].nameColor);
    // The type line follows the name: grey when the name is grey, otherwise #707070.
    EXPECT_EQ(hex(r->deviceType->text_color()), looks[i].nameColor == grey ? grey : "#707070");
    EXPECT_EQ(box(n), looks[i].box);
    EXPECT_FALSE(r->selectBtn->hidden());
    // Every root row is 58 points high.
    EXPECT_DOUBLE_EQ(page->treeView().table().rect_for_row({0, static_cast<int>(i)}).height(), 58.0);
  }
  // The kind-9 row becomes an unknown-type device with no channels.
  EXPECT_EQ(page->data[6]->deviceType, ZTCameraListViewController::kTypeUnknown);
  EXPECT_FALSE(page->data[6]->hasChild());
  // The shared record is off line with net type 2, so its type line reads unknown.
  EXPECT_EQ(page->data[8]->deviceNetType, 2u);
  EXPECT_EQ(log.count("unknown Device Type 9"), 2u);

  // Channels: the demo's stand-ins read on line, the silent recorder has none,
  // the recorder's follow its login; favourite channels show device and channel.
  expandAll();
  // Index 3 is the logged-in recorder: two groups come first, then the demo at index 2.
  const auto recorderTree = page->data[3];
  ASSERT_EQ(recorderTree->children()->size(), 4u);
  // The demo device's channels read on line even though it never logged in.
  for (const auto& c : *page->data[2]->children()) EXPECT_TRUE(c->onLine) << c->name;
  for (const auto& c : *recorderTree->children()) {
    EXPECT_TRUE(c->onLine) << c->name;
    EXPECT_EQ(row(c)->deviceIcon->image().source(), "通道");
    EXPECT_TRUE(row(c)->deviceType->hidden());
  }
  // The silent recorder at index 7 has no channels.
  EXPECT_FALSE(page->data[7]->hasChild());
  const auto favourite = page->data[0]->children()->at(1);
  EXPECT_EQ(favourite->name, recorder->getDeviceName().value_or("") + " Channel 3");
  EXPECT_EQ(row(favourite)->deviceName->text(), "3");  // after the last space
  EXPECT_TRUE(row(favourite)->selectBtn->hidden());

  // Logged out, the recorder and its channels turn grey on the next appearance.
  manager->logoutDevice(recorder, nullptr);
  // Appearing again builds new trees from the registries, so the node is looked up afresh instead
  // of reusing recorderTree.
  page->view_will_appear(false);
  const auto again = node(recorder->getDeviceName().value_or(""));
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->onLine);
  for (const auto& c : *again->children()) EXPECT_FALSE(c->onLine);
  EXPECT_EQ(row(again)->deviceIcon->image().source(), "本地设备灰");
}

TEST_F(CameraList, TickingCollectsWhatTheBoxesShowAndARebuildStartsAfresh) {
  ZTDeviceInfoRef recorder, vms;
  ASSERT_NO_FATAL_FAILURE(recorderAndVms(recorder, vms));
  const std::string r = recorder->deviceId().value(), v = vms->deviceId().value();
  group("Front", {{recorder, 1}, {recorder, 3}});

  auto& chooser = open<CountingChooser>(1);
  expandAll();
  // Root nodes keyed by device ID.
  const auto recorderRoot = page->deviceDictionary().at(r);
  const auto second = recorderRoot->children()->at(1);
  const auto vmsRoot = page->deviceDictionary().at(v);

  struct Step {
    std::string what;
    std::function<RADataObjectRef()> target;
    std::vector<Chosen> chosen;
    std::vector<std::pair<std::function<RADataObjectRef()>, std::string>> boxes;
  };
  // at returns a fixed node. named searches the tree at the moment its step runs.
  const auto at = [&](const RADataObjectRef& n) { return [n] { return n; }; };
  const auto named = [&](const std::string& name) { return [this, name] { return node(name); }; };
  const std::vector<Chosen> recorderAll = {{r, 1}, {r, 2}, {r, 3}, {r, 4}};
  // Steps are cumulative: each ticks one box on top of the previous steps' ticks, then checks the
  // whole collected list and some box images. Channels newly ticked are appended after those
  // already chosen, which keeps the recorder's first.
  const std::vector<Step> steps = {
      {"a device row ticks all its channels in channel order", at(recorderRoot), recorderAll,
       {{at(recorderRoot), "勾选"}, {at(second), "勾选"}}},
      {"one channel off leaves the device partly ticked", at(second), {{r, 1}, {r, 3}, {r, 4}},
       {{at(recorderRoot), "不完全选中"}, {at(second), "勾选框"}}},
      {"the last one on again ticks the device", at(second), recorderAll, {{at(recorderRoot), "勾选"}}},
      {"an organisation ticks everything below it, with the server's ID and the VMS channel IDs",
       named("Warehouse"),
       {{r, 1}, {r, 2}, {r, 3}, {r, 4}, {v, 110}, {v, 111}, {v, 112}, {v, 113}},
       {{named("Warehouse"), "勾选"}, {named("Dock"), "勾选"}, {at(vmsRoot), "不完全选中"}, {named("Gate"), "勾选框"}}},
      {"the server row collects its whole tree in display order", at(vmsRoot),
       {{r, 1}, {r, 2}, {r, 3}, {r, 4}, {v, 110}, {v, 111}, {v, 112}, {v, 113}, {v, 100}, {v, 101}},
       {{at(vmsRoot), "勾选"}, {named("Gate cam"), "勾选"}}},
      {"the device row off drops only that device", at(recorderRoot),
       {{v, 110}, {v, 111}, {v, 112}, {v, 113}, {v, 100}, {v, 101}}, {{at(recorderRoot), "勾选框"}}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    tick(s.target());
    EXPECT_EQ(chosen(), s.chosen);
    for (const auto& [n, image] : s.boxes) EXPECT_EQ(box(n()), image) << n()->name;
  }

  // A group is ticked as a whole into its own list.
  tick(node("Front"));
  // Ticking a group fills checkFavoritesArray, not checkBoxArray, so chosen() stays at 6.
  ASSERT_EQ(page->checkFavoritesArray.size(), 2u);
  EXPECT_EQ(page->checkFavoritesArray[0]->name, recorder->getDeviceName().value_or("") + " Channel 1");
  EXPECT_EQ(page->checkFavoritesArray[1]->name, recorder->getDeviceName().value_or("") + " Channel 3");
  EXPECT_EQ(chosen().size(), 6u);

  // Appearing again shows new, unticked trees: nothing stays chosen unseen.
  const int before = chooser.resets;
  // A plain chooser rebuilds on appearing, empties both lists and calls chosenListsReset.
  page->view_will_appear(false);
  EXPECT_TRUE(page->checkBoxArray.empty());
  EXPECT_TRUE(page->checkFavoritesArray.empty());
  EXPECT_GT(chooser.resets, before);
  // In the new tree the recorder's node is unticked and collapsed.
  EXPECT_EQ(box(page->deviceDictionary().at(r)), "勾选框");
  EXPECT_FALSE(page->deviceDictionary().at(r)->expand);
  EXPECT_FALSE(page->treeView().is_expanded(page->deviceDictionary().at(r).get()));
}

TEST_F(CameraList, FavoritesListModeDisablesWhatTheGroupHoldsAndCollectsTheRest) {
  ZTDeviceInfoRef recorder, vms;
  // Stored first. Its dictionary key is its stored row ID as text.
  const ZTLocalDeviceInfoBean silentRow = storeSilentRecorder();
  ASSERT_NO_FATAL_FAILURE(recorderAndVms(recorder, vms));
  const std::string r = recorder->deviceId().value(), v = vms->deviceId().value();

  // Recorder channels 1 and 2 and VMS channel 100 are already in the group being edited.
  open<FavoritesChooser>(1, {channelRef(r, 1), channelRef(r, 2), channelRef(v, 100)});
  expandAll();
  EXPECT_TRUE(page->isFavoriteModeList);
  const auto recorderRoot = page->deviceDictionary().at(r);
  const auto silentRoot = page->deviceDictionary().at(std::to_string(silentRow.rowid));
  struct Case {
    RADataObjectRef node;
    std::string box;
    bool enabled;
  };
  // The recorder's root stays enabled because channels 3 and 4 can still be added. The silent
  // recorder has nothing to add.
  const std::vector<Case> cases = {
      {recorderRoot->children()->at(0), "不可选", false},
      {recorderRoot->children()->at(1), "不可选", false},
      {recorderRoot->children()->at(2), "勾选框", true},
      {recorderRoot, "勾选框", true},
      {silentRoot, "不可选", false},  // no channels: nothing to add
      {node("Gate cam"), "不可选", false},
      {node("Gate PTZ"), "勾选框", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node->name);
    EXPECT_EQ(box(c.node), c.box);
    EXPECT_EQ(row(c.node)->selectBtn->enabled(), c.enabled);
  }

  tick(recorderRoot);
  // Ticking the recorder collects only the channels not yet in the group, 3 and 4.
  EXPECT_EQ(chosen(), (std::vector<Chosen>{{r, 3}, {r, 4}}));
  tick(node("Gate"));
  // Gate's channel 100 is already in the group, so only 101 is added.
  EXPECT_EQ(chosen(), (std::vector<Chosen>{{r, 3}, {r, 4}, {v, 101}}));
  // Appearing does not rebuild a favourites chooser's tree.
  const auto tree = page->data;
  page->view_will_appear(false);
  // The same node objects as before: no rebuild took place, and the three chosen channels remain.
  EXPECT_EQ(page->data, tree);
  EXPECT_EQ(chosen().size(), 3u);
}

TEST_F(CameraList, VmsTreeKeepsWhatLinksUpToOrganisationOneAndFollowsTheServersState) {
  VmsSim vmsSim({"--password", kVmsPassword});
  VmsSim rootless({"--password", kVmsPassword});
  ASSERT_TRUE(vmsSim.ready() && rootless.ready());
  ASSERT_TRUE(vmsSim.Configure(kNoKind4));
  // Only organisation 1 and what links up to it are kept. East and Ring hang off 1. Lost points to
  // an absent 99, Loop A and B point at each other, and Self points at itself. Devices and
  // channels under a dropped organisation or device (Stray, Nowhere, Orphan) are dropped with it.
  ASSERT_TRUE(vmsSim.Configure(R"({"inventory": {
    "orgs": [{"ID": 1, "Pid": 7, "Name": "HQ"}, {"ID": 2, "Pid": 1, "Name": "East"},
             {"ID": 3, "Pid": 99, "Name": "Lost"}, {"ID": 4, "Pid": 5, "Name": "Loop A"},
             {"ID": 5, "Pid": 4, "Name": "Loop B"}, {"ID": 6, "Pid": 6, "Name": "Self"},
             {"ID": 7, "Pid": 1, "Name": "Ring"}],
    "devices": [{"ID": 10, "OrgID": 1, "Type": 1, "SubType": 1, "Name": "Gate", "Status": 1},
                {"ID": 11, "OrgID": 2, "Type": 1, "SubType": 0, "Name": "Dock", "Status": 0},
                {"ID": 12, "OrgID": 3, "Type": 1, "SubType": 0, "Name": "Stray", "Status": 1},
                {"ID": 13, "OrgID": 42, "Type": 1, "SubType": 5, "Name": "Nowhere", "Status": 1}],
    "channels": [{"ID": 100, "DevID": 10, "ChlIndex": 1, "Name": "Gate cam", "Status": 1},
                 {"ID": 101, "DevID": 10, "ChlIndex": 2, "Name": "Gate back", "Status": 0},
                 {"ID": 110, "DevID": 11, "ChlIndex": 1, "Name": "Dock cam", "Status": 1},
                 {"ID": 130, "DevID": 13, "ChlIndex": 1, "Name": "Nowhere cam", "Status": 1},
                 {"ID": 199, "DevID": 77, "ChlIndex": 1, "Name": "Orphan", "Status": 1}]}})"));
  ASSERT_TRUE(rootless.Configure(kNoKind4));
  // This server's only organisation has ID 2, so it has no organisation one.
  ASSERT_TRUE(rootless.Configure(R"({"inventory": {"orgs": [{"ID": 2, "Pid": 0, "Name": "Top"}]}})"));
  const auto vmsRow = store(vmsSim.port(), "admin", kVmsPassword, 2);
  const auto rootlessRow = store(rootless.port(), "admin", kVmsPassword, 2);
  manager->initDeviceList();
  const auto vms = loggedIn(vmsRow);
  const auto other = loggedIn(rootlessRow);
  const std::string v = vms->deviceId().value();

  LogLines log;
  open(1);
  EXPECT_EQ(rootNames(), std::vector<std::string>{vms->getDeviceName().value_or("")});
  // The rootless server is logged once and left out of the tree entirely.
  EXPECT_EQ(log.count("err: rootDevice="), 1u);
  EXPECT_EQ(page->deviceDictionary().count(other->deviceId().value()), 0u);

  struct Shown {
    std::string name;
    int level;
    bool online;
    uint64_t cellType, deviceType;
    int32_t chlId;
  };
  const std::string server = vms->getDeviceName().value_or("");
  // cellType is 0 for the root, 1 for organisations, 2 for devices and 3 for channels. Rows that
  // are not devices carry deviceType 5. Each row's deviceId is the server's.
  const std::vector<Shown> shown = {
      {server, 0, true, 0, 2, 0},
      {"East", 1, true, 1, 5, 0},
      {"Dock", 2, false, 2, 0, 0},           // sub-type 0: kind 1, a recorder
      {"Dock cam", 3, false, 3, 5, 110},     // on line, but its device is not
      {"Ring", 1, true, 1, 5, 0},            // named as the root's parent: the root stays on top
      {"Gate", 1, true, 2, 1, 0},            // sub-type 1: kind 0, a camera
      {"Gate cam", 2, true, 3, 5, 100},
      {"Gate back", 2, false, 3, 5, 101},
  };
  expandAll();
  const auto& rows = page->treeView().rows();
  ASSERT_EQ(rows.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto* n = static_cast<const RADataObject*>(rows[i]);
    SCOPED_TRACE(shown[i].name);
    EXPECT_EQ(n->name, shown[i].name);
    EXPECT_EQ(n->level, shown[i].level);
    EXPECT_EQ(n->onLine, shown[i].online);
    EXPECT_EQ(n->cellType, shown[i].cellType);
    EXPECT_EQ(n->deviceType, shown[i].deviceType);
    EXPECT_EQ(n->deviceId, v);
    EXPECT_EQ(n->chlId, shown[i].chlId);
    auto* cell = dynamic_cast<RATableViewCell*>(page->treeView().table().cell_for_row({0, static_cast<int>(i)}));
    ASSERT_NE(cell, nullptr);
    // 10 points per level, so Dock cam at level 3 is indented 30.
    EXPECT_DOUBLE_EQ(cell->cellLeading, 10.0 * shown[i].level);
    // After expandAll every parent shows the down arrow, and leaves show none.
    EXPECT_EQ(cell->arrow->image().source(), n->hasChild() ? "箭头下" : "");
  }
  EXPECT_EQ(row(node("East"))->deviceIcon->hidden(), true);
  EXPECT_EQ(row(node("Dock"))->deviceIcon->image().source(), "本地设备灰");

  // The network gone, the server logged out: nothing reads on line.
  ZTAppStorage::sharedInstance().setNetworkStatus(0);
  page->view_will_appear(false);
  expandAll();
  EXPECT_TRUE(node("East")->onLine);
  EXPECT_FALSE(node("Gate")->onLine);
  EXPECT_FALSE(node("Gate cam")->onLine);
  ZTAppStorage::sharedInstance().setNetworkStatus(2);
  manager->logoutDevice(vms, nullptr);
  // With the server logged out, every row reads off line, organisations included.
  page->view_will_appear(false);
  expandAll();
  for (const auto* item : page->treeView().rows())
    EXPECT_FALSE(static_cast<const RADataObject*>(item)->onLine) << static_cast<const RADataObject*>(item)->name;
}

TEST_F(CameraList, TappingARowFlipsItsArrowAndASingleSelectionRowReportsItself) {
  apitest::Recorder recorderSim({"--channels", "2"});
  ASSERT_TRUE(recorderSim.ok());
  const auto recorderRow = store(recorderSim.http_port(), "admin", "admin", 1);
  manager->initDeviceList();
  const auto recorder = loggedIn(recorderRow);

  struct Reporter : ZTCameraListViewController {
    std::vector<std::string> tapped;
    // Records every row tap, whether the row is a root or a channel.
    void didSelectRowForItem(RADataObject& n) override { tapped.push_back(n.name); }
  };
  auto& reporter = open<Reporter>(0);
  const auto root = page->data.at(0);
  EXPECT_EQ(row(root)->arrow->image().source(), "箭头右");
  tapRow(root);
  EXPECT_TRUE(root->expand);
  EXPECT_EQ(row(root)->arrow->image().source(), "箭头下");
  // The root and its two channels.
  ASSERT_EQ(page->treeView().rows().size(), 3u);
  const auto channel = root->children()->at(0);
  EXPECT_DOUBLE_EQ(row(channel)->cellLeading, 10.0);
  EXPECT_TRUE(row(channel)->arrow->hidden());
  tapRow(channel);
  tapRow(root);
  EXPECT_FALSE(root->expand);
  EXPECT_EQ(row(root)->arrow->image().source(), "箭头右");
  EXPECT_EQ(page->treeView().rows().size(), 1u);
  // Every tap reaches didSelectRowForItem, including those that toggled expansion.
  EXPECT_EQ(reporter.tapped, (std::vector<std::string>{root->name, channel->name, root->name}));
}

TEST_F(CameraList, ResetShowsOnlyThatDevicesTreeAndAppearingKeepsIt) {
  VmsSim vmsSim({"--password", kVmsPassword});
  apitest::Recorder recorderSim({"--channels", "2"});
  ASSERT_TRUE(vmsSim.ready() && recorderSim.ok());
  ASSERT_TRUE(vmsSim.Configure(kNoKind4));
  store(recorderSim.http_port(), "admin", "admin", 1);
  const auto vmsRow = store(vmsSim.port(), "admin", kVmsPassword, 2);
  manager->initDeviceList();
  const auto vms = loggedIn(vmsRow);

  auto p = std::make_shared<ZTCameraListViewController>();
  p->stores = ours();
  p->setCameraListMode(1);
  p->setIsLocalVMSCallBack(true);
  // Reset with one device before the page is shown: only that device's tree is built.
  p->resetCamerListViewControllerWithDevideInfo(vms);
  page = p;
  ui::set_root_view_controller(*window, p);
  window->make_key_and_visible();
  EXPECT_EQ(rootNames(), std::vector<std::string>{vms->getDeviceName().value_or("")});
  EXPECT_FALSE(p->data.at(0)->single);
  // A later appearance keeps the reset tree instead of listing the recorder as well.
  p->view_will_appear(false);
  EXPECT_EQ(rootNames(), std::vector<std::string>{vms->getDeviceName().value_or("")});
}

TEST_F(CameraList, ChoosersLookupsOverTheRegistries) {
  apitest::Recorder demoSim({"--channels", "4", "--user", "guest"});
  ASSERT_TRUE(demoSim.ok());
  const auto demoRow = store(demoSim.http_port(), "guest", "admin", 0, true);
  manager->initDeviceList();
  const auto demo = listed(demoRow);
  const std::string d = demo->deviceId().value();

  struct Case {
    ZTChannelInfoRef channel;
    std::vector<ZTChannelInfoRef> list;
    bool found;
  };
  // A match needs both the same device ID and the same index.
  const std::vector<Case> cases = {
      {channelRef(d, 2), {}, false},
      {channelRef(d, 2), {channelRef(d, 1), channelRef(d, 2)}, true},
      {channelRef(d, 2), {channelRef(d, 3)}, false},
      {channelRef(d, 2), {channelRef("other", 2)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ZTCameraListModel::channelInfo(*c.channel, c.list), c.found);

  // A group's channels as the registry's records; one that is gone is left out.
  ZTFavoritesBean g;
  // Channel 9 is not among the four registered, so two records come back in stored order, 3 then
  // 1.
  g.rowid = group("Mixed", {{demo, 3}, {demo, 9}, {demo, 1}});
  const auto records = ZTCameraListModel::channelListWithFavorites(g, ours());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], channels.channelInfoWithDeviceId(d, 3));
  EXPECT_EQ(records[1], channels.channelInfoWithDeviceId(d, 1));

  // The demo device is marked playing and logged in before the call returns.
  EXPECT_FALSE(demo->isDeviceOnLine());
  // The login blocks, so the device is on line as soon as the call returns.
  ZTCameraListModel::loginDemoWithChannel(records[0], ours());
  EXPECT_TRUE(demo->localDeviceInfo()->isDemoPlaying);
  EXPECT_TRUE(demo->isDeviceOnLine());
}

// The demo device's plays as the pages tell them, in the order of a user's
// walk: the live page plays the first channel, the remote playback page
// plays it from its chooser, the live page opens again and only then does
// the playback page go. The login round after that must not log the demo
// device out under the live window that plays it.
TEST_F(CameraList, ADemoChannelStillPlayingLiveKeepsItsDeviceLoggedInAfterPlaybackGoes) {
  apitest::Recorder demoSim({"--channels", "4", "--user", "guest"});
  ASSERT_TRUE(demoSim.ok());
  const auto demoRow = store(demoSim.http_port(), "guest", "admin", 0, true);
  manager->initDeviceList();
  const auto demo = listed(demoRow);
  const std::string d = demo->deviceId().value();
  // The first 14 characters of the simulator's status, for example "ok sessions=1 ".
  const auto sessions = [&] { return demoSim.sim.control("status").substr(0, 14); };
  // The login round every 30 s, waited for.
  const auto loginRound = [&] {
    manager->updateLoginAllDevice();
    manager->waitForTasks();
  };

  // The live page (one window) plays the first channel.
  const auto livePlayed = channels.channelInfoWithDeviceId(d, 1);
  ASSERT_NE(livePlayed, nullptr);
  // One counted play from the live page.
  manager->loginPlayingChannelList({livePlayed});
  ASSERT_TRUE(pelora::testing::wait_until([&] { return demo->isDeviceOnLine(); }, 30s));
  manager->waitForTasks();
  // Side menu, remote playback: the live page stops its window.
  manager->noPlayingChannelList({livePlayed});
  // The chooser's first channel and a date: the playback page plays it.
  const auto gate = channels.channelInfoWithDeviceId(d, 1);
  ASSERT_NE(gate, nullptr);
  // Counted as a play in the same way the live page's plays are.
  ZTCameraListModel::loginDemoWithChannel(gate, ours());
  // Side menu, live: the new live page starts before the playback page goes.
  const auto liveAgain = channels.channelInfoWithDeviceId(d, 1);
  manager->loginPlayingChannelList({liveAgain});
  // Counts so far: +1 live, -1 stop, +1 playback, +1 live again, -1 playback stop, which leaves 1.
  manager->noPlayingChannelList({gate});

  loginRound();
  EXPECT_TRUE(demo->isDeviceOnLine());
  // Exactly one session is open on the simulator after the round.
  EXPECT_EQ(sessions(), "ok sessions=1 ");
  EXPECT_EQ(manager->playCount(), 1);

  // A stop of a channel nobody counted leaves the live window's play standing.
  manager->noPlayingChannelList({channels.channelInfoWithDeviceId(d, 3)});
  // A stop of a channel that was never counted does not lower the count.
  EXPECT_EQ(manager->playCount(), 1);
  loginRound();
  EXPECT_TRUE(demo->isDeviceOnLine());

  // Once the live page goes too, the next round logs the demo device out.
  manager->noPlayingChannelList({liveAgain});
  EXPECT_EQ(manager->playCount(), 0);
  loginRound();
  // With no counted play left, the round logs the demo device out, and the simulator's session
  // closes within 20 s.
  EXPECT_FALSE(demo->isDeviceOnLine());
  EXPECT_TRUE(pelora::testing::wait_until([&] { return sessions() == "ok sessions=0 "; }, 20s));
}

}  // namespace
}  // namespace pelora::app
