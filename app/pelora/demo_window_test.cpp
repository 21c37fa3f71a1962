// The app on its demo device's live page (`pelora --live demo`, as
// scripts/run starts it) in a real X window, used with the X pointer as a
// user would, judged from screenshots: taps on the live windows, the app
// lock before the live page, the sound button's two looks, the stream menu,
// the snapshot's flash, the channels' names and what the windows say once
// the recorder is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/foundation/shell/zt_lock_pages.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_lock_secret.h"
#include "app/pelora/testing/demo_app_on_x.h"

namespace pelora::app::demotest {
namespace {

// The left rim beside the name line: blue (#6ba9e8) for the selected window,
// grey (#bcbcbc) for the others.
Area rimOf(const Area& item) { return {item.x, item.y + item.h - 12, 1, 10}; }
bool selected(const ui::Image& shot, const Area& item) {
  return countNear(shot, rimOf(item), 0x6b, 0xa9, 0xe8) >= 6;
}
// The column gap of the 4-grid: the page's light grey between the columns.
constexpr Area kColumnGap{159, 110, 2, 260};
// The layout row's 9 button and the tool bar's buttons (centres).
constexpr int kLayoutRowY = 463, kToolBarY = kLiveToolBarY;

std::string fourPictures(const ui::Image& shot) {
  std::string out;
  for (const Area& item : kItems)
    if (grey(shot, pictureOf(item)).spread <= 20) out += " no picture at " + std::to_string(item.x) + "," + std::to_string(item.y);
  return out;
}

class DemoLivePage : public DemoAppOnX {
 protected:
  // The app on the demo device's live page, every window playing.
  void openLivePage() {
    ASSERT_NO_FATAL_FAILURE(launch({"--live", "demo"}));
    ui::Image img;
    ASSERT_EQ(shootUntil("grid.png", fourPictures, &img), "") << appLog();
  }
};

TEST_F(DemoLivePage, ATapSelectsAWindowADoubleTapShowsItAloneATapOnAnEmptyWindowOpensTheChooser) {
  ASSERT_NO_FATAL_FAILURE(openLivePage());
  const ui::Image grid = shot("grid.png");
  EXPECT_TRUE(selected(grid, kItems[0])) << "the first window starts selected";
  EXPECT_FALSE(selected(grid, kItems[3]));
  EXPECT_GT(countNear(grid, kColumnGap, 0xf0, 0xf0, 0xf0), 200) << "no column gap in the 4-grid";

  // One tap on the last window (the tap waits out a second one).
  click(240, 300);
  EXPECT_EQ(shootUntil("tapped.png",
                       [](const ui::Image& s) -> std::string {
                         if (!selected(s, kItems[3])) return "the tapped window is not selected";
                         if (selected(s, kItems[0])) return "the first window stayed selected";
                         return "";
                       }),
            "");

  // A double tap shows it alone: no column gap, one picture across the grid.
  click(240, 300, 2);
  EXPECT_EQ(shootUntil("alone.png",
                       [](const ui::Image& s) -> std::string {
                         if (countNear(s, kColumnGap, 0xf0, 0xf0, 0xf0) > 20) return "still the 4-grid";
                         if (grey(s, {30, 130, 260, 220}).spread <= 20) return "no picture in the one window";
                         return "";
                       }),
            "");
  // And back.
  click(160, 240, 2);
  EXPECT_EQ(shootUntil("back.png",
                       [](const ui::Image& s) -> std::string {
                         return countNear(s, kColumnGap, 0xf0, 0xf0, 0xf0) > 200 ? "" : "not back in the 4-grid";
                       }),
            "");

  // The 9-grid has five empty windows after the four channels; a tap on the
  // middle one opens the camera chooser in place of the live page.
  click(96, kLayoutRowY);
  ui::Image nine;
  ASSERT_EQ(shootUntil("nine.png",
                       [](const ui::Image& s) -> std::string {
                         return countNear(s, kColumnGap, 0xf0, 0xf0, 0xf0) > 200 ? "still the 4-grid" : "";
                       },
                       &nine),
            "");
  click(160, 250);
  EXPECT_EQ(shootUntil("chooser.png",
                       [](const ui::Image& s) -> std::string {
                         // The live page's dark tool bar is gone.
                         return grey(s, {0, 505, 320, 60}).mean > 150 ? "" : "no chooser";
                       }),
            "");
}

// The pattern check page: nine rings of the pad (dark face #4a5969 inside a
// white ring) on its dark ground, the pad 230 points wide centred with its
// top 96 points down the page, ring n at (26 + 89 (n-1) mod 3, 26 + 89 (n-1) div 3).
std::pair<int, int> ring(int n, int top) { return {45 + 26 + (n - 1) % 3 * 89, top + 96 + 26 + (n - 1) / 3 * 89}; }
std::string patternPad(const ui::Image& shot, int top) {
  std::string out;
  for (int n = 1; n <= 9; ++n) {
    const auto [x, y] = ring(n, top);
    if (countNear(shot, {x - 6, y - 6, 12, 12}, 74, 89, 105) < 100) out += " no ring " + std::to_string(n);
  }
  return out;
}

TEST_F(DemoLivePage, WithAPatternSetTheLockComesBeforeTheLivePageOfTheCommandLine) {
  settings().set(kPasswordType, platform::Value(int64_t{kPasswordTypeGesture}));
  ASSERT_TRUE(ZTLockSecret::store(settings(), "12369", ZTLockSecret::kMinIterations));
  ASSERT_NO_FATAL_FAILURE(launch({"--live", "demo"}));
  // The check page shows (below the navigation bar's 64 points or not),
  // and nothing plays behind it.
  int top = -1;
  EXPECT_EQ(shootUntil("lock.png",
                       [&](const ui::Image& s) -> std::string {
                         for (int t : {0, 64})
                           if (patternPad(s, t).empty()) {
                             top = t;
                             return "";
                           }
                         return fourPictures(s).empty() ? "the live page plays without the lock" : "no pattern pad";
                       }),
            "")
      << appLog();
  ASSERT_GE(top, 0);
  EXPECT_NE(rec.sim.control("status").find("streams=0"), std::string::npos) << "streams behind the lock";
  // The right pattern opens the live page, which then plays.
  drag({ring(1, top), ring(2, top), ring(3, top), ring(6, top), ring(9, top)});
  EXPECT_EQ(shootUntil("unlocked.png", fourPictures), "") << appLog();
}

// The sound button, fifth of the tool bar: its drawing white while the
// sound is off, light blue (#6ba9e8) while it is on, legible on the dark bar
// either way.
constexpr Area kSoundButton{258, 503, 60, 60};
std::string soundLooks(const ui::Image& s, bool on) {
  const int whitePixels = countNear(s, kSoundButton, 0xff, 0xff, 0xff);
  const int bluePixels = countNear(s, kSoundButton, 0x6b, 0xa9, 0xe8);
  const bool looksOn = bluePixels > 20 && whitePixels < bluePixels / 4;
  const bool looksOff = whitePixels > 20 && bluePixels < whitePixels / 4;
  if (!(on ? looksOn : looksOff))
    return std::string(on ? "on" : "off") + " but white " + std::to_string(whitePixels) + ", blue " +
           std::to_string(bluePixels);
  return toolBarIconProblem(s, kLiveToolBarX[4], kLiveToolBarY);
}

TEST_F(DemoLivePage, TheSoundButtonLooksOffThenOnThenOffAgain) {
  ASSERT_NO_FATAL_FAILURE(openLivePage());
  EXPECT_EQ(soundLooks(shot("off.png"), false), "");
  click(288, kToolBarY);
  EXPECT_EQ(shootUntil("on.png", [](const ui::Image& s) { return soundLooks(s, true); }), "");
  click(288, kToolBarY);
  EXPECT_EQ(shootUntil("off-again.png", [](const ui::Image& s) { return soundLooks(s, false); }), "");
}

// A window's picture area covered by its error cover (the dark grey of
// #2b2b2b) with a message in light letters on it.
std::string coverMessage(const ui::Image& s, const Area& item) {
  const Area a = pictureOf(item);
  const int cover = countNear(s, a, 0x2b, 0x2b, 0x2b), letters = countNear(s, a, 0xff, 0xff, 0xff);
  if (cover < a.w * a.h * 7 / 10) return " no cover at " + std::to_string(item.x) + "," + std::to_string(item.y);
  if (letters < 80) return " no message at " + std::to_string(item.x) + "," + std::to_string(item.y);
  return "";
}

TEST_F(DemoLivePage, WithTheRecorderGoneEachWindowTellsItCannotConnect) {
  ASSERT_NO_FATAL_FAILURE(openLivePage());
  rec.sim.stop();
  rec.web.reset();
  EXPECT_EQ(shootUntil("gone.png",
                       [](const ui::Image& s) {
                         std::string out;
                         for (const Area& item : kItems) out += coverMessage(s, item);
                         return out;
                       }),
            "")
      << appLog();
}

TEST_F(DemoLivePage, ASnapshotFlashesTheSelectedWindowWhite) {
  ASSERT_NO_FATAL_FAILURE(openLivePage());
  // The flash lasts 0.3 s, too short for screenshots taken one by one: the
  // first window is filmed at 25 pictures a second around the tap, until a
  // white picture or ten seconds of film after the tap (a loaded app can
  // take a while to answer it).
  const Area a = pictureOf(kItems[0]);
  const std::string frames = home.file("film");
  ASSERT_TRUE(std::filesystem::create_directories(frames));
  pelora::testing::Process film({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "25",
                                 "-video_size", std::to_string(a.w) + "x" + std::to_string(a.h), "-i",
                                 xvfb->display() + "+" + std::to_string(a.x) + "," + std::to_string(a.y), "-t", "600",
                                 frames + "/f%05d.png"},
                                home.file("film.log"));
  const auto frame = [&](int k) {
    // An int's widest value and the name around it, so no name is cut.
    char name[32];
    std::snprintf(name, sizeof name, "/f%05d.png", k);
    return frames + name;
  };
  ASSERT_TRUE(pelora::testing::wait_until([&] { return std::filesystem::exists(frame(4)); },
                                          pelora::testing::scaled(std::chrono::seconds(20))))
      << pelora::testing::read_file(home.file("film.log"));
  double before = 0, brightest = 0;
  int next = 1;  // the next picture to judge; one is whole once the one after it exists
  const auto judgeWritten = [&] {
    for (; std::filesystem::exists(frame(next + 1)); ++next) {
      const ui::Image img = ui::Image::from_file(frame(next));
      if (img.empty()) continue;
      const double b = grey(img, {0, 0, a.w, a.h}).mean;
      if (next <= 3) before = std::max(before, b);
      brightest = std::max(brightest, b);
    }
  };
  judgeWritten();
  const int atTap = next;
  click(32, kToolBarY);
  pelora::testing::wait_until(
      [&] {
        judgeWritten();
        return brightest > 225 || next > atTap + 250 || !film.running();
      },
      pelora::testing::scaled(std::chrono::seconds(120)), std::chrono::milliseconds(100));
  film.terminate();
  EXPECT_LT(before, 200) << "the picture before the tap is not a picture";
  EXPECT_GT(brightest, 225) << "no white flash over the window (brightest " << brightest << ", " << next - atTap
                            << " pictures after the tap)";
}

// The channel names of a favourites group, by window position, as the app
// stored them.
std::string storedChannelNames(const std::string& database, const std::string& group) {
  std::string out;
  pelora::testing::run({"sqlite3", database,
                        "SELECT c.channelName FROM ZTFavoritesChannel c JOIN ZTFavorites f ON c.fid = f.rowid "
                        "WHERE f.favoritesName = '" + group + "' ORDER BY c.cellIndex"},
                       &out);
  return out;
}

// Rows of the rim's grey beneath the lowest dark pixel of an unselected
// window's name line. The line ends one point above the item's bottom
// edge, so a name cut at the line's bottom leaves only that one row.
int rimRowsUnderName(const ui::Image& s, const Area& item) {
  const int x0 = item.x + 3, x1 = item.x + item.w - 36;  // left of the two marks
  int lastInk = -1, lastRim = -1;
  for (int y = item.y + item.h - 26; y <= item.y + item.h + 2; ++y) {
    bool ink = false;
    for (int x = x0; x < x1 && !ink; ++x) {
      const ui::Color c = s.pixel(x, y);
      ink = (c.r + c.g + c.b) * 255 / 3 < 110;
    }
    if (ink) lastInk = y;
    if (countNear(s, {x0, y, x1 - x0, 1}, 0xbc, 0xbc, 0xbc) > (x1 - x0) * 3 / 4) lastRim = y;
  }
  return lastRim - lastInk;
}

TEST_F(DemoLivePage, TheWindowsAndAFavouriteTheyMakeTakeTheNamesTheRecorderReports) {
  if (!pelora::testing::have_program("sqlite3")) GTEST_SKIP() << "sqlite3 missing";
  ASSERT_NO_FATAL_FAILURE(openLivePage());
  // Each name is drawn whole: "Lobby(Smooth)" keeps the tails of its y and
  // brackets above the rim.
  const ui::Image grid = shot("names.png");
  for (int i = 1; i < 4; ++i)
    EXPECT_GE(rimRowsUnderName(grid, kItems[i]), 2) << "the name line of window " << i << " is cut at its bottom";
  // Collect: the name panel, a name typed into its field, OK.
  click(288, kLayoutRowY);
  click(160, 258);
  EXPECT_EQ(pelora::testing::run({"xdotool", "type", "--delay", "60", "Yard"}), 0);
  click(225, 320);  // OK, under the name field
  const std::string database = home.file("data") + "/pelora/Documents/db/pelora.db";
  std::string names;
  pelora::testing::wait_until(
      [&] {
        names = storedChannelNames(database, "Yard");
        return !names.empty();
      },
      pelora::testing::scaled(std::chrono::seconds(30)), std::chrono::milliseconds(250));
  EXPECT_EQ(names, "Gate\nLobby\nParking\nStairs\n") << appLog();
}

// The stream menu in place of the layout row: with three types their titles
// in thirds of 10/32 of the width from the left ("清晰", "均衡", "流畅"),
// the marked one's title in the app's blue.
constexpr Area kStreamTitles[] = {{10, 440, 80, 46}, {110, 440, 80, 46}, {210, 440, 80, 46}};
int markedStream(const ui::Image& s) {
  int marked = 0;
  for (int t = 0; t < 3; ++t)
    if (countNear(s, kStreamTitles[t], 0x4a, 0x96, 0xe5) > 15) marked = marked ? -1 : t + 1;
  return marked;
}

TEST_F(DemoLivePage, TheStreamMenuMarksTheTypeTheWindowPlays) {
  ASSERT_NO_FATAL_FAILURE(openLivePage());
  // The demo device's windows start on the fluent stream.
  click(224, kToolBarY);
  EXPECT_EQ(shootUntil("fluent.png",
                       [](const ui::Image& s) {
                         const int m = markedStream(s);
                         return m == 3 ? std::string() : "marked " + std::to_string(m);
                       }),
            "")
      << appLog();
  // Balanced: the window restarts on it and the menu marks it.
  click(150, kLayoutRowY);
  EXPECT_EQ(shootUntil("balanced.png",
                       [](const ui::Image& s) {
                         const int m = markedStream(s);
                         return m == 2 && grey(s, pictureOf(kItems[0])).spread > 20 ? std::string()
                                                                                     : "marked " + std::to_string(m);
                       }),
            "")
      << appLog();
}

}  // namespace
}  // namespace pelora::app::demotest
