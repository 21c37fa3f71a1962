// The share QR code store over a database and a Documents folder of the
// test's own: the newest-first listing and the user scope, the card files
// by creation second, removal, album export and the two composers.
#include "app/account/share/zt_qr_code_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/database/zt_user_scope.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "common/testing/test_support.h"
#include "platform/media/album/album.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/compose/composers.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/testing/driver.h"

namespace pelora::app {
namespace {

// Each test gets a fresh temporary directory as the paths root, a database inside it and a model
// over that database's store. The user the model reads comes from user_, so a test switches user
// just by assigning to it.
class QRCodeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is set first because folderPath and every picture and card path below it hang off this
    // root, so the model built afterwards writes only inside the test's directory.
    platform::set_paths_root(dir_.path());
    db_ = std::make_unique<ZTDatabase>(dir_.file("db/test.db"));
    dao_ = std::make_unique<ZTQRCodeDao>(*db_);
    // The lambda captures this, so the reader follows later changes to user_. An unassigned user_
    // stands for being signed out, which the listing test relies on.
    setUserIdReader([this] { return user_; });
    model_ = std::make_unique<ZTQRCodeModel>(dao_.get());
    // The folder is made here so the PNG written by save() and the cards written by card() have a
    // place to land.
    std::filesystem::create_directories(ZTQRCodeModel::folderPath());
  }
  void TearDown() override {
    // Alerts left open by a composer test are closed while the model still exists. Then the
    // reader, which captures this fixture, is cleared so nothing calls it after the fixture is
    // destroyed.
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    model_.reset();
    setUserIdReader(nullptr);
  }
  // A stored code with its QR picture, created at `date`.
  void save(const std::string& qrid, const std::string& date, bool picture = true) {
    ZTQRCodeBean b;
    b.serialNumber = "SN-" + qrid;
    b.qrid = qrid;
    b.fileName = qrid + ".png";
    b.deviceName = "dev " + qrid;
    b.creationDate = date;
    // ASSERT inside a void helper only returns from the helper; the test goes on, but it is
    // already marked failed.
    ASSERT_TRUE(dao_->insertQRCode(b));
    // Passing picture = false leaves a row with no QR picture, which is the case removeImageList
    // reports as false.
    if (picture) {
      ASSERT_TRUE(ui::Image::filled({30, 30}, ui::Color::black()).save_png(ZTQRCodeModel::qrImagePathWithQrid(qrid)));
    }
  }
  void card(const std::string& date, ui::Color c = ui::Color::white()) {
    // The card goes through the model, so the file lands at the name filePathWithDateString
    // derives from `date`.
    ASSERT_TRUE(model_->saveDetailQRCodeImage(ui::Image::filled({60, 90}, c), date));
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Gives the qrids in the model's own listing order.
    for (const auto& b : model_->listByDateOrder()) out.push_back(*b->qrid);
    return out;
  }
  // Picks records out of a fresh listing in the order of `qrids`, not the listing's order, and
  // skips ids that are not listed. This lets each test choose the attachment and removal order.
  ZTQRCodeBeanList beans(const std::vector<std::string>& qrids) {
    ZTQRCodeBeanList all = model_->listByDateOrder(), out;
    for (const auto& id : qrids)
      for (const auto& b : all)
        if (*b->qrid == id) out.push_back(b);
    return out;
  }
  // Derives the expected card name on its own, through the same date parser. An unparsable date
  // gives 0.0, which prints as "0.000000.jpg" and matches timestampFromDateString's 0.
  static std::string seconds(const std::string& date) {
    const auto d = ZTPublicUtil::getDateWithGregorianDateString(date);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f.jpg", d ? d->timeIntervalSince1970() : 0.0);
    return buf;
  }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::unique_ptr<ZTDatabase> db_;
  std::unique_ptr<ZTQRCodeDao> dao_;
  std::unique_ptr<ZTQRCodeModel> model_;
  std::string user_;
};

// Trace: DFLT is saved while signed out and still lists for ann, while BEN belongs to ben and does
// not. TIE1 and TIE2 share 10:00:07 and keep their insert order. BAD's "yesterday" parses to 0, so
// it sorts after every real time.
TEST_F(QRCodeModelTest, ListsNewestFirstWithTiesInStoredOrderAndTheSignedOutUsersCodes) {
  EXPECT_TRUE(listed().empty());
  save("DFLT", "2026-03-01 09:59:59");  // made while signed out
  user_ = "ann";
  save("A05", "2026-03-01 10:00:05");
  save("A01", "2026-03-01 10:00:01");
  save("A09", "2026-03-01 10:00:09");
  save("TIE1", "2026-03-01 10:00:07");
  save("TIE2", "2026-03-01 10:00:07");
  save("BAD", "yesterday");
  user_ = "ben";
  save("BEN", "2026-03-01 11:00:00");
  user_ = "ann";
  EXPECT_EQ(listed(), (std::vector<std::string>{"A09", "TIE1", "TIE2", "A05", "A01", "DFLT", "BAD"}));
}

