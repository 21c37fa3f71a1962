// The local files model over a real "Save" folder: which entries count, the
// newest-first order by creation date, the day and type groups, removal with
// thumbnails, the album hand-over and the mail and message paths.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sanitizers.h"

#if defined(PELORA_BUILT_WITH_ASAN)
// The sanitizer runtime's allocation hooks (GCC ships the runtime without
// its interface headers).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include "app/playback/files/testing/files_fixture.h"
#include "app/playback/files/zt_files_manager_model.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/media/album/album.h"
#include "platform/runtime/files/file_attributes.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using filestest::localTime;

// Each test gets its own temporary root for the platform paths and a 320 by 568 screen at scale 1.
// The destructor drops the creation-date overrides and the calendar choice, so they never reach
// the next test.
class FilesModel : public ::testing::Test {
 protected:
  FilesModel() {
    // The root is set before the folders are read, so Save and Thumb lie inside this test's
    // temporary folder.
    platform::set_paths_root(dir_.path());
    ui::Screen::configure({320, 568}, 1);
    save_ = filestest::saveFolder();
    thumb_ = filestest::thumbFolder();
  }
  ~FilesModel() override {
    platform::clear_creation_date_overrides();
    platform::set_current_calendar_id("");
  }
  // Creates any sub-folder in the name first. It then writes the bytes (one byte by default) and
  // overrides the creation date, so the order follows `created` and not the clock.
  void touch(const std::string& name, double created, const std::string& bytes = "x") {
    std::filesystem::create_directories(std::filesystem::path(save_ + "/" + name).parent_path());
    std::ofstream(save_ + "/" + name) << bytes;
    platform::set_creation_date_override(save_ + "/" + name, created);
  }
  static std::vector<std::string> names(const ZTFileBeanList& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b->fileName);
    return out;
  }

  // Declared first, so the temporary folder is destroyed after the driver and the path strings.
  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::string save_, thumb_;
};

// Times are local. day5 is 10:00 on 2016-03-05 and day4 is 23:00 on 2016-03-04, so older.mp4 at
// day4 - 60 is 22:59 on the 4th and sub/d.jpg at day5 - 60 is 09:59 on the 5th.
TEST_F(FilesModel, ListsSnapshotsAndRecordingsNewestFirstInDayGroups) {
  const double day5 = localTime(2016, 3, 5, 10, 0, 0), day4 = localTime(2016, 3, 4, 23, 0, 0);
  touch("x1.jpg", day5 + 5);
  touch("x2.mp4", day5 + 1);
  touch("x3.jpg", day5 + 9);
  touch("same-b.jpg", day4);
  touch("same-a.jpg", day4);  // the same second: listing order, by name
  touch("older.mp4", day4 - 60);
  touch("a.JPG", day5 + 20);  // not ".jpg"
  touch("b.avi", day5 + 20);
  // Even with a listed extension a folder is not a file, so c.mp4 stays out.
  std::filesystem::create_directories(save_ + "/c.mp4");  // a folder
  touch("sub/d.jpg", day5 - 60);

  ZTFilesManagerModel model;
  // Newest first: x3 (+9), x1 (+5), x2 (+1), d (-60), then the tie at day4 read by name, then
  // older.mp4. The upper-case JPG, the avi and the folder are absent.
  EXPECT_EQ(names(model.fileList()),
            (std::vector<std::string>{"x3.jpg", "x1.jpg", "x2.mp4", "sub/d.jpg", "same-a.jpg", "same-b.jpg", "older.mp4"}));
  const ZTFileBeanPtr& d = model.fileList()[3];
  EXPECT_EQ(d->path, save_ + "/sub/d.jpg");
  // The thumbnail keeps only the last name, without the sub-folder.
  EXPECT_EQ(d->thumbPath, thumb_ + "/d.jpg");
  EXPECT_FALSE(d->isVideo);
  // One byte, the default text that touch writes.
  EXPECT_EQ(d->size, 1);
  EXPECT_TRUE(model.fileList()[2]->isVideo);

  // The first four files fall on the 5th, and the other three on the 4th.
  const ZTDateOrderList days = model.fileListByDateOrder();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0]->date, "2016/03/05");
  EXPECT_EQ(names(days[0]->list), (std::vector<std::string>{"x3.jpg", "x1.jpg", "x2.mp4", "sub/d.jpg"}));
  EXPECT_EQ(days[1]->date, "2016/03/04");
  const auto types = model.fileListByTypeOrder();
  EXPECT_EQ(names(types->videoList), (std::vector<std::string>{"x2.mp4", "older.mp4"}));
  // Five pictures: x3, x1, d, same-a and same-b.
  EXPECT_EQ(types->pictureList.size(), 5u);
  // One bean in every list: a mark shows everywhere.
  EXPECT_EQ(days[0]->list[2], types->videoList[0]);
  // Until a regroup the getters answer the last grouping.
  EXPECT_EQ(model.fileListByTypeOrder(), types);
}

