// The device-sharing page as the owner of a cloud device: shares to
// accounts, share QR codes drawn into PNGs that zbarimg reads, the
// overwrite question, and what may never be kept; and the service behind it.
#include "app/account/share/zt_share_device_view_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/account/share/zt_device_qr_code_record_view_controller.h"
#include "app/account/share/testing/share_page_fixture.h"
#include "app/devices/list/testing/devices_cloud_fixture.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/qrcode/zt_qr_code.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/text/calendar.h"
#include "platform/runtime/text/digest.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {
namespace {

// ---- share to accounts ----------------------------------------------------------

TEST_F(ShareDevicePage, ShareSetSendsTheTypedRecipientsAndTheSecondsToTheEnd) {
  // The fixture's device opens with "Door" as its name and "admin" as the preselected permission.
  auto& page = open();
  EXPECT_EQ(page.deviceNameLabel->text(), "Door");
  EXPECT_EQ(page.permissionTextField->text(), "admin");
  // The untouched default ends 30 days ahead, cut to the minute.
  const auto untouched = ZTShareDeviceViewController::secondsUntil(page.expirationTimeTextField->text(),
                                                                   platform::now_seconds());
  ASSERT_TRUE(untouched);
  // The lower bound allows for the cut to the minute: up to 60 seconds below the full default, and
  // never above it.
  EXPECT_GT(*untouched, kDefaultShareSeconds - 60);
  EXPECT_LE(*untouched, kDefaultShareSeconds);

  // The permission sheet: cancel changes nothing, the second user is taken.
  tap(kSharePermissionButtonTag);
  ASSERT_NE(page.permissionSheet, nullptr);
  EXPECT_EQ(page.permissionSheet->title(), "共享权限");
  // Cancel leaves the earlier choice in place.
  page.permissionSheet->dismiss_with_clicked_button(page.permissionSheet->cancel_button_index());
  EXPECT_EQ(page.permissionTextField->text(), "admin");
  tap(kSharePermissionButtonTag);
  // Picking button 1 sets "guest" in both the account form and the QR form, so the two stay in
  // step.
  page.permissionSheet->dismiss_with_clicked_button(1);
  EXPECT_EQ(page.permissionTextField->text(), "guest");
  EXPECT_EQ(page.QRPermissionTextField->text(), "guest");

  enterRecipients("a@x.com;b@y.com");
  EXPECT_EQ(page.shareUserNameLabel->text(), "a@x.com;b@y.com");
  // The end is an hour away, which the request sends as "sdt" "3600", the seconds left until the
  // end.
  page.datePickerTureWithTimeString(expiryIn(3600));
  tap(kShareShareButtonTag);
  ASSERT_TRUE(pump([&] { return showsTextContaining("共享成功"); }));
  // The request names the device, the recipients joined by ';', the seconds, the permission and
  // the signed-in owner. "sd" goes out empty.
  const platform::Value body = lastCommand("ShareSet");
  EXPECT_EQ(body["n"].to_string(), kWqName);
  EXPECT_EQ(body["st"].to_string(), "a@x.com;b@y.com");
  EXPECT_EQ(body["sdt"].to_string(), "3600");
  EXPECT_EQ(body["du"].to_string(), "guest");
  EXPECT_EQ(body["sd"].to_string(), "");
  EXPECT_EQ(body["u"].to_string(), "ann");
  // After the success toast the page pops itself; advancing the clock lets that happen and the HUD
  // close.
  driver_.advance(600);
  EXPECT_EQ(nav_->view_controllers().size(), 1u);  // popped
  EXPECT_FALSE(ui::ProgressHud::visible());
  const platform::Value shares = sim_->state()["shares"];
  // The service keeps one share per recipient, so two recipients make two entries.
  ASSERT_TRUE(shares.array());
  EXPECT_EQ(shares.array()->size(), 2u);
}

TEST_F(ShareDevicePage, PartlyFailedSharesListOneLinePerFailedRecipient) {
  struct Case {
    std::string name, recipients, fault;
    std::vector<std::string> lines;
  } cases[] = {
      {"the service's own answer", "a@x.com;nobody@x.com;ann@x.com", "",
       {"分享至:nobody@x.com 失败:该用户名未注册", "分享至:ann@x.com 失败:共享对象和设备所有者不能相同"}},
      {"codes 15 and 99", "c@x.com;d@x.com;e@x.com",
       R"({"faults":[{"match":"ShareSet","result":0,"description":"POk","times":1,
           "data":[{"su":"c@x.com","fr":15},{"su":"e@x.com","fr":99}]}]})",
       {"分享至:c@x.com 失败:该用户名未注册", "分享至:e@x.com 失败:共享失败"}},
  };
  auto& page = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.empty()) {
      ASSERT_TRUE(sim_->configure(c.fault));
    }
    // Clearing toasts keeps a toast from the earlier case from satisfying this case's wait.
    clearToasts();
    enterRecipients(c.recipients);
    page.datePickerTureWithTimeString(expiryIn(600));
    tap(kShareShareButtonTag);
    std::string expected;
    // The lines are joined with newlines and the final newline is dropped, so one toast must hold
    // every failed recipient, in order.
    for (const auto& l : c.lines) expected += l + "\n";
    ASSERT_TRUE(pump([&] { return showsTextContaining(c.lines.front()); }));
    EXPECT_TRUE(showsTextContaining(expected.substr(0, expected.size() - 1)));
    // The page stays when any share failed, unlike the full success above, which pops it.
    EXPECT_EQ(nav_->top(), &page);  // the page stays
  }
}

