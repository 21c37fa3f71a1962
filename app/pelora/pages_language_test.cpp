// Every page of the app, headless, once for an English desktop and once for a
// Chinese one, with the build's own text tables: each scene the app can open
// by name, and the sheets and modes a user meets on them (the way and area
// sheets, the add menu, the events page's edit bar, the share sheet, the live
// page's grids and its PTZ mode with the zoom and focus strips).
//
// On every screen the walk reads the texts a person reads (labels, button
// titles in each of their states, empty fields' placeholders, segment titles,
// alerts and sheets) and measures them with their own fonts:
//   - one language: an English page shows no Chinese character, a Chinese page
//     no English word but the names of protocols, units and products that
//     read the same in both (and the test's own device and channel names);
//   - nothing cut or run together: a one-line text is as wide as its frame at
//     most and a wrapped one as tall; its line fits the frame's height.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/account/alarms/testing/yard_event.h"
#include "app/account/alarms/zt_alarm_events_manager_view_controller.h"
#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/devices/add/zt_add_device_view_controller.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/helpers/klor_compose.h"
#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/page/testing/offline_device_directory.h"
#include "app/live/page/zt_live_collection_view_cell.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/page/zt_live_view_controller.h"
#include "app/pelora/app_scenes.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "common/testing/test_support.h"
#include "common/testing/text_scripts.h"
#include "platform/media/gl/gl_surface.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/segmented_control.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/share/share_kit.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using pelora::testing::has_cjk;

// Latin words that read the same on a Chinese desktop: protocols, units,
// products and the way names the add page keeps as they are.
const std::set<std::string>& sharedWords() {
  static const std::set<std::string> words = {
      "IP", "DDNS", "RERIDO", "Wi", "Fi", "WiFi", "WLAN", "Kbps", "KB", "MB", "GB", "fps", "QQ",
      "Pelora", "ID", "PTZ", "QR", "APP", "App", "HTTP", "NVR", "IPC", "VMS", "WPA",
      // The about page's build mark, the same in every language.
      "Build",
      // The test's own devices and channels.
      "Yard", "Gate", "Stairs", "Hall", "Rec",
  };
  return words;
}

// The first English word of a Chinese page's text that does not belong there.
std::string englishWordIn(const std::string& text) {
  std::string word;
  auto judge = [&]() -> bool { return word.size() > 1 && !sharedWords().count(word); };
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += c;
      continue;
    }
    if (judge()) return word;
    word.clear();
  }
  return judge() ? word : "";
}

struct Locale {
  const char* language;
  const char* name;
};
void PrintTo(const Locale& l, std::ostream* os) { *os << l.language; }

class AppPages : public ::testing::TestWithParam<Locale> {
 protected:
  void SetUp() override {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    platform::set_bundle_path(PELORA_BUILD_BUNDLE);
    platform::set_preferred_languages({GetParam().language});
    platform::reload_localization();
    ui::Screen::configure({320, 568}, 1);
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ASSERT_TRUE(media::install_icon_images(dir_.file("images")));
    // No video surfaces headless: a plain view stands in for each.
    ZTLiveCollectionViewCell::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
    // A page that asks the cloud service is refused at once, on this machine.
    for (int32_t site : {kAppModelChina, kAppModelInternational})
      ASSERT_TRUE(ZTAppStorage::sharedInstance().writeCloudSiteURL(site, "http://127.0.0.1:9"));
    registerAppScenes();
    window_ = std::make_shared<ui::Window>();
  }
  void TearDown() override {
    close();
    window_->set_hidden(true);
    window_.reset();
    ui::SceneRegistry::clear();
    platform::Reachability::set_fake_status(std::nullopt);
    platform::set_preferred_languages({});
    platform::reload_localization();
    platform::set_bundle_path("");
    platform::set_paths_root("");
  }

  bool english() const { return std::string(GetParam().language).rfind("en", 0) == 0; }

