// Linked into every test and benchmark program: before any test runs, the
// program gets a home of its own under the temporary folder, so nothing a
// test does (the app's data, caches, settings, the pictures folder) reaches
// the user's own folders, and parallel test programs never share them.
// Caches that are slow to build and safe to share (GStreamer's plug-in
// registry, Mesa's shader cache) stay shared in the build tree.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/sanitizers.h"

namespace {

class PrivateHome {
 public:
  PrivateHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelora-home-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return;
    path_ = tmpl;
    owner_ = ::getpid();
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* sub : {"data", "config", "cache", "Pictures"}) fs::create_directories(path_ + "/" + sub, ec);
    ::setenv("HOME", path_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path_ + "/cache").c_str(), 1);
    const std::string shared = PELORA_BINARY_DIR_PATH "/test-caches";
    fs::create_directories(shared, ec);
    ::setenv("GST_REGISTRY", (shared + "/gstreamer-registry.bin").c_str(), 0);
    ::setenv("MESA_SHADER_CACHE_DIR", (shared + "/mesa").c_str(), 0);
  }
  ~PrivateHome() {
    // A forked child that ends through exit() must not take the parent's home.
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_;
  pid_t owner_ = 0;
};

// Before any other static object of the program, so none of them can learn
// the user's own folders first.
const PrivateHome g_home __attribute__((init_priority(101)));

}  // namespace

#ifdef PELORA_BUILT_WITH_ASAN
// One leak-check rule for every test and benchmark program: fontconfig keeps
// its configuration, and on a display Qt's session-bus connection a buffer of
// libdbus, for the life of the process; the leak checker would report them at
// the exit of every program that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif
