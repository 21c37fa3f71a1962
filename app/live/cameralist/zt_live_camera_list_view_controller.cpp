/*
 * Builds and runs the camera chooser that feeds the live page. init_views places a container for
 * the tree above a start button, and view_did_load moves the inherited tree into that container.
 * In mode 1 the start button sends the ticked channels, or one favourites group, to the live page
 * through the weak delegate. It then pops back to that page. In the other mode a tapped channel
 * row is bound to the window at startIndex and the chooser pops. Both paths check the network and
 * the choice before any hand-over.
 */
#include "app/foundation/shell/zt_theme.h"
#include "app/live/cameralist/zt_live_camera_list_view_controller.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/live/page/zt_live_view_controller.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/font.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

void ZTLiveCameraListViewController::setLiveDelegate(ui::ViewController* live) {
  // Cleared first, so a null page, or one that does not implement the delegate interface, leaves
  // no earlier delegate behind. shared_from_this requires the page to be owned by a shared_ptr.
  delegate.reset();
  if (live) delegate = std::dynamic_pointer_cast<ZTLiveCameraListViewControllerDelegate>(live->shared_from_this());
}

// ---- building the page -------------------------------------------------------------

void ZTLiveCameraListViewController::init_views() {
  ZTCameraListViewController::init_views();
  // The page's place under the title bar, known before the navigation
  // stack gives the view that frame.
  const ui::Rect screen = ui::Screen::bounds();
  // Built from the screen size because the view has no final frame yet; the tree's container spans
  // this whole area below the title bar.
  const ui::Rect b{0, 0, screen.width(), screen.height() - ui::NavigationController::kBarHeight};
  view()->set_background_color(ui::Color::white());
  containView = std::make_shared<ui::View>(b);
  view()->add_subview(containView);

  // The button is pinned to the bottom at full width. For example, with b 600 high the button sits
  // at y 556 and is 44 high.
  startLiveButton = std::make_shared<ZTBaseAlternateButton>(
      ui::Rect{0, b.height() - kStartButtonHeight, b.width(), kStartButtonHeight});
  startLiveButton->set_tag(kStartLiveButtonTag);
  startLiveButton->set_title_color(theme::mainButtonTitleColor());
  // Only mode 1 shows the button; in any other mode it stays hidden, though its tap handler is
  // still wired up.
  if (cameraListMode == 1) {
    const ui::Size size = startLiveButton->bounds().size;
    startLiveButton->set_background_image(ui::Image::filled(size, UIColorKLOR::colorWithHexString("#8abff5")));
    startLiveButton->set_background_image(ui::Image::filled(size, UIColorKLOR::colorWithHexString("#4a96e5")),
                                          ui::kStateHighlighted);
  } else {
    startLiveButton->set_hidden(true);
  }
  startLiveButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onStartLiveButtonClick(); });
  view()->add_subview(startLiveButton);
  refreshStartLiveButton();

  // The add-way pop-up below the title bar, over the whole page.
  installChooseAddDeviceTypeView(*this, b);
  // Copies the host's pop-up into the base class's field, so base-class code toggles the same
  // view.
  ZTCameraListViewController::chooseAddDeviceTypeView = ZTChooseAddDeviceTypeHost::chooseAddDeviceTypeView;
  set_right_bar_item(addBarButton([this] { onRightBarButtonClick(); }, kAddButtonTag));
}

void ZTLiveCameraListViewController::view_did_load() {
  ZTCameraListViewController::view_did_load();
  // Priority 250 keeps the container above the button. Priority 1000 stretches it over the hidden
  // button to the page's end.
  viewButtomConstraint.priority = cameraListMode == 1 ? 250 : 1000;
  layoutContainer();
  // The tree moves out of its inherited parent into the container and takes the container's
  // bounds.
  treeView().remove_from_superview();
  containView->add_subview(treeView().shared_from_this());
  treeView().set_frame(containView->bounds());
}

void ZTLiveCameraListViewController::view_will_appear(bool animated) {
  // The live page below draws its own head bar and hides the stack's.
  if (auto* nav = navigation_controller()) nav->set_bar_hidden(false);
  ZTCameraListViewController::view_will_appear(animated);
}

void ZTLiveCameraListViewController::view_did_appear(bool animated) {
  ZTCameraListViewController::view_did_appear(animated);
  // Applied again after appearing, when the container's final frame is known.
  treeView().set_frame(containView->bounds());
}

void ZTLiveCameraListViewController::layoutContainer() {
  ui::Rect frame = containView->frame();
  const double bottom = startLiveButton->frame().origin.y;
  // The stronger bottom constraint takes the container to the page's end.
  if (viewButtomConstraint.priority >= 1000) {
    // Worked case: container y 0, button y 556 and 44 high give a height of 600 here, and 556 in
    // the other branch.
    frame.size.height = bottom + startLiveButton->frame().height() - frame.origin.y;
  } else {
    frame.size.height = bottom - frame.origin.y;
  }
  containView->set_frame(frame);
}

