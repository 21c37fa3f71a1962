/*
 * Builds the scan page and turns a read code into navigation. The page puts a full-screen camera
 * reader under a dimmed overlay with a framed scan square, and a repeating timer moves a green
 * line down that square. Camera reads and picked pictures both end in
 * changeControllerWithDataString. It parses the text and then does one of three things: it drops
 * the text, opens the share password page, or stores the serial under kQrCodeData and either pops
 * back or pushes a new add-device page, depending on qrType. When nobody is logged in, a read
 * stops the reader or closes the picker, then opens the cloud login page. The reader starts on
 * each appearance and stops on a read, on disappearance and in the destructor.
 */
#include "app/devices/scan/zt_scan_qr_code_view_controller.h"

#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

// ---- the page ----------------------------------------------------------------------

ZTScanQRCodeViewController::~ZTScanQRCodeViewController() {
  // The timer's callback and the reader's delegate both point at this page, so both are shut down
  // here.
  if (timer) timer->invalidate();
  if (ZBarReader) ZBarReader->stop();
}

// A negative type becomes a large unsigned value, which matches neither 1 nor 2.
void ZTScanQRCodeViewController::initWithType(int32_t type) { qrType = static_cast<uint64_t>(type); }

media::CropRect ZTScanQRCodeViewController::getScanCrop(const ui::Rect& rect, const ui::Rect& readerViewBounds) {
  const double w = readerViewBounds.width(), h = readerViewBounds.height();
  // An empty reader size returns a value-initialised crop instead of dividing by zero.
  if (w <= 0 || h <= 0) return {};
  // Example on 320 x 568: the 460 square at (-70, 54) gives {-0.21875, about 0.095, 1.4375, about
  // 0.81}. It is wider than the reader, so every column is read.
  return {rect.x() / w, rect.y() / h, rect.width() / w, rect.height() / h};
}

void ZTScanQRCodeViewController::init_views() {
  ZTBaseViewController::init_views();
  initScanViews();
}

