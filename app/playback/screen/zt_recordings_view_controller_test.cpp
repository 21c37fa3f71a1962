// The playback screen without a device, on a driven clock: its frames in
// both layouts, the landscape bars that hide themselves, the rotation lock
// and the picture refresh's copy, and the controls' drawings as X shows
// them. The picture view draws through OpenGL, so the windows live on a
// private X server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/media/icons/icons.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

class RecordingsViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto* server = &media::testing::Xvfb::shared();
    xvfb = server;
  }
  void SetUp() override {
    if (!xvfb->ok()) GTEST_SKIP() << "Xvfb did not start";
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root.path());
    ZTAppStorage::sharedInstance().writeRotateFlag(false);
  }
  void open(double width, double height) {
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    ui::Screen::configure({width, height}, 1);
    window = std::make_shared<ui::Window>();
    page = std::make_shared<ZTRecordingsViewController>();
    page->frameSink = [this](ZTAirPlayerView&, const uint8_t* data, int w, int h) {
      drawn.assign(data, data + size_t(w) * size_t(h) * 3 / 2);
      drawnSize = {w, h};
    };
    nav = std::make_shared<ui::NavigationController>(page);
    ui::set_root_view_controller(*window, nav);
    window->make_key_and_visible();
    driver.advance(20);
  }
  void TearDown() override {
    if (window) {
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    nav.reset();
    page.reset();
    ZTRecordModel::clearCurrentModel();
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    ZTAppStorage::sharedInstance().writeRotateFlag(false);
  }
  static ui::Rect frame(const std::shared_ptr<ui::View>& v) { return v->frame(); }
  // The channel's name is read whole: as tall as its font's line, inside the
  // blue frame, and no view drawn after it (the picture above all) covers it.
  void expectNameLineUncovered(const std::string& where) const {
    const ui::Rect name = page->deviceLabel->frame();
    EXPECT_GE(name.height(), page->deviceLabel->font().line_height()) << where;
    EXPECT_LE(name.max_y(), page->playerContain->bounds().height()) << where;
    bool after = false;
    for (const auto& v : page->playerContain->subviews()) {
      if (v == page->deviceLabel) after = true;
      else if (after && !v->hidden() && v->frame().intersects(name))
        ADD_FAILURE() << where << ": the name line lies under a view at " << v->frame().y();
    }
  }
  bool barsShown() const { return !page->timeBgView->hidden() && !page->bottomView1->hidden() && !page->bottomView2->hidden(); }
  bool barsHidden() const { return page->timeBgView->hidden() && page->bottomView1->hidden() && page->bottomView2->hidden(); }

  static inline media::testing::Xvfb* xvfb = nullptr;
  ui::Driver driver;
  pelora::testing::TempDir root;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTRecordingsViewController> page;
  std::shared_ptr<ui::NavigationController> nav;
  std::vector<uint8_t> drawn;
  std::pair<int, int> drawnSize{0, 0};
};

