// The share QR code's picture as the sharing page makes it (encode, draw at
// 300 x 300, PNG, atomic write) beside "qrencode -l L -8 -s 10 -o" writing
// the same text, and the in-process steps without its start-up.
// Figures: milliseconds per picture and bytes.
//
//   app_share_qr_bench [runs, default 50]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/account/share/qr_code_generator.h"
#include "platform/media/image/image_io.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/ui/view/application.h"
#include "bench/testing/usage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs f once and returns the elapsed steady-clock time in milliseconds, so each step is summed
// separately.
double ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[runs, default 50]",
                             "The share QR code's picture as the sharing page makes it, beside qrencode writing the "
                             "same text (milliseconds per picture, bytes).");
  // A run count that is zero, negative or not a number becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  pelora::ui::Application::ensure_headless();
  char dir[] = "/tmp/pelora_share_qr_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string text = R"({"type":"share","qrid":"AB12CD34"})";
  // Both programs write into the same temporary directory, which is removed at the end.
  const std::string ours = std::string(dir) + "/AB12CD34.png", theirs = std::string(dir) + "/qrencode.png";

  double drawMs = 0, pngMs = 0, writeMs = 0;
  // Every run repeats all three steps, so any first-run costs are part of the averages.
  for (int i = 0; i < runs; ++i) {
    pelora::ui::Image img;
    std::vector<uint8_t> png;
    drawMs += ms([&] { img = pelora::app::QRCodeGenerator::qrImageForString(text, 300, 0, 0, pelora::ui::Color::black()); });
    pngMs += ms([&] { png = pelora::media::encode_png(img); });
    // The byte copy into a std::string is inside the timed write.
    writeMs += ms([&] { pelora::platform::atomic_write_file(ours, std::string(png.begin(), png.end())); });
  }
  // The text goes to the shell inside single quotes; it contains none itself.
  const std::string command = "qrencode -l L -8 -s 10 -o " + theirs + " '" + text + "'";
  double theirsMs = 0;
  // The exit status is ignored. Each run includes the shell and qrencode's process start.
  for (int i = 0; i < runs; ++i) theirsMs += ms([&] { (void)std::system(command.c_str()); });

  std::printf("share QR text of %zu bytes, %d runs\n", text.size(), runs);
  std::printf("encode + draw 300x300:   %8.3f ms\n", drawMs / runs);
  std::printf("PNG encode:              %8.3f ms\n", pngMs / runs);
  std::printf("atomic write:            %8.3f ms\n", writeMs / runs);
  // The byte figure is the size of the file left by the last run of each program.
  std::printf("page total:              %8.3f ms  %8ju bytes (RGBA)\n", (drawMs + pngMs + writeMs) / runs,
              static_cast<uintmax_t>(std::filesystem::file_size(ours)));
  std::printf("qrencode -s 10 -o:       %8.3f ms  %8ju bytes (process start + encode + PNG + write)\n", theirsMs / runs,
              static_cast<uintmax_t>(std::filesystem::file_size(theirs)));
  std::fflush(stdout);  // before a sanitizer's exit report
  std::filesystem::remove_all(dir);
  return 0;
}
