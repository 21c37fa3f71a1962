// The traffic statistics page headless on the driven clock, over the app's
// traffic store in a folder of the test's own: decoded playback sound
// counted by the playback callbacks, booked by the app's 5 s traffic tick
// per network kind of the fake reachability, the page reloading at every
// tick, the day turning at midnight, and the clear with its question.
#include "app/account/traffic/zt_traffic_statistics_view_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <vector>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/startup/zt_app_delegate.h"
#include "app/playback/record/zt_record_model.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// 20 ms of 8000 Hz 16-bit mono sound: what the decoder hands over for a
// 20 ms G.711 packet.
constexpr uint32_t kBlockBytes = 320;
constexpr int64_t kBlockMs = 20;

class TrafficStatistics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
    root_ = new pelora::testing::TempDir();
    platform::set_paths_root(root_->path());
    ZTNetworkTrafficDao::setDefaultNetworkProbe([] { return KLORNetworkUtil::currentNetworkStatus(); });
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ui::Screen::configure({320, 568}, 1);
    window_ = std::make_shared<ui::Window>();
    dao().clearRecordByteSize();
    dao().setTempByteSize(0);
  }
  void TearDown() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    delegate_.reset();
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    nav_.reset();
    driver_.advance(100);
    platform::Reachability::set_fake_status(std::nullopt);
  }
  static ZTNetworkTrafficDao& dao() { return ZTNetworkTrafficDao::sharedInstance(); }

  ZTTrafficStatisticsViewController& openPage() {
    auto page = std::make_shared<ZTTrafficStatisticsViewController>();
    page_ = page;
    nav_ = std::make_shared<ui::NavigationController>(page);
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    driver_.advance(50);
    return *page;
  }
  ZTTrafficStatisticsViewController& page() { return *page_.lock(); }
  // The six figures: today, month, all of Wi-Fi, then of mobile.
  std::vector<std::string> figures() {
    auto& p = page();
    return {p.todayWifiTrafficLabel->text(),   p.monthWifiTrafficLabel->text(),   p.allWifiTrafficLabel->text(),
            p.todayMobileTrafficLabel->text(), p.monthMobileTrafficLabel->text(), p.allMobileTrafficLabel->text()};
  }
  // `ms` of playback: a block of sound through the playback's audio
  // callback every 20 ms, the clock moving on after each.
  void play(int64_t ms) {
    std::vector<uint8_t> pcm(kBlockBytes, 0);
    XP_WAVE_DATA_S wave{pcm.data(), kBlockBytes, 0};
    for (int64_t t = 0; t < ms; t += kBlockMs) {
      recordDecodeAudioCallBack(7, &wave, 0, 0);
      driver_.advance(kBlockMs);
    }
  }
  // Seconds from now to the next local midnight on the driven clock.
  static int64_t secondsToMidnight() {
    const time_t now = static_cast<time_t>(pelora::clock().wall_ms() / 1000);
    struct tm local {};
    localtime_r(&now, &local);
    return 86400 - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  }

  static inline pelora::testing::TempDir* root_ = nullptr;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::NavigationController> nav_;
  std::weak_ptr<ZTTrafficStatisticsViewController> page_;
  std::unique_ptr<ZTAppDelegate> delegate_;
};

TEST_F(TrafficStatistics, SoundOfPlaybackIsBookedPerNetworkKindAndDayAndShownAtEveryTick) {
  openPage();
  EXPECT_EQ(figures(), std::vector<std::string>(6, "0.00 B"));
  EXPECT_EQ(page().tipLabel->text(), ZTTrafficStatisticsViewController::tipText());
  EXPECT_NE(page().tipLabel->text(), kTrafficTipKey) << "the hint says what is counted";

  // The app's traffic tick, as a return to the foreground starts it (and
  // fires it at once).
  delegate_ = std::make_unique<ZTAppDelegate>();
  delegate_->will_enter_foreground();
  ASSERT_TRUE(delegate_->trafficTimerRunning());

  // 10 s on Wi-Fi, then 5 s on mobile: the ticks at 5, 10 and 15 s book
  // what came before them.
  play(5000);
  EXPECT_EQ(figures()[0], ZTNetworkTrafficDao::sizeFormat(250 * kBlockBytes)) << "the page followed the first tick";
  play(5000);
  platform::Reachability::set_fake_status(platform::kReachableViaMobile);
  play(5000);
  const std::string wifi = ZTNetworkTrafficDao::sizeFormat(10 * 16000);
  const std::string mobile = ZTNetworkTrafficDao::sizeFormat(5 * 16000);
  EXPECT_EQ(figures(), (std::vector<std::string>{wifi, wifi, wifi, mobile, mobile, mobile}));

  // Past midnight "today" starts again; the month and the total keep theirs.
  // The clock jumps (the hours between hold no traffic); the next tick reloads.
  driver_.clock().advance((secondsToMidnight() + 2) * 1000);
  driver_.advance(5000);
  EXPECT_EQ(figures(), (std::vector<std::string>{"0.00 B", wifi, wifi, "0.00 B", mobile, mobile}));
}

