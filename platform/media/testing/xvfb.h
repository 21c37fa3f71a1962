// A private X server for tests that need real OpenGL: Xvfb on a display
// number it picks itself, with Mesa's software rasteriser. Must be started
// before the Qt application object exists. Keep it for the life of the
// process (Qt's connection to it is never closed); it ends with the process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/ui/view/image.h"

namespace pelora::media::testing {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // The process's one server: started at the first call, which must come
  // before the Qt application object exists, and never stopped (Qt's
  // connection to it is never closed).
  static Xvfb& shared();
  // Whether the server runs; DISPLAY and the Qt platform then point at it.
  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }

  // Photographs the whole screen into `path` (ImageMagick's import) until
  // `missing` finds nothing wrong in the picture, as X may still show an
  // earlier frame; `settle` runs before each shot. Answers what `missing`
  // found last: empty when everything was shown, within 30 s (scaled).
  // A test that runs the app on its own thread passes `meanwhile` (a short
  // turn of the app's event loop), run over and over while each shot is
  // taken: a shot takes a second or more on a loaded machine, and an app
  // held still that long shows a change only a sliver at a time.
  std::string photograph_until(const std::string& path, const std::function<void()>& settle,
                               const std::function<std::string(const ui::Image&)>& missing,
                               const std::function<void()>& meanwhile = {}) const;

 private:
  // One shot of the screen into `path`; true when it was written.
  bool shoot(const std::string& path, const std::function<void()>& meanwhile) const;

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace pelora::media::testing
