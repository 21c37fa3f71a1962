// The buttons under the playback picture: pause and resume, the seven speed
// steps, snapshot, clip, sound and the date search with its picker.
// Each handler runs on the main thread and first keeps the landscape bars
// up for another three seconds.
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {

namespace {

constexpr int32_t kSlowest = ZTPlaybackSpeedQuarter;
constexpr int32_t kFastest = ZTPlaybackSpeedSixteenTimes;

}  // namespace

const char* ZTRecordingsViewController::speedText(int32_t speed) {
  static constexpr const char* kTexts[] = {"1/4X", "1/2X", "1X", "2X", "4X", "8X", "16X"};
  if (speed < kSlowest || speed > kFastest) return "";
  return kTexts[speed - kSlowest];
}

// ---- pause and speed ------------------------------------------------------------

void ZTRecordingsViewController::onPauseButtonClick() {
  if (isLandSreen) updateHideViewTimer();
  // Nothing to pause or resume without a recording (after a drop into a gap).
  if (!nextVideoRecord || !channelInfoBean) return;
  if (pauseButton->selected()) {
    stopTimer(timeLineTimer);
    if (soundButton->selected()) onSoundButtonClick();
    pause();
    stopTimer(proofreadTimer);
    controlAsync([](ZTRecordModel& model, const ZTChannelInfoRef& channel) { model.playbackControl_Pause(channel); });
    return;
  }
  startTimeLineTimer();
  resume();
  startProofread();
  resumePlayback();
}

void ZTRecordingsViewController::onPlayBackButtonClick() { stepSpeed(-1); }

void ZTRecordingsViewController::onSlowButtonClick() { stepSpeed(+1); }

void ZTRecordingsViewController::stepSpeed(int direction) {
  if (isLandSreen) updateHideViewTimer();
  if (!channelInfoBean) return;
  recoreModel_->stopAudio();
  const int32_t from = currentSpeed;
  currentSpeed = std::clamp(from + direction, kSlowest, kFastest);
  speedLabel->set_text(speedText(currentSpeed));
  slowButton->set_selected(currentSpeed < ZTPlaybackSpeedNormal);
  pastButton->set_selected(currentSpeed > ZTPlaybackSpeedNormal);
  // Back at 1X the sound comes back, but only under a button that says it is on.
  if (currentSpeed == ZTPlaybackSpeedNormal && from != currentSpeed && soundButton->selected())
    recoreModel_->startAudio();
  PELORA_LOG_INFO("currentSpeed--------->%i", static_cast<int>(currentSpeed));
  setSpeed();
}

// ---- snapshot, clip and sound -------------------------------------------------------

bool ZTRecordingsViewController::checkChannelPlaying() {
  if (!channelInfoBean) {
    KLORToast::showWarnWithText(ui::localized("请添加设备！"));
    return false;
  }
  if (channelInfoBean->previewInfoBean()->lastErrorCode.load() != 0) {
    KLORToast::showWarnWithText(ui::localized("正在加载中，请稍后"));
    return false;
  }
  return true;
}

void ZTRecordingsViewController::onCameraButtonClick() {
  if (isLandSreen) updateHideViewTimer();
  if (!checkChannelPlaying()) return;
  // The next picture of the channel is written (the first to arrive when none has yet).
  recoreModel_->captureNum = ZTAppStorage::sharedInstance().readCaptureNum();
  if (shutterPlayer) shutterPlayer();
}

void ZTRecordingsViewController::onVideoButtonClick() {
  if (isLandSreen) updateHideViewTimer();
  // A running clip can always be ended, also while the channel restarts.
  const bool recording = videoButton->selected();
  if (!recording && !checkChannelPlaying()) return;
  if (recording) {
    // Only a clip that holds pictures is reported saved.
    if (recoreModel_->stopRecording())
      KLORToast::showWithText(ui::localized("录像保存成功"));
    else
      KLORToast::showWarnWithText(ui::localized("录像失败"));
    timeLineView->setIsClipRecord(false);
  } else if (recoreModel_->startRecording()) {
    KLORToast::showWithText(ui::localized("开始录像"));
    timeLineView->setClipRecordStart(timeLineView->xOffset());
    timeLineView->setIsClipRecord(true);
  } else {
    // No file opened: nothing records, so nothing shows as recording.
    KLORToast::showWarnWithText(ui::localized("录像失败"));
    return;
  }
  videoButton->set_selected(!recording);
  recordImageView->set_selected(!recording);
  timeLineView->set_needs_display();
}

void ZTRecordingsViewController::onSoundButtonClick() {
  if (isLandSreen) updateHideViewTimer();
  // Sound that is on can always be turned off.
  const bool on = soundButton->selected();
  if (!on && !checkChannelPlaying()) return;
  recoreModel_->initPCMPlayer();
  if (on) {
    recoreModel_->stopAudio();
    KLORToast::showWithText(ui::localized("停止扬声器"));
  } else {
    recoreModel_->startAudio();
    KLORToast::showWithText(ui::localized("开始扬声器"));
  }
  soundButton->set_selected(!on);
}

// ---- the date search ----------------------------------------------------------------------

void ZTRecordingsViewController::onSearchButtonClick() {
  if (isLandSreen) updateHideViewTimer();
  if (!channelInfoBean) {
    KLORToast::showWarnWithText(ui::localized("请添加设备！"));
    return;
  }
  if (searchButton->selected()) {
    searchButton->set_selected(false);
    datePickerView->set_hidden(true);
    return;
  }
  searchButton->set_selected(true);
  datePickerView->set_hidden(false);
  datePickerView->initDate();
  view()->bring_subview_to_front(datePickerView.get());
}

void ZTRecordingsViewController::cancelDatePicker() {
  datePickerView->set_hidden(true);
  searchButton->set_selected(false);
}

void ZTRecordingsViewController::tureDatePickerWithTime(const std::string& time) {
  datePickerView->set_hidden(true);
  searchButton->set_selected(false);
  isSearchAgain = true;
  KLORProgressHUD::showLoading();
  controlAsync([](ZTRecordModel& model, const ZTChannelInfoRef& channel) { model.playbackControl_Stop(channel); },
               [time](ZTRecordingsViewController& self) {
                 self.getRecordListWithTime(time);
                 self.currentSpeed = ZTPlaybackSpeedNormal;
                 self.speedLabel->set_text(speedText(ZTPlaybackSpeedNormal));
                 self.slowButton->set_selected(false);
                 self.pastButton->set_selected(false);
                 self.setSpeed();
               });
}

}  // namespace pelora::app
