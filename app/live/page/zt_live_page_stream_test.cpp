// The live page's stream menu and user-defined stream sheet on the simulated
// recorder, logged in through a device manager of the test's own, with the
// real live model, device SDK bridge and media callbacks: type switches
// restart the window at the device and are stored only when the window
// plays the type, and the sheet's values are written and read back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/page/zt_live_view_controller.h"
#include "app/live/stream/zt_stream_define_table_view_cell.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kStartLiveType = 100;  // VMP message types
constexpr int kStopLiveType = 102;
constexpr int kSetStreamType = 707;

std::string run(const std::vector<std::string>& argv) {
  std::string out;
  pelora::testing::run(argv, &out);
  return out;
}

// The test's device manager as the live model sees it, keeping each stored
// stream type.
class SavingDirectory final : public ZTLiveDeviceDirectory {
 public:
  explicit SavingDirectory(ZTDeviceInfoManager& m) : inner(m) {}
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override { return inner.deviceInfoByDeviceId(id); }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>& c) override { inner.loginPlayingChannelList(c); }
  void playingChannelList(const std::vector<ZTChannelInfoRef>& c) override { inner.playingChannelList(c); }
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>& c) override { inner.noPlayingChannelList(c); }
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>& c) override { inner.loginChannelDevices(c); }
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef& d, int32_t t) override {
    {
      std::lock_guard<std::mutex> g(mu);
      saved.push_back(t);
    }
    return inner.saveDeviceLiveStreamType(d, t);
  }
  std::vector<int32_t> savedTypes() {
    std::lock_guard<std::mutex> g(mu);
    return saved;
  }
  ZTDeviceManagerDirectory inner;
  std::mutex mu;
  std::vector<int32_t> saved;
};

class LiveStreamPage : public ManagerFixture {
 protected:
  void SetUp() override {
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir.path());
    ManagerFixture::SetUp();
    ui::Screen::configure({320, 568}, 1);
    ZTLiveCollectionViewCell::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ZTLiveModel::setFavoritesStores(&groups, &favoriteChannels);
    ASSERT_TRUE(sdk.start());
    ASSERT_TRUE(rec.ok());
    recRow = store(rec.http_port(), "admin", "admin", 1);
    manager->initDeviceList();
    recorder = listed(recRow);
    ASSERT_TRUE(recorder);
    manager->loginDevice(recorder, nullptr, false);
    ASSERT_TRUE(recorder->isDeviceOnLine());
    directory = std::make_shared<SavingDirectory>(*manager);
    ZTLiveModel::setDeviceDirectory(directory);
    installLiveMediaCallBacks();
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  void TearDown() override {
    if (window) ui::set_root_view_controller(*window, nullptr);
    if (page) {
      runUntil([&] { return rec.sim.control("status").find("streams=0") != std::string::npos; });
      page.reset();
    }
    ZTLiveModel::setDeviceDirectory(nullptr);
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
    platform::Reachability::set_fake_status(std::nullopt);
    if (recorder && recorder->isDeviceOnLine()) ZTSDK::logout(recorder);
    ManagerFixture::TearDown();
    sdk.stop();
  }

