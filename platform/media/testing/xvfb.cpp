/*
 * Runs Xvfb as a child with -displayfd, so the server picks a free display number and writes it
 * down a pipe. The constructor reads that number, waiting up to a scaled 60 s, then points DISPLAY
 * and Qt at it. Screenshots come from ImageMagick's import on that display, taken again and again
 * until a caller's check passes.
 */
#include "platform/media/testing/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::media::testing {

Xvfb::Xvfb() {
  int fds[2];
  // Without a pipe, pid_ stays -1 and ok() is false.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    // The server goes with the test process, whichever way that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The write end's descriptor number; pipe() sets no close-on-exec, so it survives execlp.
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only when exec failed; the write end closes with the child, so the parent reads end
    // of file and no number.
    _exit(127);
  }
  // The parent drops its write end, or a server that exits would never give end of file.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts clients. A loaded
  // machine can take a while to start it: the wait is the machine's scaled
  // deadline, not a fixed one, or its tests would be skipped unseen.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + pelora::testing::scaled(std::chrono::seconds(60));
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Stops on timeout or poll error; a failed read, end of file or the newline also ends the
    // number.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // No number leaves display_ empty and ok() false, though the destructor still stops the child.
  if (number.empty()) return;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

Xvfb& Xvfb::shared() {
  // Never deleted, so its destructor never kills the server.
  static auto* server = new Xvfb();
  return *server;
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  waitpid(pid_, &status, 0);
}

bool Xvfb::shoot(const std::string& path, const std::function<void()>& meanwhile) const {
  const std::vector<std::string> import = {"import", "-display", display_, "-window", "root", path};
  // Without meanwhile, the run blocks until import exits.
  if (!meanwhile) return pelora::testing::run(import) == 0;
  pelora::testing::Process shot(import);
  const auto deadline = std::chrono::steady_clock::now() + pelora::testing::scaled(std::chrono::seconds(60));
  while (shot.running() && std::chrono::steady_clock::now() < deadline) meanwhile();
  return shot.wait(std::chrono::milliseconds(0)) == 0;
}

std::string Xvfb::photograph_until(const std::string& path, const std::function<void()>& settle,
                                   const std::function<std::string(const ui::Image&)>& missing,
                                   const std::function<void()>& meanwhile) const {
  // Returned as is when no shot was ever written.
  std::string last = " no screenshot";
  pelora::testing::wait_until(
      [&] {
        if (settle) settle();
        if (!shoot(path, meanwhile)) return false;
        const ui::Image img = ui::Image::from_file(path);
        last = img.empty() ? " unreadable screenshot" : missing(img);
        return last.empty();
      },
      std::chrono::seconds(30), std::chrono::milliseconds(200));
  return last;
}

}  // namespace pelora::media::testing
