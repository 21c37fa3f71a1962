// The alarm events page over stores and a device manager of the test's own,
// in a headless window driven like a user: the list and its scope, the
// unread count and the side menu's notices, the rows' buttons by kind, mark
// read, the deletes, the mail and its results, the missing channel, events
// announced from elsewhere and the launch through the badge.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/account/alarms/zt_alarm_events_manager_view_controller.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/compose/composers.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/share/share_kit.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using Cell = ZTAlarmEventsManagerTableViewCell;

// The names posted, in order, while it lives.
class Posted {
 public:
  explicit Posted(std::vector<std::string> names) {
    for (const auto& n : names)
      obs_.push_back(platform::NotificationCenter::default_center().observe(
          n, [this, n](const platform::Notification&) { seen.push_back(n); }));
  }
  std::vector<std::string> seen;

 private:
  std::vector<platform::Observation> obs_;
};

class AlarmEventsPage : public ManagerFixture {
 protected:
  static ui::Driver& driver() {
    // Created on the first call and never destroyed, so every test in the program shares this one
    // driven clock and it outlives each fixture's teardown.
    static ui::Driver* d = new ui::Driver();  // one driven clock for the program
    return *d;
  }
  void SetUp() override {
    driver();  // the application first
    ManagerFixture::SetUp();
    // Points the platform's paths at the fixture's directory, so whatever the page writes there
    // stays inside this test.
    platform::set_paths_root(dir.path());
    // A 320 by 568 screen at scale 1; the table height check in the row test derives its bound
    // from these 568 points.
    ui::Screen::configure({320, 568}, 1);
    // Starting with no stored user and the launch flag off means the list scope and the first-load
    // indicator take their plain paths unless a test sets them.
    ZTAppStorage::sharedInstance().writeUserInfo(nullptr);
    ZTAppStorage::sharedInstance().setHasAlarmEventNotificationWithLanching(false);
    registerAlarmEventsScenes();
    registerShellScenes();
    window_ = std::make_shared<ui::Window>();
  }
  void TearDown() override {
    // Polls in 20 ms steps of the driven clock until the page has no work in flight, so nothing it
    // started runs against the views and stores torn down below.
    if (page_) {
      EXPECT_TRUE(pelora::testing::wait_until([&] {
        driver().advance(20);
        return !page_->busy();
      }));
    }
    // Each alert still open is dismissed with button 0 before the window goes.
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    window_->set_hidden(true);
    // The window lets go of the navigation controller before nav_ is reset; page_ is a plain
    // pointer into nav_'s controllers, so it is cleared with it.
    ui::set_root_view_controller(*window_, nullptr);
    nav_.reset();
    page_ = nullptr;
    ui::SceneRegistry::clear();
    ZTAppStorage::sharedInstance().writeUserInfo(nullptr);
    ZTAppStorage::sharedInstance().setHasAlarmEventNotificationWithLanching(false);
    // The base fixture's teardown runs last, after the page and its scenes are gone.
    ManagerFixture::TearDown();
  }

  // Every stored event is on channel 1 "Yard" with device name "dev" plus its id; subType 257 and
  // unread are the defaults, and a failed insert fails the test without stopping it.
  ZTAlarmEventBean store(int32_t timestamp, const std::string& deviceId = "1", int32_t mainType = 1,
                         const std::string& uid = kDefaultUID, int32_t subType = 257, bool read = false) {
    ZTAlarmEventBean e;
    e.uid = uid;
    e.mainType = mainType;
    e.subType = subType;
    e.channelIndex = 1;
    e.channelName = "Yard";
    e.deviceId = deviceId;
    e.deviceName = "dev" + deviceId;
    e.timestamp = timestamp;
    e.read = read;
    EXPECT_TRUE(alarmDao->insertAlarmEvent(e));
    return e;
  }
  // A device known only by its local info: std::stoi turns the id into the row id, so ids must be
  // numeric, and kind goes into DVRType.
  ZTDeviceInfoRef device(const std::string& id, int32_t kind) {
    auto local = std::make_shared<ZTLocalDeviceInfoBean>();
    local->rowid = std::stoi(id);
    local->DVRType = kind;
    local->deviceName = "dev" + id;
    auto d = std::make_shared<ZTDeviceInfoBean>();
    d->setLocalDeviceInfo(local);
    return d;
  }

