// The live page on the simulated recorder through the real live model,
// device SDK bridge and media callbacks, all on the process clock (the
// device library's waits read it too): the recorder's channels and one of a
// device that is off line; and what the camera chooser hands the page, with
// the saved layouts in a database file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/sound/klor_sound_util.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/sound/audio_output.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using Toasts = std::vector<std::string>;

class Devices final : public ZTLiveDeviceDirectory {
 public:
  std::vector<ZTDeviceInfoRef> devices;
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override {
    for (const auto& d : devices)
      if (d->deviceId() == id) return d;
    return nullptr;
  }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void playingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>&) override {}
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }
};

ZTChannelInfoRef channel(const ZTDeviceInfoRef& d, int32_t index, const std::string& name) {
  auto c = std::make_shared<ZTChannelInfoBean>();
  c->setDeviceId(d->deviceId());
  c->channelDetailInfo()->channelIndex = index;
  c->channelDetailInfo()->setChannelName(name);
  c->previewInfoBean()->liveStreamType = 3;
  return c;
}

// The simulated recorder logged in through the device SDK, a device that
// never answers, the live model's device list of both, a favourites
// database file of the test's own and a headless window.
class LivePageEndToEnd : public ::testing::Test {
 protected:
  LivePageEndToEnd() {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root.path());
    ui::Screen::configure({320, 568}, 1);
    ZTLiveCollectionViewCell::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ZTLiveModel::setFavoritesStores(&groups, &channels);
  }
  void SetUp() override {
    ASSERT_TRUE(sdk.start());
    ASSERT_TRUE(rec.ok());
    recorder = sdktest::localDevice(rec.http_port(), "admin", 7, "Rec");
    ZTSDK::localLogin(recorder);
    ASSERT_GE(recorder->userId.load(), 0);
    // Nothing listens where the second device would be; it never logged in.
    offline = sdktest::localDevice(static_cast<uint16_t>(pelora::testing::free_port_pair()), "admin", 8, "Gone");
    devices->devices = {recorder, offline};
    ZTLiveModel::setDeviceDirectory(devices);
    installLiveMediaCallBacks();
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  ~LivePageEndToEnd() override {
    if (window) ui::set_root_view_controller(*window, nullptr);
    page.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
    platform::Reachability::set_fake_status(std::nullopt);
    sdk.stop();
  }

  // A page whose pictures are counted by window, not drawn.
  std::shared_ptr<ZTLiveViewController> makePage(std::vector<ZTChannelInfoRef> initial) {
    page = std::make_shared<ZTLiveViewController>();
    page->initialList = std::move(initial);
    page->view();
    page->frameSink = [this](ui::View& v, const uint8_t*, int w, int h) {
      drawn[&v] = {w, h};
      ++frames[&v];
    };
    return page;
  }
  // Runs the main loop (the page's timers) until `done`, 60 s at most (a loaded machine).
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) platform::run_loop_for(0.02);
    return done();
  }
  ZTLiveCollectionViewCell* cellAt(int item) {
    return dynamic_cast<ZTLiveCollectionViewCell*>(page->collectionView->cell_for_item(ui::IndexPath{0, item}));
  }
  // Whether window `item` drew a 640 x 360 picture and lost its loading cover.
  bool showsPicture(int item) {
    auto* c = cellAt(item);
    auto* player = c ? c->view_with_tag(kLivePlayerViewTag) : nullptr;
    return player && drawn.count(player) && drawn[player] == std::make_pair(640, 360) &&
           c->view_with_tag(kLiveLoadingCoverTag)->hidden();
  }
  bool recorderStreams(int n) {
    return rec.sim.control("status").find("streams=" + std::to_string(n)) != std::string::npos;
  }

  bool headless = (ui::Application::ensure_headless(), true);
  pelora::testing::TempDir root;
  ZTDatabase db{root.file("db/live.db")};
  ZTFavoritesDao groups{db};
  ZTFavoritesChannelDao channels{db, [this](const std::string& id) { return devices->deviceInfoByDeviceId(id); }};
  std::shared_ptr<Devices> devices = std::make_shared<Devices>();
  pelora::apitest::Recorder rec{{"--channels", "6"}};
  sdktest::DeviceSdk sdk;
  ZTDeviceInfoRef recorder, offline;
  platform::ApplicationDelegate delegate;
  platform::Application app{&delegate};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTLiveViewController> page;
  std::map<ui::View*, std::pair<int, int>> drawn;
  std::map<ui::View*, int> frames;
};

