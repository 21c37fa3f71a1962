// The playback screen's search, time line, drops, rotation and life cycle
// on the simulated recorder.
#include "app/playback/screen/testing/recordings_screen_fixture.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>

#include "app/foundation/codes/zt_code_manager.h"

namespace pelora::app {
namespace {

using namespace recordingstest;

TEST_F(RecordingsScreen, FromTheMenuItShowsThePromptAtNowWithoutZoom) {
  const double before = static_cast<double>(pelora::clock().wall_ms()) / 1000;
  openFromMenu();
  const double after = static_cast<double>(pelora::clock().wall_ms()) / 1000;
  EXPECT_FALSE(page->buttonBgView->hidden());
  EXPECT_EQ(page->scrollView->maximum_zoom_scale(), 1);
  EXPECT_EQ(page->timeLineView->gradutionState(), 60);
  // The labels show the second of the moment the screen was built.
  const auto shown = Rules::dateOfString(labels());
  ASSERT_TRUE(shown) << labels();
  EXPECT_GE(*shown, std::floor(before));
  EXPECT_LE(*shown, after);
  EXPECT_NEAR(page->cursorDate(), *shown, 1);
  // Both layouts put the date left of the time box.
  EXPECT_EQ(page->dateLabel->frame().x(), page->middleTimeView->frame().x() - 60);
  EXPECT_TRUE(searches().empty());
}

TEST_F(RecordingsScreen, ARequestSearchesStartsShowsPicturesAndStepsOnIntoTheNextRecordingAndWindow) {
  playFrom0920();
  EXPECT_EQ(searches().front(), std::make_pair(at(5, 20), at(13, 20)));
  EXPECT_EQ(starts().front(), at(9, 20));
  EXPECT_TRUE(page->buttonBgView->hidden());
  EXPECT_EQ(page->deviceLabel->text(), "Yard");
  EXPECT_EQ(page->scrollView->maximum_zoom_scale(), 10);
  // Both recordings drawn where they lie.
  const auto spans = page->timeLineView->videoRecordList();
  ASSERT_EQ(spans.size(), 4u);
  const auto moment = [&](double offset) {
    return Rules::absDateFromXoffset(page->zeroClock, offset, page->timeLineView->halfHourWidth(), 60);
  };
  EXPECT_NEAR(moment(spans[0]), at(9, 0), 1e-3);
  EXPECT_NEAR(moment(spans[0] - spans[1]), at(9, 30), 1e-3);
  EXPECT_NEAR(moment(spans[2]), at(9, 40), 1e-3);
  EXPECT_NEAR(moment(spans[2] - spans[3]), at(11, 0), 1e-3);

  // The time line moves one recorded second per second of playback (from
  // the speed's set-up after the start).
  EXPECT_EQ(page->timeLabel->text().substr(0, 5), "09:20");
  ASSERT_TRUE(runUntil([&] { return page->timeLabel->text() >= "09:20:10"; }, 40s)) << labels();
  EXPECT_EQ(page->dateLabel->text(), "2023-11-15");
  EXPECT_GE(std::chrono::steady_clock::now() - chosenAt, 9s);
  // The re-sync keeps it with the recorder's own play time.
  ASSERT_TRUE(runUntil([&] { return page->timeLabel->text() >= "09:20:13"; }, 40s)) << labels();
  EXPECT_LE(page->timeLabel->text(), "09:20:25");

  // Shortly before the end of the first recording: at 09:30 the second starts from its start.
  dropAt(at(9, 29, 56));
  ASSERT_TRUE(runUntil([&] { return started(at(9, 29, 56)); })) << rec.sim.out();
  ASSERT_TRUE(runUntil([&] { return started(at(9, 40)); })) << labels();
  // And after the last recording of the window, the next window is searched.
  dropAt(at(10, 59, 56));
  ASSERT_TRUE(runUntil([&] { return searched(at(13, 20), at(21, 20)); })) << labels();
  // It holds nothing: the playback ends with the toast.
  ASSERT_TRUE(runUntil([&] { return driver.shows_text(kNoRecordingText); }));
}

TEST_F(RecordingsScreen, ARecordingAcrossTheWindowEndPlaysOnceAndThenTheOneAfterIt) {
  // 13:00-13:20:04 lies across the end (13:20) of the window of a request
  // at 09:20: the search of the next window finds it a second time.
  const auto span = [](uint32_t b, uint32_t e) { return " " + std::to_string(b) + "-" + std::to_string(e); };
  ASSERT_EQ(rec.sim.control("spans 1" + span(at(9, 0), at(9, 30)) + span(at(13, 0), at(13, 20, 4)) +
                            span(at(13, 40), at(14, 0))),
            "ok\n");
  playFrom0920();
  dropAt(at(13, 19, 58));
  ASSERT_TRUE(runUntil([&] { return started(at(13, 19, 58)); })) << rec.sim.out();
  const size_t before = starts().size();
  ASSERT_TRUE(runUntil([&] { return starts().size() > before; })) << labels();
  EXPECT_TRUE(searched(at(13, 20), at(21, 20)));
  // Neither its rest again nor its second copy from its start: the next recording.
  EXPECT_EQ(starts()[before], at(13, 40)) << labels();
  EXPECT_EQ(page->videoRecordList.size(), 4u) << "the list keeps both copies";
}

TEST_F(RecordingsScreen, DropsStartHalfASecondLaterPauseInGapsAndSearchBeforeTheWindow) {
  playFrom0920();
  // A drop inside a recording starts there 0.5 s after the release.
  dropAt(at(10, 15));
  const auto released = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return started(at(10, 15)); })) << rec.sim.out();
  EXPECT_GE(std::chrono::steady_clock::now() - released, 500ms);
  EXPECT_FALSE(page->isPause);

  // Two drops within 0.5 s start only the second.
  dropAt(at(10, 20));
  dropAt(at(10, 25));
  ASSERT_TRUE(runUntil([&] { return started(at(10, 25)); })) << rec.sim.out();
  EXPECT_FALSE(started(at(10, 20)));

  // A drop into the gap pauses with the toast.
  rec.sim.control("clear");
  dropAt(at(9, 35));
  ASSERT_TRUE(runUntil([&] { return driver.shows_text(kNoRecordingText); }));
  EXPECT_TRUE(page->isPause);
  EXPECT_FALSE(page->nextVideoRecord);
  bool paused = false;
  for (const auto& l : rec.sim.requests(kVodPlay)) paused = paused || wordOf(l, 511, 4) == kPause;
  EXPECT_TRUE(paused) << rec.sim.out();

  // A refused start takes the loading indicator away and tells why.
  ASSERT_EQ(rec.sim.control("refuse 50301 202"), "ok\n");
  dropAt(at(10, 40));
  const auto preview = channel->previewInfoBean();
  ASSERT_TRUE(runUntil([&] {
    const int32_t code = preview->lastErrorCode.load();
    return code != 0 && driver.shows_text(ZTCodeManager::errorStringByCode(code));
  }));
  EXPECT_FALSE(ui::ProgressHud::visible());
  ASSERT_EQ(rec.sim.control("refuse off"), "ok\n");

  // 30 minutes before the window (05:20): the 8.5 hours before it are searched.
  dropAt(at(4, 50));
  ASSERT_TRUE(runUntil([&] { return searched(at(4, 50) - 28800, at(5, 20)); })) << rec.sim.out();
}

