// The edit page of a local device over devices logged in to the simulated
// recorder, with a database of the test's own: what is stored, when the
// recorder sees a logout and a login, what the user is told, and the page's
// DDNS, demo and VMS forms.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/devices/edit/testing/edit_page_steps.h"
#include "app/devices/edit/zt_modify_device_view_controllers.h"
#include "app/devices/list/testing/device_library_environment.h"
#include "app/devices/list/testing/devices_page_fixture.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/live/model/zt_live_model.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

[[maybe_unused]] auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new DevicesPageDeviceLibrary);

// Linear search of the collected toast texts for one exact text, so a test passes whatever other
// toasts appeared alongside it.
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Each test gets favourites stores on the fixture's own database, handed to ZTLiveModel so a save
// can be seen reaching the automatic layout, plus a count of modify-device notifications.
class EditLocalDevice : public EditPageSteps<DevicesPageFixture, ZTModifyLocalDeviceViewController> {
 protected:
  void SetUp() override {
    // The base set-up runs first because the stores below are built on its database and resolve
    // device ids through its manager.
    DevicesPageFixture::SetUp();
    groups_ = std::make_unique<ZTFavoritesDao>(*db);
    rows_ = std::make_unique<ZTFavoritesChannelDao>(
        *db, [this](const std::string& id) { return manager->deviceInfoByDeviceId(id); });
    ZTLiveModel::setFavoritesStores(groups_.get(), rows_.get());
    // Each posted kEventModifyDevice adds one to modifyEvents_; a successful save is expected to
    // post exactly one, while a refused or demo save posts none.
    modified_ = platform::NotificationCenter::default_center().observe(
        kEventModifyDevice, [this](const platform::Notification&) { ++modifyEvents_; });
    // Reading the toast texts here drains any left from earlier, so each test's later reads see
    // only the toasts it caused.
    toasttest::newToastTexts();
  }
  void TearDown() override {
    modified_.reset();
    // ZTLiveModel's pointers to the stores are cleared before the stores are destroyed further
    // down.
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
    edit_.reset();
    DevicesPageFixture::TearDown();
    rows_.reset();
    groups_.reset();
  }

  ZTDeviceInfoRef add(const apitest::Recorder& recorder, const std::string& name) {
    return addRecorder(*manager, recorder, name);
  }
  // A stored device listed without a login (no peer needed).
  ZTDeviceInfoRef listOffline(ZTLocalDeviceInfoBean b) {
    // EXPECT rather than ASSERT because the helper returns a value; a failed insert is reported,
    // but the device is still listed.
    EXPECT_TRUE(localDao->insertLocalDeviceInfo(b));
    auto d = std::make_shared<ZTDeviceInfoBean>();
    d->setLocalDeviceInfo(std::make_shared<ZTLocalDeviceInfoBean>(b));
    // The list is copied, extended and set back whole, so the manager takes the new device as a
    // list change.
    auto list = manager->deviceInfoList();
    list.push_back(d);
    manager->setDeviceInfoList(list);
    return d;
  }
  // Advances the driver by 20 on each poll until `done` holds or the scaled 20-second limit runs
  // out; false means it timed out, which callers turn into an assertion.
  bool pump(const std::function<bool()>& done) {
    return pelora::testing::wait_until([&] {
      driver_.advance(20);
      return done();
    }, pelora::testing::scaled(std::chrono::seconds(20)));
  }
  // The list page with the edit page of `d` on top of it.
  ZTModifyLocalDeviceViewController& edit(const ZTDeviceInfoRef& d) {
    openPage();
    return pushEdit(d);
  }
  // Taps button `index` of the most recently shown alert (the stream or server sheet), then lets
  // the page act on the choice.
  void choose(int index) {
    auto shown = ui::AlertView::shown();
    ASSERT_FALSE(shown.empty());
    shown.back()->dismiss_with_clicked_button(index);
    driver_.advance(20);
  }
  // The automatic layout with one window of each device.
  void autoLayout(const std::vector<std::string>& deviceIds) {
    // A group of 4 screens with one row per device on channel 0, each starting at stream type 3,
    // so a test sees which rows a save changes. With {id, "999"}, a save of `id` at type 1 should
    // leave {id: 1, "999": 3}.
    ZTFavoritesBean group;
    group.liveScreenNumber = 4;
    ASSERT_TRUE(groups_->insertAutoFavorites(group));
    std::vector<ZTFavoritesChannelBean> rows;
    for (const auto& id : deviceIds) {
      ZTFavoritesChannelBean r;
      r.deviceId = id;
      r.channelIndex = 0;
      r.liveStreamType = 3;
      rows.push_back(r);
    }
    ASSERT_TRUE(rows_->insertFavoritesChannelList(rows, group));
  }
  std::map<std::string, int32_t> autoLayoutTypes() {
    std::map<std::string, int32_t> out;
    const auto group = groups_->queryAutoFavorites();
    // No automatic group gives an empty map.
    if (!group) return out;
    for (const auto& r : rows_->queryFavoritesChannelByFavoritesId(group->rowid))
      out[r.deviceId.value_or("")] = r.liveStreamType;
    return out;
  }
  ZTLocalDeviceInfoBean storedRow(const ZTDeviceInfoRef& d) {
    // Matches on the rowid of the device's own record; no match reports a failure and returns a
    // default record.
    for (const auto& b : localDao->allLocalDeviceInfoList())
      if (b.rowid == d->localDeviceInfo()->rowid) return b;
    ADD_FAILURE() << "not stored";
    return {};
  }
  // The simulated recorder's log of requests received since its last "clear".
  static std::string requests(apitest::Recorder& r) { return r.sim.control("requests"); }

