// Figures side by side, one line each: ours, the reference, the ratio.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/foundation/helpers/klor_helpers.h"
#include "app/live/media/vexo_jpeg.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/media/zt_mp4.h"
#include "app/live/model/testing/zt_no_device_directory.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/render/open_gl_view20.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"
#include "player/mp4/mp4_test_media.h"
#include "bench/testing/usage.h"

using namespace pelora;
using namespace pelora::app;
namespace fs = std::filesystem;

namespace {

// Averages wall time over `runs` calls of `work` on the steady clock, in milliseconds; for
// example, 500 calls taking 250 ms in all give 0.5 ms.
double msPer(int runs, const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / runs;
}

// The last column is ours divided by theirs, so 2 ms against 1 ms prints x2.00; a reference of
// zero or less prints x0.00 rather than dividing by it.
void line(const char* what, double ours, const char* ref, double theirs) {
  std::printf("%-44s %9.3f ms   %-28s %9.3f ms   x%.2f\n", what, ours, ref, theirs, theirs > 0 ? ours / theirs : 0);
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "(no options)",
                             "The live windows' picture copy, GL draw, JPEG snapshot and MP4 recording, each beside "
                             "its reference (memcpy, cjpeg, ffmpeg -c copy).");
  static media::testing::Xvfb xvfb;  // before Qt starts
  pelora::testing::TempDir root;
  platform::set_paths_root(root.path());
  fs::create_directories(KLORFileUtil::documentsPath() + "/Save");
  const int w = 1280, h = 720;
  // One 4:2:0 picture: 1280*720 = 921600 luma bytes plus two quarter-size chroma planes, 1382400
  // bytes in all.
  std::vector<uint8_t> frame(size_t(w) * h * 3 / 2);
  // Every byte mixes its index with the index's higher bits, so the picture is not one flat value.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i * 7) ^ (i >> 9));

  // The callback's copy into a window.
  ZTLiveModel::setDeviceDirectory(std::make_shared<livetest::NoDeviceDirectory>());
  auto model = ZTLiveModel::initWithScreenModel(4);
  auto c = std::make_shared<ZTChannelInfoBean>();
  c->setDeviceId("absent");
  model->addLiveCellListWithChannelInfoList({c});
  // Handle 7 is the first argument the callback calls below pass, set on the channel after it has
  // been added to the model.
  c->previewInfoBean()->streamHandle = 7;
  XP_PICTURE_DATA_S pic{};
  pic.apucData[0] = frame.data();
  // U starts right after luma at w*h (921600), and V a quarter-plane later at w*h*5/4 (1152000);
  // each chroma row is w/2 = 640 bytes.
  pic.apucData[1] = frame.data() + w * h;
  pic.apucData[2] = frame.data() + w * h * 5 / 4;
  pic.aulLineSize[0] = w;
  pic.aulLineSize[1] = pic.aulLineSize[2] = w / 2;
  pic.ulWidth = w;
  pic.ulHeight = h;
  // One call before timing, so work done only on the first picture stays out of the 500-call
  // average.
  liveDecodeVideoCallBack(7, &pic, 0, 0);
  std::vector<uint8_t> dst(frame.size());
  const double cb = msPer(500, [&] { liveDecodeVideoCallBack(7, &pic, 0, 0); });
  const double mc = msPer(500, [&] { std::memcpy(dst.data(), frame.data(), frame.size()); });
  line("720p picture: callback copy", cb, "memcpy of the same bytes", mc);

  // Upload and draw (read back to be sure the draw happened).
  if (xvfb.ok()) {
    ui::Application::ensure_headless();
    auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 640, 360});
    window->set_root_view(std::make_shared<ui::View>());
    window->make_key_and_visible();
    auto view = std::make_shared<OpenGLView20>(ui::Rect{0, 0, 640, 360});
    window->root_view()->add_subview(view);
    (void)view->read_pixels();
    view->displayYUV420pData(frame.data(), w, h);
    const double draw = msPer(100, [&] {
      view->displayYUV420pData(frame.data(), w, h);
      (void)view->read_pixels();
    });
    // The read-back alone is the baseline: the draw column minus this one leaves the upload and
    // draw.
    const double readOnly = msPer(100, [&] { (void)view->read_pixels(); });
    line("720p upload + draw + read-back (Mesa)", draw, "draw + read-back alone", readOnly);
  }

  // A snapshot against cjpeg at quality 100 (from a PPM of the same size).
  const std::string jpg = root.file("s.jpg");
  // Each of the 20 runs writes over the same s.jpg.
  const double snap = msPer(20, [&] { vexo_write_JPEG_file(jpg.c_str(), frame.data(), 100, w, h); });
  {
    FILE* f = std::fopen(root.file("s.ppm").c_str(), "wb");
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // The RGB buffer (w*h*3 bytes) cycles through the YUV frame's bytes by index modulo its size,
    // so the PPM has the snapshot's dimensions, not its picture.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = frame[i % frame.size()];
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
  }
  const std::string cj = "cjpeg -quality 100 -outfile " + root.file("c.jpg") + " " + root.file("s.ppm");
  // The reference time includes starting sh and cjpeg for each of the 20 runs.
  const double cjpeg = msPer(20, [&] { pelora::testing::run({"sh", "-c", cj}); });
  line("720p snapshot: vexo_write_JPEG_file q100", snap, "cjpeg -quality 100 (process)", cjpeg);

  // 60 s of 720p H.264 at 25 fps into a recording.
  auto es = mp4test::make_es(root.path(), false, 1500, 25, 50, "1280x720");
  auto units = mp4test::split_access_units(es, false);
  mp4test::write_file(root.file("es.h264"), es);
  const double rec = msPer(3, [&] {
    ZTMp4 mp4;
    mp4.openMP4File(root.file("r.mp4"), w, h, 25);
    // Timestamps step by 3600 per access unit, 90000 per second at 25 fps; the 2 and each unit's
    // key flag go to writeMP4Data as they stand.
    for (size_t i = 0; i < units.size(); ++i)
      mp4.writeMP4Data(units[i].bytes.data(), uint32_t(units[i].bytes.size()), 2, units[i].key, int64_t(i) * 3600);
    mp4.closeMP4File();
  });
  const std::string ff = "ffmpeg -v error -y -r 25 -i " + root.file("es.h264") + " -c copy " + root.file("f.mp4");
  // Three runs of ffmpeg's copy into f.mp4 from the same elementary stream file, process start
  // included.
  const double copy = msPer(3, [&] { pelora::testing::run({"sh", "-c", ff}); });
  std::printf("(%zu frames, %zu bytes)\n", units.size(), es.size());
  line("60 s 720p recording: ZTMp4", rec, "ffmpeg -c copy (process)", copy);
  model.reset();
  return 0;
}