TEST_F(RecordingsViews, FramesFollowTheScreenInBothLayouts) {
  const struct {
    double w, h;
    ui::Rect playerContain, scrollView;
  } cases[] = {
      // B = H - 239; P = W / 1.149 + 12 and V = W / 1.149 - 1, whole points; (B - P) / 2 rounded down.
      {320, 568, {0, 19, 320, 290}, {1, 1, 318, 277}},
      // A 480-point screen gives the picture the whole body: P = B, V = B - 13.
      {320, 480, {0, 0, 320, 241}, {1, 1, 318, 228}},
  };
  for (const auto& c : cases) {
    open(c.w, c.h);
    const double W = c.w, H = c.h;
    EXPECT_EQ(frame(page->bodyView), ui::Rect(0, 64, W, H - 239)) << H;
    EXPECT_EQ(frame(page->playerContain), c.playerContain) << H;
    EXPECT_EQ(frame(page->scrollView), c.scrollView) << H;
    EXPECT_EQ(frame(page->timeBgView), ui::Rect(0, H - 175, W, 77)) << H;
    EXPECT_EQ(frame(page->bottomView1), ui::Rect(0, H - 98, W, 49)) << H;
    EXPECT_EQ(frame(page->pauseButton), ui::Rect(5 * W / 8 - 25, 0, 49, 49)) << H;
    EXPECT_EQ(frame(page->soundButton), ui::Rect(7 * W / 8 - 25, 0, 49, 49)) << H;
    EXPECT_EQ(frame(page->dateLabel).x(), frame(page->middleTimeView).x() - 60) << H;
    EXPECT_DOUBLE_EQ(page->timeLineView->halfHourWidth(), W * 0.125);
    expectNameLineUncovered("portrait " + std::to_string(H));

    ASSERT_TRUE(ui::rotate_window(*window, ui::Orientation::LandscapeLeft)) << H;
    const double LW = H, LH = W;
    EXPECT_TRUE(page->isLandSreen);
    EXPECT_EQ(frame(page->bodyView), ui::Rect(0, 0, LW, LH)) << H;
    EXPECT_EQ(frame(page->scrollView), ui::Rect(1, 1, LW - 2, LH - 13)) << H;
    EXPECT_EQ(frame(page->timeBgView), ui::Rect(0, LH - 126, LW, 77)) << H;
    EXPECT_EQ(frame(page->bottomView1), ui::Rect(0, LH - 49, 196, 49)) << H;
    EXPECT_EQ(frame(page->bottomView2), ui::Rect(196, LH - 49, LW - 196, 49)) << H;
    EXPECT_EQ(frame(page->soundButton), ui::Rect(LW - 196 - 49, 0, 49, 49)) << H;
    EXPECT_EQ(frame(page->dateLabel).x(), frame(page->middleTimeView).x() - 60) << H;
    EXPECT_DOUBLE_EQ(page->timeLineView->halfHourWidth(), LW * 0.125);
    expectNameLineUncovered("landscape " + std::to_string(H));
    // The ruler keeps its moment across the new width.
    ASSERT_TRUE(ui::rotate_window(*window, ui::Orientation::Portrait));
    TearDown();
  }
}

TEST_F(RecordingsViews, InLandscapeTheBarsHideAfterThreeSecondsATapBringsThemBackPortraitKeepsThem) {
  open(320, 568);
  const std::string moment = page->dateLabel->text() + " " + page->timeLabel->text();
  ASSERT_TRUE(ui::rotate_window(*window, ui::Orientation::LandscapeRight));
  EXPECT_EQ(page->dateLabel->text() + " " + page->timeLabel->text(), moment);
  driver.advance(2900);
  EXPECT_TRUE(barsShown());
  driver.advance(200);
  EXPECT_TRUE(barsHidden());
  // A finger on the picture, away from the prompt in its middle (the
  // OpenGL surface takes no mouse of its own).
  const ui::Point centre = page->playerView->convert_point_to({20, 20}, nullptr);
  ui::TouchDispatch::down(*window, 1, centre);
  ui::TouchDispatch::up(1, centre);
  driver.advance(400);
  EXPECT_TRUE(barsShown());
  driver.advance(3100);
  EXPECT_TRUE(barsHidden());
  ASSERT_TRUE(ui::rotate_window(*window, ui::Orientation::Portrait));
  EXPECT_TRUE(barsShown());
  EXPECT_FALSE(page->hasTimer(page->hideViewTimer));
  driver.advance(4000);
  EXPECT_TRUE(barsShown());

  // The stored rotate flag locks the screen.
  ZTAppStorage::sharedInstance().writeRotateFlag(true);
  EXPECT_FALSE(ui::rotate_window(*window, ui::Orientation::LandscapeLeft));
  EXPECT_FALSE(page->isLandSreen);
}

TEST_F(RecordingsViews, InLandscapeAPressKeepsTheBarsThreeSecondsMoreAndTheAddButtonAsksForPortrait) {
  open(320, 568);
  ASSERT_TRUE(ui::rotate_window(*window, ui::Orientation::LandscapeLeft));
  toasttest::newToastTexts();
  // Any button under the picture, also one that only warns.
  std::vector<std::string> toasts;
  for (const auto& b : {page->searchButton, page->pauseButton, page->graduationButton}) {
    driver.advance(2500);
    ASSERT_TRUE(barsShown());
    b->send_actions(ui::ControlEvent::TouchUpInside);
    for (auto& t : toasttest::newToastTexts()) toasts.push_back(t);
  }
  EXPECT_EQ(toasts, std::vector<std::string>{"请添加设备！"});
  driver.advance(2900);
  EXPECT_TRUE(barsShown());
  driver.advance(200);
  EXPECT_TRUE(barsHidden());

  page->addButton->send_actions(ui::ControlEvent::TouchUpInside);
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"请切换成竖屏进行操作"});
  EXPECT_EQ(nav->view_controllers().size(), 1u);
}

