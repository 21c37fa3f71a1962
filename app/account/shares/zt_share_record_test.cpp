// The share records page against the simulated cloud services of both
// service areas: the rows as the service lists the shares, the recipient by
// area, the end time, and the cancel question with its request and answers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/account/profile/testing/account_pages_fixture.h"
#include "app/account/shares/zt_device_share_password_view_controller.h"
#include "app/account/shares/zt_device_share_record_view_controller.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/controls/progress_hud.h"

namespace pelora::app {
namespace {

using accounttest::AccountPages;
using accounttest::commandsOf;
using accounttest::md5sum;
using platform::Value;

// AccountPages with the shares scenes registered; TearDown dismisses any progress HUD still
// showing so it does not carry into the next test.
class ShareRecords : public AccountPages {
 protected:
  void SetUp() override {
    AccountPages::SetUp();
    // The scene registration is skipped when the base setup has already failed fatally.
    if (HasFatalFailure()) return;
    registerSharesScenes();
  }
  void TearDown() override {
    ui::ProgressHud::dismiss();
    AccountPages::TearDown();
  }

  // `owner` with the cloud device `sn` (named "Door" for its users), given to
  // each of `recipients` for an hour; `owner` stays logged in.
  void shareDevice(const std::string& owner, const std::string& sn, const std::vector<std::string>& recipients) {
    // The device is configured as an NVR with device user "admin", bound to `owner` as "Door"; the
    // share call below names it "wq-" plus `sn`.
    ASSERT_TRUE(sim().configure(R"({"devices":{")" + sn + R"(":{"t":"NVR","du":"admin"}},
        "bindings":{")" + sn + R"(":{"u":")" + owner + R"(","n2":"Door"}}})"));
    for (const std::string& to : recipients) {
      bool ok = false, done = false;
      // The call takes the device name, the recipient, 3600 seconds, "admin", an empty value, a
      // failure callback and then a success callback; only the success callback sets ok, so a
      // refusal fails the assert and names the recipient.
      ZTHttpApi::shareDeviceWithDeviceName(
          "wq-" + sn, to, 3600, "admin", "", [&](const KLORHttpResponse&) { done = true; },
          [&](const KLORHttpResponse&) { ok = done = true; });
      ASSERT_TRUE(pump([&] { return done; }));
      ASSERT_TRUE(ok) << to;
    }
  }
  ZTDeviceShareRecordViewController& openRecords() {
    // The page fetches behind a progress HUD; it counts as loaded once the HUD is gone, and the
    // half second lets the table fill.
    auto& page = open<ZTDeviceShareRecordViewController>(kDeviceShareRecordScene);
    EXPECT_TRUE(pump([] { return !ui::ProgressHud::visible(); }));
    driver_.advance(500);
    return page;
  }
  ZTShareTableViewCell* row(ZTDeviceShareRecordViewController& page, int i) {
    // Yields nullptr when the table's cell is not a ZTShareTableViewCell.
    return dynamic_cast<ZTShareTableViewCell*>(page.shareTableView->cell_for_row({0, i}));
  }
  std::vector<std::string> accounts(ZTDeviceShareRecordViewController& page) {
    std::vector<std::string> out;
    for (int i = 0; i < page.shareTableView->number_of_rows(0); ++i)
      out.push_back(row(page, i) ? row(page, i)->accountInfoLabel->text() : "?");
    return out;
  }
  // Logs in as `user` to list that account's devices, then writes the saved user info back so the
  // page's account is current again; a serial gets " shared" when shareDeviceFlag is "true".
  std::vector<std::string> devicesOf(const std::string& user, const std::string& password) {
    const auto saved = storage().readUserInfo();
    loggedIn(user, "", "", password);
    std::vector<std::string> out;
    bool done = false;
    ZTHttpApi::getDeviceInfoListWithDeviceName(
        "", [&](const KLORHttpResponse&) { done = true; },
        [&](const KLORHttpResponse& r) {
          if (const auto* list = r.records<ZTCloudDeviceInfoBean>())
            for (const auto& d : *list) out.push_back(d.serialNumber + (d.shareDeviceFlag == "true" ? " shared" : ""));
          done = true;
        });
    EXPECT_TRUE(pump([&] { return done; }));
    storage().writeUserInfo(saved);
    return out;
  }
  // The newest alert on screen; nullptr when none shows.
  static ui::AlertView* alert() {
    auto shown = ui::AlertView::shown();
    return shown.empty() ? nullptr : shown.back().get();
  }
};

TEST_F(ShareRecords, RowsShowTheDeviceTheEndAndTheRecipientByAreaAndFallBackToTheOtherIdentity) {
  // The service's list as it answers it, one record per way a recipient may be known.
  const std::string list = R"([
      {"n":"wq-1","n2":"Door","stu":"bob","stm":"13900000002","ste":"bob@y.com","dt":"3600","du":"admin","sd":""},
      {"n":"wq-1","n2":"Door","stu":"cat","stm":"","ste":"cat@y.com","dt":"60","du":"admin","sd":""},
      {"n":"wq-2","n2":"Hall","stu":"dan","stm":"13700000003","ste":"","dt":"0","du":"admin","sd":""},
      {"n":"wq-2","n2":"Hall","stu":"eve","stm":"","ste":"","dt":"x","du":"admin","sd":""}])";
  struct Case {
    int32_t area;
    std::vector<std::string> accounts;
  };
  const Case cases[] = {
      {kAppModelChina, {"13900000002(bob)", "cat@y.com(cat)", "13700000003(dan)", "(eve)"}},
      {kAppModelInternational, {"bob@y.com(bob)", "cat@y.com(cat)", "13700000003(dan)", "(eve)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    storage().writeAppModel(c.area);
    // Name and phone carry the area number, so each pass logs in a different account.
    addAccount("ann" + std::to_string(c.area), "1380000000" + std::to_string(c.area), "", "pw");
    loggedIn("ann" + std::to_string(c.area), "", "", "pw");
    // A one-time fault answers the next GET on /v2/p with result 0 and this list, so the page
    // shows these four records.
    ASSERT_TRUE(sim().configure(R"({"faults":[{"match":"GET /v2/p","result":0,"times":1,"data":)" + list + "}]}"));
    auto& page = openRecords();
    ASSERT_EQ(page.shareList.size(), 4u);
    EXPECT_EQ(accounts(page), c.accounts);
    // Filled again now: the end is now plus "dt", to the second.
    page.shareTableView->reload_data();
    const double now = platform::now_seconds();
    const platform::DateFormatter gregorian("yyyy-MM-dd HH:mm:ss", "gregorian");
    // "dt" of 3600 and 60 add that many seconds; "0" and the non-numeric "x" add nothing, so rows
    // 2 and 3 end at now.
    const double ends[] = {now + 3600, now + 60, now, now};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      ZTShareTableViewCell* cell = row(page, i);
      ASSERT_NE(cell, nullptr);
      // Truncated to whole seconds, because the label shows no fractions.
      EXPECT_EQ(cell->timeLabel->text(), gregorian.format(std::trunc(ends[i])));
      EXPECT_EQ(cell->shareTime->text(), "有效期");
      EXPECT_EQ(cell->detailsLabel->text(), "共享至:");
      EXPECT_EQ(cell->deviceNameLabel->text(), i < 2 ? "Door" : "Hall");
      EXPECT_FALSE(cell->logoImageView->image().empty());
    }
    // A recipient known by neither identity cannot be named: no question, nothing sent.
    toasts();
    driver_.tap(row(page, 3)->shareCancelBtn.get());
    driver_.advance(50);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_TRUE(toastShown("无法取消共享：共享对象未知"));
    EXPECT_TRUE(commandsOf(sim(), "ShareCancel").empty());
    EXPECT_EQ(page.shareList.size(), 4u);
  }
}

// International area, so recipients are named by e-mail; fay shares one device with gus and hal.
TEST_F(ShareRecords, YesCancelsTheShareNoAndDeleteChangeNothingARefusalKeepsTheRow) {
  storage().writeAppModel(kAppModelInternational);
  addAccount("fay", "13800000011", "fay@x.com", "pw-fay");
  addAccount("gus", "13800000012", "gus@y.com", "pw-gus");
  addAccount("hal", "13800000013", "hal@y.com", "pw-hal");
  loggedIn("fay", "13800000011", "fay@x.com", "pw-fay");
  shareDevice("fay", "SN-REC-1", {"gus", "hal"});
  EXPECT_EQ(devicesOf("gus", "pw-gus"), std::vector<std::string>{"SN-REC-1 shared"});

  auto& page = openRecords();
  ASSERT_EQ(accounts(page), (std::vector<std::string>{"gus@y.com(gus)", "hal@y.com(hal)"}));

  // "否" and the delete action: nothing sent, nothing gone.
  driver_.tap(row(page, 0)->shareCancelBtn.get());
  driver_.advance(50);
  ASSERT_NE(alert(), nullptr);
  EXPECT_EQ(alert()->message(), "确认取消共享？");
  EXPECT_EQ(alert()->button_title(alert()->cancel_button_index()), "否");
  // Button 0 is "否"; then the delete button, whose handler does nothing, so both rows remain and
  // nothing is sent.
  alert()->dismiss_with_clicked_button(0);
  driver_.tap(row(page, 0)->deleteBtn.get());
  driver_.advance(500);
  EXPECT_EQ(page.shareTableView->number_of_rows(0), 2);
  EXPECT_TRUE(commandsOf(sim(), "ShareCancel").empty());

  // Refused by the service: the error's text, the row stays.
  ASSERT_TRUE(sim().configure(R"({"faults":[{"match":"ShareCancel","result":23,"times":1}]})"));
  toasts();
  driver_.tap(row(page, 0)->shareCancelBtn.get());
  driver_.advance(50);
  ASSERT_NE(alert(), nullptr);
  alert()->dismiss_with_clicked_button(1);
  EXPECT_TRUE(pump([&] { return commandsOf(sim(), "ShareCancel").size() == 1; }));
  EXPECT_TRUE(pump([] { return !ui::ProgressHud::visible(); }));
  EXPECT_EQ(page.shareTableView->number_of_rows(0), 2);

  // "是": the owner's cancel of that recipient, the row goes and so does the device.
  driver_.advance(5000);  // the refusal's toast fades
  toasts();
  driver_.tap(row(page, 0)->shareCancelBtn.get());
  driver_.advance(50);
  ASSERT_NE(alert(), nullptr);
  alert()->dismiss_with_clicked_button(1);
  EXPECT_TRUE(toastShown("取消共享成功！"));
  // The second request is the accepted one: "of" is "true", "n" is the device's share name, "st"
  // is gus's e-mail and "u" is the owner.
  const auto sent = commandsOf(sim(), "ShareCancel");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["of"].to_string(), "true");
  EXPECT_EQ(sent[1]["n"].to_string(), "wq-SN-REC-1");
  EXPECT_EQ(sent[1]["st"].to_string(), "gus@y.com");
  EXPECT_EQ(sent[1]["u"].to_string(), "fay");
  EXPECT_EQ(accounts(page), std::vector<std::string>{"hal@y.com(hal)"});
  // Only gus loses the device; hal's share is untouched.
  EXPECT_TRUE(devicesOf("gus", "pw-gus").empty());
  EXPECT_EQ(devicesOf("hal", "pw-hal"), std::vector<std::string>{"SN-REC-1 shared"});
}