TEST_F(ShareDevicePage, NothingIsSentWithoutRecipientsOrForAnEndBeforeNow) {
  auto& page = open();
  tap(kShareShareButtonTag);
  EXPECT_TRUE(showsTextContaining("请添加共享用户"));
  clearToasts();
  enterRecipients("a@x.com");
  // A password the QR form accepts is given, so its refusal below can only come from the end time.
  page.confirmPasswordTextField->set_text("abc123");
  // Both one minute and one day in the past are refused, on the account form (segment 0) and the
  // QR form (segment 1) alike.
  for (int64_t seconds : {-60, -3600 * 24}) {
    page.datePickerTureWithTimeString(expiryIn(seconds));
    page.switchViewControl->tap_segment(0);
    tap(kShareShareButtonTag);
    EXPECT_TRUE(showsTextContaining("有效期须晚于当前时间")) << seconds;
    clearToasts();
    // The QR form refuses the same end.
    page.switchViewControl->tap_segment(1);
    tap(kShareGenerateButtonTag);
    EXPECT_TRUE(showsTextContaining("有效期须晚于当前时间")) << seconds;
    clearToasts();
  }
  driver_.advance(200);
  // Neither refused form may have reached the service.
  EXPECT_EQ(count("ShareSet"), 0u);
  EXPECT_EQ(count("CreateQRCode"), 0u);
}

