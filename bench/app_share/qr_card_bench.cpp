// The share QR code records screen scrolled through 100 codes: every cell
// it makes draws the code's card (render the cell, JPEG at quality 100,
// atomic write). Figures: the card's steps per cell, the scroll frames
// (layout, new cells and their cards on the main thread) and, for the same
// pixels, "cjpeg -quality 100" (process start, encode, write).
//
//   app_share_qr_card_bench [cjpeg runs, default 20]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/account/share/qr_code_generator.h"
#include "app/account/share/zt_device_qr_code_record_view_controller.h"
#include "app/account/share/zt_qr_code_model.h"
#include "app/foundation/database/zt_database.h"
#include "platform/media/image/image_io.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "bench/testing/usage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs f once and returns the elapsed steady-clock time in milliseconds. Each step below sits in
// its own lambda, so every step's time is summed apart from the others.
double ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Nearest-rank percentile. v is taken by value, so sorting leaves the caller's vector alone. The
// +0.5 and the truncation round the index, and std::min keeps it in range. With 15 frames, p =
// 0.95 gives 0.95 × 14 + 0.5 = 13.8, so index 13. p = 1.0 gives the largest value, and an empty
// vector gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The picture as a binary PPM, cjpeg's input.
bool writePpm(const pelora::ui::Image& img, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  // Header: magic, width, height and a maximum sample of 255, followed by raw RGB bytes row by row
  // from the top.
  out << "P6\n" << img.pixel_width() << " " << img.pixel_height() << "\n255\n";
  for (int y = 0; y < img.pixel_height(); ++y)
    for (int x = 0; x < img.pixel_width(); ++x) {
      const pelora::ui::Color c = img.pixel(x, y);
      // Each component is scaled from 0..1 to 0..255 and rounded. Only r, g and b are written, so
      // cjpeg gets three bytes per pixel.
      const char rgb[3] = {static_cast<char>(c.r * 255 + 0.5), static_cast<char>(c.g * 255 + 0.5),
                           static_cast<char>(c.b * 255 + 0.5)};
      out.write(rgb, 3);
    }
  // The stream's state after the last write reports a failure to open or to write.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[cjpeg runs, default 20]",
                             "The share QR code records screen scrolled through 100 codes: the card's steps per cell"
                             " and the scroll frames, beside cjpeg -quality 100.");
  using namespace pelora;
  // A count that is zero, negative or not a number becomes 1 through std::max.
  const int cjpegRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  constexpr int kCodes = 100;
  ui::Application::ensure_headless();
  ui::Screen::configure({320, 568}, 1);
  // mkdtemp replaces the XXXXXX in place, so dir then holds the real directory name.
  char dir[] = "/tmp/pelora_qr_card_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  // The app's paths now resolve under the temporary directory. The folder is created before any QR
  // picture is saved into it.
  platform::set_paths_root(dir);
  std::filesystem::create_directories(app::ZTQRCodeModel::folderPath());
  {
    // This scope closes the database and views before remove_all deletes their files.
    app::ZTDatabase db(std::string(dir) + "/db/bench.db");
    app::ZTQRCodeDao dao(db);
    for (int i = 0; i < kCodes; ++i) {
      char qrid[16], date[32];
      std::snprintf(qrid, sizeof qrid, "QR%06d", i);
      // Each code gets a creation time one second after the previous one, counted from 8:00:00.
      // For example, i = 75 gives hour 8, minute 75 / 60 = 1 and second 15.
      std::snprintf(date, sizeof date, "2026-03-02 %02d:%02d:%02d", 8 + i / 3600, (i / 60) % 60, i % 60);
      const ui::Image png = app::QRCodeGenerator::qrImageForString(
          std::string(R"({"type":"share","qrid":")") + qrid + R"("})", 300);
      // A failed save or insert ends the run with status 1, before the directory is removed.
      if (!png.save_png(app::ZTQRCodeModel::qrImagePathWithQrid(qrid))) return 1;
      app::ZTQRCodeBean b;
      b.qrid = qrid;
      b.serialNumber = std::string("SN-") + qrid;
      b.deviceName = std::string("Camera ") + std::to_string(i);
      b.expirationTime = "2026-04-01 08:00";
      b.fileName = std::string(qrid) + ".png";
      b.creationDate = date;
      if (!dao.insertQRCode(b)) return 1;
    }

    // The card's steps, one cell at a time.
    app::ZTQRCodeModel model(&dao);
    const app::ZTQRCodeBeanList list = model.listByDateOrder();
    const ui::Size size = app::ZTDeviceQRCodeRecordViewController::cellSizeForWidth(320);
    // A single cell is reused for every code, so each set-up goes into a cell that already shows
    // the previous code.
    auto cell = std::make_shared<app::ZTQRCodeCollectionViewCell>();
    cell->set_frame({0, 0, size.width, size.height});
    double setupMs = 0, renderMs = 0, jpegMs = 0, writeMs = 0;
    size_t bytes = 0;
    ui::Image card;
    for (const auto& bean : list) {
      setupMs += ms([&] { cell->setCellWithIsEdit(false, bean); });
      // card keeps the last code's render after the loop; the cjpeg comparison encodes these
      // pixels.
      renderMs += ms([&] { card = cell->cardImage(); });
      std::vector<uint8_t> jpeg;
      jpegMs += ms([&] { jpeg = media::encode_jpeg(card, 1.0); });
      bytes += jpeg.size();
      // A code without a creation date passes an empty string to the path function.
      const std::string path = app::ZTQRCodeModel::filePathWithDateString(bean->creationDate.value_or(""));
      // The copy of the JPEG into a std::string happens inside the timed lambda, so it counts
      // toward the write figure.
      writeMs += ms([&] { platform::atomic_write_file(path, std::string(jpeg.begin(), jpeg.end())); });
    }
    // The cards written by this loop are deleted, so the count after scrolling covers only cards
    // the screen itself made.
    for (const auto& e : std::filesystem::directory_iterator(app::ZTQRCodeModel::folderPath()))
      if (e.path().extension() == ".jpg") std::filesystem::remove(e.path());

    // The screen scrolled from the top to the end, 40 points a frame.
    auto window = std::make_shared<ui::Window>();
    auto page = std::make_shared<app::ZTDeviceQRCodeRecordViewController>();
    page->qrCodes = &dao;
    // This time includes attaching the page to the window and showing it, which lays out and draws
    // the first visible cells.
    double openMs = ms([&] {
      ui::set_root_view_controller(*window, page);
      window->make_key_and_visible();
    });
    ui::CollectionView& grid = *page->collectionView;
    std::vector<double> frames, framesWithCells;
    // Cells visible at opening count as drawn before any scrolling.
    size_t cellsDrawn = grid.index_paths_for_visible_items().size();
    const double end = grid.content_size().height - grid.bounds().height();
    // The bound end + 39 lets the final step overshoot and be clamped to end. With end = 100, the
    // offsets are 40, 80, then 120 clamped to 100. When end is 0 or less, no frame runs.
    for (double y = 40; y <= end + 39; y += 40) {
      auto before = grid.index_paths_for_visible_items();
      const double t = ms([&] { grid.set_content_offset({0, std::min(y, end)}); });
      auto after = grid.index_paths_for_visible_items();
      // Index paths visible after the move but not before are the cells that came into view this
      // frame.
      size_t fresh = 0;
      for (const auto& ip : after)
        if (std::find(before.begin(), before.end(), ip) == before.end()) ++fresh;
      cellsDrawn += fresh;
      frames.push_back(t);
      if (fresh) framesWithCells.push_back(t);
    }
    size_t cards = 0;
    // The bool adds 1 for each .jpg file and 0 for anything else.
    for (const auto& e : std::filesystem::directory_iterator(app::ZTQRCodeModel::folderPath()))
      cards += e.path().extension() == ".jpg";

    // cjpeg on the same pixels.
    const std::string ppm = std::string(dir) + "/card.ppm", out = std::string(dir) + "/cjpeg.jpg";
    if (!writePpm(card, ppm)) return 1;
    const std::string command = "cjpeg -quality 100 -outfile " + out + " " + ppm;
    double cjpegMs = 0;
    // std::system's result is ignored. Each run also pays for the shell and for cjpeg's process
    // start.
    for (int i = 0; i < cjpegRuns; ++i) cjpegMs += ms([&] { (void)std::system(command.c_str()); });

    const double n = static_cast<double>(list.size());
    std::printf("%d codes, cards of %d x %d pixels, %zu cells drawn while scrolling, %zu card files\n", kCodes,
                card.pixel_width(), card.pixel_height(), cellsDrawn, cards);
    std::printf("cell set-up:             %8.3f ms\n", setupMs / n);
    std::printf("render (clip, on white): %8.3f ms\n", renderMs / n);
    // The byte figure is an integer mean, with the remainder dropped.
    std::printf("JPEG quality 100:        %8.3f ms  %8zu bytes\n", jpegMs / n, bytes / list.size());
    std::printf("atomic write:            %8.3f ms\n", writeMs / n);
    std::printf("card per cell:           %8.3f ms\n", (setupMs + renderMs + jpegMs + writeMs) / n);
    std::printf("screen opened:           %8.3f ms (6 cells)\n", openMs);
    // The mean comes from an inline lambda. With no frames it prints 0.
    std::printf("scroll frames:           %zu, mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                frames.size(), frames.empty() ? 0 : [&] { double s = 0; for (double f : frames) s += f; return s / frames.size(); }(),
                percentile(frames, 0.5), percentile(frames, 0.95), percentile(frames, 1.0));
    std::printf("frames with new cells:   %zu, median %.3f ms, max %.3f ms\n", framesWithCells.size(),
                percentile(framesWithCells, 0.5), percentile(framesWithCells, 1.0));
    std::printf("cjpeg -quality 100:      %8.3f ms  %8ju bytes (process start + encode + write)\n",
                cjpegMs / cjpegRuns, static_cast<uintmax_t>(std::filesystem::file_size(out)));
    std::fflush(stdout);  // before a sanitizer's exit report
    // The page is detached and the window hidden while the database it reads from is still open.
    ui::set_root_view_controller(*window, nullptr);
    window->set_hidden(true);
  }
  // This deletes everything the run wrote: the database, the QR PNGs, the PPM and cjpeg's output.
  std::filesystem::remove_all(dir);
  return 0;
}