  // The device's first channel as its login listed it.
  ZTChannelInfoRef firstChannel(const ZTDeviceInfoRef& d) {
    const auto list = channels.channelInfoListByDeviceId(*d->deviceId());
    EXPECT_FALSE(list.empty());
    return list.empty() ? nullptr : list.front();
  }
  // The list index of the window showing `channel`.
  int itemOf(const ZTChannelInfoRef& channel) {
    const auto list = page->liveModel()->getLiveCellList();
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k]->channelInfo() == channel) return static_cast<int>(k);
    ADD_FAILURE() << "channel not shown";
    return 0;
  }
  // The page on `initial`, shown, with the window of `selected` selected
  // and playing the fluent stream.
  void showPage(std::vector<ZTChannelInfoRef> initial, const ZTChannelInfoRef& selected) {
    page = std::make_shared<ZTLiveViewController>();
    page->initialList = std::move(initial);
    page->view();
    page->frameSink = [](ui::View&, const uint8_t*, int, int) {};
    ui::set_root_view_controller(*window, page);
    select(selected);
    ASSERT_TRUE(runUntil([&] { return playing() == 3 && showsVideo(); }))
        << "playing " << playing() << " error " << preview()->lastErrorCode.load() << " video " << showsVideo() << " "
        << rec.sim.control("status");
  }
  void select(const ZTChannelInfoRef& channel) {
    const int item = itemOf(channel);
    page->didSelectedCellWithIndexPath(ui::IndexPath{0, item});
    ASSERT_EQ(page->liveModel()->getSelectIndex(), item);
    ASSERT_EQ(selected()->channelInfo(), channel);
  }
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) platform::run_loop_for(0.02);
    return done();
  }
  ZTLiveCellRef selected() { return page->liveModel()->getSelectLiveCell(); }
  std::shared_ptr<ZTPreviewInfoBean> preview() { return selected()->channelInfo()->previewInfoBean(); }
  int32_t playing() { return preview()->liveStreamTypePlaying.load(); }
  bool showsVideo() {
    auto* c = page->selectCell();
    return c && c->view_with_tag(kLiveLoadingCoverTag)->hidden() && c->view_with_tag(kLiveErrorCoverTag)->hidden();
  }
  // The type stored in the device's database row.
  int32_t storedType(const ZTLocalDeviceInfoBean& row) {
    for (const auto& b : localDao->allLocalDeviceInfoList())
      if (b.rowid == row.rowid) return b.liveStreamType;
    return -1;
  }
  void tap(ui::Control& c) { c.send_actions(ui::ControlEvent::TouchUpInside); }
  void control(const std::string& line) { ASSERT_EQ(rec.sim.control(line), "ok\n") << line; }
  std::vector<std::string> toasts() {
    platform::drain_main_queue();
    return toasttest::newToastTexts();
  }
  // The sheet's header button of section s and row r of an open section.
  ui::Button* header(int s) {
    return page->markView ? dynamic_cast<ui::Button*>(page->markView->view_with_tag(s + 10)) : nullptr;
  }
  void choose(int section, const std::string& text) {
    auto* h = header(section);
    ASSERT_TRUE(h);
    tap(*h);  // opens the section
    const auto& list = page->streamDefine.listOfSection(section);
    const auto it = std::find(list.begin(), list.end(), text);
    ASSERT_NE(it, list.end()) << text;
    const int row = static_cast<int>(it - list.begin());
    page->defineTableView->scroll_to_row(ui::IndexPath{section, row}, ui::ScrollPosition::Top, false);
    auto* cell = dynamic_cast<ZTStreamDefineTableViewCell*>(
        page->defineTableView->cell_for_row(ui::IndexPath{section, row}));
    ASSERT_TRUE(cell);
    ASSERT_EQ(cell->detailLabel->text(), text);
    tap(*cell->selectButton);
    EXPECT_FALSE(page->streamDefine._sections[static_cast<size_t>(section)]);  // closed again
  }
  // The user-defined entry as the recorder holds it now.
  tagSYRVEXStreamCfg userEntry() {
    tagSYRVEXVideoCfg cfg{};
    EXPECT_TRUE(ZTSDK::getStreamCfgWithDev(recorder, firstChannel(recorder)->channelDetailInfo()->channelIndex.load(), &cfg));
    for (int i = 0; i < cfg.iStreamCnt && i < 5; ++i)
      if (cfg.astStreamInfo[i].byIndex == 3) return cfg.astStreamInfo[i];
    ADD_FAILURE() << "no user-defined entry";
    return {};
  }

  bool headless = (ui::Application::ensure_headless(), true);
  ZTDatabase favoritesDb{dir.file("db/live.db")};
  ZTFavoritesDao groups{favoritesDb};
  ZTFavoritesChannelDao favoriteChannels{favoritesDb, [this](const std::string& id) {
                                           return manager ? manager->deviceInfoByDeviceId(id) : nullptr;
                                         }};
  pelora::apitest::Recorder rec{{"--channels", "4"}};
  sdktest::DeviceSdk sdk;
  ZTLocalDeviceInfoBean recRow;
  ZTDeviceInfoRef recorder;
  platform::ApplicationDelegate delegate;
  platform::Application app{&delegate};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTLiveViewController> page;
  std::shared_ptr<SavingDirectory> directory;
};

