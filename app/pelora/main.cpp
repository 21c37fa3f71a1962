// pelora: the app in a window.
//
//   pelora [--seconds N] [--scale S] [--live DEVICE_ID] [--draw-stats S]
//
// The process ignores SIGPIPE (a peer closing a socket must not end the
// app) and quits on SIGTERM or SIGINT as on closing the window. It makes
// the root container as the main storyboard would, runs the application
// delegate's launch sequence, then shows the window; the loop runs until
// the window is closed (or --seconds have passed). After the loop the
// delegate logs the devices out and stops both device libraries.
//
// Where things are added:
//   - a section's scenes: registerAppScenes() (app_scenes.cpp), before the
//     shell fills the scenes nobody registered with stand-ins;
//   - an option: kOptions (its text for --help) and parseOptions(); what it
//     opens after launch: openRequestedPages().
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/account/alarms/zt_alarm_events_manager_view_controller.h"
#include "app/account/lock/zt_lock_pages.h"
#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/account/profile/zt_cloud_account_view_controller.h"
#include "app/account/push/zt_push_setting_view_controller.h"
#include "app/account/settings/zt_help_view_controller.h"
#include "app/account/settings/zt_option_view_controller.h"
#include "app/account/share/zt_share_device_view_controller.h"
#include "app/account/shares/zt_device_share_password_view_controller.h"
#include "app/account/traffic/zt_traffic_statistics_view_controller.h"
#include "app/devices/add/zt_add_device_view_controller.h"
#include "app/devices/favorites/zt_favorites_view_controller.h"
#include "app/live/cameralist/zt_live_camera_list_view_controller.h"
#include "app/devices/alarmout/zt_alarm_out_view_controller.h"
#include "app/devices/edit/zt_modify_device_view_controllers.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/devices/scan/zt_scan_qr_code_view_controller.h"
#include "app/devices/search/zt_auto_search_device_view_controller.h"
#include "app/devices/wifi/zt_wifi_configuration_view_controller.h"
#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/startup/zt_app_delegate.h"
#include "app/live/cell/zt_live_cell_bean.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/page/zt_live_view_controller.h"
#include "app/pelora/app_scenes.h"
#include "app/pelora/draw_stats.h"
#include "app/playback/chooser/zt_recording_camera_list_view_controller.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "app/playback/viewer/zt_picture_view_controller.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "common/clock.h"
#include "common/sanitizers.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/push/push_client.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace {

using namespace pelora;

constexpr const char* kOptions =
    "usage: pelora [--seconds N] [--scale S] [--live DEVICE_ID] [--draw-stats S]\n"
    "  --seconds N  quit after N seconds (0: run until the window is closed)\n"
    "  --scale S    pixels per point of the 320x568-point screen (default 1)\n"
    "  --live ID    open the live page on the channels of the device with this id (\"demo\": the demo device)\n"
    "  --draw-stats S  every S seconds print the pictures each video window drew (\"draws ...\"), and\n"
    "                  when a window's first picture arrives (\"first picture ...\")\n";

struct Options {
  double seconds = 0;
  double scale = 1;
  std::string liveDeviceId;
  double drawStats = 0;
};

// False (with a message) for an argument it does not know.
bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--seconds") && hasValue) {
      o.seconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--scale") && hasValue) {
      o.scale = std::atof(argv[++i]);
      if (o.scale <= 0) o.scale = 1;
    } else if (!std::strcmp(argv[i], "--live") && hasValue) {
      o.liveDeviceId = argv[++i];
    } else if (!std::strcmp(argv[i], "--draw-stats") && hasValue) {
      o.drawStats = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "%s", kOptions);
      return false;
    }
  }
  return true;
}

// "first picture W NAME": a picture reached a window's store first, at the
// wall clock's W seconds (from the epoch, to the ms): set beside screenshots
// it tells how long the window took to show it. NAME is "live I" (the live
// window bound at position I), "playback" or "file" (the local video page).
void printFirstPicture(const app::ZTYUVFrameStore& store) {
  const int64_t ms = pelora::clock().wall_ms();
  std::printf("first picture %lld.%03lld %s\n", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000),
              store.pictureStoreName().c_str());
  std::fflush(stdout);
}

// Set by SIGTERM or SIGINT; the main loop looks at it five times a second.
volatile std::sig_atomic_t g_quitSignal = 0;
extern "C" void onQuitSignal(int) { g_quitSignal = 1; }