// The same moment gives a different day text in each calendar: 2016 + 543 = 2559 in the Buddhist
// calendar, and year 28 of the era in the Japanese one.
TEST_F(FilesModel, DayTextsFollowTheDeviceCalendarAndReadBackAsGregorian) {
  struct Case {
    const char* calendar;
    const char* day;
  } cases[] = {{"gregorian", "2016/03/05"}, {"buddhist", "2559/03/05"}, {"japanese", "0028/03/05"}};
  touch("s.jpg", localTime(2016, 3, 5, 10, 11, 12));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calendar);
    // Set before each model is built, because the scan computes the day text.
    platform::set_current_calendar_id(c.calendar);
    ZTFilesManagerModel model;
    ASSERT_EQ(model.fileList().size(), 1u);
    EXPECT_EQ(model.fileList()[0]->creationDate, c.day);
    // The Gregorian day comes from the moment itself: a day text of the
    // Japanese calendar has lost its era.
    EXPECT_EQ(gregorianDayText(model.fileList()[0]->creationTimestamp), "2016/03/05");
  }
}

// An empty Save yields no days and two empty type lists, never a null grouping.
TEST_F(FilesModel, AnEmptyFolderGivesEmptyLists) {
  ZTFilesManagerModel model;
  EXPECT_TRUE(model.fileList().empty());
  EXPECT_TRUE(model.fileListByDateOrder().empty());
  EXPECT_TRUE(model.fileListByTypeOrder()->videoList.empty());
  EXPECT_TRUE(model.fileListByTypeOrder()->pictureList.empty());
}

// Newest first gives c (300), b (200), a (100). b.mp4 disappears before the removal, so the call
// reports false while the beans still leave every list.
TEST_F(FilesModel, RemovalDropsEveryBeanAndReportsAFileThatWasAlreadyGone) {
  touch("a.jpg", 100);
  touch("b.mp4", 200);
  touch("c.jpg", 300);
  std::ofstream(thumb_ + "/a.jpg") << "thumb";
  std::ofstream(thumb_ + "/b.jpg") << "thumb";
  ZTFilesManagerModel model;
  ASSERT_EQ(model.fileList().size(), 3u);
  // Index 2 is a.jpg and index 1 is b.mp4, as the comment beside the list says.
  const ZTFileBeanList two = {model.fileList()[2], model.fileList()[1]};  // a.jpg, b.mp4
  std::filesystem::remove(save_ + "/b.mp4");
  EXPECT_FALSE(model.removeFileList(two));
  EXPECT_FALSE(std::filesystem::exists(save_ + "/a.jpg"));
  EXPECT_FALSE(std::filesystem::exists(thumb_ + "/a.jpg"));
  // A video's thumbnail is a .jpg of the same name, and it is removed even though the video was
  // already gone.
  EXPECT_FALSE(std::filesystem::exists(thumb_ + "/b.jpg"));
  EXPECT_EQ(names(model.fileList()), std::vector<std::string>{"c.jpg"});
  EXPECT_EQ(model.fileListByDateOrder().size(), 1u);
  EXPECT_TRUE(model.fileListByTypeOrder()->videoList.empty());
  // The last file is removed with success. An empty list removes nothing and counts as full
  // success, and the day groups end empty.
  EXPECT_TRUE(model.removeFileList({model.fileList()[0]}));
  EXPECT_TRUE(model.removeFileList({}));
  EXPECT_TRUE(model.fileListByDateOrder().empty());
}

