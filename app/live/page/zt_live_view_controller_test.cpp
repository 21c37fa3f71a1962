#include "app/live/page/zt_live_view_controller.h"

#include <gtest/gtest.h>

#include "app/live/page/testing/live_page_fixture.h"
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/media/icons/icons.h"
#include "platform/media/sound/audio_output.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/screens/status_bar.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/brightness.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

// Counts the main thread's allocations while a test asks for it.
namespace {
std::atomic<bool> gCountAllocations{false};
std::atomic<long> gAllocations{0};
}  // namespace
void* operator new(size_t n) {
  if (gCountAllocations.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (gCountAllocations.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Out of line: inlined into a delete expression, the call to free next to
// the allocation GCC knows came from operator new reads to it as a mismatch.
namespace {
[[gnu::noinline]] void releaseMemory(void* p) noexcept { std::free(p); }
}  // namespace
void operator delete(void* p) noexcept { releaseMemory(p); }
void operator delete(void* p, size_t) noexcept { releaseMemory(p); }
void operator delete[](void* p) noexcept { releaseMemory(p); }
void operator delete[](void* p, size_t) noexcept { releaseMemory(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { releaseMemory(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { releaseMemory(p); }

namespace pelora::app {
namespace {

using livetest::Devices;
using livetest::Drawn;
using livetest::LivePage;

TEST_F(LivePage, GridAndBarsFollowTheScreenAndTheLayout) {
  struct Case {
    ui::Size screen;
    uint64_t windows;
    double bar, gridHeight;
  } cases[] = {
      {{320, 480}, 4, 49, 320 / 1.218 + 28},   {{320, 568}, 4, 70, 320 / 1.218 + 28},
      {{375, 667}, 9, 70, 375 / 1.185 + 42},   {{414, 736}, 16, 70, 414 / 1.371 + 56},
      {{320, 568}, 1, 70, 320 / 1.149 + 14},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.screen.height);
    ui::Screen::configure(k.screen, 1);
    window_->set_frame(ui::Screen::bounds());
    auto page = open({channel("A"), channel("B")});
    page->screenNumbersState = k.windows;
    page->setFrame();
    page->reloadAllView();
    EXPECT_EQ(page->barHeight(), k.bar);
    EXPECT_EQ(page->bottomView->frame(), ui::Rect(0, k.screen.height - 2 * k.bar, k.screen.width, k.bar));
    EXPECT_EQ(page->bottomTabBar->frame(), ui::Rect(0, k.screen.height - k.bar, k.screen.width, k.bar));
    const ui::Rect grid = page->collectionView->frame();
    EXPECT_NEAR(grid.height(), k.gridHeight, 1e-9);
    EXPECT_EQ(grid.width(), k.screen.width);
    // Centred between the head bar and the bottom area.
    EXPECT_NEAR(grid.y() - 64, (k.screen.height - 2 * k.bar) - grid.max_y(), 1e-9);
    // n columns of items with their spacing and insets fill one page exactly.
    const int n = liveGridShape(k.windows).n;
    const ui::Size item = page->size_for_item(*page->collectionView, ui::IndexPath{0, 0});
    EXPECT_NEAR(n * item.width + (n - 1) * 2 + 2, k.screen.width, 1e-9);
    EXPECT_NEAR(item.height, item.width / liveGridShape(k.windows).r + 13, 1e-9);
    ui::set_root_view_controller(*window_, nullptr);
  }
  EXPECT_NEAR(320 / 1.218 + 28, 290.7, 0.05);
}

TEST_F(LivePage, LandscapeGivesTheGridTheWholeViewUnlessRotationIsLocked) {
  auto page = open({channel("A"), channel("B"), channel("C")});
  ASSERT_FALSE(page->headView->hidden());
  // The page indicator has no dots for a single page.
  EXPECT_EQ(page->pageControl->number_of_pages(), 0);

  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  driver_.advance(500);
  EXPECT_TRUE(page->isLandSreen);
  EXPECT_TRUE(page->headView->hidden());
  EXPECT_TRUE(page->bottomView->hidden());
  EXPECT_TRUE(page->pageControl->hidden());
  EXPECT_EQ(page->collectionView->frame(), page->view()->bounds());
  EXPECT_EQ(page->view()->bounds().width(), 568);
  EXPECT_DOUBLE_EQ(page->bottomTabBar->alpha(), 0.8);
  const ui::Size item = page->size_for_item(*page->collectionView, ui::IndexPath{0, 0});
  EXPECT_NEAR(item.height, (320 - 2) / 2.0 - 1, 1e-9);

  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::Portrait));
  driver_.advance(500);
  EXPECT_FALSE(page->isLandSreen);
  EXPECT_FALSE(page->headView->hidden());
  EXPECT_FALSE(page->bottomView->hidden());

  storage().writeRotateFlag(true);
  EXPECT_FALSE(ui::rotate_window(*window_, ui::Orientation::LandscapeRight));
  EXPECT_FALSE(page->isLandSreen);
  storage().writeRotateFlag(false);
}

TEST_F(LivePage, DisplayStepDrawsNewPicturesAndShowsFailuresAfterNinetyTicks) {
  auto page = open({channel("Gate"), channel("Yard"), channel("Door"), channel("Back", "2")});
  ASSERT_TRUE(page->isPlaying());
  ASSERT_TRUE(page->hasPlayTimer());
  ASSERT_TRUE(page->hasRateTimer());
  const auto windows = page->liveModel()->getCurrentPageCellList();
  for (size_t k = 0; k < 3; ++k) windows[k]->channelInfo()->previewInfoBean()->liveStreamTypePlaying = 3;
  windows[3]->channelInfo()->previewInfoBean()->lastErrorCode = kUserNotOnline;
  for (size_t k = 0; k < 3; ++k) picture(k, 640, 360, static_cast<uint8_t>(10 * k + 10));

  page->updatePlayer();
  ASSERT_EQ(drawn_.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(drawn_[k].view, cell(static_cast<int>(k))->view_with_tag(kLivePlayerViewTag));
    EXPECT_EQ(drawn_[k].width, 640);
    EXPECT_EQ(drawn_[k].height, 360);
    EXPECT_EQ(drawn_[k].y0, 10 * k + 10);
    EXPECT_EQ(drawn_[k].u0, 10 * k + 11);
    EXPECT_EQ(drawn_[k].v0, 10 * k + 12);
    EXPECT_TRUE(cell(static_cast<int>(k))->view_with_tag(kLiveLoadingCoverTag)->hidden());
    EXPECT_FALSE(windows[k]->hasVideoData);
  }
  EXPECT_FALSE(cell(3)->view_with_tag(kLiveLoadingCoverTag)->hidden());
  // Window 0 is selected: its line is the rate step's.
  EXPECT_EQ(cell(0)->infoLabel->text(), "Gate");
  // Items fill the page column by column: item 1 is the second row's first window.
  EXPECT_EQ(cell(1)->infoLabel->text(), "Door(流畅)");
  EXPECT_EQ(cell(2)->infoLabel->text(), "Yard(流畅)");

  // Nothing new: nothing drawn.
  drawn_.clear();
  page->updatePlayer();
  EXPECT_TRUE(drawn_.empty());

  // The failed window's cover comes on the 92nd tick, with the code's text.
  auto* cover = cell(3)->view_with_tag(kLiveErrorCoverTag);
  while (windows[3]->channelInfo()->previewInfoBean()->loadingTimeOutCnt < 91) {
    EXPECT_TRUE(cover->hidden());
    page->updatePlayer();
  }
  EXPECT_TRUE(cover->hidden());
  page->updatePlayer();
  EXPECT_FALSE(cover->hidden());
  EXPECT_EQ(dynamic_cast<ui::Label*>(cell(3)->view_with_tag(kLiveErrorLabelTag))->text(),
            ZTCodeManager::errorStringByCode(kUserNotOnline));
  // Cleared error: cover hidden and its text emptied on the next tick.
  windows[3]->channelInfo()->previewInfoBean()->lastErrorCode = 0;
  page->updatePlayer();
  EXPECT_TRUE(cover->hidden());
  EXPECT_EQ(dynamic_cast<ui::Label*>(cell(3)->view_with_tag(kLiveErrorLabelTag))->text(), "");

  // A window whose lock another thread holds is skipped, counter and picture kept.
  picture(1, 320, 180, 50);
  const int32_t before = windows[1]->channelInfo()->previewInfoBean()->loadingTimeOutCnt;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> g(windows[1]->lock());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  drawn_.clear();
  page->updatePlayer();
  release = true;
  holder.join();
  EXPECT_TRUE(drawn_.empty());
  EXPECT_EQ(windows[1]->channelInfo()->previewInfoBean()->loadingTimeOutCnt, before);
  EXPECT_TRUE(windows[1]->hasVideoData);

  // A size beyond the window's planes is not copied; the picture is dropped.
  {
    std::lock_guard<std::mutex> g(windows[1]->lock());
    windows[1]->picWith = 5000;
    windows[1]->picHeight = 4000;
  }
  page->updatePlayer();
  EXPECT_TRUE(drawn_.empty());
  EXPECT_FALSE(windows[1]->hasVideoData);

  // While the layout changes (page list of another size) nothing is drawn or counted.
  picture(2, 640, 360, 1);
  page->screenNumbersState = 9;
  const int32_t counted = windows[2]->channelInfo()->previewInfoBean()->loadingTimeOutCnt;
  page->updatePlayer();
  EXPECT_TRUE(drawn_.empty());
  EXPECT_EQ(windows[2]->channelInfo()->previewInfoBean()->loadingTimeOutCnt, counted);
  page->screenNumbersState = 4;

  // A steady tick allocates nothing, pictures or not.
  for (size_t k = 0; k < 3; ++k) picture(k, 640, 360, 7);
  page->updatePlayer();
  for (size_t k = 0; k < 3; ++k) picture(k, 640, 360, 8);
  drawn_.clear();
  drawn_.reserve(16);
  gAllocations = 0;
  gCountAllocations = true;
  page->updatePlayer();
  page->updatePlayer();
  gCountAllocations = false;
  EXPECT_EQ(gAllocations.load(), 0);
}

// A playing window whose pictures stop (a paused recorder, a pulled cable)
// says it has no picture: its loading cover comes back after as many ticks
// without a picture as a failure waits for its text, and goes at the next
// picture. A window whose pictures keep coming never shows it.
TEST_F(LivePage, AWindowWhosePicturesStopShowsItsLoadingCoverUntilTheNextPicture) {
  auto page = open({channel("Gate"), channel("Yard")});
  ASSERT_TRUE(page->isPlaying());
  const auto windows = page->liveModel()->getCurrentPageCellList();
  // Both play (the test's device list has them off line, so their starts failed).
  // The page fills column by column: "Yard", at position 1, is list index 2.
  for (size_t k : {0, 2}) windows[k]->channelInfo()->previewInfoBean()->lastErrorCode = 0;
  auto* stalled = cell(0)->view_with_tag(kLiveLoadingCoverTag);
  auto* steady = cell(2)->view_with_tag(kLiveLoadingCoverTag);
  picture(0, 64, 36, 10);
  picture(2, 64, 36, 20);
  page->updatePlayer();
  ASSERT_TRUE(stalled->hidden());
  ASSERT_TRUE(steady->hidden());

  // "Yard" gets a picture every tenth tick; "Gate" none after its first.
  for (int tick = 1; tick <= 91; ++tick) {
    if (tick % 10 == 0) picture(2, 64, 36, 20);
    page->updatePlayer();
    ASSERT_TRUE(stalled->hidden()) << "tick " << tick;
  }
  page->updatePlayer();
  EXPECT_FALSE(stalled->hidden()) << "no picture for 92 ticks and the window still shows its last one";
  EXPECT_TRUE(steady->hidden());

  // Data back: the next picture takes the cover away.
  picture(0, 64, 36, 30);
  page->updatePlayer();
  EXPECT_TRUE(stalled->hidden());
  EXPECT_EQ(drawn_.back().y0, 30);
}

TEST_F(LivePage, RateLineAndReminderBanner) {
  auto page = open({channel("Gate"), channel("Yard")});
  auto preview = page->liveModel()->getSelectLiveCell()->channelInfo()->previewInfoBean();
  preview->liveStreamTypePlaying = 2;

  diagnosis_ = "512.0Kbps";
  page->updateRate();
  EXPECT_EQ(cell(0)->infoLabel->text(), "512.0Kbps(均衡)");
  EXPECT_TRUE(page->remindView->hidden());

  // 21 samples above 5 % in a row show the banner; exactly 5 % starts again.
  struct Step {
    const char* text;
    int repeat;
    bool shown;
    int64_t count;
  } steps[] = {
      {"300Kbps 7.5%", 20, false, 20},
      {"300Kbps 5.0%", 1, false, 0},
      {"300Kbps 9.0%", 20, false, 20},
      {"300Kbps 9.0%", 1, true, 21},
  };
  for (const auto& s : steps) {
    diagnosis_ = s.text;
    for (int i = 0; i < s.repeat; ++i) page->updateRate();
    EXPECT_EQ(page->remindView->hidden(), !s.shown) << s.text;
    EXPECT_EQ(page->count, s.count) << s.text;
  }
  EXPECT_EQ(page->remindLabel->text(), "当前窗格视频卡顿，建议切换为流畅模式");

  // A rate without a loss hides the banner 5 s later.
  diagnosis_ = "300Kbps";
  page->updateRate();
  EXPECT_FALSE(page->remindView->hidden());
  driver_.advance(5100);
  EXPECT_TRUE(page->remindView->hidden());

  // The close button keeps it away for 1800 s whatever the loss.
  diagnosis_ = "300Kbps 30%";
  page->showRemindView();
  driver_.tap(page->closeButton.get());
  EXPECT_TRUE(page->isclosed);
  for (int i = 0; i < 30; ++i) page->updateRate();
  EXPECT_TRUE(page->remindView->hidden());
  EXPECT_EQ(page->count, 0);

  // The fluent type has nothing lighter: no banner, its count stays 0.
  page->isclosed = false;
  preview->liveStreamTypePlaying = 3;
  for (int i = 0; i < 30; ++i) page->updateRate();
  EXPECT_TRUE(page->remindView->hidden());
  EXPECT_EQ(page->count, 0);
  EXPECT_EQ(cell(0)->infoLabel->text(), "300Kbps 30%(流畅)");

  // No text: line and banner untouched.
  diagnosis_ = "";
  page->updateRate();
  EXPECT_EQ(cell(0)->infoLabel->text(), "300Kbps 30%(流畅)");

  // The rate timer runs once a second while the page is on screen.
  preview->liveStreamTypePlaying = 1;
  diagnosis_ = "1.20Mbps";
  driver_.advance(1100);
  EXPECT_EQ(cell(0)->infoLabel->text(), "1.20Mbps(清晰)");
}

// On the page's own timers: a window draws each new picture once, at most
// 30 a second whatever the stream's rate, and the selected window's rate
// line follows the diagnosis once a second.
TEST_F(LivePage, PicturesDrawnPerSecondFollowTheStreamUpToThirtyAndTheRateLineEachSecond) {
  auto page = open({channel("Gate"), channel("Yard")});
  const auto windows = page->liveModel()->getCurrentPageCellList();
  for (const auto& w : windows)
    if (w->channelInfo()) w->channelInfo()->previewInfoBean()->liveStreamTypePlaying = 3;
  driver_.advance(200);  // the timers' first ticks

  struct Case {
    int rate;  // pictures a second arriving in window 0
    int drawn;  // pictures a second window 0 draws
  };
  for (const Case c : {Case{10, 10}, Case{25, 25}, Case{50, 30}, Case{120, 30}}) {
    SCOPED_TRACE(c.rate);
    drawn_.clear();
    std::vector<std::string> lines;
    const int seconds = 3;
    // Pictures arrive on the driven clock, in steps no longer than one of them.
    const int64_t start = driver_.clock().now_ms();
    int sent = 0;
    while (driver_.clock().now_ms() - start < seconds * 1000) {
      const int64_t elapsed = driver_.clock().now_ms() - start;
      if (sent * 1000 <= elapsed * c.rate) {
        picture(0, 64, 36, static_cast<uint8_t>(sent));
        ++sent;
      }
      // The diagnosis changes ten times a second; the line shows it once a second.
      diagnosis_ = std::to_string(elapsed / 100) + "Kbps";
      driver_.advance(1);
      const std::string line = cell(0)->infoLabel->text();
      if (lines.empty() || lines.back() != line) lines.push_back(line);
    }
    size_t ofWindow0 = 0;
    for (const auto& d : drawn_) ofWindow0 += d.view == cell(0)->view_with_tag(kLivePlayerViewTag);
    EXPECT_NEAR(static_cast<double>(ofWindow0) / seconds, c.drawn, 1.0);
    // One line per second (the first may still be the previous case's).
    EXPECT_GE(lines.size(), static_cast<size_t>(seconds));
    EXPECT_LE(lines.size(), static_cast<size_t>(seconds + 1));
    EXPECT_NE(lines.back().find("Kbps(流畅)"), std::string::npos) << lines.back();
  }
}

// The two guide overlays: each shown once per installation over the whole
// page, never in landscape, hidden by a tap, a pan or a rotation.
TEST_F(LivePage, GuideOverlaysShowOnceInPortraitAndHideOnTapPanOrRotation) {
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  storage().writeLiveDeleteGuideFlag(false);
  storage().writeLivePTZGuideFlag(false);
  auto page = open({channel("Gate")});

  // Landscape: neither shows, and neither is used up.
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  driver_.advance(500);
  EXPECT_FALSE(page->showPTZGuideView());
  page->showDeleteGuideView();
  EXPECT_EQ(page->deleteGuideView, nullptr);
  EXPECT_FALSE(storage().readLivePTZGuideFlag());
  EXPECT_FALSE(storage().readLiveDeleteGuideFlag());
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::Portrait));
  driver_.advance(500);

  // Portrait: the PTZ guide covers the page with its picture; a tap hides it.
  EXPECT_TRUE(page->showPTZGuideView());
  ASSERT_NE(page->PTZGuideView, nullptr);
  EXPECT_EQ(page->PTZGuideView->frame(), page->view()->bounds());
  EXPECT_FALSE(page->PTZGuideView->image().empty());
  EXPECT_TRUE(storage().readLivePTZGuideFlag());
  driver_.settle();
  driver_.tap(page->PTZGuideView.get());
  driver_.advance(100);
  EXPECT_TRUE(page->PTZGuideView->hidden());
  // Once per installation: a second request, even from a new page, shows nothing.
  auto second = open({channel("Yard")});
  EXPECT_FALSE(second->showPTZGuideView());
  EXPECT_EQ(second->PTZGuideView, nullptr);

  // The delete guide goes on a pan; another goes on a rotation.
  second->showDeleteGuideView();
  ASSERT_NE(second->deleteGuideView, nullptr);
  driver_.settle();
  driver_.pan({160, 300}, {160, 200});
  driver_.advance(100);
  EXPECT_TRUE(second->deleteGuideView->hidden());
  storage().writeLivePTZGuideFlag(false);
  EXPECT_TRUE(second->showPTZGuideView());
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeRight));
  driver_.advance(500);
  EXPECT_TRUE(second->PTZGuideView->hidden());
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::Portrait));
  driver_.advance(500);
}

