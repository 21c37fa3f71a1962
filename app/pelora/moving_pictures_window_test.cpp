// The app in a real X window on its demo device: every way into the live
// page shows moving pictures, judged from screenshots: two grabs at least a
// second apart differ in every playing window. The ways in follow one another
// in one run of the app and a second run on the same data folder, as a user
// takes them: the live page of the command line, the live page opened again
// from the side menu after the remote playback page, and the live page a
// relaunch shows.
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

const std::vector<Area> kFourPictures = {pictureOf(kItems[0]), pictureOf(kItems[1]), pictureOf(kItems[2]),
                                         pictureOf(kItems[3])};

// The head bar's menu button and the side menu's entries (centres).
constexpr std::pair<int, int> kMenuButton{22, 42};
constexpr std::pair<int, int> kMenuLive{110, 133};
constexpr std::pair<int, int> kMenuPlayback{110, 183};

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
              else if (ui::testing::pictureChange(grabs.front().second, img, a) <= 0.5)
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

  // Opens the side menu and takes its entry at `entry`.
  void fromMenu(const std::string& name, std::pair<int, int> entry) {
    click(kMenuButton.first, kMenuButton.second);
    ASSERT_NO_FATAL_FAILURE(waitFor(name + "-menu", [](const ui::Image& s) {
      // The menu's dark ground (#282c34) beside its entries.
      return countNear(s, {0, 300, 200, 40}, 0x28, 0x2c, 0x34) > 200 * 40 * 3 / 4 ? std::string() : "no side menu";
    }));
    click(entry.first, entry.second);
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
      {"menu-live-after-playback",
       [&] {
         ASSERT_NO_FATAL_FAILURE(fromMenu("to-playback", kMenuPlayback));
         ASSERT_NO_FATAL_FAILURE(waitFor("playback", [](const ui::Image& s) {
           // The time line's red mark of the time shown, at its middle.
           return countNear(s, {150, 415, 20, 50}, 255, 0, 0) >= 40 ? std::string() : "no playback page";
         }));
         ASSERT_NO_FATAL_FAILURE(fromMenu("to-live", kMenuLive));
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