  std::unique_ptr<ZTFavoritesDao> groups_;
  std::unique_ptr<ZTFavoritesChannelDao> rows_;
  platform::Observation modified_;
  int modifyEvents_ = 0;
};

TEST_F(EditLocalDevice, NameAndStreamOnlyAreStoredWithoutAReloginAndReachTheAutoLayout) {
  // An offline device with no recorder behind it, so any login attempt could not succeed; a
  // name-and-stream save must not need one.
  ZTLocalDeviceInfoBean b;
  b.ip = "127.0.0.1";
  b.port = 1;
  b.deviceName = "Front";
  b.deviceUserName = "admin";
  b.password = "admin";
  const auto d = listOffline(b);
  const std::string id = d->deviceId().value_or("");
  autoLayout({id, "999"});

  auto& page = edit(d);
  // Stream type 3 is what the page shows before any choice.
  EXPECT_EQ(page.liveLabel->text(), "流畅");
  page.deviceNameTextField->set_text("Back door");
  driver_.tap(driver_.find_tag(kModifyLiveButtonTag));
  choose(0);  // 清晰
  EXPECT_EQ(page.liveLabel->text(), "清晰");
  EXPECT_EQ(d->liveStreamType(), 3) << "nothing reaches the device before Save";
  save();

  ASSERT_TRUE(pump([&] { return !open(); }));
  EXPECT_EQ(modifyEvents_, 1);
  EXPECT_TRUE(toasttest::newToastTexts().empty()) << "no re-login, so no outcome toast";
  // The password was not touched on the page, and it is still stored unchanged.
  EXPECT_EQ(storedRow(d).deviceName.value_or(""), "Back door");
  EXPECT_EQ(storedRow(d).liveStreamType, 1);
  EXPECT_EQ(storedRow(d).password.value_or(""), "admin");
  EXPECT_EQ(d->liveStreamType(), 1);
  // Only this device's row in the automatic layout follows the new type; the other device's row
  // keeps its 3.
  EXPECT_EQ(autoLayoutTypes(), (std::map<std::string, int32_t>{{id, 1}, {"999", 3}}));
}