TEST_F(RecordingsViews, TheRefreshCopiesOnlyPicturesThatFitAndAnnouncesEachDrawnOne) {
  open(320, 568);
  int announced = 0;
  auto& center = platform::NotificationCenter::default_center();
  center.add_observer(this, kNotificationImage, [&](const platform::Notification&) { ++announced; });
  ZTRecordingViewDataBean& holder = page->recoreModel()->recordingViewData();
  const auto hold = [&](int32_t w, int32_t h) {
    std::lock_guard<std::mutex> g(holder.lock());
    const size_t y = size_t(w) * size_t(h);
    if (y <= ZTYUVFrameStore::kYBufferSize) {
      std::memset(holder.pucDataY(), 16, y);
      std::memset(holder.pucDataU(), 100, y / 4);
      std::memset(holder.pucDataV(), 200, y / 4);
    }
    holder.picWith = w;
    holder.picHeight = h;
    holder.hasVideoData = true;
    ++holder.picturesHeld;
  };
  const struct {
    int32_t w, h;
    bool drawn;
  } cases[] = {{64, 36, true}, {4096, 3072, true}, {4096, 3073, false}, {8192, 8192, false}, {0, 36, false}};
  for (const auto& c : cases) {
    drawn.clear();
    drawnSize = {0, 0};
    announced = 0;
    hold(c.w, c.h);
    page->updateRecordPlayer();
    EXPECT_EQ(drawnSize, c.drawn ? std::make_pair(int(c.w), int(c.h)) : std::make_pair(0, 0)) << c.w << "x" << c.h;
    EXPECT_EQ(announced, c.drawn ? 1 : 0) << c.w << "x" << c.h;
    if (c.drawn) {
      const size_t y = size_t(c.w) * size_t(c.h);
      ASSERT_EQ(drawn.size(), y * 3 / 2);
      EXPECT_EQ(drawn[y - 1], 16);
      EXPECT_EQ(drawn[y], 100);
      EXPECT_EQ(drawn[y + y / 4], 200);
    }
  }
  // Paused, or the holder busy: nothing this tick.
  hold(64, 36);
  announced = 0;
  page->pause();
  page->updateRecordPlayer();
  page->resume();
  {
    std::lock_guard<std::mutex> busy(holder.lock());
    page->updateRecordPlayer();
  }
  EXPECT_EQ(announced, 0);
  center.remove_observers(this);
}

// A playback whose pictures stop (a recorder that hangs or went away): the
// screen shows its loading cover and holds its time line instead of keeping
// the last picture as if it played, goes on when pictures come back, and
// ends with the failure's message once the device is reported gone. Only new
// pictures reach the view.
TEST_F(RecordingsViews, APlaybackWithoutNewPicturesCoversItsPictureHoldsItsTimeAndEndsWhenItsDeviceIsGone) {
  open(320, 568);
  auto device = std::make_shared<ZTDeviceInfoBean>();
  device->userId = 3;
  ZTRecordingsViewController::setDeviceDirectory(
      {[device](const std::string&) { return device; }, [](const ZTChannelInfoRef&) {}});
  auto channel = std::make_shared<ZTChannelInfoBean>();
  channel->setDeviceId("recorder");
  channel->channelDetailInfo()->DVRType = 1;
  page->channelInfoBean = channel;
  page->deviceInfoBean = device;
  page->nextVideoRecord = ZTFindData{};
  // As after the first picture of a started playback.
  page->startPlay();
  page->startTimeLineTimer();

  std::vector<uint8_t> planes(64 * 36 * 3 / 2, 90);
  ZTYUVPicture picture;
  picture.y = planes.data();
  picture.u = planes.data() + 64 * 36;
  picture.v = planes.data() + 64 * 36 * 5 / 4;
  picture.yStride = 64;
  picture.uStride = picture.vStride = 32;
  picture.width = 64;
  picture.height = 36;
  ZTRecordingViewDataBean& holder = page->recoreModel()->recordingViewData();
  int sunk = 0;
  page->frameSink = [&](ZTAirPlayerView&, const uint8_t*, int, int) { ++sunk; };
  // Pictures at 25 a second for `ms`, as the decoder hands them over.
  const auto play = [&](int ms) {
    for (int t = 0; t < ms; t += 40) {
      {
        std::lock_guard<std::mutex> g(holder.lock());
        holder.holdPictureLocked(picture);
      }
      driver.advance(40);
    }
  };
  const auto cover = [&] { return page->loadingCoverView && !page->loadingCoverView->hidden(); };
  toasttest::newToastTexts();

  play(2000);
  EXPECT_FALSE(cover());
  const std::string playing = page->timeLabel->text();
  play(1200);
  EXPECT_NE(page->timeLabel->text(), playing) << "the time line moves with the pictures";

  // The pictures stop: up to the stall time the last one stays.
  sunk = 0;
  driver.advance(2800);
  EXPECT_FALSE(cover());
  driver.advance(400);
  EXPECT_TRUE(cover()) << "no new picture for over 3 s and the picture shows as playing";
  const std::string held = page->timeLabel->text();
  driver.advance(5000);
  EXPECT_EQ(page->timeLabel->text(), held) << "the time runs on without pictures";
  EXPECT_EQ(sunk, 0) << "the same picture went to the view again";

  // They come back: the cover goes at the first, the time line moves on.
  play(80);
  EXPECT_FALSE(cover());
  play(2000);
  EXPECT_NE(page->timeLabel->text(), held);
  EXPECT_GT(sunk, 40);
  EXPECT_TRUE(toasttest::newToastTexts().empty());

  // The device is reported gone while its pictures stop: the playback ends
  // with the failure's message.
  device->userId = -1;
  driver.advance(3400);
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"开始回放失败，错误码:103"});
  EXPECT_TRUE(page->isPause);
  EXPECT_FALSE(page->nextVideoRecord);
  EXPECT_FALSE(page->hasTimer(page->timeLineTimer));
  EXPECT_FALSE(cover());
  const std::string ended = page->timeLabel->text();
  driver.advance(3000);
  EXPECT_EQ(page->timeLabel->text(), ended);
  ZTRecordingsViewController::setDeviceDirectory({});
}

