// The files page driven like a user over a "Save" folder of snapshots and
// recordings written by the live page's writers: day sections and their
// "today" mark, thumbnails made once, selection across tabs, deletion,
// sharing, export and the viewers' requests.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/playback/files/testing/files_fixture.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/media/album/album.h"
#include "platform/runtime/files/file_attributes.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using filestest::localTime;

// Each test gets a fresh temporary folder as the paths root, a 320 by 568 screen at scale 1, and
// the files and shell scenes registered; save_ and thumb_ hold the Save and Thumb folder paths
// that the fixture writers fill.
class FilesPage : public ::testing::Test {
 protected:
  FilesPage() {
    // The root is set before save_ and thumb_ are read below, so both folder paths are taken under
    // this test's temporary folder.
    platform::set_paths_root(dir_.path());
    ui::Screen::configure({320, 568}, 1);
    registerFilesScenes();
    registerShellScenes();
    save_ = filestest::saveFolder();
    thumb_ = filestest::thumbFolder();
    window_ = std::make_shared<ui::Window>();
  }
  // Any alert still open is dismissed with its first button, and the window drops its root. The
  // scene registry and the creation-date overrides are cleared so nothing carries into the next
  // test.
  ~FilesPage() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    ui::SceneRegistry::clear();
    platform::clear_creation_date_overrides();
  }

  // Opens the section as the side menu does and waits for its files.
  ZTFilesManagerViewController& open() {
    // The page is reached the way the side menu reaches it, through the navigation scene, and it
    // is that controller's first view controller; every call builds a new page, so a second open
    // in one test reads the folder again.
    nav_ = std::dynamic_pointer_cast<ui::NavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("FilesManagerNavigationController"));
    EXPECT_NE(nav_, nullptr);
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    page_ = dynamic_cast<ZTFilesManagerViewController*>(nav_->view_controllers().front().get());
    waitLoaded();
    return *page_;
  }
  void waitLoaded() {
    // Each poll moves the driver clock 20 ms so the page's loading work can run, until loaded()
    // reports that the load has come back.
    EXPECT_TRUE(pelora::testing::wait_until([&] {
      driver_.advance(20);
      return page_->loaded();
    }));
    driver_.advance(600);  // the loading indicator fades out
  }
  // After the tap, 400 ms pass so selection, toggles and their animations settle; the ASSERT
  // leaves only this helper when v is null.
  void tap(ui::View* v) {
    ASSERT_NE(v, nullptr);
    driver_.tap(v);
    driver_.advance(400);
  }
  // Taps the item of a grid (scrolled into view first).
  void tapItem(ui::CollectionView& cv, ui::IndexPath ip) {
    // The grid is scrolled without animation so that cell_for_item returns a laid-out cell for an
    // item that may lie off screen.
    cv.scroll_to_item(ip, false);
    driver_.advance(50);
    tap(cv.cell_for_item(ip));
  }
  // Builds one string per section of the time grid: the day label, plus a space and the mark text
  // when the mark is shown, e.g. "2016/03/05 今天"; a section with no header view is skipped.
  std::vector<std::string> headers() {
    std::vector<std::string> out;
    for (int s = 0; s < page_->timeColloectionView->number_of_sections(); ++s) {
      auto* h = dynamic_cast<ZTCollectionHeaderReusableView*>(
          page_->timeColloectionView->supplementary_for(ui::SupplementaryKind::Header, s));
      if (!h) continue;
      out.push_back(h->timeLabel->text_content() + (h->todayLabel->hidden() ? "" : " " + h->todayLabel->text_content()));
    }
    return out;
  }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::NavigationController> nav_;
  ZTFilesManagerViewController* page_ = nullptr;
  std::string save_, thumb_;
};