void ZTScanQRCodeViewController::initScanViews() {
  ui::View& root = *view();
  root.set_background_color(ui::Color::from_hex("#f0f0f0"));
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();
  // On 320 x 568 the 240 square has left = 40 and top = 164.
  const double left = (W - kScanSize) / 2, top = (H - kScanSize) / 2;
  const double right = left + kScanSize, bottom = top + kScanSize;

  // The reader over the whole screen; only the 460-point square around the
  // scan square is looked at.
  ZBarReader = std::make_shared<media::ReaderView>(screen);
  ZBarReader->set_center(root.center());
  ZBarReader->set_background_color(ui::Color::clear());
  // A plain pointer; the destructor and view_did_disappear stop the reader so it does not outlive
  // the page's reads.
  ZBarReader->readerDelegate = this;
  ZBarReader->tracksSymbols = false;
  ZBarReader->setTorchMode(false);
  ZBarReader->setScanCrop(
      getScanCrop({(W - kCropSize) / 2, (H - kCropSize) / 2, kCropSize, kCropSize}, ZBarReader->bounds()));
  // Turns off the interleaved 2 of 5 symbology for this reader, through zbar's scanner config.
  ZBarReader->scanner().set_config(media::kSymbologyI25, media::kConfigEnable, 0);
  root.add_subview(ZBarReader);

  const ui::Color green = ui::Color::rgb(0, 255, 0);
  // The line starts at the square's top edge, inset 5 points on each side.
  greenLine = std::make_shared<ui::View>(ui::Rect{left + 5, top, 230, 1});
  greenLine->set_background_color(green);
  greenLine->set_alpha(0.5);
  root.add_subview(greenLine);

  // Adds one plain coloured rectangle to the root view; the lambda is used only inside this
  // function.
  auto add = [&root](const ui::Rect& frame, ui::Color color, double alpha = 1) {
    auto v = std::make_shared<ui::View>(frame);
    v->set_background_color(color);
    v->set_alpha(alpha);
    root.add_subview(v);
  };
  // The square's outline.
  const double thin = 0.3;
  // Four 0.3-point white edges along the square's sides.
  add({left, top, kScanSize, thin}, ui::Color::white());
  add({right - thin, top, thin, kScanSize}, ui::Color::white());
  add({left, bottom - thin, kScanSize, thin}, ui::Color::white());
  add({left, top, thin, kScanSize}, ui::Color::white());
  // Corner marks inside the square, flush with each corner.
  const double len = 15, bar = 4;
  // Each corner gets a 15 x 4 bar and a 4 x 15 bar, drawn inside the square.
  add({left, top, len, bar}, green);
  add({left, top, bar, len}, green);
  add({right - len, top, len, bar}, green);
  add({right - bar, top, bar, len}, green);
  add({left, bottom - bar, len, bar}, green);
  add({left, bottom - len, bar, len}, green);
  add({right - len, bottom - bar, len, bar}, green);
  add({right - bar, bottom - len, bar, len}, green);
  // Dimmed outside the square.
  add({0, 0, W, top}, ui::Color::black(), 0.5);
  add({0, bottom, W, H - bottom}, ui::Color::black(), 0.5);
  add({0, top, left, kScanSize}, ui::Color::black(), 0.5);
  add({right, top, W - right, kScanSize}, ui::Color::black(), 0.5);

  // The hint sits 10 points below the square and spans the root's width.
  hintLabel = std::make_shared<ui::Label>(ui::Rect{0, bottom + 10, root.bounds().width(), 40});
  hintLabel->set_text(ui::localized("将二维码放入框内，即可自动扫描"));
  hintLabel->set_alignment(ui::TextAlignment::Center);
  hintLabel->set_number_of_lines(0);
  hintLabel->set_font(ui::Font::system(12));
  hintLabel->set_text_color(ui::Color::white());
  root.add_subview(hintLabel);

  // Each button is 44 x 44 at y = 20, with a second image for the given state (highlighted or
  // selected).
  auto button = [&root](double x, int tag, const char* normal, const char* other, unsigned otherState,
                        std::function<void()> action) {
    auto b = std::make_shared<ui::Button>(ui::Rect{x, 20, 44, 44});
    b->set_tag(tag);
    b->set_image(media::icon(normal), ui::kStateNormal);
    b->set_image(media::icon(other), otherState);
    b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
    root.add_subview(b);
    return b;
  };
  backButton = button(0, kBackButtonTag, "qrcode_scan_unselected.png", "qrcode_scan_selected.png",
                      ui::kStateHighlighted, [this] { btnClick(); });
  // On a 320-point screen the album button is at x = 222 and the light button at x = 271.
  albumButton = button(W - 98, kAlbumButtonTag, "image_default.png", "select_image.png", ui::kStateHighlighted,
                       [this] { enterAlbumAction(); });
  lightButton = button(W - 49, kLightButtonTag, "light.png", "light_selected.png", ui::kStateSelected,
                       [this] { lightAction(); });
}

void ZTScanQRCodeViewController::init_listener() {
  ZTBaseViewController::init_listener();
  // Repeats every 5 ms, and each tick moves the line down one point.
  timer = platform::Timer::schedule(kLineInterval, true, [this](platform::Timer&) { lineAnimation(); });
}

void ZTScanQRCodeViewController::view_will_appear(bool animated) {
  ZTBaseViewController::view_will_appear(animated);
  // The page draws its own back button over the reader.
  if (auto* nav = navigation_controller()) {
    // The bar state is saved here and restored in view_will_disappear.
    barWasHidden_ = nav->bar_hidden();
    nav->set_bar_hidden(true);
  }
  ZBarReader->start();
  // A reader that is not running after start means there is no usable camera.
  if (!ZBarReader->running()) showNoCameraAlert();
}

