// The live page's buttons: the tool bar acting on the selected window
// (snapshot, record, PTZ, stream, sound, alarm output) with its guards, the
// head bar's two buttons, remember and collect of the layout row, the
// reminder banner's two buttons and the brightness panel; the bar's state,
// its arrow and its auto-hide in landscape.
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/clock.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/text/text.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/brightness.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace {

// In landscape, startHideBottomTabBarTimer waits this long before it hides the bar; each new call
// starts the wait again.
constexpr double kHideBottomTabBarSeconds = 3.0;
constexpr int32_t kDeviceKindCamera = 0;
constexpr int32_t kDeviceKindVms = 2;

// This is the height kept free under the remind banner while the PTZ panel or the stream menu is
// open. A 480-point-tall screen gets 98, and any other height gets 140.
double bottomAreaHeight() { return ui::Screen::bounds().height() == 480 ? 98 : 140; }

}  // namespace

// Every handler fires on TouchUpInside. The record and sound handlers are given their own button,
// because those methods read its selected state to choose between starting and stopping.
void ZTLiveViewController::initToolBarListeners() {
  auto on = [](const std::shared_ptr<ui::Button>& b, std::function<void()> action) {
    b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  };
  on(cameraButton, [this] { onCameraButtonClick(); });
  on(videoButton, [this] { onVideoButtonClickWithButton(*videoButton); });
  on(soundButton, [this] { onSoundButtonClickWithButton(*soundButton); });
  on(ptzButton, [this] { onPTZButtonClick(); });
  on(streamButton, [this] { onStreamButtonClick(); });
  on(alarmOutButton, [this] { onAlarmOutButtonClick(); });
  on(leftBarButton, [this] { onLeftBarButtonClick(); });
  on(rightBarButton, [this] { onRightBarButtonClick(); });
  on(remenberButton, [this] { onRememberButtonClick(); });
  on(collectionButton, [this] { onCollectButtonClick(); });
  on(favortiesButtonOk, [this] { onOkInCollectionViewClick(); });
  on(favortiesButtonCancel, [this] { onCancelCollectionViewClick(); });
  on(changeButton, [this] { changeStreamViewShow(); });
  on(closeButton, [this] { closeViewAction(); });
  // The page is the bar's scroll delegate, so did_scroll can hide the arrow.
  bottomTabBar->set_delegate(this);
  slider->add_target(ui::ControlEvent::ValueChanged, [this](ui::Control&) { sliderValueChange(); });
}

// ---- guards -----------------------------------------------------------------

bool ZTLiveViewController::checkSelectCellEmpty() {
  // With no model or no selection, the window counts as empty, the same as a window whose
  // cellStatus is 0.
  const ZTLiveCellRef selected = liveModel_ ? liveModel_->getSelectLiveCell() : nullptr;
  // The return value is true for empty. The caller stops on true, and the warning toast has
  // already been shown.
  if (selected && selected->cellStatus != 0) return false;
  KLORToast::showWarnWithText(ui::localized("请选中通道"));
  return true;
}

// This returns true only for a bound window whose two covers are both hidden, meaning it is
// showing pictures. Both failure paths have already shown their toast.
bool ZTLiveViewController::checkLiveSelectCell() {
  if (checkSelectCellEmpty()) return false;
  const ZTLiveCollectionViewCell* cell = selectCell();
  if (cell && cell->coverView->hidden() && cell->coverView3->hidden()) return true;
  KLORToast::showWarnWithText(ui::localized("正在加载中，请稍后"));
  return false;
}

// ---- tool bar ---------------------------------------------------------------