TEST_F(LivePage, NetworkDecidesWhetherThePagePlays) {
  struct Case {
    int status;
    const char* answer;  // to the mobile-data question
    bool plays;
    const char* shown;
  } cases[] = {
      {platform::kReachableViaWiFi, nullptr, true, nullptr},
      {platform::kReachableViaMobile, "是", true, "检测网络"},
      {platform::kReachableViaMobile, "否", false, "检测网络"},
      {platform::kNotReachable, nullptr, false, "当前网络不可用"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    storage().setIsAgreePlayIn3G(false);
    platform::Reachability::set_fake_status(k.status);
    auto page = open({channel("Gate")});
    if (k.shown) {
      EXPECT_TRUE(driver_.shows_text(k.shown));
    }
    if (k.answer) {
      EXPECT_TRUE(driver_.answer(k.answer));
    }
    drain();
    EXPECT_EQ(page->isPlaying(), k.plays);
    EXPECT_EQ(page->hasPlayTimer(), k.plays);
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(-1);
    ui::set_root_view_controller(*window_, nullptr);
    drain();
    EXPECT_FALSE(page->isPlaying());
    EXPECT_FALSE(page->hasRateTimer());
  }
  // Consent holds for the rest of the process.
  platform::Reachability::set_fake_status(platform::kReachableViaMobile);
  storage().setIsAgreePlayIn3G(true);
  auto page = open({channel("Gate")});
  EXPECT_FALSE(driver_.shows_text("检测网络"));
  EXPECT_TRUE(page->isPlaying());

  // A page of empty windows starts nothing and asks nothing, even offline
  // (without the windows the last page left).
  ui::set_root_view_controller(*window_, nullptr);
  drain();
  ZTLiveModel::clearAutoFavorites();
  platform::Reachability::set_fake_status(platform::kNotReachable);
  auto empty = open({});
  EXPECT_FALSE(driver_.shows_text("当前网络不可用"));
  EXPECT_FALSE(empty->isPlaying());
}

TEST_F(LivePage, BackgroundTaskStopsAndForegroundReplays) {
  auto page = open({channel("Gate")});
  ASSERT_TRUE(page->isPlaying());
  // Posted off the main thread: the page waits for its own thread.
  std::thread poster([] { platform::NotificationCenter::default_center().post("BEGIN_BACKGROUND_TASK_EVENT"); });
  poster.join();
  EXPECT_TRUE(page->isPlaying());
  drain();
  EXPECT_FALSE(page->isPlaying());
  EXPECT_FALSE(page->hasPlayTimer());
  platform::NotificationCenter::default_center().post(platform::kApplicationWillEnterForeground);
  drain();
  EXPECT_TRUE(page->isPlaying());
  EXPECT_TRUE(page->hasPlayTimer());

  // A PTZ failure: a toast and the selected window's line.
  platform::NotificationCenter::default_center().post(kEventPtzControlError, {},
                                                      {{"lastErrorCode", std::any(int32_t{7})}});
  drain();
  EXPECT_EQ(cell(0)->infoLabel->text(), ZTCodeManager::errorStringByCode(7) + " - Gate");
}

// The live model's sound goes to a recording device while one of these
// lives; the process's sound output threads are counted by name.
struct RecordedSound {
  std::shared_ptr<media::RecordingAudioDevice::Record> record = std::make_shared<media::RecordingAudioDevice::Record>();
  RecordedSound() {
    ZTLiveModel::setSoundDeviceMaker([r = record] { return std::make_unique<media::RecordingAudioDevice>(r); });
  }
  ~RecordedSound() { ZTLiveModel::setSoundDeviceMaker(nullptr); }
  RecordedSound(const RecordedSound&) = delete;
  RecordedSound& operator=(const RecordedSound&) = delete;
  static int outputs() { return pelora::testing::threads_named(0, "audio output"); }
};

// The page's sound output lives while the page plays, not while its model
// lives: here the page itself keeps its model after it went (as a media
// callback or a stop still under way may), and the output's thread must
// still be stopped and joined when the page goes, a block handed over late
// must not start it again, and the page shown again plays sound again.
TEST_F(LivePage, LeavingThePageJoinsItsSoundOutputWhileTheModelLivesAndShowingItAgainReopensIt) {
  RecordedSound recorded;
  const auto sound = recorded.record;
  const auto outputs = &RecordedSound::outputs;
  const auto played = [&] {
    std::lock_guard<std::mutex> g(sound->mu);
    return sound->played.size();
  };
  const auto opened = [&] {
    std::lock_guard<std::mutex> g(sound->mu);
    return sound->opened.size();
  };
  const int before = outputs();
  const std::vector<uint8_t> block(400, 7);

  auto page = open({channel("Gate")});
  ASSERT_TRUE(page->isPlaying());
  ZTLiveModel* model = page->liveModel();
  // A block of the selected window's sound, as its media callback hands it over.
  model->player().play(block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_TRUE(pelora::testing::wait_until([&] { return played() == block.size(); }));
  EXPECT_EQ(outputs(), before + 1);

  ui::set_root_view_controller(*window_, nullptr);
  drain();
  ASSERT_FALSE(page->isPlaying());
  EXPECT_TRUE(pelora::testing::wait_until([&] { return outputs() == before; })) << "the output outlived its page";
  const size_t openedWhenLeft = opened();
  model->player().play(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(outputs(), before);
  EXPECT_EQ(opened(), openedWhenLeft);

  ui::set_root_view_controller(*window_, page);
  drain();
  ASSERT_TRUE(page->isPlaying());
  model->player().play(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_TRUE(pelora::testing::wait_until([&] { return played() == 2 * block.size(); }));
  EXPECT_EQ(outputs(), before + 1);
}

// A page left again before its start ran (a quick visit, a slow device):
// its stop comes after that start and ends it, and nothing plays for the
// page that went, neither the display step nor the sound.
TEST_F(LivePage, LeftBeforeItsStartRanThePageEndsWhatThatStartBegan) {
  RecordedSound recorded;
  const auto outputs = &RecordedSound::outputs;
  const int before = outputs();
  const std::vector<uint8_t> block(400, 7);

  auto page = open({channel("Gate")});
  ASSERT_TRUE(page->isPlaying());
  ZTLiveModel* model = page->liveModel();
  ui::set_root_view_controller(*window_, nullptr);
  drain();
  ASSERT_FALSE(page->isPlaying());

  // Shown and left again while the held pool has not run the start yet.
  ui::set_root_view_controller(*window_, page);
  platform::drain_main_queue();
  ui::set_root_view_controller(*window_, nullptr);
  drain();
  EXPECT_FALSE(page->isPlaying());
  EXPECT_FALSE(page->hasPlayTimer()) << "the display step runs for a page that went";
  model->player().play(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(outputs(), before) << "a sound block opened an output for a page that went";
}

TEST_F(LivePage, PageDotsAreEightPointsWideTenApartAndTheSliderStartsAtTheScreenBrightness) {
  ui::set_screen_brightness(0.4);
  std::vector<ZTChannelInfoRef> channels;
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) channels.push_back(channel(name));
  auto page = open(channels);
  ui::set_screen_brightness(1);
  EXPECT_DOUBLE_EQ(page->slider->value(), 0.4);

  // Three pages: three dots across the middle row of the drawn indicator.
  ASSERT_EQ(page->pageControl->number_of_pages(), 3);
  const ui::Image drawn = driver_.render(page->pageControl.get());
  ASSERT_GT(drawn.pixel_width(), 0);
  const int row = drawn.pixel_height() / 2;
  auto isDot = [&](int x) {
    const ui::Color c = drawn.pixel(x, row);
    const bool grey = std::abs(c.r - 185 / 255.0) < 0.2 && std::abs(c.g - 185 / 255.0) < 0.2 && std::abs(c.b - 185 / 255.0) < 0.2;
    const bool blue = c.b > 0.6 && c.r < 0.4 && c.g < 0.4;
    return c.a > 0.5 && (grey || blue);
  };
  std::vector<std::pair<int, int>> runs;  // first column and width of each dot
  for (int x = 0; x < drawn.pixel_width(); ++x) {
    if (!isDot(x)) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == x)
      ++runs.back().second;
    else
      runs.push_back({x, 1});
  }
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& [first, width] : runs) EXPECT_NEAR(width, 8, 1) << first;
  EXPECT_NEAR(runs[1].first - runs[0].first, 18, 1);
  EXPECT_NEAR(runs[2].first - runs[1].first, 18, 1);
}

// The layout row's pictures keep a margin inside their bar-high squares:
// 8 points on the small screen, 18 elsewhere; the collect picture 5 and 15.
TEST_F(LivePage, LayoutRowPicturesKeepTheirMarginsInsideTheirSquares) {
  struct Case {
    ui::Size screen;
    double inset, collectInset;
  } cases[] = {{{320, 480}, 8, 5}, {{320, 568}, 18, 15}, {{414, 736}, 18, 15}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.screen.height);
    ui::Screen::configure(k.screen, 1);
    window_->set_frame(ui::Screen::bounds());
    auto page = open({channel("A")});
    for (ui::Button* b : {page->screenButton_4.get(), page->screenButton_9.get(), page->screenButton_16.get(),
                          page->remenberButton.get()})
      EXPECT_EQ(b->image_edge_insets(), (ui::EdgeInsets{k.inset, k.inset, k.inset, k.inset}));
    EXPECT_EQ(page->collectionButton->image_edge_insets(),
              (ui::EdgeInsets{k.collectInset, k.collectInset, k.collectInset, k.collectInset}));
    ui::set_root_view_controller(*window_, nullptr);
  }
}

// The brightness panel's slider draws the app's track and thumb pictures:
// the thumb where the value puts it (first the screen's brightness), the
// track on both sides of it from one end of the slider to the other.
TEST_F(LivePage, BrightnessSliderDrawsTheTrackAndThumbPicturesAtTheScreenBrightness) {
  ASSERT_TRUE(media::install_icon_images(dir_.file("images")));
  ui::set_screen_brightness(0.4);
  auto page = open({channel("A")});
  ui::Image::set_image_dir("");
  page->onDimmingButtonClickWithSelected(true);
  const ui::Color grey = ui::Color::from_hex("#6b6b6b");
  for (double value : {0.4, 0.9, 0.1}) {
    SCOPED_TRACE(value);
    page->slider->set_value(value);
    const ui::Image drawn = driver_.render(page->slider.get());
    ASSERT_EQ(drawn.pixel_width(), 200);
    auto isGrey = [&](int x, int y) {
      const ui::Color c = drawn.pixel(x, y);
      return c.a > 0.5 && std::abs(c.r - grey.r) < 0.1 && std::abs(c.g - grey.g) < 0.1 && std::abs(c.b - grey.b) < 0.1;
    };
    // The track: one grey line through the middle, from near the left end to near the right.
    const int mid = drawn.pixel_height() / 2;
    int first = -1, last = -1;
    for (int x = 0; x < drawn.pixel_width(); ++x)
      if (isGrey(x, mid)) {
        if (first < 0) first = x;
        last = x;
      }
    ASSERT_GE(first, 0) << "no track drawn";
    EXPECT_LE(first, 3);
    EXPECT_GE(last, 196);
    int gaps = 0;
    for (int x = first; x <= last; ++x) gaps += isGrey(x, mid) ? 0 : 1;
    EXPECT_EQ(gaps, 0) << "the track has gaps";
    // The thumb: a 24-point picture travelling 200 - 24 points, its disc
    // standing above the track around 12 + 176 × value.
    std::vector<int> disc;
    for (int x = 0; x < drawn.pixel_width(); ++x)
      if (isGrey(x, mid - 4)) disc.push_back(x);
    ASSERT_FALSE(disc.empty());
    EXPECT_NEAR((disc.front() + disc.back()) / 2.0, 12 + 176 * value, 2);
    EXPECT_LE(disc.back() - disc.front(), 14);
  }
}

// What the user set with the slider is where it starts the next time the
// app runs: the program runs again on the same data folder.
constexpr const char* kLastLaunchData = "PELORA_TEST_LAST_LAUNCH_DATA";

TEST_F(LivePage, TheBrightnessTheUserSetIsWhereTheSliderStartsAtTheNextLaunch) {
  if (getenv(kLastLaunchData)) GTEST_SKIP() << "the next launch itself";
  auto page = open({channel("A")});
  page->onDimmingButtonClickWithSelected(true);
  page->slider->set_value(0.3);
  page->slider->send_actions(ui::ControlEvent::ValueChanged);
  ASSERT_DOUBLE_EQ(ui::screen_brightness(), 0.3);

  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string out;
  const int rc = pelora::testing::run({"env", std::string(kLastLaunchData) + "=" + dir_.path(),
                                       std::string(exe, static_cast<size_t>(n)),
                                       "--gtest_filter=LivePageNextLaunch.*"},
                                      &out, true);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

class LivePageNextLaunch : public LivePage {
 protected:
  void SetUp() override {
    if (!getenv(kLastLaunchData)) GTEST_SKIP() << "run by LivePage.TheBrightnessTheUserSetIsWhereTheSliderStartsAtTheNextLaunch";
    platform::set_paths_root(getenv(kLastLaunchData));
  }
};

TEST_F(LivePageNextLaunch, TheSliderStartsWhereTheLastLaunchLeftIt) {
  auto page = open({channel("A")});
  EXPECT_DOUBLE_EQ(page->slider->value(), 0.3);
}

// The favourites name is typed in 14-point black letters.
TEST_F(LivePage, FavouriteNameIsTypedInFourteenPointBlackText) {
  auto page = open({channel("A")});
  page->favortiesView->set_hidden(false);
  const std::string name = "WWWWWWWWWW";
  page->favortiesTextField->set_text(name);
  const ui::Image drawn = driver_.render(page->favortiesTextField.get());
  ASSERT_GT(drawn.pixel_width(), 6);
  // The letters' ink, away from any frame the field draws at its edges.
  int x0 = drawn.pixel_width(), x1 = -1;
  double darkest = 1;
  for (int y = 3; y < drawn.pixel_height() - 3; ++y)
    for (int x = 3; x < drawn.pixel_width() - 3; ++x) {
      const ui::Color c = drawn.pixel(x, y);
      const double level = std::max({c.r, c.g, c.b});
      if (c.a < 0.5 || level > 0.5) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      darkest = std::min(darkest, level);
    }
  ASSERT_GE(x1, x0) << "no letters drawn";
  EXPECT_LT(darkest, 0.1) << "the letters are black";
  EXPECT_NEAR(x1 - x0 + 1, ui::Font::system(14).measure(name).width, 3);
}

// The portrait layout shows the tool bar's arrow as the bar shows it when a
// scroll comes to rest: at the screen's right edge with the bar at its
// start, at the visible left edge once it was scrolled.
TEST_F(LivePage, PortraitLayoutShowsTheToolBarArrowAsAtTheEndOfAScroll) {
  auto page = open({channel("A")});
  const double W = ui::Screen::bounds().width(), b = page->barHeight();
  struct Case {
    double offset, x;
  } cases[] = {{0, W - 9}, {30, 30}, {0, W - 9}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.offset);
    page->bottomTabBar->set_content_offset(ui::Point{k.offset, 0});
    page->setFrame();
    EXPECT_FALSE(page->arrowImageView->hidden());
    EXPECT_EQ(page->arrowImageView->frame(), ui::Rect(k.x, (b - 10) / 2, 9, 10));
  }
  // Landscape has none.
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  EXPECT_TRUE(page->arrowImageView->hidden());
}

// The status bar is hidden in landscape from the page's first appearance,
// not only after a rotation, and shown in portrait.
TEST_F(LivePage, StartingInLandscapeHidesTheStatusBar) {
  struct Case {
    ui::Orientation start;
    bool hidden;
  } cases[] = {{ui::Orientation::LandscapeLeft, true}, {ui::Orientation::Portrait, false},
               {ui::Orientation::LandscapeRight, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.start));
    ui::set_root_view_controller(*window_, nullptr);
    ui::StatusBar::set_hidden(!k.hidden);
    ui::Screen::set_orientation(k.start);
    window_->set_frame(ui::Screen::bounds());
    auto page = open({channel("A")});
    EXPECT_EQ(page->isLandSreen, k.hidden);
    EXPECT_EQ(ui::StatusBar::hidden(), k.hidden);
    EXPECT_EQ(page->prefersStatusBarHidden(), k.hidden);
  }
  ui::StatusBar::set_hidden(false);
}

