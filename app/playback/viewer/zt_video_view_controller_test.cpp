// The local video page over the files page, on a recording written by the
// app's recorder into "Save": pictures at the file's rate, the slider's
// count, pause, seeks, the movie player's end, background and return,
// rotation with and without the rotation lock, the landscape bar, share,
// delete and the play port given back; a file neither player can read, and
// pictures too large for the page's buffer.
#include "app/playback/viewer/zt_video_view_controller.h"

#include "app/playback/viewer/testing/viewer_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/storage/zt_app_storage.h"
#include "app/playback/files/testing/files_fixture.h"
#include "app/playback/mp4/testing/mp4_clips.h"
#include "common/testing/test_support.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/files/file_attributes.h"
#include "platform/ui/compose/composers.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/status_bar.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "player/core/player_sdk_func.h"

namespace pelora::app {
namespace {

using filestest::localTime;

constexpr int kClipSeconds = 6;

class VideoPage : public viewertest::FilesBeneath {
 protected:
  static void SetUpTestSuite() { SNPlayer_Init(); }
  VideoPage() {
    ui::StatusBar::set_hidden(false);
    ZTAppStorage::sharedInstance().writeRotateFlag(false);
    // No GL without a display: the pictures are counted as the page takes them.
    ZTVideoViewController::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
  }
  ~VideoPage() override {
    ZTVideoViewController::setMoviePlayerMaker({});
    ZTVideoViewController::setPlayerViewMaker({});
  }
  void SetUp() override {
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  }

  // A six-second 320 x 240 recording at 25 pictures a second by the app's recorder.
  std::string writeClip(const std::string& name) {
    const std::string path = filestest::saveFolder() + "/" + name;
    EXPECT_TRUE(mp4clips::recorderClip(path, dir_.path(), kClipSeconds * 25, 25, 25));
    platform::set_creation_date_override(path, localTime(2016, 3, 5, 10, 11, 12));
    return path;
  }

  // Runs until `done`, at most `ms`.
  bool runUntil(const std::function<bool()>& done, int64_t ms, int parked = 2) {
    for (int64_t t = 0; t < ms; t += 10) {
      if (done()) return true;
      run(10, parked);
    }
    return done();
  }

  // The files page, then the video page on its only recording.
  ZTVideoViewController& openVideo() {
    openFiles();
    EXPECT_EQ(files_->fileByVideoArray.size(), 1u);
    auto* page = openFrom<ZTVideoViewController>(*files_->timeColloectionView, {0, 0},
                                                 [this](int64_t ms) { run(ms, 0); });
    EXPECT_NE(page, nullptr);
    return *page;
  }
  void seek(ZTVideoViewController& page, double seconds) {
    page.slider->set_value(seconds);
    page.slider->send_actions(ui::ControlEvent::ValueChanged);
  }

