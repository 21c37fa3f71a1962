// The share QR code records screen and its detail page over codes the
// sharing page made at the simulated cloud service: the newest-first grid
// and the cards its cells write (read back by zbarimg), selection, delete
// as one revoke then the local removal, export and mail of the cards, and
// the detail page's export, revoke and sizes.
#include "app/account/share/zt_device_qr_code_record_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/account/share/testing/qr_records_fixture.h"
#include "app/account/share/zt_device_qr_code_detail_view_controller.h"
#include "app/foundation/codes/zt_code_manager.h"
#include "common/testing/test_support.h"
#include "platform/media/album/album.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/compose/composers.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/share/share_kit.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// zbarimg's reading of a picture file, exactly as printed.
std::string zbarRead(const std::string& path) {
  // Raw, quiet output prints only the decoded payloads, so the result can be compared directly
  // with the expected share text.
  std::string out;
  pelora::testing::run({"zbarimg", "--raw", "-q", path}, &out);
  return out;
}
// zbarimg ends each decoded payload with a newline, so the expected text carries one too.
std::string shareText(const std::string& qrid) { return shareQRCodeText(qrid) + "\n"; }

class QRRecords : public QRRecordsFixture {
 protected:
  void SetUp() override {
    QRRecordsFixture::SetUp();
    if (HasFatalFailure()) return;
    // Every test starts on Wi-Fi; the delete cases change it, and TearDown clears the fake.
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    // The signed-in account's own scope beside the signed-out one.
    auto user = std::make_shared<ZTUserInfoBean>();
    user->uid = "uid-ann";
    user->username = "ann";
    user->password = accountPassword();
    // Stores ann as the signed-in user under uid-ann, the owner the two older codes below are
    // filed under.
    ZTAppStorage::sharedInstance().writeUserInfo(user);
    // Four codes of the sharing page; A and D made in one second.
    ASSERT_NO_FATAL_FAILURE(makeCodes({{"QRAAAA01", "SN-A", "Door"},
                                       {"QRBBBB02", "SN-B", "Gate"},
                                       {"QRCCCC03", "SN-C", "Yard"},
                                       {"QRDDDD04", "SN-D", "Hall"}}));
    // Rewriting the creation times fixes the order: C at 10:00:09, then A and D tied at 10:00:05,
    // then B at 10:00:01.
    ASSERT_NO_FATAL_FAILURE(retime("QRAAAA01", "2026-03-02 10:00:05"));
    ASSERT_NO_FATAL_FAILURE(retime("QRBBBB02", "2026-03-02 10:00:01"));
    ASSERT_NO_FATAL_FAILURE(retime("QRCCCC03", "2026-03-02 10:00:09"));
    ASSERT_NO_FATAL_FAILURE(retime("QRDDDD04", "2026-03-02 10:00:05"));
    // One kept while signed out, two older ones of the account.
    ASSERT_NO_FATAL_FAILURE(storeCode("QRDEFAULT", "Shed", "2026-03-02 09:00:00", ""));
    ASSERT_NO_FATAL_FAILURE(storeCode("QROLD001", "Attic", "2026-03-01 08:00:01", "uid-ann"));
    ASSERT_NO_FATAL_FAILURE(storeCode("QROLD002", "Cellar", "2026-03-01 08:00:00", "uid-ann"));
    // Drops the toasts from setup, so each test's text checks see only its own.
    clearToasts();
  }
  void TearDown() override {
    platform::Reachability::set_fake_status(std::nullopt);
    QRRecordsFixture::TearDown();
  }
  // The edit button toggles edit mode, so this asserts that it turned on rather than off.
  void enterEditMode() {
    tapView(records_->editButton.get());
    ASSERT_TRUE(records_->isEdit);
  }
  size_t deleteRequests() { return count("DeleteQRCode"); }
};