// With the side menu open every rotation callback leaves the page alone;
// the last one too: the tool bar's hide timer does not start.
TEST_F(LivePage, RotatingWithTheSideMenuOpenStartsNoToolBarHideTimer) {
  page_ = std::make_shared<ZTLiveViewController>();
  page_->initialList = {channel("A")};
  page_->view();
  auto menu = std::make_shared<ui::SideMenuContainer>(page_, std::make_shared<ui::ViewController>());
  ui::set_root_view_controller(*window_, menu);
  drain();
  ZTLiveViewController& page = *page_;

  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  EXPECT_TRUE(page.hasHideBottomTabBarTimer());
  driver_.advance(3500);
  ASSERT_TRUE(page.bottomTabBar->hidden());
  ASSERT_FALSE(page.hasHideBottomTabBarTimer());

  menu->present_menu();
  driver_.advance(500);
  ASSERT_TRUE(menu->menu_showing());
  const ui::Rect grid = page.collectionView->frame();
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeRight));
  EXPECT_FALSE(page.hasHideBottomTabBarTimer());
  EXPECT_EQ(page.collectionView->frame(), grid);
  EXPECT_TRUE(page.isLandSreen);

  menu->hide_menu();
  driver_.advance(500);
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::Portrait));
  ui::set_root_view_controller(*window_, nullptr);
}

