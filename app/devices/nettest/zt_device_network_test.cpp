/*
 * Runs a cloud speed test for one device in an overlay on a host view. The entry checks the
 * network and that the device is on line, then builds a dimmed full-screen backdrop with a centred
 * dialog and a start button. Starting sends a delay request and a test request, whose reply gives
 * the test id and the URL handed to the device manager. A repeating timer then polls the result by
 * test id until an upload rate arrives or the tick limit passes, and the dialog switches to result
 * rows with retest and back buttons. Closures check `alive_` and a `run_` stamp so late replies
 * and ticks do nothing, and `backAction` is the common teardown.
 */
#include "app/devices/nettest/zt_device_network_test.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/timer.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Dialog geometry: 300 by 260, centred on the screen, with a 40-point title strip and a 2-point
// rule just below it at y = 40.
constexpr double kDialogWidth = 300;
constexpr double kDialogHeight = 260;
constexpr double kTitleHeight = 40;
constexpr double kOverlayAlpha = 0.5;
// API error codes that end the test with their own toast and close the overlay, instead of the
// generic error toast.
constexpr int kServiceTestFailed = 30;
constexpr int kServiceBusy = 36;
constexpr const char* kNoNetworkText = "网络不可用，请检查网络设置";
constexpr const char* kOfflineText = "请确认设备是否正常在线";

// Used for the title, the start button's text and the result value labels.
ui::Color accent() { return ui::Color::rgb(74, 150, 255); }

// A reply handler that counts itself done once it ran.
KLORHttpResponseBlock counted(const std::shared_ptr<int>& pending, KLORHttpResponseBlock handler) {
  // The count drops before the handler runs, so a handler that returns early still counts as done.
  return [pending, handler = std::move(handler)](const KLORHttpResponse& r) {
    --*pending;
    handler(r);
  };
}

// The toast is posted to the main queue, so callers on any queue can use it.
void toastOnMain(const std::string& key) {
  platform::main_queue_async([key] { KLORToast::showWithText(ui::localized(key)); });
}

// The localised text with its one number placeholder replaced by `value`;
// the translation is data, so it never becomes a printf format.
std::string fillNumber(const std::string& key, const std::string& placeholder, const std::string& value) {
  // Only the first placeholder is replaced, and a translation without it comes back unchanged; for
  // example, "%.1f ms" with value "12.5" gives "12.5 ms".
  std::string text = ui::localized(key);
  if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

std::shared_ptr<ui::Label> centredLabel(const ui::Rect& frame, const std::string& key, double points) {
  auto label = std::make_shared<ui::Label>(frame);
  label->set_text(ui::localized(key));
  label->set_font(ui::Font::system(points));
  label->set_alignment(ui::TextAlignment::Center);
  return label;
}

// Unlike `centredLabel`, the text is used as given, so callers localise it. Right alignment makes
// each caption end where its value column starts.
std::shared_ptr<ui::Label> rowLabel(const ui::Rect& frame, const std::string& text, ui::Color color) {
  auto label = std::make_shared<ui::Label>(frame);
  label->set_text(text);
  label->set_font(ui::Font::system(12));
  label->set_alignment(ui::TextAlignment::Right);
  label->set_text_color(color);
  return label;
}

}  // namespace

// `strtof` reads the arrived count, and non-numeric text gives 0. The count is scaled by 1/10000
// and by the total bits of all packets, then divided by the test duration times 1000. A non-finite
// result reads as 0, and the fraction is truncated.
int64_t netTestUploadRate(const std::string& size) {
  const float arrived = std::strtof(size.c_str(), nullptr);
  const float bits = static_cast<float>(kNetTestPacketSize * kNetTestPacketNum * 8);
  const float kbps = arrived / 10000.0f * bits / static_cast<float>(kNetTestDuration * 1000);
  if (!std::isfinite(kbps)) return 0;
  return static_cast<int64_t>(kbps);
}

// A delay of exactly 0 means no reading and shows the dash text. Otherwise the delay is printed
// with one decimal, so 12.34 becomes "12.3" inside the translated "%.1f ms".
std::string netTestDelayText(double delayMs) {
  if (delayMs == 0) return ui::localized("-- ms");
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", delayMs);
  return fillNumber("%.1f ms", "%.1f", number);
}