  platform::Application app_{nullptr};
};

TEST_F(VideoPage, PlaysPausesSeeksAndEndsWithTheMoviePlayer) {
  writeClip("2016-03-05 10-11-12-000.mp4");
  ZTVideoViewController& page = openVideo();
  EXPECT_TRUE(page.isPlaying);
  EXPECT_TRUE(page.playerButton->hidden());
  EXPECT_TRUE(page.pauseButton->selected());
  EXPECT_TRUE(nav_->bar_hidden()) << "the page draws its own header";
  EXPECT_EQ(page.endTimeLabel->text_content(), "00:00:06");
  EXPECT_EQ(page.startTimeLabel->text_content(), "00:00:00");
  EXPECT_EQ(page.dayTimeLabel->text_content(), "2016-03-05 10:11:12");
  EXPECT_EQ(page.slider->maximum(), kClipSeconds);
  EXPECT_TRUE(app_.idle_timer_disabled());

  // Pictures at the file's rate; the slider one step a second.
  ASSERT_TRUE(runUntil([&] { return page.picturesTaken() > 0; }, 500));
  EXPECT_EQ(page.shownWidth(), 320);
  EXPECT_EQ(page.shownHeight(), 240);
  const double before = page.slider->value();
  const int64_t taken = page.picturesTaken();
  run(1000);
  EXPECT_NEAR(page.picturesTaken() - taken, 25, 2);
  EXPECT_NEAR(page.slider->value(), before + 1, 0.01);
  // The start label tells the time played, with the slider.
  EXPECT_EQ(page.startTimeLabel->text_content(), videoLengthText(static_cast<int64_t>(before) + 1));

  // Paused: no pictures, the slider stands, the centre button shows.
  driver_.tap(page.pauseButton.get());
  EXPECT_FALSE(page.isPlaying);
  EXPECT_FALSE(page.playerButton->hidden());
  EXPECT_FALSE(page.pauseButton->selected());
  EXPECT_FALSE(page.moviePlayer->playing());
  run(100, 1);
  const int64_t paused = page.picturesTaken();
  run(1500, 1);
  EXPECT_EQ(page.picturesTaken(), paused);
  EXPECT_NEAR(page.slider->value(), before + 1, 0.01);

  // A seek while paused plays on from second 3 or later.
  seek(page, 3);
  EXPECT_TRUE(page.isPlaying);
  EXPECT_TRUE(page.playerButton->hidden());
  EXPECT_GE(page.moviePlayer->current_time(), 3.0);
  EXPECT_EQ(page.startTimeLabel->text_content(), "00:00:03");
  ASSERT_TRUE(runUntil([&] { return page.Mp4Model->getPlayTime() >= 3; }, 1000));
  run(500);
  EXPECT_GE(page.Mp4Model->getPlayTime(), 3);
  EXPECT_GT(page.picturesTaken(), paused + 5);

  // The movie player reaches the end of the file.
  ASSERT_TRUE(runUntil([&] { return !page.isPlaying; }, 4000, 1));
  EXPECT_EQ(page.slider->value(), 0);
  EXPECT_EQ(page.startTimeLabel->text_content(), "00:00:00");
  EXPECT_FALSE(page.playerButton->hidden());
  EXPECT_FALSE(page.pauseButton->selected());
  EXPECT_EQ(page.sliderTimer, nullptr);
  EXPECT_EQ(page.palyerTimer, nullptr);
  EXPECT_TRUE(runUntil([&] { return page.Mp4Model->getPlayTime() == 0; }, 1000, 1)) << "the model is back at 0";

  // The centre button plays it again from the start.
  driver_.tap(page.playerButton.get());
  EXPECT_TRUE(page.isPlaying);
  const int64_t again = page.picturesTaken();
  run(1000);
  EXPECT_GT(page.picturesTaken(), again + 15);
  EXPECT_LE(page.Mp4Model->getPlayTime(), 1);
}

TEST_F(VideoPage, BackgroundPausesActivePlaysRotationAndTheLandscapeBar) {
  writeClip("r.mp4");
  ZTVideoViewController& page = openVideo();
  app_.launch();
  // Also after the user paused, the return plays.
  for (bool userPaused : {false, true}) {
    SCOPED_TRACE(userPaused);
    if (userPaused) driver_.tap(page.pauseButton.get());
    app_.enter_background();
    EXPECT_FALSE(page.isPlaying);
    EXPECT_FALSE(page.moviePlayer->playing());
    app_.enter_foreground();
    EXPECT_TRUE(page.isPlaying);
    EXPECT_TRUE(page.moviePlayer->playing());
    EXPECT_NE(page.palyerTimer, nullptr);
  }

  // In portrait a tap changes nothing.
  const ui::Point movie = page.movieView->convert_point_to({100, 40}, nullptr);
  driver_.tap_at(movie);
  driver_.advance(400);
  EXPECT_EQ(page.playControlView->alpha(), 1.0);
  EXPECT_FALSE(page.headView->hidden());

  // With the rotation lock on nothing turns.
  ZTAppStorage::sharedInstance().writeRotateFlag(true);
  EXPECT_FALSE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  EXPECT_FALSE(page.headView->hidden());
  ZTAppStorage::sharedInstance().writeRotateFlag(false);
  EXPECT_FALSE(ui::rotate_window(*window_, ui::Orientation::PortraitUpsideDown));

  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  EXPECT_TRUE(ui::StatusBar::hidden());
  EXPECT_TRUE(page.headView->hidden());
  const ui::Rect land = ui::Screen::bounds();
  EXPECT_EQ(page.playerView->frame(), (ui::Rect{0, 0, land.width(), land.height()}));
  EXPECT_EQ(page.playControlView->frame(), (ui::Rect{0, land.height() - 98, land.width(), 98}));
  EXPECT_EQ(page.playControlView->alpha(), 0.8);
  // The bar fades after 3 s.
  driver_.advance(2900);
  EXPECT_EQ(page.playControlView->alpha(), 0.8);
  driver_.advance(700);
  EXPECT_EQ(page.playControlView->alpha(), 0.0);
  // A tap shows it for 3 s, a second tap within them hides it at once.
  const ui::Point landMovie{land.width() / 2, land.height() / 4};
  driver_.tap_at(landMovie);
  driver_.advance(400);
  EXPECT_EQ(page.playControlView->alpha(), 0.8);
  driver_.advance(2400);
  EXPECT_EQ(page.playControlView->alpha(), 0.8);
  driver_.tap_at(landMovie);
  driver_.advance(400);
  EXPECT_EQ(page.playControlView->alpha(), 0.0);
  EXPECT_EQ(page.hideTimer, nullptr);
  driver_.tap_at(landMovie);
  driver_.advance(3600);
  EXPECT_EQ(page.playControlView->alpha(), 0.0) << "shown for 3 s, then faded";

  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::Portrait));
  EXPECT_FALSE(ui::StatusBar::hidden());
  EXPECT_FALSE(page.headView->hidden());
  EXPECT_EQ(page.playControlView->alpha(), 1.0);
  EXPECT_EQ(page.playControlView->frame().height(), 164);
}