// After "是", a record is inserted at index 0 and the table reloaded before the reply; the cancel
// still names jon by phone and removes jon's record, so kim's record is the row that remains.
TEST_F(ShareRecords, TheRecordAskedForIsRemovedEvenWhenTheListChangedBeforeTheAnswer) {
  storage().writeAppModel(kAppModelChina);
  addAccount("ida", "13800000021", "ida@x.com", "pw-ida");
  addAccount("jon", "13800000022", "jon@y.com", "pw-jon");
  loggedIn("ida", "13800000021", "ida@x.com", "pw-ida");
  shareDevice("ida", "SN-REC-2", {"jon"});
  auto& page = openRecords();
  ASSERT_EQ(accounts(page), std::vector<std::string>{"13800000022(jon)"});
  driver_.tap(row(page, 0)->shareCancelBtn.get());
  driver_.advance(50);
  ASSERT_NE(alert(), nullptr);
  alert()->dismiss_with_clicked_button(1);
  // A fresher list arrives while the cancel is under way: another share on top.
  ZTShareInfoBean other = page.shareList[0];
  other.sharedUsername = "kim";
  other.sharedMobile = "13800000023";
  page.shareList.insert(page.shareList.begin(), other);
  page.shareTableView->reload_data();
  EXPECT_TRUE(toastShown("取消共享成功！"));
  EXPECT_EQ(commandsOf(sim(), "ShareCancel").back()["st"].to_string(), "13800000022");
  EXPECT_EQ(accounts(page), std::vector<std::string>{"13800000023(kim)"});
}

// An account with no shares: the page sends GET /v2/p with basic user "liv", hides its HUD and
// shows zero rows.
TEST_F(ShareRecords, AnAccountWithoutSharesGetsAnEmptyTable) {
  storage().writeAppModel(kAppModelChina);
  addAccount("liv", "13800000031", "liv@x.com", "pw-liv");
  loggedIn("liv", "13800000031", "liv@x.com", "pw-liv");
  auto& page = openRecords();
  const auto queries = cloudtest::requestsOf(sim(), "/v2/p");
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.back()["method"].to_string(), "GET");
  EXPECT_EQ(queries.back()["basic_user"].to_string(), "liv");
  EXPECT_FALSE(ui::ProgressHud::visible());
  EXPECT_TRUE(page.shareList.empty());
  EXPECT_EQ(page.shareTableView->number_of_rows(0), 0);
}

}  // namespace
}  // namespace pelora::app