TEST_F(EditLocalDevice, ANameAndStreamSaveOfALoggedInDeviceKeepsItsLoginAndReachesItsChannels) {
  apitest::Recorder recorder({"--channels", "2"});
  ASSERT_TRUE(recorder.ok());
  const auto d = add(recorder, "Yard");
  ASSERT_TRUE(d->isDeviceOnLine());
  const std::string id = d->deviceId().value_or("");
  ASSERT_EQ(channels.channelInfoListByDeviceId(id).size(), 2u);
  // Drops the requests made while adding the device, so the log holds only what the save sends.
  recorder.sim.control("clear");

  auto& page = edit(d);
  page.deviceNameTextField->set_text("Back yard");
  driver_.tap(driver_.find_tag(kModifyLiveButtonTag));
  choose(1);  // 均衡
  save();
  ASSERT_TRUE(pump([&] { return !open(); }));
  EXPECT_EQ(modifyEvents_, 1);
  const std::string seen = requests(recorder);
  // "type=1 " is the logout request and "type=0 " the login request; the trailing space keeps, for
  // example, "type=10" from matching.
  EXPECT_EQ(seen.find("type=1 "), std::string::npos) << "no logout: " << seen;
  EXPECT_EQ(seen.find("type=0 "), std::string::npos) << "no login: " << seen;
  EXPECT_TRUE(d->isDeviceOnLine());
  // Choice 1 stores live type 2, and every channel of the still-logged-in device takes it in its
  // preview settings.
  for (const auto& c : channels.channelInfoListByDeviceId(id)) EXPECT_EQ(c->previewInfoBean()->liveStreamType, 2);
  EXPECT_EQ(storedRow(d).deviceName.value_or(""), "Back yard");
  manager->deleteDevice(d);
  manager->waitForTasks();
}

TEST_F(EditLocalDevice, ANewPasswordLogsOutAndInAndTellsTheOutcome) {
  struct Case {
    const char* password;
    const char* toast;
    bool online;
  };
  // One sentence that tells both outcomes, not two texts run together.
  for (const Case& c : {Case{"admin", "已保存，设备已登录", true}, Case{"wrong", "已保存，但设备登录失败", false}}) {
    SCOPED_TRACE(c.password);
    apitest::Recorder recorder({"--channels", "1"});
    ASSERT_TRUE(recorder.ok());
    const auto d = add(recorder, "Yard");
    // The device starts on a password the recorder refuses, stored and in
    // memory alike; the page then types `c.password`.
    auto stale = std::make_shared<ZTLocalDeviceInfoBean>(*d->localDeviceInfo());
    // A new record replaces the device's shared one, so the stale password lands both in memory
    // and in the database before the page opens.
    stale->password = "old";
    d->setLocalDeviceInfo(stale);
    ASSERT_TRUE(localDao->updateLocalDeviceInfo(*stale));
    recorder.sim.control("clear");
    // Only events from this iteration's save are counted.
    modifyEvents_ = 0;

    auto& page = edit(d);
    page.passwordTextField->set_text(c.password);
    save();
    ASSERT_TRUE(pump([&] { return !open(); }));
    EXPECT_EQ(modifyEvents_, 1);
    EXPECT_TRUE(contains(toasttest::newToastTexts(), c.toast));
    const std::string seen = requests(recorder);
    EXPECT_NE(seen.find("type=1 "), std::string::npos) << seen;
    EXPECT_NE(seen.find("type=0 "), std::string::npos) << seen;
    EXPECT_EQ(storedRow(d).password.value_or(""), c.password);
    EXPECT_EQ(d->isDeviceOnLine(), c.online);
    manager->deleteDevice(d);
    manager->waitForTasks();
    // Gives the next case a fresh fixture, as a separate test would get.
    TearDown();
    SetUp();
  }
}