TEST_F(LivePageEndToEnd, RecorderWindowsPlayTheOfflineOneFailsAndTheBackgroundClosesTheStreams) {
  makePage({channel(recorder, 1, "Gate"), channel(recorder, 2, "Yard"), channel(recorder, 3, "Door"),
            channel(offline, 1, "Back")});
  ui::set_root_view_controller(*window, page);

  auto* model = page->liveModel();
  const auto windows = model->getCurrentPageCellList();
  ASSERT_EQ(windows.size(), 4u);
  int offlineItem = -1;
  for (int k = 0; k < 4; ++k)
    if (windows[k]->channelInfo()->deviceId() == offline->deviceId()) offlineItem = k;
  ASSERT_GE(offlineItem, 0);

  // The recorder's three windows get 640 x 360 pictures and lose their loading covers.
  ASSERT_TRUE(runUntil([&] {
    int shown = 0;
    for (int k = 0; k < 4; ++k) shown += showsPicture(k);
    return shown == 3;
  })) << rec.sim.control("status");
  EXPECT_NE(rec.sim.control("status").find("streams=3"), std::string::npos) << rec.sim.control("status");
  for (int k = 0; k < 4; ++k) {
    if (k == offlineItem || k == model->getSelectIndex()) continue;
    const std::string name = windows[k]->channelInfo()->channelDetailInfo()->channelName().value_or("");
    EXPECT_TRUE(runUntil([&] { return cellAt(k)->infoLabel->text() == name + "(流畅)"; })) << cellAt(k)->infoLabel->text();
  }

  // The off-line device's window shows the failure text once its counter passed 90.
  auto* cover = cellAt(offlineItem)->view_with_tag(kLiveErrorCoverTag);
  ASSERT_TRUE(runUntil([&] { return !cover->hidden(); }));
  EXPECT_EQ(windows[offlineItem]->channelInfo()->previewInfoBean()->lastErrorCode.load(), kUserNotOnline);
  EXPECT_GT(windows[offlineItem]->channelInfo()->previewInfoBean()->loadingTimeOutCnt.load(), 91);
  EXPECT_EQ(dynamic_cast<ui::Label*>(cellAt(offlineItem)->view_with_tag(kLiveErrorLabelTag))->text(),
            ZTCodeManager::errorStringByCode(kUserNotOnline));

  // Going to the background (posted off the main thread) closes the streams
  // at the recorder; the return opens them again.
  std::thread([] { platform::NotificationCenter::default_center().post("BEGIN_BACKGROUND_TASK_EVENT"); }).join();
  EXPECT_TRUE(runUntil([&] { return rec.sim.control("status").find("streams=0") != std::string::npos; }))
      << rec.sim.control("status");
  EXPECT_FALSE(page->isPlaying());
  frames.clear();
  platform::NotificationCenter::default_center().post(platform::kApplicationWillEnterForeground);
  EXPECT_TRUE(runUntil([&] {
    return rec.sim.control("status").find("streams=3") != std::string::npos && frames.size() == 3;
  })) << rec.sim.control("status");

  ui::set_root_view_controller(*window, nullptr);
  EXPECT_TRUE(runUntil([&] { return rec.sim.control("status").find("streams=0") != std::string::npos; }));
  ZTSDK::logout(recorder);
}

