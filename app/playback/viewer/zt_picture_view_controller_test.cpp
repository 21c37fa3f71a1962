// The picture viewer over the files page, on snapshots written as the live
// page writes them: opened on the tapped picture, swiped, zoomed, and the
// export and delete it asks of the files page beneath, including a delete
// that leaves the file where it was.
#include "app/playback/viewer/zt_picture_view_controller.h"

#include <gtest/gtest.h>

#include "app/playback/viewer/testing/viewer_fixture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/playback/files/testing/files_fixture.h"
#include "common/testing/test_support.h"
#include "platform/media/album/album.h"
#include "platform/runtime/files/file_attributes.h"
#include "platform/ui/compose/composers.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/share/share_kit.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using filestest::localTime;

class PictureViewer : public viewertest::FilesBeneath {
 protected:
  // `count` snapshots s0 (oldest) .. s<count-1>, one second apart.
  void writeSnapshots(int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(filestest::writeSnapshot("s" + std::to_string(i) + ".jpg", localTime(2016, 3, 5, 10, 0, i)));
  }
  void advance(int64_t ms) { driver_.advance(ms); }
  // The files page, then the viewer on item `item` of its snapshots tab (newest first).
  ZTPictureViewController& openViewer(int item) {
    openFiles();
    driver_.tap(files_->sequenceStyleButton.get());
    driver_.tap(files_->cameraButton.get());
    advance(100);
    auto* viewer = openFrom<ZTPictureViewController>(*files_->cameraColloectionView, {0, item},
                                                     [this](int64_t ms) { advance(ms); });
    EXPECT_NE(viewer, nullptr);
    return *viewer;
  }
  std::string shownName(ZTPictureViewController& v) {
    const auto bean = v.getFileBeanWithIndex(v.currentIndex);
    return bean ? bean->fileName : "";
  }
  void confirm(ui::Button& b) {
    driver_.tap(&b);
    advance(300);
    ASSERT_TRUE(driver_.answer("是"));
    advance(600);
  }

};

TEST_F(PictureViewer, OpensOnTheTappedPictureSwipesAndZoomsCentred) {
  writeSnapshots(5);
  ZTPictureViewController& v = openViewer(2);
  const double W = 320, P = 568 - 113;
  EXPECT_EQ(v.currentIndex, 2);
  EXPECT_EQ(shownName(v), "s2.jpg");
  EXPECT_EQ(v._tableView->content_offset().x, 2 * W);
  EXPECT_EQ(v._tableView->frame(), (ui::Rect{0, 0, W, P}));
  ZTPictureTableViewCell* page = v.pageAt(2);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->dateLabel->text_content(), "2016/03/05 10:00:02");
  EXPECT_EQ(page->scrollView->frame(), (ui::Rect{0, 57, W, P - 115}));
  EXPECT_EQ(page->dateLabel->frame(), (ui::Rect{0, P - 12, W, 12}));
  EXPECT_EQ(page->pictureImageView->image().pixel_width(), 160);

  // A swipe to the left shows the fourth.
  const ui::Point mid = v._tableView->convert_point_to({W * 2 + W / 2, P / 3}, nullptr);
  driver_.pan(mid, {mid.x - W * 0.6, mid.y}, 10);
  advance(1500);
  EXPECT_EQ(v._tableView->content_offset().x, 3 * W);
  EXPECT_EQ(v.currentIndex, 3);
  EXPECT_EQ(shownName(v), "s1.jpg");
  page = v.pageAt(3);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->pictureImageView->image().empty());
  EXPECT_EQ(page->dateLabel->text_content(), "2016/03/05 10:00:01");

  // Zoom: fingers spread zoom in, between 1 and 5; the picture stays centred.
  ui::ScrollView& zoom = *page->scrollView;
  driver_.pinch(&zoom, 3.0);
  advance(100);
  EXPECT_GT(zoom.zoom_scale(), 1.0);
  EXPECT_LE(zoom.zoom_scale(), 5.0);
  const ui::Size area = zoom.bounds().size;
  struct Case {
    double asked, scale;
  } cases[] = {{2, 2}, {0.5, 1}, {9, 5}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    zoom.set_zoom_scale(c.asked);
    EXPECT_DOUBLE_EQ(zoom.zoom_scale(), c.scale);
    const ui::Point centre = page->pictureImageView->center();
    EXPECT_DOUBLE_EQ(centre.x, area.width * c.scale / 2);
    EXPECT_DOUBLE_EQ(centre.y, area.height * c.scale / 2);
    // The middle of the zoom area shows the middle of the picture.
    EXPECT_NEAR(zoom.content_offset().x + area.width / 2, centre.x, 0.5);
    EXPECT_NEAR(zoom.content_offset().y + area.height / 2, centre.y, 0.5);
  }
  driver_.pinch(&zoom, 0.3);
  advance(100);
  EXPECT_DOUBLE_EQ(zoom.zoom_scale(), 1.0) << "below 1 is not possible";
}