TEST_F(EditLocalDevice, TheAddressOfAnotherListedDeviceIsRefusedBeforeAnythingIsStored) {
  ZTLocalDeviceInfoBean a, b;
  a.ip = "127.0.0.1";
  a.port = 1;
  a.deviceName = "A";
  a.deviceUserName = "admin";
  a.password = "pa";
  b = a;
  b.port = 2;
  b.deviceName = "B";
  const auto first = listOffline(a);
  listOffline(b);
  // Both with and without a password change, the same-address check has to refuse the save before
  // anything is stored or any re-login starts.
  for (const char* password : {"pa", "changed"}) {
    SCOPED_TRACE(password);
    modifyEvents_ = 0;
    auto& page = edit(first);
    page.deviceNameTextField->set_text("Renamed");
    // Port 2 with the same address text is where device B is listed.
    page.devicePortTextField->set_text("2");
    page.passwordTextField->set_text(password);
    driver_.tap(driver_.find_tag(kModifyLiveButtonTag));
    choose(1);
    save();
    EXPECT_TRUE(contains(toasttest::newToastTexts(), "设备已存在"));
    EXPECT_TRUE(open());
    EXPECT_EQ(modifyEvents_, 0);
    const auto stored = storedRow(first);
    EXPECT_EQ(stored.deviceName.value_or(""), "A");
    EXPECT_EQ(stored.port, 1);
    EXPECT_EQ(stored.liveStreamType, 3);
    EXPECT_EQ(stored.password.value_or(""), "pa");
    // The in-memory device keeps its old name too, not just the stored row.
    EXPECT_EQ(first->getDeviceName().value_or(""), "A");
  }
}

TEST_F(EditLocalDevice, DdnsDeviceLoadsDomainAndServerChecksTheDomainAndStoresTheOtherServer) {
  ZTLocalDeviceInfoBean b;
  // A DDNS record keeps "domain/server" in its address and port 0; the page splits it into the
  // domain field and the server label.
  b.ip = "garage1/" + ZTPublicUtil::hostNameForAppModel(kAppModelChina);
  b.port = 0;
  b.deviceName = "Garage";
  b.deviceUserName = "admin";
  b.password = "pw";
  b.DVRType = 2;
  const auto d = listOffline(b);
  auto& page = edit(d);
  EXPECT_TRUE(page.isRERIDO);
  EXPECT_TRUE(page.localDeviceView->hidden());
  EXPECT_FALSE(page.reRIDODeviceView->hidden());
  EXPECT_EQ(page.reRIDODeviceDomainTextField->text(), "garage1");
  EXPECT_EQ(page.reRIDOServerAddressTextField->text(), ZTPublicUtil::hostNameForAppModel(kAppModelChina));
  EXPECT_TRUE(page.playBackView_RERIDO->hidden()) << "a VMS has no playback row";

  // Both of these domain forms are refused with the same toast, and the page stays open.
  for (const char* bad : {"gar", "garage.one"}) {
    SCOPED_TRACE(bad);
    page.reRIDODeviceDomainTextField->set_text(bad);
    save();
    EXPECT_TRUE(contains(toasttest::newToastTexts(), "域名不存在"));
    EXPECT_TRUE(open());
  }
  // After the refusals the stored address is still the original one.
  EXPECT_EQ(storedRow(d).ip.value_or(""), "garage1/" + ZTPublicUtil::hostNameForAppModel(kAppModelChina));

  page.reRIDODeviceDomainTextField->set_text("garage_2");
  driver_.tap(driver_.find_tag(kModifyServerButtonTag));
  // Choice 1 of the server sheet switches to the international host, and the save stores the new
  // domain joined to it.
  choose(1);
  EXPECT_EQ(page.reRIDOServerAddressTextField->text(), ZTPublicUtil::hostNameForAppModel(kAppModelInternational));
  save();
  ASSERT_TRUE(pump([&] { return !open(); }));
  EXPECT_EQ(storedRow(d).ip.value_or(""), "garage_2/" + ZTPublicUtil::hostNameForAppModel(kAppModelInternational));
  EXPECT_EQ(storedRow(d).port, 0);
  manager->waitForTasks();
}