// Today's four codes by time, with the tie listed A before D, then the signed-out code from 09:00,
// then the two from the day before, newer first.
const std::vector<std::string> kNewestFirst = {"QRCCCC03", "QRAAAA01", "QRDDDD04", "QRBBBB02",
                                               "QRDEFAULT", "QROLD001", "QROLD002"};

TEST_F(QRRecords, ListsNewestFirstAndEachCellOnScreenWritesAReadableCard) {
  if (!pelora::testing::have_program("zbarimg")) GTEST_SKIP() << "zbarimg missing (scripts/deps)";
  auto& page = openRecords();
  EXPECT_EQ(shown(), kNewestFirst);
  EXPECT_TRUE(nav_->bar_hidden()) << "the page draws its own header";
  EXPECT_EQ(page.header.titleLabel->text(), "我的二维码记录");
  // Two columns of (G - 12) / 2 by 1.5 times that.
  EXPECT_EQ(page.collectionView->frame_for_item({0, 0}), ui::Rect(1, 1, 154, 231));
  EXPECT_EQ(page.collectionView->frame_for_item({0, 1}), ui::Rect(165, 1, 154, 231));

  // Three rows show: the seventh code's cell was never made, nor its card.
  const std::string lastCard = cardOf("QROLD002");
  // Cells write their cards as they are made, so an item with no cell has no card file yet.
  EXPECT_EQ(page.collectionView->cell_for_item({0, 6}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(lastCard));
  for (int row = 0; row < 6; ++row) {
    const std::string qrid = kNewestFirst[row];
    const std::string card = cardOf(qrid);
    SCOPED_TRACE(qrid);
    ASSERT_TRUE(std::filesystem::exists(card));
    if (qrid == "QRAAAA01") continue;  // its card is D's too: D's cell drew last
    EXPECT_EQ(zbarRead(card), shareText(qrid));
  }
  // Both creation times are 10:00:05 and give one path. D's cell was made after A's and overwrote
  // the file, so it decodes as D.
  EXPECT_EQ(cardOf("QRAAAA01"), cardOf("QRDDDD04"));
  EXPECT_EQ(zbarRead(cardOf("QRAAAA01")), shareText("QRDDDD04"));
  // The card leaves out the selection strip and is white where the cell is clear.
  const ui::Image card = ui::Image::from_file(cardOf("QRCCCC03"));
  // The card has the cell's size in pixels at scale 1.
  ASSERT_EQ(card.pixel_width(), 154);
  ASSERT_EQ(card.pixel_height(), 231);
  EXPECT_GT(card.pixel(150, 2).r, 0.95);
  EXPECT_GT(card.pixel(2, 150).g, 0.95);

  // Scrolling the seventh item into view makes its cell, which writes the missing card.
  page.collectionView->scroll_to_item({0, 6}, false);
  driver_.advance(100);
  ASSERT_TRUE(std::filesystem::exists(lastCard));
  EXPECT_EQ(zbarRead(lastCard), shareText("QROLD002"));
}

TEST_F(QRRecords, SelectAllFollowsTheSelectionAndEditModeStartsEmpty) {
  auto& page = openRecords();
  tapItem(0);
  EXPECT_TRUE(selected().empty()) << "outside edit mode a tap opens the code";
  // The tap pushed the detail page; popping it without animation returns to the records before
  // edit mode is entered.
  ASSERT_NE(dynamic_cast<ZTDeviceQRCodeDetailViewController*>(nav_->top()), nullptr);
  nav_->pop(false);
  driver_.advance(100);

  enterEditMode();
  EXPECT_FALSE(page.bottomView->hidden());
  // Choosing six of the seven rows in mixed order leaves select-all off. selected() lists codes in
  // tap order: D, C, A, B, and so on.
  for (int row : {2, 0, 1, 3, 4, 5}) tapItem(row);
  EXPECT_FALSE(page.selectedAllButton->selected());
  tapItem(6);
  EXPECT_TRUE(page.selectedAllButton->selected());
  EXPECT_EQ(selected(), (std::vector<std::string>{"QRDDDD04", "QRCCCC03", "QRAAAA01", "QRBBBB02", "QRDEFAULT",
                                                  "QROLD001", "QROLD002"}));
  // Unselecting A removes it from the middle of the list and turns select-all off.
  tapItem(1);
  EXPECT_FALSE(page.selectedAllButton->selected());
  EXPECT_EQ(selected().size(), 6u);
  // Select all keeps the earlier ones in place and adds the rest.
  tapView(page.selectedAllButton.get());
  // With six already chosen, select all appends only the missing A, at the end.
  EXPECT_EQ(selected().back(), "QRAAAA01");
  EXPECT_TRUE(page.selectedAllButton->selected());
  // A second tap with everything chosen clears the whole selection.
  tapView(page.selectedAllButton.get());
  EXPECT_TRUE(selected().empty());

  // Leaving edit mode keeps a selection hidden; entering again starts empty.
  tapItem(3);
  tapView(page.editButton.get());
  EXPECT_TRUE(page.bottomView->hidden());
  EXPECT_EQ(selected().size(), 1u);
  enterEditMode();
  EXPECT_TRUE(selected().empty());
  // Entering edit mode again clears each bean's flag, not just the list, and a cell made
  // afterwards shows an empty check button.
  for (const auto& b : page.qrCodeArray) EXPECT_FALSE(b->isSelected) << *b->qrid;
  page.collectionView->scroll_to_item({0, 3}, false);
  driver_.advance(50);
  auto* cell = dynamic_cast<ZTQRCodeCollectionViewCell*>(page.collectionView->cell_for_item({0, 3}));
  ASSERT_NE(cell, nullptr);
  EXPECT_FALSE(cell->selectButton->hidden());
  EXPECT_FALSE(cell->selectButton->selected());

  // Nothing selected: share, export and delete only say so.
  for (auto* b : {page.shareButton.get(), page.exportButton.get(), page.deleteButton.get()}) {
    clearToasts();
    tapView(b);
    EXPECT_TRUE(showsTextContaining("您未选择任何项目！"));
    // An empty selection opens no confirm alert.
    EXPECT_TRUE(ui::AlertView::shown().empty());
  }
}

TEST_F(QRRecords, DeleteRevokesTheSelectionInOneRequestThenRemovesIt) {
  auto& page = openRecords();
  enterEditMode();
  tapItem(3);  // B
  tapItem(0);  // C
  const std::string cardB = cardOf("QRBBBB02"), cardC = cardOf("QRCCCC03");
  ASSERT_TRUE(std::filesystem::exists(cardB));

  // Each failing case must leave the list, the selection and the local image untouched. requests
  // is the running total of DeleteQRCode calls the service has seen.
  struct Case {
    std::string name;
    int network;
    std::string fault;
    std::string toast;
    size_t requests;
  } cases[] = {
      {"no network", platform::kNotReachable, "", "网络不可用，请检查网络设置", 0},
      {"refused", platform::kReachableViaWiFi,
       R"({"faults":[{"match":"DeleteQRCode","result":5,"description":"refused","times":1}]})", ZTCodeManager::httpApiErrorByCode(5), 1},
  };
  // With no network the request is never sent, so the count stays 0. The refusal fault applies
  // only once, so the count becomes 1 and the later confirmed delete succeeds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearToasts();
    platform::Reachability::set_fake_status(c.network);
    if (!c.fault.empty()) {
      ASSERT_TRUE(sim_->configure(c.fault));
    }
    tapView(page.deleteButton.get());
    ASSERT_FALSE(ui::AlertView::shown().empty());
    EXPECT_EQ(ui::AlertView::shown().back()->message(), "删除后二维码立即失效，确认删除？");
    ASSERT_TRUE(driver_.answer("是"));
    ASSERT_TRUE(pump([&] { return showsTextContaining(c.toast); }));
    EXPECT_EQ(deleteRequests(), c.requests);
    // The HUD shown during the request is gone after each failure.
    EXPECT_FALSE(ui::ProgressHud::visible());
    EXPECT_EQ(shown(), kNewestFirst);
    EXPECT_EQ(selected(), (std::vector<std::string>{"QRBBBB02", "QRCCCC03"}));
    EXPECT_TRUE(std::filesystem::exists(ZTQRCodeModel::qrImagePathWithQrid("QRBBBB02")));
  }

  // "否" does nothing.
  clearToasts();
  tapView(page.deleteButton.get());
  ASSERT_TRUE(driver_.answer("否"));
  driver_.advance(300);
  // Declining sends nothing, so the count stays at the refused case's one request.
  EXPECT_EQ(deleteRequests(), 1u);

  clearToasts();
  tapView(page.deleteButton.get());
  ASSERT_TRUE(driver_.answer("是"));
  ASSERT_TRUE(pump([&] { return showsTextContaining("二维码删除成功"); }));
  ASSERT_EQ(deleteRequests(), 2u);
  // Both qrids go in one request, joined by ';' in the order they were selected, B then C.
  EXPECT_EQ(lastCommand("DeleteQRCode")["qrid"].to_string(), "QRBBBB02;QRCCCC03");
  // Local removal follows: the five other codes keep their order, the selection and select-all
  // reset, and both images and both cards are deleted.
  EXPECT_EQ(shown(), (std::vector<std::string>{"QRAAAA01", "QRDDDD04", "QRDEFAULT", "QROLD001", "QROLD002"}));
  EXPECT_EQ(page.collectionView->number_of_items(0), 5);
  EXPECT_TRUE(selected().empty());
  EXPECT_FALSE(page.selectedAllButton->selected());
  for (const char* id : {"QRBBBB02", "QRCCCC03"}) {
    EXPECT_FALSE(std::filesystem::exists(ZTQRCodeModel::qrImagePathWithQrid(id))) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(cardB));
  EXPECT_FALSE(std::filesystem::exists(cardC));
  // The service no longer knows them; the others stay.
  const platform::Value qrcodes = sim_->state()["qrcodes"];
  ASSERT_TRUE(qrcodes.dict());
  EXPECT_EQ(qrcodes.dict()->count("QRBBBB02"), 0u);
  EXPECT_EQ(qrcodes.dict()->count("QRAAAA01"), 1u);
  // The local store keeps the five remaining records.
  EXPECT_EQ(codes_->queryAllQRCode().size(), 5u);
}

