// The live page's PTZ mode: the PTZ tool bar and its two sub-panels, the
// zoom/focus strip and the preset picker. Moves go to the first window of
// the current page (PTZ mode shows one window) through the bridge of its
// device's kind, which sends them in order on the channel's own queue.
#include <algorithm>
#include <functional>
#include <optional>

#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/page/zt_live_bridges.h"
#include "app/live/page/zt_live_view_controller.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {

namespace {

constexpr double kPtzTapStopDelay = 0.5;
constexpr int32_t kStyleZoom = 0;
constexpr int32_t kStyleFocus = 1;
constexpr int32_t kStylePreset = 2;
constexpr int32_t kStyleNone = 3;

}  // namespace

void ZTLiveViewController::initPTZViews() {
  ptzSender = ZTLiveBridges::sendPtz;

  PTZZoomView = std::make_shared<ZTPTZZoomView>();
  PTZZoomView->set_hidden(true);
  PTZZoomViewBackgroundImageView = PTZZoomView->PTZZoomViewBackgroundImageView;
  PTZAddButton = PTZZoomView->PTZAddButton;
  PTZCutDownButton = PTZZoomView->PTZCutDownButton;
  zoomFocusLabel = PTZZoomView->zoomFocusLabel;

  PTZToolView = std::make_shared<ZTPTZToolView>();
  PTZToolView->set_hidden(true);
  PTZButtonZoom = PTZToolView->PTZButtonZoom;
  PTZButtonFocus = PTZToolView->PTZButtonFocus;
  PTZButtonPreset = PTZToolView->PTZButtonPreset;

  presetView = ZTPTZPresetView::instanceView();
  presetView->set_frame(ui::Rect(0, 0, 200, 280));
  presetView->set_corner_radius(5);
  presetView->set_clips_to_bounds(true);
  presetView->set_hidden(true);
  presetView->delegate = std::static_pointer_cast<ZTLiveViewController>(shared_from_this());

  PTZButtonZoom->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPTZZoomClick(); });
  PTZButtonFocus->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPTZFocusClick(); });
  PTZButtonPreset->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPTZPresetClick(); });
  PTZAddButton->add_target(ui::ControlEvent::TouchDown, [this](ui::Control&) { onPTZAddZoomClickDown(); });
  PTZAddButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPTZAddZoomClickUp(); });
  PTZCutDownButton->add_target(ui::ControlEvent::TouchDown, [this](ui::Control&) { onPTZCunBackZoomClickDown(); });
  PTZCutDownButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPTZCunBackZoomClickUp(); });
  // A press released beside its button, or taken back with the strip, would
  // otherwise leave the camera moving.
  for (auto* b : {&PTZAddButton, &PTZCutDownButton})
    for (auto e : {ui::ControlEvent::TouchUpOutside, ui::ControlEvent::TouchCancel})
      (*b)->add_target(e, [this](ui::Control&) {
        if (ptzMoving_) ptzStop();
      });

  ui::View& root = *view();
  root.add_subview(PTZZoomView);
  root.add_subview(PTZToolView);
  root.add_subview(presetView);
}

// ---- mode -------------------------------------------------------------------

void ZTLiveViewController::showSuperPTZView() {
  titleLabel->set_text(ui::localized("云台控制"));
  isShowPTZDirectionView = true;
  ZTAppStorage::sharedInstance().writePlayStyle(1);
  PTZControlStyle = kStyleNone;
  playStyle = 1;
  PTZToolView->set_hidden(false);
  if (auto* cell = selectCell()) cell->ptzControlView->set_hidden(false);
  AllPTZButtonGrayed();
  hideAllPTZView();

  if (_tapQuitPtzSubMode) view()->remove_gesture_recognizer(_tapQuitPtzSubMode.get());
  _tapQuitPtzSubMode = std::make_shared<ui::TapGestureRecognizer>(1);
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  _tapQuitPtzSubMode->add_target([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->quitSubPtzMode();
  });
  // The panels are the PTZ controls themselves: a tap on the picker's
  // wheels or beside the strip's buttons chooses, it does not close.
  _tapQuitPtzSubMode->should_receive_touch = [weak](ui::GestureRecognizer&, ui::View* touched) {
    auto self = weak.lock();
    if (!self || !touched) return true;
    for (const ui::View* panel : {static_cast<ui::View*>(self->presetView.get()),
                                  static_cast<ui::View*>(self->PTZZoomView.get()),
                                  static_cast<ui::View*>(self->PTZToolView.get())})
      if (touched == panel || touched->is_descendant_of(panel)) return false;
    return true;
  };
  view()->add_gesture_recognizer(_tapQuitPtzSubMode);
}