// The report waits for both album answers and gives false when either failed.
TEST_F(FilesModel, ExportReportsOnceEveryAlbumSaveHasAnswered) {
  ASSERT_TRUE(filestest::writeSnapshot("p.jpg", 100));
  touch("v.mp4", 200);
  media::FakePhotoAlbum album;
  // The fake album records each save and answers only when the test calls finish. It is removed
  // again at the end.
  media::PhotoAlbum::install(&album);
  ZTFilesManagerModel model;
  struct Case {
    const char* pictureError;
    bool ok;
  } cases[] = {{"", true}, {"disk full", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pictureError);
    const size_t first = album.saves().size();
    std::vector<bool> reports;
    EXPECT_TRUE(model.exportFileList(model.fileList(), [&](bool ok) { reports.push_back(ok); }));
    ASSERT_EQ(album.saves().size(), first + 2);
    // The recording comes first because its date, 200, is newer than the snapshot's, 100.
    EXPECT_TRUE(album.saves()[first].video);
    EXPECT_EQ(album.saves()[first].path, save_ + "/v.mp4");
    EXPECT_FALSE(album.saves()[first + 1].video);
    EXPECT_EQ(album.saves()[first + 1].image.pixel_width(), 160);
    driver_.advance(50);
    EXPECT_TRUE(reports.empty()) << "the album has not answered yet";
    // The picture answers first: the report counts answers and does not depend on their order.
    album.finish(first + 1, c.pictureError);
    driver_.advance(50);
    EXPECT_TRUE(reports.empty());
    album.finish(first);
    driver_.advance(50);
    EXPECT_EQ(reports, std::vector<bool>{c.ok});
  }
  media::PhotoAlbum::install(nullptr);
}

// "2016-03-05 10-11-12-345.mp4" without "-" and blanks is "20160305101112345.mp4". Its first 14
// characters plus ".mp4" give "20160305101112.mp4". Shorter names keep their own extension inside
// the 14, so "a b.jpg" becomes "ab.jpg" and then "ab.jpg.jpg". A sub-folder is dropped from both
// results.
TEST_F(FilesModel, AttachmentNamesAndThumbnailPaths) {
  struct Case {
    const char* fileName;
    bool video;
    const char* attachment;
    const char* thumb;
  } cases[] = {
      {"2016-03-05 10-11-12-345.mp4", true, "20160305101112.mp4", "2016-03-05 10-11-12-345.jpg"},
      {"2016-03-05-10-11-12-345.jpg", false, "20160305101112.jpg", "2016-03-05-10-11-12-345.jpg"},
      {"a b.jpg", false, "ab.jpg.jpg", "a b.jpg"},
      {"sub/x-y.jpg", false, "xy.jpg.jpg", "x-y.jpg"},
  };
  for (const Case& c : cases) {
    ZTFileBean bean;
    bean.fileName = c.fileName;
    bean.isVideo = c.video;
    EXPECT_EQ(ZTFilesManagerModel::attachmentName(bean), c.attachment) << c.fileName;
    EXPECT_EQ(ZTFilesManagerModel::thumbPathWithFileName(c.fileName), thumb_ + "/" + c.thumb) << c.fileName;
  }
  EXPECT_EQ(ZTFilesManagerModel::stringDeleteChar("2016-03-05 10-11"), "201603051011");
}

// The mail and message paths against the composers, the mail read back by
// Python's email package from the file the composer sends.
class FilesSharing : public FilesModel {
 protected:
  // The page sits as the root of a visible window so composers can be presented on it. The mail
  // setup points the outbox and drafts into the temporary folder.
  FilesSharing() {
    page_ = std::make_shared<ui::ViewController>();
    window_ = std::make_shared<ui::Window>();
    ui::set_root_view_controller(*window_, page_);
    window_->make_key_and_visible();
    ui::MailSetup setup;
    // "true" ends at once with success, so a sent mail finishes without a real mail program.
    setup.program = {"true"};
    setup.outbox_folder = dir_.file("outbox");
    setup.drafts_folder = dir_.file("drafts");
    ui::set_mail_setup(setup);
  }
  ~FilesSharing() override {
    // Alerts left open are dismissed before the window goes, so none reaches the next test.
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
  }
  std::string alertShown() {
    auto shown = ui::AlertView::shown();
    return shown.empty() ? "" : shown.back()->message();
  }
  std::shared_ptr<ui::ViewController> page_;
  std::shared_ptr<ui::Window> window_;
};

