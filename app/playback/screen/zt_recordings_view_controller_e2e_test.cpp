// The playback screen on the simulated recorder through the real record
// model, device SDK bridge and media callbacks, on the process clock (the
// recorder plays its recordings in real time, and the screen's steps and
// re-sync must agree with it). The recorder holds 09:00-09:30 and
// 09:40-11:00 on channel 1; what the screen asks for is read from the
// recorder's request log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <map>
#include <mutex>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/playback/screen/zt_record_time_rules.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/sound/audio_output.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using Rules = ZTRecordTimeRules;

constexpr int kVodQuery = 201;  // the recorder's message types
constexpr int kVodOpen = 202;
constexpr int kVodPlay = 204;
constexpr int kVodClose = 205;
constexpr uint32_t kPause = 100;

// The little-endian 32-bit word at byte `offset` of element `type` of a request line.
uint32_t wordOf(const std::string& line, int type, size_t offset) {
  const std::string tag = std::to_string(type) + ":";
  size_t at = line.find("," + tag);
  at = at == std::string::npos ? line.find("ies=" + tag) : at;
  if (at == std::string::npos) return 0;
  at = line.find(':', at) + 1 + 2 * offset;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint32_t>(std::stoul(line.substr(at + 2 * i, 2), nullptr, 16));
  return v;
}

// A moment of the recorder's day, local time.
uint32_t at(int h, int m, int s = 0) {
  return static_cast<uint32_t>(*Rules::dateOfTime(
      tagSYRVEXTime{2023, 11, 15, static_cast<uint32_t>(h), static_cast<uint32_t>(m), static_cast<uint32_t>(s)}));
}

