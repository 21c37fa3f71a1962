/*
 * Holds the playback channel chooser, a camera-list page with a full-page dimmed layer (dateView)
 * that carries a centred date picker, and the add-device pop-up under its right bar button. A tap
 * on a channel row looks the channel up in the registry, checks the network, then shows the picker
 * and locks the tree. Confirming the picker hides it and shows the loading indicator. A
 * global-queue task logs the channel's device in, then a main-queue block posts
 * kNotificationStartPlayback with the channel and time. That block pops the page if it is still on
 * top; cancelling only unlocks the tree.
 */
#include "app/playback/chooser/zt_recording_camera_list_view_controller.h"

#include <algorithm>
#include <any>

#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/live/cameralist/zt_camera_list_model.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

// The picker and the pop-up are held through shared pointers and may outlive the page, so their
// delegate pointers back to it are cleared here.
ZTRecordingCameraListViewController::~ZTRecordingCameraListViewController() {
  if (datePickerView) datePickerView->delegate = nullptr;
  if (auto& popUp = ZTChooseAddDeviceTypeHost::chooseAddDeviceTypeView) popUp->delegate = nullptr;
}

// ---- set-up -----------------------------------------------------------------------

void ZTRecordingCameraListViewController::init_views() {
  ZTCameraListViewController::init_views();
  set_title(ui::localized("请选择通道"));
  // The page's place under the title bar: its view is laid out before the
  // navigation stack gives it that frame.
  const ui::Rect screen = ui::Screen::bounds();
  // The page's own height below the title bar; at 320 x 568 this is 320 wide and 568 minus
  // kBarHeight high. The tree area, the dimmed layer and the pop-up all get this rectangle.
  const ui::Rect b{0, 0, screen.width(), screen.height() - ui::NavigationController::kBarHeight};
  conTainerView = std::make_shared<ui::View>(b);
  view()->add_subview(conTainerView);
  dateView = std::make_shared<ui::View>(b);
  dateView->set_background_color(ui::Color::black().with_alpha(0.3));
  dateView->set_hidden(true);
  view()->add_subview(dateView);

  datePickerView = ZTUICustomDatePickerView::instanceDatePickerView();
  // A card in the middle of the dimmed list, as on the recording page.
  const double cardW = std::min(300.0, b.width() - 20), cardH = std::min(370.0, b.height() - 40);
  datePickerView->set_frame(ui::Rect((b.width() - cardW) / 2, (b.height() - cardH) / 2, cardW, cardH));
  dateView->add_subview(datePickerView);
  datePickerView->initDate();

  // The pop-up over the page below the title bar.
  installChooseAddDeviceTypeView(*this, b);
  // The base class member is pointed at the same view the host just installed, so both bases work
  // on one pop-up.
  ZTCameraListViewController::chooseAddDeviceTypeView = ZTChooseAddDeviceTypeHost::chooseAddDeviceTypeView;

  rightBarButton = addBarButton([this] { onRightBarButtonClick(); });
  set_right_bar_item(rightBarButton);
}

void ZTRecordingCameraListViewController::init_listener() {
  ZTCameraListViewController::init_listener();
  // The page becomes the delegate of both views, so the picker's cancel and confirm calls and the
  // pop-up's calls land in the overrides below.
  datePickerView->delegate = this;
  ZTChooseAddDeviceTypeHost::chooseAddDeviceTypeView->delegate = this;
}

void ZTRecordingCameraListViewController::view_did_load() {
  ZTCameraListViewController::view_did_load();
  // The tree is rebuilt from the current stores and sized to the container; a caller that swaps
  // the stores afterwards has to rebuild again, as the test does.
  constructDeviceTrees();
  treeView().set_frame(conTainerView->bounds());
  conTainerView->add_subview(treeView().shared_from_this());
}

void ZTRecordingCameraListViewController::view_did_appear(bool animated) {
  ZTCameraListViewController::view_did_appear(animated);
  // The container's frame is only final once the navigation stack has laid the page out, so the
  // tree is fitted again here.
  treeView().set_frame(conTainerView->bounds());
}

// ---- choosing ------------------------------------------------------------------------

void ZTRecordingCameraListViewController::didSelectRowForItem(RADataObject& node) {
  // Devices and organisations only open and close (the tree does that).
  if (node.cellType != kChannelCell) return;
  // The row carries only the device id and channel number; the live channel object is fetched
  // again from the registry the stores point at.
  const ZTChannelInfoRef found =
      stores.resolved().channels->channelInfoWithDeviceId(node.deviceId, static_cast<int32_t>(node.chlId));
  // A row whose channel went from the registry meanwhile (a rebuild): nothing to play.
  if (!found) {
    PELORA_LOG_INFO("no channel %s/%d", node.deviceId.c_str(), static_cast<int>(node.chlId));
    return;
  }
  // The network check comes before the assignment to channel, so a refused tap leaves the
  // previously chosen channel in place.
  if (!KLORNetworkUtil::isConnected()) {
    showNoNetworkAlertView();
    return;
  }
  channel = found;
  dateView->set_hidden(false);
  // dateView was added before the pop-up was installed; raising it puts the picker above the
  // pop-up.
  view()->bring_subview_to_front(dateView.get());
  // The tree stays locked while the picker is open, so no other row can be chosen under it.
  conTainerView->set_user_interaction_enabled(false);
}

void ZTRecordingCameraListViewController::cancelDatePicker() {
  // The chosen channel is kept; only the layer and the lock are undone.
  dateView->set_hidden(true);
  conTainerView->set_user_interaction_enabled(true);
}

void ZTRecordingCameraListViewController::tureDatePickerWithTime(const std::string& time) {
  // The tree is not unlocked here: it stays locked while the login runs and the page is popped.
  dateView->set_hidden(true);
  KLORProgressHUD::showLoading();
  // The channel and the stores are copied for the background task, so it never reads the
  // controller. The weak pointer keeps the queued blocks from holding the page alive.
  const ZTChannelInfoRef chosen = channel;
  const ZTCameraListStores given = stores;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  platform::global_queue()->async([weak, chosen, given, time] {
    // The login runs on the global queue, so the main loop keeps running under the loading
    // indicator until it returns.
    ZTCameraListModel::loginDemoWithChannel(chosen, given);
    platform::main_queue_async([weak, chosen, time] {
      // The post goes out even if the page is gone by then; the playback screen beneath receives
      // the choice either way. It comes before the pop, so observers still see the chooser on top.
      platform::NotificationCenter::default_center().post(
          kNotificationStartPlayback, {},
          {{kStartPlaybackBeanKey, std::any(chosen)}, {kStartPlaybackTimeKey, std::any(time)}});
      auto self = weak.lock();
      if (!self) return;
      // The page is popped without animation, and only when it is still the top page, so a page
      // pushed over it meanwhile is not closed.
      if (auto* nav = self->navigation_controller(); nav && nav->top() == self.get()) nav->pop(false);
    });
  });
}

// ---- adding a device -----------------------------------------------------------------

void ZTRecordingCameraListViewController::onRightBarButtonClick() { onSwitchDeviceAddModeClick(); }

void registerRecordingCameraListScenes() {
  const std::string id = kRecordingCameraListScene;
  // Each lookup of the scene id builds a fresh chooser.
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id,
                         [] { return std::make_shared<ZTRecordingCameraListViewController>(); });
}

}  // namespace pelora::app