TEST_F(FilesSharing, TheMailCarriesEachFileUnderItsShortName) {
  ASSERT_TRUE(filestest::writeRecording("2016-03-05 10-11-12-345.mp4", 200));
  ASSERT_TRUE(filestest::writeSnapshot("2016-03-05-10-11-12-345.jpg", 100));
  // The two flags say whether mail and text messages are available: here mail only.
  ui::FakeComposers composers(true, false);
  ZTFilesManagerModel model;
  // A list with a recording takes the mail path whatever the platform says.
  model.shareFileList(model.fileList(), kFileSharePlatformMessage, *page_);
  driver_.advance(500);
  ASSERT_EQ(composers.mails().size(), 1u);
  EXPECT_TRUE(composers.messages().empty());
  auto mail = composers.mails()[0];
  // The composer is presented on the page passed to shareFileList.
  EXPECT_EQ(page_->presented(), mail.get());
  mail->send();
  // Sent once the mail program has ended; then the sheet goes.
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    driver_.advance(20);
    return page_->presented() == nullptr;
  })) << "dismissed after sending";
  EXPECT_TRUE(driver_.shows_text("发送成功！"));
  ASSERT_FALSE(mail->written_path().empty());
  std::string out;
  // Prints the subject, then the name, type and decoded byte count of each attachment, so the
  // check covers names and contents.
  ASSERT_EQ(pelora::testing::run({"/usr/bin/python3", "-c",
                                  "import email,email.policy,sys\n"
                                  "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
                                  "print(m['Subject'])\n"
                                  "for p in m.walk():\n"
                                  "  if p.get_filename(): print(p.get_filename(), p.get_content_type(), "
                                  "len(p.get_payload(decode=True)))\n",
                                  mail->written_path()},
                                 &out),
            0);
  const auto size = [&](const char* name) { return std::to_string(std::filesystem::file_size(save_ + "/" + name)); };
  // The subject, then the recording and the snapshot in newest-first order, each under its
  // 14-character name and with the size of its file in Save.
  EXPECT_EQ(out, "文件分享\n20160305101112.mp4 video/mp4 " + size("2016-03-05 10-11-12-345.mp4") +
                     "\n20160305101112.jpg image/jpeg " + size("2016-03-05-10-11-12-345.jpg") + "\n");
}

