// The second milestone in a real X window: from the device list the test
// driver taps add, "手动添加", "IP/Domain", types the simulated recorder's
// address, port and password and presses start live; two screenshots of the
// window 1 s apart show the four windows of the grid, each with a picture
// (not a plain or loading cover) that moved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/devices/add/testing/add_device_fixture.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/toast/w_toast.h"
#include "platform/ui/view/window.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/testing/xvfb.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/image.h"

namespace pelora::app {
namespace {

// The X server comes before Qt's application object, and both before the libraries.
class WindowEnvironment : public BridgesEnvironment {
 public:
  WindowEnvironment() : BridgesEnvironment(1.0) {}
  void SetUp() override {
    server_ = &media::testing::Xvfb::shared();
    BridgesEnvironment::SetUp();
  }
  static bool ok() { return server_ && server_->ok(); }

 private:
  static media::testing::Xvfb* server_;
};
media::testing::Xvfb* WindowEnvironment::server_ = nullptr;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

// The picture areas of the 4-grid's windows on the 320 x 568 screen, inside
// their rims and above their name lines.
struct Area {
  int x, y, w, h;
};
constexpr Area kCells[] = {{6, 106, 150, 120}, {166, 106, 150, 120}, {6, 250, 150, 120}, {166, 250, 150, 120}};

double spread(const ui::Image& shot, const Area& a) {
  double sum = 0, sum2 = 0;
  int n = 0;
  for (int y = a.y; y < a.y + a.h; y += 2)
    for (int x = a.x; x < a.x + a.w; x += 2) {
      const ui::Color c = shot.pixel(x, y);
      const double g = (c.r + c.g + c.b) * 255 / 3;
      sum += g;
      sum2 += g * g;
      ++n;
    }
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

class AddDeviceRealWindow : public AddDeviceFixture {
 protected:
  AddDeviceRealWindow() { realPictures = true; }
  void SetUp() override {
    if (!WindowEnvironment::ok()) GTEST_SKIP() << "Xvfb did not start";
    AddDeviceFixture::SetUp();
    window_->set_title("PeloraAddDevice");
  }
  // The window's content as the X server shows it.
  ui::Image shot(const std::string& file) {
    std::string id;
    pelora::testing::run({"xdotool", "search", "--onlyvisible", "--name", "^PeloraAddDevice$"}, &id);
    id = id.substr(0, id.find('\n'));
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(pelora::testing::run({"import", "-window", id, file}), 0);
    return ui::Image::from_file(file);
  }
};

TEST_F(AddDeviceRealWindow, FromTheDeviceListAddTheRecorderByAddressAndWatchFourMovingPictures) {
  pelora::apitest::Recorder rec;
  ASSERT_TRUE(rec.ok());
  ZTAddDeviceViewController& add = openAddPage();
  chooseWay(add, "IP/Domain");
  fillAddress(add, "Recorder", "127.0.0.1", std::to_string(rec.http_port()), "admin", pelora::apitest::kPassword);
  driver_.tap(add.startLocalLiveButton.get());
  ASSERT_TRUE(pump([&] { return dynamic_cast<ZTLiveViewController*>(nav_->top()) != nullptr; }))
      << ::testing::PrintToString(toasttest::newToastTexts());
  waitForSlide();

  pelora::testing::TempDir dir;
  ui::Image first;
  // Once every window shows a picture (a loading cover's spread is about 11).
  const bool pictures = pump([&] {
    first = shot(dir.file("shot1.png"));
    if (first.pixel_width() < 320) return false;
    for (const Area& a : kCells)
      if (spread(first, a) <= 20) return false;
    return true;
  });
  ASSERT_TRUE(pictures) << rec.sim.control("status");
  driver_.advance(1000);
  const ui::Image second = shot(dir.file("shot2.png"));
  for (const Area& a : kCells) {
    SCOPED_TRACE(std::to_string(a.x) + "," + std::to_string(a.y));
    EXPECT_GT(spread(first, a), 20) << "a plain or loading window";
    EXPECT_GT(spread(second, a), 20) << "a plain or loading window";
    EXPECT_GT(ui::testing::pictureChange(first, second, a), 0.5) << "the picture did not move";
  }
  if (const char* keep = std::getenv("PELORA_ADD_DEVICE_SCREENSHOT")) std::filesystem::copy_file(
      dir.file("shot2.png"), keep, std::filesystem::copy_options::overwrite_existing);
  closeLivePages(rec.sim);
}

// A view's frame in the window, in whole pixels inside its edges.
Area placeOf(const ui::View& v, int inset = 3) {
  const ui::Rect r = v.convert_rect_to(v.bounds(), nullptr);
  return {static_cast<int>(r.origin.x) + inset, static_cast<int>(r.origin.y) + inset,
          static_cast<int>(r.size.width) - 2 * inset, static_cast<int>(r.size.height) - 2 * inset};
}

// The share of an area's pixels within `tolerance` (0-255 per channel) of `want`.
double shareOf(const ui::Image& shot, const Area& a, ui::Color want, double tolerance = 12) {
  int hits = 0, n = 0;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x, ++n) {
      const ui::Color c = shot.pixel(x, y);
      if (std::fabs(c.r - want.r) * 255 <= tolerance && std::fabs(c.g - want.g) * 255 <= tolerance &&
          std::fabs(c.b - want.b) * 255 <= tolerance)
        ++hits;
    }
  return n ? static_cast<double>(hits) / n : 0;
}

TEST_F(AddDeviceRealWindow, TheAddressFormDrawsItsStartButtonAndTypedPortAndAWrongPortToastsOverIt) {
  ZTAddDeviceViewController& add = openAddPage();
  chooseWay(add, "IP/Domain");
  fillAddress(add, "Recorder", "127.0.0.1", "8080", "admin", "pw");
  pelora::testing::TempDir dir;

  // The start button filled #8abff5 behind its title; the port box holds drawn text.
  const Area start = placeOf(*add.startLocalLiveButton);
  const Area port = placeOf(*add.localDevicePortTextField);
  ui::Image form;
  ASSERT_TRUE(pump([&] {
    form = shot(dir.file("form.png"));
    return form.pixel_width() >= 320 && shareOf(form, start, ui::Color{0x8a / 255.0, 0xbf / 255.0, 0xf5 / 255.0}) > 0.5 &&
           spread(form, port) > 5;
  })) << "start button " << shareOf(form, start, ui::Color{0x8a / 255.0, 0xbf / 255.0, 0xf5 / 255.0})
      << " port spread " << spread(form, port);

  // Port 70000: the toast's dark box where the toast view sits.
  fill(*add.localDevicePortTextField, "70000");
  driver_.tap(add.saveButton.get());
  ui::View* toast = nullptr;
  ASSERT_TRUE(pump([&] {
    for (ui::Window* w : ui::Window::windows())
      for (const auto& v : w->subviews())
        if (dynamic_cast<WToast*>(v.get())) toast = v.get();
    return toast != nullptr;
  }));
  const Area box = placeOf(*toast, 6);
  ui::Image warned;
  ASSERT_TRUE(pump([&] {
    warned = shot(dir.file("toast.png"));
    // The box darkens what was under it (black at 0.8 over the page).
    double dark = 0;
    int n = 0;
    for (int y = box.y; y < box.y + box.h; y += 2)
      for (int x = box.x; x < box.x + box.w; x += 2, ++n) {
        const ui::Color c = warned.pixel(x, y);
        if (c.r + c.g + c.b < 0.75) ++dark;
      }
    return n > 0 && dark / n > 0.6;
  })) << "no dark toast box at " << box.x << "," << box.y << " " << box.w << "x" << box.h;
  if (const char* keep = std::getenv("PELORA_ADD_FORM_SCREENSHOT")) std::filesystem::copy_file(
      dir.file("toast.png"), keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace pelora::app