TEST_F(LivePageEndToEnd, ASwipeClosesThePageLeftAndOpensThePageReachedAtTheRecorder) {
  std::vector<ZTChannelInfoRef> six;
  for (int c = 1; c <= 6; ++c) six.push_back(channel(recorder, c, "Ch" + std::to_string(c)));
  makePage(six);
  ui::set_root_view_controller(*window, page);
  auto* model = page->liveModel();
  // The windows of the page starting at item `first` that hold a channel
  // all draw, and the recorder sends `count` streams.
  const auto pagePlays = [&](int first, int count) {
    const auto windows = model->getLiveCellList();
    int bound = 0;
    for (int k = first; k < first + 4; ++k) {
      if (!windows[k]->channelInfo()) continue;
      ++bound;
      if (!showsPicture(k)) return false;
    }
    return bound == count && recorderStreams(count);
  };
  ASSERT_TRUE(runUntil([&] { return pagePlays(0, 4); })) << rec.sim.control("status");

  // Page 1 holds windows 4 and 5: page 0's four streams end at the recorder
  // and page 1's two start and draw.
  const double W = page->view()->bounds().width();
  drawn.clear();
  page->collectionView->set_content_offset(ui::Point{W, 0});
  page->did_end_decelerating(*page->collectionView);
  EXPECT_TRUE(runUntil([&] { return pagePlays(4, 2); })) << rec.sim.control("status");
  EXPECT_EQ(model->getCurrentPageNum(), 1);
  EXPECT_EQ(model->getSelectIndex(), 4);

  // And back: the first page's four play again.
  drawn.clear();
  page->collectionView->set_content_offset(ui::Point{0, 0});
  page->did_end_decelerating(*page->collectionView);
  EXPECT_TRUE(runUntil([&] { return pagePlays(0, 4); })) << rec.sim.control("status");

  ui::set_root_view_controller(*window, nullptr);
  EXPECT_TRUE(runUntil([&] { return recorderStreams(0); }));
  ZTSDK::logout(recorder);
}

// Stands where the camera chooser goes: keeps what the live page set up.
class Chooser final : public ui::ViewController, public ZTLiveCameraChooser {
 public:
  void setDelegate(std::weak_ptr<ZTLiveCameraListViewControllerDelegate> d) override { delegate = std::move(d); }
  void setStartIndex(int32_t index) override { startIndex = index; }
  void setCameraListMode(int32_t mode) override { cameraListMode = mode; }
  std::weak_ptr<ZTLiveCameraListViewControllerDelegate> delegate;
  int32_t startIndex = -1, cameraListMode = -1;
};
std::weak_ptr<Chooser> g_chooser;

