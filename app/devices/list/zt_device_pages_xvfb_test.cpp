// What the device pages tell the user, in real windows on an X server and
// photographed through X: a camera without alarm outputs, a LAN search that
// found nothing, Wi-Fi set-up started with a field left empty and a
// favourites group about to be deleted. Each message is read back from its
// page, toast or alert, and the screenshot must show it drawn where it
// belongs: in its label's area, pixels standing out 3:1 from what the label
// lies on, spread over most of the text's width. The screenshots are kept
// where PELORA_DEVICE_PAGE_SCREENSHOTS names a folder, for a person to look at.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/alarmout/testing/alarm_out_page_fixture.h"
#include "app/devices/favorites/testing/favorites_pages_fixture.h"
#include "app/devices/list/testing/device_library_environment.h"
#include "app/devices/search/testing/search_lan_fixture.h"
#include "app/devices/wifi/testing/wifi_page_fixture.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/toast/w_toast.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using ui::testing::onScreen;
using ui::testing::PixelArea;

// The X server before Qt's application object, the pages' driven clock
// before the device libraries (whose threads then only ever read that one
// clock), then both libraries.
class PagesOnXEnvironment : public BridgesEnvironment {
 public:
  PagesOnXEnvironment() : BridgesEnvironment(1.0) {}
  void SetUp() override {
    media::testing::Xvfb::shared();
    DevicesPageFixture::sharedDriver();
    BridgesEnvironment::SetUp();
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PagesOnXEnvironment);

media::testing::Xvfb& server() { return media::testing::Xvfb::shared(); }

// Why a real-window test cannot run here, or "".
std::string noScreen() {
  if (!server().ok()) return "Xvfb did not start";
  if (!pelora::testing::have_program("import")) return "no ImageMagick";
  return "";
}

// The rectangle a label's text takes, a few points wider and higher: its
// lines as its alignment places them, vertically centred, never beyond the
// label.
ui::Rect textRect(const ui::Label& label) {
  constexpr double kMargin = 3;
  const ui::Rect b = label.bounds();
  const ui::Size text = label.size_that_fits({b.width(), 1e6});
  const double w = std::min(b.width(), text.width + 2 * kMargin), h = std::min(b.height(), text.height + 2 * kMargin);
  const double x = label.alignment() == ui::TextAlignment::Center  ? (b.width() - w) / 2
                   : label.alignment() == ui::TextAlignment::Right ? b.width() - w
                                                                   : 0;
  return ui::Rect(x, (b.height() - h) / 2, w, h);
}

// What is wrong with a message label as the screenshot shows it, or "":
// where its text belongs, pixels stand out 3:1 from the colour most of `on`
// (what the label lies on: its box or list) shows, a good few for each
// character, and they spread over at least 80 % of the text's width, so the
// whole message is drawn, not a piece or a stray line.
std::string notDrawn(const ui::Image& shot, const ui::Label& label, const ui::View& on) {
  // The 13 and 14 point glyphs of these messages have 50 to 90 such pixels each.
  constexpr int kInkPerCharacter = 25;
  int characters = 0;
  for (const char c : label.text()) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters == 0) return " no text";
  const PixelArea a = onScreen(label, textRect(label));
  const ui::Color behind = ui::testing::commonColour(shot, onScreen(on, on.bounds()));
  int ink = 0, left = INT_MAX, right = -1;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x)
      if (ui::testing::contrastRatio(shot.pixel(x, y), behind) >= 3.0) {
        ++ink;
        left = std::min(left, x);
        right = std::max(right, x);
      }
  const int span = ink ? right - left + 1 : 0;
  const int textWidth = ui::Screen::to_pixels(label.size_that_fits({label.bounds().width(), 1e6}).width);
  std::string out;
  if (ink < kInkPerCharacter * characters)
    out += " " + std::to_string(ink) + " pixels stand out for " + std::to_string(characters) + " characters";
  if (span * 10 < textWidth * 8)
    out += " ink over " + std::to_string(span) + " of the text's " + std::to_string(textWidth) + " pixels";
  return out;
}

