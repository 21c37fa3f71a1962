// The local files: scanning a "Save" of 2,000 files beside
// `find Save -printf '%T@ %s %p\n' | sort -r`; the first visit of the files
// page over 60 files (thumbnails made: 30 720p snapshots, 30 two-second 720p
// recordings) and the second visit (thumbnails read back) beside
// `ffmpeg -frames:v 1` plus `convert -resize` making the same 60 thumbnails.
// Figures in milliseconds (medians for the scan).
//
//   app_files_bench [scan runs, default 5]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "bench/testing/usage.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts a copy and takes the element at size / 2, the upper middle for an even count: 4 runs give
// the third smallest. The vector is never empty, since runs is at least 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// True only when the shell command exits with status 0.
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[runs, default 5]",
                             "Scanning a \"Save\" of 2,000 files beside find | sort, and the files page's visits "
                             "beside ffmpeg and convert making the same thumbnails.");
  using namespace pelora;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char dir[] = "/tmp/pelora_files_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string root = dir;

  // ---- scan of 2,000 files
  platform::set_paths_root(root + "/scan");
  // The save folder is looked up after the paths root is set, so it lies under root/scan.
  const std::string save = app::ZTFilesManagerModel::saveFolder();
  fs::create_directories(save);
  for (int i = 0; i < 2000; ++i) {
    char name[64];
    // For example, i = 125 gives "/2016-03-05 10-02-05-125.mp4": the minute is 125 / 60 % 60 = 2,
    // the second is 125 % 60 = 5, and odd i makes a recording. The three-digit counter keeps all
    // 2,000 names apart.
    std::snprintf(name, sizeof name, "/2016-03-05 10-%02d-%02d-%03d.%s", i / 60 % 60, i % 60, i, i % 2 ? "mp4" : "jpg");
    std::ofstream(save + name) << "x";
  }
  std::vector<double> ours, theirs;
  size_t listed = 0;
  for (int r = 0; r < runs; ++r) {
    // A fresh model is built on each run, so no listing is reused between runs.
    ours.push_back(ms([&] { listed = app::ZTFilesManagerModel().fileList().size(); }));
    theirs.push_back(ms([&] { sh("find '" + save + "' -printf '%T@ %s %p\\n' | sort -r > /dev/null"); }));
  }
  std::printf("scan of %zu files:        model %8.1f ms   find | sort -r %8.1f ms\n", listed, median(ours),
              median(theirs));

  // ---- the page over 60 files, first and second visit
  platform::set_paths_root(root + "/page");
  const std::string pageSave = app::ZTFilesManagerModel::saveFolder(), thumbs = app::ZTFilesManagerModel::thumbFolder();
  fs::create_directories(pageSave);
  fs::create_directories(thumbs);
  const std::string media = root + "/media";
  fs::create_directories(media);
  // One 1280×720 still and one two-second 25 fps H.264 clip, with a keyframe every 25 frames, are
  // made once and then copied; the run ends if either ffmpeg call fails.
  if (!sh("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1280x720 -frames:v 1 -q:v 2 " + media + "/s.jpg") ||
      !sh("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1280x720:r=25 -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p " +
          media + "/r.mp4"))
    return 1;
  std::vector<std::string> files;
  for (int i = 0; i < 60; ++i) {
    char name[64];
    // The names differ only in the seconds field, 00 to 59, and odd i are recordings.
    std::snprintf(name, sizeof name, "2016-03-05 10-11-%02d-000.%s", i, i % 2 ? "mp4" : "jpg");
    fs::copy_file(media + (i % 2 ? "/r.mp4" : "/s.jpg"), pageSave + "/" + name);
    files.push_back(name);
  }
  // A screen tall enough that every cell shows (and makes its thumbnail).
  ui::Screen::configure({320, 2400}, 1);
  ui::Driver driver;
  app::registerFilesScenes();
  app::registerShellScenes();
  auto window = std::make_shared<ui::Window>();
  // Each visit builds a new navigation stack from its identifier and installs it as the window's
  // root; only the polling loop is timed.
  auto visit = [&] {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(
        app::ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("FilesManagerNavigationController"));
    ui::set_root_view_controller(*window, nav);
    window->make_key_and_visible();
    auto* page = dynamic_cast<app::ZTFilesManagerViewController*>(nav->view_controllers().front().get());
    return ms([&] {
      // Steps the driver until the page has loaded and all 60 visible cells show a non-empty
      // image, looping as long as that takes.
      for (;;) {
        driver.advance(2);
        if (!page->loaded()) continue;
        const auto cells = page->timeColloectionView->visible_cells();
        size_t shown = 0;
        for (auto* c : cells)
          if (!static_cast<app::ZTFileMangerCollectionViewCell*>(c)->pictureImageView->image().empty()) ++shown;
        if (cells.size() == 60 && shown == 60) return;
      }
    });
  };
  const double first = visit();
  size_t made = 0;
  // Counts the regular files the first visit left in the thumbnail folder.
  for (const auto& e : fs::directory_iterator(thumbs)) made += e.is_regular_file();
  const double second = visit();
  const std::string out = root + "/theirs";
  fs::create_directories(out);
  const double tools = ms([&] {
    for (size_t i = 0; i < files.size(); ++i) {
      // The source path is quoted because the file names contain spaces.
      const std::string src = "'" + pageSave + "/" + files[i] + "'", dst = out + "/" + std::to_string(i) + ".jpg";
      // Odd i are recordings: ffmpeg takes the first frame into a shared frame.jpg, then convert
      // fits it into 300×300. Stills go straight to convert.
      if (i % 2)
        sh("ffmpeg -loglevel error -y -i " + src + " -frames:v 1 -q:v 2 " + out + "/frame.jpg && convert " + out +
           "/frame.jpg -resize 300x300 " + dst);
      else
        sh("convert " + src + " -resize 300x300 " + dst);
    }
  });
  std::printf("files page, 60 files:    first visit %8.1f ms (%zu thumbnails made)   second visit %8.1f ms\n", first,
              made, second);
  std::printf("ffmpeg -frames:v 1 + convert -resize, same 60 files: %8.1f ms\n", tools);
  std::fflush(stdout);
  // The page is detached from the window before its files are removed.
  ui::set_root_view_controller(*window, nullptr);
  fs::remove_all(root);
  return 0;
}