TEST_F(ShareDevicePage, RecipientEntryTakesAccountCharactersOnly) {
  auto& page = open();
  tap(kShareAddUsersButtonTag);
  ASSERT_FALSE(page.shareBgView->hidden());
  struct Case {
    std::string typed;
    bool taken;
  } cases[] = {
      {"first.last+tag@mail-host.com", true}, {";u_2", true}, {"a b", false},
      {"x,y", false},                         {"名", false},  {"\n", false},
  };
  // insert_text reports whether the typed text was taken. Letters, digits, '.', '+', '@', '-', '_'
  // and ';' pass; a space, a comma, non-ASCII text and a newline are each refused whole.
  for (const Case& c : cases) EXPECT_EQ(page.shareTextView->insert_text(c.typed), c.taken) << c.typed;
  // Only the two accepted entries were appended, in the order typed.
  EXPECT_EQ(page.shareTextView->text(), "first.last+tag@mail-host.com;u_2");

  // A blank entry is refused and the overlay stays; cancel brings back the last accepted one.
  page.shareTextView->set_text("   ");
  tap(kShareUsersTrueButtonTag);
  EXPECT_TRUE(showsTextContaining("请添加共享用户"));
  EXPECT_FALSE(page.shareBgView->hidden());
  // The refused blank entry did not become the recipient list.
  EXPECT_TRUE(page.sharedUser.empty());
  page.shareTextView->set_text("a@x.com");
  tap(kShareUsersTrueButtonTag);
  EXPECT_TRUE(page.shareBgView->hidden());
  tap(kShareAddUsersButtonTag);
  page.shareTextView->set_text("changed@x.com");
  // Cancel throws away the edit and restores both the field and sharedUser to the last confirmed
  // text.
  tap(kShareUsersCancelButtonTag);
  EXPECT_EQ(page.shareTextView->text(), "a@x.com");
  EXPECT_EQ(page.sharedUser, "a@x.com");
}

TEST_F(ShareDevicePage, DeviceWithoutUsersSharesWithAnEmptyUser) {
  // A device opened with no users has no permission to pick: the guide images hide, the sheet
  // never opens, and the request sends an empty "du".
  auto& page = open("");
  EXPECT_EQ(page.permissionTextField->text(), "");
  EXPECT_TRUE(page.permissionGuideImage->hidden());
  EXPECT_TRUE(page.QRPermissionGuideImage->hidden());
  tap(kSharePermissionButtonTag);
  EXPECT_EQ(page.permissionSheet, nullptr);
  enterRecipients("a@x.com");
  page.datePickerTureWithTimeString(expiryIn(600));
  tap(kShareShareButtonTag);
  ASSERT_TRUE(pump([&] { return count("ShareSet") == 1; }));
  EXPECT_EQ(lastCommand("ShareSet")["du"].to_string(), "");
}

// ---- share QR codes --------------------------------------------------------------

// zbarimg's reading of a PNG file, exactly as printed.
std::string zbarRead(const std::string& path) {
  // The output is compared whole, trailing newline included, so any extra symbol or text makes the
  // match fail.
  std::string out;
  pelora::testing::run({"zbarimg", "--raw", "-q", path}, &out);
  return out;
}

// Width, height and colour type from a PNG's header.
struct PngHeader {
  uint32_t width = 0, height = 0;
  int colourType = -1;
};
// Reads the header fields at their fixed PNG offsets: width at 16, height at 20 and colour type at
// 25, so 26 bytes are the least needed. Bytes 1 to 3 must spell "PNG". Any other file gives zeros
// and -1.
PngHeader pngHeader(const std::string& path) {
  const std::string bytes = pelora::testing::read_file(path);
  PngHeader h;
  if (bytes.size() < 26 || bytes.compare(1, 3, "PNG") != 0) return h;
  // PNG stores these integers big-endian, so the most significant byte comes first.
  auto be = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  h.width = be(16);
  h.height = be(20);
  h.colourType = uint8_t(bytes[25]);
  return h;
}