// A local time `days` and `months` from the clock's present day.
double dayFromNow(int64_t now_ms, int months, int days, int hour) {
  const std::time_t now = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mon += months;
  tm.tm_mday += days;
  tm.tm_hour = hour;
  tm.tm_min = tm.tm_sec = 0;
  // A value of -1 lets mktime decide daylight saving for the new date rather than keeping the
  // present one.
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

// Formats a moment as the local "yyyy/MM/dd" text that the headers show, e.g. 2016/03/05; ten
// characters fit in the 16-byte buffer.
std::string dayText(double t) {
  const std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
  return buf;
}

// Day D is two days after the clock's start, so moving the clock to any hour of D is always a
// forward step. The files are at 01:00 of D, noon of D - 1 and noon a month before D.
TEST_F(FilesPage, TodayMarksOnlyTodaysSectionByTheFourHourRule) {
  const int64_t start = driver_.clock().wall_ms();
  // Files of day D, D - 1 and a month before, seen at 02:00 and 15:00 of D.
  const double today = dayFromNow(start, 0, 2, 1), yesterday = dayFromNow(start, 0, 1, 12),
               month = dayFromNow(start, -1, 2, 12);
  ASSERT_TRUE(filestest::writeSnapshot("today.jpg", today));
  ASSERT_TRUE(filestest::writeSnapshot("yesterday.jpg", yesterday));
  ASSERT_TRUE(filestest::writeSnapshot("month.jpg", month));
  struct Case {
    const char* name;
    int hour;
    std::vector<std::string> headers;
  } cases[] = {
      {"two in the morning", 2, {dayText(today), dayText(yesterday) + " 今天", dayText(month)}},
      {"afternoon", 15, {dayText(today) + " 今天", dayText(yesterday), dayText(month)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock advances by the gap to the case's hour of D. The cases run in rising hour order,
    // so the step stays positive.
    driver_.clock().advance(static_cast<int64_t>(dayFromNow(start, 0, 2, c.hour)) * 1000 - driver_.clock().wall_ms());
    open();
    EXPECT_EQ(headers(), c.headers);
    // The by-time empty label hides because files exist; the recordings label shows because only
    // snapshots were written.
    EXPECT_TRUE(page_->labelByTime->hidden());
    EXPECT_FALSE(page_->labelByVideo->hidden()) << "no recordings";
  }
}

// Thumbnails go to Thumb under the file's base name with ".jpg", e.g. "2016-03-05
// 10-11-13-000.mp4" gives "2016-03-05 10-11-13-000.jpg".
TEST_F(FilesPage, ThumbnailsAreMadeOnceAndShownInTheCells) {
  ASSERT_TRUE(filestest::writeSnapshot("2016-03-05-10-11-12-345.jpg", localTime(2016, 3, 5, 10, 11, 12)));
  ASSERT_TRUE(filestest::writeRecording("2016-03-05 10-11-13-000.mp4", localTime(2016, 3, 5, 10, 11, 13)));
  open();
  const std::string picThumb = thumb_ + "/2016-03-05-10-11-12-345.jpg", videoThumb = thumb_ + "/2016-03-05 10-11-13-000.jpg";
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    driver_.advance(20);
    return std::filesystem::exists(picThumb) && std::filesystem::exists(videoThumb);
  }));
  driver_.advance(200);
  EXPECT_EQ(ui::Image::from_file(videoThumb).pixel_width(), 320) << "the recording's first picture";
  // Item 0 of the newest-first time grid is the recording, one second newer than the snapshot, so
  // its play mark shows.
  auto* cell = dynamic_cast<ZTFileMangerCollectionViewCell*>(page_->timeColloectionView->cell_for_item({0, 0}));
  ASSERT_NE(cell, nullptr);
  EXPECT_FALSE(cell->playImageView->hidden());
  EXPECT_FALSE(cell->pictureImageView->image().empty());
  EXPECT_EQ(cell->timeLabel->text_content(), "2016/03/05");
  // The video thumbnail's write time is kept so that the next visit can prove it was reused and
  // not made again.
  const auto written = std::filesystem::last_write_time(videoThumb);
  // The next visit shows the files kept in Thumb.
  open();
  driver_.advance(500);
  EXPECT_EQ(std::filesystem::last_write_time(videoThumb), written);
}