TEST_F(QRRecords, ExportAndShareUseTheCardsDrawingThoseNeverDrawn) {
  media::FakePhotoAlbum album;
  media::PhotoAlbum::install(&album);
  ui::FakeShareSheet sheet;
  ui::FakeComposers composers(true, true);
  auto& page = openRecords();
  enterEditMode();
  tapView(page.selectedAllButton.get());
  ASSERT_EQ(selected().size(), 7u);
  const std::string never = cardOf("QROLD002");
  ASSERT_FALSE(std::filesystem::exists(never));

  // Export draws any missing card first, so the never-drawn QROLD002 card is among the seven
  // saves.
  tapView(page.exportButton.get());
  EXPECT_EQ(ui::AlertView::shown().back()->message(), "确认导出二维码到相册？");
  ASSERT_TRUE(driver_.answer("是"));
  driver_.advance(200);
  // Every code's card, A's and D's being one file.
  ASSERT_EQ(album.saves().size(), 7u);
  EXPECT_TRUE(std::filesystem::exists(never));
  EXPECT_TRUE(showsTextContaining("正在导出"));
  EXPECT_FALSE(showsTextContaining("二维码导出成功"));
  // Each save is finished in turn, the last with an error. One failed save makes the outcome a
  // failure, and the result toast appears only after all seven have finished.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(album.saves()[i].image.pixel_width(), 154) << i;
    album.finish(i, i == 6 ? "album full" : "");
  }
  driver_.advance(300);
  EXPECT_TRUE(showsTextContaining("二维码导出失败"));
  EXPECT_FALSE(showsTextContaining("正在导出"));
  media::PhotoAlbum::install(nullptr);

  // Three codes by mail, in the order selected.
  tapView(page.selectedAllButton.get());
  // With all seven chosen, select all cleared them; these three taps pick QROLD002, C and B, in
  // that order.
  for (int row : {6, 0, 3}) tapItem(row);
  tapView(page.shareButton.get());
  ASSERT_EQ(sheet.presented().size(), 1u);
  using P = ui::SharePlatform;
  // A multi-code share offers only SMS and email and carries no single picture; choosing email
  // clears the share text.
  EXPECT_EQ(sheet.presented()[0].request.platforms, (std::vector<P>{P::sms, P::email}));
  EXPECT_TRUE(sheet.presented()[0].request.image.empty());
  EXPECT_TRUE(sheet.choose(P::email).text.empty());
  driver_.advance(500);
  ASSERT_EQ(composers.mails().size(), 1u);
  std::vector<std::string> names;
  // Each card is attached as JPEG under its own file name, in selection order.
  for (const auto& a : composers.mails()[0]->message().attachments) {
    names.push_back(a.file_name);
    EXPECT_EQ(a.mime_type, "image/jpeg");
  }
  std::vector<std::string> expected;
  for (const char* id : {"QROLD002", "QRCCCC03", "QRBBBB02"})
    expected.push_back(std::filesystem::path(cardOf(id)).filename().string());
  EXPECT_EQ(names, expected);
  composers.mails()[0]->finish(ui::MailComposeResult::cancelled);
  driver_.advance(500);
  // A cancelled mail is reported by a toast.
  EXPECT_TRUE(showsTextContaining("取消发送！"));

  // One code: six platforms with its card as the picture.
  tapView(page.selectedAllButton.get());
  tapView(page.selectedAllButton.get());
  // Of the two select-all taps above, the first filled the selection and the second emptied it, so
  // this tap leaves D as the only code chosen.
  tapItem(2);
  tapView(page.shareButton.get());
  ASSERT_EQ(sheet.presented().size(), 2u);
  EXPECT_EQ(sheet.presented()[1].request.platforms,
            (std::vector<P>{P::wechat_session, P::wechat_timeline, P::qq, P::weibo, P::sms, P::email}));
  // A single code's share carries its 154-pixel-wide card as the picture and sets the email title.
  EXPECT_EQ(sheet.presented()[1].request.image.pixel_width(), 154);
  EXPECT_EQ(sheet.presented()[1].email_title, "文件分享");
}