TEST_F(LivePageEndToEnd, ChosenChannelsGroupsAndSavedLayoutsPlayInTheirWindows) {
  const std::string scene = "ZTLiveCameraListViewController";
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(scene), scene, [] {
    auto c = std::make_shared<Chooser>();
    g_chooser = c;
    return c;
  });
  std::vector<ZTChannelInfoRef> six;
  for (int32_t i = 1; i <= 6; ++i) six.push_back(channel(recorder, i, "Cam" + std::to_string(i)));
  makePage({});
  auto nav = std::make_shared<ZTBaseNavigationController>(page, "LiveNavigationController");
  ui::set_root_view_controller(*window, nav);
  ASSERT_EQ(page->screenNumbersState, 4u);  // nothing stored yet

  // The chooser opened for window i, answering through `answer`, then closed.
  auto choose = [&](int32_t window, const std::function<void(ZTLiveCameraListViewControllerDelegate&)>& answer) {
    page->pushVideoCameraControllerWithClickIndex(window);
    ASSERT_TRUE(runUntil([&] { return nav->top() == g_chooser.lock().get(); }));
    auto chooser = g_chooser.lock();
    EXPECT_EQ(chooser->startIndex, window);
    EXPECT_EQ(chooser->cameraListMode, 0);
    ASSERT_EQ(chooser->delegate.lock(), page);
    ASSERT_TRUE(runUntil([&] { return recorderStreams(0); })) << rec.sim.control("status");
    answer(*chooser->delegate.lock());
    nav->pop(true);
    ASSERT_TRUE(runUntil([&] { return nav->top() == page.get() && page->isPlaying(); }));
  };
  auto storedPositions = [&](const std::optional<ZTFavoritesBean>& g) {
    std::map<int32_t, int32_t> out;  // position -> recorder channel (-1 another device)
    for (const auto& r : channels.queryFavoritesChannelByFavoritesId(g ? g->rowid : -1))
      out[r.cellIndex] = r.deviceId == recorder->deviceId() ? r.channelIndex : -1;
    return out;
  };

  // Six channels: two pages of four, the first page's four play.
  choose(0, [&](ZTLiveCameraListViewControllerDelegate& d) { d.addChannelInfoList(six); });
  EXPECT_EQ(page->liveModel()->getLiveCellList().size(), 8u);
  EXPECT_EQ(page->oldCameraList.size(), 6u);
  EXPECT_TRUE(runUntil([&] { return showsPicture(0) && showsPicture(1) && showsPicture(2) && showsPicture(3); }));
  EXPECT_TRUE(recorderStreams(4)) << rec.sim.control("status");
  EXPECT_EQ(storedPositions(groups.queryTempFavorites()),
            (std::map<int32_t, int32_t>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}));

  // A 9-layout group with a channel of a device deleted since: nine a page,
  // collect selected, the recorder's five play and the stand-alone channel's
  // window shows its start failure.
  ZTFavoritesBean hall;
  hall.favoritesName = "Hall";
  hall.liveScreenNumber = 9;
  ASSERT_TRUE(groups.insertFavorites(hall));
  std::vector<ZTFavoritesChannelBean> rows(6);
  for (int32_t i = 0; i < 6; ++i) {
    rows[i].cellIndex = i;
    rows[i].deviceId = i < 5 ? recorder->deviceId() : std::optional<std::string>("deleted");
    rows[i].channelIndex = i + 1;
    rows[i].channelName = "Hall" + std::to_string(i);
    rows[i].liveStreamType = 3;
  }
  ASSERT_TRUE(channels.insertFavoritesChannelList(rows, hall));
  choose(0, [&](ZTLiveCameraListViewControllerDelegate& d) { d.addFavoritesBean(hall); });
  EXPECT_EQ(page->screenNumbersState, 9u);
  EXPECT_EQ(page->collectionView->number_of_items(0), 9);
  EXPECT_TRUE(page->collectionButton->selected());
  EXPECT_EQ(page->liveModel()->currentFavorites()->rowid, hall.rowid);
  const int deletedItem = ZTPublicUtil::sortLiveIndex(5, 9);
  auto* cover = cellAt(deletedItem)->view_with_tag(kLiveErrorCoverTag);
  EXPECT_TRUE(runUntil([&] { return recorderStreams(5) && !cover->hidden(); })) << rec.sim.control("status");
  EXPECT_EQ(dynamic_cast<ui::Label*>(cellAt(deletedItem)->view_with_tag(kLiveErrorLabelTag))->text(),
            ZTCodeManager::errorStringByCode(kUserNotOnline));
  EXPECT_EQ(page->liveModel()->getLiveCellList()[deletedItem]->channelInfo()->channelDetailInfo()->channelName(),
            "Hall5");

  // One channel for window 2 (position 6 of the 9-grid): it plays and the
  // windows are kept as the temporary layout.
  choose(2, [&](ZTLiveCameraListViewControllerDelegate& d) { d.bindChannelInfoWithIndex(six[5], 2); });
  EXPECT_TRUE(runUntil([&] { return showsPicture(2) && recorderStreams(6); })) << rec.sim.control("status");
  const auto temp = groups.queryTempFavorites();
  ASSERT_TRUE(temp);
  EXPECT_EQ(temp->favoritesName, "PeloraTemp");
  EXPECT_EQ(temp->liveScreenNumber, 9);
  EXPECT_EQ(storedPositions(temp),
            (std::map<int32_t, int32_t>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, -1}, {6, 6}}));

  // Leaving keeps the windows as the automatic layout; the next page opens on them.
  ui::set_root_view_controller(*window, nullptr);
  ASSERT_TRUE(runUntil([&] { return recorderStreams(0); })) << rec.sim.control("status");
  EXPECT_EQ(storedPositions(groups.queryAutoFavorites()), storedPositions(temp));
  nav.reset();
  drawn.clear();
  makePage({});
  ui::set_root_view_controller(*window, page);
  EXPECT_EQ(page->screenNumbersState, 9u);
  EXPECT_TRUE(runUntil([&] { return showsPicture(2) && recorderStreams(6); })) << rec.sim.control("status");
  ui::set_root_view_controller(*window, nullptr);
  EXPECT_TRUE(runUntil([&] { return recorderStreams(0); }));
  ZTSDK::logout(recorder);
}

