// What the video windows of the app's window draw, for long runs measured
// from outside (the soak benchmark): every period one line on stdout,
//
//   draws T N R1/G1 R2/G2 ...
//
// T the seconds since the count started, N the video windows shown (GL
// surfaces visible in the window, in reading order), Ri the pictures window
// i drew per second over the period and Gi the longest it went without
// drawing one, in ms (the time since its last picture included; -1 while
// it has drawn none since it showed: a window waiting for its first picture
// is starting, not stalled). A picture is a draw that shows a frame the
// video view was given since its previous picture: a view repaints its
// empty or its old frame whenever it is shown or exposed, and counting those
// would make a window that only waits for its stream look as if it drew and
// then stalled. The windows are looked at twenty times a second, so gaps
// are good to 50 ms.
#pragma once

#include <map>
#include <memory>

#include "platform/ui/view/view.h"

namespace pelora::platform {
class Timer;
}
namespace pelora::ui {
class Window;
}

namespace pelora::app {

class DrawStats {
 public:
  DrawStats(ui::Window& window, double period_s);
  ~DrawStats();
  DrawStats(const DrawStats&) = delete;
  DrawStats& operator=(const DrawStats&) = delete;

 private:
  struct Track {
    std::weak_ptr<ui::View> view;
    long draws = 0;         // pictures, at the last look
    long surfaceDraws = 0;  // the surface's draws, at the last look
    long uploads = 0;       // the frames given to the view, at the last picture
    long periodDraws = 0;   // at the start of the period
    double lastPicture = 0; // when its count last moved (or it showed first)
    double longestGap = 0;  // over the period
    double firstSeen = 0;
    bool seen = false;      // shown at the last look
    bool drew = false;      // has drawn a picture since it showed
  };
  void look();
  void report();

  ui::Window& window_;
  const double period_;
  double start_ = 0, periodStart_ = 0;
  std::map<const ui::View*, Track> tracks_;
  std::shared_ptr<platform::Timer> looker_, reporter_;
};

}  // namespace pelora::app
