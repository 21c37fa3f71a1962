// The device list page in a real window on an X server, photographed
// through X: rows at their pitch, an on-line device's name drawn in black
// and an off-line one's only in its grey; with a recorder's action panel
// open, the page behind the backdrop dimmed and the panel's top where its
// height puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "app/devices/list/testing/devices_page_fixture.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb_environment.h"

namespace pelora::app {
namespace {

constexpr double kH = DevicesPageFixture::kScreenHeight;

bool near(ui::Color a, ui::Color b, double tolerance) {
  return std::abs(a.r - b.r) < tolerance && std::abs(a.g - b.g) < tolerance && std::abs(a.b - b.b) < tolerance;
}

media::testing::Xvfb* server() { return &media::testing::Xvfb::shared(); }

class DevicesPageOnX : public DevicesPageFixture {
 protected:
  void SetUp() override {
    if (!server()->ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
    DevicesPageFixture::SetUp();
  }

  ZTDeviceInfoRef local(const std::string& name, int32_t type, bool online) {
    ZTLocalDeviceInfoBean b = store(static_cast<uint16_t>(7000 + ++stored_), "admin", "pw", type, false);
    b.deviceName = name;
    localDao->updateLocalDeviceInfo(b);
    auto d = std::make_shared<ZTDeviceInfoBean>();
    d->setLocalDeviceInfo(std::make_shared<const ZTLocalDeviceInfoBean>(b));
    if (online) {
      d->userId = 5;
      d->userId2 = 5;
    }
    return d;
  }

  std::string photographUntil(const std::function<std::string(const ui::Image&)>& missing) {
    return server()->photograph_until(dir.file("screen.png"), [&] { driver_.settle(); }, missing);
  }

  // A point of a view as a pixel of the screenshot.
  ui::Color pixel(const ui::Image& img, const ui::View& v, ui::Point p) const {
    const ui::Rect win = window_->frame();
    const ui::Point w = v.convert_point_to(p, nullptr);
    return img.pixel(ui::Screen::to_pixels(win.x() + w.x), ui::Screen::to_pixels(win.y() + w.y));
  }

  // Counts the name label's pixels that are near black and those that are
  // text but not near `grey`.
  struct Ink {
    int black = 0, otherThanGrey = 0, grey = 0;
  };
  Ink inkOf(const ui::Image& img, const ui::View& label, ui::Color grey) const {
    Ink ink;
    const ui::Rect b = label.bounds();
    for (double y = 0; y < b.height(); y += 0.5)
      for (double x = 0; x < b.width(); x += 0.5) {
        const ui::Color c = pixel(img, label, {x, y});
        if (near(c, ui::Color::white(), 0.04)) continue;  // background
        if (near(c, ui::Color::black(), 0.25)) ++ink.black;
        if (near(c, grey, 0.06)) ++ink.grey;
        // Anti-aliased grey text blends toward white, never toward black.
        else if (c.r < grey.r - 0.06 || c.g < grey.g - 0.06 || c.b < grey.b - 0.06) ++ink.otherThanGrey;
      }
    return ink;
  }

  int stored_ = 0;
};

TEST_F(DevicesPageOnX, RowsNamesInTheirColoursAndTheDimmedPageBehindTheRecordersPanel) {
  auto recorder = local("Recorder", 1, true);
  auto camera = local("Camera", 0, false);
  auto vms = local("Server", 2, true);
  manager->setDeviceInfoList({recorder, camera, vms});
  openPage();
  const ui::Color grey = ui::Color::from_hex("#B2B2B2");

  auto rowsMissing = [&](const ui::Image& img) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
      auto* cell = row(i);
      if (!cell) return std::string(" no row ") + std::to_string(i);
      const double y = cell->convert_point_to({0, 0}, page_->deviceMangerTableView.get()).y;
      if (std::abs(y - 57.0 * i) > 0.01) out += " pitch" + std::to_string(i);
      const Ink ink = inkOf(img, *cell->dmLabel, grey);
      const bool online = i != 1;
      if (online && ink.black < 10) out += " black-name" + std::to_string(i);
      if (!online && (ink.black > 0 || ink.otherThanGrey > 0 || ink.grey < 10)) out += " grey-name";
    }
    return out;
  };
  EXPECT_EQ(photographUntil(rowsMissing), "");

  // The white of the page behind the backdrop, before the panel opens.
  const ui::Point blank{300, 30};  // right of the first row's texts
  openPanel(0);
  auto& panel = *page_->deviceManagerView;
  auto panelMissing = [&](const ui::Image& img) {
    std::string out;
    const ui::Color dimmed = pixel(img, *row(0), blank);
    // Black at 0.4 over white: 0.6 of white, about 153 of 255.
    if (!near(dimmed, ui::Color{153 / 255.0, 153 / 255.0, 153 / 255.0, 1}, 0.03)) out += " dim";
    // The panel's top edge: dimmed page just above, its own light header just below.
    const ui::Rect win = window_->frame();
    const int top = ui::Screen::to_pixels(win.y() + kH - 195);
    const int x = ui::Screen::to_pixels(win.x() + 300);
    const ui::Color above = img.pixel(x, top - 2), below = img.pixel(x, top + 2);
    if (!near(above, dimmed, 0.03)) out += " above-top";
    if (near(below, dimmed, 0.03)) out += " below-top";
    return out;
  };
  EXPECT_DOUBLE_EQ(panel.convert_rect_to(panel.bounds(), nullptr).y(), kH - 195);
  EXPECT_EQ(photographUntil(panelMissing), "");
}

}  // namespace
}  // namespace pelora::app
