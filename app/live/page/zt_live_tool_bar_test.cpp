// The live page's tool bar and its neighbours, headless on the driven clock:
// the guards of the six buttons, what each does on a window that shows
// video, the bar following the selected window, the landscape auto-hide,
// remember, collect and the small buttons around them.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/toast/testing/toast_texts.h"
#include "app/live/media/zt_mp4.h"
#include "app/live/page/testing/live_page_fixture.h"
#include "common/clock.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/brightness.h"
#include "player/mp4/mp4_test_media.h"

namespace pelora::app {
namespace {

using livetest::LivePage;
using Toasts = std::vector<std::string>;

enum class Press { Snapshot, Record, Sound, PTZ, Stream, AlarmOut };

// Counts the alarm-output panel's openings.
class PanelPage : public ZTLiveViewController {
 public:
  int alarmPanels = 0;
  void showAlarmOutSelectView() override { ++alarmPanels; }
};

class LiveToolBar : public LivePage {
 protected:
  std::shared_ptr<PanelPage> openPanelPage(std::vector<ZTChannelInfoRef> channels) {
    auto page = std::make_shared<PanelPage>();
    openPage(page, std::move(channels));
    page->shutterPlayer = [this] { ++shutters_; };
    toasttest::newToastTexts();
    return page;
  }

  ui::Button* button(Press p) {
    switch (p) {
      case Press::Snapshot: return page_->cameraButton.get();
      case Press::Record: return page_->videoButton.get();
      case Press::Sound: return page_->soundButton.get();
      case Press::PTZ: return page_->ptzButton.get();
      case Press::Stream: return page_->streamButton.get();
      case Press::AlarmOut: return page_->alarmOutButton.get();
    }
    return nullptr;
  }
  void press(Press p) {
    // The last button sits past the screen's edge until the bar scrolls.
    const double fifth = page_->bottomTabBar->bounds().width() / 5;
    page_->bottomTabBar->set_content_offset(ui::Point{p == Press::AlarmOut ? fifth : 0, 0});
    driver_.tap(button(p));
    drain();
  }
  // Window k of the first page draws a picture: its loading cover goes.
  void showVideo(int k) {
    const auto n = static_cast<int>(page_->screenNumbersState);
    picture(static_cast<size_t>(k - page_->liveModel()->getCurrentPageNum() * n), 16, 16, 40);
    page_->updatePlayer();
    ASSERT_TRUE(cell(k)->coverView->hidden());
  }
  void select(int k) {
    page_->didSelectedCellWithIndexPath(ui::IndexPath{0, k});
    drain();
  }
  Toasts toasts() { return toasttest::newToastTexts(); }
  // The list indices of the bound (or empty) windows of the first page.
  std::vector<int> windows(bool bound) {
    std::vector<int> out;
    const auto list = page_->liveModel()->getLiveCellList();
    for (size_t k = 0; k < 4 && k < list.size(); ++k)
      if ((list[k]->cellStatus != 0) == bound) out.push_back(static_cast<int>(k));
    return out;
  }

  // The list index of the window showing the channel of this name.
  int windowOf(const std::string& name) {
    const auto list = page_->liveModel()->getLiveCellList();
    for (size_t k = 0; k < list.size(); ++k) {
      const auto channel = list[k]->cellStatus != 0 ? list[k]->channelInfo() : nullptr;
      if (channel && channel->channelDetailInfo()->channelName() == name) return static_cast<int>(k);
    }
    ADD_FAILURE() << "no window shows " << name;
    return 0;
  }