// Photographs the screen until `label` shows its text drawn on `on`;
// answers what was still wrong.
std::string photograph(ui::Driver& driver, const std::string& name, const ui::Label& label, const ui::View& on) {
  static pelora::testing::TempDir shots;
  const std::string file = shots.file(name + ".png");
  const std::string wrong = server().photograph_until(file, [&] { driver.settle(); },
                                                      [&](const ui::Image& shot) { return notDrawn(shot, label, on); });
  if (const char* keep = getenv("PELORA_DEVICE_PAGE_SCREENSHOTS"); keep && std::filesystem::exists(file)) {
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(file, std::filesystem::path(keep) / (name + ".png"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return wrong;
}

// ---- the alarm-output page -----------------------------------------------------

class AlarmOutPageOnX : public AlarmOutPage {
 protected:
  void SetUp() override {
    if (const std::string why = noScreen(); !why.empty()) GTEST_SKIP() << why;
    AlarmOutPage::SetUp();
  }
};

TEST_F(AlarmOutPageOnX, ACameraWithoutOutputsSaysSoInItsPage) {
  apitest::Recorder cam({"--channels", "1", "--kind", "0"});
  ASSERT_TRUE(cam.ok());
  const auto d = addRecorder(*manager, cam, "Door");
  ASSERT_TRUE(d->isDeviceOnLine());
  control(cam, "alarm-outputs 0 0");
  auto* p = push(d);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(table(p).number_of_sections(), 0);
  ASSERT_TRUE(p->noAlarmOutLabel);
  EXPECT_FALSE(p->noAlarmOutLabel->hidden());
  EXPECT_EQ(p->noAlarmOutLabel->text(), "暂无告警输出");
  EXPECT_EQ(photograph(driver_, "alarm-out-none", *p->noAlarmOutLabel, table(p)), "");
}

// ---- the LAN search page, in its own network namespace ----------------------

TEST(DevicePagesOnX, LanSearchRunsInsideItsOwnNetworkNamespace) {
  searchlan::runInsideNamespace("SearchLanEmptyOnX.*");
}

class SearchLanEmptyOnX : public searchlan::SearchLanEmpty {
 protected:
  void SetUp() override {
    if (const std::string why = noScreen(); searchlan::inside() && !why.empty()) GTEST_SKIP() << why;
    SearchLanEmpty::SetUp();
  }
};

TEST_F(SearchLanEmptyOnX, ASearchWithoutAnswersSaysNoDeviceWasFound) {
  openSearch();
  ASSERT_TRUE(rowTexts().empty());
  EXPECT_FALSE(search_->noDeviceLabel->hidden());
  EXPECT_EQ(search_->noDeviceLabel->text(), "未搜索到设备");
  EXPECT_EQ(photograph(driver_, "search-none", *search_->noDeviceLabel, *search_->deviceListTableView), "");
}

// ---- Wi-Fi set-up ----------------------------------------------------------------

class WiFiPageOnX : public WiFiPageFixture {
 protected:
  // One pixel a point: the whole page fits the X screen.
  WiFiPageOnX() : WiFiPageFixture(&DevicesPageFixture::sharedDriver(), 1) {}
  void SetUp() override {
    if (const std::string why = noScreen(); !why.empty()) GTEST_SKIP() << why;
    WiFiPageFixture::SetUp();
  }
  static std::vector<WToast*> shownToasts() {
    std::vector<WToast*> out;
    for (ui::Window* w : ui::Window::windows())
      for (const auto& v : w->subviews())
        if (auto* t = dynamic_cast<WToast*>(v.get())) out.push_back(t);
    return out;
  }
};

TEST_F(WiFiPageOnX, StartWithAnEmptyFieldNamesTheMissingOneInAToast) {
  const struct {
    const char* what;
    std::optional<std::string> ssid;
    const char* type;  // chosen on the sheet, or nullptr (the page's default WPA)
    std::string toast;
  } cases[] = {
      {"no-name", std::nullopt, "无", "请输入Wi-Fi名称"},
      {"no-password", "home", nullptr, "请输入Wi-Fi密码"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* page = open(c.ssid);
    ASSERT_NE(page, nullptr);
    if (c.type) chooseType(c.type);
    // Should the page start anyway, its sender opens no socket.
    page->zlink = std::make_shared<NoSocketSender>();
    page->zlink->setDelegate(page);
    toasts();
    tap(kWiFiStartButtonTag);
    EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
    const auto shown = shownToasts();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0]->subviews().size(), 1u);
    auto* text = dynamic_cast<ui::Label*>(shown[0]->subviews()[0].get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(photograph(driver_, std::string("wifi-") + c.what, *text, *shown[0]), "");
    EXPECT_TRUE(idle(*page));
    // The toast goes before the next case shows its own in the same place.
    driver_.advance(static_cast<int64_t>((3 + WToast::kFadeInSeconds + WToast::kFadeOutSeconds) * 1000) + 500);
    EXPECT_TRUE(shownToasts().empty());
    nav_->pop_to_root(false);
    driver_.advance(100);
  }
}

// ---- the favourites groups -----------------------------------------------------

class FavoritesPagesOnX : public FavoritesPages {
 protected:
  FavoritesPagesOnX() : FavoritesPages(ui::Driver::ClockMode::Manual) {}
  void SetUp() override {
    if (const std::string why = noScreen(); !why.empty()) GTEST_SKIP() << why;
    FavoritesPages::SetUp();
  }
};

TEST_F(FavoritesPagesOnX, DeletingAGroupAsksFirst) {
  openGroups();
  addGroup("Yard");
  ASSERT_NE(groupRow(0), nullptr);
  driver_.tap(groupRow(0)->deleteButton.get());
  driver_.advance(100);
  const auto alerts = ui::AlertView::shown();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(), "确认删除收藏“Yard”？");
  auto* message = dynamic_cast<ui::Label*>(driver_.find_text("确认删除收藏“Yard”？"));
  ASSERT_NE(message, nullptr);
  ASSERT_NE(message->superview(), nullptr);
  EXPECT_EQ(photograph(driver_, "favorites-delete", *message, *message->superview()), "");
  ASSERT_TRUE(driver_.answer("否"));
  driver_.advance(100);
  EXPECT_TRUE(favorites->existFavoritesName("Yard"));
}

}  // namespace
}  // namespace pelora::app