  // The section as the side menu opens it, once its first load is in.
  ZTAlarmEventsManagerViewController& open() {
    // The section comes from its storyboard identifier, and the page is the navigation
    // controller's first controller.
    nav_ = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("EventsManagerNavigationController"));
    EXPECT_NE(nav_, nullptr);
    page_ = dynamic_cast<ZTAlarmEventsManagerViewController*>(nav_->view_controllers().front().get());
    // The test's manager, alarm store and channels are set before the window shows the page, so
    // the first load reads them.
    page_->manager = manager.get();
    page_->alarmEventDao = alarmDao.get();
    page_->channels = &channels;
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    // The page's first load counts as its first reload.
    waitReloads(1);
    return *page_;
  }
  // Waits until at least n reloads, in 20 ms steps, so a reload beyond n does not fail it.
  void waitReloads(int n) {
    EXPECT_TRUE(pelora::testing::wait_until([&] {
      driver().advance(20);
      return page_->reloadCount() >= n;
    }));
    driver().advance(600);  // the loading indicator fades out
  }
  Cell* row(int i) { return dynamic_cast<Cell*>(page_->tableView->cell_for_row({0, i})); }
  // ASSERT_NE returns only from this helper, not from the test; after the tap, 100 ms of driven
  // time let its handlers run.
  void tap(ui::View* v) {
    ASSERT_NE(v, nullptr);
    driver().tap(v);
    driver().advance(100);
  }
  // Time stamps in the page's list order, which the tests expect newest first.
  std::vector<int32_t> listedTimes() {
    std::vector<int32_t> out;
    for (const auto& e : page_->dataList) out.push_back(e->timestamp);
    return out;
  }
  void enterEditAndTick(const std::vector<int>& rows) {
    tap(page_->editButton.get());
    ASSERT_TRUE(page_->isEdit);
    // Rows are ticked by index after entering edit mode, so indexes refer to the list as it stands
    // then.
    for (int r : rows) tap(row(r)->selectButton.get());
  }

  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
  // Not owned: it points into nav_'s controllers and lives only as long as nav_.
  ZTAlarmEventsManagerViewController* page_ = nullptr;
};

TEST_F(AlarmEventsPage, ListsTheNewestFiftyAndMarksTheOlderDeleted) {
  // Sixty events ten seconds apart, the even ones read; the newest fifty are i = 10 to 59, of
  // which the 25 odd ones are unread, hence the title's 25.
  for (int i = 0; i < 60; ++i) store(1700000000 + i * 10, "1", 1, kDefaultUID, 257, /*read=*/i % 2 == 0);
  Posted posted({kEventHasNewAlarm, kEventNoNewAlarm});
  auto& page = open();
  ASSERT_EQ(page.dataList.size(), 50u);
  ASSERT_EQ(page.controlList.size(), 50u);
  const auto times = listedTimes();
  // Newest is i = 59, 1700000000 + 590; oldest listed is i = 10, 1700000100.
  EXPECT_EQ(times.front(), 1700000590);
  EXPECT_EQ(times.back(), 1700000100);
  EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
  // The ten beyond fifty, i = 0 to 9, are marked deleted in the store, all of them older than the
  // oldest listed.
  EXPECT_EQ(db->count("ZTAlarmEventBean", "isDelete = 1", {}), 10);
  EXPECT_EQ(db->count("ZTAlarmEventBean", "isDelete = 1 And timestamp < ?", {int64_t{1700000100}}), 10);
  EXPECT_EQ(page.title(), "事件列表(25)");
  // Only one notice: unread events exist, so the first load announces new alarms and not the
  // opposite.
  EXPECT_EQ(posted.seen, std::vector<std::string>{kEventHasNewAlarm});
  EXPECT_TRUE(page.eventLabel->hidden());
}