// A rate of 0 shows the dash text and anything above 8000 shows the capped text. So 8000 reads
// "8000 Kbps", but 8001 reads "> 8000 Kbps".
std::string netTestUploadText(int64_t kbps) {
  if (kbps == 0) return ui::localized("-- Kbps");
  if (kbps > 8000) return ui::localized("> 8000 Kbps");
  return fillNumber("%d Kbps", "%d", std::to_string(kbps));
}

// The host is held weakly and the overlay is skipped if it is gone. The manager is held by
// reference, so it must outlive this object.
ZTDeviceNetworkTest::ZTDeviceNetworkTest(std::shared_ptr<ui::View> host, ZTDeviceInfoManager& manager)
    : host_(host), manager_(manager) {}

// The flag drops first so that any closure reached during teardown returns at once. `backAction`
// then takes the overlay off the host.
ZTDeviceNetworkTest::~ZTDeviceNetworkTest() {
  *alive_ = false;
  backAction();
}

// ---- entry and overlay ------------------------------------------------------------

void ZTDeviceNetworkTest::onNetworkTestButtonClickWithDeviceInfo(const ZTDeviceInfoRef& device) {
  // A status of 0 counts as no network, and nothing is stored.
  if (KLORNetworkUtil::currentNetworkStatus() == 0) {
    toastOnMain(kNoNetworkText);
    return;
  }
  // The device is stored before the on-line check, so an off-line or null device still replaces
  // the previous one.
  netTestDeviceInfo = device;
  if (!device || !device->isDeviceOnLine()) {
    toastOnMain(kOfflineText);
    return;
  }
  // One overlay at a time: a second entry replaces the first.
  backAction();
  addNetworkTestViews();
  addFirstViews();
}

void ZTDeviceNetworkTest::addNetworkTestViews() {
  auto host = host_.lock();
  if (!host) return;
  // The overlay covers the whole screen; in window coordinates the page may
  // start below the title bar.
  const ui::Rect screen = ui::Screen::bounds();
  // The screen's origin converted into host coordinates, so the overlay sits at the screen's
  // top-left even when the host is offset.
  const ui::Point origin = host->convert_point_from({0, 0}, nullptr);
  networkTextView = std::make_shared<ui::View>(ui::Rect{origin.x, origin.y, screen.width(), screen.height()});
  networkTextView->set_background_color(ui::Color::black().with_alpha(kOverlayAlpha));
  tap = std::make_shared<ui::TapGestureRecognizer>();
  std::weak_ptr<bool> alive = alive_;
  // The gesture outlives nothing it can reach: the target checks the shared flag before touching
  // `this`.
  tap->add_target([this, alive](ui::GestureRecognizer& g) {
    if (auto a = alive.lock(); a && *a) tapAction(g);
  });
  networkTextView->add_gesture_recognizer(tap);
  // Centred in screen size; for example, a 320-wide screen gives x = (320 - 300) / 2 = 10.
  netView = std::make_shared<ui::View>(ui::Rect{(screen.width() - kDialogWidth) / 2,
                                                (screen.height() - kDialogHeight) / 2, kDialogWidth, kDialogHeight});
  netView->set_background_color(ui::Color::white());
  titleLabel = centredLabel({10, 0, kDialogWidth - 20, kTitleHeight}, "设备网速测试", 17);
  titleLabel->set_text_color(accent());
  netView->add_subview(titleLabel);
  auto rule = std::make_shared<ui::ImageView>(ui::Rect{0, kTitleHeight, kDialogWidth, 2});
  rule->set_image(media::icon("btn_common_default_n"));
  rule->set_content_mode(ui::ContentMode::ScaleToFill);
  netView->add_subview(rule);
  networkTextView->add_subview(netView);
  host->add_subview(networkTextView);
}

// Taps inside the dialog are ignored and taps on the backdrop close the overlay. This works only
// while the gesture is enabled, and `startNetworkTest` disables it.
void ZTDeviceNetworkTest::tapAction(ui::GestureRecognizer& recognizer) {
  if (!networkTextView || !netView) return;
  const ui::Point p = recognizer.location_in(networkTextView.get());
  if (netView->frame().contains(p)) return;
  backAction();
}

