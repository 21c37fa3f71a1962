// One redraw of the playback time line with a day of 450 recordings, at 375
// and 1920 points wide, into an image of the view's size:
//   BM_TimeLine/<width>/0  the ZTTimeLineView's drawing through the UI layer's painter,
//   BM_TimeLine/<width>/1  plain QPainter calls drawing the same lines, labels and rectangles.
// The counter "cpu_at_16Hz_%" is the share of one core that 16 redraws a
// second (the screen's time-line steps at 16X) would take.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <ctime>
#include <cmath>
#include <cstdio>

#include "app/playback/timeline/zt_time_line_view.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace {

using pelora::app::ZTTimeLineView;
namespace ui = pelora::ui;

constexpr int kRecordings = 450;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
constexpr double kHeight = 63;

// A day of recordings of 2 minutes each, evenly spread, as (start, width)
// pairs measured from the anchor midnight at scale 60.
std::vector<double> dayOfRecordings(double interval) {
  const double k = interval / 3600;  // points per second
  std::vector<double> list;
  for (int i = 0; i < kRecordings; ++i) {
    const double start = i * 86400.0 / kRecordings;
    list.push_back(-start * k);
    list.push_back(120 * k);
  }
  return list;
}

void BM_TimeLine(benchmark::State& state) {
  const double width = static_cast<double>(state.range(0));
  const bool plain = state.range(1) == 1;
  static const bool app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::Application::ensure_headless();
    return true;
  }();
  (void)app;
  ui::Screen::configure({width, 568}, 1);
  ZTTimeLineView view(ui::Rect(0, 0, width, kHeight));
  view.setHalfHourWidth(width * 0.125);
  view.setGradutionState(60);
  // Noon of the anchor day under the reference line.
  const double interval = view.halfHourWidth();
  view.setXOffset(-12 * interval);
  view.videoRecordList() = dayOfRecordings(interval);
  QImage image(static_cast<int>(width), static_cast<int>(kHeight), QImage::Format_ARGB32_Premultiplied);
  const QFont font = ui::qt::font(view.font());
  const double began = threadCpuSeconds();
  for (auto _ : state) {
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (!plain) {
      ui::qt::QtPainter painter(p);
      view.drawRect(painter, ui::Rect(0, 0, width, kHeight));
    } else {
      const QColor ink(34, 34, 34), fill(74, 150, 229);
      p.setPen(QPen(ink, 1));
      p.setFont(font);
      p.drawLine(QPointF(0, 2), QPointF(width, 2));
      const double origin = 4 * interval + view.xOffset();
      for (long n = static_cast<long>(std::ceil(-origin / interval)); origin + n * interval <= width; ++n) {
        const double x = origin + n * interval;
        if (n % 2 != 0) {
          p.drawLine(QPointF(x, 2), QPointF(x, 7));
          continue;
        }
        p.drawLine(QPointF(x, 2), QPointF(x, 12));
        const long m = ((n * 60) % 1440 + 1440) % 1440;
        char text[16];
        std::snprintf(text, sizeof text, "%ld:00", m / 60);
        p.drawText(QPointF(x + 3, 6 + p.fontMetrics().ascent()), QString::fromLatin1(text));
      }
      const double top = view.barTop();
      const auto& list = view.videoRecordList();
      for (size_t i = 0; i + 1 < list.size(); i += 2)
        p.fillRect(QRectF(origin - list[i], top, list[i + 1], 30), fill);
    }
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  const double seconds = threadCpuSeconds() - began;
  state.counters["cpu_at_16Hz_%"] = seconds / static_cast<double>(state.iterations()) * 16 * 100;
}
BENCHMARK(BM_TimeLine)->ArgsProduct({{375, 1920}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