  // The page on screen as the app shows it: a section inside the side menu,
  // any other page pushed onto a navigation stack of its own.
  template <class Page = ui::ViewController>
  std::shared_ptr<Page> show(std::shared_ptr<ui::ViewController> page) {
    close();
    if (!page) return nullptr;
    std::shared_ptr<ui::ViewController> root;
    if (std::dynamic_pointer_cast<ui::NavigationController>(page))
      root = std::make_shared<ui::SideMenuContainer>(page, nullptr);
    else
      root = std::make_shared<ZTBaseNavigationController>(page);
    root_ = root;
    root->view();
    removeVideoSurfaces(*root->view());
    ui::set_root_view_controller(*window_, root);
    window_->make_key_and_visible();
    settle();
    return std::dynamic_pointer_cast<Page>(page);
  }
  // Video surfaces need GL, which a headless window cannot show: the pages'
  // texts lie elsewhere.
  static void removeVideoSurfaces(ui::View& v) {
    std::vector<std::shared_ptr<ui::View>> subviews = v.subviews();
    for (const auto& s : subviews) {
      if (dynamic_cast<media::GlSurfaceView*>(s.get()))
        s->remove_from_superview();
      else
        removeVideoSurfaces(*s);
    }
  }
  std::shared_ptr<ui::ViewController> scene(const std::string& id) {
    return ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(id);
  }
  void close() {
    ui::ShareKit::shared().dismiss_sheet();
    for (const auto& alert : ui::AlertView::shown()) alert->dismiss_with_clicked_button(alert->cancel_button_index());
    if (root_) ui::set_root_view_controller(*window_, nullptr);
    root_.reset();
    settle();
  }
  void settle() {
    platform::drain_main_queue();
    driver_.advance(400);
  }

  // Reads the screen: every text a person reads, judged by the test's rule.
  using Rule = std::function<std::string(const std::string& text, ui::View& view)>;
  void look(const std::string& where, const Rule& rule) {
    const bool dump = getenv("PELORA_PAGES_DUMP") != nullptr;  // what the walk reads, for a person
    auto judge = [&](const std::string& text, ui::View& v) {
      if (text.empty()) return;
      ++seen_;
      if (dump) {
        const ui::Rect f = v.frame();
        std::printf("%s: \"%s\" %.0fx%.0f\n", where.c_str(), text.c_str(), f.width(), f.height());
      }
      const std::string problem = rule(text, v);
      if (!problem.empty()) problems_.insert(where + ": \"" + text + "\" " + problem);
    };
    for (ui::View* v : driver_.visible_views()) {
      if (auto* l = dynamic_cast<ui::Label*>(v)) judge(l->text(), *v);
      if (auto* b = dynamic_cast<ui::Button*>(v))
        for (unsigned s : {ui::kStateNormal, ui::kStateHighlighted, ui::kStateSelected, ui::kStateDisabled})
          judge(b->own_title(s), *v);
      if (auto* f = dynamic_cast<ui::TextField*>(v))
        if (f->text().empty()) judge(f->placeholder(), *v);
      if (auto* sc = dynamic_cast<ui::SegmentedControl*>(v))
        for (int i = 0; i < sc->count(); ++i) judge(sc->title(i), *v);
    }
  }

  // The walk: every scene, then the sheets and modes.
  void walk(const Rule& rule) {
    for (const auto& [id, board] : ZTMultStoryboard::sceneTable()) {
      // The LAN search broadcasts its probe as it opens: not from a test
      // outside a network namespace of its own.
      if (id == "ZTAutoSearchDeviceViewController") continue;
      auto page = scene(id);
      // A stand-in for a page no route opens shows its identifier only.
      if (!page || std::dynamic_pointer_cast<ZTStandInViewController>(page)) continue;
      show(page);
      look(id, rule);
    }
    cloudLogin(rule);
    addDevice(rule);
    deviceList(rule);
    events(rule);
    shareSheet(rule);
    live(rule);
    playback(rule);
    EXPECT_GT(seen_, 300u) << "the walk read too few texts: were the pages shown?";
  }

  void cloudLogin(const Rule& rule) {
    // The international area: its name on the area button.
    ZTAppStorage::sharedInstance().writeAppModel(kAppModelInternational);
    ZTAppStorage::sharedInstance().writeLoginServiceGuideFlag(true);
    auto page = show<ZTCloudLoginViewController>(scene("CloudLoginViewController"));
    ASSERT_NE(page, nullptr);
    look("cloud login, international area", rule);
    page->onRightBarButtonClick();
    settle();
    look("cloud login, area sheet", rule);
  }