TEST_F(ShareDevicePage, ShareQRCodeIsDrawnStoredAndReadBackByZbar) {
  // The test is skipped rather than failed on machines without zbarimg.
  if (!pelora::testing::have_program("zbarimg")) GTEST_SKIP() << "zbarimg missing (scripts/deps)";
  // The queued id makes the service hand out AB12CD34, so the file name and the decoded payload
  // are known in advance.
  ASSERT_TRUE(sim_->configure(R"({"qrids":["AB12CD34"]})"));
  auto& page = open();
  page.switchViewControl->tap_segment(1);
  EXPECT_TRUE(page.shareView->hidden());
  EXPECT_FALSE(page.QRCodeView->hidden());
  page.confirmPasswordTextField->set_text("abc123");
  page.datePickerTureWithTimeString(expiryIn(7200));
  tap(kShareGenerateButtonTag);
  ASSERT_TRUE(pump([&] { return dynamic_cast<ZTDeviceQRCodeRecordViewController*>(nav_->top()) != nullptr; }));
  ASSERT_TRUE(pump([&] { return showsTextContaining("二维码生成成功"); }));
  EXPECT_FALSE(ui::ProgressHud::visible());

  const platform::Value body = lastCommand("CreateQRCode");
  EXPECT_EQ(body["n"].to_string(), kWqName);
  EXPECT_EQ(body["du"].to_string(), "admin");
  EXPECT_EQ(body["sdt"].to_string(), "7200");
  EXPECT_EQ(body["sd"].to_string(), "");
  // Only the MD5 hex of the password goes out, and "cover" is "false" for a first request.
  EXPECT_EQ(body["cp"].to_string(), platform::md5_hex("abc123"));
  EXPECT_EQ(body["cover"].to_string(), "false");

  const std::string png = qrFolder() + "/AB12CD34.png";
  const PngHeader h = pngHeader(png);
  EXPECT_EQ(h.width, 300u);
  EXPECT_EQ(h.height, 300u);
  EXPECT_EQ(h.colourType, 6);  // RGBA
  // The picture must decode back to the share payload carrying the same qrid.
  EXPECT_EQ(zbarRead(png), R"({"type":"share","qrid":"AB12CD34"})" "\n");

  const auto row = codes_->queryQRCodeWithSerialNumber(kSerial);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->qrid.value_or(""), "AB12CD34");
  EXPECT_EQ(row->fileName.value_or(""), "AB12CD34.png");
  // The stored size is the PNG's byte count on disk.
  EXPECT_EQ(row->size, static_cast<int64_t>(std::filesystem::file_size(png)));
  EXPECT_EQ(row->deviceName.value_or(""), "Door");
  EXPECT_EQ(row->expirationTime.value_or(""), page.QRExpirationTimeTextField->text());
  // 19 characters is the length of a "yyyy-MM-dd HH:mm:ss" creation time.
  EXPECT_EQ(row->creationDate.value_or("").size(), 19u);
}

TEST_F(ShareDevicePage, ExistingCodeIsKeptThenCoveredByANewOneWhoseRequestsAllCarryCover) {
  if (!pelora::testing::have_program("zbarimg")) GTEST_SKIP() << "zbarimg missing (scripts/deps)";
  ASSERT_TRUE(sim_->configure(R"({"qrids":["AB12CD34","ZX98YW76","QQ11WW22"]})"));
  auto& page = open();
  page.switchViewControl->tap_segment(1);
  page.confirmPasswordTextField->set_text("abc123");
  // The first request creates AB12CD34; popping back sets up a second request for the same device.
  tap(kShareGenerateButtonTag);
  ASSERT_TRUE(pump([&] { return nav_->top() != &page; }));
  nav_->pop(false);
  driver_.advance(100);
  clearToasts();

  // Asked again: the service answers the code it has, "exist" "true".
  tap(kShareGenerateButtonTag);
  ASSERT_TRUE(pump([&] { return !ui::AlertView::shown().empty(); }));
  auto alert = ui::AlertView::shown().back();
  EXPECT_EQ(alert->title(), "二维码覆盖");
  EXPECT_EQ(alert->message(), "该设备共享二维码已存在，是否覆盖？");
  EXPECT_EQ(nav_->top(), &page);
  EXPECT_FALSE(showsTextContaining("二维码生成成功"));
  EXPECT_EQ(codes_->queryQRCodeWithSerialNumber(kSerial)->qrid.value_or(""), "AB12CD34");
  EXPECT_TRUE(std::filesystem::exists(qrFolder() + "/AB12CD34.png"));

  // Confirming sends a new request with "cover" "true". The service hands out the next queued id,
  // the old row is replaced so only one remains, and the old picture is deleted.
  alert->dismiss_with_clicked_button(1);  // "确认"
  EXPECT_FALSE(ui::ProgressHud::visible());
  ASSERT_TRUE(pump([&] { return nav_->top() != &page; }));
  EXPECT_FALSE(ui::ProgressHud::visible());
  ASSERT_TRUE(pump([&] { return showsTextContaining("二维码生成成功"); }));
  EXPECT_EQ(lastCommand("CreateQRCode")["cover"].to_string(), "true");
  EXPECT_EQ(codes_->queryAllQRCode().size(), 1u);
  EXPECT_EQ(codes_->queryQRCodeWithSerialNumber(kSerial)->qrid.value_or(""), "ZX98YW76");
  EXPECT_FALSE(std::filesystem::exists(qrFolder() + "/AB12CD34.png"));  // the old record's picture
  EXPECT_EQ(zbarRead(qrFolder() + "/ZX98YW76.png"), R"({"type":"share","qrid":"ZX98YW76"})" "\n");

  // Every later request of the page covers.
  nav_->pop(false);
  driver_.advance(100);
  // Once the user has agreed to cover, the page sends "cover" "true" on every later request
  // without asking again.
  tap(kShareGenerateButtonTag);
  ASSERT_TRUE(pump([&] { return nav_->top() != &page; }));
  EXPECT_EQ(lastCommand("CreateQRCode")["cover"].to_string(), "true");
  EXPECT_EQ(codes_->queryQRCodeWithSerialNumber(kSerial)->qrid.value_or(""), "QQ11WW22");
  // Four requests in total: the first, the one answered "exist", the covering one after the
  // confirmation, and this last one.
  EXPECT_EQ(count("CreateQRCode"), 4u);
}