TEST_F(AlarmEventsPage, AnEmptyListShowsItsLabelAndLocksTheEditButton) {
  Posted posted({kEventHasNewAlarm, kEventNoNewAlarm});
  auto& page = open();
  // With nothing stored the count is 0, the empty label shows and the no-new-alarm notice is
  // posted.
  EXPECT_EQ(page.title(), "事件列表(0)");
  EXPECT_EQ(posted.seen, std::vector<std::string>{kEventNoNewAlarm});
  EXPECT_FALSE(page.eventLabel->hidden());
  // Pressing edit on an empty list disables the edit button instead of entering edit mode, and the
  // bottom view stays hidden.
  page.onEditButtonClick();
  EXPECT_FALSE(page.editButton->enabled());
  EXPECT_FALSE(page.isEdit);
  EXPECT_TRUE(page.bottomView->hidden());
}

TEST_F(AlarmEventsPage, TheScopeIsTheUserAndDefaultWhileLoggedInElseDefaultOnly) {
  // One event each for the default scope, user u-7 and user u-8; u-8's never lists in either case.
  store(1700000001, "1", 1, kDefaultUID);
  store(1700000002, "1", 1, "u-7");
  store(1700000003, "1", 1, "u-8");
  struct Case {
    const char* name;
    std::string password;
    std::vector<int32_t> want;
  } cases[] = {
      {"logged in", "digest", {1700000002, 1700000001}},
      {"logged out", "", {1700000001}},
  };
  // A stored user with a non-empty password counts as logged in and adds u-7's events to the
  // default ones, newest first; an empty password leaves the default scope only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto user = std::make_shared<ZTUserInfoBean>();
    user->uid = "u-7";
    user->password = c.password;
    ZTAppStorage::sharedInstance().writeUserInfo(user);
    open();
    EXPECT_EQ(listedTimes(), c.want);
    // The page is let go idle before the next case opens a new one over it.
    EXPECT_TRUE(pelora::testing::wait_until([&] {
      driver().advance(20);
      return !page_->busy();
    }));
  }
}

TEST_F(AlarmEventsPage, RowsOfferLiveAndPlaybackByMainTypeAndDeviceKind) {
  // Device kinds 0, 1 and 2 for ids 1, 2 and 3; id 9 is stored as an event but not listed as a
  // device.
  manager->setDeviceInfoList({device("1", 0), device("2", 1), device("3", 2)});
  struct Case {
    const char* name;
    std::string deviceId;
    int32_t mainType;
    bool live, playback;
  } cases[] = {
      {"camera alarm", "1", 1, true, false},
      {"recorder alarm", "2", 1, true, true},
      {"server alarm", "3", 1, true, true},
      {"alarm of a device no longer listed", "9", 1, true, false},
      {"recorder exception", "2", 2, false, false},
  };
  // Time stamps count down in case order, so row i shows case i.
  int32_t t = 1700000000;
  // Main type 1 gets an alarm subtype (257), any other an unrelated code (9999).
  for (const Case& c : cases) store(t--, c.deviceId, c.mainType, kDefaultUID, c.mainType == 1 ? 257 : 9999);
  auto& page = open();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Cell* cell = row(static_cast<int>(i));
    ASSERT_NE(cell, nullptr);
    // A button counts as offered only while the row's button background is shown too.
    const bool live = !cell->btnBgView->hidden() && !cell->liveButton->hidden();
    const bool playback = !cell->btnBgView->hidden() && !cell->playbackButton->hidden();
    EXPECT_EQ(live, c.live);
    EXPECT_EQ(playback, c.playback);
    EXPECT_TRUE(cell->selectButton->hidden());
    EXPECT_FALSE(cell->unreadImageView->hidden());
    // The source label is built from the stored device name and channel name.
    EXPECT_EQ(cell->sourceLabel->text(), "来自 dev" + c.deviceId + " Yard 设备");
    EXPECT_EQ(cell->typeLabel->text(), ZTCodeManager::alarmEventTypeStringByCode(page.dataList[i]->subType));
  }
  // Edit mode: select buttons only, whatever the kind.
  tap(page.editButton.get());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(row(static_cast<int>(i))->btnBgView->hidden());
    EXPECT_FALSE(row(static_cast<int>(i))->selectButton->hidden());
  }
  // In edit mode the table shrinks below 568 - 44 - 48 = 476 points.
  EXPECT_TRUE(page.tableView->frame().height() < 568 - 44 - 48);
  // Edit mode removes the pull-to-refresh header; leaving it restores the header and hides the
  // bottom view.
  EXPECT_EQ(page.refreshHeader, nullptr);
  tap(page.editButton.get());
  EXPECT_NE(page.refreshHeader, nullptr);
  EXPECT_TRUE(page.bottomView->hidden());
}