// Three snapshots at 10:00:00 to 10:00:02 and two recordings at 11:00:00 and 11:00:01 all fall on
// one day.
TEST_F(FilesPage, SelectingAcrossTabsAndDeleting) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(filestest::writeSnapshot("s" + std::to_string(i) + ".jpg", localTime(2016, 3, 5, 10, 0, i)));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(filestest::writeRecording("r" + std::to_string(i) + ".mp4", localTime(2016, 3, 5, 11, 0, i)));
  ZTFilesManagerViewController& page = open();
  tap(page.editButton.get());
  EXPECT_TRUE(page.isEdit);
  EXPECT_FALSE(page.bottomView->hidden());
  // By type, snapshots tab: two snapshots.
  tap(page.sequenceStyleButton.get());
  tap(page.cameraButton.get());
  EXPECT_EQ(page.fileStyle, kFileStylePictures);
  // The snapshots grid is newest first, so item 0 is s2 and item 2 is s0.
  tapItem(*page.cameraColloectionView, {0, 0});  // s2
  tapItem(*page.cameraColloectionView, {0, 2});  // s0
  ASSERT_EQ(page.fileSelectedArray.size(), 2u);
  // Recordings tab, select all: every recording joins the two snapshots.
  tap(page.playBackButton.get());
  EXPECT_EQ(page.fileStyle, kFileStyleVideos);
  // Select all on the recordings tab adds both recordings after the two snapshots. r1, the newer
  // one, comes first, at index 2.
  tap(page.bottomSelectedAllButton.get());
  ASSERT_EQ(page.fileSelectedArray.size(), 4u);
  EXPECT_EQ(page.fileSelectedArray[2]->fileName, "r1.mp4");
  // Make thumbnails exist, to see them go with their files.
  for (const auto& b : page.fileSelectedArray) std::ofstream(b->thumbPath) << "t";
  tap(page.bottomDeleteButton.get());
  ASSERT_TRUE(driver_.answer("是"));
  // The removal ends with a reload of the folder, so the test waits for loaded() again.
  waitLoaded();
  EXPECT_TRUE(driver_.shows_text("删除文件成功！"));
  for (const char* gone : {"s2.jpg", "s0.jpg", "r0.mp4", "r1.mp4"}) {
    EXPECT_FALSE(std::filesystem::exists(save_ + "/" + gone)) << gone;
    // Every name here has two characters before its extension, so the first two characters plus
    // ".jpg" give the thumbnail name, e.g. "r0.mp4" gives "r0.jpg".
    EXPECT_FALSE(std::filesystem::exists(thumb_ + "/" + std::string(gone).substr(0, 2) + ".jpg")) << gone;
  }
  EXPECT_TRUE(page.fileSelectedArray.empty());
  EXPECT_FALSE(page.bottomSelectedAllButton->selected());
  // Only s1 survives, so the recordings grid is empty, the snapshots and time grids hold one item
  // each, and the empty-recordings label shows.
  EXPECT_EQ(page.playBackColloectionView->number_of_items(0), 0);
  EXPECT_EQ(page.cameraColloectionView->number_of_items(0), 1);
  EXPECT_EQ(page.timeColloectionView->number_of_items(0), 1);
  EXPECT_FALSE(page.labelByVideo->hidden());
  // Select all again, twice: every mark set, then every mark cleared.
  tap(page.cameraButton.get());
  // Select all toggles: the first tap marks s1, the second clears both the list and the file's
  // isSelected mark.
  tap(page.bottomSelectedAllButton.get());
  EXPECT_EQ(page.fileSelectedArray.size(), 1u);
  tap(page.bottomSelectedAllButton.get());
  EXPECT_TRUE(page.fileSelectedArray.empty());
  EXPECT_FALSE(page.fileByPictureArray[0]->isSelected);
}

TEST_F(FilesPage, ByTypeOnTheSnapshotsPageSelectAllTakesOnlyTheSnapshots) {
  // Over an empty folder, all three empty labels show and the time grid has no sections.
  ZTFilesManagerViewController& empty = open();
  EXPECT_FALSE(empty.labelByTime->hidden());
  EXPECT_FALSE(empty.labelByVideo->hidden());
  EXPECT_FALSE(empty.labelByPicture->hidden());
  EXPECT_EQ(empty.timeColloectionView->number_of_sections(), 0);

  ASSERT_TRUE(filestest::writeSnapshot("s.jpg", localTime(2016, 3, 5, 10, 0, 0)));
  ASSERT_TRUE(filestest::writeRecording("r.mp4", localTime(2016, 3, 5, 10, 0, 1)));
  ZTFilesManagerViewController& page = open();
  // The tab pages are swiped to the snapshots while the by-time view shows.
  page.scrollView->set_content_offset({page.scrollView->bounds().width(), 0});
  driver_.advance(100);
  tap(page.editButton.get());
  tap(page.sequenceStyleButton.get());
  EXPECT_TRUE(page.isSequenceByStyle);
  EXPECT_EQ(page.fileStyle, kFileStylePictures);
  EXPECT_TRUE(page.cameraButton->selected());
  tap(page.bottomSelectedAllButton.get());
  ASSERT_EQ(page.fileSelectedArray.size(), 1u);
  EXPECT_EQ(page.fileSelectedArray[0]->fileName, "s.jpg");
  // Back to the by-time view: select all there takes both kinds.
  tap(page.bottomSelectedAllButton.get());
  tap(page.styleButton.get());
  EXPECT_EQ(page.fileStyle, kFileStyleByTime);
  tap(page.bottomSelectedAllButton.get());
  EXPECT_EQ(page.fileSelectedArray.size(), 2u);
}

