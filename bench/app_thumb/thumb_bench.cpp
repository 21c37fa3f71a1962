// The thumbnail of a 4000 x 3000 snapshot (ffmpeg's mandelbrot source, JPEG)
// through writeThumbToPath beside ffmpeg scaling the same file to the same
// size at its best JPEG quality. Figures: milliseconds and bytes.
//
//   app_thumb_bench [runs, default 5]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/foundation/helpers/klor_thumb.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/image.h"
#include "bench/testing/usage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times one call to f in milliseconds on the steady clock; main sums these over the runs and
// divides by runs when printing.
double ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[runs, default 5]",
                             "The thumbnail of a 4000 x 3000 snapshot beside ffmpeg scaling the same file "
                             "(milliseconds, bytes).");
  // The run count comes from the first argument through atoi, and is 5 when no argument is given.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  pelora::ui::Application::ensure_headless();
  // mkdtemp swaps the trailing XXXXXX for a unique name in place, so dir names the created folder
  // from here on; every file below lives there and remove_all clears it at the end.
  char dir[] = "/tmp/pelora_thumb_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string src = std::string(dir) + "/snap.jpg", ours = std::string(dir) + "/ours.jpg",
                    theirs = std::string(dir) + "/ffmpeg.jpg";
  // The source is made once and both sides read it, so both start from the same bytes.
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i mandelbrot=s=4000x3000 -frames:v 1 -q:v 2 " + src;
  if (std::system(make.c_str()) != 0) return 1;

  double oursMs = 0;
  // Each run decodes the source again inside the timed lambda, so decoding counts toward this
  // side's figure, as its printed label says.
  for (int i = 0; i < runs; ++i)
    oursMs += ms([&] { pelora::app::UIImageKLOR::writeThumbToPath(pelora::ui::Image::from_file(src), ours); });
  // The written thumb's size is read back so ffmpeg scales to exactly the width and height
  // writeThumbToPath chose.
  const pelora::ui::Image thumb = pelora::ui::Image::from_file(ours);
  const int w = thumb.pixel_width(), h = thumb.pixel_height();
  const std::string scale = "ffmpeg -loglevel error -y -i " + src + " -vf scale=" + std::to_string(w) + ":" +
                            std::to_string(h) + " -q:v 1 " + theirs;
  double theirsMs = 0;
  // Each ffmpeg run includes its process start, and its exit status is discarded.
  for (int i = 0; i < runs; ++i) theirsMs += ms([&] { (void)std::system(scale.c_str()); });

  std::printf("source %ju bytes 4000x3000 -> %dx%d\n", static_cast<uintmax_t>(std::filesystem::file_size(src)), w, h);
  std::printf("writeThumbToPath: %8.1f ms  %8ju bytes (decode + encode + scale + encode + write)\n", oursMs / runs,
              static_cast<uintmax_t>(std::filesystem::file_size(ours)));
  std::printf("ffmpeg -vf scale: %8.1f ms  %8ju bytes (process start + decode + scale + encode)\n", theirsMs / runs,
              static_cast<uintmax_t>(std::filesystem::file_size(theirs)));
  std::fflush(stdout);  // before a sanitizer's exit report
  std::filesystem::remove_all(dir);
  return 0;
}