TEST_F(LivePage, LandscapePresetPickerIsTallerAndCentredOnTheTallPhone) {
  struct Case {
    ui::Size screen;
    double width, height;
    bool centred;
  } cases[] = {{{320, 568}, 250, 240, false}, {{375, 667}, 250, 240, false}, {{414, 736}, 250, 256, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.screen.height);
    ui::Screen::configure(k.screen, 1);
    window_->set_frame(ui::Screen::bounds());
    auto page = open({channel("A")});
    ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
    driver_.advance(500);
    const ui::Rect V = page->view()->bounds();
    ASSERT_EQ(V.width(), k.screen.height);
    const ui::Rect picker = page->presetView->frame();
    EXPECT_EQ(picker.width(), k.width);
    EXPECT_EQ(picker.height(), k.height);
    EXPECT_DOUBLE_EQ(picker.x(), (V.width() - k.width) / 2);
    EXPECT_DOUBLE_EQ(picker.y(), k.centred ? (V.height() - k.height) / 2 : 10);
    ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::Portrait));
    driver_.advance(500);
    ui::set_root_view_controller(*window_, nullptr);
  }
}

TEST_F(LivePage, NameFieldStopsTypingAtThirtyTwoAndItsFrameFollowsEditing) {
  auto page = open({});
  ui::TextField& name = *page->favortiesTextField;
  ui::TextField other;
  other.set_delegate(page.get());
  struct Case {
    ui::TextField* field;
    size_t location, length;
    bool taken;
  } cases[] = {
      {&name, 32, 0, false}, {&name, 40, 0, false}, {&name, 0, 1, true},
      {&name, 31, 1, true},  {&other, 32, 0, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.location);
    EXPECT_EQ(page->should_change(*k.field, ui::TextRange{k.location, k.length}, "x"), k.taken);
  }

  // Typed: 32 characters take nothing more at their end; the frame shows editing.
  const std::string full(32, 'a');
  name.set_text(full);
  ASSERT_TRUE(name.become_first_responder());
  EXPECT_EQ(page->favBgView->border_width(), 2);
  EXPECT_EQ(page->favBgView->border_color(), ui::Color::from_hex("#4a96e5"));
  name.insert_text("b");
  EXPECT_EQ(name.text(), full);
  name.press_return();
  EXPECT_FALSE(name.is_first_responder());
  EXPECT_EQ(page->favBgView->border_width(), 0);
  EXPECT_EQ(page->favBgView->border_color(), ui::Color::from_hex("#4a96e5"));
}

