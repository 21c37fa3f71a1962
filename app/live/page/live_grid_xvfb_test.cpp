// The live grid in a window of a private X server, photographed through X:
// sixteen channels of the simulated recorder playing on a 375 x 667 screen.
// The 9 and 16 layouts put their windows where the item sizes say, each
// with a grey rim but the selected one's blue, each picture moving; a drag
// with the X mouse swaps two windows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/foundation/sdk/recorder_on_x_fixture.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/live/page/zt_live_collection_view_cell.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/image.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;

class Devices final : public ZTLiveDeviceDirectory {
 public:
  ZTDeviceInfoRef recorder;
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override {
    return recorder && recorder->deviceId() == id ? recorder : nullptr;
  }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void playingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>&) override {}
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }
};

double distance(ui::Color a, ui::Color b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// Sixteen small channels keep sixteen encoders and decoders light.
std::string recorderConfig() {
  static pelora::testing::TempDir dir;
  const std::string path = dir.file("recorder.conf");
  std::ofstream conf(path);
  conf << "user admin\npassword admin\n";
  for (int c = 1; c <= 16; ++c) conf << "channel 320x180 10 Camera " << c << "\n";
  return path;
}

class LiveGridOnX : public sdktest::RecorderOnX {
 protected:
  static void SetUpTestSuite() {
    // Mesa's software rasteriser draws on the calling thread: sixteen GL
    // windows would otherwise start a pool of threads each.
    setenv("LP_NUM_THREADS", "0", 1);
  }
  LiveGridOnX() : RecorderOnX({375, 667}, {"--config", recorderConfig()}) { ZTLiveModel::setFavoritesStores(&groups, &channels); }
  void SetUp() override {
    for (const char* tool : {"import", "xdotool"})
      if (!pelora::testing::have_program(tool)) GTEST_SKIP() << tool << " missing";
    RecorderOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(logIn("Rec"));
    devices->recorder = device;
    ZTLiveModel::setDeviceDirectory(devices);
    installLiveMediaCallBacks();
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  ~LiveGridOnX() override {
    if (window) {
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    page.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
    stopRecorder();
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
    return RecorderOnX::runUntil(done, limit);
  }
  bool recorderStreams(int n) {
    return rec.sim.control("status").find("streams=" + std::to_string(n)) != std::string::npos;
  }
  // Runs an X command while the main loop goes on (the page answers the
  // mouse as it moves).
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::atomic<bool> done{false};
    int rc = -1;
    std::thread t([&] {
      rc = pelora::testing::run(args);
      done = true;
    });
    runUntil([&] { return done.load(); }, 30s);
    t.join();
    EXPECT_EQ(rc, 0) << args[1];
  }
  // The page runs on this thread: it goes on while a photograph is taken.
  const std::function<void()> keepAppRunning = [] { platform::run_loop_for(0.02); };
  void pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) platform::run_loop_for(0.02);
  }

  // Where item `k` of page 0 lies in the window for an n x n layout: the
  // pages are filled column by column, items one point in from the grid's
  // edge and two apart.
  ui::Rect itemRect(int k, int n) const {
    const ui::Rect grid = page->collectionView->superview()->convert_rect_to(page->collectionView->frame(), nullptr);
    const ZTLiveGridShape shape = liveGridShape(static_cast<uint64_t>(n) * n);
    const double w = (grid.width() - n) / n - 1, h = w / shape.r + 13;
    const int column = k / n, row = k % n;
    return ui::Rect(grid.x() + 1 + column * (w + 2), grid.y() + 1 + row * (h + 2), w, h);
  }
  ui::Color pixelAt(const ui::Image& img, double x, double y) const {
    const ui::Rect win = window->frame();
    return img.pixel(ui::Screen::to_pixels(win.x() + x), ui::Screen::to_pixels(win.y() + y));
  }
  // The rim's colour where nothing is drawn over it: just left of the
  // channel name, under the picture.
  ui::Color rimOf(const ui::Image& img, const ui::Rect& item) const {
    return pixelAt(img, item.x() + 1.5, item.y() + item.height() - 7);
  }
  // A grid of samples over the picture, inside its rim.
  std::vector<ui::Color> picture(const ui::Image& img, const ui::Rect& item) const {
    std::vector<ui::Color> out;
    const double w = item.width() - 4, h = item.height() - 16;
    for (int gy = 1; gy < 8; ++gy)
      for (int gx = 1; gx < 8; ++gx) out.push_back(pixelAt(img, item.x() + 2 + w * gx / 8, item.y() + 2 + h * gy / 8));
    return out;
  }
  // The channel's name line (its text on the rim colour).
  std::vector<ui::Color> nameLine(const ui::Image& img, const ui::Rect& item) const {
    std::vector<ui::Color> out;
    const double y0 = item.y() + item.height() - 13;
    for (double y = y0 + 1; y < y0 + 12; y += 1)
      for (double x = item.x() + 3; x < item.x() + item.width() - 50; x += 1) out.push_back(pixelAt(img, x, y));
    return out;
  }
  static double change(const std::vector<ui::Color>& a, const std::vector<ui::Color>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += distance(a[i], b[i]);
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
  }
  static double spread(const std::vector<ui::Color>& a) {
    double sum = 0;
    for (const auto& c : a) sum += distance(c, a[0]);
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
  }

  // Photographs until every window of the n x n layout (items 0..count-1)
  // shows its rim and a picture; answers the pictures of each window.
  std::vector<std::vector<ui::Color>> photographLayout(const std::string& name, int n, int count) {
    std::vector<std::vector<ui::Color>> pictures(static_cast<size_t>(count));
    const ui::Color grey = ui::Color::from_hex("#bcbcbc"), blue = ui::Color::from_hex("#6ba9e8");
    EXPECT_EQ(xvfb->photograph_until(root.file(name), [&] { pump(0.05); },
                                     [&](const ui::Image& img) {
                                       std::string out;
                                       int blues = 0;
                                       for (int k = 0; k < count; ++k) {
                                         const ui::Rect item = itemRect(k, n);
                                         const ui::Color rim = rimOf(img, item);
                                         if (distance(rim, blue) < 0.1)
                                           ++blues;
                                         else if (distance(rim, grey) > 0.1)
                                           out += " rim" + std::to_string(k);
                                         pictures[static_cast<size_t>(k)] = picture(img, item);
                                         if (spread(pictures[static_cast<size_t>(k)]) < 0.05)
                                           out += " plain" + std::to_string(k);
                                       }
                                       if (blues != 1) out += " blue rims " + std::to_string(blues);
                                       return out;
                                     },
                                     keepAppRunning),
              "")
        << name;
    return pictures;
  }
  // A second photograph 1 s later: every window's picture moved.
  void expectMoving(const std::string& name, int n, const std::vector<std::vector<ui::Color>>& before) {
    pump(1.0);
    EXPECT_EQ(xvfb->photograph_until(root.file(name), [&] { pump(0.05); },
                                     [&](const ui::Image& img) {
                                       std::string out;
                                       for (size_t k = 0; k < before.size(); ++k)
                                         if (change(picture(img, itemRect(static_cast<int>(k), n)), before[k]) < 0.02)
                                           out += " still" + std::to_string(k);
                                       return out;
                                     },
                                     keepAppRunning),
              "")
        << name;
  }

  bool headless = (ui::Application::ensure_headless(), true);
  ZTDatabase db{root.file("db/live.db")};
  ZTFavoritesDao groups{db};
  ZTFavoritesChannelDao channels{db, [this](const std::string& id) { return devices->deviceInfoByDeviceId(id); }};
  std::shared_ptr<Devices> devices = std::make_shared<Devices>();
  platform::ApplicationDelegate delegate;
  platform::Application app{&delegate};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTLiveViewController> page;
};