TEST_F(ShareDevicePage, CodeThatCannotBeKeptGivesAnErrorAndNoRecord) {
  auto& page = open();
  page.switchViewControl->tap_segment(1);
  struct Case {
    std::string name, fault;
    bool blockFolder;
  } cases[] = {
      {"an id that would be a path",
       R"({"faults":[{"match":"CreateQRCode","result":0,"times":1,"data":{"qrid":"../../x","exist":"false"}}]})", false},
      {"no id", R"({"faults":[{"match":"CreateQRCode","result":0,"times":1,"data":{"exist":"false"}}]})", false},
      {"the folder cannot be written", R"({"qrids":["FAIL0001"]})", true},
  };
  // Each case must end in the failure toast, with the page still on top and no row stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->configure(c.fault));
    if (c.blockFolder) {
      // A regular file put where the folder belongs makes writing the PNG impossible.
      std::filesystem::remove_all(qrFolder());
      std::filesystem::create_directories(KLORFileUtil::documentsPath());
      std::ofstream(qrFolder()) << "a file where the folder belongs";
    }
    clearToasts();
    page.confirmPasswordTextField->set_text("abc123");
    tap(kShareGenerateButtonTag);
    ASSERT_TRUE(pump([&] { return showsTextContaining("二维码生成失败"); }));
    driver_.advance(200);
    EXPECT_EQ(nav_->top(), &page);
    EXPECT_FALSE(showsTextContaining("二维码生成成功"));
    EXPECT_FALSE(codes_->existQRCodeDeviceSerialNumber(kSerial));
    // The path-like id must not lead to a picture written in Documents.
    EXPECT_FALSE(std::filesystem::exists(KLORFileUtil::documentsPath() + "/x.png"));
    // The blocking file is removed so the folder can be made again.
    if (c.blockFolder) std::filesystem::remove(qrFolder());
  }
}

