// The playback chooser over the playback screen with the demo device on the
// simulated recorder (recordings 09:00-11:00 on channel 1), off line at
// first: rows, the locked tree under the picker, the hand-over after a login
// off the main thread, and the add-device pop-up. The screen draws through
// OpenGL, so the windows live on a private X server.
#include "app/playback/chooser/zt_recording_camera_list_view_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/playback/screen/zt_record_time_rules.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using Rules = ZTRecordTimeRules;

// The recorder plays in real time.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment(1.0));

// Request kind that the first test looks for in the simulator's request log once the choice has
// been handed over.
constexpr int kVodOpen = 202;

// Converts h:m on the test's fixed day into the recorder's time value with the rules the playback
// code uses. The optional from dateOfTime is dereferenced without a check.
uint32_t at(int h, int m) {
  return static_cast<uint32_t>(
      *Rules::dateOfTime(tagSYRVEXTime{2023, 11, 15, static_cast<uint32_t>(h), static_cast<uint32_t>(m), 0}));
}

// Each test starts with the demo device registered against the simulated recorder, off line,
// inside a key window of a 320 x 568 screen at scale 1.
class RecordingChooser : public ManagerFixture {
 protected:
  static void SetUpTestSuite() {
    // The X server is shared by the process and started once per suite; each test skips when it
    // failed to start.
    auto* server = &media::testing::Xvfb::shared();
    xvfb = server;
  }
  void SetUp() override {
    if (!xvfb->ok()) GTEST_SKIP() << "Xvfb did not start";
    ManagerFixture::SetUp();
    ui::Screen::configure({320, 568}, 1);
    // Wi-Fi reachability lets the chooser's network check pass. The first test switches it to
    // unreachable for one tap and restores it.
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ZTAppStorage::sharedInstance().setIsAgreePlayIn3G(false);
    ASSERT_TRUE(rec.ok());
    // The simulator records channel 1 from 09:00 to 11:00 and answers "ok\n" to a valid control
    // line. The 1u list size checked at the end of the first test comes from this single span.
    ASSERT_EQ(rec.sim.control("spans 1 " + std::to_string(at(9, 0)) + "-" + std::to_string(at(11, 0))), "ok\n");
    store(rec.http_port(), "admin", "admin", 1, true);
    manager->initDeviceList();
    device = manager->deviceInfoList().at(0);
    // The device starts off line, so the login inside the hand-over is what brings it on line
    // (seen.online).
    ASSERT_FALSE(device->isDeviceOnLine());
    // The record model and the playback screen both resolve device ids through this fixture's
    // manager, so they see the same device objects the test inspects.
    const auto lookup = [this](const std::string& id) { return manager->deviceInfoByDeviceId(id); };
    ZTRecordModel::setDeviceLookup(lookup);
    ZTRecordingsViewController::setDeviceDirectory({lookup, [](const ZTChannelInfoRef&) {}});
    registerRecordingsScenes();
    registerRecordingCameraListScenes();
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  void TearDown() override {
    if (window) {
      // The window lets go of its root before the controllers are released and the static lookups
      // and scenes are cleared.
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    chooser.reset();
    screen.reset();
    nav.reset();
    ZTRecordModel::clearCurrentModel();
    ZTRecordingsViewController::setDeviceDirectory({});
    ZTRecordModel::setDeviceLookup(nullptr);
    ui::SceneRegistry::clear();
    platform::Reachability::set_fake_status(std::nullopt);
    if (manager) {
      // Background work such as the hand-over's login is allowed to finish before devices are
      // logged out, so it cannot log a device in again afterwards.
      manager->waitForTasks();
      for (const auto& d : manager->deviceInfoList())
        if (d->isDeviceOnLine()) manager->logoutDevice(d, nullptr);
    }
    ManagerFixture::TearDown();
  }

  // The playback section as the side menu opens it.
  void openScreen() {
    // The screen is built from its scene identifier, as the side menu does, and becomes the
    // window's root inside its navigation controller.
    nav = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("RecordingsNavigationController"));
    ASSERT_NE(nav, nullptr);
    screen = std::dynamic_pointer_cast<ZTRecordingsViewController>(nav->view_controllers().front());
    ASSERT_NE(screen, nullptr);
    ui::set_root_view_controller(*window, nav);
    driver.advance(50);
  }
  // The chooser as the head bar's button opens it, over this test's device list.
  void openChooser() {
    screen->chooserButton->send_actions(ui::ControlEvent::TouchUpInside);
    // 400 ms of process time lets the push finish, so the chooser is the last controller on the
    // stack.
    driver.advance(400);
    chooser = std::dynamic_pointer_cast<ZTRecordingCameraListViewController>(nav->view_controllers().back());
    ASSERT_NE(chooser, nullptr);
    // view_did_load built the tree over the default stores; the chooser is pointed at the
    // fixture's lists and its tree rebuilt and reloaded.
    chooser->stores = {manager.get(), &channels, &vmsOrganizations, &vmsDevices, &vmsChannels};
    chooser->constructDeviceTrees();
    chooser->treeView().reload_data();
    driver.advance(50);
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) platform::run_loop_for(0.02);
    return done();
  }
  // A tap on the row showing `text`, apart from the one before (no double click).
  void tapRow(const std::string& text) {
    // 600 ms pass before each tap, so two taps in a row are never read as one double tap.
    driver.advance(600);
    ui::View* v = driver.find_text(text);
    ASSERT_NE(v, nullptr) << text;
    driver.tap(v);
    driver.advance(50);
  }
  bool pickerShown() const { return !chooser->dateView->hidden(); }
  // The tree counts as locked while its container takes no touches.
  bool treeLocked() const { return !chooser->conTainerView->user_interaction_enabled(); }