// ---- start button ------------------------------------------------------------------

void ZTLiveCameraListViewController::refreshStartLiveButton() {
  // Guards calls made through chosenListsReset before init_views has created the button.
  if (!startLiveButton) return;
  const int boxes = static_cast<int>(checkBoxArray.size());
  const int favorites = static_cast<int>(checkFavoritesArray.size());
  PELORA_LOG_INFO("check box --->%d", boxes);
  PELORA_LOG_INFO("check fav --->%d", favorites);
  std::string title = ui::localized("开始实况");
  // The count is both lists together. Two channels and one favourite show "(3)"; with nothing
  // ticked the plain title shows.
  if (boxes > 0 || favorites > 0) title += "（" + std::to_string(boxes + favorites) + "）";
  startLiveButton->set_title(title);
  startLiveButton->set_title(title, ui::kStateHighlighted);
}

void ZTLiveCameraListViewController::buttonSelected(ui::Button& sender) {
  ZTCameraListViewController::buttonSelected(sender);
  refreshStartLiveButton();
}

// ---- choosing ----------------------------------------------------------------------

void ZTLiveCameraListViewController::didSelectRowForItem(RADataObject& node) {
  // Several channels are ticked; a row tap only opens or closes it.
  if (cameraListMode == 1 || node.cellType != kChannelCell) return;
  const auto channel = stores.resolved().channels->channelInfoWithDeviceId(node.deviceId, node.chlId);
  if (!KLORNetworkUtil::isConnected()) {
    showNoNetworkAlertView();
    return;
  }
  // The channel went with its device while the list showed: binding nothing
  // would leave an empty window behind a channel the user saw.
  if (!channel) {
    KLORToast::showWithText(ui::localized("该通道已不存在"));
    return;
  }
  // If the live page is gone, nothing is bound, but the chooser still pops.
  if (auto live = delegate.lock()) live->bindChannelInfoWithIndex(channel, startIndex);
  if (auto* nav = navigation_controller()) nav->pop(true);
}

void ZTLiveCameraListViewController::onStartLiveButtonClick() {
  if (checkBoxArray.empty() && checkFavoritesArray.empty()) {
    // A device off line has no channels to tick: ticking it chose nothing,
    // and the user is told why rather than asked to choose.
    const auto& devices = deviceDictionary();
    // Entries with a null value are skipped; only a ticked device that is off line switches the
    // message.
    const bool offlineTicked = std::any_of(devices.begin(), devices.end(), [](const auto& entry) {
      return entry.second && entry.second->selected && !entry.second->onLine;
    });
    KLORToast::showWithText(ui::localized(offlineTicked ? "所选设备不在线" : "请选择通道"));
    return;
  }
  // Favourites nodes carry the group name in deviceId, so this set counts distinct groups, and
  // several nodes of one group count once.
  std::set<std::string> groups;
  for (const auto& node : checkFavoritesArray) groups.insert(node->deviceId);
  // Refused when channels are mixed with favourites, or when more than one group is ticked.
  if ((!checkBoxArray.empty() && !checkFavoritesArray.empty()) || groups.size() > 1) {
    KLORToast::showWithText(ui::localized("只允许一次播放一个收藏"));
    return;
  }
  if (!KLORNetworkUtil::isConnected()) {
    showNoNetworkAlertView();
    return;
  }
  const ZTCameraListStores s = stores.resolved();
  auto live = delegate.lock();
  if (!checkFavoritesArray.empty()) {
    // front() is enough, because the check above leaves every ticked favourite in one group.
    const auto group = s.favorites->FavoritesByName(checkFavoritesArray.front()->deviceId);
    if (live && group) live->addFavoritesBean(*group);
  } else {
    std::vector<ZTChannelInfoRef> list;
    for (const auto& node : checkBoxArray)
      if (auto channel = s.channels->channelInfoWithDeviceId(node->deviceId, node->chlId)) list.push_back(channel);
    if (live) live->addChannelInfoList(list);
  }
  popToLivePage();
}

void ZTLiveCameraListViewController::popToLivePage() {
  auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller());
  // Without a ZTBaseNavigationController, or without a live page in its stack, the chooser stays
  // where it is.
  if (auto* live = nav ? nav->getViewControllerWithClass<ZTLiveViewController>() : nullptr) nav->pop_to(live, true);
}

void registerLiveCameraListScenes() {
  const std::string id = kLiveCameraListScene;
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id,
                         [] { return std::make_shared<ZTLiveCameraListViewController>(); });
}

}  // namespace pelora::app