// The demo device shows the port it is reached at (it follows the port the
// demo recorder is given at each launch), its password masked; nothing of
// it can be changed.
TEST_F(EditLocalDevice, DemoDeviceShowsItsPortAMaskIsDisabledAndSaveDoesNothing) {
  ZTLocalDeviceInfoBean b;
  b.ip = "127.0.0.1";
  b.port = 7001;  // the port the demo recorder was given at this launch
  b.deviceName = "Demo";
  b.deviceUserName = "guest";
  b.password = "secret";
  b.DVRType = 1;
  b.isDemo = true;
  const auto d = listOffline(b);
  auto& page = edit(d);
  EXPECT_EQ(page.devicePortTextField->text(), "7001");
  EXPECT_EQ(page.passwordTextField->text(), "******");
  EXPECT_FALSE(page.playBackView->hidden());
  for (ui::Control* c : {static_cast<ui::Control*>(page.deviceNameTextField.get()),
                         static_cast<ui::Control*>(page.devicePortTextField.get()),
                         static_cast<ui::Control*>(page.passwordTextField.get()),
                         static_cast<ui::Control*>(page.liveButton.get()),
                         static_cast<ui::Control*>(page.playbackButton.get())})
    EXPECT_FALSE(c->enabled());
  // With every control disabled, tapping Save still reaches the handler; 200 of clock time later
  // the page is still open, nothing was posted and the stored port is the same.
  save();
  driver_.advance(200);
  EXPECT_TRUE(open());
  EXPECT_EQ(modifyEvents_, 0);
  EXPECT_EQ(storedRow(d).port, 7001);
}

// Each case inserts its text over an empty range at `at`. Edits starting at position 63 of the
// name are accepted and at 64 refused; likewise address 254/255, port 4/5 and password 19/20. A
// space or underscore is refused anywhere in the address, and the DDNS domain field accepts even
// at 500.
TEST_F(EditLocalDevice, InputLimitsGoByWhereTheEditStarts) {
  ZTLocalDeviceInfoBean b;
  b.ip = "127.0.0.1";
  b.port = 80;
  b.deviceName = "Cam";
  b.deviceUserName = "admin";
  b.password = "pw";
  auto& page = edit(listOffline(b));
  struct Case {
    ui::TextField* field;
    size_t at;
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {page.deviceNameTextField.get(), 63, "x", true},       {page.deviceNameTextField.get(), 64, "x", false},
      {page.deviceAddressTextField.get(), 254, "a-1.", true}, {page.deviceAddressTextField.get(), 255, "a", false},
      {page.deviceAddressTextField.get(), 3, " ", false},     {page.deviceAddressTextField.get(), 3, "_", false},
      {page.devicePortTextField.get(), 4, "1", true},         {page.devicePortTextField.get(), 5, "1", false},
      {page.passwordTextField.get(), 19, "p", true},          {page.passwordTextField.get(), 20, "p", false},
      {page.reRIDODeviceUserNameTextField.get(), 20, "u", false},
      {page.reRIDODeviceDomainTextField.get(), 500, "any thing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.at));
    EXPECT_EQ(page.should_change(*c.field, {c.at, 0}, c.text), c.accepted);
  }
  // A pasted name is cut back to 64 characters on the text change.
  std::string long_name;
  // Each of these characters is 3 bytes in UTF-8: 70 of them make 210 bytes, and cutting back to
  // 64 characters leaves 64 * 3 = 192 bytes.
  for (int i = 0; i < 70; ++i) long_name += "名";
  page.deviceNameTextField->set_text(long_name);
  // set_text alone does not trigger the cut, so the change handler is called directly.
  page.textFieldDidChange(*page.deviceNameTextField);
  EXPECT_EQ(page.deviceNameTextField->text(), long_name.substr(0, 64 * 3));
}

}  // namespace
}  // namespace pelora::app