  static inline media::testing::Xvfb* xvfb = nullptr;
  ui::Driver driver{ui::Driver::ClockMode::Process};
  pelora::apitest::Recorder rec;
  ZTDeviceInfoRef device;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTBaseNavigationController> nav;
  std::shared_ptr<ZTRecordingsViewController> screen;
  std::shared_ptr<ZTRecordingCameraListViewController> chooser;
};

// Follows one chooser through device and channel taps, cancel, a missing network, a channel gone
// from the registry, and finally a confirmed choice handed over to the playback screen.
TEST_F(RecordingChooser, AChannelRowOpensThePickerOverTheLockedTreeAndTheChoiceIsPlayedAfterTheLogin) {
  openScreen();
  openChooser();
  const std::string id = *device->deviceId();
  const std::string name = device->getDeviceName().value_or("");

  // A device row only opens.
  tapRow(name);
  // Opening the device row makes its channel rows visible, which later taps find by their text.
  EXPECT_TRUE(driver.shows_text("IPCamera 01"));
  EXPECT_FALSE(pickerShown());
  EXPECT_FALSE(treeLocked());

  // A channel row opens the picker and locks the tree; cancel unlocks it.
  tapRow("IPCamera 02");
  EXPECT_TRUE(pickerShown());
  EXPECT_TRUE(treeLocked());
  ASSERT_NE(chooser->channel, nullptr);
  EXPECT_EQ(chooser->channel->channelDetailInfo()->channelIndex.load(), 2);
  chooser->datePickerView->cancelButton->send_actions(ui::ControlEvent::TouchUpInside);
  EXPECT_FALSE(pickerShown());
  EXPECT_FALSE(treeLocked());
  // Cancel leaves the chosen channel in place.
  EXPECT_EQ(chooser->channel->channelDetailInfo()->channelIndex.load(), 2);

  // Without a network: the alert, no picker.
  platform::Reachability::set_fake_status(platform::kNotReachable);
  tapRow("IPCamera 01");
  // The no-network tap neither opens the picker nor replaces the chosen channel; its alert is
  // dismissed before reachability comes back.
  EXPECT_FALSE(pickerShown());
  auto alerts = ui::AlertView::shown();
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back()->message(), "当前网络不可用");
  alerts.back()->dismiss_with_clicked_button(0);
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);

  // A row whose channel left the registry is ignored.
  const auto kept = channels.channelInfoListByDeviceId(id);
  // With the channels removed the row still shows, but its lookup finds nothing, so the tap is
  // ignored without an alert. The list is restored afterwards.
  channels.deleteChannelInfoListByDeviceId(id);
  tapRow("IPCamera 01");
  EXPECT_FALSE(pickerShown());
  EXPECT_TRUE(ui::AlertView::shown().empty());
  channels.addChannelInfoList(kept);

  // The choice: the device logs in off the main thread under the modal
  // indicator; the request goes out once the login returned, before the pop.
  tapRow("IPCamera 01");
  ASSERT_TRUE(pickerShown());
  const ZTChannelInfoRef chosen = chooser->channel;
  // State captured at the moment of the post, before the main-queue block goes on to pop the
  // chooser.
  struct Seen {
    bool posted = false, online = false, hud = false, chooserOnTop = false;
    ZTChannelInfoRef bean;
    std::string time;
  } seen;
  auto& center = platform::NotificationCenter::default_center();
  center.add_observer(this, kNotificationStartPlayback, [&](const platform::Notification& n) {
    seen.posted = true;
    seen.online = device->isDeviceOnLine();
    seen.hud = ui::ProgressHud::visible();
    seen.chooserOnTop = nav->view_controllers().back() == chooser;
    if (const auto* b = n.info<ZTChannelInfoRef>(kStartPlaybackBeanKey)) seen.bean = *b;
    if (const auto* t = n.info<std::string>(kStartPlaybackTimeKey)) seen.time = *t;
  });
  // Removes the observer when the test body ends, including an early return from a failed ASSERT,
  // so the capturing lambda never outlives seen.
  struct Unobserve {
    void* self;
    ~Unobserve() { platform::NotificationCenter::default_center().remove_observers(self); }
  } unobserve{this};
  // Calls the picker's confirm path directly with the chosen time text.
  chooser->tureDatePickerWithTime("2023-11-15 09:20:00");
  EXPECT_FALSE(pickerShown());
  EXPECT_TRUE(ui::ProgressHud::visible());
  // Nothing is posted synchronously: the post waits for the background login.
  EXPECT_FALSE(seen.posted);
  ASSERT_TRUE(runUntil([&] { return seen.posted; }));
  EXPECT_TRUE(seen.online);
  EXPECT_TRUE(seen.hud);
  // The chooser is still on top when the post is seen, because the pop comes after it in the same
  // block.
  EXPECT_TRUE(seen.chooserOnTop);
  EXPECT_EQ(seen.bean, chosen);
  EXPECT_EQ(seen.time, "2023-11-15 09:20:00");
  EXPECT_TRUE(device->localDeviceInfo()->isDemoPlaying);
  // Popped at once, without animation; the screen plays the choice.
  EXPECT_EQ(nav->view_controllers().back(), screen);
  // Waits for the screen's playback request to reach the simulator and for the loading indicator
  // to go, which the screen removes once its search ends.
  ASSERT_TRUE(runUntil([&] { return !rec.sim.requests(kVodOpen).empty() && !ui::ProgressHud::visible(); }))
      << rec.sim.out();
  EXPECT_EQ(screen->channelInfoBean, chosen);
  EXPECT_TRUE(screen->buttonBgView->hidden());
  // One span on the recorder gives one entry in the screen's list.
  EXPECT_EQ(screen->videoRecordList.size(), 1u);
}