TEST_F(QRRecords, DetailExportsOverItselfAndARevokePopsOnlyWhenTheServiceAgrees) {
  media::FakePhotoAlbum album;
  media::PhotoAlbum::install(&album);
  auto& page = openRecords();
  // Outside edit mode, tapping row 3 (B) opens its detail page.
  tapItem(3);  // B
  auto* detail = dynamic_cast<ZTDeviceQRCodeDetailViewController*>(nav_->top());
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(nav_->bar_hidden());
  EXPECT_EQ(detail->header.titleLabel->text(), "二维码详情");
  EXPECT_EQ(detail->nameLabel->text(), "Gate");
  // The test screen is 568 points tall, and that height's metrics row gives a 250-point code.
  EXPECT_EQ(detail->qrCodeImageView->frame().size, (ui::Size{250, 250}));
  EXPECT_FALSE(detail->qrCodeImageView->image().empty());

  tapView(detail->exportButton.get());
  EXPECT_EQ(ui::AlertView::shown().back()->message(), "确认导出到相册？");
  ASSERT_TRUE(driver_.answer("是"));
  ASSERT_EQ(album.saves().size(), 1u);
  album.finish(0);
  driver_.advance(300);
  EXPECT_TRUE(showsTextContaining("二维码导出成功"));
  // Confirming export saves once and leaves the detail page on top.
  EXPECT_EQ(nav_->top(), detail);
  media::PhotoAlbum::install(nullptr);

  // Refused: the page and the code stay.
  clearToasts();
  // The fault refuses one DeleteQRCode; the second attempt below goes through.
  ASSERT_TRUE(sim_->configure(R"({"faults":[{"match":"DeleteQRCode","result":5,"description":"refused","times":1}]})"));
  tapView(detail->deleteButton.get());
  EXPECT_EQ(ui::AlertView::shown().back()->message(), "删除后二维码立即失效，确认删除？");
  ASSERT_TRUE(driver_.answer("是"));
  ASSERT_TRUE(pump([&] { return showsTextContaining(ZTCodeManager::httpApiErrorByCode(5)); }));
  driver_.advance(500);
  // After the refusal the page remains, and the records list still holds every code.
  EXPECT_EQ(nav_->top(), detail);
  EXPECT_EQ(shown(), kNewestFirst);

  const std::string card = cardOf("QRBBBB02");
  clearToasts();
  tapView(detail->deleteButton.get());
  ASSERT_TRUE(driver_.answer("是"));
  // Success pops back to the records, which by then lack B: six items and no card file.
  ASSERT_TRUE(pump([&] { return nav_->top() == &page; }));
  EXPECT_TRUE(showsTextContaining("二维码删除成功"));
  EXPECT_EQ(lastCommand("DeleteQRCode")["qrid"].to_string(), "QRBBBB02");
  const std::vector<std::string> left = shown();
  EXPECT_EQ(std::count(left.begin(), left.end(), "QRBBBB02"), 0);
  EXPECT_EQ(page.collectionView->number_of_items(0), 6);
  EXPECT_FALSE(std::filesystem::exists(card));
  driver_.advance(600);
  // The records page keeps the navigation bar hidden after the pop's animation.
  EXPECT_TRUE(nav_->bar_hidden());

  // The back button goes to the root of the stack.
  tapView(page.header.backButton.get());
  driver_.advance(600);
  // Only the root remains, and the navigation bar shows again there.
  EXPECT_EQ(nav_->view_controllers().size(), 1u);
  EXPECT_FALSE(nav_->bar_hidden());
}