// Files of `dir` ending in `suffix`, sorted.
std::vector<std::string> filesIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string p = e.path().string();
    if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What ffprobe says the file holds: "<codec>,<width>,<height>" of its video.
std::string probe(const std::string& path) {
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                          path + "' 2>/dev/null";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(LivePageEndToEnd, ToolBarSnapshotRecordSoundAndRememberOnTheRecorder) {
  ASSERT_EQ(rec.sim.control("media h264 g711"), "ok\n");
  auto sound = std::make_shared<media::RecordingAudioDevice::Record>();
  ZTLiveModel::setSoundDeviceMaker([sound] { return std::make_unique<media::RecordingAudioDevice>(sound); });
  auto shutter = std::make_shared<media::RecordingAudioDevice::Record>();
  KLORSoundUtil::setAudioDeviceFactory([shutter] { return std::make_unique<media::RecordingAudioDevice>(shutter); });
  // The build's bundle for its shutter sound, on a Chinese desktop: the
  // toasts below are the Chinese texts.
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  platform::set_preferred_languages({"zh-Hans-CN"});
  const std::string save = KLORFileUtil::documentsPath() + "/Save";
  struct Restore {
    ~Restore() {
      ZTLiveModel::setSoundDeviceMaker(nullptr);
      KLORSoundUtil::setAudioDeviceFactory(nullptr);
      platform::set_bundle_path("");
      platform::set_preferred_languages({});
    }
  } restore;

  makePage({channel(recorder, 1, "Gate"), channel(recorder, 2, "Yard")});
  ui::set_root_view_controller(*window, page);
  auto* model = page->liveModel();
  std::vector<int> bound;
  for (int k = 0; k < 4; ++k)
    if (model->getLiveCellList()[k]->cellStatus != 0) bound.push_back(k);
  ASSERT_EQ(bound.size(), 2u);
  const int A = bound[0], B = bound[1];
  ASSERT_TRUE(runUntil([&] { return showsPicture(A) && showsPicture(B); })) << rec.sim.control("status");
  page->didSelectedCellWithIndexPath(ui::IndexPath{0, A});
  toasttest::newToastTexts();
  auto toastsUntil = [&](const Toasts& want) {
    Toasts seen;
    runUntil([&] {
      for (auto& t : toasttest::newToastTexts()) seen.push_back(t);
      return seen.size() >= want.size();
    });
    return seen;
  };

  // A snapshot that cannot be written says so; then one lands as a JPEG,
  // after one play of the shutter.
  std::filesystem::remove_all(save);
  { std::ofstream blocker(save); }
  page->onCameraButtonClick();
  EXPECT_EQ(toastsUntil({"抓拍失败"}), Toasts{"抓拍失败"});
  std::filesystem::remove(save);
  std::filesystem::create_directories(save);
  page->onCameraButtonClick();
  ASSERT_TRUE(runUntil([&] { return filesIn(save, ".jpg").size() == 1; }));
  EXPECT_EQ(probe(filesIn(save, ".jpg")[0]), "mjpeg,640,360");
  media::WavSound click;
  ASSERT_TRUE(media::load_wav(PELORA_BUILD_BUNDLE "/shutter.wav", &click));
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> g(shutter->mu);
    return shutter->closes == 2;
  }));
  {
    std::lock_guard<std::mutex> g(shutter->mu);
    EXPECT_EQ(shutter->played.size(), 2 * click.samples.size()) << "one play a press";
  }

  // Record A; B selected shows record off and records on its own; A stops
  // with "录像保存成功" into an MP4 that ffprobe reads.
  page->onVideoButtonClickWithButton(*page->videoButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"开始录像"});
  EXPECT_TRUE(page->videoButton->selected());
  EXPECT_TRUE(cellAt(A)->videoButton->selected());
  // Frames before the stream's next key frame are not written: wait for some.
  ASSERT_TRUE(runUntil([&] {
    const auto m = filesIn(save, ".mp4");
    std::error_code ec;
    return m.size() == 1 && std::filesystem::file_size(m[0], ec) > 20000;
  }));
  page->didSelectedCellWithIndexPath(ui::IndexPath{0, B});
  EXPECT_FALSE(page->videoButton->selected());
  page->onVideoButtonClickWithButton(*page->videoButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"开始录像"});
  EXPECT_TRUE(model->getLiveCellList()[B]->isRecording);
  page->didSelectedCellWithIndexPath(ui::IndexPath{0, A});
  EXPECT_TRUE(page->videoButton->selected());
  page->onVideoButtonClickWithButton(*page->videoButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"录像保存成功"});
  EXPECT_FALSE(model->getLiveCellList()[A]->isRecording);
  EXPECT_TRUE(model->getLiveCellList()[B]->isRecording);
  const auto movies = filesIn(save, ".mp4");
  ASSERT_EQ(movies.size(), 2u);
  EXPECT_EQ(probe(movies[0]), "h264,640,360");

  // Sound: the selected window's sound reaches the output, then stops.
  auto played = [&] {
    std::lock_guard<std::mutex> g(sound->mu);
    return sound->played.size();
  };
  auto* playerA = cellAt(A)->view_with_tag(kLivePlayerViewTag);
  page->onSoundButtonClickWithButton(*page->soundButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"开始扬声器"});
  ASSERT_TRUE(runUntil([&] { return played() > 8000; }));
  page->onSoundButtonClickWithButton(*page->soundButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"停止扬声器"});
  int seen = frames[playerA];
  ASSERT_TRUE(runUntil([&] { return frames[playerA] >= seen + 10; }));
  const size_t after = played();
  seen = frames[playerA];
  ASSERT_TRUE(runUntil([&] { return frames[playerA] >= seen + 25; }));
  EXPECT_EQ(played(), after) << "sound after the speaker went off";

  // Remember: the windows go (their streams close at the recorder, B's
  // recording ends) and come back in the same places, playing.
  page->onRememberButtonClick();
  ASSERT_TRUE(runUntil([&] { return recorderStreams(0) && model->getStuffCellNum() == 0; }))
      << rec.sim.control("status");
  EXPECT_EQ(filesIn(save, ".mp4").size(), 2u);
  EXPECT_GT(std::filesystem::file_size(filesIn(save, ".mp4")[1]), 0u);
  EXPECT_EQ(groups.queryTempFavorites()->liveScreenNumber, 4);
  drawn.clear();
  page->onRememberButtonClick();
  ASSERT_TRUE(runUntil([&] { return recorderStreams(2) && showsPicture(A) && showsPicture(B); }))
      << rec.sim.control("status");

  ui::set_root_view_controller(*window, nullptr);
  EXPECT_TRUE(runUntil([&] { return recorderStreams(0); }));
  ZTSDK::logout(recorder);
}