TEST_F(VideoPage, ShareMailsTheRecordingDeletePopsAndThePortGoesBack) {
  const std::string path = writeClip("r.mp4");
  ui::FakeShareSheet sheet;
  ui::FakeComposers composers(true, false);
  ZTVideoViewController& page = openVideo();
  driver_.tap(page.shareButton.get());
  run(200);
  ASSERT_EQ(sheet.presented().size(), 1u);
  EXPECT_EQ(sheet.presented()[0].request.platforms, std::vector<ui::SharePlatform>{ui::SharePlatform::email});
  EXPECT_TRUE(sheet.presented()[0].request.text.empty());
  sheet.choose(ui::SharePlatform::email);
  run(500, 1);  // the composer over the page pauses it
  ASSERT_EQ(composers.mails().size(), 1u);
  const auto& attachments = composers.mails()[0]->message().attachments;
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].mime_type, "video/mp4");
  EXPECT_EQ(page.presented(), composers.mails()[0].get()) << "over the page on screen";
  page.dismiss(false);
  run(100, 1);

  std::weak_ptr<ZTMp4Model> model = page.Mp4Model;
  const int32_t port = page.Mp4Model->mediaFileHandle();
  ASSERT_GE(port, 0);
  driver_.tap(page.deleteButton.get());
  run(300, 1);  // still paused: only the render thread sleeps on the clock
  ASSERT_TRUE(driver_.answer("是"));
  EXPECT_TRUE(driver_.shows_text("删除文件成功！"));
  EXPECT_FALSE(std::filesystem::exists(path));
  mp4clips::withClockRunning(driver_.clock(), [&] { driver_.advance(800); });
  EXPECT_EQ(nav_->top(), files_);
  EXPECT_FALSE(nav_->bar_hidden());
  EXPECT_TRUE(files_->fileByVideoArray.empty());
  EXPECT_EQ(files_->timeColloectionView->number_of_sections(), 0);
  EXPECT_FALSE(app_.idle_timer_disabled());
  // The page and its model are gone, and the port with them.
  EXPECT_TRUE(model.expired());
  uint32_t length = 0;
  EXPECT_EQ(SNPlayer_GetFileTime(static_cast<SN_PORT>(port), &length), 0);
}

TEST_F(VideoPage, AFileNeitherPlayerReadsShowsNoPictureAndStillEnds) {
  {
    std::ofstream(filestest::saveFolder() + "/broken.mp4") << std::string(4096, 'x');
  }
  media::FakeMoviePlayer* movie = nullptr;
  ZTVideoViewController::setMoviePlayerMaker([&movie] {
    auto player = std::make_unique<media::FakeMoviePlayer>();
    movie = player.get();
    return player;
  });
  ZTVideoViewController& page = openVideo();
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(page.Mp4Model->mediaFileHandle(), -1);
  EXPECT_EQ(page.endTimeLabel->text_content(), "00:00:00");
  EXPECT_EQ(page.slider->maximum(), 0);
  EXPECT_TRUE(page.isPlaying);
  driver_.advance(1500);
  EXPECT_EQ(page.picturesTaken(), 0);
  EXPECT_EQ(page.slider->value(), 0);

  // Only a picture whose planes fit the page's buffer is taken from the
  // holder; a larger size would copy past both buffers' ends.
  struct Case {
    int32_t width, height;
    bool taken;
  } cases[] = {{4096, 4096, false}, {8192, 2048, false}, {4096, 3072, true}};
  ZTPlayDataBean& holder = page.Mp4Model->PlayData();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const int64_t before = page.picturesTaken();
    {
      std::lock_guard<std::mutex> g(holder.lock());
      holder.picWith = c.width;
      holder.picHeight = c.height;
      holder.hasVideoData = true;
    }
    driver_.advance(100);
    EXPECT_EQ(page.picturesTaken() - before, c.taken ? 1 : 0);
    EXPECT_FALSE(holder.hasVideoData);
  }
  EXPECT_EQ(page.shownWidth(), 4096);
  EXPECT_EQ(page.shownHeight(), 3072);

  movie->finish();
  EXPECT_FALSE(page.isPlaying);
  EXPECT_FALSE(page.playerButton->hidden());
  EXPECT_FALSE(page.pauseButton->selected());
  EXPECT_EQ(page.slider->value(), 0);
  EXPECT_EQ(movie->calls().front(), "open file://" + filestest::saveFolder() + "/broken.mp4");
}

}  // namespace
}  // namespace pelora::app