TEST_F(ShareDevicePage, PasswordMustFollowTheRuleAndShowTogglesItsEntry) {
  auto& page = open();
  page.switchViewControl->tap_segment(1);
  struct Case {
    std::string password;
    std::string toast;
  } cases[] = {{"", "密码不能为空"}, {"abc", "密码校验"}, {"abcdefgh", "密码校验"}};
  for (const Case& c : cases) {
    clearToasts();
    page.confirmPasswordTextField->set_text(c.password);
    tap(kShareGenerateButtonTag);
    EXPECT_TRUE(showsTextContaining(c.toast)) << c.password;
  }
  driver_.advance(200);
  EXPECT_EQ(count("CreateQRCode"), 0u);
  EXPECT_TRUE(page.confirmPasswordTextField->secure());
  // Each tap of the show button flips the field between hidden and plain entry.
  tap(kShareShowButtonTag);
  EXPECT_FALSE(page.confirmPasswordTextField->secure());
  tap(kShareShowButtonTag);
  EXPECT_TRUE(page.confirmPasswordTextField->secure());
}

// ---- the service behind the page -------------------------------------------------

// A share QR code from the owner's side to a recipient's and back, through
// the app's client: the refusals of a scan, the accepted share in the
// recipient's device list, the owner's share list counting down, the
// cancel and the deletion of several codes at once.
class SharingService : public ShareDevicePage {
 protected:
  struct Reply {
    bool ok = false;
    KLORHttpResponse response;
  };
  // The first handler is the error path and the second the success path; only success sets ok. The
  // wait ends when either has run, and a timeout fails the test.
  Reply call(const std::function<void(ZTHttpApi::Handler, ZTHttpApi::Handler)>& request) {
    Reply reply;
    bool done = false;
    request([&](const KLORHttpResponse& r) { reply.response = r; done = true; },
            [&](const KLORHttpResponse& r) { reply.response = r; reply.ok = done = true; });
    EXPECT_TRUE(pump([&] { return done; }));
    return reply;
  }
  // Storing the user info makes the calls that follow go out as `user`.
  void signIn(const std::string& user, const std::string& password) {
    auto info = std::make_shared<ZTUserInfoBean>();
    info->username = user;
    info->password = password;
    ZTAppStorage::sharedInstance().writeUserInfo(info);
  }
  std::vector<ZTCloudDeviceInfoBean> devices() {
    const Reply r = call([](auto e, auto s) { ZTHttpApi::getDeviceInfoListWithDeviceName("", e, s); });
    // With no records in the reply the helper gives an empty list rather than failing.
    const auto* list = r.response.records<ZTCloudDeviceInfoBean>();
    return list ? *list : std::vector<ZTCloudDeviceInfoBean>{};
  }
};