TEST_F(QRCodeModelTest, CardsAreNamedByTheCreationSecondAndWrittenAsJpeg) {
  struct Case {
    std::string date;
    double seconds;  // 0: compared with the parsed local time
  } cases[] = {{"2026-03-01 10:00:05", -1}, {"not a date", 0}, {"2026-03-01 10:00", 0}, {"", 0}};
  // A case whose seconds is 0 must parse to 0 and name its card "0.000000.jpg". The -1 case must
  // parse to a real time and be named by the seconds the helper derives. "2026-03-01 10:00" lacks
  // the seconds field, so it is refused like plain text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    const double t = ZTQRCodeModel::timestampFromDateString(c.date);
    if (c.seconds == 0) {
      EXPECT_EQ(t, 0);
      EXPECT_EQ(std::filesystem::path(ZTQRCodeModel::filePathWithDateString(c.date)).filename(), "0.000000.jpg");
    } else {
      // A value above 1.7e9 seconds shows the parse did not fall back to 0.
      EXPECT_GT(t, 1.7e9);
      EXPECT_EQ(std::filesystem::path(ZTQRCodeModel::filePathWithDateString(c.date)).filename(), seconds(c.date));
    }
  }
  card("2026-03-01 10:00:05", ui::Color::red());
  const std::string path = ZTQRCodeModel::filePathWithDateString("2026-03-01 10:00:05");
  const std::string bytes = pelora::testing::read_file(path);
  ASSERT_GT(bytes.size(), 3u);
  // JPEG files begin with the 0xFF 0xD8 marker, so PNG data written under the .jpg name would fail
  // here.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xD8);
  const ui::Image back = ui::Image::from_file(path);
  // The red fill survives JPEG encoding closely enough for these loose bounds.
  EXPECT_GT(back.pixel(5, 5).r, 0.9);
  EXPECT_LT(back.pixel(5, 5).g, 0.1);
  // Written again in place, nothing left beside it.
  card("2026-03-01 10:00:05", ui::Color::blue());
  EXPECT_GT(ui::Image::from_file(path).pixel(5, 5).b, 0.9);
  size_t files = 0;
  // Exactly one regular file may remain, so the rewrite must replace the card and leave no second
  // or temporary file beside it.
  for (const auto& e : std::filesystem::directory_iterator(ZTQRCodeModel::folderPath())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(QRCodeModelTest, RemovalTakesPicturesRowsAndCardsNoLongerShared) {
  // KEEP and TWIN share the 10:00:07 card; GONE and NOPIC each have a card of their own.
  save("KEEP", "2026-03-01 10:00:07");
  save("TWIN", "2026-03-01 10:00:07");
  save("GONE", "2026-03-01 10:00:01");
  save("NOPIC", "2026-03-01 10:00:02", false);
  for (const char* d : {"2026-03-01 10:00:07", "2026-03-01 10:00:01", "2026-03-01 10:00:02"}) card(d);
  // An empty list removes nothing and still reports true.
  EXPECT_TRUE(model_->removeImageList({}));

  struct Case {
    std::vector<std::string> removed;
    bool result;
    std::vector<std::string> left;
    std::vector<std::string> cardsGone, cardsKept;
  } cases[] = {
      {{"TWIN", "GONE"}, true, {"KEEP", "NOPIC"}, {"2026-03-01 10:00:01"}, {"2026-03-01 10:00:07"}},
      {{"NOPIC", "KEEP"}, false, {}, {"2026-03-01 10:00:02", "2026-03-01 10:00:07"}, {}},
  };
  // The cases run in order on the same store. First, GONE's card goes while the 10:00:07 card
  // stays, because KEEP still uses it. Second, NOPIC has no QR picture, so the result is false,
  // yet its row and card are still removed, and with KEEP gone the shared card goes too.
  for (const Case& c : cases) {
    EXPECT_EQ(model_->removeImageList(beans(c.removed)), c.result);
    EXPECT_EQ(listed(), c.left);
    for (const auto& id : c.removed)
      EXPECT_FALSE(std::filesystem::exists(ZTQRCodeModel::qrImagePathWithQrid(id))) << id;
    for (const auto& d : c.cardsGone) EXPECT_FALSE(std::filesystem::exists(ZTQRCodeModel::filePathWithDateString(d))) << d;
    for (const auto& d : c.cardsKept) EXPECT_TRUE(std::filesystem::exists(ZTQRCodeModel::filePathWithDateString(d))) << d;
  }
}

TEST_F(QRCodeModelTest, ExportReportsOnceTheAlbumAnsweredForEveryCard) {
  save("A", "2026-03-01 10:00:01");
  save("B", "2026-03-01 10:00:02");
  save("C", "2026-03-01 10:00:03");  // no card
  card("2026-03-01 10:00:01");
  card("2026-03-01 10:00:02");
  // The fake records each save and answers only when finish is called, so the test can prove that
  // no report arrives early.
  media::FakePhotoAlbum album;
  media::PhotoAlbum::install(&album);
  struct Case {
    std::vector<std::string> codes;
    std::vector<std::string> errors;  // per album save
    bool ok;
  } cases[] = {
      {{}, {}, true},
      {{"A", "B"}, {"", ""}, true},
      {{"A", "B"}, {"", "disk full"}, false},
      {{"A", "C"}, {""}, false},
  };
  // C has no card, so {"A", "C"} makes only one album save and must report false. The empty list
  // makes no save and reports true with nothing to wait for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes.size());
    const size_t before = album.saves().size();
    int reports = 0;
    bool ok = false;
    // The return value is true in every case, even when the later report is false.
    EXPECT_TRUE(model_->exportImageList(beans(c.codes), [&](bool r) { ++reports, ok = r; }));
    driver_.advance(50);
    // There is one album save per code that has a card.
    ASSERT_EQ(album.saves().size() - before, c.errors.size());
    if (!c.errors.empty()) {
      EXPECT_EQ(reports, 0) << "reported before the album answered";
    }
    // An empty error answers success for that save; "disk full" answers failure, which turns the
    // whole report false.
    for (size_t i = 0; i < c.errors.size(); ++i) album.finish(before + i, c.errors[i]);
    driver_.advance(50);
    // Exactly one report per export, however many cards it held.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(ok, c.ok);
  }
  media::PhotoAlbum::install(nullptr);
}

