// The buttons under the playback picture on the simulated recorder: speed
// steps and pauses reach it in the order pressed, snapshots and clips land
// in "Save" as files djpeg and ffprobe read, sound follows its button, and
// the date search takes the window over only when it finds recordings.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/sound/klor_sound_util.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/playback/screen/testing/recordings_screen_fixture.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

using namespace recordingstest;
using Toasts = std::vector<std::string>;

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

// What a program writes to its standard output.
std::string output(const std::vector<std::string>& argv) {
  std::string out;
  pelora::testing::run(argv, &out);
  return out;
}

class RecordingsControls : public RecordingsScreen {
 protected:
  void SetUp() override {
    RecordingsScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(rec.sim.control("media h264 g711"), "ok\n");
    // The app's list holds the channel, as the chooser found it there.
    ZTChannelInfoManger::sharedInstance().addChannelInfoList({channel});
  }
  void TearDown() override {
    if (device) ZTChannelInfoManger::sharedInstance().deleteChannelInfoListByDeviceId(device->deviceId().value_or(""));
  }
  void openCounted() {
    openFromMenu();
    // The screen's own shutter, counted.
    page->shutterPlayer = [this, shutter = page->shutterPlayer] {
      ++shutters;
      if (shutter) shutter();
    };
    toasttest::newToastTexts();
  }
  void play() {
    openCounted();
    choose("2023-11-15 09:20:00");
    ASSERT_TRUE(runUntil([&] { return started(at(9, 20)) && picturesDrawn() > 0 && !ui::ProgressHud::visible(); }))
        << rec.sim.out();
    toasttest::newToastTexts();
  }
  // The pause (100), resume (101) and speed (7..13) commands the recorder received, in order.
  std::vector<uint32_t> controls() {
    std::vector<uint32_t> out;
    for (const auto& l : rec.sim.requests(kVodPlay)) {
      const uint32_t cmd = wordOf(l, 511, 4);
      if (cmd == 100 || cmd == 101 || (cmd >= 7 && cmd <= 13)) out.push_back(cmd);
    }
    return out;
  }
  // Waits until the recorder received `n` commands and the indicator is gone.
  bool controlsReach(size_t n) {
    return runUntil([&] { return controls().size() >= n && !ui::ProgressHud::visible(); });
  }
  // A press as a person makes it: the modal loading indicator of a speed
  // change takes the touches until it goes. (Quick taps on one place would
  // be one double click to the window system.)
  void press(const std::shared_ptr<ui::Button>& b) {
    ASSERT_TRUE(runUntil([] { return !ui::ProgressHud::visible(); }));
    b->send_actions(ui::ControlEvent::TouchUpInside);
  }
  std::string save() const { return KLORFileUtil::documentsPath() + "/Save"; }

  int shutters = 0;
};

TEST_F(RecordingsControls, SpeedStepsFollowTheTableAndReachTheRecorderInOrder) {
  play();
  rec.sim.control("clear");
  struct Step {
    bool faster;
    const char* label;
    bool slow, fast;
    double interval;
    uint32_t code;
  };
  // From 1X four faster steps; a fifth keeps 16X and applies it again;
  // then down to 1/4X, where a further slower step keeps it.
  const Step steps[] = {
      {true, "2X", false, true, 0.5, 10},       {true, "4X", false, true, 0.25, 11},
      {true, "8X", false, true, 0.125, 12},     {true, "16X", false, true, 0.0625, 13},
      {true, "16X", false, true, 0.0625, 13},   {false, "8X", false, true, 0.125, 12},
      {false, "4X", false, true, 0.25, 11},     {false, "2X", false, true, 0.5, 10},
      {false, "1X", false, false, 1, 9},        {false, "1/2X", true, false, 2, 8},
      {false, "1/4X", true, false, 4, 7},       {false, "1/4X", true, false, 4, 7},
      {true, "1/2X", true, false, 2, 8},
  };
  std::vector<uint32_t> sent;
  for (const auto& s : steps) {
    // The fast button carries the action named for slowing down, and the other way round.
    press(s.faster ? page->pastButton : page->slowButton);
    EXPECT_TRUE(ui::ProgressHud::visible()) << s.label;
    sent.push_back(s.code);
    ASSERT_TRUE(controlsReach(sent.size())) << s.label;
    EXPECT_EQ(page->speedLabel->text(), s.label);
    EXPECT_EQ(page->slowButton->selected(), s.slow) << s.label;
    EXPECT_EQ(page->pastButton->selected(), s.fast) << s.label;
    EXPECT_EQ(page->timeLineInterval, s.interval) << s.label;
    EXPECT_TRUE(page->hasTimer(page->timeLineTimer)) << s.label;
    // No step turns the sound on under a button that says it is off.
    EXPECT_FALSE(page->recoreModel()->isStartAudio.load()) << s.label;
  }
  EXPECT_EQ(controls(), sent);

  // With the sound button on: a step turns the sound off and leaves the
  // button; the step back to 1X turns it on again.
  press(page->pastButton);
  ASSERT_TRUE(controlsReach(sent.size() + 1));
  EXPECT_EQ(page->speedLabel->text(), "1X");
  press(page->soundButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"开始扬声器"});
  EXPECT_TRUE(page->recoreModel()->isStartAudio.load());
  press(page->pastButton);
  EXPECT_FALSE(page->recoreModel()->isStartAudio.load());
  EXPECT_TRUE(page->soundButton->selected());
  press(page->slowButton);
  EXPECT_EQ(page->speedLabel->text(), "1X");
  EXPECT_TRUE(page->recoreModel()->isStartAudio.load());
  EXPECT_TRUE(controlsReach(sent.size() + 3));
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{});
}