void ZTLiveViewController::onCameraButtonClick() {
  if (!checkLiveSelectCell()) return;
  // Example: with a stored count of 3, the snapshot taken here leaves 2 for the model's
  // captureNum. With a count of 0, std::max keeps it at 0 rather than -1.
  const int32_t wanted = ZTAppStorage::sharedInstance().readCaptureNum();
  int32_t pending = wanted;
  // The first picture is the one on screen when pressed: a window whose
  // stream stalls would otherwise give it whenever its pictures return. A
  // window that holds none says so now.
  if (const auto take = ZTLiveModel::mediaCallBacks().snapshotOfWindow) {
    const ZTLiveCellRef window = liveModel_->getSelectLiveCell();
    if (!window || !take(*window)) {
      KLORToast::showWarnWithText(ui::localized("正在加载中，请稍后"));
      return;
    }
    // Without a snapshotOfWindow callback, nothing is taken here, and the full stored count goes
    // to captureNum.
    pending = std::max(0, wanted - 1);
  }
  if (shutterPlayer) shutterPlayer();
  flashShutter();
  liveModel_->captureNum = pending;
  // In portrait the timer call does nothing.
  startHideBottomTabBarTimer();
}

void ZTLiveViewController::flashShutter() {
  ZTLiveCollectionViewCell* cell = selectCell();
  if (!cell) return;
  // A second press during the fade starts the flash again rather than stacking one.
  if (ui::View* old = cell->view_with_tag(kLiveShutterFlashTag)) old->remove_from_superview();
  auto flash = std::make_shared<ui::View>(cell->bounds());
  flash->set_tag(kLiveShutterFlashTag);
  flash->set_background_color(ui::Color::white());
  flash->set_user_interaction_enabled(false);
  cell->add_subview(flash);
  // The fade runs by the clock: on a busy main thread it could be over
  // before the flash was ever drawn, so the white is put on screen first.
  flash->display_now();
  // The animation closures hold the flash weakly. A second press can remove the flash from the
  // cell before the earlier fade ends, and then its callbacks find nothing.
  std::weak_ptr<ui::View> weak = flash;
  ui::View::animate(
      kShutterFlashSeconds, [weak] { if (auto f = weak.lock()) f->set_alpha(0); },
      [weak](bool) { if (auto f = weak.lock()) f->remove_from_superview(); });
}

void ZTLiveViewController::onVideoButtonClickWithButton(ui::Button& button) {
  // A recording window can always be stopped, even behind its error cover.
  if (!button.selected() && !checkLiveSelectCell()) return;
  const ZTLiveCellRef window = liveModel_ ? liveModel_->getSelectLiveCell() : nullptr;
  if (!window) return;
  ZTLiveCollectionViewCell* cell = selectCell();
  if (window->isRecording) {
    const bool saved = liveModel_->stopRecording();
    window->isRecording = false;
    if (cell) cell->videoButton->set_selected(false);
    // Only a file that holds pictures is reported saved; any other is gone.
    if (saved)
      KLORToast::showWithText(ui::localized("录像保存成功"));
    else
      KLORToast::showErrorWithText(ui::localized("录像失败"));
  } else if (liveModel_->startRecording()) {
    window->isRecording = true;
    if (cell) cell->videoButton->set_selected(true);
    KLORToast::showWithText(ui::localized("开始录像"));
  } else {
    // No file opened: nothing records, so nothing shows as recording.
    window->isRecording = false;
    KLORToast::showErrorWithText(ui::localized("录像失败"));
  }
  // The tool-bar button mirrors the window's flag on every path. The cell's own videoButton is set
  // only when the cell is on screen.
  button.set_selected(window->isRecording);
  updateBarStatus();
}

void ZTLiveViewController::onSoundButtonClickWithButton(ui::Button& button) {
  if (!button.selected() && !checkLiveSelectCell()) return;
  const ZTLiveCellRef window = liveModel_ ? liveModel_->getSelectLiveCell() : nullptr;
  if (!window) return;
  // The new state comes from the button, not from window->isPlayAudio. updateBarStatus keeps the
  // two equal when the selection changes.
  const bool on = !button.selected();
  window->isPlayAudio = on;
  if (on) {
    liveModel_->startAudio();
    KLORToast::showWithText(ui::localized("开始扬声器"));
  } else {
    liveModel_->stopAudio();
    KLORToast::showWithText(ui::localized("停止扬声器"));
  }
  button.set_selected(on);
  updateBarStatus();
}

void ZTLiveViewController::placeRemindViewAbove(double bottomHeight) {
  // Example: with a view height of 667, a bottomHeight of 140 and a banner height of 40, the
  // banner's y is 667 − 140 − 40 − 10 = 477. A bottomHeight of 0 places the banner just above the
  // screen's bottom edge.
  updateRemindViewFrameWithOriginY(view()->bounds().height() - bottomHeight - remindView->frame().height() - 10);
}