// The hint under the figures in both languages on the narrowest screen: all
// its lines inside its frame, the clear button below it.
TEST_F(TrafficStatistics, TheHintShowsAllItsLinesAboveTheClearButton) {
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  for (const char* language : {"zh-Hans-CN", "en-US"}) {
    SCOPED_TRACE(language);
    platform::set_preferred_languages({language});
    auto& p = openPage();
    const ui::Rect tip = p.tipLabel->frame();
    EXPECT_LE(p.tipLabel->size_that_fits({tip.width(), 10000}).height, tip.height()) << "the hint is cut";
    EXPECT_GE(p.clearDataButton->frame().min_y(), tip.max_y()) << "the button covers the hint";
    EXPECT_LE(p.clearDataButton->frame().max_y(), p.view()->bounds().max_y());
  }
  platform::set_preferred_languages({});
  platform::set_bundle_path("");
}

TEST_F(TrafficStatistics, FiguresReadInBinaryUnits) {
  struct Case {
    int64_t bytes;
    const char* shown;
  };
  const Case cases[] = {{1023, "1023.00 B"}, {1024, "1.00 KB"}, {1536, "1.50 KB"}, {1048575, "1024.00 KB"},
                        {1048576, "1.00 MB"}, {int64_t{5} << 40, "5.00 TB"}, {int64_t{3} << 50, "3072.00 TB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    dao().clearRecordByteSize();
    dao().recordByteSize(c.bytes);
    openPage();
    EXPECT_EQ(figures()[0], c.shown);
    EXPECT_EQ(figures()[2], c.shown);
  }
}

TEST_F(TrafficStatistics, ClearingAsksFirstAndAClosedPageObservesNothing) {
  dao().recordByteSize(4096);
  platform::Reachability::set_fake_status(platform::kReachableViaMobile);
  dao().recordByteSize(2048);
  openPage();
  const std::vector<std::string> before = {"4.00 KB", "4.00 KB", "4.00 KB", "2.00 KB", "2.00 KB", "2.00 KB"};
  EXPECT_EQ(figures(), before);

  // Cancel changes nothing; OK clears all six.
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    driver_.tap(page().clearDataButton.get());
    driver_.advance(50);
    auto shown = ui::AlertView::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back()->title(), ui::localized("系统提示"));
    EXPECT_EQ(shown.back()->message(), ui::localized(kTrafficClearQuestion));
    ASSERT_EQ(shown.back()->number_of_buttons(), 2);
    EXPECT_EQ(shown.back()->button_title(answer), ui::localized(answer == 0 ? "取消" : "确定"));
    shown.back()->dismiss_with_clicked_button(answer);
    driver_.advance(50);
    EXPECT_EQ(figures(), answer == 0 ? before : std::vector<std::string>(6, "0.00 B"));
  }

  // Closed: the tick's notification reaches no page (the sanitizer would
  // catch a handler left behind).
  ui::set_root_view_controller(*window_, nullptr);
  nav_.reset();
  driver_.advance(100);
  ASSERT_TRUE(page_.expired());
  dao().addTempByteSize(100);
  delegate_ = std::make_unique<ZTAppDelegate>();
  delegate_->recordByteSize();
  EXPECT_EQ(dao().dayMobileByteSizeString(), "100.00 B");
}

}  // namespace
}  // namespace pelora::app