TEST_F(RecordingsControls, PauseTurnsTheSoundOffResumeReappliesTheSpeedAndQuickPressesArriveInOrder) {
  play();
  rec.sim.control("clear");
  press(page->soundButton);
  press(page->pastButton);
  ASSERT_TRUE(controlsReach(1));
  rec.sim.control("clear");
  toasttest::newToastTexts();

  ASSERT_TRUE(page->pauseButton->selected());
  press(page->pauseButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"停止扬声器"});
  EXPECT_FALSE(page->soundButton->selected());
  EXPECT_FALSE(page->recoreModel()->isStartAudio.load());
  EXPECT_TRUE(page->isPause);
  EXPECT_FALSE(page->pauseButton->selected());
  EXPECT_FALSE(page->hasTimer(page->timeLineTimer));
  ASSERT_TRUE(controlsReach(1));
  EXPECT_EQ(controls(), std::vector<uint32_t>{100});
  const std::string held = labels();
  platform::run_loop_for(1.2);
  EXPECT_EQ(labels(), held);

  press(page->pauseButton);
  EXPECT_FALSE(page->isPause);
  EXPECT_TRUE(page->pauseButton->selected());
  ASSERT_TRUE(controlsReach(3));
  EXPECT_EQ(controls(), (std::vector<uint32_t>{100, 101, 10}));
  ASSERT_TRUE(runUntil([&] { return labels() > held; })) << labels();

  // Presses in quick succession reach the recorder as pressed: the last
  // resume is never overtaken by its pause.
  rec.sim.control("clear");
  for (int i = 0; i < 6; ++i) page->pauseButton->send_actions(ui::ControlEvent::TouchUpInside);
  ASSERT_TRUE(controlsReach(9));
  EXPECT_EQ(controls(), (std::vector<uint32_t>{100, 101, 10, 100, 101, 10, 100, 101, 10}));
  EXPECT_FALSE(page->isPause);
}