// The recorder hangs (stopped by a signal, as a hung device or a pulled
// cable leaves a playback): the screen covers the picture it keeps and holds
// its time line, the view gets no picture again, and both go on once the
// recorder sends again.
TEST_F(RecordingsScreen, ARecorderThatHangsCoversThePictureAndHoldsTheTimeLineUntilItSendsAgain) {
  playFrom0920();
  ASSERT_TRUE(runUntil([&] { return page->timeLabel->text() >= "09:20:01"; }, 20s)) << labels();
  const auto covered = [&] { return page->loadingCoverView && !page->loadingCoverView->hidden(); };
  EXPECT_FALSE(covered());

  const pid_t recorder = rec.sim.process().pid();
  ASSERT_EQ(::kill(recorder, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{recorder};
  ASSERT_TRUE(runUntil(covered, 15s)) << "the picture stands still and shows as playing at " << labels();
  // On the screen: the cover's dark grey over the middle of the picture's left half.
  const ui::Point o = page->scrollView->convert_point_to({0, 0}, nullptr);
  const ui::Rect area = page->scrollView->bounds();
  const auto coverShown = [&](const ui::Image& shot) {
    const ui::Color c = shot.pixel(int(o.x + area.width() / 8), int(o.y + area.height() / 2));
    const bool dark = std::abs(c.r * 255 - 0x2b) < 8 && std::abs(c.g * 255 - 0x2b) < 8;
    return dark ? std::string() : std::string("no cover at the picture");
  };
  EXPECT_EQ(xvfb->photograph_until(root.file("stalled.png"), [&] { driver.settle(); }, coverShown), "");
  const std::string held = labels();
  const long uploads = page->playerView->framesUploaded();
  runUntil([] { return false; }, 1500ms);
  EXPECT_EQ(labels(), held) << "the time runs on without pictures";
  EXPECT_EQ(page->playerView->framesUploaded(), uploads) << "the same picture counted as a new one";

  ASSERT_EQ(::kill(recorder, SIGCONT), 0);
  ASSERT_TRUE(runUntil([&] { return !covered() && labels() > held; }, 20s)) << labels();
  EXPECT_GT(page->playerView->framesUploaded(), uploads);
}

TEST_F(RecordingsScreen, TheScaleCycleKeepsTheSpansAndTheCursorSecond) {
  playFrom0920();
  page->pause();  // the time line stands still
  const std::string cursor = labels();
  const auto spanMoments = [&] {
    std::vector<long> out;
    const auto& s = page->timeLineView->videoRecordList();
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      const double w = page->timeLineView->halfHourWidth();
      const int g = page->timeLineView->gradutionState();
      out.push_back(std::lround(Rules::absDateFromXoffset(page->zeroClock, s[i], w, g)));
      out.push_back(std::lround(Rules::absDateFromXoffset(page->zeroClock, s[i] - s[i + 1], w, g)));
    }
    return out;
  };
  const auto before = spanMoments();
  ASSERT_EQ(before.size(), 4u);
  // In an era calendar too: the labels are Gregorian, and so is their reading.
  const std::string calendar = platform::current_calendar_id();
  platform::set_current_calendar_id("buddhist");
  struct Restore {
    std::string id;
    ~Restore() { platform::set_current_calendar_id(id); }
  } restore{calendar};
  for (int g : {5, 30, 60}) {
    driver.tap(page->graduationButton.get());
    EXPECT_EQ(page->timeLineView->gradutionState(), g);
    EXPECT_EQ(labels(), cursor) << g;
    EXPECT_EQ(spanMoments(), before) << g;
  }
  EXPECT_TRUE(page->graduationButton->selected());

  // Another channel without recordings: the first channel's spans go with its list.
  ASSERT_EQ(rec.sim.control("recordings 0 2"), "ok\n");
  auto other = std::make_shared<ZTChannelInfoBean>();
  other->setDeviceId(device->deviceId());
  other->channelDetailInfo()->channelIndex = 2;
  other->channelDetailInfo()->DVRType = 1;
  other->previewInfoBean()->recordingStreamType = 1;
  channel = other;
  EXPECT_EQ(noPlaying, 0);
  choose("2023-11-15 09:20:00");
  EXPECT_EQ(noPlaying, 1) << "the first channel's play did not end";
  ASSERT_TRUE(runUntil([&] { return driver.shows_text(kNoRecordingText); }));
  EXPECT_TRUE(page->videoRecordList.empty());
  EXPECT_TRUE(page->timeLineView->videoRecordList().empty());
}

TEST_F(RecordingsScreen, WithoutANetworkOrOnMobileDataWithoutConsentNothingIsSearched) {
  openFromMenu();
  platform::Reachability::set_fake_status(platform::kNotReachable);
  choose("2023-11-15 09:20:00");
  driver.advance(50);
  auto alerts = ui::AlertView::shown();
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts.back()->message(), "当前网络不可用");
  alerts.back()->dismiss_with_clicked_button(0);

  platform::Reachability::set_fake_status(platform::kReachableViaMobile);
  choose("2023-11-15 09:20:00");
  driver.advance(50);
  ASSERT_NE(page->wifiAlertView(), nullptr);
  EXPECT_EQ(page->wifiAlertView()->message(), "检测网络");
  ASSERT_TRUE(driver.answer("否"));
  driver.advance(50);
  EXPECT_TRUE(searches().empty());

  // "是" agrees for the rest of the run and searches the asked moment.
  choose("2023-11-15 09:20:00");
  driver.advance(50);
  ASSERT_TRUE(driver.answer("是"));
  ASSERT_TRUE(runUntil([&] { return started(at(9, 20)); }));
  EXPECT_TRUE(ZTAppStorage::sharedInstance().isAgreePlayIn3G());
}