TEST_F(QRCodeModelTest, MailAndMessageCarryTheCardsInSelectionOrder) {
  save("A", "2026-03-01 10:00:01");
  save("B", "2026-03-01 10:00:02");
  save("C", "2026-03-01 10:00:03");
  for (const char* d : {"2026-03-01 10:00:01", "2026-03-01 10:00:02", "2026-03-01 10:00:03"}) card(d, ui::Color::red());
  auto page = std::make_shared<ui::ViewController>();
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, page);
  window->make_key_and_visible();
  // The order C, A, B differs from both the creation order and the listing order, so matching
  // names proves the attachments follow the list passed in.
  const std::vector<std::string> order = {"C", "A", "B"};
  const std::vector<std::string> names = {seconds("2026-03-01 10:00:03"), seconds("2026-03-01 10:00:01"),
                                          seconds("2026-03-01 10:00:02")};
  {
    ui::FakeComposers composers(true, true);
    model_->shareImageList(beans(order), kQRCodeSharePlatformMail, *page);
    driver_.advance(500);
    ASSERT_EQ(composers.mails().size(), 1u);
    const auto& mail = composers.mails()[0]->message();
    EXPECT_EQ(mail.subject, "文件分享");
    std::vector<std::string> got;
    for (const auto& a : mail.attachments) {
      got.push_back(a.file_name);
      EXPECT_EQ(a.mime_type, "image/jpeg");
      // Mail carries each card file unchanged: the attachment's byte count equals the file's size.
      EXPECT_EQ(a.data.size(),
                std::filesystem::file_size(ZTQRCodeModel::folderPath() + "/" + a.file_name));
    }
    EXPECT_EQ(got, names);
    // Finishing as sent shows a toast and dismisses the composer, leaving nothing presented on the
    // page.
    composers.mails()[0]->finish(ui::MailComposeResult::sent);
    driver_.advance(500);
    EXPECT_TRUE(driver_.shows_text("发送成功！"));
    EXPECT_EQ(page->presented(), nullptr);

    model_->shareImageList(beans(order), kQRCodeSharePlatformMessage, *page);
    driver_.advance(500);
    ASSERT_EQ(composers.messages().size(), 1u);
    got.clear();
    for (const auto& a : composers.messages()[0]->attachments()) {
      got.push_back(a.file_name);
      EXPECT_EQ(a.type_identifier, "image/jpg");
      // Encoded again at the lowest quality.
      EXPECT_LT(a.data.size(), std::filesystem::file_size(ZTQRCodeModel::folderPath() + "/" + a.file_name));
      // The smaller data must still decode to a picture.
      EXPECT_FALSE(ui::Image::from_data(a.data).empty());
    }
    EXPECT_EQ(got, names);
    // The cancel is followed by advancing time so the message composer closes before the next
    // block starts.
    composers.messages()[0]->cancel();
    driver_.advance(500);
  }
  {
    // Built with false, false, no composer opens. Each request shows an alert instead, in call
    // order, mail's first.
    ui::FakeComposers composers(false, false);
    model_->shareImageList(beans(order), kQRCodeSharePlatformMail, *page);
    model_->shareImageList(beans(order), kQRCodeSharePlatformMessage, *page);
    driver_.advance(300);
    EXPECT_TRUE(composers.mails().empty());
    EXPECT_TRUE(composers.messages().empty());
    std::vector<std::string> messages;
    for (const auto& a : ui::AlertView::shown()) messages.push_back(a->message());
    EXPECT_EQ(messages, (std::vector<std::string>{"用户没有设置邮件账户", "设备不支持短信功能"}));
  }
  // Detaching the page and hiding the window keeps this test's views from lingering on screen.
  ui::set_root_view_controller(*window, nullptr);
  window->set_hidden(true);
}

}  // namespace
}  // namespace pelora::app