TEST_F(AlarmEventsPage, AMissingChannelEndsLiveAndPlaybackAfterTheEventWasRead) {
  // Device 2 is a recorder, so both buttons show, but no channel is known for it.
  manager->setDeviceInfoList({device("2", 1)});
  store(1700000002, "2");
  store(1700000001, "2");
  auto& page = open();
  ASSERT_EQ(page.title(), "事件列表(2)");
  struct Case {
    const char* name;
    int row;
    ui::Button* (*button)(Cell&);
    const char* title;
  } cases[] = {
      {"live", 0, [](Cell& c) { return c.liveButton.get(); }, "事件列表(1)"},
      {"playback", 1, [](Cell& c) { return c.playbackButton.get(); }, "事件列表(0)"},
  };
  // Each tap toasts the missing channel, still marks that row read in page and store (title count
  // 2, then 1, then 0) and pushes no screen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tap(c.button(*row(c.row)));
    EXPECT_TRUE(driver().shows_text("通道不存在！"));
    EXPECT_EQ(page.title(), c.title);
    EXPECT_TRUE(row(c.row)->unreadImageView->hidden());
    EXPECT_EQ(db->count("ZTAlarmEventBean", "read = 1 And timestamp = ?", {int64_t{page.dataList[c.row]->timestamp}}),
              1);
    EXPECT_EQ(nav_->view_controllers().size(), 1u);
    // Without this wait the first case's toast would still be showing when the second case checks
    // for it.
    driver().advance(3500);  // the toast goes
  }
}