TEST_F(LiveStreamPage, TypeButtonsRestartTheWindowAndTheTypeIsStoredOnlyWhenItPlays) {
  const auto recChannel = firstChannel(recorder);
  showPage({recChannel}, recChannel);

  // The recorder's generated configuration has no user-defined stream, yet
  // the window plays the fluent stream the recorder serves: the menu keeps
  // a button for it, marked, three type buttons in tenths of 32.
  page->showStreamView();
  EXPECT_EQ(page->playStyle, 3);
  EXPECT_FALSE(page->streamView->hidden());
  EXPECT_NE(ui::ProgressHud::state(), ui::ProgressHud::State::Loading);
  const double W = ui::Screen::bounds().width();
  EXPECT_FALSE(recChannel->isThirdStreamSupport);
  EXPECT_EQ(page->streamButton3->frame().width(), W * 10 / 32);
  EXPECT_EQ(page->streamButton3->frame().x(), W * 20 / 32);
  page->updateStreamStatus();
  EXPECT_TRUE(page->streamButton3->selected());

  // The window records; "均衡" stops the recording first (its MP4 is
  // whole), closes the stream and opens it again as type 2, and stores 2;
  // the device manager keeps a recorder's record as it was.
  const std::string save = KLORFileUtil::documentsPath() + "/Save";
  fs::create_directories(save);
  page->onVideoButtonClickWithButton(*page->videoButton);
  ASSERT_TRUE(selected()->isRecording) << toasttest::newToastTexts().size();
  // Frames reach the file as they arrive: wait until some are in it.
  ASSERT_TRUE(runUntil([&] {
    for (const auto& e : fs::directory_iterator(save))
      if (e.path().extension() == ".mp4" && fs::file_size(e.path()) > 20000) return true;
    return false;
  }));
  size_t stops = rec.sim.count(kStopLiveType), starts = rec.sim.count(kStartLiveType);
  tap(*page->streamButton2);
  EXPECT_FALSE(selected()->isRecording);
  EXPECT_TRUE(page->streamButton2->selected());
  ASSERT_TRUE(runUntil([&] { return playing() == 2 && showsVideo(); }));
  EXPECT_EQ(rec.sim.count(kStopLiveType), stops + 1);
  EXPECT_EQ(rec.sim.count(kStartLiveType), starts + 1);
  EXPECT_TRUE(runUntil([&] { return directory->savedTypes() == std::vector<int32_t>{2}; }));
  std::vector<std::string> mp4s;
  for (const auto& e : fs::directory_iterator(save))
    if (e.path().extension() == ".mp4") mp4s.push_back(e.path().string());
  ASSERT_EQ(mp4s.size(), 1u);
  EXPECT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", mp4s[0]}), "h264\n");
  EXPECT_GT(std::stod("0" + run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                 mp4s[0]})),
            0.0);
  EXPECT_EQ(recorder->liveStreamType(), 3);
  EXPECT_EQ(storedType(recRow), 3);

  // Playing balanced, the menu opened again has the two buttons of a
  // channel without a third stream, half the bar each.
  page->hideStreamView();
  page->showStreamView();
  EXPECT_EQ(page->streamButton1->frame().width(), W / 2);
  EXPECT_EQ(page->streamButton2->frame().width(), W / 2);
  EXPECT_EQ(page->streamButton2->frame().x(), W / 2);
  EXPECT_EQ(page->streamButton3->frame().width(), 0);
  EXPECT_EQ(page->streamButton4->frame().width(), 0);

  // The type playing: nothing happens, not even to the buttons.
  page->streamButton1->set_selected(true);
  page->streamButton2->set_selected(false);
  tap(*page->streamButton2);
  EXPECT_TRUE(page->streamButton1->selected());
  EXPECT_FALSE(page->streamButton2->selected());
  platform::run_loop_for(0.2);
  EXPECT_EQ(rec.sim.count(kStartLiveType), starts + 1);

  // A refused restart: the window shows its error, keeps its type, the
  // button does not stay selected and nothing is stored.
  control("refuse-stream 50301 1");
  tap(*page->streamButton1);
  ASSERT_TRUE(runUntil([&] { return !page->selectCell()->view_with_tag(kLiveErrorCoverTag)->hidden(); }));
  EXPECT_NE(preview()->lastErrorCode.load(), 0);
  EXPECT_EQ(preview()->liveStreamType.load(), 2);
  EXPECT_FALSE(page->streamButton1->selected());
  platform::run_loop_for(0.2);
  EXPECT_EQ(directory->savedTypes(), std::vector<int32_t>{2});

  page->hideStreamView();
  EXPECT_EQ(page->playStyle, 0);
  EXPECT_TRUE(page->streamView->hidden());
}