TEST_F(FilesPage, ARemovalThatFailsReadsTheFolderAgain) {
  ASSERT_TRUE(filestest::writeSnapshot("keep.jpg", localTime(2016, 3, 5, 10, 0, 0)));
  ASSERT_TRUE(filestest::writeSnapshot("gone.jpg", localTime(2016, 3, 5, 10, 0, 1)));
  ZTFilesManagerViewController& page = open();
  // Another program took the file away; the viewer asks to delete it.
  std::filesystem::remove(save_ + "/gone.jpg");
  ASSERT_TRUE(filestest::writeSnapshot("new.jpg", localTime(2016, 3, 5, 10, 0, 2)));
  platform::NotificationCenter::default_center().post(kNotificationDeleteFile, {},
                                                      {{kFileBeanKey, page.fileByPictureArray[0]}});
  driver_.advance(400);
  EXPECT_TRUE(driver_.shows_text("删除文件失败！"));
  std::vector<std::string> shown;
  for (const auto& b : page.fileByPictureArray) shown.push_back(b->fileName);
  EXPECT_EQ(shown, (std::vector<std::string>{"new.jpg", "keep.jpg"}));
  EXPECT_EQ(page.timeColloectionView->number_of_items(0), 2);
}

TEST_F(FilesPage, ShareOffersPlatformsBySelection) {
  ASSERT_TRUE(filestest::writeSnapshot("2016-03-05-10-11-12-345.jpg", localTime(2016, 3, 5, 10, 11, 12)));
  ASSERT_TRUE(filestest::writeSnapshot("2016-03-05-10-11-14-000.jpg", localTime(2016, 3, 5, 10, 11, 14)));
  ASSERT_TRUE(filestest::writeRecording("2016-03-05 10-11-15-000.mp4", localTime(2016, 3, 5, 10, 11, 15)));
  // The fake sheet records each share request presented; the fake composers record the mails that
  // are composed.
  ui::FakeShareSheet sheet;
  ui::FakeComposers composers(true, false);
  ZTFilesManagerViewController& page = open();
  // Outside edit mode this tap changes nothing; in edit mode with nothing selected, only the "none
  // chosen" toast appears and no sheet is presented.
  tap(page.bottomShareButton.get());  // hidden outside edit mode
  tap(page.editButton.get());
  tap(page.bottomShareButton.get());
  EXPECT_TRUE(driver_.shows_text("您未选择任何项目！"));
  EXPECT_TRUE(sheet.presented().empty());
  using P = ui::SharePlatform;
  struct Case {
    // Newest first: item 0 is the 10:11:15 recording, item 1 the 10:11:14 snapshot, item 2 the
    // 10:11:12 snapshot.
    std::vector<int> items;  // of the time grid, newest first: recording, snapshot, snapshot
    std::vector<P> platforms;
    bool picture;
  } cases[] = {
      {{1}, {P::wechat_session, P::wechat_timeline, P::qq, P::weibo, P::sms, P::email}, true},
      {{1, 2}, {P::sms, P::email}, false},
      {{1, 0}, {P::email}, false},
  };
  for (const Case& c : cases) {
    // The earlier case's marks and list are cleared directly, and refreshView redraws the grid, so
    // each case selects only its own items.
    for (const auto& b : page.fileSelectedArray) b->isSelected = false;
    page.fileSelectedArray.clear();
    page.refreshView();
    for (int i : c.items) tapItem(*page.timeColloectionView, {0, i});
    tap(page.bottomShareButton.get());
    ASSERT_FALSE(sheet.presented().empty());
    EXPECT_EQ(sheet.presented().back().request.platforms, c.platforms);
    EXPECT_EQ(!sheet.presented().back().request.image.empty(), c.picture);
  }
  // E-mail from the last sheet: one mail with every selected file.
  const ui::ShareRequest after = sheet.choose(P::email);
  EXPECT_TRUE(after.text.empty());
  driver_.advance(500);
  ASSERT_EQ(composers.mails().size(), 1u);
  std::vector<std::string> attached;
  for (const auto& a : composers.mails()[0]->message().attachments) attached.push_back(a.file_name + " " + a.mime_type);
  EXPECT_EQ(attached, (std::vector<std::string>{"20160305101114.jpg image/jpeg", "20160305101115.mp4 video/mp4"}));
}