void ZTLiveViewController::onPTZButtonClick() {
  if (!ptzButton->selected() && !checkLiveSelectCell()) return;
  // The stream menu and PTZ mode are never open together, so opening or closing PTZ closes the
  // menu first.
  hideStreamView();
  if (ptzButton->selected()) {
    hideSuperPTZView();
    if (isLandSreen) placeRemindViewAbove(barHeight());
  } else {
    showSuperPTZView();
    if (isLandSreen) placeRemindViewAbove(bottomAreaHeight());
    // With a single window on screen, opening PTZ only resets that cell's zoom. Otherwise the grid
    // goes from its current count to one window at the selected index.
    if (screenNumbersState == 1) {
      if (ZTLiveCollectionViewCell* cell = selectCell(); cell && cell->scrollView) cell->scrollView->set_zoom_scale(1);
    } else {
      screenNumberTo1FromNumber(screenNumbersState, ui::IndexPath{0, liveModel_->getSelectIndex()});
    }
  }
  // updateBarStatus below sets the button again from playStyle == 1, so the mode left by the show
  // and hide calls decides the final state.
  ptzButton->set_selected(!ptzButton->selected());
  updateBarStatus();
}

void ZTLiveViewController::onStreamButtonClick() {
  if (!streamButton->selected()) {
    // The checks apply only when opening the menu. Closing it always works, even if the selection
    // has since gone empty.
    if (checkSelectCellEmpty()) return;
    // The menu lists the device's streams: without the device nothing would open.
    if (!selectedWindowDevice()) {
      KLORToast::showWarnWithText(ui::localized("请选中通道"));
      return;
    }
  }
  // wasOpen is read before the hide and show calls, which can change playStyle. Those calls are
  // why the banner's new height and the button's toggle both come from this saved value.
  const bool wasOpen = streamButton->selected();
  hideSuperPTZView();
  if (wasOpen)
    hideStreamView();
  else
    showStreamView();
  if (isLandSreen) placeRemindViewAbove(wasOpen ? barHeight() : bottomAreaHeight());
  streamButton->set_selected(!wasOpen);
  updateBarStatus();
  // updateStreamStatus does nothing unless playStyle is now 3, so closing the menu leaves its
  // buttons as they were.
  updateStreamStatus();
}

void ZTLiveViewController::onAlarmOutButtonClick() {
  if (checkSelectCellEmpty()) return;
  // The checks run in this order: network, then demo, then device kind. A demo device with no
  // network therefore gets the network warning.
  if (KLORNetworkUtil::currentNetworkStatus() == 0) {
    KLORToast::showWarnWithText(ui::localized("网络不可用，请检查网络设置"));
  } else if (liveModel_->selectLiveCellIsDemo()) {
    KLORToast::showWarnWithText(ui::localized("用户无权限"));
  } else if (const int32_t kind = liveModel_->getSelectLiveCellDVRType();
             kind != kDeviceKindCamera && kind != kDeviceKindVms) {
    showAlarmOutSelectView();
    updateBarStatus();
  } else {
    KLORToast::showWarnWithText(ui::localized("设备不支持"));
  }
}

// ---- bar state ----------------------------------------------------------------

void ZTLiveViewController::updateBarStatus() {
  const ZTLiveCellRef window = liveModel_ ? liveModel_->getSelectLiveCell() : nullptr;
  videoButton->set_selected(window && window->isRecording);
  soundButton->set_selected(window && window->isPlayAudio);
  // The PTZ and stream buttons follow playStyle (1 and 3), not their previous selected state.
  ptzButton->set_selected(playStyle == 1);
  // No paging in PTZ mode: a swipe steers the camera there.
  collectionView->set_scroll_enabled(playStyle != 1);
  streamButton->set_selected(playStyle == 3);
  // Any change to the bar's state counts as activity, which restarts the landscape hide countdown.
  startHideBottomTabBarTimer();
}