// The picture view draws through OpenGL: the screen lives in windows of a
// private X server.
class RecordingsScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static auto* server = new media::testing::Xvfb();  // lives as long as Qt's connection
    xvfb = server;
  }
  RecordingsScreen() {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root.path());
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    ui::Screen::configure({320, 568}, 1);
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ZTAppStorage::sharedInstance().setIsAgreePlayIn3G(false);
  }
  void SetUp() override {
    if (!xvfb->ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_EQ(ZTSDK::init(), 0);
    sdkUp = true;
    ASSERT_TRUE(rec.ok());
    std::string spans = "spans 1 " + std::to_string(at(9, 0)) + "-" + std::to_string(at(9, 30)) + " " +
                        std::to_string(at(9, 40)) + "-" + std::to_string(at(11, 0));
    ASSERT_EQ(rec.sim.control(spans), "ok\n");
    local = std::make_shared<ZTLocalDeviceInfoBean>();
    local->rowid = 7;
    local->ip = "127.0.0.1";
    local->port = rec.http_port();
    local->deviceUserName = "admin";
    local->password = "admin";
    device = std::make_shared<ZTDeviceInfoBean>();
    device->setLocalDeviceInfo(local);
    ZTSDK::localLogin(device);
    ASSERT_GE(device->userId.load(), 0);
    channel = std::make_shared<ZTChannelInfoBean>();
    channel->setDeviceId(device->deviceId());
    channel->channelDetailInfo()->channelIndex = 1;
    channel->channelDetailInfo()->DVRType = 1;
    channel->channelDetailInfo()->setChannelName("Yard");
    channel->previewInfoBean()->recordingStreamType = 1;
    const auto lookup = [this](const std::string& id) { return id == device->deviceId() ? device : nullptr; };
    ZTRecordModel::setDeviceLookup(lookup);
    ZTRecordModel::setSoundDeviceMaker([this] { return std::make_unique<media::RecordingAudioDevice>(sound); });
    ZTRecordingsViewController::setDeviceDirectory({lookup, [this](const ZTChannelInfoRef&) { ++noPlaying; }});
    registerRecordingsScenes();
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  ~RecordingsScreen() override {
    if (window) {
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    nav.reset();
    page.reset();
    ZTRecordModel::clearCurrentModel();
    ZTRecordingsViewController::setDeviceDirectory({});
    ZTRecordModel::setDeviceLookup(nullptr);
    ZTRecordModel::setSoundDeviceMaker(nullptr);
    ui::SceneRegistry::clear();
    platform::Reachability::set_fake_status(std::nullopt);
    if (device && device->userId.load() >= 0) ZTSDK::logout(device);
    if (sdkUp) SDK_Cleanup();
  }

  // The section as the side menu opens it, its pictures counted.
  void openFromMenu() {
    nav = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("RecordingsNavigationController"));
    ASSERT_NE(nav, nullptr);
    page = std::dynamic_pointer_cast<ZTRecordingsViewController>(nav->view_controllers().front());
    ASSERT_NE(page, nullptr);
    page->frameSink = [this](ZTAirPlayerView& v, const uint8_t* data, int w, int h) {
      {
        std::lock_guard<std::mutex> g(mu);
        if (&v == page->playerView.get() && w == 640 && h == 360) ++pictures;
      }
      v.displayYUV420pData(data, w, h);
    };
    ui::set_root_view_controller(*window, nav);
    driver.advance(50);
  }
  // What the chooser does: it lies above the screen, posts the request and goes.
  void choose(const std::string& time) {
    nav->push(std::make_shared<ui::ViewController>(), false);
    platform::NotificationCenter::default_center().post(
        kNotificationStartPlayback, {},
        {{kStartPlaybackBeanKey, std::any(channel)}, {kStartPlaybackTimeKey, std::any(time)}});
    nav->pop(false);
  }
  // Runs the main loop until `done`, 60 s at most (a loaded machine).
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) platform::run_loop_for(0.02);
    return done();
  }
  int picturesDrawn() {
    std::lock_guard<std::mutex> g(mu);
    return pictures;
  }
  // The searched ranges and the started moments, in order.
  std::vector<std::pair<uint32_t, uint32_t>> searches() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& l : rec.sim.requests(kVodQuery)) out.emplace_back(wordOf(l, 4, 0), wordOf(l, 4, 4));
    return out;
  }
  std::vector<uint32_t> starts() {
    std::vector<uint32_t> out;
    for (const auto& l : rec.sim.requests(kVodOpen)) out.push_back(wordOf(l, 510, 68));
    return out;
  }
  bool searched(uint32_t from, uint32_t to) {
    for (const auto& s : searches())
      if (s == std::make_pair(from, to)) return true;
    return false;
  }
  bool started(uint32_t moment) {
    for (uint32_t s : starts())
      if (s == moment) return true;
    return false;
  }
  // A drag of the time line that leaves moment `m` under the centre line.
  void dropAt(double m) {
    auto& line = *page->timeLineView;
    page->timeLineDrag(line, 0, 1);
    line.setXOffset(page->xOffsetFromAbsDate(m));
    page->timeLineDrag(line, 0, 2);
    page->timeLineDrag(line, 0, 3);
  }
  std::string labels() const { return page->dateLabel->text() + " " + page->timeLabel->text(); }
  // Plays from 09:20:00 until the first picture is shown.
  void playFrom0920() {
    openFromMenu();
    choose("2023-11-15 09:20:00");
    chosenAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return started(at(9, 20)) && picturesDrawn() > 0; })) << rec.sim.out();
  }

  static inline media::testing::Xvfb* xvfb = nullptr;
  ui::Driver driver{ui::Driver::ClockMode::Process};
  pelora::testing::TempDir root;
  bool sdkUp = false;
  pelora::apitest::Recorder rec;
  std::shared_ptr<media::RecordingAudioDevice::Record> sound = std::make_shared<media::RecordingAudioDevice::Record>();
  std::shared_ptr<ZTLocalDeviceInfoBean> local;
  ZTDeviceInfoRef device;
  ZTChannelInfoRef channel;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTBaseNavigationController> nav;
  std::shared_ptr<ZTRecordingsViewController> page;
  std::mutex mu;
  int pictures = 0;
  int noPlaying = 0;
  std::chrono::steady_clock::time_point chosenAt;
};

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
  choose("2023-11-15 09:20:00");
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