void ZTDeviceNetworkTest::addFirstViews() {
  if (!netView) return;
  std::weak_ptr<bool> alive = alive_;
  // The button sits at x = (300 - 150) / 2 = 75 and y = 40 + 30 = 70, and its handler is guarded
  // by the shared flag.
  netButton = std::make_shared<ZTNetworkTestButton>(
      ui::Rect{(kDialogWidth - 150) / 2, kTitleHeight + 30, 150, 110}, "nettest.png",
      [this, alive] {
        if (auto a = alive.lock(); a && *a) startNetworkTest();
      },
      ui::localized("开始测速"), accent(), 18);
  netView->add_subview(netButton);
  remindLabel = centredLabel({0, netButton->frame().max_y() + 20, kDialogWidth, 40},
                             "温馨提示：测试需一段时间，请耐心等待!", 12);
  netView->add_subview(remindLabel);
}

void ZTDeviceNetworkTest::removeFirstViews() {
  if (netButton) netButton->remove_from_superview();
  if (remindLabel) remindLabel->remove_from_superview();
  netButton.reset();
  remindLabel.reset();
}

// ---- testing --------------------------------------------------------------------------

void ZTDeviceNetworkTest::startNetworkTest() {
  // A new stamp makes replies still pending from any earlier run ignore themselves.
  ++run_;
  removeFirstViews();
  networkTestRequest();
  addSecondViews();
  // From here only the buttons close the overlay.
  if (tap) tap->set_enabled(false);
  // Starts the repeating poll and runs its first tick immediately.
  startProgress();
}

void ZTDeviceNetworkTest::addSecondViews() {
  if (!netView) return;
  activityView = std::make_shared<ui::ActivityIndicator>(ui::Rect{(kDialogWidth - 100) / 2, kTitleHeight + 40, 100, 100});
  activityView->set_color(ui::Color::black());
  activityView->start_animating();
  netView->add_subview(activityView);
  resetData();
  progressRemindLabel = centredLabel({0, activityView->frame().max_y() + 20, kDialogWidth, 60}, "测试中，请稍等", 12);
  netView->add_subview(progressRemindLabel);
}

void ZTDeviceNetworkTest::removeSecondViews() {
  if (activityView) activityView->remove_from_superview();
  if (progressRemindLabel) progressRemindLabel->remove_from_superview();
  // `activityView` is kept here because `stopProgress` still stops its animation.
  // `stopNetworkTest` drops it afterwards.
  progressRemindLabel.reset();
}

void ZTDeviceNetworkTest::resetData() {
  progress = 0;
  uploadTime = 0;
  delayTime = 0;
  testId.clear();
  urlString.clear();
}