  void addDevice(const Rule& rule) {
    auto page = show<ZTAddDeviceViewController>(scene("ZTAddDeviceViewController"));
    ASSERT_NE(page, nullptr);
    page->onSwitchButtonClick();
    settle();
    look("add device, way sheet", rule);
    for (int way : {1, 2}) {
      ASSERT_FALSE(ui::AlertView::shown().empty());
      ui::AlertView::shown().back()->dismiss_with_clicked_button(way);
      settle();
      look(std::string("add device, way ") + std::to_string(way), rule);
      page->onSwitchButtonClick();
      settle();
    }
  }

  void deviceList(const Rule& rule) {
    auto nav = show<ui::NavigationController>(scene("DevicesManagerNavigationController"));
    ASSERT_NE(nav, nullptr);
    auto* list = dynamic_cast<ZTDevicesManagerViewController*>(nav->top());
    ASSERT_NE(list, nullptr);
    list->onSwitchDeviceAddModeClick();
    settle();
    look("device list, add menu", rule);
  }

  void events(const Rule& rule) {
    ZTAlarmEventBean event = alarmstest::yardEvent(1700000000);
    ASSERT_TRUE(ZTAlarmEventDao::sharedInstance().insertAlarmEvent(event));
    auto nav = show<ui::NavigationController>(scene("EventsManagerNavigationController"));
    ASSERT_NE(nav, nullptr);
    auto* events = dynamic_cast<ZTAlarmEventsManagerViewController*>(nav->top());
    ASSERT_NE(events, nullptr);
    ASSERT_TRUE(pelora::testing::wait_until([&] {
      driver_.advance(20);
      return events->reloadCount() >= 1 && !events->busy();
    }));
    look("events, one event", rule);
    events->onEditButtonClick();
    settle();
    look("events, edit bar", rule);
  }

  void shareSheet(const Rule& rule) {
    auto page = show(scene("ZTAboutViewController"));
    ASSERT_NE(page, nullptr);
    // The picture viewer's sheet, every platform on it.
    ui::ShareKit::shared().set_hide_uninstalled(false);
    presentPictureShareSheet(*page, ui::Image(), nullptr);
    settle();
    look("share sheet", rule);
  }

  std::vector<ZTChannelInfoRef> channels(int n) {
    const char* names[] = {"Yard", "Gate", "Stairs", "Hall"};
    std::vector<ZTChannelInfoRef> out;
    for (int i = 0; i < n; ++i) {
      auto c = std::make_shared<ZTChannelInfoBean>();
      c->setDeviceId("1");
      auto detail = std::make_shared<ZTChannelDetailInfoBean>();
      detail->setChannelName(names[i % 4]);
      detail->channelIndex = i;
      c->setChannelDetailInfo(detail);
      // Each window playing a stream type: the display and rate steps name it.
      c->previewInfoBean()->liveStreamTypePlaying = 1 + (i + 1) % 3;
      out.push_back(c);
    }
    return out;
  }

  void live(const Rule& rule) {
    // Device "1" known and off line, as the live page's own tests keep it.
    ZTLiveModel::setDeviceDirectory(std::make_shared<livetest::Devices>());
    liveLook(rule);
    close();
    ZTLiveModel::setDeviceDirectory(nullptr);
  }

  void liveLook(const Rule& rule) {
    auto page = std::make_shared<ZTLiveViewController>();
    page->initialList = channels(16);
    page->streamDiagnosis = [](const ZTChannelInfoRef&, const ZTDeviceInfoRef&) { return std::string("0.0Kbps"); };
    ASSERT_NE(show(page), nullptr);
    page->onScreen4ButtonClick();
    driver_.advance(1500);
    look("live, four windows", rule);
    page->onScreen16ButtonClick();
    driver_.advance(1500);
    look("live, sixteen windows", rule);
    page->onScreen4ButtonClick();
    settle();
    page->showSuperPTZView();
    settle();
    look("live, PTZ mode", rule);
    page->onPTZZoomClick();
    settle();
    look("live, PTZ zoom strip", rule);
    page->onPTZFocusClick();
    settle();
    look("live, PTZ focus strip", rule);
    page->hideSuperPTZView();
    settle();
    look("live, after PTZ mode", rule);
  }