void ZTLiveViewController::hideSuperPTZView() {
  titleLabel->set_text(ui::localized("实况"));
  isShowPTZDirectionView = false;
  ZTAppStorage::sharedInstance().writePlayStyle(0);
  PTZControlStyle = kStyleNone;
  playStyle = 0;
  PTZToolView->set_hidden(true);
  if (auto* cell = selectCell()) cell->ptzControlView->set_hidden(true);
  AllPTZButtonGrayed();
  hideAllPTZView();
  // Leaving the mode ends a move still held on the strip.
  if (ptzMoving_) ptzStop();
  if (_tapQuitPtzSubMode) {
    view()->remove_gesture_recognizer(_tapQuitPtzSubMode.get());
    _tapQuitPtzSubMode = nullptr;
  }
}

void ZTLiveViewController::AllPTZButtonGrayed() {
  PTZButtonZoom->set_selected(false);
  PTZButtonPreset->set_selected(false);
  PTZButtonFocus->set_selected(false);
}

void ZTLiveViewController::hideAllPTZView() {
  hidePTZZoomView();
  hidePTZPresetView();
  if (auto* cell = selectCell()) cell->setPtzArrowHidden(false);
}

void ZTLiveViewController::hidePTZZoomView() { PTZZoomView->set_hidden(true); }

void ZTLiveViewController::hidePTZPresetView() { presetView->set_hidden(true); }

// ---- sub-panels ---------------------------------------------------------------

namespace {

// One sub-panel button: everything deselected and closed first; then the
// panel opens with its button selected and the window told the style (its
// marks give way to pinches), unless it was the open one, which stays closed.
void toggleSubPanel(ZTLiveViewController& page, int32_t style) {
  page.AllPTZButtonGrayed();
  page.hideAllPTZView();
  if (page.PTZControlStyle == style) {
    page.PTZControlStyle = kStyleNone;
    return;
  }
  ui::View& panel = style == kStylePreset ? static_cast<ui::View&>(*page.presetView) : *page.PTZZoomView;
  panel.set_hidden(false);
  page.view()->bring_subview_to_front(&panel);
  if (style == kStyleZoom) page.zoomFocusLabel->set_text(ui::localized("变倍"));
  if (style == kStyleFocus) page.zoomFocusLabel->set_text(ui::localized("聚焦"));
  const auto& button = style == kStyleZoom ? page.PTZButtonZoom : style == kStyleFocus ? page.PTZButtonFocus
                                                                                          : page.PTZButtonPreset;
  button->set_selected(true);
  page.PTZControlStyle = style;
  if (auto* cell = page.selectCell()) {
    cell->setPtzArrowHidden(true);
    cell->setPTZControlStyle(style);
  }
}

}  // namespace

void ZTLiveViewController::onPTZZoomClick() { toggleSubPanel(*this, kStyleZoom); }

void ZTLiveViewController::onPTZFocusClick() { toggleSubPanel(*this, kStyleFocus); }

void ZTLiveViewController::onPTZPresetClick() { toggleSubPanel(*this, kStylePreset); }

void ZTLiveViewController::quitSubPtzMode() {
  switch (PTZControlStyle) {
    case kStyleZoom: onPTZZoomClick(); break;
    case kStyleFocus: onPTZFocusClick(); break;
    case kStylePreset: onPTZPresetClick(); break;
    default: break;
  }
}

// ---- moves --------------------------------------------------------------------

void ZTLiveViewController::onPTZAddZoomClickDown() {
  if (PTZButtonZoom->selected())
    currentPtzCmd = kPtzZoomIn;
  else if (PTZButtonFocus->selected())
    currentPtzCmd = kPtzFocusPlus;
  ptzStartWithCmd(currentPtzCmd);
}

void ZTLiveViewController::onPTZCunBackZoomClickDown() {
  if (PTZButtonZoom->selected())
    currentPtzCmd = kPtzZoomOut;
  else if (PTZButtonFocus->selected())
    currentPtzCmd = kPtzFocusMinus;
  ptzStartWithCmd(currentPtzCmd);
}

void ZTLiveViewController::onPTZAddZoomClickUp() { ptzStop(); }

void ZTLiveViewController::onPTZCunBackZoomClickUp() { ptzStop(); }