// The name dialog of a new favourite on every screen: its caption, its
// white name box and its two buttons side by side, each whole inside the
// panel and none covering another, so the typed name stays visible.
TEST_F(LivePage, FavouriteNameDialogKeepsItsFieldClearOfItsButtons) {
  for (ui::Size screen : {ui::Size{320, 480}, ui::Size{320, 568}, ui::Size{375, 667}, ui::Size{414, 736}}) {
    SCOPED_TRACE(screen.height);
    ui::Screen::configure(screen, 1);
    window_->set_frame(ui::Screen::bounds());
    auto page = open({channel("A")});
    page->setFrame();
    page->reloadAllView();
    const ui::Rect panel = page->favortiesView->bounds();
    struct Part {
      const char* name;
      ui::Rect frame;
    } parts[] = {{"caption", page->favortiesLabel->frame()},
                 {"name box", page->favBgView->frame()},
                 {"cancel", page->favortiesButtonCancel->frame()},
                 {"ok", page->favortiesButtonOk->frame()}};
    for (const Part& a : parts) {
      EXPECT_TRUE(a.frame.min_x() >= 0 && a.frame.min_y() >= 0 && a.frame.max_x() <= panel.max_x() &&
                  a.frame.max_y() <= panel.max_y())
          << a.name << " leaves the panel";
      for (const Part& b : parts)
        if (&a < &b) {
          EXPECT_FALSE(a.frame.intersects(b.frame)) << a.name << " covers " << b.name;
        }
    }
    // The field shows its whole line inside the box.
    const ui::Rect field = page->favortiesTextField->frame();
    EXPECT_LE(field.max_y(), page->favBgView->bounds().max_y());
    EXPECT_LE(field.max_x(), page->favBgView->bounds().max_x());
    ui::set_root_view_controller(*window_, nullptr);
  }
}