TEST_F(AlarmEventsPage, MarkReadAndTheDeletesReachTheStore) {
  for (int i = 0; i < 4; ++i) store(1700000000 + i);
  auto& page = open();
  // Watching starts after the first load, so only notices caused by the steps below are recorded.
  Posted posted({kEventHasNewAlarm, kEventNoNewAlarm});

  // Nothing ticked: a toast, no question.
  tap(page.editButton.get());
  tap(page.deleteButton.get());
  EXPECT_TRUE(driver().shows_text("您未选择任何项目！"));
  EXPECT_TRUE(ui::AlertView::shown().empty());
  tap(page.editButton.get());

  // Select all, mark read: no unread left.
  tap(page.editButton.get());
  tap(page.selectedAllButton.get());
  tap(page.redButton.get());
  EXPECT_EQ(page.title(), "事件列表(0)");
  EXPECT_EQ(posted.seen.back(), kEventNoNewAlarm);
  EXPECT_EQ(db->count("ZTAlarmEventBean", "read = 1", {}), 4);

  // Delete the two ticked of the newest three ("否" first keeps them).
  tap(page.selectedAllButton.get());
  tap(row(0)->selectButton.get());
  tap(row(2)->selectButton.get());
  tap(page.deleteButton.get());
  ASSERT_TRUE(driver().answer("否"));
  EXPECT_EQ(page.dataList.size(), 4u);
  tap(page.deleteButton.get());
  ASSERT_TRUE(driver().answer("是"));
  driver().advance(100);
  EXPECT_EQ(listedTimes(), (std::vector<int32_t>{1700000002, 1700000000}));
  EXPECT_EQ(page.controlList.size(), 2u);
  EXPECT_EQ(db->count("ZTAlarmEventBean", "isDelete = 1", {}), 2);
  // Deletion only flags rows: the store keeps them with isDelete = 1, so the count rises from 0 to
  // 2.
  EXPECT_TRUE(page.isEdit) << "deleting leaves edit mode alone";

  // One row's own delete, refused by the store: the row stays.
  tap(page.editButton.get());
  // The trigger aborts every update, and deleting is an update of the flag, so the store refuses
  // it, the toast shows and the row stays undeleted in memory too.
  ASSERT_TRUE(db->execute("Create Trigger refuse Before Update On ZTAlarmEventBean Begin "
                          "Select Raise(Abort, 'refused'); End"));
  tap(row(0)->deleteButton.get());
  ASSERT_TRUE(driver().answer("是"));
  driver().advance(100);
  EXPECT_TRUE(driver().shows_text("删除数据失败"));
  EXPECT_EQ(page.dataList.size(), 2u);
  EXPECT_FALSE(page.dataList[0]->isDelete);
  ASSERT_TRUE(db->execute("Drop Trigger refuse"));
  // With the trigger gone, row 1 (...000) goes and the stored deleted count reaches three.
  tap(row(1)->deleteButton.get());
  ASSERT_TRUE(driver().answer("是"));
  driver().advance(100);
  EXPECT_EQ(listedTimes(), (std::vector<int32_t>{1700000002}));
  EXPECT_EQ(db->count("ZTAlarmEventBean", "isDelete = 1", {}), 3);
}

// The ticked rows' delete, refused by the store for one of them: that row
// stays, as stored and still ticked, the others go, and the page says so.
TEST_F(AlarmEventsPage, TickedRowsTheStoreDidNotDeleteStay) {
  for (int i = 0; i < 4; ++i) store(1700000000 + i);
  auto& page = open();
  // Only the update of event ...002 is refused.
  ASSERT_TRUE(db->execute("Create Trigger refuse Before Update On ZTAlarmEventBean When old.timestamp = 1700000002 "
                          "Begin Select Raise(Abort, 'refused'); End"));
  tap(page.editButton.get());
  // Rows 0 to 2 are ...003, ...002 and ...001; ...003 and ...001 go, ...002 stays beside the
  // unticked ...000.
  tap(row(0)->selectButton.get());
  tap(row(1)->selectButton.get());
  tap(row(2)->selectButton.get());
  tap(page.deleteButton.get());
  ASSERT_TRUE(driver().answer("是"));
  driver().advance(100);
  EXPECT_TRUE(driver().shows_text("删除数据失败"));
  EXPECT_EQ(listedTimes(), (std::vector<int32_t>{1700000002, 1700000000}));
  EXPECT_FALSE(page.dataList[0]->isDelete);
  EXPECT_EQ(page.controlList.size(), 2u);
  EXPECT_EQ(db->count("ZTAlarmEventBean", "isDelete = 1", {}), 2);
  ASSERT_TRUE(db->execute("Drop Trigger refuse"));
  // Still ticked: the next delete takes it.
  tap(page.deleteButton.get());
  ASSERT_TRUE(driver().answer("是"));
  driver().advance(100);
  EXPECT_EQ(listedTimes(), (std::vector<int32_t>{1700000000}));
  EXPECT_EQ(db->count("ZTAlarmEventBean", "isDelete = 1", {}), 3);
}