// A 4:3 snapshot in the taller zoom area: drawn full width at its own shape,
// black above and below, not stretched to the area's shape.
TEST_F(PictureViewer, APictureKeepsItsShapeInTheZoomArea) {
  writeSnapshots(1);
  ZTPictureViewController& v = openViewer(0);
  ZTPictureTableViewCell* page = v.pageAt(0);
  ASSERT_NE(page, nullptr);
  const ui::Size area = page->scrollView->bounds().size;
  ASSERT_GT(area.height, area.width * 3 / 4 + 20) << "the area is taller than the picture's shape";
  const ui::Image shot = driver_.render(page->scrollView.get());
  ASSERT_EQ(shot.pixel_width(), static_cast<int>(area.width));
  auto lit = [&](int x, int y) {
    const ui::Color c = shot.pixel(x, y);
    return c.r + c.g + c.b > 0.15;
  };
  const int column = shot.pixel_width() / 2;
  int first = -1, last = -1;
  for (int y = 0; y < shot.pixel_height(); ++y)
    if (lit(column, y)) {
      if (first < 0) first = y;
      last = y;
    }
  ASSERT_GE(first, 0) << "no picture drawn";
  const double drawnHeight = last - first + 1;
  EXPECT_NEAR(drawnHeight, area.width * 120 / 160, 3) << "rows " << first << ".." << last;
  EXPECT_NEAR(first, (area.height - area.width * 120 / 160) / 2, 3);
  EXPECT_TRUE(lit(1, (first + last) / 2)) << "full width";
  EXPECT_TRUE(lit(shot.pixel_width() - 2, (first + last) / 2)) << "full width";
}

TEST_F(PictureViewer, DeletingTheLastShowsThePreviousAndTheOnlyOnePopsToTheFiles) {
  writeSnapshots(3);
  media::FakePhotoAlbum album;
  media::PhotoAlbum::install(&album);
  ZTPictureViewController& v = openViewer(2);  // s0, the last of three
  ASSERT_EQ(shownName(v), "s0.jpg");

  driver_.tap(v.deleteButton.get());
  advance(300);
  EXPECT_TRUE(driver_.shows_text("确认删除这张图片？")) << "the question says what goes";
  ASSERT_TRUE(driver_.answer("是"));
  advance(600);
  EXPECT_TRUE(driver_.shows_text("删除文件成功！"));
  EXPECT_FALSE(std::filesystem::exists(filestest::saveFolder() + "/s0.jpg"));
  ASSERT_EQ(v.fileList.size(), 2u);
  EXPECT_EQ(v.currentIndex, 1);
  EXPECT_EQ(shownName(v), "s1.jpg");
  EXPECT_EQ(v._tableView->content_offset().x, 320);
  ASSERT_NE(v.pageAt(1), nullptr);
  EXPECT_EQ(v.pageAt(1)->dateLabel->text_content(), "2016/03/05 10:00:01");

  // The following export acts on the picture now shown.
  confirm(*v.exportButton);
  ASSERT_EQ(album.saves().size(), 1u);
  EXPECT_EQ(album.saves()[0].path, filestest::saveFolder() + "/s1.jpg");
  album.finish(0);
  advance(400);
  EXPECT_TRUE(driver_.shows_text("导出文件成功！"));
  media::PhotoAlbum::install(nullptr);

  // s2 is the only one left, and its delete pops.
  confirm(*v.deleteButton);
  ASSERT_EQ(v.fileList.size(), 1u);
  EXPECT_EQ(shownName(v), "s2.jpg");
  confirm(*v.deleteButton);
  advance(600);
  EXPECT_EQ(nav_->top(), files_) << "back on the files page";
  EXPECT_TRUE(driver_.shows_text("删除文件成功！"));
  EXPECT_TRUE(files_->fileByPictureArray.empty());
  EXPECT_EQ(files_->cameraColloectionView->number_of_items(0), 0);
  EXPECT_FALSE(files_->labelByPicture->hidden());
}