// Each control under the picture shows its own drawing, in both layouts:
// the slower, faster and date-search buttons look like none of the others
// (not like the recording, play or each other).
TEST_F(RecordingsViews, EveryControlUnderThePictureShowsADrawingOfItsOwn) {
  // The app's images, as the app installs them at its start.
  ASSERT_TRUE(media::install_icon_images(root.file("images")));
  open(320, 568);
  for (const ui::Orientation o : {ui::Orientation::Portrait, ui::Orientation::LandscapeLeft}) {
    const bool land = o != ui::Orientation::Portrait;
    if (land) {
      ASSERT_TRUE(ui::rotate_window(*window, o));
    }
    const std::pair<const char*, std::shared_ptr<ui::Button>> controls[] = {
        {"scale", page->graduationButton}, {"slower", page->slowButton},   {"pause", page->pauseButton},
        {"faster", page->pastButton},      {"snapshot", page->cameraButton}, {"clip", page->videoButton},
        {"date search", page->searchButton}, {"sound", page->soundButton}};
    // In landscape the tool bar's images are the portrait ones on a darker
    // bar; the playback controls beside it have their own.
    const size_t count = land ? 4 : 8;
    auto areaOf = [](const ui::Button& b) {
      const ui::Point o = b.convert_point_to({0, 0}, nullptr);
      return ui::testing::PixelArea{int(std::lround(o.x)), int(std::lround(o.y)), int(b.bounds().width()),
                                    int(b.bounds().height())};
    };
    std::vector<std::vector<bool>> drawings;
    const std::string file = root.file(land ? "landscape.png" : "portrait.png");
    const std::string missing = xvfb->photograph_until(file, [&] { driver.settle(); }, [&](const ui::Image& shot) {
      drawings.clear();
      for (size_t i = 0; i < count; ++i) {
        const auto& [name, button] = controls[i];
        const auto a = areaOf(*button);
        drawings.push_back(ui::testing::inkMask(shot, a, ui::testing::commonColour(shot, a)));
        if (ui::testing::inkPixels(drawings.back()) < 20) return std::string("no drawing on ") + name;
      }
      return std::string();
    });
    if (const char* keep = getenv("PELORA_PLAYBACK_SCREENSHOTS"))
      pelora::testing::run({"cp", file, std::string(keep) + "/" + (land ? "landscape.png" : "portrait.png")});
    ASSERT_EQ(missing, "") << (land ? "landscape" : "portrait");
    for (size_t i = 0; i < drawings.size(); ++i)
      for (size_t j = i + 1; j < drawings.size(); ++j)
        EXPECT_GT(ui::testing::drawingDifference(drawings[i], drawings[j]), 0.3)
            << (land ? "landscape: " : "portrait: ") << controls[i].first << " looks like " << controls[j].first;
  }
  ASSERT_TRUE(ui::rotate_window(*window, ui::Orientation::Portrait));
}

}  // namespace
}  // namespace pelora::app