// Mark read, refused by the store for some rows: those rows stay unread as
// stored (the next reload agrees with the page), the others read, and the
// page says so; the live button's own mark read keeps to the store as well.
TEST_F(AlarmEventsPage, RowsTheStoreDidNotMarkReadStayUnread) {
  manager->setDeviceInfoList({device("1", 1)});
  for (int i = 0; i < 4; ++i) store(1700000000 + i);
  auto& page = open();
  // Only ...002 refuses the read flag; ticking rows 0 to 2 (...003, ...002, ...001) leaves ...002
  // and the unticked ...000 unread, hence the count 2.
  ASSERT_TRUE(db->execute("Create Trigger refuse Before Update On ZTAlarmEventBean When old.timestamp = 1700000002 "
                          "Begin Select Raise(Abort, 'refused'); End"));
  const auto unreadShown = [&] {
    std::vector<int32_t> out;
    for (int r = 0; r < static_cast<int>(page.dataList.size()); ++r)
      if (!row(r)->unreadImageView->hidden()) out.push_back(page.dataList[static_cast<size_t>(r)]->timestamp);
    return out;
  };
  enterEditAndTick({0, 1, 2});
  tap(page.redButton.get());
  EXPECT_TRUE(driver().shows_text("修改失败"));
  EXPECT_EQ(page.title(), "事件列表(2)");
  EXPECT_EQ(unreadShown(), (std::vector<int32_t>{1700000002, 1700000000}));
  driver().advance(3500);  // the toast goes

  // Opening the event's live view reads it only when the store kept that.
  tap(page.editButton.get());
  // Row 1 is ...002 again; its live button tries to mark it read, the store refuses, and the count
  // stays 2.
  tap(row(1)->liveButton.get());
  EXPECT_EQ(page.title(), "事件列表(2)");
  EXPECT_EQ(unreadShown(), (std::vector<int32_t>{1700000002, 1700000000}));
  driver().advance(3500);

  // What the next reload reads is what the page showed.
  std::thread([] { platform::NotificationCenter::default_center().post(kEventHasAlarm); }).join();
  waitReloads(page.reloadCount() + 1);
  EXPECT_EQ(unreadShown(), (std::vector<int32_t>{1700000002, 1700000000}));
  ASSERT_TRUE(db->execute("Drop Trigger refuse"));
}

TEST_F(AlarmEventsPage, AReloadWhileTheQuestionIsOpenDeletesWhatWasAskedFor) {
  for (int i = 0; i < 4; ++i) store(1700000000 + i);
  auto& page = open();
  // The first load is reload 1; each arriving event waits for the next one.
  int reloads = 1;
  // A query elsewhere stores a newer event and announces it from its thread.
  const auto eventArrives = [&](int32_t timestamp) {
    store(timestamp);
    std::thread([] { platform::NotificationCenter::default_center().post(kEventHasAlarm); }).join();
    waitReloads(++reloads);
  };
  // The stored events marked deleted, by time stamp.
  const auto deleted = [&] {
    std::vector<int32_t> out;
    // Scans every time stamp the test can store, ...000 to ...011, for rows flagged deleted.
    for (int32_t t = 1700000000; t <= 1700000011; ++t)
      if (db->count("ZTAlarmEventBean", "isDelete = 1 And timestamp = ?", {int64_t{t}}) > 0) out.push_back(t);
    return out;
  };

  // One row's own delete: the second row is ...002 when asked.
  tap(row(1)->deleteButton.get());
  // The new ...010 lands on top and pushes ...002 down to row 2 while the question is open, yet
  // the answer deletes ...002, not whatever row 1 holds now.
  eventArrives(1700000010);
  ASSERT_TRUE(driver().answer("是"));
  driver().advance(100);
  EXPECT_EQ(deleted(), (std::vector<int32_t>{1700000002}));
  EXPECT_EQ(listedTimes(), (std::vector<int32_t>{1700000010, 1700000003, 1700000001, 1700000000}));

  // The ticked rows: ...003 and ...000 when asked.
  enterEditAndTick({1, 3});
  tap(page.deleteButton.get());
  eventArrives(1700000011);
  ASSERT_TRUE(driver().answer("是"));
  driver().advance(100);
  EXPECT_EQ(deleted(), (std::vector<int32_t>{1700000000, 1700000002, 1700000003}));
  EXPECT_EQ(listedTimes(), (std::vector<int32_t>{1700000011, 1700000010, 1700000001}));
  EXPECT_EQ(page.controlList.size(), 3u);
}