TEST_F(RecordingsScreen, AnAlarmPlaysFromItsMomentKeepsTheSpeedAndStopsWhenPopped) {
  openFromMenu();
  std::weak_ptr<ZTRecordingsViewController> gone;
  {
    auto alarm = std::dynamic_pointer_cast<ZTRecordingsViewController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTRecordingsViewController"));
    ASSERT_NE(alarm, nullptr);
    alarm->isAlram = true;
    alarm->channelInfoBean = channel;
    alarm->alarmTime = "2023-11-15 10:29:58";
    gone = alarm;
    nav->push(alarm, false);
  }
  ASSERT_TRUE(runUntil([&] { return started(at(10, 29, 58)); })) << rec.sim.out();
  EXPECT_EQ(searches().front(), std::make_pair(at(6, 29, 58), at(14, 29, 58)));
  // A new screen plays at its own 1X; the alarm entry changes no speed.
  EXPECT_EQ(gone.lock()->currentSpeed, ZTPlaybackSpeedNormal);
  EXPECT_EQ(gone.lock()->speedLabel->text(), "1X");

  nav->pop(false);
  ASSERT_TRUE(runUntil([&] { return gone.expired(); }));
  EXPECT_EQ(rec.sim.count(kVodClose), 1u);
  EXPECT_EQ(noPlaying, 1);
  // Its observers went with it.
  choose("2023-11-15 09:20:00");
  ASSERT_TRUE(runUntil([&] { return started(at(9, 20)); }));
}