namespace {

// The tap variants' stop: one repeating 0.5 s timer whose first firing
// stops the move (and ends the timer); a new tap restarts it.
void restartTapStopTimer(ZTLiveViewController& page) {
  if (page.ptzTimer) page.ptzTimer->invalidate();
  std::weak_ptr<ZTLiveViewController> weak = std::static_pointer_cast<ZTLiveViewController>(page.shared_from_this());
  page.ptzTimer = platform::Timer::schedule(kPtzTapStopDelay, true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->ptzStop();
  });
}

}  // namespace

void ZTLiveViewController::onPTZAddZoomClick() {
  onPTZAddZoomClickDown();
  restartTapStopTimer(*this);
}

void ZTLiveViewController::onPTZCunBackZoomClick() {
  onPTZCunBackZoomClickDown();
  restartTapStopTimer(*this);
}

namespace {

// The first window of the current page with its channel and device; false
// when the page has none.
bool firstWindowOfPage(ZTLiveModel* model, const std::function<ZTDeviceInfoRef(const std::string&)>& lookup,
                       ZTChannelInfoRef& channel, ZTDeviceInfoRef& device) {
  if (!model) return false;
  const auto windows = model->getCurrentPageCellList();
  if (windows.empty()) return false;
  channel = windows.front()->channelInfo();
  const auto id = channel ? channel->deviceId() : std::nullopt;
  device = id && lookup ? lookup(*id) : nullptr;
  return true;
}

int32_t lastPtzErrorCodeOf(const ZTChannelInfoRef& channel) {
  const auto preview = channel ? channel->previewInfoBean() : nullptr;
  return preview ? preview->lastPtzErrorCode.load() : 0;
}

}  // namespace

void ZTLiveViewController::ptzStartWithCmd(int32_t) {
  ZTChannelInfoRef channel;
  ZTDeviceInfoRef device;
  if (!firstWindowOfPage(liveModel_.get(), deviceLookup, channel, device)) return;
  const int32_t speed = ZTAppStorage::sharedInstance().readPTZRevolutions();
  if (ptzSender) ptzSender(channel, device, currentPtzCmd, speed, false);
  ptzMoving_ = true;
  // The bridge sends in the background: the code read here is the previous command's.
  const int32_t code = lastPtzErrorCodeOf(channel);
  if (code == 0)
    PELORA_LOG_INFO("--------------->执行云台控制成功");
  else
    PELORA_LOG_INFO("--------------->执行云台控制失败，失败码:%d", code);
}

void ZTLiveViewController::ptzStop() {
  if (ptzTimer) {
    ptzTimer->invalidate();
    ptzTimer = nullptr;
  }
  currentPtzCmd = kPtzStop;
  ptzMoving_ = false;
  ZTChannelInfoRef channel;
  ZTDeviceInfoRef device;
  if (!firstWindowOfPage(liveModel_.get(), deviceLookup, channel, device)) return;
  const int32_t speed = ZTAppStorage::sharedInstance().readPTZRevolutions();
  if (ptzSender) ptzSender(channel, device, kPtzStop, speed, true);
  const int32_t code = lastPtzErrorCodeOf(channel);
  if (code == 0)
    PELORA_LOG_INFO("--------------->停止云台控制成功");
  else
    PELORA_LOG_INFO("--------------->停止云台控制失败，失败码:%d", code);
}

// ---- presets ------------------------------------------------------------------

void ZTLiveViewController::getPresetWithNumber(int64_t presetNumber) {
  hideAllPTZView();
  AllPTZButtonGrayed();
  PTZControlStyle = kStyleNone;
  ZTChannelInfoRef channel;
  ZTDeviceInfoRef device;
  if (!firstWindowOfPage(liveModel_.get(), deviceLookup, channel, device)) return;
  // The wheels give 0 to 999; the bridges take the device's 32-bit index.
  ZTLiveBridges::gotoPreset(channel, device, static_cast<int32_t>(std::clamp<int64_t>(presetNumber, 0, 999)));
  const int32_t code = lastPtzErrorCodeOf(channel);
  if (code == 0)
    PELORA_LOG_INFO("跳转预置位成功");
  else
    PELORA_LOG_INFO("跳转预置位失败，失败码:%d", code);
}

void ZTLiveViewController::ptzCancelBtnClicked() {
  hideAllPTZView();
  AllPTZButtonGrayed();
  PTZControlStyle = kStyleNone;
}

}  // namespace pelora::app