TEST(QRCodeDetailLayout, TheCodesSideFollowsTheScreenHeight) {
  ui::Driver driver;
  pelora::testing::TempDir dir;
  platform::set_paths_root(dir.path());
  // Each case's top is half the screen height plus qrTop. The 812-point screen matches no table
  // row and uses the fallback values 300 and -130.
  struct Case {
    ui::Size screen;
    double side, top;
  } cases[] = {
      {{320, 480}, 250, 240 - 105}, {{320, 568}, 250, 284 - 105}, {{375, 667}, 300, 333.5 - 130},
      {{414, 736}, 320, 368 - 140}, {{375, 812}, 300, 406 - 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen.height);
    ui::Screen::configure(c.screen, 1);
    auto page = std::make_shared<ZTDeviceQRCodeDetailViewController>();
    page->qrCodeBean = std::make_shared<ZTQRCodeBean>();
    // The comma operator calls view() first, so the page loads and lays out its views before the
    // frame is read.
    const ui::Rect f = (page->view(), page->qrCodeImageView->frame());
    // x centres the code, for example (375 - 300) / 2 = 37.5 on the 375 by 812 screen.
    EXPECT_EQ(f, ui::Rect((c.screen.width - c.side) / 2, c.top, c.side, c.side));
    // The name row must end above the code's top, and the hint must end above the bottom bar.
    EXPECT_LT(page->nameLabel->frame().max_y(), f.y());
    EXPECT_LE(page->hintLabel->frame().max_y(), c.screen.height - kQRCodeBottomBarHeight);
  }
  // Puts the screen back to 320 by 568, so later tests in the same process see that size.
  ui::Screen::configure({320, 568}, 1);
}

}  // namespace
}  // namespace pelora::app