TEST_F(RecordingsScreen, BackInTheForegroundItSearchesAtTheLabelsAndOnlyTheDemoDeviceLoginRestarts) {
  playFrom0920();
  page->pause();
  rec.sim.control("clear");
  auto& center = platform::NotificationCenter::default_center();
  center.post(platform::kApplicationDidEnterBackground);
  ASSERT_TRUE(runUntil([&] {
    for (const auto& l : rec.sim.requests(kVodPlay))
      if (wordOf(l, 511, 4) == kPause) return true;
    return false;
  }));
  EXPECT_FALSE(page->hasTimer(page->playerTimer));
  const auto moment = *Rules::dateOfString(labels());
  center.post(platform::kApplicationDidBecomeActive);
  ASSERT_TRUE(runUntil([&] { return started(static_cast<uint32_t>(moment)); })) << rec.sim.out();
  EXPECT_EQ(searches().front(), std::make_pair(static_cast<uint32_t>(moment) - 14400, static_cast<uint32_t>(moment) + 14400));
  EXPECT_FALSE(page->isPause);
  EXPECT_TRUE(page->hasTimer(page->playerTimer));

  // A login of this device restarts nothing while it is no demo device; as
  // the demo device it restarts at the cursor. Posted off the main thread.
  rec.sim.control("clear");
  const auto postLogin = [&] {
    std::thread([&] { center.post(kEventSdkDeviceLogin, {}, {{kDeviceIdKey, std::any(*device->deviceId())}}); }).join();
  };
  postLogin();
  driver.advance(200);
  EXPECT_TRUE(searches().empty());
  auto demo = std::make_shared<ZTLocalDeviceInfoBean>(*device->localDeviceInfo());
  demo->isDemo = true;
  device->setLocalDeviceInfo(demo);
  postLogin();
  ASSERT_TRUE(runUntil([&] { return !searches().empty(); }));
}