void ZTLiveViewController::updateStreamStatus() {
  if (playStyle != 3 || !liveModel_) return;
  // All four buttons are cleared first. Only the first three can be set again below, so
  // streamButton4 is only cleared here.
  for (auto* b : {&streamButton1, &streamButton2, &streamButton3, &streamButton4}) (*b)->set_selected(false);
  // The demo device offers no clear stream.
  const bool demo = liveModel_->selectLiveCellIsDemo();
  streamButton1->set_title_color(demo ? ui::Color::gray() : ui::Color::black());
  streamButton1->set_enabled(!demo);
  const ZTLiveCellRef window = liveModel_->getSelectLiveCell();
  const ZTChannelInfoRef channel = window ? window->channelInfo() : nullptr;
  const auto preview = channel ? channel->previewInfoBean() : nullptr;
  // A playing type of 1, 2 or 3 selects the matching button. A missing channel or preview, or any
  // other value, leaves all of them unselected.
  switch (preview ? preview->liveStreamTypePlaying.load() : 0) {
    case 1: streamButton1->set_selected(true); break;
    case 2: streamButton2->set_selected(true); break;
    case 3: streamButton3->set_selected(true); break;
    default: break;
  }
}

void ZTLiveViewController::startHideBottomTabBarTimer() {
  if (!isLandSreen) return;
  // The previous timer is invalidated, so only the latest call's countdown can hide the bar.
  if (hideBottomTabBarTimer_) hideBottomTabBarTimer_->invalidate();
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  // The closure holds the page weakly, so a page that is gone when the timer fires is skipped.
  hideBottomTabBarTimer_ = platform::perform_after(kHideBottomTabBarSeconds, [weak] {
    if (auto self = weak.lock()) self->hideBottomTabBar();
  });
}

// This returns false in portrait, where no timer is started, and after invalidate.
bool ZTLiveViewController::hasHideBottomTabBarTimer() const {
  return hideBottomTabBarTimer_ && hideBottomTabBarTimer_->valid();
}

void ZTLiveViewController::hideBottomTabBar() {
  // The landscape check is repeated because the screen may have turned to portrait during the
  // three seconds.
  if (!isLandSreen) return;
  bottomTabBar->set_hidden(true);
  PTZToolView->set_hidden(true);
  streamView->set_hidden(true);
  // With the bar hidden, the banner drops to the bottom of the view.
  placeRemindViewAbove(0);
}

void ZTLiveViewController::did_scroll(ui::ScrollView& scrollView) {
  // Scrolls of other views, such as the cells' zoom views, leave the arrow as it is.
  if (&scrollView == bottomTabBar.get()) arrowImageView->set_hidden(true);
}

// ---- head bar -------------------------------------------------------------------

void ZTLiveViewController::onLeftBarButtonClick() {
  if (auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller())) nav->showMenu();
}

void ZTLiveViewController::onRightBarButtonClick() {
  // An open stream menu or PTZ mode is closed by its own toggle before the chooser is pushed. Both
  // checks read playStyle at the moment they run.
  if (playStyle == 3) onStreamButtonClick();
  if (playStyle == 1) onPTZButtonClick();
  auto chooser = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTLiveCameraListViewController");
  if (!chooser || !liveModel_) return;
  // A controller that is not a ZTLiveCameraChooser is still pushed, but without a delegate, mode
  // or channel list.
  if (auto* setUp = dynamic_cast<ZTLiveCameraChooser*>(chooser.get())) {
    setUp->setDelegate(std::static_pointer_cast<ZTLiveViewController>(shared_from_this()));
    setUp->setCameraListMode(1);
    setUp->setExistingChannelList(liveModel_->channelFlagListFromLiveCellList());
  }
  if (auto* nav = navigation_controller()) nav->push(chooser, true);
}

// ---- remember and collect ---------------------------------------------------------