// A device without cloud info sends an empty serial number.
void ZTDeviceNetworkTest::networkTestRequest() {
  const ZTDeviceInfoRef device = netTestDeviceInfo;
  if (!device) return;
  const auto cloud = device->cloudDeviceInfo();
  const std::string sn = cloud ? cloud->serialNumber : std::string();
  std::weak_ptr<bool> alive = alive_;
  const uint64_t run = run_;
  // Replies run on the main queue; they count only for the run that asked.
  auto current = [this, alive, run] {
    auto a = alive.lock();
    return a && *a && run == run_ && networkTextView != nullptr;
  };
  // The counter is captured by shared pointer, so counting continues even after this object is
  // destroyed.
  const auto pending = pending_;
  *pending += 2;
  // The delay request's error is ignored. Its success parses the delay into `delayTime`, and no
  // reply leaves 0, which shows as the dash text.
  ZTHttpApi::getNetDelayInfoWithWithSerialNumber(
      sn, counted(pending, [](const KLORHttpResponse&) {}), counted(pending, [this, current](const KLORHttpResponse& r) {
        if (!current()) return;
        if (const auto* bean = r.record<ZTNetDelayBean>()) delayTime = std::strtof(bean->delay.c_str(), nullptr);
      }));
  ZTHttpApi::netTestDeviceInfoWithSerialNumber(
      sn, kNetTestPacketSize, kNetTestPacketNum, kNetTestDuration,
      counted(pending, [this, current](const KLORHttpResponse& r) {
        if (!current()) return;
        // Any other error only shows an error toast, using the server's info when status is 2 and
        // the code's text otherwise. The overlay and timer keep running.
        if (r.apiErrorCode == kServiceTestFailed || r.apiErrorCode == kServiceBusy) {
          toastOnMain(r.apiErrorCode == kServiceTestFailed ? "测试失败，5秒后再试" : "当前服务器忙，请稍后再试");
          backAction();
          return;
        }
        KLORToast::showErrorWithText(r.status == 2 ? r.info : ZTCodeManager::httpApiErrorByCode(r.apiErrorCode));
      }),
      counted(pending, [this, current, device](const KLORHttpResponse& r) {
        if (!current()) return;
        const auto* bean = r.record<ZTNetTestInfoBean>();
        if (!bean) return;
        urlString = bean->urlString;
        testId = bean->testId;
        // With an empty URL the test id is kept, so polling still runs, but no diagnosis is set on
        // the device.
        if (urlString.empty()) return;
        auto error = std::make_shared<ZTError>();
        // If the manager rejects the diagnosis, the overlay closes.
        if (!manager_.setNetworkDiagnosisWithDeviceInfo(device, kNetTestPacketSize, kNetTestPacketNum,
                                                        kNetTestDuration, urlString, error.get()))
          backAction();
      }));
}

void ZTDeviceNetworkTest::startProgress() {
  // Guards against a second timer when a run restarts while one is active.
  if (progressTime) return;
  std::weak_ptr<bool> alive = alive_;
  progressTime = platform::Timer::schedule(kNetTestPollSeconds, true, [this, alive](platform::Timer&) {
    if (auto a = alive.lock(); a && *a) progressChange();
  });
  // The first tick may already end the overlay and drop the field.
  auto timer = progressTime;
  timer->fire();
}

// Each tick checks the network, counts itself, polls when a test id exists, then decides whether
// to stop. A poll's result arrives later, so a stop on `uploadTime` uses a rate from an earlier
// tick.
void ZTDeviceNetworkTest::progressChange() {
  if (KLORNetworkUtil::currentNetworkStatus() == 0) {
    toastOnMain(kNoNetworkText);
    backAction();
    return;
  }
  ++progress;
  // Without an identifier there is no test to ask about yet.
  if (!testId.empty()) {
    std::weak_ptr<bool> alive = alive_;
    const uint64_t run = run_;
    const std::string id = testId;
    auto onResult = [this, alive, run](const KLORHttpResponse& r) {
      auto a = alive.lock();
      // A result arriving after the timer was dropped, meaning the test already stopped, is
      // discarded.
      if (!a || !*a || run != run_ || !progressTime) return;
      if (const auto* bean = r.record<ZTNetResultInfoBean>()) uploadTime = netTestUploadRate(bean->size);
    };
    const auto pending = pending_;
    ++*pending;
    // The poll request is issued from the global queue. The id is copied so a later `resetData`
    // cannot change it.
    platform::global_queue()->async([id, onResult, pending] {
      ZTHttpApi::getNetResultInfoWithTestId(id, counted(pending, [](const KLORHttpResponse&) {}),
                                            counted(pending, onResult));
    });
  }
  // The test stops once `progress` reaches `kNetTestMaxTicks` + 1, or as soon as any nonzero rate
  // has been stored.
  if (progress > kNetTestMaxTicks || uploadTime != 0) stopNetworkTest();
}

void ZTDeviceNetworkTest::stopProgress() {
  // Does nothing when no timer is running, so teardown may call it repeatedly.
  if (!progressTime) return;
  if (activityView) activityView->stop_animating();
  progressTime->invalidate();
  progressTime.reset();
}

void ZTDeviceNetworkTest::stopNetworkTest() {
  // Order matters: the spinner's views leave first, then `stopProgress` stops the timer and the
  // animation, and only then is the spinner dropped before the results are built.
  removeSecondViews();
  stopProgress();
  activityView.reset();
  addLastViews();
}

