// Every page of the app in one run of `pelora` on its demo device, walked as
// a user walks it in a real X window: from the live page through the side
// menu to each section and into the pages each section pushes, and back.
// Each page is judged from a screenshot: one title bar in the live page's
// colours across the top, untouched by the page below, with the menu button
// at its left end on a section's first page and the back button there on a
// pushed page. The drawings on the dark tool bars at the foot of the live
// and playback pages are judged too: each reads against its bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "app/pelora/testing/demo_app_on_x.h"

namespace pelora::app::demotest {
namespace {

// The live page's head bar: its colour, and its menu button's square at the left end.
constexpr int kBarR = 74, kBarG = 150, kBarB = 225;
constexpr Area kLeftButton{0, 20, 44, 44};
constexpr int kLeftX = 22, kLeftY = 42;
// The bar's plain parts: the status band above the buttons, the strip below
// the buttons' drawings and title, and the gap between the left button and
// the title. Nothing of a page may show there.
constexpr Area kPlainBar[] = {{0, 1, 320, 18}, {0, 58, 320, 5}, {46, 20, 18, 40}};
// The title's middle, where the titles of two pages differ.
constexpr Area kTitle{80, 26, 160, 32};

// The side menu: its dark ground at the left while it shows; its entries from
// the top, 50 points apart, and the account button above them.
constexpr Area kMenuGround{2, 100, 14, 420};
int menuEntryY(int index) { return 132 + 50 * index; }
constexpr int kMenuX = 110, kAccountY = 65;

bool nearBar(const ui::Color& c) {
  return std::fabs(c.r * 255 - kBarR) < 14 && std::fabs(c.g * 255 - kBarG) < 14 && std::fabs(c.b * 255 - kBarB) < 14;
}

enum class Left { Menu, Back };
const char* name(Left l) { return l == Left::Menu ? "menu" : "back"; }

// What the drawing at the bar's left end is: the menu button's three lines
// lie wider than high, the back button's chevron higher than wide.
std::string leftButtonProblem(const ui::Image& s, Left want) {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1, n = 0;
  for (int y = kLeftButton.y + 2; y < kLeftButton.y + kLeftButton.h - 2; ++y)
    for (int x = kLeftButton.x + 2; x < kLeftButton.x + kLeftButton.w - 2; ++x) {
      const ui::Color c = s.pixel(x, y);
      const double off = std::fabs(c.r * 255 - kBarR) + std::fabs(c.g * 255 - kBarG) + std::fabs(c.b * 255 - kBarB);
      if (off < 150) continue;
      ++n;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  if (n < 12) return std::string("no ") + name(want) + " button at the title bar's left end";
  const double ratio = double(x1 - x0 + 1) / (y1 - y0 + 1);
  const Left seen = ratio > 1 ? Left::Menu : Left::Back;
  if (seen != want) return std::string("a ") + name(seen) + " button where the " + name(want) + " button belongs";
  return "";
}

// "" when the shot shows the one title bar with `left` at its left end.
std::string headerProblem(const ui::Image& s, Left left) {
  for (const Area& a : kPlainBar) {
    int off = 0, all = 0;
    for (int y = a.y; y < a.y + a.h; ++y)
      for (int x = a.x; x < a.x + a.w; ++x, ++all)
        if (!nearBar(s.pixel(x, y))) ++off;
    if (off > all / 50)
      return "the title bar is not there or something covers it at " + std::to_string(a.x) + "," +
             std::to_string(a.y) + " (" + std::to_string(off) + " of " + std::to_string(all) + " pixels)";
  }
  return leftButtonProblem(s, left);
}

// The title's pixels, to tell one page from the next.
std::vector<ui::Color> titleOf(const ui::Image& s) {
  std::vector<ui::Color> out;
  for (int y = kTitle.y; y < kTitle.y + kTitle.h; ++y)
    for (int x = kTitle.x; x < kTitle.x + kTitle.w; ++x) out.push_back(s.pixel(x, y));
  return out;
}
bool sameTitle(const std::vector<ui::Color>& a, const std::vector<ui::Color>& b) {
  if (a.size() != b.size()) return false;
  int differ = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::fabs(a[i].r - b[i].r) + std::fabs(a[i].g - b[i].g) + std::fabs(a[i].b - b[i].b) > 0.3) ++differ;
  return differ < 20;
}

// A page a section pushes: where to tap on the section's first page.
struct Pushed {
  const char* what;
  int x, y;
};
// A section: how the menu opens it, the pages it pushes, and the dark tool
// bar at the foot of its first page if it has one (the height of its
// drawings' centres and where they lie across).
struct Section {
  const char* what;
  int menuY;
  std::vector<Pushed> pushed;
  int toolBarY = 0;
  std::vector<int> toolBarX = {};
};

std::string toolBarProblems(const ui::Image& s, const Section& section) {
  std::string out;
  for (int x : section.toolBarX) out += toolBarIconProblem(s, x, section.toolBarY);
  return out;
}

class PageWalk : public DemoAppOnX {
 protected:
  // Waits for the page after a tap: its header right, and a title other than `before`'s.
  // With `retap`, a page that still shows the former one's header a while
  // after the tap is tapped there again, as a user does when a page busy
  // loading let the first tap go by.
  // With `want`, the page is the one of that title: a page sliding back in
  // shows its menu button before its title has come to rest.
  void expectPage(const std::string& shotName, Left left, const std::vector<ui::Color>& before, ui::Image* out,
                  const Pushed* retap = nullptr, const std::vector<ui::Color>* want = nullptr) {
    auto tapped = std::chrono::steady_clock::now();
    const std::string problem = shootUntil(
        shotName,
        [&](const ui::Image& s) -> std::string {
          const bool formerPage = !before.empty() && sameTitle(titleOf(s), before);
          std::string p = headerProblem(s, left);
          if (p.empty() && formerPage) p = "the title did not change";
          if (p.empty() && want && !sameTitle(titleOf(s), *want)) p = "the title is not the one of the page below";
          if (!p.empty() && retap && formerPage &&
              std::chrono::steady_clock::now() - tapped > pelora::testing::scaled(std::chrono::seconds(5))) {
            click(retap->x, retap->y);
            tapped = std::chrono::steady_clock::now();
          }
          return p;
        },
        out, std::chrono::seconds(30));
    ASSERT_EQ(problem, "") << shotName;
  }
  void openMenu(const std::string& shotName) {
    click(kLeftX, kLeftY);
    ASSERT_EQ(shootUntil(
                  shotName,
                  [](const ui::Image& s) -> std::string {
                    const int n = countNear(s, kMenuGround, 0x2b, 0x2f, 0x38);
                    return n > kMenuGround.w * kMenuGround.h * 9 / 10 ? "" : "the side menu did not open";
                  },
                  nullptr, std::chrono::seconds(30)),
              "")
        << shotName;
  }
  // The section's first page, each page it pushes and back each time.
  void walkSection(const Section& section, const std::vector<ui::Color>& before, std::vector<ui::Color>* title) {
    const std::string base = section.what;
    ui::Image home;
    ASSERT_NO_FATAL_FAILURE(expectPage(base + ".png", Left::Menu, before, &home));
    *title = titleOf(home);
    if (!section.toolBarX.empty()) {
      EXPECT_EQ(shootUntil(
                    base + "-tool-bar.png", [&](const ui::Image& s) { return toolBarProblems(s, section); }, nullptr,
                    std::chrono::seconds(30)),
                "")
          << "the tool bar of " << base;
    }
    for (const Pushed& p : section.pushed) {
      SCOPED_TRACE(p.what);
      click(p.x, p.y);
      ASSERT_NO_FATAL_FAILURE(expectPage(base + "-" + p.what + ".png", Left::Back, *title, nullptr, &p));
      click(kLeftX, kLeftY);
      SCOPED_TRACE("back from " + std::string(p.what) + " to " + base);
      ASSERT_NO_FATAL_FAILURE(expectPage(base + "-" + p.what + "-back.png", Left::Menu, {}, nullptr, nullptr, title));
    }
  }
};

TEST_F(PageWalk, EverySectionAndEveryPageItPushesHasOneTitleBarWithItsMenuOrBackButton) {
  ASSERT_NO_FATAL_FAILURE(launch({"--live", "demo"}));
  const std::vector<Section> sections = {
      {"recordings", menuEntryY(1), {{"channel-chooser", 298, kLeftY}}, kPlaybackToolBarY, kPlaybackToolBarX},
      {"devices", menuEntryY(2), {{"cloud-login", 160, 546}}},
      {"files", menuEntryY(3), {}},
      {"favourites", menuEntryY(4), {}},
      {"push", menuEntryY(5), {}},
      {"alarms", menuEntryY(6), {}},
      {"settings", menuEntryY(7), {{"app-lock", 160, 251}, {"about", 160, 484}}},
      {"help", menuEntryY(8), {{"topic", 160, 90}}},
      {"account", kAccountY, {}},
      {"live-again", menuEntryY(0), {}},
  };
  std::vector<ui::Color> title;
  ASSERT_NO_FATAL_FAILURE(
      walkSection({"live", 0, {{"channel-chooser", 298, kLeftY}}, kLiveToolBarY, kLiveToolBarX}, {}, &title))
      << appLog();
  for (const Section& s : sections) {
    SCOPED_TRACE(s.what);
    ASSERT_NO_FATAL_FAILURE(openMenu(std::string("menu-for-") + s.what + ".png")) << appLog();
    click(kMenuX, s.menuY);
    std::vector<ui::Color> next;
    ASSERT_NO_FATAL_FAILURE(walkSection(s, title, &next)) << appLog();
    title = next;
  }
}

}  // namespace
}  // namespace pelora::app::demotest