void ZTScanQRCodeViewController::showNoCameraAlert() {
  // Only one alert at a time; its callback clears noCameraAlert_.
  if (noCameraAlert_) return;
  // A weak pointer, so the alert does not keep the page alive; if the page is gone, the answer
  // does nothing.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  noCameraAlert_ = std::make_shared<ui::AlertView>(
      "", ui::localized("没有可用的摄像头"), ui::localized("返回"),
      std::vector<std::string>{ui::localized("从相册选取")}, [weak](ui::AlertView&, int index) {
        auto page = weak.lock();
        if (!page) return;
        auto& scan = static_cast<ZTScanQRCodeViewController&>(*page);
        scan.noCameraAlert_.reset();
        // Index 1 is the alert's other button; any other index, including cancel, goes back.
        if (index == 1)
          scan.enterAlbumAction();
        else
          scan.btnClick();
      });
  noCameraAlert_->show();
}

void ZTScanQRCodeViewController::view_will_disappear(bool animated) {
  ZTBaseViewController::view_will_disappear(animated);
  if (auto* nav = navigation_controller()) nav->set_bar_hidden(barWasHidden_);
}

void ZTScanQRCodeViewController::view_did_disappear(bool animated) {
  ZTBaseViewController::view_did_disappear(animated);
  ZBarReader->stop();
}

void ZTScanQRCodeViewController::lineAnimation() {
  if (!greenLine) return;
  const double H = ui::Screen::bounds().height();
  ui::Rect frame = greenLine->frame();
  frame.origin.y += 1;
  // On 568 points the line goes from 403 to 404, which reaches the bottom, so it is reset to 164.
  if (frame.origin.y >= (H + kScanSize) / 2) frame.origin.y = (H - kScanSize) / 2;
  greenLine->set_frame(frame);
}

void ZTScanQRCodeViewController::btnClick() {
  if (auto* nav = navigation_controller()) nav->pop(true);
}

void ZTScanQRCodeViewController::lightAction() {
  // The torch is set to the button's next state before the button flips, so the two always agree.
  ZBarReader->setTorchMode(!lightButton->selected());
  lightButton->set_selected(!lightButton->selected());
}

void ZTScanQRCodeViewController::enterAlbumAction() {
  // A new picture reader for each tap, held in pictureReader until it is dismissed.
  pictureReader = std::make_shared<media::PictureReaderController>();
  pictureReader->readerDelegate = this;
  // With help off, a picture without a code ends in readerControllerDidFailToRead.
  pictureReader->showsHelpOnFail = false;
  pictureReader->sourceType = media::PictureReaderController::SourceType::PhotoLibrary;
  present(pictureReader, true);
}

// ---- reads -------------------------------------------------------------------------

void ZTScanQRCodeViewController::readerViewDidReadSymbols(media::ReaderView& reader,
                                                          const std::vector<media::Symbol>& symbols,
                                                          const media::GreyFrame&) {
  // Checked before the symbols, so a logged-out read stops the reader and no later frame makes a
  // second login page.
  if (!ZTAppStorage::sharedInstance().isLogin()) {
    // One login page: the reader stops once it has sent the user there.
    reader.stop();
    jumpToCloudLoginViewController();
    return;
  }
  // An empty read leaves the reader running.
  if (symbols.empty()) return;
  reader.stop();
  // Without the line, lineAnimation returns early on every tick.
  if (greenLine) {
    greenLine->remove_from_superview();
    greenLine.reset();
  }
  // Only the first symbol is used.
  changeControllerWithDataString(symbols.front().data);
}

void ZTScanQRCodeViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    media::PictureReaderController& reader, const media::PickedInfo& info) {
  std::weak_ptr<ui::ViewController> self = weak_from_this();
  if (!ZTAppStorage::sharedInstance().isLogin()) {
    // The picker goes first, then the login page shows.
    reader.dismiss(false, [self] {
      if (auto page = self.lock()) static_cast<ZTScanQRCodeViewController*>(page.get())->jumpToCloudLoginViewController();
    });
    pictureReader.reset();
    return;
  }
  const auto it = info.find(media::kReaderControllerResults);
  // No results are handled the same way as a failed read.
  if (it == info.end() || it->second.empty()) {
    readerControllerDidFailToRead(reader, false);
    return;
  }
  const std::string text = it->second.front().data;
  reader.dismiss(false);
  pictureReader.reset();
  changeControllerWithDataString(text);
}

void ZTScanQRCodeViewController::readerControllerDidFailToRead(media::PictureReaderController& reader, bool) {
  // The toast is queued on the main queue; only the picker is dismissed, so the camera reader
  // keeps reading.
  platform::main_queue_async([] { KLORToast::showWithText(ui::localized("未识别二维码")); });
  reader.dismiss(true);
  pictureReader.reset();
}

void ZTScanQRCodeViewController::imagePickerControllerDidCancel(media::PictureReaderController& reader) {
  reader.dismiss(true);
  pictureReader.reset();
}

void ZTScanQRCodeViewController::changeControllerWithDataString(const std::string& text) {
  auto* nav = navigation_controller();
  const ZTQRCodeContent content = parseQRCodeText(text);
  switch (content.kind) {
    // A dropped text leaves the navigation unchanged.
    case ZTQRCodeContent::Kind::Ignored:
      PELORA_LOG_INFO("share code not taken");
      return;
    case ZTQRCodeContent::Kind::Share: {
      auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(kDeviceSharePasswordScene);
      // The scene must be a ZTSharePasswordPage; anything else logs an error and stays put.
      auto* share = dynamic_cast<ZTSharePasswordPage*>(page.get());
      if (!share) {
        PELORA_LOG_ERROR("no share password page");
        return;
      }
      share->setSendQrid(content.value);
      if (nav) nav->push(page, true);
      return;
    }
    case ZTQRCodeContent::Kind::Device:
      break;
  }
  PELORA_LOG_INFO("scanned serial number %s", content.value.c_str());
  // Stored before navigating, so the add-device page can take it under kQrCodeData.
  ZTAppStorage::sharedInstance().store().set(kQrCodeData, platform::Value(content.value));
  // 2 pushes a new add-device page; 1 pops back to the one that opened the scan. Any other type
  // only logs, and the serial stays stored.
  if (qrType == 2) {
    if (nav) nav->push(ZTChooseAddDeviceTypeHost::pageForScene(kAddDeviceScene), true);
  } else if (qrType == 1) {
    if (nav) nav->pop(true);
  } else {
    PELORA_LOG_ERROR("----------- error:ZTScanQRCodeViewController initWithType ? -----------");
  }
}

void ZTScanQRCodeViewController::jumpToCloudLoginViewController() {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("CloudLoginViewController");
  if (!page) return;
  // The back button and next page are set only when the scene is a ZTCloudLoginPage.
  if (auto* login = dynamic_cast<ZTCloudLoginPage*>(page.get())) {
    login->hasBackButton = true;
    login->nextViewController =
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("DevicesManagerNavigationController");
  }
  // A ZTBaseNavigationController goes through jumpToNextViewController; any other navigation
  // controller pushes.
  if (auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller()))
    nav->jumpToNextViewController(std::move(page));
  else if (auto* plain = navigation_controller())
    plain->push(std::move(page), true);
}

// ---- scenes ------------------------------------------------------------------------

void registerScanScenes() {
  auto add = [](const std::string& id, ui::SceneRegistry::Factory make) {
    const std::string board = ZTMultStoryboard::storyboardForIdentifier(id);
    // Adds only when absent, so calling this again keeps the first factory.
    if (!ui::SceneRegistry::has(board, id)) ui::SceneRegistry::add(board, id, std::move(make));
  };
  add(kScanQRCodeScene, [] { return std::make_shared<ZTScanQRCodeViewController>(); });
}

}  // namespace pelora::app