TEST_F(LiveGridOnX, NineAndSixteenLayoutsShowTheirRimsAndMovingPicturesAndAMouseDragSwapsTwoWindows) {
  std::vector<ZTChannelInfoRef> sixteen;
  for (int c = 1; c <= 16; ++c) {
    auto channel = std::make_shared<ZTChannelInfoBean>();
    channel->setDeviceId(devices->recorder->deviceId());
    channel->channelDetailInfo()->channelIndex = c;
    // Names of different lengths, so the name lines tell the windows apart.
    channel->channelDetailInfo()->setChannelName(std::string(static_cast<size_t>(c), 'W'));
    channel->previewInfoBean()->liveStreamType = 3;
    sixteen.push_back(channel);
  }
  page = std::make_shared<ZTLiveViewController>();
  page->initialList = sixteen;
  ui::set_root_view_controller(*window, page);
  ASSERT_TRUE(runUntil([&] { return recorderStreams(4); })) << rec.sim.control("status");

  // Nine: 123 x 116.8-point items, nine streams.
  page->onScreen9ButtonClick();
  ASSERT_TRUE(runUntil([&] { return page->screenNumbersState == 9 && recorderStreams(9); }))
      << rec.sim.control("status");
  EXPECT_NEAR(itemRect(0, 3).width(), 123, 0.01);
  EXPECT_NEAR(itemRect(0, 3).height(), 116.8, 0.05);
  const auto nine = photographLayout("nine.png", 3, 9);
  expectMoving("nine-later.png", 3, nine);

  // Sixteen: 91.75 x 79.9-point items, every channel streaming.
  page->onScreen16ButtonClick();
  ASSERT_TRUE(runUntil([&] { return page->screenNumbersState == 16 && recorderStreams(16); }))
      << rec.sim.control("status");
  EXPECT_NEAR(itemRect(0, 4).width(), 91.75, 0.01);
  EXPECT_NEAR(itemRect(0, 4).height(), 79.9, 0.05);
  const auto sixteenShots = photographLayout("sixteen.png", 4, 16);
  expectMoving("sixteen-later.png", 4, sixteenShots);
  // Every name line on the screen holds its text: whole on one or two
  // lines, or, for the longest names, two lines ending in "…".
  for (int k = 0; k < 16; ++k) {
    auto* cell = dynamic_cast<ZTLiveCollectionViewCell*>(page->collectionView->cell_for_item(ui::IndexPath{0, k}));
    ASSERT_NE(cell, nullptr) << k;
    const ui::Label& name = *cell->infoLabel;
    const ui::Rect frame = name.frame();
    const std::vector<std::string> shown = name.font().wrapped_lines(name.text(), frame.width(), 2);
    SCOPED_TRACE(name.text());
    EXPECT_LE(static_cast<double>(shown.size()) * name.font().line_height(), frame.height());
    // (measured in whole points)
    for (const auto& line : shown) EXPECT_LE(name.font().measure(line).width, std::ceil(frame.width())) << line;
    std::string joined;
    for (const auto& line : shown) joined += line;
    if (name.font().wrapped_lines(name.text(), frame.width(), 0).size() <= 2) {
      EXPECT_EQ(joined, name.text());
    } else {
      EXPECT_TRUE(shown.back().ends_with("…")) << shown.back();
    }
  }

  // The X mouse holds the first window (top left) and carries it onto the
  // one beside it (item 4: the next column's first).
  ui::Image before = ui::Image::from_file(root.file("sixteen-later.png"));
  const ui::Rect from = itemRect(0, 4), to = itemRect(4, 4);
  const auto nameFrom = nameLine(before, from), nameTo = nameLine(before, to);
  ASSERT_GT(change(nameFrom, nameTo), 0.01) << "the two name lines look alike";
  const auto first = page->liveModel()->getLiveCellList()[0]->channelInfo();
  const ui::Rect win = window->frame();
  const auto screenX = [&](double x) { return std::to_string(static_cast<int>(win.x() + x)); };
  const auto screenY = [&](double y) { return std::to_string(static_cast<int>(win.y() + y)); };
  xdotool({"mousemove", "--sync", screenX(from.mid_x()), screenY(from.mid_y() - 6), "mousedown", "1"});
  ASSERT_TRUE(runUntil([&] { return page->isDragging(); }, 20s)) << "the long press did not start a drag";
  auto* dragged = page->collectionView->cell_for_item(ui::IndexPath{0, 0});
  ASSERT_NE(dragged, nullptr);
  const ui::Point target = page->collectionView->cell_for_item(ui::IndexPath{0, 4})->center();
  for (int i = 1; i <= 8; ++i) {
    const double x = from.mid_x() + (to.mid_x() - from.mid_x()) * i / 8;
    xdotool({"mousemove", "--sync", screenX(x), screenY(from.mid_y() - 6)});
    pump(0.02);
  }
  // Lifted once the window follows the pointer over the other one.
  ASSERT_TRUE(runUntil([&] { return std::abs(dragged->center().x - target.x) < 4; }, 20s))
      << dragged->center().x << " " << target.x;
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(runUntil([&] { return page->liveModel()->getLiveCellList()[4]->channelInfo() == first; }, 30s))
      << "the drag did not swap the windows";
  // The next photograph shows the other window's name line where the
  // dragged one was, and the highlight (the blue rim) followed the dragged
  // one (whose line shows the changing bit rate).
  const ui::Color blue = ui::Color::from_hex("#6ba9e8");
  EXPECT_EQ(xvfb->photograph_until(root.file("swapped.png"), [&] { pump(0.05); },
                                   [&](const ui::Image& img) {
                                     std::string out;
                                     if (distance(rimOf(img, to), blue) > 0.1) out += " highlight";
                                     if (change(nameLine(img, from), nameTo) > 0.02) out += " other window";
                                     return out;
                                   },
                                     keepAppRunning),
            "");

  ui::set_root_view_controller(*window, nullptr);
  EXPECT_TRUE(runUntil([&] { return recorderStreams(0); }));
}

}  // namespace
}  // namespace pelora::app
