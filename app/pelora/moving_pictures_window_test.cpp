// The app in a real X window on its demo device: every way into the live
// page shows moving pictures, judged from screenshots: two grabs at least a
// second apart differ in every playing window. The ways in follow one another
// in one run of the app and a second run on the same data folder, as a user
// takes them: the live page of the command line, the live page opened again
// from the side menu, and the live page a relaunch shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/pelora/testing/demo_app_on_x.h"

namespace pelora::app::demotest {
namespace {

using Clock = std::chrono::steady_clock;

// The 4-grid on the 320 x 568 screen: items 158 x 142.7 from (1, 100.6),
// two apart, filled column by column; the picture inside the one-point rim
// above the 13-point name line (the rate counts there, not in the picture).
constexpr Area kItems[] = {{1, 101, 158, 142}, {1, 245, 158, 142}, {161, 101, 158, 142}, {161, 245, 158, 142}};
Area pictureOf(const Area& item) { return {item.x + 5, item.y + 5, item.w - 10, item.h - 23}; }
const std::vector<Area> kFourPictures = {pictureOf(kItems[0]), pictureOf(kItems[1]), pictureOf(kItems[2]),
                                         pictureOf(kItems[3])};

// The head bar's menu button and the side menu's live entry (centres).
constexpr std::pair<int, int> kMenuButton{22, 42};
constexpr std::pair<int, int> kMenuLive{110, 133};

// Mean absolute difference (0..255 a channel) between two shots over an area.
double change(const ui::Image& a, const ui::Image& b, const Area& r) {
  double sum = 0;
  int n = 0;
  for (int y = r.y; y < r.y + r.h; y += 2)
    for (int x = r.x; x < r.x + r.w; x += 2) {
      const ui::Color p = a.pixel(x, y), q = b.pixel(x, y);
      sum += (std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b)) * 255 / 3;
      ++n;
    }
  return n ? sum / n : 0;
}

std::string at(const Area& a) { return std::to_string(a.x) + "," + std::to_string(a.y); }

class MovingPictures : public DemoAppOnX {
 protected:
  // Empty when every area shows a picture (not one plain colour: black, the
  // clear grey or the loading cover) that changed between two grabs at
  // least a second apart, within `limit`; what was wrong last otherwise.
  std::string movingIn(const std::string& name, const std::vector<Area>& areas,
                       std::chrono::seconds limit = std::chrono::seconds(90)) {
    std::deque<std::pair<Clock::time_point, ui::Image>> grabs;
    std::string last = "no screenshot";
    pelora::testing::wait_until(
        [&] {
          const auto now = Clock::now();
          ui::Image img = shot(name + ".png");
          if (img.pixel_width() < 320) return false;
          // The newest earlier grab a second old or more is the one to compare with.
          while (grabs.size() >= 2 && now - grabs[1].first >= std::chrono::seconds(1)) grabs.pop_front();
          const bool old = !grabs.empty() && now - grabs.front().first >= std::chrono::seconds(1);
          if (old) {
            last.clear();
            for (const Area& a : areas) {
              const Grey g = grey(img, a);
              if (g.spread <= 20)
                last += " plain (mean " + std::to_string(int(g.mean)) + ") at " + at(a);
              else if (change(grabs.front().second, img, a) <= 0.5)
                last += " still at " + at(a);
            }
            if (last.empty()) return true;
          } else if (grabs.empty()) {
            last = "one screenshot only";
          }
          grabs.emplace_back(now, std::move(img));
          return false;
        },
        pelora::testing::scaled(limit), std::chrono::milliseconds(200));
    return last;
  }

  // Waits until `missing` finds the screen as wanted; a fatal failure otherwise.
  void waitFor(const std::string& name, const std::function<std::string(const ui::Image&)>& missing) {
    ASSERT_EQ(shootUntil(name + ".png", missing, nullptr, std::chrono::seconds(60)), "") << name << "\n" << appLog();
  }
};

TEST_F(MovingPictures, EveryWayIntoAPlayingPageShowsMovingPictures) {
  struct Way {
    const char* name;
    std::function<void()> go;    // from where the previous way left the app
    std::vector<Area> pictures;  // the windows that then play
  };
  const std::vector<Way> ways = {
      {"command-line", [&] { launch({"--live", "demo"}); }, kFourPictures},
      {"menu-live",
       [&] {
         click(kMenuButton.first, kMenuButton.second);
         waitFor("menu", [](const ui::Image& s) {
           // The menu's dark ground beside the sliding page.
           return grey(s, {0, 300, 200, 40}).mean < 80 ? std::string() : "no side menu";
         });
         click(kMenuLive.first, kMenuLive.second);
       },
       kFourPictures},
      {"relaunch",
       [&] {
         app->terminate();
         app.reset();
         launch();
       },
       kFourPictures},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.go();
    if (HasFatalFailure()) return;
    EXPECT_EQ(movingIn(way.name, way.pictures), "") << appLog();
  }
}

}  // namespace
}  // namespace pelora::app::demotest