// ---- result ---------------------------------------------------------------------------

void ZTDeviceNetworkTest::addLastViews() {
  if (!netView) return;
  resultLabel = centredLabel({(kDialogWidth - 240) / 2, kTitleHeight + 25, 240, 40}, "测试结果", 17);
  netView->add_subview(resultLabel);
  const double centre = kDialogWidth / 2;
  // With centre 150, captions span x 0 to 120 and values span x 120 to 210, both right-aligned.
  const double captionX = centre - 30 - 120;
  const double valueX = centre - 30;
  const double rowHeight = 30;
  // Rows start at y = 65 + 40 + 10 = 115 and 145, which puts the buttons at 145 + 30 + 25 = 200,
  // ending at 230 inside the 260-high dialog.
  double y = resultLabel->frame().max_y() + 10;
  delayLabel = rowLabel({captionX, y, 120, rowHeight}, ui::localized("时延"), ui::Color::black());
  delayDataLabel = rowLabel({valueX, y, 90, rowHeight}, netTestDelayText(delayTime), accent());
  y += rowHeight;
  uploadLabel = rowLabel({captionX, y, 120, rowHeight}, ui::localized("上传"), ui::Color::black());
  uploadDataLabel = rowLabel({valueX, y, 90, rowHeight}, netTestUploadText(uploadTime), accent());
  for (const auto& l : {delayLabel, delayDataLabel, uploadLabel, uploadDataLabel}) netView->add_subview(l);
  y += rowHeight + 25;
  std::weak_ptr<bool> alive = alive_;
  // Retest at x = 150 - 20 - 80 = 50 and back at x = 170, leaving a 40-point gap around the
  // centre.
  retestButton = std::make_shared<ui::Button>(ui::Rect{centre - 20 - 80, y, 80, 30});
  retestButton->set_background_image(media::icon("record_cancel.png", {80, 30}));
  retestButton->set_title(ui::localized("重测"));
  retestButton->set_title_color(ui::Color::black());
  retestButton->set_font(ui::Font::system(13));
  retestButton->add_target(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
    if (auto a = alive.lock(); a && *a) retestAction();
  });
  backButton = std::make_shared<ui::Button>(ui::Rect{centre + 20, y, 80, 30});
  backButton->set_background_image(ui::Image::filled({80, 30}, ui::Color::from_hex("#4a96e5")));
  backButton->set_title(ui::localized("返回"));
  backButton->set_title_color(ui::Color::white());
  backButton->set_font(ui::Font::system(13));
  backButton->add_target(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
    if (auto a = alive.lock(); a && *a) backAction();
  });
  netView->add_subview(retestButton);
  netView->add_subview(backButton);
}

void ZTDeviceNetworkTest::removeLastViews() {
  for (const auto& v : {resultLabel, delayLabel, delayDataLabel, uploadLabel, uploadDataLabel})
    if (v) v->remove_from_superview();
  for (const auto& b : {retestButton, backButton})
    if (b) b->remove_from_superview();
  resultLabel.reset();
  delayLabel.reset();
  delayDataLabel.reset();
  uploadLabel.reset();
  uploadDataLabel.reset();
  retestButton.reset();
  backButton.reset();
}

// Begins a new run in place. The backdrop tap stays disabled, and the data is reset before the
// request so the new run's replies fill fresh fields.
void ZTDeviceNetworkTest::retestAction() {
  ++run_;
  removeLastViews();
  resetData();
  addSecondViews();
  networkTestRequest();
  startProgress();
}

// The common exit. Every step is guarded or a plain reset, so it also runs harmlessly when no
// overlay is open, as the entry point and destructor rely on.
void ZTDeviceNetworkTest::backAction() {
  stopProgress();
  if (networkTextView) networkTextView->remove_from_superview();
  networkTextView.reset();
  netView.reset();
  titleLabel.reset();
  tap.reset();
  removeFirstViews();
  activityView.reset();
  progressRemindLabel.reset();
  removeLastViews();
  // Replies still on their way belong to a run that is over.
  ++run_;
}

}  // namespace pelora::app