TEST_F(SharingService, ScannedCodeSharesUntilItEndsAndCancelAndDeleteUndoIt) {
  const std::string cp = platform::md5_hex("abc123");
  ASSERT_TRUE(sim_->configure(R"({"qrids":["AB12CD34"]})"));
  Reply created = call([&](auto e, auto s) {
    ZTHttpApi::generateQRCodeWithDeviceName(kWqName, "guest", "3600", cp, "false", e, s);
  });
  ASSERT_TRUE(created.ok);
  ASSERT_NE(created.response.record<ZTCreateQRCodeBean>(), nullptr);
  EXPECT_EQ(created.response.record<ZTCreateQRCodeBean>()->qrid, "AB12CD34");
  EXPECT_EQ(created.response.record<ZTCreateQRCodeBean>()->exist, "false");
  // Without a queued id the service makes one of 8 characters of A-Z and 0-9.
  ASSERT_TRUE(sim_->configure(R"({"devices":{"SN-OTHER":{"t":"IPC"}}})"));
  bind("SN-OTHER", "Yard");
  created = call([&](auto e, auto s) {
    ZTHttpApi::generateQRCodeWithDeviceName("wq-SN-OTHER", "", "60", cp, "false", e, s);
  });
  ASSERT_TRUE(created.ok);
  const std::string other = created.response.record<ZTCreateQRCodeBean>()->qrid;
  EXPECT_EQ(other.size(), 8u);
  EXPECT_EQ(other.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << other;

  struct Scan {
    std::string who, password, qrid, cp;
    int32_t code;  // 0: accepted
  } scans[] = {
      {"amy", "p2", "AB12CD34", platform::md5_hex("wrong1"), 26},
      {"amy", "p2", "ZZZZ0000", cp, 28},
      {"ann", kOwnerPassword, "AB12CD34", cp, 24},
      {"amy", "p2", "AB12CD34", cp, 0},
  };
  for (const Scan& s : scans) {
    SCOPED_TRACE(s.who + " " + s.qrid);
    signIn(s.who, s.password);
    const Reply r = call([&](auto e, auto ok) { ZTHttpApi::scanQRCodeWithQrid(s.qrid, s.cp, e, ok); });
    EXPECT_EQ(r.ok, s.code == 0);
    if (s.code) {
      EXPECT_EQ(r.response.apiErrorCode, s.code);
    }
  }
  std::vector<ZTCloudDeviceInfoBean> amys = devices();
  ASSERT_EQ(amys.size(), 1u);
  // The accepted scan shows in amy's device list as a shared device with the permission set at
  // creation.
  EXPECT_EQ(amys[0].serialNumber, kSerial);
  EXPECT_EQ(amys[0].shareDeviceFlag, "true");
  EXPECT_EQ(amys[0].deviceUserName, "guest");

  // The owner's list counts the seconds down on the service's clock.
  signIn("ann", kOwnerPassword);
  auto shares = [&] {
    const Reply r = call([](auto e, auto s) { ZTHttpApi::getShareInfoListWithDeviceName(kWqName, e, s); });
    const auto* list = r.response.records<ZTShareInfoBean>();
    return list ? *list : std::vector<ZTShareInfoBean>{};
  };
  std::vector<ZTShareInfoBean> list = shares();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sharedEmail, "a@x.com");
  // The share was made for 3600 seconds, so a few seconds later at least 3590 remain.
  EXPECT_GE(std::stoi(list[0].expired), 3590);
  ASSERT_TRUE(sim_->configure(R"({"advance":1000})"));
  list = shares();
  ASSERT_EQ(list.size(), 1u);
  // After 1000 seconds on the service's clock, at most 3600 - 1000 = 2600 remain.
  EXPECT_LE(std::stoi(list[0].expired), 2600);

  // Past its end a scan is refused as expired.
  ASSERT_TRUE(sim_->configure(R"({"advance":3000})"));
  signIn("ben", "p3");
  Reply late = call([&](auto e, auto s) { ZTHttpApi::scanQRCodeWithQrid("AB12CD34", cp, e, s); });
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.response.apiErrorCode, 27);

  signIn("ann", kOwnerPassword);
  // Cancelling as the owner takes the device out of amy's list.
  ASSERT_TRUE(call([](auto e, auto s) { ZTHttpApi::cancelShareDeviceWithOwnerFlag(true, kWqName, "a@x.com", e, s); }).ok);
  signIn("amy", "p2");
  EXPECT_TRUE(devices().empty());

  signIn("ann", kOwnerPassword);
  const Reply deleted = call([&](auto e, auto s) { ZTHttpApi::deleteQRCodeWithQrids({"AB12CD34", other, "NOPE0000"}, e, s); });
  ASSERT_TRUE(deleted.ok);
  const auto* results = deleted.response.records<ZTDeleteQRCodeBean>();
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->size(), 3u);
  // The two created codes delete with code 0, while the never-created NOPE0000 gets 28, the same
  // code as the unknown scan above.
  EXPECT_EQ((*results)[0].errorCode, 0);
  EXPECT_EQ((*results)[1].errorCode, 0);
  EXPECT_EQ((*results)[2].errorCode, 28);
  const platform::Value qrcodes = sim_->state()["qrcodes"];
  // The service's store of codes is then either absent or empty.
  EXPECT_TRUE(!qrcodes.dict() || qrcodes.dict()->empty());
}

}  // namespace
}  // namespace pelora::app
