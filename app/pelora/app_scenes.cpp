/*
 * Registers every page the app can open, section by section, ending with the lock pages and the
 * shell, so that one call prepares every scene identifier the app and its tests look up.
 */
#include "app/pelora/app_scenes.h"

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
#include "app/devices/alarmout/zt_alarm_out_view_controller.h"
#include "app/devices/edit/zt_modify_device_view_controllers.h"
#include "app/devices/favorites/zt_favorites_view_controller.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/devices/scan/zt_scan_qr_code_view_controller.h"
#include "app/devices/search/zt_auto_search_device_view_controller.h"
#include "app/devices/wifi/zt_wifi_configuration_view_controller.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/live/cameralist/zt_live_camera_list_view_controller.h"
#include "app/live/page/zt_live_view_controller.h"
#include "app/playback/chooser/zt_recording_camera_list_view_controller.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "app/playback/viewer/zt_picture_view_controller.h"

namespace pelora::app {

// A test that needs only a few pages can call just those sections' functions and then the shell's,
// as the bars test does, instead of this whole sequence.
void registerAppScenes() {
  registerLiveScenes();
  // The bars test registers this section and the next before it opens the device list's navigation
  // and pushes a device edit page over it.
  registerDevicesScenes();
  registerModifyDeviceScenes();
  registerDeviceSearchScenes();
  registerAddDeviceScenes();
  registerScanScenes();
  registerLiveCameraListScenes();
  registerFavoritesScenes();
  registerWiFiScenes();
  registerOptionScenes();
  registerHelpScenes();
  registerAlarmOutScenes();
  registerFilesScenes();
  registerFileViewerScenes();
  registerRecordingsScenes();
  registerRecordingCameraListScenes();
  registerAlarmEventsScenes();
  // The bars test opens this section by its navigation identifier, after marking the login guide
  // as already seen.
  registerCloudLoginScenes();
  registerShareDeviceScenes();
  registerSharesScenes();
  registerCloudAccountScenes();
  registerPushSettingScenes();
  registerTrafficStatisticsScenes();
  // The lock pages before the shell, which fills only the scenes nobody took.
  registerLockScenes();
  // The shell's own scenes, and stand-ins for the sections not built yet.
  registerShellScenes();
}

}  // namespace pelora::app