TEST_F(AlarmEventsPage, MailOfTickedEventsCarriesThePlainBodyAndEachResultIsToasted) {
  // Four events, newest first: device 1 alarm, device 2 exception, device 3 and device 4 alarms;
  // rows 0 to 2 are ticked below.
  store(1700000300, "1", 1, kDefaultUID, 257);
  store(1700000200, "2", 2, kDefaultUID, 9999);
  store(1700000100, "3", 1, kDefaultUID, 258);
  store(1700000000, "4", 1, kDefaultUID, 258);
  auto& page = open();
  ui::MailSetup setup;
  setup.program = {"true"};
  setup.can_send = true;
  setup.outbox_folder = dir.file("Outbox");
  setup.drafts_folder = dir.file("Drafts");
  // Mail is sendable, and outbox and drafts live in the test's directory.
  ui::set_mail_setup(setup);
  ui::FakeShareSheet sheet;

  enterEditAndTick({0, 1, 2});
  tap(page.exportButton.get());
  // Exporting offers a sheet with email as its only platform, no text or image, and the mail
  // titled as the subject checked below.
  ASSERT_EQ(sheet.presented().size(), 1u);
  EXPECT_EQ(sheet.presented()[0].request.platforms, std::vector<ui::SharePlatform>{ui::SharePlatform::email});
  EXPECT_EQ(sheet.presented()[0].email_title, "文件分享");
  EXPECT_TRUE(sheet.presented()[0].request.text.empty());
  EXPECT_TRUE(sheet.presented()[0].request.image.empty());
  sheet.choose(ui::SharePlatform::email);
  driver().advance(400);
  ASSERT_NE(page.presented(), nullptr);
  auto mail = std::dynamic_pointer_cast<ui::MailComposeViewController>(page.presented()->shared_from_this());
  ASSERT_NE(mail, nullptr);
  // Sending finishes asynchronously, so the driven clock advances in 50 ms steps until the
  // composer reports it done.
  mail->send();
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    driver().advance(50);
    return mail->finished();
  }));
  driver().advance(400);
  EXPECT_TRUE(driver().shows_text("发送成功！"));
  EXPECT_EQ(page.presented(), nullptr);
  ASSERT_FALSE(mail->written_path().empty());

  std::string want;
  // The expected body is built per ticked event in list order: time text, comma, type text, then
  // the source line, each block ending in a blank line.
  for (size_t i = 0; i < 3; ++i) {
    const auto& e = *page.dataList[i];
    want += alarmEventTimeText(e.timestamp) + ",\n" + ZTCodeManager::alarmEventTypeStringByCode(e.subType) +
            "\n来自 " + *e.deviceName + " Yard 设备.\n\n";
  }
  // Read back as a mail program would.
  const char* script = R"(