TEST_F(LiveStreamPage, TheEditButtonRefusesWithTheReasonOrOpensTheSheet) {
  showPage({firstChannel(recorder)}, firstChannel(recorder));
  control("stream-cap 300000");
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    std::string toast;  // empty: the sheet opens
  } cases[] = {
      {"capacity read refused", {"refuse 50300 506"}, "设备不支持(150)"},
      {"capability 0", {"stream-cap 0"}, "获取配置失败，请升级IPC版本"},
      {"no third stream", {"stream-profile 25 0:1920x1080:25:4096 1:640x360:25:512"}, "请确认设备侧已开启多路码流"},
      {"1280 x 720", {"stream-profile 25 0:1920x1080:25:4096 1:640x360:25:512 3:1280x720:25:1024"}, "无效参数"},
      {"7 fps", {"stream-profile 25 0:1920x1080:25:4096 1:640x360:25:512 3:720x576:7:1024"}, "无效参数"},
      {"300K", {"stream-profile 25 0:1920x1080:25:4096 1:640x360:25:512 3:720x576:25:300"}, "无效参数"},
      // 227,000 + 20 frames of D1 remain: 25 is above what fits.
      {"rate above the capacity",
       {"stream-cap 259400", "stream-profile 25 0:1920x1080:25:4096 1:640x360:25:512 3:720x576:25:1024"},
       "无效参数"},
      {"D1 25 1024K", {"stream-profile 25 0:1920x1080:25:4096 1:640x360:25:512 3:720x576:25:1024"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control("normal");
    control("stream-cap 300000");
    for (const auto& line : c.setup) control(line);
    page->showStreamView();
    toasts();
    tap(*page->streamButton4);
    if (c.toast.empty()) {
      EXPECT_TRUE(toasts().empty());
      ASSERT_TRUE(page->markView && page->markView->superview());
    } else {
      EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
      EXPECT_FALSE(page->markView && page->markView->superview());
    }
    page->hideStreamView();
  }
  // The sheet: its title, the fluent stream type and the current values.
  const double W = ui::Screen::bounds().width();
  EXPECT_EQ(page->selectSheetView->frame(), ui::Rect(0, page->view()->bounds().height() - 270, W, 270));
  EXPECT_EQ(page->defineTableView->frame().height(), 180);
  auto* head0 = dynamic_cast<ZTStreamDefineHeadView*>(header(0)->superview());
  ASSERT_TRUE(head0);
  EXPECT_EQ(head0->rightLabel->text(), "流畅");
  EXPECT_EQ(head0->imageView->superview(), nullptr);
  EXPECT_EQ(page->defineTableView->number_of_rows(0), 0);
  auto* head2 = dynamic_cast<ZTStreamDefineHeadView*>(header(2)->superview());
  EXPECT_EQ(head2->rightLabel->text(), "25");
  EXPECT_EQ(page->streamDefine._frameRateList.back(), "25");
  page->cancelAction();
}

TEST_F(LiveStreamPage, ConfirmedValuesAreWrittenAndReadBackAndAFluentWindowRestarts) {
  showPage({firstChannel(recorder)}, firstChannel(recorder));
  control("stream-cap 300000");
  control("stream-profile 25 0:1920x1080:25:4096 1:640x360:25:512 3:352x288:10:256");
  auto openSheet = [&] {
    page->showStreamView();
    tap(*page->streamButton4);
    ASSERT_TRUE(page->markView && page->markView->superview());
  };

  // D1, 25, 1024K while the window plays fluent: "成功", the recorder holds
  // them, the window restarts.
  openSheet();
  choose(1, "D1(720*576)");
  choose(2, "25");
  choose(3, "1024K");
  EXPECT_EQ(page->streamDefine._headDisplayList, (std::vector<std::string>{"D1(720*576)", "25", "1024K"}));
  toasts();
  size_t starts = rec.sim.count(kStartLiveType);
  auto* ok = dynamic_cast<ui::Button*>(page->selectSheetView->subviews().back().get());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->title(), "确认");
  tap(*ok);
  EXPECT_EQ(page->markView->superview(), nullptr);
  std::vector<std::string> shown;
  auto collect = [&] {
    shown.clear();
    return runUntil([&] {
      for (const auto& t : toasts()) shown.push_back(t);
      return !shown.empty();
    });
  };
  ASSERT_TRUE(collect());
  EXPECT_EQ(shown, std::vector<std::string>{"成功"});
  ASSERT_TRUE(runUntil([&] { return rec.sim.count(kStartLiveType) == starts + 1 && playing() == 3; }));
  auto entry = userEntry();
  EXPECT_EQ(entry.iWidth, 720);
  EXPECT_EQ(entry.iHeight, 576);
  EXPECT_EQ(entry.iFrameRate, 25);
  EXPECT_EQ(entry.iBitRate, 1024);

  // The window plays balanced: the write goes, the window stays.
  tap(*page->streamButton2);
  ASSERT_TRUE(runUntil([&] { return playing() == 2 && showsVideo(); }));
  starts = rec.sim.count(kStartLiveType);
  openSheet();
  choose(1, "2CIF(704*288)");
  toasts();
  page->okAction();
  ASSERT_TRUE(collect());
  EXPECT_EQ(userEntry().iWidth, 704);
  EXPECT_EQ(shown, std::vector<std::string>{"成功"});
  platform::run_loop_for(0.3);
  EXPECT_EQ(rec.sim.count(kStartLiveType), starts);

  // A recorder that alters the bit rate: the code's text, and a fluent
  // window restarts all the same.
  tap(*page->streamButton3);
  ASSERT_TRUE(runUntil([&] { return playing() == 3 && showsVideo(); }));
  control("alter-bitrate");
  starts = rec.sim.count(kStartLiveType);
  openSheet();
  choose(3, "2048K");
  toasts();
  page->okAction();
  ASSERT_TRUE(collect());
  EXPECT_EQ(shown, std::vector<std::string>{ZTCodeManager::errorStringByCode(0)});
  EXPECT_TRUE(runUntil([&] { return rec.sim.count(kStartLiveType) == starts + 1 && playing() == 3; }));
  control("alter-bitrate off");

  // Cancel and a rotation close the sheet and write nothing.
  const size_t writes = rec.sim.count(kSetStreamType);
  openSheet();
  choose(3, "128K");
  page->cancelAction();
  EXPECT_EQ(page->markView->superview(), nullptr);
  openSheet();
  choose(3, "128K");
  page->will_animate_rotation(ui::Orientation::LandscapeLeft, 0);
  EXPECT_EQ(page->markView->superview(), nullptr);
  page->will_animate_rotation(ui::Orientation::Portrait, 0);
  platform::run_loop_for(0.3);
  EXPECT_EQ(rec.sim.count(kSetStreamType), writes);
}

}  // namespace
}  // namespace pelora::app
