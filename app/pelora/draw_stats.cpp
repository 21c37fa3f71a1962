#include "app/pelora/draw_stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/live/render/yuv_gl_view.h"
#include "platform/media/gl/gl_surface.h"
#include "platform/runtime/loop/timer.h"
#include "platform/ui/view/window.h"

namespace pelora::app {

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The GL surfaces shown: not hidden or transparent themselves or under a
// hidden ancestor, and inside the window's area (a paged grid keeps the
// pages beside the shown one out of it).
void collect(ui::View& v, const ui::Rect& area, std::vector<const media::GlSurfaceView*>& out) {
  if (v.hidden() || v.alpha() <= 0) return;
  if (auto* gl = dynamic_cast<const media::GlSurfaceView*>(&v)) {
    if (v.convert_rect_to(v.bounds(), nullptr).intersects(area)) out.push_back(gl);
  }
  for (const auto& s : v.subviews()) collect(*s, area, out);
}

// Frames given to the surface so far when it is a video view; -1 for other
// surfaces, whose every draw counts.
long framesGiven(const media::GlSurfaceView& gl) {
  const auto* video = dynamic_cast<const YuvGlView*>(&gl);
  return video ? video->framesUploaded() : -1;
}

}  // namespace

DrawStats::DrawStats(ui::Window& window, double period_s) : window_(window), period_(period_s) {
  start_ = periodStart_ = now();
  looker_ = platform::Timer::schedule(0.05, true, [this](platform::Timer&) { look(); });
  reporter_ = platform::Timer::schedule(period_, true, [this](platform::Timer&) { report(); });
}

DrawStats::~DrawStats() {
  looker_->invalidate();
  reporter_->invalidate();
}

void DrawStats::look() {
  std::vector<const media::GlSurfaceView*> shown;
  if (ui::View* root = window_.root_view()) {
    const ui::Rect area(0, 0, window_.frame().width(), window_.frame().height());
    collect(*root, area, shown);
  }
  const double t = now();
  for (auto& [key, track] : tracks_) track.seen = false;
  for (const media::GlSurfaceView* gl : shown) {
    Track& track = tracks_[gl];
    const auto self = std::const_pointer_cast<ui::View>(gl->shared_from_this());
    // A new view at a released one's address starts afresh.
    const long surfaceDraws = gl->draws(), given = framesGiven(*gl);
    if (track.view.lock() != self) {
      track = Track{};
      track.view = self;
      track.surfaceDraws = surfaceDraws;
      track.uploads = given;
      track.lastPicture = track.firstSeen = t;
    }
    // New pictures since the last look: draws of a video view count while
    // it has been given frames it has not shown yet (one draw shows the
    // newest of them); repaints of what it already showed do not.
    long pictures = surfaceDraws - track.surfaceDraws;
    if (given >= 0) {
      pictures = given > track.uploads ? std::min(pictures, given - track.uploads) : 0;
      if (pictures > 0) track.uploads = given;
    }
    track.surfaceDraws = surfaceDraws;
    if (pictures > 0) {
      if (track.drew) track.longestGap = std::max(track.longestGap, t - track.lastPicture);
      track.drew = true;
      track.lastPicture = t;
      track.draws += pictures;
    }
    track.seen = true;
  }
  // Windows no longer shown are forgotten.
  for (auto it = tracks_.begin(); it != tracks_.end();) it = it->second.seen ? std::next(it) : tracks_.erase(it);
}

void DrawStats::report() {
  look();
  const double t = now();
  struct Row {
    double y, x, rate, gapMs;
  };
  std::vector<Row> rows;
  for (auto& [key, track] : tracks_) {
    const auto view = track.view.lock();
    if (!view) continue;
    const ui::Rect r = view->convert_rect_to(view->bounds(), nullptr);
    const double since = std::max(periodStart_, track.firstSeen);
    const double span = t - since;
    const double gap = track.drew ? std::max(track.longestGap, t - track.lastPicture) : -0.001;
    rows.push_back({r.y(), r.x(), span > 0 ? static_cast<double>(track.draws - track.periodDraws) / span : 0,
                    gap * 1000});
    track.periodDraws = track.draws;
    track.longestGap = 0;
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::string line = "draws " + std::to_string(static_cast<long>(t - start_)) + " " + std::to_string(rows.size());
  char cell[48];
  for (const Row& r : rows) {
    std::snprintf(cell, sizeof cell, " %.1f/%.0f", r.rate, r.gapMs);
    line += cell;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  periodStart_ = t;
}

}  // namespace pelora::app