// The chooser of an empty window handed a channel another window shows: it
// is not shown twice, and the page says why the window stays empty.
TEST_F(LivePage, AChannelAlreadyOnScreenChosenForAnEmptyWindowIsSaidSo) {
  const auto gate = channel("Gate");
  auto page = open({gate});
  ASSERT_EQ(page->liveModel()->getStuffCellNum(), 1);
  page->bindChannelInfoWithIndex(gate, 2);
  EXPECT_TRUE(driver_.shows_text("该通道已在实况中"));
  EXPECT_EQ(page->liveModel()->getStuffCellNum(), 1);
  EXPECT_EQ(page->liveModel()->getLiveCellList()[2]->cellStatus.load(), 0);
}

TEST_F(LivePage, EntryPointsRedrawAndTheDeleteQuestionDecidesTheGroup) {
  // The automatic layout of the last visit comes back when the page loads.
  ZTFavoritesBean last;
  last.liveScreenNumber = 9;
  ASSERT_TRUE(groups_.insertAutoFavorites(last));
  std::vector<ZTFavoritesChannelBean> rows(1);
  rows[0].deviceId = "1";
  rows[0].channelIndex = 5;
  rows[0].cellIndex = 7;
  ASSERT_TRUE(channels_.insertFavoritesChannelList(rows, last));
  auto page = open({});
  EXPECT_EQ(page->screenNumbersState, 9u);
  EXPECT_EQ(page->collectionView->number_of_items(0), 9);
  EXPECT_TRUE(page->screenButton_9->selected());
  // Cleared windows kept as the temporary layout: the remember button
  // offers the restore (deselected); with nothing kept it stays selected.
  page->liveModel()->clearCellList();
  page->reloadAllView();
  EXPECT_FALSE(page->remenberButton->selected());
  ZTLiveModel::clearTempFavorites();
  page->reloadAllView();
  EXPECT_TRUE(page->remenberButton->selected());

  // A bind handed no channel binds nothing and saves nothing.
  page->bindChannelInfoWithIndex(nullptr, 2);
  EXPECT_EQ(page->liveModel()->getStuffCellNum(), 0);
  EXPECT_FALSE(groups_.queryTempFavorites());
  page->bindChannelInfoWithIndex(channel("Gate"), 2);
  EXPECT_EQ(page->liveModel()->getSelectIndex(), 2);
  EXPECT_EQ(page->liveModel()->getLiveCellList()[2]->cellStatus.load(), 1);
  EXPECT_TRUE(page->remenberButton->selected());
  const auto saved = groups_.queryTempFavorites();
  ASSERT_TRUE(saved);
  ASSERT_EQ(channels_.queryFavoritesChannelByFavoritesId(saved->rowid).size(), 1u);
  EXPECT_EQ(channels_.queryFavoritesChannelByFavoritesId(saved->rowid)[0].cellIndex, 6);  // list 2 of 9: position 6

  // A group that is no live layout keeps the page's count; collect is selected.
  ZTFavoritesBean hall;
  hall.favoritesName = "Hall";
  ASSERT_TRUE(groups_.insertFavorites(hall));
  std::vector<ZTFavoritesChannelBean> five(5);
  for (int32_t i = 0; i < 5; ++i) {
    five[i].deviceId = "1";
    five[i].channelIndex = 20 + i;
  }
  ASSERT_TRUE(channels_.insertFavoritesChannelList(five, hall));
  page->addFavoritesBean(hall);
  EXPECT_EQ(page->screenNumbersState, 9u);
  EXPECT_EQ(page->liveModel()->screenModel(), 9);
  EXPECT_EQ(page->liveModel()->getStuffCellNum(), 5);
  EXPECT_TRUE(page->collectionButton->selected());
  EXPECT_TRUE(page->screenButton_9->selected());

  // "取消" keeps the group and the selection; "确定" drops both.
  page->showDeleteCollectAlertView();
  EXPECT_TRUE(driver_.shows_text("确认删除该收藏"));
  EXPECT_TRUE(driver_.answer("取消"));
  EXPECT_TRUE(groups_.existFavoritesName("Hall"));
  EXPECT_TRUE(page->collectionButton->selected());
  page->showDeleteCollectAlertView();
  EXPECT_TRUE(driver_.answer("确定"));
  EXPECT_FALSE(groups_.existFavoritesName("Hall"));
  EXPECT_TRUE(channels_.queryFavoritesChannelByFavoritesId(hall.rowid).empty());
  EXPECT_FALSE(page->collectionButton->selected());
  EXPECT_FALSE(page->liveModel()->currentFavorites());

  // Leaving keeps the windows as the automatic layout.
  ui::set_root_view_controller(*window_, nullptr);
  drain();
  const auto autoLayout = groups_.queryAutoFavorites();
  ASSERT_TRUE(autoLayout);
  EXPECT_EQ(autoLayout->liveScreenNumber, 9);
  EXPECT_EQ(channels_.queryFavoritesChannelByFavoritesId(autoLayout->rowid).size(), 5u);
}

}  // namespace
}  // namespace pelora::app

namespace pelora::app {
namespace {

ui::Point centreInWindow(const ui::View& v) {
  return v.convert_point_to(ui::Point{v.bounds().width() / 2, v.bounds().height() / 2}, nullptr);
}

std::vector<std::string> channelNames(ZTLiveModel& model) {
  std::vector<std::string> out;
  for (const auto& w : model.getLiveCellList()) {
    auto c = w->channelInfo();
    out.push_back(w->cellStatus == 1 && c && c->channelDetailInfo() ? c->channelDetailInfo()->channelName().value_or("")
                                                                    : "");
  }
  return out;
}

class LiveGrid : public LivePage {
 public:
  using LivePage::cell;

 protected:
  std::vector<ZTChannelInfoRef> channels(int count) {
    std::vector<ZTChannelInfoRef> out;
    for (int i = 0; i < count; ++i) out.push_back(channel("C" + std::to_string(i)));
    return out;
  }

  // A long press on `from` carried to `to` (window coordinates), then lifted
  // or cancelled by the platform; `midway` looks at the page before the end.
  void drag(const ui::View& from, ui::Point to, bool cancel = false, const std::function<void()>& midway = {}) {
    const ui::Point start = centreInWindow(from);
    driver_.press(start);
    driver_.advance(700);
    for (int i = 1; i <= 8; ++i) {
      driver_.move_to(ui::Point{start.x + (to.x - start.x) * i / 8, start.y + (to.y - start.y) * i / 8});
      driver_.advance(16);
    }
    if (midway) midway();
    if (cancel)
      ui::TouchDispatch::cancel_all();
    else
      driver_.release();
    drain();
    ui::View::finish_all_animations();
  }

  ui::Color frameOf(int item) { return cell(item)->containView->background_color(); }
};

TEST_F(LiveGrid, SwipesAndLayoutButtonsRepageKeepingTheSelectedWindow) {
  auto page = open(channels(16));
  auto& model = *page->liveModel();
  const double W = page->view()->bounds().width();
  ASSERT_EQ(page->pageControl->number_of_pages(), 4);

  // A swipe ending on the page shown changes nothing; one ending on page 1
  // selects and highlights its first window and closes the stream menu.
  page->onStreamButtonClick();
  page->collectionView->set_content_offset(ui::Point{W * 0.4, 0});
  page->did_end_decelerating(*page->collectionView);
  EXPECT_EQ(model.getSelectIndex(), 0);
  EXPECT_FALSE(page->streamView->hidden());
  page->collectionView->set_content_offset(ui::Point{W, 0});
  page->did_end_decelerating(*page->collectionView);
  drain();
  EXPECT_EQ(model.getCurrentPageNum(), 1);
  EXPECT_EQ(model.getSelectIndex(), 4);
  EXPECT_EQ(page->pageControl->current_page(), 1);
  EXPECT_EQ(frameOf(4), ui::Color::from_hex("#6ba9e8"));
  EXPECT_EQ(frameOf(5), ui::Color::from_hex("#bcbcbc"));
  EXPECT_TRUE(page->streamView->hidden());

  // The current layout's button does nothing; another re-pages 0.05 s later.
  model.selectLiveCellWithIndex(6);
  const auto selected = model.getSelectLiveCell();
  driver_.tap(page->screenButton_4.get());
  drain();
  EXPECT_EQ(page->screenNumbersState, 4u);
  driver_.tap(page->screenButton_9.get());
  platform::drain_main_queue();
  EXPECT_EQ(page->screenNumbersState, 4u) << "changed before its delay";
  driver_.advance(60);
  drain();
  EXPECT_EQ(page->screenNumbersState, 9u);
  EXPECT_EQ(page->oldNumberState, 9u);
  EXPECT_TRUE(page->screenButton_9->selected());
  EXPECT_FALSE(page->screenButton_4->selected());
  EXPECT_EQ(model.getSelectLiveCell(), selected);
  EXPECT_EQ(model.getLiveCellList().size(), 18u);
  EXPECT_EQ(page->pageControl->number_of_pages(), 2);
  EXPECT_EQ(page->collectionView->content_offset().x, W * model.getCurrentPageNum());
  // Every bound window is still bound after the re-paging.
  std::vector<int> positions;
  for (const auto& w : model.getLiveCellList())
    if (w->cellStatus == 1) positions.push_back(static_cast<int>(w->liveIndex));
  EXPECT_EQ(positions.size(), 16u);
}

TEST_F(LiveGrid, DoubleTapShowsOneWindowAndReturnsToTheLastChosenLayout) {
  struct Case {
    const char* name;
    bool byButton;  // the 9-layout chosen with its button, else restored
    uint64_t back;
  };
  for (const Case& c : {Case{"button", true, 9}, Case{"restored", false, 4}}) {
    SCOPED_TRACE(c.name);
    auto page = open(channels(9));
    auto& model = *page->liveModel();
    if (c.byButton) {
      page->onScreen9ButtonClick();
      driver_.advance(60);
      drain();
    } else {
      model.updateScreenWithNewModel(9);
      page->screenNumbersState = 9;
      page->reloadAllView();
      drain();
    }
    ASSERT_EQ(page->screenNumbersState, 9u);
    const auto target = model.getLiveCellList()[5];
    cell(5)->doubleTap();
    drain();
    EXPECT_EQ(page->screenNumbersState, 1u);
    EXPECT_EQ(model.getSelectLiveCell(), target);
    EXPECT_EQ(page->collectionView->content_offset().x,
              page->view()->bounds().width() * model.getCurrentPageNum());
    cell(model.getSelectIndex())->doubleTap();
    drain();
    EXPECT_EQ(page->screenNumbersState, c.back);
    EXPECT_EQ(model.getSelectLiveCell(), target);
  }
}

TEST_F(LiveGrid, TapsMoveTheHighlightAndInLandscapeToastOrToggleTheToolBar) {
  auto page = open(channels(3));
  auto& model = *page->liveModel();
  cell(2)->singleTap();
  drain();
  EXPECT_EQ(model.getSelectIndex(), 2);
  EXPECT_EQ(model.oldIndexPath(), 2);
  EXPECT_EQ(frameOf(2), ui::Color::from_hex("#6ba9e8"));
  EXPECT_EQ(frameOf(0), ui::Color::from_hex("#bcbcbc"));
  EXPECT_TRUE(cell(2)->isSelected());
  EXPECT_FALSE(cell(0)->isSelected());

  // Landscape: an empty window toasts and binds nothing; a bound one
  // toggles the tool bar.
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  driver_.advance(500);
  drain();
  page->didSelectedCellWithIndexPath(ui::IndexPath{0, 3});
  EXPECT_TRUE(driver_.shows_text("请切换成竖屏进行操作"));
  EXPECT_EQ(model.getLiveCellList()[3]->cellStatus.load(), 0);
  const bool barHidden = page->bottomTabBar->hidden();
  page->didSelectedCellWithIndexPath(ui::IndexPath{0, 1});
  EXPECT_EQ(page->bottomTabBar->hidden(), !barHidden);
  page->didSelectedCellWithIndexPath(ui::IndexPath{0, 1});
  EXPECT_EQ(page->bottomTabBar->hidden(), barHidden);
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::Portrait));
  driver_.advance(500);
  drain();
}