import sys, email
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
body = m.get_body(preferencelist=('plain',))
sys.stdout.write(m['subject'] + '\x00' + body.get_content())
)";
  std::string out;
  ASSERT_EQ(pelora::testing::run({"/usr/bin/python3", "-c", script, mail->written_path()}, &out), 0);
  // The script writes the subject, a NUL, then the plain body, so the NUL splits the two.
  const auto nul = out.find('\0');
  ASSERT_NE(nul, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, nul), "文件分享");
  std::string body = out.substr(nul + 1);
  // Line ends as the mail carries them.
  for (size_t at; (at = body.find("\r\n")) != std::string::npos;) body.replace(at, 2, "\n");
  EXPECT_EQ(body, want);
  // Holds when the time text is 19 characters: the body opens with the newest ticked event,
  // 1700000300.
  EXPECT_EQ(want.substr(0, 21), alarmEventTimeText(1700000300) + ",\n");

  // Every result of the composer has its toast.
  const struct {
    std::function<void(ui::MailComposeViewController&)> finish;
    const char* toast;
  } results[] = {
      {[](ui::MailComposeViewController& m) { m.cancel(); }, "取消发送！"},
      {[](ui::MailComposeViewController& m) { m.save_draft(); }, "保存成功！"},
      {[](ui::MailComposeViewController& m) { m.finish(ui::MailComposeResult::failed, "no route"); }, "发送失败！"},
  };
  for (const auto& r : results) {
    SCOPED_TRACE(r.toast);
    driver().advance(3500);  // the last toast goes
    tap(page.exportButton.get());
    sheet.choose(ui::SharePlatform::email);
    driver().advance(400);
    auto* m = dynamic_cast<ui::MailComposeViewController*>(page.presented());
    ASSERT_NE(m, nullptr);
    r.finish(*m);
    driver().advance(400);
    EXPECT_TRUE(driver().shows_text(r.toast));
    EXPECT_EQ(page.presented(), nullptr);
  }

  // Nothing ticked: the toast, no sheet; no mail account: the alert.
  driver().advance(3500);
  // Every row is ticked from the mail runs, so the first tap selects all and the second clears
  // every tick.
  tap(page.selectedAllButton.get());
  tap(page.selectedAllButton.get());
  tap(page.exportButton.get());
  EXPECT_TRUE(driver().shows_text("您未选择任何项目！"));
  tap(row(0)->selectButton.get());
  // With a tick set but no mail account, export shows the alert and presents no further sheet.
  setup.can_send = false;
  ui::set_mail_setup(setup);
  const size_t sheets = sheet.presented().size();
  tap(page.exportButton.get());
  EXPECT_TRUE(driver().shows_text("用户没有设置邮件账户"));
  EXPECT_EQ(sheet.presented().size(), sheets);
  // Mail setup goes back to its defaults so later tests do not inherit this one.
  ui::set_mail_setup(ui::MailSetup{});
}

TEST_F(AlarmEventsPage, EventsStoredElsewhereReloadOnTheMainQueue) {
  auto& page = open();
  ASSERT_TRUE(page.dataList.empty());
  // Stored after the first load, so only a reload can list it.
  store(1700000000);
  // The device manager announces from its querying thread.
  std::thread([] { platform::NotificationCenter::default_center().post(kEventHasAlarm); }).join();
  waitReloads(2);
  EXPECT_EQ(page.dataList.size(), 1u);
  EXPECT_EQ(page.title(), "事件列表(1)");
  EXPECT_TRUE(page.eventLabel->hidden());
}

TEST_F(AlarmEventsPage, ALaunchThroughTheBadgeKeepsTheIndicatorForTheSecondPass) {
  store(1700000000);
  // With the launch flag set, the first load leaves the progress indicator up for a second pass.
  ZTAppStorage::sharedInstance().setHasAlarmEventNotificationWithLanching(true);
  auto& page = open();
  EXPECT_EQ(page.dataList.size(), 1u);
  EXPECT_TRUE(ui::ProgressHud::visible()) << "the first pass leaves the indicator";
  store(1700000001);
  // After 3.8 s the second pass has not run: still one reload, indicator up, and the newer event
  // not yet listed.
  driver().advance(3800);
  EXPECT_TRUE(ui::ProgressHud::visible());
  EXPECT_EQ(page.reloadCount(), 1);
  // 800 ms more bring the second pass, which reloads both events, drops the indicator and clears
  // the launch flag.
  driver().advance(800);
  waitReloads(2);
  EXPECT_FALSE(ui::ProgressHud::visible());
  EXPECT_FALSE(ZTAppStorage::sharedInstance().hasAlarmEventNotificationWithLanching());
  EXPECT_EQ(page.dataList.size(), 2u);
}

}  // namespace
}  // namespace pelora::app