void ZTLiveViewController::onRememberButtonClick() {
  if (!liveModel_) return;
  // bound is read on the main thread before the hop. It chooses between clearing the windows (any
  // bound) and restoring the stored layout (none bound).
  const int32_t bound = liveModel_->getStuffCellNum();
  KLORProgressHUD::showLoading();
  pageControl->set_current_page(0);
  // The model's work off the main thread; the page's redraw, the HUD and the
  // start of the restored page back on it.
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  // The model is captured strongly, so the background work finishes even if the page goes. The HUD
  // is still dismissed in that case.
  std::shared_ptr<ZTLiveModel> model = liveModel_;
  platform::global_queue()->async([weak, model, bound] {
    if (bound > 0) {
      model->clearCellList();
      model->setOldIndexPath(0);
      platform::main_queue_async([weak] {
        auto self = weak.lock();
        KLORProgressHUD::dismiss();
        if (!self) return;
        self->reloadAllView();
        self->updateBarStatus();
      });
    } else {
      // reloadHistoryCellList returns the window count per page. A value below 1 keeps the current
      // grid after playCurrentPage.
      const int32_t perPage = model->reloadHistoryCellList();
      platform::main_queue_async([weak, perPage] {
        auto self = weak.lock();
        KLORProgressHUD::dismiss();
        if (!self) return;
        self->playCurrentPage();
        if (perPage < 1) return;
        // Example: a returned 4 sets a four-window grid, and the view is then rebuilt and the
        // player refreshed on the model's current page.
        self->screenNumbersState = static_cast<uint64_t>(perPage);
        self->reloadAllView();
        self->refreshPlayerViewWithCurrentPage(self->liveModel_->getCurrentPageNum());
      });
    }
  });
}

void ZTLiveViewController::onCollectButtonClick() {
  // With no bound windows, there is nothing to collect and the press is ignored.
  if (!liveModel_ || liveModel_->getStuffCellNum() == 0) return;
  // A selected button means the layout is already a collected group, so the press asks about
  // deleting it instead.
  if (collectionButton->selected()) {
    showDeleteCollectAlertView();
    return;
  }
  favortiesView->set_hidden(false);
  view()->bring_subview_to_front(favortiesView.get());
}

void ZTLiveViewController::onOkInCollectionViewClick() {
  const std::string name = favortiesTextField->text();
  // A non-empty warning is a text key that is localized here. The panel stays open and keeps the
  // typed text.
  if (const std::string warning = favoritesNameWarning(name); !warning.empty()) {
    KLORToast::showErrorWithText(ui::localized(warning));
    return;
  }
  // If the model refuses the name, the panel also stays open with its text.
  if (!liveModel_ || !liveModel_->favoritesWithName(name)) return;
  favortiesView->set_hidden(true);
  collectionButton->set_selected(true);
  favortiesTextField->set_text("");
  favortiesTextField->resign_first_responder();
}

void ZTLiveViewController::onCancelCollectionViewClick() {
  favortiesView->set_hidden(true);
  favortiesTextField->set_text("");
  favortiesTextField->resign_first_responder();
}

// ---- reminder banner and brightness -------------------------------------------------

void ZTLiveViewController::changeStreamViewShow() {
  // In landscape the banner button brings back a hidden bar and starts its countdown. It then
  // opens the stream menu through onStreamButtonClick, which applies that method's guards.
  resetRemindView();
  if (isLandSreen) {
    if (bottomTabBar->hidden()) bottomTabBar->set_hidden(false);
    if (streamButton->selected()) showStreamView();
    if (!bottomTabBar->hidden()) startHideBottomTabBarTimer();
  }
  // This line runs in both orientations, and only when the menu is not already open, so the button
  // never closes it.
  if (!streamButton->selected()) onStreamButtonClick();
}

void ZTLiveViewController::closeViewAction() {
  count = 0;
  isclosed = true;
  // closeTime is in seconds. Example: 1,700,000,123 ms becomes 1,700,000.123.
  closeTime = static_cast<double>(pelora::clock().wall_ms()) / 1e3;
  hideRemindView();
}

// The slider's value is passed straight to the screen brightness.
void ZTLiveViewController::sliderValueChange() { ui::set_screen_brightness(slider->value()); }

void ZTLiveViewController::onDimmingButtonClickWithSelected(bool selected) {
  highView->set_hidden(!selected);
  if (selected) {
    view()->bring_subview_to_front(highView.get());
    // Showing the brightness panel closes the PTZ panel, so both are not open at once.
    hideSuperPTZView();
  }
}

}  // namespace pelora::app