// The largest single allocation of the process while watched, through the
// sanitizer's allocation hooks.
std::atomic<bool> g_watching{false};
// Raised with compare_exchange_weak. On failure `seen` reloads the current value, and the loop
// ends once the size is no larger or the store succeeds.
std::atomic<size_t> g_largest{0};
[[maybe_unused]] void onAllocation(const volatile void*, size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
// Does nothing: the hook installer takes both functions.
[[maybe_unused]] void onRelease(const volatile void*) {}

// A 48 MiB recording must reach the mail file while no single allocation reaches 4 MiB.
TEST_F(FilesSharing, ALargeRecordingReachesTheMailFileWithoutABufferOfItsSize) {
#if !defined(PELORA_BUILT_WITH_ASAN)
  GTEST_SKIP() << "needs the sanitizer's allocation hooks";
#else
  // Static, so the hooks are installed once for the whole process, however often the test runs.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease) != 0;
  ASSERT_TRUE(hooked);
  // 48 MiB of bytes that differ from block to block.
  const std::string path = save_ + "/2016-03-05 10-11-12-345.mp4";
  {
    std::ofstream f(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (int i = 0; i < 48; ++i) {
      for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((j * 31 + static_cast<size_t>(i) * 7) >> 3);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  platform::set_creation_date_override(path, 100);
  ui::FakeComposers composers(true, false);
  ZTFilesManagerModel model;
  ASSERT_EQ(model.fileList().size(), 1u);
  // Only allocations made during sharing and sending are counted.
  g_largest = 0;
  g_watching = true;
  model.shareFileList(model.fileList(), kFileSharePlatformMail, *page_);
  ASSERT_EQ(composers.mails().size(), 1u);
  auto mail = composers.mails()[0];
  mail->send();
  // Sent once the mail program has ended; then the sheet goes.
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    driver_.advance(20);
    return mail->finished() && page_->presented() == nullptr;
  }));
  g_watching = false;
  // size_t{4} << 20 is 4,194,304 bytes, far under the recording's 48 × 1,048,576.
  EXPECT_LT(g_largest.load(), size_t{4} << 20) << "bytes in one allocation";
  EXPECT_TRUE(driver_.shows_text("发送成功！"));
  // The message carries the recording whole.
  std::string out;
  ASSERT_EQ(pelora::testing::run({"/usr/bin/python3", "-c",
                                  "import email,email.policy,hashlib,sys\n"
                                  "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
                                  "a=[p for p in m.walk() if p.get_filename()]\n"
                                  "print(len(a), a[0].get_filename(), hashlib.sha256(a[0].get_payload(decode=True)).hexdigest()"
                                  " == hashlib.sha256(open(sys.argv[2],'rb').read()).hexdigest())\n",
                                  mail->written_path(), path},
                                 &out),
            0);
  // One attachment under its short name, whose decoded bytes hash the same as the file in Save.
  EXPECT_EQ(out, "1 20160305101112.mp4 True\n");
#endif
}

// Files removed after the scan are left out of the mail, and when none is left no composer opens
// at all.
TEST_F(FilesSharing, FilesGoneSinceTheScanStayOutOfTheMail) {
  touch("a.jpg", 100);
  touch("b.jpg", 200);
  ui::FakeComposers composers(true, false);
  ZTFilesManagerModel model;
  std::filesystem::remove(save_ + "/a.jpg");
  model.shareFileList(model.fileList(), kFileSharePlatformMail, *page_);
  ASSERT_EQ(composers.mails().size(), 1u);
  ASSERT_EQ(composers.mails()[0]->message().attachments.size(), 1u);
  // b.jpg is shorter than 14 characters, so its name is "b.jpg" followed by ".jpg".
  EXPECT_EQ(composers.mails()[0]->message().attachments[0].file_name, "b.jpg.jpg");
  composers.mails()[0]->cancel();
  driver_.advance(500);
  std::filesystem::remove(save_ + "/b.jpg");
  // Every file is gone by now: the count stays at one and a toast appears instead.
  model.shareFileList(model.fileList(), kFileSharePlatformMail, *page_);
  EXPECT_EQ(composers.mails().size(), 1u) << "nothing left: no composer";
  EXPECT_TRUE(driver_.shows_text("文件已不存在！"));
}

TEST_F(FilesSharing, WithoutMailOrTextMessagesAnAlertAndNoComposer) {
  touch("a.jpg", 100);
  struct Case {
    bool mail, text;
    unsigned platform;
    const char* alert;
  } cases[] = {
      {false, true, kFileSharePlatformMail, "用户没有设置邮件账户"},
      {true, false, kFileSharePlatformMessage, "设备不支持短信功能"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alert);
    // Each case turns off the service it asks for, so only the alert can appear.
    ui::FakeComposers composers(c.mail, c.text);
    ZTFilesManagerModel model;
    model.shareFileList(model.fileList(), c.platform, *page_);
    EXPECT_EQ(alertShown(), c.alert);
    EXPECT_TRUE(composers.mails().empty());
    EXPECT_TRUE(composers.messages().empty());
    // The alert is dismissed so the next case's alert is the last one shown.
    ui::AlertView::shown().back()->dismiss_with_clicked_button(0);
    driver_.advance(300);
  }
  // The desktop itself has no text messages.
  ZTFilesManagerModel model;
  // Once the fake composers are gone, the platform's own answer applies.
  model.shareFileList(model.fileList(), kFileSharePlatformMessage, *page_);
  EXPECT_EQ(alertShown(), "设备不支持短信功能");
}

// A single snapshot goes by text message. It is re-encoded as a JPEG smaller than the file, under
// its 14-character name.
TEST_F(FilesSharing, ATextMessageCarriesSmallJpegsAndItsResultIsToasted) {
  ASSERT_TRUE(filestest::writeSnapshot("2016-03-05-10-11-12-345.jpg", 100));
  ui::FakeComposers composers(true, true);
  ZTFilesManagerModel model;
  model.shareFileList(model.fileList(), kFileSharePlatformMessage, *page_);
  ASSERT_EQ(composers.messages().size(), 1u);
  auto message = composers.messages()[0];
  ASSERT_EQ(message->attachments().size(), 1u);
  EXPECT_EQ(message->attachments()[0].type_identifier, "image/jpg");
  EXPECT_EQ(message->attachments()[0].file_name, "20160305101112.jpg");
  EXPECT_LT(message->attachments()[0].data.size(), std::filesystem::file_size(save_ + "/2016-03-05-10-11-12-345.jpg"));
  // A failed send shows the failure toast and removes the sheet from the page.
  message->finish(ui::MessageComposeResult::failed);
  driver_.advance(500);
  EXPECT_TRUE(driver_.shows_text("发送失败！"));
  EXPECT_EQ(page_->presented(), nullptr);
}

}  // namespace
}  // namespace pelora::app