// Checks that the right bar button shows and hides the add-device pop-up in turn, and that each of
// its three buttons hides it and pushes its own page.
TEST_F(RecordingChooser, TheRightBarButtonTogglesThePopUpWhichHidesAfterEachOfItsPushes) {
  openScreen();
  openChooser();
  // The pop-up is reached through the host base, the one that installed it in init_views.
  auto& popUp = *chooser->ZTChooseAddDeviceTypeHost::chooseAddDeviceTypeView;
  EXPECT_TRUE(popUp.hidden());
  for (bool shown : {true, false, true, false}) {
    chooser->rightBarButton->send_actions(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(!popUp.hidden(), shown);
  }
  // Pointers to the pop-up's button members, each paired with the scene identifier its page should
  // be pushed under.
  const struct {
    std::shared_ptr<ui::Button> ZTChooseAddDeviceTypeView::*button;
    const char* scene;
  } cases[] = {{&ZTChooseAddDeviceTypeView::autoAdd, kAutoSearchDeviceScene},
               {&ZTChooseAddDeviceTypeView::manualAdd, kAddDeviceScene},
               {&ZTChooseAddDeviceTypeView::scanAdd, kScanQRCodeScene}};
  for (const auto& c : cases) {
    chooser->rightBarButton->send_actions(ui::ControlEvent::TouchUpInside);
    ASSERT_FALSE(popUp.hidden());
    (popUp.*c.button)->send_actions(ui::ControlEvent::TouchUpInside);
    EXPECT_TRUE(popUp.hidden()) << c.scene;
    // The sections that own these pages are not in this program: the shell's stand-ins answer.
    auto* pushed = dynamic_cast<ZTStandInViewController*>(nav->view_controllers().back().get());
    ASSERT_NE(pushed, nullptr) << c.scene;
    EXPECT_EQ(pushed->identifier(), c.scene);
    // Popping without animation brings the chooser back on top at once, ready for the next case.
    nav->pop(false);
    driver.advance(50);
    ASSERT_EQ(nav->view_controllers().back(), chooser);
  }
}

}  // namespace
}  // namespace pelora::app
