// The live page's two one-time guide overlays: a picture from the bundle's
// guide folder over the whole page, shown once per installation (a stored
// flag), never in landscape; a tap or a pan on it hides it.
#include <memory>
#include <string>

#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/page/zt_live_view_controller.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/screens/status_bar.h"

namespace pelora::app {
namespace {

// Covers `page` with the guide picture `name`; the overlay hides itself on
// a tap or a pan. Null when the bundle has no such picture.
std::shared_ptr<ui::ImageView> coverWithGuide(ui::View& page, const std::string& name) {
  const auto path = ZTPublicUtil::guideImagePathWithName(name, "png");
  if (!path) return nullptr;
  auto overlay = std::make_shared<ui::ImageView>(page.bounds());
  overlay->set_image(ui::Image::from_file(*path));
  overlay->set_user_interaction_enabled(true);
  std::weak_ptr<ui::ImageView> weak = overlay;
  auto hide = [weak](ui::GestureRecognizer&) {
    if (auto o = weak.lock()) o->set_hidden(true);
  };
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->add_target(hide);
  overlay->add_gesture_recognizer(tap);
  auto pan = std::make_shared<ui::PanGestureRecognizer>();
  pan->add_target(hide);
  overlay->add_gesture_recognizer(pan);
  page.add_subview(overlay);
  return overlay;
}

bool inLandscape() { return ui::is_landscape(ui::StatusBar::orientation()); }

}  // namespace

void ZTLiveViewController::showDeleteGuideView() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  if (inLandscape() || storage.readLiveDeleteGuideFlag()) return;
  storage.writeLiveDeleteGuideFlag(true);
  deleteGuideView = coverWithGuide(*view(), "live_delete@2x");
}

bool ZTLiveViewController::showPTZGuideView() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  if (inLandscape() || storage.readLivePTZGuideFlag()) return false;
  storage.writeLivePTZGuideFlag(true);
  PTZGuideView = coverWithGuide(*view(), "live_ptz@2x");
  return true;
}

void ZTLiveViewController::hideDeleteGuideView() {
  if (deleteGuideView) deleteGuideView->set_hidden(true);
}

void ZTLiveViewController::hidePTZGuideView() {
  if (PTZGuideView) PTZGuideView->set_hidden(true);
}

}  // namespace pelora::app