TEST_F(LivePageEndToEnd, AnOlderLivePagePlaysAgainWhenTheNewerOneOnItIsPopped) {
  auto older = makePage({channel(recorder, 1, "Gate")});
  auto nav = std::make_shared<ZTBaseNavigationController>(older, "LiveNavigationController");
  ui::set_root_view_controller(*window, nav);
  ASSERT_TRUE(runUntil([&] { return showsPicture(0) && recorderStreams(1); })) << rec.sim.control("status");

  // A live page pushed on it (as the add-device page opens one) gets the pictures.
  auto newer = makePage({channel(recorder, 2, "Yard"), channel(recorder, 3, "Door")});
  nav->push(newer, false);
  ASSERT_TRUE(runUntil([&] { return showsPicture(0) && recorderStreams(2); })) << rec.sim.control("status");
  EXPECT_EQ(ZTLiveModel::currentModel().get(), newer->liveModel());

  // Popped: the older page's window plays again.
  nav->pop(false);
  page = older;
  newer.reset();
  drawn.clear();
  EXPECT_TRUE(runUntil([&] { return recorderStreams(1) && showsPicture(0); })) << rec.sim.control("status");
  EXPECT_EQ(ZTLiveModel::currentModel().get(), older->liveModel());

  ui::set_root_view_controller(*window, nullptr);
  EXPECT_TRUE(runUntil([&] { return recorderStreams(0); }));
  ZTSDK::logout(recorder);
}

}  // namespace
}  // namespace pelora::app