  void playback(const Rule& rule) {
    // Opened as an alarm opens it, on one channel at a time of day.
    auto screen = std::dynamic_pointer_cast<ZTRecordingsViewController>(scene("ZTRecordingsViewController"));
    ASSERT_NE(screen, nullptr);
    screen->channelInfoBean = channels(1).front();
    screen->isAlram = true;
    screen->alarmTime = "2026-12-16 10:00:00";
    ASSERT_NE(show(screen), nullptr);
    look("playback, a channel chosen", rule);
  }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::ViewController> root_;
  std::set<std::string> problems_;
  size_t seen_ = 0;
};

std::string listed(const std::set<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += "  " + p + "\n";
  return out;
}

TEST_P(AppPages, ShowOnlyTheDesktopsLanguage) {
  const bool en = english();
  walk([en](const std::string& text, ui::View&) -> std::string {
    if (en) return has_cjk(text) ? "is Chinese" : "";
    const std::string word = englishWordIn(text);
    return word.empty() ? "" : "holds the English word \"" + word + "\"";
  });
  EXPECT_TRUE(problems_.empty()) << "texts in the other language:\n" << listed(problems_);
}

// How much room a view gives its text, and what the text takes there.
std::string fitProblem(const std::string& text, ui::View& v) {
  const ui::Rect b = v.bounds();
  constexpr double kSlack = 0.5;
  auto wider = [&](double need, double room) {
    return "needs " + std::to_string(static_cast<int>(need + 0.5)) + " pt, has " +
           std::to_string(static_cast<int>(room + 0.5));
  };
  if (auto* l = dynamic_cast<ui::Label*>(&v)) {
    const ui::Font& f = l->font();
    if (l->number_of_lines() == 1 && text.find('\n') == std::string::npos) {
      const double need = f.measure(text).width;
      if (need > b.width() + kSlack) return "is cut: " + wider(need, b.width());
      // A line may overhang its frame by its leading, spread above and below
      // the letters (a quarter of the line at most), without cutting them.
      if (f.line_height() * 0.75 > b.height() + kSlack)
        return "is cut at the bottom: " + wider(f.line_height(), b.height());
      return "";
    }
    const ui::Size need = f.measure_wrapped(text, b.width());
    if (need.width > b.width() + kSlack) return "has a word wider than its frame: " + wider(need.width, b.width());
    double room = b.height();
    if (l->number_of_lines() > 1) room = std::min(room, l->number_of_lines() * f.line_height());
    if (need.height > room + kSlack) return "is cut below: " + wider(need.height, room);
    return "";
  }
  if (auto* btn = dynamic_cast<ui::Button*>(&v)) {
    // A title beside an image shares the button with it.
    double room = b.width();
    if (auto r = btn->title_rect_for_content_rect(b)) room = r->width();
    else if (!btn->current_image().empty()) room -= btn->current_image().size().width;
    const double need = btn->font().measure(text).width;
    return need > room + kSlack ? "runs over its button: " + wider(need, room) : "";
  }
  if (auto* f = dynamic_cast<ui::TextField*>(&v)) {
    // The field's own margins around its text.
    const double room = b.width() - 4;
    const double need = f->font().measure(text).width;
    return need > room + kSlack ? "is cut: " + wider(need, room) : "";
  }
  if (auto* sc = dynamic_cast<ui::SegmentedControl*>(&v)) {
    const double room = b.width() / std::max(1, sc->count());
    const double need = ui::Font::system(13).measure(text).width;
    return need > room + kSlack ? "is cut: " + wider(need, room) : "";
  }
  return "";
}

TEST_P(AppPages, TextsFitTheirFrames) {
  walk(fitProblem);
  EXPECT_TRUE(problems_.empty()) << "texts cut or run together:\n" << listed(problems_);
}

INSTANTIATE_TEST_SUITE_P(Desktops, AppPages,
                         ::testing::Values(Locale{"en-US", "english"}, Locale{"zh-Hans-CN", "chinese"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelora::app