TEST_F(RecordingsControls, SnapshotAndClipBecomeFilesTheGuardsWarnAndADragEndsTheClip) {
  // Without a channel the four buttons warn; pause and speed do nothing.
  openCounted();
  // Each press warns (a toast takes the place of the one before).
  for (const auto& b : {page->cameraButton, page->videoButton, page->soundButton, page->searchButton}) {
    press(b);
    EXPECT_EQ(toasttest::newToastTexts(), Toasts(1, "请添加设备！"));
  }
  press(page->pauseButton);
  press(page->pastButton);
  EXPECT_EQ(page->speedLabel->text(), "1X");
  EXPECT_FALSE(page->videoButton->selected());
  EXPECT_EQ(shutters, 0);
  page.reset();
  nav.reset();
  ui::set_root_view_controller(*window, nullptr);

  play();
  // A channel that does not play yet.
  const auto preview = channel->previewInfoBean();
  preview->lastErrorCode = 50301;
  for (const auto& b : {page->cameraButton, page->videoButton, page->soundButton}) {
    press(b);
    EXPECT_EQ(toasttest::newToastTexts(), Toasts(1, "正在加载中，请稍后"));
  }
  preview->lastErrorCode = 0;

  // Snapshot: one JPEG of the picture, and the bundle's shutter played
  // once for the press, whatever the snapshot count.
  auto shutter = std::make_shared<media::RecordingAudioDevice::Record>();
  KLORSoundUtil::setAudioDeviceFactory([shutter] { return std::make_unique<media::RecordingAudioDevice>(shutter); });
  struct Restore {
    ~Restore() {
      KLORSoundUtil::setAudioDeviceFactory(nullptr);
      platform::set_bundle_path("");
      platform::set_preferred_languages({});
    }
  } restore;
  // The build's bundle for its shutter sound, on a Chinese desktop: the
  // toasts below are the Chinese texts.
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  platform::set_preferred_languages({"zh-Hans-CN"});
  std::filesystem::create_directories(save());
  press(page->cameraButton);
  media::WavSound click;
  ASSERT_TRUE(media::load_wav(PELORA_BUILD_BUNDLE "/shutter.wav", &click));
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> g(shutter->mu);
    return shutter->closes == 1;
  }));
  {
    std::lock_guard<std::mutex> g(shutter->mu);
    EXPECT_EQ(shutter->played.size(), click.samples.size());
  }
  EXPECT_EQ(shutters, 1);
  ASSERT_TRUE(runUntil([&] { return filesIn(save(), ".jpg").size() == 1; }));
  const std::string jpeg = filesIn(save(), ".jpg")[0];
  ASSERT_TRUE(runUntil([&] {
    std::error_code ec;
    return std::filesystem::file_size(jpeg, ec) > 0;
  }));
  EXPECT_EQ(output({"djpeg", "-pnm", jpeg}).substr(0, 2), "P6") << jpeg;

  // A clip whose file cannot open: a warning, nothing records.
  std::filesystem::remove_all(save());
  { std::ofstream blocker(save()); }
  press(page->videoButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"录像失败"});
  EXPECT_FALSE(page->videoButton->selected());
  EXPECT_FALSE(page->recordImageView->selected());
  EXPECT_FALSE(page->timeLineView->isClipRecord());
  std::filesystem::remove(save());
  std::filesystem::create_directories(save());

  // A clip: its bar grows with the time line until a drag ends it.
  press(page->videoButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"开始录像"});
  EXPECT_TRUE(page->videoButton->selected());
  EXPECT_TRUE(page->recordImageView->selected());
  EXPECT_TRUE(page->timeLineView->isClipRecord());
  const auto clipWidth = [&] { return page->timeLineView->clipRecordStart() - page->timeLineView->xOffset(); };
  EXPECT_LE(clipWidth(), page->stepLengthValue + 1e-9);
  // Frames before the stream's next key frame are not written: some seconds of them.
  ASSERT_TRUE(runUntil([&] { return clipWidth() >= 8 * page->stepLengthValue; }));
  page->timeLineDrag(*page->timeLineView, 0, 1);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"录像保存成功"});
  EXPECT_FALSE(page->videoButton->selected());
  EXPECT_FALSE(page->recordImageView->selected());
  EXPECT_FALSE(page->timeLineView->isClipRecord());
  page->timeLineDrag(*page->timeLineView, 0, 3);
  const auto movies = filesIn(save(), ".mp4");
  ASSERT_EQ(movies.size(), 1u);
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(movies[0], ec), 20000u);
  EXPECT_EQ(output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name,width,height", "-of", "csv=p=0", movies[0]}),
            "h264,640,360\n");
}

// What ffprobe reads of a clip's picture track: decoded frames, the
// container's duration in seconds and the average frame rate.
struct ClipProbe {
  int frames = -1;
  double seconds = -1;
  double rate = -1;
};
ClipProbe probeClip(const std::string& path) {
  ClipProbe p;
  const std::string out = output({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=nb_read_frames,avg_frame_rate:format=duration", "-of",
                                  "default=noprint_wrappers=1", path});
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "nb_read_frames") p.frames = std::atoi(value.c_str());
    if (key == "duration") p.seconds = std::atof(value.c_str());
    if (key == "avg_frame_rate") {
      const auto slash = value.find('/');
      const double den = slash == std::string::npos ? 1 : std::atof(value.c_str() + slash + 1);
      if (den > 0) p.rate = std::atof(value.c_str()) / den;
    }
  }
  return p;
}