// The live page on a device's channels, as the add-device page opens it
// with a new device's on-line channels. A stored device's channels come with
// its login, which the launch sequence started in the background: until they
// are known (a minute at most) it looks again four times a second. Placed
// late, the page has replaced the content the app lock check stood in front
// of, so the check runs again.
void openLivePage(std::weak_ptr<app::ZTRootViewController> weak, std::string id, int triesLeft, bool late) {
  auto root = weak.lock();
  if (!root) return;
  auto channels = app::ZTChannelInfoManger::sharedInstance().channelInfoListByDeviceId(id);
  if (channels.empty()) {
    if (triesLeft > 0) {
      platform::perform_after(0.25, [weak, id, triesLeft] { openLivePage(weak, id, triesLeft - 1, true); });
      return;
    }
    std::fprintf(stderr, "pelora: no channels of device %s\n", id.c_str());
    return;
  }
  root->set_content(app::liveSectionWithChannels(std::move(channels)));
  if (late) root->checkPassword();
}

// Pages an option asks for, opened once the launch sequence ran: they take
// the first section's place before the root's view loads.
void openRequestedPages(const Options& o, const std::shared_ptr<app::ZTRootViewController>& root) {
  if (!o.liveDeviceId.empty()) {
    std::string id = o.liveDeviceId;
    if (id == "demo")
      for (const auto& d : app::ZTDeviceInfoManager::sharedInstance().deviceInfoList())
        if (d->isDemoDevice() && d->deviceId()) id = *d->deviceId();
    openLivePage(root, id, 240, false);
  }
}

}  // namespace

#ifdef PELORA_BUILT_WITH_ASAN
// Builds with the address checker: the X platform's start-up keeps D-Bus's
// and fontconfig's configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
  // Picture buffers of many MiB come and go with every page and stream (a
  // live window's planes, the playback screen's picture, the decoders'
  // frames). The C library maps blocks that large by themselves and gives
  // them back when freed, but after the first is freed it raises that bound
  // to the freed size, and from then on such buffers are cut from its heaps,
  // where freed ones stay resident and the next ones, interleaved with small
  // blocks, no longer fit: the process grew by about a picture buffer per
  // page shown. A fixed bound keeps them mapped apart, for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  std::signal(SIGPIPE, SIG_IGN);
  // A session that ends (or ^C) closes the app as its window does: the
  // devices are logged out and their streams stopped, not left to time out.
  std::signal(SIGTERM, onQuitSignal);
  std::signal(SIGINT, onQuitSignal);
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;
  if (options.drawStats > 0) app::ZTYUVFrameStore::setFirstPictureObserver(printFirstPicture);

  ui::Application qt(argc, argv);
  ui::Screen::configure(ui::Size{320, 568}, options.scale);
  media::serve_icon_images();
  app::registerAppScenes();
  // The device libraries' pictures, frames and sound reach the live windows.
  app::installLiveMediaCallBacks();
  app::ZTNetworkTrafficDao::setDefaultNetworkProbe([] { return app::KLORNetworkUtil::currentNetworkStatus(); });
  // Remote notifications from `pelora-push` reach the app here.
  platform::PushClient::shared().listen();

  app::ZTAppDelegate delegate;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<platform::Timer> stop, quitSignal;
  std::unique_ptr<app::DrawStats> drawStats;
  int rc = 0;
  {
    platform::Application application(&delegate);
    platform::main_queue_async([&] {
      // The storyboard's root container exists before the launch sequence
      // runs: it reads the launch flag as the last run left it.
      auto root = app::ZTRootViewController::fromMainStoryboard();
      application.launch();
      // Pages the command line asks for take the first section's place
      // before the root's view loads: the app lock check, placed when it
      // loads, then stands in front of them as in front of any first page.
      openRequestedPages(options, root);
      window = std::make_shared<ui::Window>();
      window->set_title("Pelora");
      ui::set_root_view_controller(*window, root);
      window->make_key_and_visible();
      application.watch_windows(true);
      std::printf("window open\n");
      std::fflush(stdout);
      if (options.drawStats > 0) drawStats = std::make_unique<app::DrawStats>(*window, options.drawStats);
      quitSignal = platform::Timer::schedule(0.2, true, [](platform::Timer&) {
        if (g_quitSignal) ui::Application::quit(0);
      });
      if (options.seconds > 0) stop = platform::perform_after(options.seconds, [] { ui::Application::quit(0); });
    });
    rc = qt.run();
    // The goodbyes from here on (the live page's stops as its window goes,
    // the logouts) have a grace; a hung device holds the quit no longer.
    delegate.beginQuit();
    if (stop) stop->invalidate();
    if (quitSignal) quitSignal->invalidate();
    drawStats.reset();
    application.terminate();
    if (window) window->close();
    window.reset();
  }
  platform::PushClient::shared().stop_listening();
  delegate.shutdown();
  return rc;
}