TEST_F(LiveGrid, DragSwapsClosesOrPutsBackTheWindow) {
  storage().writeLiveDeleteGuideFlag(true);
  enum class Drop { Swap, Close, Back };
  struct Case {
    const char* name;
    int from;
    std::function<ui::Point(LiveGrid&, ZTLiveViewController&)> to;
    Drop expect;
    bool cancel;
  };
  auto gridTop = [](ZTLiveViewController& p) { return p.collectionView->convert_point_to(ui::Point{0, 0}, nullptr).y; };
  const std::vector<Case> cases = {
      {"onto window 3", 0, [](LiveGrid& t, ZTLiveViewController&) { return centreInWindow(*t.cell(3)); }, Drop::Swap, false},
      {"into the delete zone", 1,
       [&](LiveGrid& t, ZTLiveViewController& p) { return ui::Point{centreInWindow(*t.cell(1)).x, gridTop(p) + 5}; },
       Drop::Close, false},
      {"off every window", 2,
       [](LiveGrid&, ZTLiveViewController& p) {
         return ui::Point{40, p.collectionView->convert_point_to(ui::Point{0, p.collectionView->frame().height() + 12}, nullptr).y};
       },
       Drop::Back, false},
      {"onto a window off screen", 2,
       [](LiveGrid& t, ZTLiveViewController& p) {
         return ui::Point{p.view()->bounds().width() + 40, centreInWindow(*t.cell(0)).y};
       },
       Drop::Back, false},
      {"cancelled over window 3", 0, [](LiveGrid& t, ZTLiveViewController&) { return centreInWindow(*t.cell(3)); },
       Drop::Back, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = open(channels(8));
    auto& model = *page->liveModel();
    const auto before = channelNames(model);
    const ui::Rect frame = cell(c.from)->frame();
    const int other = c.from == 0 ? 3 : 0;
    bool zoneShown = false, interactionOff = false;
    drag(*cell(c.from), c.to(*this, *page), c.cancel, [&] {
      zoneShown = !page->deleteView->hidden();
      interactionOff = !page->view()->user_interaction_enabled();
    });
    EXPECT_TRUE(zoneShown);
    EXPECT_TRUE(interactionOff);
    EXPECT_TRUE(page->deleteView->hidden());
    EXPECT_TRUE(page->view()->user_interaction_enabled());
    EXPECT_FALSE(page->isDragging());
    auto after = channelNames(model);
    switch (c.expect) {
      case Drop::Swap: {
        std::swap(after[0], after[3]);
        EXPECT_EQ(after, before);
        EXPECT_EQ(model.getSelectIndex(), 3);
        EXPECT_EQ(model.oldIndexPath(), 3);
        EXPECT_EQ(frameOf(3), ui::Color::from_hex("#6ba9e8"));
        EXPECT_EQ(frameOf(0), ui::Color::from_hex("#bcbcbc"));
        const auto saved = groups_.queryTempFavorites();
        ASSERT_TRUE(saved);
        std::map<int, std::string> rows;
        for (const auto& row : channels_.queryFavoritesChannelByFavoritesId(saved->rowid))
          rows[row.cellIndex] = row.channelName.value_or("");
        // Window 0 is position 0, window 3 position 3 (the 2 × 2 page).
        EXPECT_EQ(rows[0], before[3]);
        EXPECT_EQ(rows[3], before[0]);
        break;
      }
      case Drop::Close:
        EXPECT_EQ(after[c.from], "");
        after[c.from] = before[c.from];
        EXPECT_EQ(after, before);
        EXPECT_EQ(cell(c.from)->frame(), frame);
        break;
      case Drop::Back:
        EXPECT_EQ(after, before);
        EXPECT_EQ(cell(c.from)->frame(), frame);
        EXPECT_EQ(cell(c.from)->alpha(), 1.0);
        EXPECT_TRUE(cell(c.from)->transform().is_identity());
        EXPECT_EQ(frameOf(other), ui::Color::from_hex("#bcbcbc"));
        break;
    }
  }
}

TEST_F(LiveGrid, DraggingAnEmptyWindowShowsNoDeleteZoneAndTheFirstDragShowsTheGuide) {
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  storage().writeLiveDeleteGuideFlag(false);
  auto page = open(channels(2));
  bool zoneShown = true;
  drag(*cell(3), centreInWindow(*cell(0)), false, [&] { zoneShown = !page->deleteView->hidden(); });
  EXPECT_FALSE(zoneShown);
  EXPECT_EQ(page->deleteGuideView, nullptr);
  EXPECT_FALSE(page->isDragging());
  EXPECT_TRUE(page->view()->user_interaction_enabled());
  EXPECT_EQ(channelNames(*page->liveModel())[0], "");
  driver_.advance(500);
  drain();
  bool began = false;
  // Two channels fill positions 0 and 1: list items 0 and 2 of the 2 × 2 page.
  drag(*cell(2), ui::Point{40, 500}, false, [&] { zoneShown = !page->deleteView->hidden(); began = page->isDragging(); });
  EXPECT_TRUE(began);
  EXPECT_TRUE(zoneShown);
  ASSERT_NE(page->deleteGuideView, nullptr);
  EXPECT_TRUE(storage().readLiveDeleteGuideFlag());
}

}  // namespace
}  // namespace pelora::app