TEST_F(RecordingsControls, AClipHoldsThePicturesOfItsSpanAndOnlyASavedClipIsReportedSaved) {
  play();
  // A login of the device while its channel starts (the chooser logs the
  // demo device in) rebuilds the device's channels: the app's list holds new
  // records of them, the screen plays the one chosen before.
  const std::string id = device->deviceId().value_or("");
  ZTChannelInfoManger::sharedInstance().deleteChannelInfoListByDeviceId(id);
  auto rebuilt = std::make_shared<ZTChannelInfoBean>();
  rebuilt->setDeviceId(device->deviceId());
  rebuilt->channelDetailInfo()->channelIndex = 1;
  rebuilt->channelDetailInfo()->DVRType = 1;
  ZTChannelInfoManger::sharedInstance().addChannelInfoList({rebuilt});
  std::filesystem::create_directories(save());
  // The stream runs steadily (the first seconds come in a burst).
  ASSERT_TRUE(runUntil([&] { return page->timeLabel->text() >= "09:20:03"; })) << labels();
  // Clip, six seconds of playback, clip: as a person records a scene.
  press(page->videoButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"开始录像"});
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() - began >= 6s; }, 60s));
  press(page->videoButton);
  const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"录像保存成功"});
  EXPECT_FALSE(page->videoButton->selected());
  auto movies = filesIn(save(), ".mp4");
  ASSERT_EQ(movies.size(), 1u);
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(movies[0], ec), 0u) << movies[0];
  const ClipProbe clip = probeClip(movies[0]);
  EXPECT_GT(clip.frames, 0) << movies[0];
  // The recorder sends 25 pictures a second; the clip begins at its first
  // picture, the stream's first key frame (one every 2 s) in the span, and
  // lasts as long as its pictures do. A loaded machine delivers frames late
  // and then in a burst, so more of the stream's time may arrive than the
  // wall clock's.
  EXPECT_NEAR(clip.rate, 25, 3) << movies[0];
  EXPECT_NEAR(clip.seconds, clip.frames / 25.0, 1.0) << movies[0];
  EXPECT_GT(clip.seconds, span - 3.0) << movies[0];
  EXPECT_LT(clip.seconds, span + 5.0) << movies[0];
  EXPECT_GT(clip.frames, 25 * (span - 3)) << movies[0];

  // A clip while the playback is paused gets no picture: it is not
  // reported as saved, and no empty file stays behind for the files page.
  std::filesystem::remove(movies[0]);
  rec.sim.control("clear");
  press(page->pauseButton);
  ASSERT_TRUE(page->isPause);
  ASSERT_TRUE(controlsReach(1));
  // The pictures still under way from the recorder have been shown: none
  // came for a second.
  int seen = picturesDrawn();
  auto still = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] {
    if (picturesDrawn() != seen) {
      seen = picturesDrawn();
      still = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - still >= 1s;
  }));
  toasttest::newToastTexts();
  press(page->videoButton);
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"开始录像"});
  const auto paused = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() - paused >= 2s; }, 60s));
  press(page->videoButton);
  const Toasts shown = toasttest::newToastTexts();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "录像保存成功"), 0) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown, Toasts{"录像失败"});
  EXPECT_FALSE(page->videoButton->selected());
  EXPECT_FALSE(page->recordImageView->selected());
  EXPECT_FALSE(page->timeLineView->isClipRecord());
  EXPECT_EQ(filesIn(save(), ".mp4"), std::vector<std::string>{});
}

TEST_F(RecordingsControls, TheDateSearchPausesWhenItFindsNothingAndTakesOverAtOneXWhenItFinds) {
  play();
  // The button shows and hides the picker; cancel hides it too.
  press(page->searchButton);
  EXPECT_FALSE(page->datePickerView->hidden());
  EXPECT_TRUE(page->searchButton->selected());
  press(page->searchButton);
  EXPECT_TRUE(page->datePickerView->hidden());
  EXPECT_FALSE(page->searchButton->selected());
  press(page->searchButton);
  page->datePickerView->cancelButton->send_actions(ui::ControlEvent::TouchUpInside);
  EXPECT_TRUE(page->datePickerView->hidden());
  EXPECT_FALSE(page->searchButton->selected());

  rec.sim.control("clear");
  press(page->pastButton);
  press(page->pastButton);
  ASSERT_TRUE(controlsReach(2));
  EXPECT_EQ(page->speedLabel->text(), "4X");
  rec.sim.control("clear");

  // Nothing at 20:00: the search asks, nothing starts, playback pauses.
  page->tureDatePickerWithTime("2023-11-15 20:00:00");
  EXPECT_TRUE(ui::ProgressHud::visible());
  ASSERT_TRUE(runUntil([&] { return driver.shows_text(kNoRecordingText) && !ui::ProgressHud::visible(); }));
  EXPECT_TRUE(searched(at(20, 0) - 14400, at(20, 0) + 14400)) << rec.sim.out();
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(page->isPause);
  EXPECT_EQ(page->speedLabel->text(), "1X");
  EXPECT_EQ(page->currentSpeed, ZTPlaybackSpeedNormal);

  // Recordings at 10:00: the window plays them at 1X.
  rec.sim.control("clear");
  page->tureDatePickerWithTime("2023-11-15 10:00:00");
  ASSERT_TRUE(runUntil([&] { return started(at(10, 0)) && !ui::ProgressHud::visible(); })) << rec.sim.out();
  EXPECT_FALSE(page->isPause);
  EXPECT_EQ(page->speedLabel->text(), "1X");
  EXPECT_FALSE(page->slowButton->selected());
  EXPECT_FALSE(page->pastButton->selected());
  ASSERT_TRUE(runUntil([&] { return !controls().empty() && controls().back() == 9; })) << rec.sim.out();
  EXPECT_EQ(page->timeLineInterval, 1);
  ASSERT_TRUE(runUntil([&] { return page->timeLabel->text() >= "10:00:02"; })) << labels();
}

}  // namespace
}  // namespace pelora::app