double distance(ui::Color a, ui::Color b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST_F(RecordingsScreen, OnScreenThePictureMovesTheSpansLieUnderTheRedLineAndTheTimeChanges) {
  if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
  playFrom0920();
  const ui::Rect win = window->frame();
  const auto pixel = [&](const ui::Image& img, const ui::View& v, ui::Point p) {
    const ui::Point w = v.convert_point_to(p, nullptr);
    return img.pixel(ui::Screen::to_pixels(win.x() + w.x), ui::Screen::to_pixels(win.y() + w.y));
  };
  const auto grid = [&](const ui::Image& img, const ui::View& v, int n) {
    std::vector<ui::Color> out;
    const ui::Rect b = v.bounds();
    for (int gy = 1; gy < n; ++gy)
      for (int gx = 1; gx < n; ++gx) out.push_back(pixel(img, v, {b.width() * gx / n, b.height() * gy / n}));
    return out;
  };
  const auto changed = [](const std::vector<ui::Color>& a, const std::vector<ui::Color>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += distance(a[i], b[i]);
    return sum;
  };
  const ZTTimeLineView& line = *page->timeLineView;
  // Where a moment lies on the ruler now, and the middle of the span bars.
  const auto xOf = [&](double m) { return line.referenceX() + line.xOffset() - page->xOffsetFromAbsDate(m); };
  const double barY = line.barTop() + ZTTimeLineView::kBarHeight / 2;
  const ui::Color blue = ui::Color::rgb(74, 150, 229);

  std::vector<ui::Color> firstPicture, firstTime;
  EXPECT_EQ(xvfb->photograph_until(
                root.file("first.png"), [&] { driver.advance(40); },
                [&](const ui::Image& img) {
                  std::string out;
                  firstPicture = grid(img, *page->playerView, 12);
                  firstTime = grid(img, *page->timeLabel, 8);
                  double spread = 0;
                  for (const auto& c : firstPicture) spread += distance(c, firstPicture[0]);
                  if (spread < 1.0) out += " picture";
                  for (double m : {double(at(9, 10)), double(at(10, 0))})
                    if (distance(pixel(img, line, {xOf(m), barY}), blue) > 0.1) out += " span";
                  for (double m : {double(at(9, 35)), double(at(8, 30))})
                    if (distance(pixel(img, line, {xOf(m), barY}), blue) < 0.2) out += " gap";
                  const ui::Rect red = page->middleLineImageView->bounds();
                  if (distance(pixel(img, *page->middleLineImageView, {red.mid_x(), barY}), ui::Color::red()) > 0.15)
                    out += " centre-line";
                  return out;
                }),
            "");
  driver.advance(1000);
  EXPECT_EQ(xvfb->photograph_until(root.file("second.png"), [&] { driver.advance(40); },
                                   [&](const ui::Image& img) {
                                     std::string out;
                                     if (changed(grid(img, *page->playerView, 12), firstPicture) < 1.0)
                                       out += " picture-unchanged";
                                     if (changed(grid(img, *page->timeLabel, 8), firstTime) < 0.5) out += " time-unchanged";
                                     return out;
                                   }),
            "");
}

}  // namespace
}  // namespace pelora::app