  int shutters_ = 0;
};

TEST_F(LiveToolBar, GuardsAndWhatEachButtonDoesOnAWindow) {
  // NoDevice: a window showing video of a channel whose device is not in the list.
  enum Window { Empty, Loading, Video, NoDevice };
  struct Case {
    Window window;
    Press button;
    Toasts toasts;
    bool acts;  // anything changed
  };
  const Case cases[] = {
      {Empty, Press::Snapshot, {"请选中通道"}, false},
      {Empty, Press::Record, {"请选中通道"}, false},
      {Empty, Press::Sound, {"请选中通道"}, false},
      {Empty, Press::PTZ, {"请选中通道"}, false},
      {Empty, Press::Stream, {"请选中通道"}, false},
      {Empty, Press::AlarmOut, {"请选中通道"}, false},
      {Loading, Press::Snapshot, {"正在加载中，请稍后"}, false},
      {Loading, Press::Record, {"正在加载中，请稍后"}, false},
      {Loading, Press::Sound, {"正在加载中，请稍后"}, false},
      {Loading, Press::PTZ, {"正在加载中，请稍后"}, false},
      {Loading, Press::Stream, {}, true},
      {Loading, Press::AlarmOut, {"设备不支持"}, false},
      {Video, Press::Snapshot, {}, true},
      // No recorder behind the window here: no file, nothing recording.
      {Video, Press::Record, {"录像失败"}, false},
      {Video, Press::Sound, {"开始扬声器"}, true},
      {Video, Press::PTZ, {}, true},
      {Video, Press::Stream, {}, true},
      {Video, Press::AlarmOut, {"设备不支持"}, false},
      // The stream menu shows the device's streams: without one the window is as empty.
      {NoDevice, Press::Stream, {"请选中通道"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "window " << c.window << " button " << static_cast<int>(c.button));
    shutters_ = 0;
    openPanelPage({channel("A"), channel("B"), channel("C", "9")});
    auto& model = *page_->liveModel();
    ASSERT_EQ(windows(true).size(), 3u);
    showVideo(windowOf("B"));
    showVideo(windowOf("C"));
    select(c.window == Empty     ? windows(false)[0]
           : c.window == Loading ? windowOf("A")
           : c.window == Video   ? windowOf("B")
                                 : windowOf("C"));
    const ZTLiveCellRef window = model.getSelectLiveCell();
    press(c.button);
    EXPECT_EQ(toasts(), c.toasts);
    const bool changed = model.captureNum.load() != 0 || shutters_ != 0 || window->isRecording ||
                         window->isPlayAudio || model.isStartAudio || page_->playStyle != 0 ||
                         page_->screenNumbersState != 4 || button(c.button)->selected() ||
                         !page_->streamView->hidden();
    EXPECT_EQ(changed, c.acts);
    if (!c.acts) continue;
    switch (c.button) {
      case Press::Snapshot: {
        EXPECT_EQ(model.captureNum.load(), storage().readCaptureNum());
        EXPECT_EQ(shutters_, 1);
        // The window flashes white, seen without sound, and the flash fades away.
        ui::View* flash = page_->selectCell()->view_with_tag(kLiveShutterFlashTag);
        ASSERT_NE(flash, nullptr);
        EXPECT_FALSE(flash->hidden());
        EXPECT_EQ(flash->background_color(), ui::Color::white());
        EXPECT_EQ(flash->frame(), page_->selectCell()->bounds());
        driver_.advance(static_cast<int64_t>(ZTLiveViewController::kShutterFlashSeconds * 1000) + 100);
        EXPECT_EQ(page_->selectCell()->view_with_tag(kLiveShutterFlashTag), nullptr);
        break;
      }
      case Press::Sound:
        EXPECT_TRUE(window->isPlayAudio);
        EXPECT_TRUE(model.isStartAudio);
        EXPECT_TRUE(page_->soundButton->selected());
        break;
      case Press::PTZ:
        // The selected window alone, no paging while steering.
        EXPECT_EQ(page_->screenNumbersState, 1u);
        EXPECT_EQ(model.getSelectLiveCell(), window);
        EXPECT_EQ(page_->playStyle, 1);
        EXPECT_FALSE(page_->collectionView->scroll_enabled());
        break;
      case Press::Stream:
        EXPECT_EQ(page_->playStyle, 3);
        EXPECT_FALSE(page_->streamView->hidden());
        break;
      default: break;
    }
  }
}

TEST_F(LiveToolBar, ButtonsThatAreOnTurnOffUncheckedAndFollowTheSelectedWindow) {
  openPanelPage({channel("A"), channel("B")});
  auto& model = *page_->liveModel();
  const std::vector<int> bound = windows(true);
  const int A = bound[0], B = bound[1];
  showVideo(A);
  showVideo(B);
  select(A);
  const ZTLiveCellRef a = model.getSelectLiveCell();

  // A recording window behind its error cover stops without a check.
  a->isRecording = true;
  page_->updateBarStatus();
  ASSERT_TRUE(page_->videoButton->selected());
  cell(A)->coverView3->set_hidden(false);
  press(Press::Record);
  // No recorder behind the window here: nothing was saved.
  EXPECT_EQ(toasts(), Toasts{"录像失败"});
  EXPECT_FALSE(a->isRecording);
  EXPECT_FALSE(page_->videoButton->selected());
  EXPECT_FALSE(cell(A)->videoButton->selected());
  cell(A)->coverView3->set_hidden(true);

  // Sound on for A; B selected shows its own (off) state; back on A, on.
  press(Press::Sound);
  EXPECT_EQ(toasts(), Toasts{"开始扬声器"});
  a->isRecording = true;
  select(B);
  EXPECT_FALSE(page_->soundButton->selected());
  EXPECT_FALSE(page_->videoButton->selected());
  select(A);
  EXPECT_TRUE(page_->soundButton->selected());
  EXPECT_TRUE(page_->videoButton->selected());
  a->isRecording = false;
  cell(A)->coverView->set_hidden(false);
  press(Press::Sound);
  EXPECT_EQ(toasts(), Toasts{"停止扬声器"});
  EXPECT_FALSE(a->isPlayAudio);
  EXPECT_FALSE(model.isStartAudio);
  cell(A)->coverView->set_hidden(true);

  // PTZ: one window, and leaving PTZ mode keeps it; the grid pages again.
  press(Press::PTZ);
  ASSERT_EQ(page_->screenNumbersState, 1u);
  ASSERT_TRUE(page_->ptzButton->selected());
  press(Press::PTZ);
  EXPECT_EQ(toasts(), Toasts{});
  EXPECT_FALSE(page_->ptzButton->selected());
  EXPECT_EQ(page_->screenNumbersState, 1u);
  EXPECT_TRUE(page_->collectionView->scroll_enabled());
  // On one window the PTZ button only puts the zoom back.
  showVideo(model.getSelectIndex());
  page_->selectCell()->scrollView->set_zoom_scale(2);
  press(Press::PTZ);
  EXPECT_EQ(page_->selectCell()->scrollView->zoom_scale(), 1);
  // The stream menu ends PTZ mode; pressed again it closes.
  press(Press::Stream);
  EXPECT_FALSE(page_->ptzButton->selected());
  EXPECT_TRUE(page_->streamButton->selected());
  EXPECT_EQ(page_->playStyle, 3);
  press(Press::Stream);
  EXPECT_FALSE(page_->streamButton->selected());
  EXPECT_TRUE(page_->streamView->hidden());
  EXPECT_EQ(page_->playStyle, 0);
}

// Counts what the windows' recorders open and close.
struct RecorderCounts {
  int opened = 0, closed = 0;
};
class CountingRecorder : public ZTCellRecorder {
 public:
  explicit CountingRecorder(std::shared_ptr<RecorderCounts> counts) : counts_(std::move(counts)) {}
  int32_t openMP4File(const std::string&, int32_t, int32_t, int32_t) override {
    ++counts_->opened;
    return 1;
  }
  void writeMP4Data(const uint8_t*, uint32_t, int32_t, bool, int64_t) override {}
  void closeMP4File() override { ++counts_->closed; }
  bool finishMP4File() override {
    closeMP4File();
    return true;
  }

 private:
  std::shared_ptr<RecorderCounts> counts_;
};

TEST_F(LiveToolBar, AfterTheBackgroundTheRecordButtonShowsTheRecordingThatTheStopEnded) {
  auto counts = std::make_shared<RecorderCounts>();
  ZTLiveCellBean::setRecorderMaker([counts] { return std::make_unique<CountingRecorder>(counts); });
  struct Restore {
    ~Restore() { ZTLiveCellBean::setRecorderMaker(nullptr); }
  } restore;
  openPanelPage({channel("A"), channel("B")});
  const int A = windowOf("A");
  showVideo(A);
  select(A);
  press(Press::Record);
  ASSERT_EQ(toasts(), Toasts{"开始录像"});
  ASSERT_TRUE(page_->videoButton->selected());

  // The background stops the page and with it the recording: the bar and
  // the window's own indicator show it stopped.
  platform::NotificationCenter::default_center().post("BEGIN_BACKGROUND_TASK_EVENT");
  drain();
  ASSERT_FALSE(page_->isPlaying());
  EXPECT_EQ(counts->closed, 1);
  EXPECT_FALSE(page_->liveModel()->getSelectLiveCell()->isRecording);
  EXPECT_FALSE(page_->videoButton->selected());
  EXPECT_FALSE(cell(A)->videoButton->selected());

  // Back in the foreground nothing records and the button says so; a press
  // starts a recording instead of seeming to end one.
  platform::NotificationCenter::default_center().post(platform::kApplicationWillEnterForeground);
  drain();
  ASSERT_TRUE(page_->isPlaying());
  EXPECT_FALSE(page_->videoButton->selected());
  showVideo(A);
  press(Press::Record);
  EXPECT_EQ(toasts(), Toasts{"开始录像"});
  EXPECT_EQ(counts->opened, 2);
  EXPECT_TRUE(page_->videoButton->selected());
}

// The record button's stop tells what the file became: a recording
// stopped before its first key frame holds no picture, is not reported
// saved and leaves no file for the files page.
TEST_F(LiveToolBar, ARecordingIsReportedSavedOnlyWhenItsFileHoldsPictures) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const auto units = mp4test::split_access_units(mp4test::make_es(dir_.path(), false, 12, 25, 10), false);
  ASSERT_GE(units.size(), 12u);
  ASSERT_TRUE(units[10].key && !units[9].key);
  ZTLiveCellBean::setRecorderMaker([] { return std::make_unique<ZTMp4>(); });
  struct Restore {
    ~Restore() { ZTLiveCellBean::setRecorderMaker(nullptr); }
  } restore;
  const std::string save = platform::documents_path() + "/Save";
  auto recordings = [&] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(save, ec))
      if (e.path().extension() == ".mp4") out.push_back(e.path().string());
    return out;
  };
  struct Case {
    const char* what;
    size_t first, last;  // the units the window's stream delivers while recording
    Toasts stopped;
    size_t files;
  } cases[] = {
      {"stopped before any picture arrived", 0, 0, {"录像失败"}, 0},
      {"stopped before the first key frame", 1, 10, {"录像失败"}, 0},
      {"a key frame and the pictures after it", 9, 12, {"录像保存成功"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(save);
    std::filesystem::create_directories(save);
    openPanelPage({channel("A")});
    const int A = windowOf("A");
    showVideo(A);
    select(A);
    press(Press::Record);
    ASSERT_EQ(toasts(), Toasts{"开始录像"});
    const ZTLiveCellRef window = page_->liveModel()->getSelectLiveCell();
    for (size_t i = c.first; i < c.last; ++i)
      window->writeMP4DataBytes(units[i].bytes.data(), static_cast<uint32_t>(units[i].bytes.size()), 2,
                                units[i].key, static_cast<int64_t>(i) * 3600);
    driver_.advance(3500);  // the first toast goes
    toasts();
    press(Press::Record);
    EXPECT_EQ(toasts(), c.stopped);
    EXPECT_FALSE(window->isRecording);
    EXPECT_FALSE(page_->videoButton->selected());
    EXPECT_EQ(recordings().size(), c.files);
  }
}

TEST_F(LiveToolBar, AlarmOutputOpensOnlyForARecorderWithANetworkAndNotTheDemo) {
  struct Case {
    const char* name;
    platform::ReachabilityStatus network;
    int32_t kind;
    bool demo;
    Toasts toasts;
  };
  const Case cases[] = {
      {"recorder", platform::kReachableViaWiFi, 1, false, {}},
      {"recorder on mobile data", platform::kReachableViaMobile, 1, false, {}},
      {"camera", platform::kReachableViaWiFi, 0, false, {"设备不支持"}},
      {"VMS", platform::kReachableViaWiFi, 2, false, {"设备不支持"}},
      {"demo", platform::kReachableViaWiFi, 1, true, {"用户无权限"}},
      {"no network", platform::kNotReachable, 1, true, {"网络不可用，请检查网络设置"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = std::make_shared<ZTLocalDeviceInfoBean>();
    local->isDemo = c.demo;
    devices_->device->setLocalDeviceInfo(local);
    devices_->device->setDVRType(c.kind);
    auto page = openPanelPage({channel("A")});
    platform::Reachability::set_fake_status(c.network);
    press(Press::AlarmOut);
    EXPECT_EQ(toasts(), c.toasts);
    EXPECT_EQ(page->alarmPanels, c.toasts.empty() ? 1 : 0);
    EXPECT_FALSE(page->alarmOutButton->selected());
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  }
}

TEST_F(LiveToolBar, InLandscapeTheBarHidesThreeSecondsAfterTheLastActionAndNeverInPortrait) {
  openPanelPage({channel("A"), channel("B")});
  const int A = windows(true)[0];
  showVideo(A);
  select(A);
  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  drain();
  ASSERT_TRUE(page_->isLandSreen);
  showVideo(A);
  driver_.advance(2500);
  EXPECT_FALSE(page_->bottomTabBar->hidden());
  // A press starts the three seconds again.
  press(Press::Sound);
  driver_.advance(2500);
  EXPECT_FALSE(page_->bottomTabBar->hidden());
  driver_.advance(600);
  EXPECT_TRUE(page_->bottomTabBar->hidden());
  EXPECT_TRUE(page_->streamView->hidden());
  EXPECT_TRUE(page_->PTZToolView->hidden());
  // A tap on a window brings it back, for three seconds again.
  select(A);
  EXPECT_FALSE(page_->bottomTabBar->hidden());
  driver_.advance(2900);
  EXPECT_FALSE(page_->bottomTabBar->hidden());
  driver_.advance(200);
  EXPECT_TRUE(page_->bottomTabBar->hidden());

  ASSERT_TRUE(ui::rotate_window(*window_, ui::Orientation::Portrait));
  drain();
  EXPECT_FALSE(page_->bottomTabBar->hidden());
  press(Press::Sound);
  page_->startHideBottomTabBarTimer();
  EXPECT_FALSE(page_->hasHideBottomTabBarTimer());
  driver_.advance(10000);
  EXPECT_FALSE(page_->bottomTabBar->hidden());
}

TEST_F(LiveToolBar, RememberClearsTheWindowsIntoTheTemporaryLayout) {
  openPanelPage({channel("A"), channel("B"), channel("C")});
  auto& model = *page_->liveModel();
  ASSERT_EQ(windows(true).size(), 3u);
  ASSERT_TRUE(page_->remenberButton->selected());

  driver_.tap(page_->remenberButton.get());
  drain();
  EXPECT_EQ(model.getStuffCellNum(), 0);
  EXPECT_EQ(model.tempFavoritesChannelNum(), 3);
  EXPECT_EQ(model.oldIndexPath(), 0);
  EXPECT_TRUE(model.livingCellList().allObjects().empty());
  EXPECT_FALSE(page_->remenberButton->selected());
  EXPECT_FALSE(ui::ProgressHud::visible());

  // (The restore, playing in the same places, runs against the simulated
  // recorder, whose devices the stored rows can name.)
}

TEST_F(LiveToolBar, RememberWithNothingStoredLeavesTheGridEmpty) {
  openPanelPage({});
  driver_.tap(page_->remenberButton.get());
  drain();
  EXPECT_EQ(page_->liveModel()->getStuffCellNum(), 0);
  EXPECT_EQ(page_->screenNumbersState, 4u);
  EXPECT_FALSE(ui::ProgressHud::visible());
}

TEST_F(LiveToolBar, CollectNamesTheWindowsAsAGroupAndTheDeleteQuestionDropsIt) {
  openPanelPage({channel("A"), channel("B")});
  auto name = [&](const std::string& text) {
    page_->favortiesTextField->set_text(text);
    driver_.tap(page_->favortiesButtonOk.get());
    drain();
  };
  driver_.tap(page_->collectionButton.get());
  ASSERT_FALSE(page_->favortiesView->hidden());

  struct Case {
    std::string text;
    Toasts toasts;
    bool accepted;
  };
  const std::string chars32 = [] {
    std::string t;
    for (int i = 0; i < 32; ++i) t += "名";
    return t;
  }();
  const Case cases[] = {
      {"", {"收藏名称不能为空"}, false},
      {"   ", {"收藏名称不能为空"}, false},
      {chars32 + "x", {"收藏名过长"}, false},
      {"A", {"收藏成功"}, true},
      {"A", {"收藏名称已存在"}, false},
      {chars32, {"收藏成功"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    page_->collectionButton->set_selected(false);
    driver_.tap(page_->collectionButton.get());
    name(c.text);
    EXPECT_EQ(toasts(), c.toasts);
    EXPECT_EQ(page_->favortiesView->hidden(), c.accepted);
    EXPECT_EQ(page_->favortiesTextField->text(), c.accepted ? "" : c.text) << "a refused name stays as typed";
    EXPECT_EQ(page_->collectionButton->selected(), c.accepted);
  }
  std::vector<std::string> names;
  for (const auto& g : groups_.queryAllFavoritesList()) {
    names.push_back(g.favoritesName.value_or(""));
    EXPECT_EQ(g.liveScreenNumber, 4);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", chars32}));

  // Collected: the button asks before the group goes; "取消" keeps it.
  driver_.tap(page_->collectionButton.get());
  ASSERT_TRUE(page_->deleteCollectAlertView());
  EXPECT_EQ(page_->deleteCollectAlertView()->message(), "确认删除该收藏");
  page_->deleteCollectAlertView()->dismiss_with_clicked_button(0);
  EXPECT_EQ(groups_.queryAllFavoritesList().size(), 2u);
  EXPECT_TRUE(page_->collectionButton->selected());
  driver_.tap(page_->collectionButton.get());
  page_->deleteCollectAlertView()->dismiss_with_clicked_button(1);
  ASSERT_EQ(groups_.queryAllFavoritesList().size(), 1u);
  EXPECT_EQ(groups_.queryAllFavoritesList()[0].favoritesName, "A");
  EXPECT_FALSE(page_->collectionButton->selected());

  // Cancel closes the panel and forgets the text; with no bound window the
  // button does nothing.
  driver_.tap(page_->collectionButton.get());
  page_->favortiesTextField->set_text("half");
  driver_.tap(page_->favortiesButtonCancel.get());
  EXPECT_TRUE(page_->favortiesView->hidden());
  EXPECT_EQ(page_->favortiesTextField->text(), "");
  page_->liveModel()->clearCellList();
  page_->reloadAllView();
  driver_.tap(page_->collectionButton.get());
  EXPECT_TRUE(page_->favortiesView->hidden());
}

// Stands where the camera chooser goes: keeps what the page set up.
class Chooser final : public ui::ViewController, public ZTLiveCameraChooser {
 public:
  static inline std::shared_ptr<Chooser> last;
  void setDelegate(std::weak_ptr<ZTLiveCameraListViewControllerDelegate>) override {}
  void setStartIndex(int32_t) override {}
  void setCameraListMode(int32_t m) override { mode = m; }
  void setExistingChannelList(std::vector<ZTChannelInfoRef> list) override { existing = std::move(list); }
  int32_t mode = -1;
  std::vector<ZTChannelInfoRef> existing;
};

TEST_F(LiveToolBar, HeadBarBannerBrightnessAndArrow) {
  const std::string scene = "ZTLiveCameraListViewController";
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(scene), scene,
                         [] { return Chooser::last = std::make_shared<Chooser>(); });
  openPanelPage({channel("A"), channel("B")});
  const int A = windows(true)[0];
  showVideo(A);
  select(A);

  // The chooser closes the stream menu first and learns the shown channels.
  press(Press::Stream);
  Chooser::last.reset();
  driver_.tap(page_->rightBarButton.get());
  drain();
  ASSERT_TRUE(Chooser::last);
  EXPECT_EQ(Chooser::last->mode, 1);
  EXPECT_EQ(Chooser::last->existing.size(), 4u);
  EXPECT_EQ(page_->playStyle, 0);
  EXPECT_FALSE(page_->streamButton->selected());
  Chooser::last.reset();

  // The banner: switch mode hides it and opens the stream menu; close keeps
  // it closed from now.
  page_->count = 30;
  page_->showRemindView();
  page_->changeButton->send_actions(ui::ControlEvent::TouchUpInside);
  EXPECT_TRUE(page_->remindView->hidden());
  EXPECT_EQ(page_->count, 0);
  EXPECT_TRUE(page_->streamButton->selected());
  EXPECT_EQ(page_->playStyle, 3);
  page_->showRemindView();
  page_->count = 5;
  driver_.tap(page_->closeButton.get());
  EXPECT_TRUE(page_->remindView->hidden());
  EXPECT_TRUE(page_->isclosed);
  EXPECT_EQ(page_->count, 0);
  EXPECT_NEAR(page_->closeTime, static_cast<double>(pelora::clock().wall_ms()) / 1e3, 1);

  // Brightness: shown (leaving PTZ mode) and hidden.
  press(Press::Stream);
  press(Press::PTZ);
  ASSERT_EQ(page_->playStyle, 1);
  page_->onDimmingButtonClickWithSelected(true);
  EXPECT_FALSE(page_->highView->hidden());
  EXPECT_EQ(page_->playStyle, 0);
  page_->slider->set_value(0.25);
  page_->slider->send_actions(ui::ControlEvent::ValueChanged);
  EXPECT_EQ(ui::screen_brightness(), 0.25);
  ui::set_screen_brightness(1);
  page_->onDimmingButtonClickWithSelected(false);
  EXPECT_TRUE(page_->highView->hidden());

  // The bar's arrow: hidden while it scrolls, then at the visible left edge
  // ("left_arrow") or at the screen's right edge ("right_arrow").
  const double W = ui::Screen::bounds().width();
  page_->bottomTabBar->set_content_offset(ui::Point{30, 0});
  page_->did_scroll(*page_->bottomTabBar);
  EXPECT_TRUE(page_->arrowImageView->hidden());
  page_->did_end_decelerating(*page_->bottomTabBar);
  EXPECT_FALSE(page_->arrowImageView->hidden());
  EXPECT_EQ(page_->arrowImageView->frame(), ui::Rect(30, (page_->bottomTabBar->frame().height() - 10) / 2, 9, 10));
  page_->bottomTabBar->set_content_offset(ui::Point{0, 0});
  page_->did_end_decelerating(*page_->bottomTabBar);
  EXPECT_EQ(page_->arrowImageView->frame().x(), W - 9);
}

}  // namespace
}  // namespace pelora::app