TEST_F(FilesPage, ExportWaitsForTheAlbumThenToasts) {
  ASSERT_TRUE(filestest::writeSnapshot("a.jpg", localTime(2016, 3, 5, 10, 0, 0)));
  ASSERT_TRUE(filestest::writeRecording("b.mp4", localTime(2016, 3, 5, 10, 0, 1)));
  // The fake album records every save and completes one only when finish is called with its index.
  media::FakePhotoAlbum album;
  media::PhotoAlbum::install(&album);
  ZTFilesManagerViewController& page = open();
  tap(page.editButton.get());
  tap(page.bottomSelectedAllButton.get());
  tap(page.bottomExportButton.get());
  ASSERT_TRUE(driver_.answer("是"));
  driver_.advance(400);
  // Both saves are requested at once, but the result toast waits until every save has finished.
  ASSERT_EQ(album.saves().size(), 2u);
  EXPECT_FALSE(driver_.shows_text("导出文件成功！"));
  EXPECT_TRUE(driver_.shows_text("正在导出")) << "the indicator stays";
  album.finish(0);
  // One failed save of the two makes the whole export report failure and removes the indicator.
  album.finish(1, "no room");
  driver_.advance(400);
  EXPECT_TRUE(driver_.shows_text("导出文件失败！"));
  EXPECT_FALSE(driver_.shows_text("正在导出"));
  // A viewer's export of one file.
  platform::NotificationCenter::default_center().post(kNotificationExportFile, {},
                                                      {{kFileBeanKey, page.fileByPictureArray[0]}});
  ASSERT_EQ(album.saves().size(), 3u);
  album.finish(2);
  driver_.advance(400);
  EXPECT_TRUE(driver_.shows_text("导出文件成功！"));
  media::PhotoAlbum::install(nullptr);
}

TEST_F(FilesPage, AViewersShareOfASnapshotAsksMailOrMessage) {
  ASSERT_TRUE(filestest::writeSnapshot("a.jpg", localTime(2016, 3, 5, 10, 0, 0)));
  ASSERT_TRUE(filestest::writeSnapshot("b.jpg", localTime(2016, 3, 5, 10, 0, 1)));
  ui::FakeComposers composers(true, false);
  ZTFilesManagerViewController& page = open();
  // Index 0 is b.jpg, the newer snapshot, so a.jpg is marked here beforehand and b.jpg is the file
  // the viewer shares.
  page.fileByPictureArray[1]->isSelected = true;
  page.fileSelectedArray = {page.fileByPictureArray[1]};
  platform::NotificationCenter::default_center().post(kNotificationShareFile, {},
                                                      {{kFileBeanKey, page.fileByPictureArray[0]}});
  driver_.advance(300);
  EXPECT_FALSE(page.fileByPictureArray[1]->isSelected) << "the earlier mark goes";
  // The share replaces the earlier selection with the one requested file.
  ASSERT_EQ(page.fileSelectedArray.size(), 1u);
  auto shown = ui::AlertView::shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back()->title(), "请选择分享类型");
  ASSERT_TRUE(driver_.answer("邮件"));
  driver_.advance(500);
  ASSERT_EQ(composers.mails().size(), 1u);
  ASSERT_EQ(composers.mails()[0]->message().attachments.size(), 1u);
  // The attachment name is the file name with ".jpg" appended, as the mail shows.
  EXPECT_EQ(composers.mails()[0]->message().attachments[0].file_name, "b.jpg.jpg");
}

}  // namespace
}  // namespace pelora::app