TEST_F(PictureViewer, ShareOffersSixPlatformsAndAFailedDeleteKeepsThePicture) {
  writeSnapshots(2);
  ui::FakeShareSheet sheet;
  ui::FakeComposers composers(true, false);  // mail can be sent: the viewer has nothing to say
  ZTPictureViewController& v = openViewer(1);
  driver_.tap(v.shareButton.get());
  advance(200);
  ASSERT_EQ(sheet.presented().size(), 1u);
  const ui::ShareRequest& asked = sheet.presented()[0].request;
  using P = ui::SharePlatform;
  EXPECT_EQ(asked.platforms, (std::vector<P>{P::wechat_session, P::wechat_timeline, P::qq, P::weibo, P::sms, P::email}));
  EXPECT_EQ(asked.text, "文件分享");
  EXPECT_EQ(asked.image.pixel_width(), 160) << "the picture shown, s0";
  EXPECT_EQ(ui::ShareKit::shared().email_title(), "文件分享");
  EXPECT_TRUE(sheet.choose(P::email).text.empty());
  EXPECT_EQ(nav_->top(), &v);

  // A delete that leaves the file where it was keeps the picture.
  const std::string s0 = filestest::saveFolder() + "/s0.jpg";
  std::filesystem::remove(s0);
  std::filesystem::create_directories(s0);
  std::ofstream(s0 + "/in-the-way") << "x";
  confirm(*v.deleteButton);
  EXPECT_TRUE(driver_.shows_text("删除文件失败！"));
  EXPECT_EQ(v.fileList.size(), 2u);
  EXPECT_EQ(shownName(v), "s0.jpg");
  EXPECT_EQ(nav_->top(), &v);
  // The files page read the folder again; the viewer's next delete, of s1,
  // takes it off the files page's lists all the same.
  v._tableView->set_content_offset({0, 0});
  advance(100);
  ASSERT_EQ(shownName(v), "s1.jpg");
  confirm(*v.deleteButton);
  EXPECT_TRUE(driver_.shows_text("删除文件成功！"));
  EXPECT_EQ(v.fileList.size(), 1u);
  for (const auto& b : files_->fileByPictureArray) EXPECT_NE(b->fileName, "s1.jpg");
}

// Mail or a text message chosen where neither can be sent: the viewer says
// why, as the events page does, instead of the sheet just closing.
TEST_F(PictureViewer, MailOrMessageThatCannotBeSentSaysWhy) {
  writeSnapshots(1);
  ui::FakeComposers composers(false, false);
  ZTPictureViewController& v = openViewer(0);
  using P = ui::SharePlatform;
  const struct {
    P platform;
    const char* said;
  } cases[] = {{P::email, "用户没有设置邮件账户"}, {P::sms, "设备不支持短信功能"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    driver_.tap(v.shareButton.get());
    advance(200);
    ASSERT_TRUE(ui::ShareKit::shared().sheet_open());
    ui::ShareKit::shared().choose(c.platform);
    advance(300);
    EXPECT_TRUE(driver_.shows_text(c.said));
    ASSERT_TRUE(driver_.answer("确定"));
    advance(300);
    EXPECT_TRUE(composers.mails().empty());
    EXPECT_EQ(nav_->top(), &v);
  }
}

}  // namespace
}  // namespace pelora::app
