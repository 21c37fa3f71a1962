// The scanning page driven like a user over the device list and the
// add-device page, on the driver's clock: camera frames come from a test
// source, pictures from a fake chooser; the codes are qrencode's PNGs, read
// back by zbarimg first.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/add/testing/add_device_fixture.h"
#include "app/account/share/qr_code_generator.h"
#include "app/account/share/zt_share_device_view_controller.h"
#include "app/account/shares/zt_device_share_password_view_controller.h"
#include "app/devices/scan/zt_scan_qr_code_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "platform/media/image/image_io.h"
#include "platform/media/scan/frame_source.h"
#include "platform/media/scan/picture_reader.h"
#include "platform/media/scan/testing/code_pictures.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

using Kind = ZTQRCodeContent::Kind;

// Drives the QR code scanning page the way a user would, from the device list and from the
// add-device page, on a clock that moves only when the test advances it. First it checks
// parseQRCodeText against a table of device and share texts. The ScanPage fixture logs a user in,
// counts the cloud login pages made, and notes at each one whether a picture picker was still
// shown. Camera frames go into an injected camera and pictures come through a fake chooser. Each
// code picture is written by qrencode and read back by zbarimg before the page sees it, so a
// failure points at the page rather than at the picture.
TEST(QRCodeText, DeviceSerialNumbersShareIdsAndHostileShareTexts) {
  struct Case {
    std::string text;
    ZTQRCodeContent want;
  };
  // The serial is whatever follows the last "?", so "x=1?SN2" gives SN2 and text without "?" is
  // taken whole. A share text is taken only in this exact shape: no spaces, "type" before "qrid",
  // and an ID of exactly eight letters, digits, "_" or "-". A missing closing brace is still
  // accepted, but a missing closing quote is not.
  const Case cases[] = {
      {"http://d.example/add?SN0123456789", {Kind::Device, "SN0123456789"}},
      {"http://d.example/add?x=1?SN2", {Kind::Device, "SN2"}},
      {"SN0123456789", {Kind::Device, "SN0123456789"}},
      {"http://d.example/add?", {Kind::Device, ""}},
      {"", {Kind::Device, ""}},
      {R"({"type":"share","qrid":"AB12CD34"})", {Kind::Share, "AB12CD34"}},
      {R"({"type":"share","qrid":"ab_-9Z00"})", {Kind::Share, "ab_-9Z00"}},
      {R"({"type":"share","qrid":"AB12CD34")", {Kind::Share, "AB12CD34"}},
      // Hostile or broken share texts are ignored.
      {R"({"type":"share", "qrid":"AB12CD34"})", {Kind::Ignored, ""}},
      {R"({"type":"share","qrid":"AB12CD34","x":"1"})", {Kind::Ignored, ""}},
      {R"({"type":"share","qrid":"AB1"})", {Kind::Ignored, ""}},
      {R"({"type":"share","qrid":"AB12CD345"})", {Kind::Ignored, ""}},
      {R"({"type":"share","qrid":"AB12/D34"})", {Kind::Ignored, ""}},
      {R"({"type":"share","qrid":"AB12CD34)", {Kind::Ignored, ""}},
      {R"({"type":"share","qrid":")", {Kind::Ignored, ""}},
      {R"({"type":"share","id":"AB12CD34"})", {Kind::Ignored, ""}},
      {R"({"qrid":"AB12CD34","type":"share"})", {Kind::Ignored, ""}},
      {R"({"type":"share"})", {Kind::Ignored, ""}},
      {R"({"type":"share",)", {Kind::Ignored, ""}},
  };
  // Each case is traced with its text, so a failing row names itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ZTQRCodeContent got = parseQRCodeText(c.text);
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.value, c.want.value);
  }
}

// The login page as the scan page finds it, remembering what it was told.
class LoginPage : public ZTCloudLoginPage {
 public:
  // Set by the scene factory in SetUp at the moment the page is made.
  bool pickerShownWhenMade = false;
};

class ScanPage : public AddDeviceFixture {
 protected:
  // Manual clock: time moves only through driver_.advance, so the scan line's steps and the
  // reader's work can be counted exactly.
  ScanPage() : AddDeviceFixture(ui::Driver::ClockMode::Manual) {}
  void SetUp() override {
    AddDeviceFixture::SetUp();
    registerScanScenes();
    registerSharesScenes();
    const std::string login = "CloudLoginViewController";
    // Stands in for the cloud login scene. At creation it checks whether the scan page on top
    // still presents a picker, and it counts the login pages made.
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(login), login, [this] {
      auto page = std::make_shared<LoginPage>();
      auto* scan = dynamic_cast<ZTScanQRCodeViewController*>(nav_->top());
      page->pickerShownWhenMade = scan && scan->presented() != nullptr;
      ++loginPages;
      return page;
    });
    // Tests start logged in; the logged-out test calls logIn(false) itself.
    logIn(true);
  }
  void TearDown() override {
    logIn(false);
    AddDeviceFixture::TearDown();
    // The shared store outlives a single test, so a serial written under kQrCodeData is removed
    // here.
    ZTAppStorage::sharedInstance().store().remove(kQrCodeData);
  }
  // Writing a null user logs out; a user with a name and password logs in.
  static void logIn(bool in) {
    std::shared_ptr<ZTUserInfoBean> user;
    if (in) {
      user = std::make_shared<ZTUserInfoBean>();
      user->username = "ann";
      user->password = "0123456789abcdef0123456789abcdef";
    }
    ZTAppStorage::sharedInstance().writeUserInfo(user);
  }

  // Type 1: from the add-device page's QR button.
  ZTScanQRCodeViewController& scanFromAddPage(ZTAddDeviceViewController*& add) {
    add = &openAddPage();
    driver_.tap(add->qrCodeButton.get());
    return waitForScan();
  }
  // Type 2: from the device list's add pop-up.
  ZTScanQRCodeViewController& scanFromList() {
    // The device list is opened only once; later loop rounds come back to it with pop_to_root.
    if (!page_) openPage();
    driver_.tap(driver_.find_tag(ZTDevicesManagerViewController::kAddDeviceButtonTag));
    // The 50 ms let the pop-up appear before its scan choice is answered.
    driver_.advance(50);
    EXPECT_TRUE(driver_.answer("扫一扫"));
    return waitForScan();
  }
  ZTScanQRCodeViewController& waitForScan() {
    ZTScanQRCodeViewController* scan = nullptr;
    EXPECT_TRUE(pump([&] { return (scan = dynamic_cast<ZTScanQRCodeViewController*>(nav_->top())) != nullptr; }));
    // EXPECT does not stop the test, and a reference cannot be returned from null, so the run
    // aborts here.
    if (!scan) std::abort();
    waitForSlide();
    // The reader was started in view_will_appear, so the camera must already be running once the
    // slide is done.
    EXPECT_TRUE(camera_.latest()->running());
    return *scan;
  }
  media::GreyFrame codePicture(const std::string& text, int scale = 3) {
    // Files are numbered through files_ so each one in the temp dir is new. The zbarimg check
    // makes sure the encoder wrote exactly this text.
    const std::string png = media::scantest::qrencode_png(dir_, "f" + std::to_string(files_++) + ".png", text, scale, 2);
    EXPECT_EQ(media::scantest::zbarimg_raw(png), text);
    auto grey = media::grey_from_file(png);
    EXPECT_TRUE(grey);
    // On a failed load an empty frame is returned, so the test goes on after the failure is
    // reported.
    return grey.value_or(media::GreyFrame{});
  }
  // A 1280 x 720 frame with `picture` centred, or at (x, y).
  void showFrame(const media::GreyFrame& picture) {
    // Integer centring: a 99-point-wide picture lands at x = (1280 - 99) / 2 = 590.
    showFrame(picture, (1280 - picture.width) / 2, (720 - picture.height) / 2);
  }
  void showFrame(const media::GreyFrame& picture, int x, int y) {
    camera_.latest()->inject(media::scantest::frame_with(picture, 1280, 720, x, y));
    // 20 ms of driver time let the reader handle the injected frame.
    driver_.advance(20);
  }
  std::string pictureFile(const std::string& text) {
    const std::string png = media::scantest::qrencode_png(dir_, "p" + std::to_string(files_++) + ".png", text);
    EXPECT_EQ(media::scantest::zbarimg_raw(png), text);
    return png;
  }
  // The album button, then the picture the fake chooser hands over.
  void pickPicture(ZTScanQRCodeViewController& scan, const std::string& path) {
    driver_.tap(scan.albumButton.get());
    // ASSERT inside a void helper returns only from the helper, and the caller's next check then
    // fails.
    ASSERT_TRUE(pump([&] { return chooser_.waiting(); }));
    ASSERT_TRUE(chooser_.choose(path));
    driver_.advance(20);
  }
  std::string stored() { return ZTAppStorage::sharedInstance().store().string(kQrCodeData); }

  // latest() is the camera the page made most recently; every scan page makes its own.
  media::scantest::InjectedCamera camera_;
  media::FakePictureChooser chooser_;
  pelora::testing::TempDir dir_;
  int files_ = 0;
  int loginPages = 0;
};

TEST_F(ScanPage, PicturesFromTheAddPageReturnWithTheSerialAfterTheLastQuestionMark) {
  struct Case {
    std::string text;
    std::string serial;
  };
  // The text field is filled first, so each row shows the serial replacing it; the "add?" row
  // shows it being cleared.
  const Case cases[] = {
      {"http://d.example/add?SN0123456789", "SN0123456789"},
      {"http://d.example/add?x=1?SN-SECOND", "SN-SECOND"},
      {"SN0123456789", "SN0123456789"},
      {"http://d.example/add?", ""},
  };
  ZTAddDeviceViewController* add = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZTScanQRCodeViewController& scan = scanFromAddPage(add);
    add->QrCodeTextField->set_text("typed before");
    pickPicture(scan, pictureFile(c.text));
    // Type 1 pops the scan page, so the add page that opened it comes back on top.
    ASSERT_TRUE(pump([&] { return nav_->top() == add; }));
    EXPECT_EQ(add->QrCodeTextField->text(), c.serial);
    EXPECT_FALSE(ZTAppStorage::sharedInstance().store().contains(kQrCodeData));
    // Only the device list and the add page remain: the scan page was popped, not left underneath.
    EXPECT_EQ(nav_->view_controllers().size(), 2u);
    nav_->pop_to_root(false);
    driver_.advance(50);
  }
}

TEST_F(ScanPage, CameraCodesFromTheListOpenAFilledAddPageAndOnlyInsideTheCrop) {
  std::string ean;
  // ean13 also writes into `ean` the text the reader should return for this bar code.
  const media::GreyFrame bar = media::scantest::ean13("400638133393", &ean);
  struct Case {
    const char* name;
    media::GreyFrame picture;
    std::string serial;
  };
  const Case cases[] = {
      {"QR code", codePicture("http://d.example/add?SN0123456789"), "SN0123456789"},
      {"bar code", bar, ean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZTScanQRCodeViewController& scan = scanFromList();
    // The crop is the 460-point square around the scan square, in
    // fractions of the reader: on a 320 x 568 screen every column and the
    // rows from 54 to 514 points, so a code in the frame's top 9 % is not read.
    const media::CropRect crop = scan.ZBarReader->scanCrop();
    EXPECT_DOUBLE_EQ(crop.y, 54.0 / 568);
    EXPECT_DOUBLE_EQ(crop.height, 460.0 / 568);
    // The first picture ends at row 60, above the band; the second starts at row 660, below it.
    // Neither must be read.
    showFrame(c.picture, 600, 60 - c.picture.height);
    showFrame(c.picture, 600, 720 - 60);
    EXPECT_EQ(nav_->top(), &scan);
    EXPECT_TRUE(camera_.latest()->running());
    showFrame(c.picture);
    ZTAddDeviceViewController* add = nullptr;
    ASSERT_TRUE(pump([&] { return (add = dynamic_cast<ZTAddDeviceViewController*>(nav_->top())) != nullptr; }));
    waitForSlide();
    EXPECT_EQ(add->QrCodeTextField->text(), c.serial);
    EXPECT_FALSE(ZTAppStorage::sharedInstance().store().contains(kQrCodeData));
    // A read removes the scan line and stops the reader.
    EXPECT_EQ(scan.greenLine, nullptr);
    EXPECT_FALSE(camera_.latest()->running());
    nav_->pop_to_root(false);
    driver_.advance(50);
  }
}

TEST_F(ScanPage, ShareCodeOpensTheSharePasswordPageWhateverTheTypeAndHostileOnesChangeNothing) {
  const media::GreyFrame share = codePicture(R"({"type":"share","qrid":"AB12CD34"})");
  for (int32_t type : {1, 2, 7}) {
    SCOPED_TRACE(type);
    openPage();
    // Built directly, not through the buttons, so any type can be set, including 7, which matches
    // neither 1 nor 2. Share codes are handled before the type is looked at.
    auto scan = std::make_shared<ZTScanQRCodeViewController>();
    scan->initWithType(type);
    nav_->push(scan, false);
    driver_.advance(50);
    showFrame(share);
    ZTDeviceSharePasswordViewController* page = nullptr;
    ASSERT_TRUE(pump([&] {
      return (page = dynamic_cast<ZTDeviceSharePasswordViewController*>(nav_->top())) != nullptr;
    }));
    EXPECT_EQ(page->sendQrid, "AB12CD34");
    EXPECT_FALSE(ZTAppStorage::sharedInstance().store().contains(kQrCodeData));
    nav_->pop_to_root(false);
    driver_.advance(50);
  }
  // The share page's own picture, as it writes it: zbarimg and our picture path read it.
  {
    const std::string text = shareQRCodeText("AB12CD34");
    // The exact picture the share page would show, encoded to PNG and written to a file the fake
    // chooser can hand over.
    const ui::Image image = QRCodeGenerator::qrImageForString(text, kShareQRImageSize, QRCodeGenerator::kPointSquare,
                                                              QRCodeGenerator::kPositionNormal, ui::Color::black());
    const std::vector<uint8_t> png = media::encode_png(image);
    const std::string path = dir_.file("AB12CD34.png");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(png.data(), 1, png.size(), out);
    std::fclose(out);
    EXPECT_EQ(media::scantest::zbarimg_raw(path), text);
    ZTScanQRCodeViewController& scan = scanFromList();
    pickPicture(scan, path);
    ZTDeviceSharePasswordViewController* page = nullptr;
    ASSERT_TRUE(pump([&] {
      return (page = dynamic_cast<ZTDeviceSharePasswordViewController*>(nav_->top())) != nullptr;
    }));
    EXPECT_EQ(page->sendQrid, "AB12CD34");
    nav_->pop_to_root(false);
    driver_.advance(50);
  }
  // Written by qrencode, read by the camera and from a picture: nothing happens.
  const std::string hostile[] = {
      R"({"type":"share", "qrid":"AB12CD34"})", R"({"type":"share","qrid":"AB12CD34","x":"1"})",
      R"({"type":"share","qrid":"AB1"})",      R"({"type":"share","qrid":"AB12CD345"})",
      R"({"type":"share","qrid":"AB12/D34"})",
  };
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    ZTAddDeviceViewController* add = nullptr;
    ZTScanQRCodeViewController& scan = scanFromAddPage(add);
    // The stack depth before any read. A taken hostile code would push a page and change it.
    const size_t depth = nav_->view_controllers().size();
    showFrame(codePicture(text));
    // 500 ms is well past the 20 ms a read takes, so any push would have happened by now.
    driver_.advance(500);
    EXPECT_EQ(nav_->top(), &scan);
    pickPicture(scan, pictureFile(text));
    driver_.advance(500);
    EXPECT_EQ(nav_->top(), &scan);
    EXPECT_EQ(scan.presented(), nullptr);
    EXPECT_EQ(nav_->view_controllers().size(), depth);
    EXPECT_FALSE(ZTAppStorage::sharedInstance().store().contains(kQrCodeData));
    nav_->pop_to_root(false);
    driver_.advance(50);
  }
}

TEST_F(ScanPage, PictureWithoutACodeToastsAndThePickerCloses) {
  ZTScanQRCodeViewController& scan = scanFromList();
  const std::string blank = dir_.file("blank.png");
  // A plain white picture holds no code, so the picker reports a failed read.
  ASSERT_TRUE(ui::Image::filled({300, 300}, ui::Color::white()).save_png(blank));
  toasttest::newToastTexts();
  pickPicture(scan, blank);
  EXPECT_TRUE(pump([&] { return scan.presented() == nullptr; }));
  // The toast is posted through the main queue after the failure, so the test waits for it.
  EXPECT_EQ(toastsUntil("未识别二维码"), std::vector<std::string>{"未识别二维码"});
  EXPECT_EQ(nav_->top(), &scan);
  EXPECT_TRUE(camera_.latest()->running());  // the camera reads again
  // Cancelled: the picker closes, nothing else.
  driver_.tap(scan.albumButton.get());
  ASSERT_TRUE(pump([&] { return chooser_.waiting(); }));
  chooser_.cancel();
  EXPECT_TRUE(pump([&] { return scan.presented() == nullptr; }));
  EXPECT_EQ(nav_->top(), &scan);
}

TEST_F(ScanPage, LoggedOutAReadOpensOneLoginPageToTheDeviceListAndTheReaderStops) {
  // Logged out, so any read must lead to the cloud login.
  logIn(false);
  const media::GreyFrame code = codePicture("http://d.example/add?SN0123456789");
  ZTScanQRCodeViewController& scan = scanFromList();
  // Two frames arrive before any time passes. The first read stops the reader, so the second makes
  // no second login page.
  camera_.latest()->inject(media::scantest::frame_with(code, 1280, 720, 500, 300));
  camera_.latest()->inject(media::scantest::frame_with(code, 1280, 720, 520, 300));
  driver_.advance(20);
  // inject returns false once the reader is stopped.
  EXPECT_FALSE(camera_.latest()->inject(media::scantest::frame_with(code, 1280, 720, 500, 300)));
  ASSERT_TRUE(pump([&] { return dynamic_cast<LoginPage*>(nav_->top()) != nullptr; }));
  driver_.advance(500);
  EXPECT_EQ(loginPages, 1);
  auto* login = dynamic_cast<LoginPage*>(nav_->top());
  // The login page comes with a back button and leads on to the device list's navigation
  // controller.
  EXPECT_TRUE(login->hasBackButton);
  auto* next = dynamic_cast<ZTBaseNavigationController*>(login->nextViewController.get());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->sceneIdentifier(), "DevicesManagerNavigationController");
  EXPECT_FALSE(ZTAppStorage::sharedInstance().store().contains(kQrCodeData));

  // From a picture: the picker goes before the login page comes.
  nav_->pop(false);
  driver_.advance(50);
  ASSERT_EQ(nav_->top(), &scan);
  pickPicture(scan, pictureFile("http://d.example/add?SN0123456789"));
  ASSERT_TRUE(pump([&] { return dynamic_cast<LoginPage*>(nav_->top()) != nullptr; }));
  EXPECT_EQ(loginPages, 2);
  // The picker was dismissed before the login page was made, so the factory saw no presented
  // picker.
  EXPECT_FALSE(dynamic_cast<LoginPage*>(nav_->top())->pickerShownWhenMade);
  EXPECT_EQ(scan.presented(), nullptr);
}

TEST_F(ScanPage, ScanLineWrapsInsideTheSquareAndTheTorchFollowsItsButton) {
  ZTScanQRCodeViewController& scan = scanFromList();
  const double H = ui::Screen::bounds().height();
  // On a 568-point screen the square spans rows 164 to 404.
  const double top = (H - 240) / 2, bottom = (H + 240) / 2;
  // Where the line is now, then one step of 5 ms at a time: down by one
  // point, from the bottom edge back to the top.
  double y = scan.greenLine->frame().y();
  ASSERT_GE(y, top);
  ASSERT_LT(y, bottom);
  int wraps = 0;
  // 500 steps of 5 ms each. The line climbs one point per step and jumps from bottom - 1 back to
  // top.
  for (int step = 0; step < 500; ++step) {
    driver_.advance(5);
    const double now = scan.greenLine->frame().y();
    if (now < y) {
      ++wraps;
      EXPECT_EQ(y, bottom - 1);
      EXPECT_EQ(now, top);
    } else {
      EXPECT_EQ(now, y + 1);
    }
    y = now;
  }
  EXPECT_EQ(wraps, 2);
  // (320 - 240) / 2 + 5 = 45, so the 230-point line leaves 5 points at each side of the 240-point
  // square.
  EXPECT_EQ(scan.greenLine->frame().width(), 230);
  EXPECT_EQ(scan.greenLine->frame().x(), (320 - 240) / 2 + 5);

  // The torch is on exactly while its button is selected.
  EXPECT_FALSE(camera_.latest()->torch());
  // Each tap flips the button, and the torch follows the button's new state.
  for (bool on : {true, false, true}) {
    driver_.tap(scan.lightButton.get());
    EXPECT_EQ(scan.lightButton->selected(), on);
    EXPECT_EQ(camera_.latest()->torch(), on);
  }
  // Back leaves the page and the camera stops (the page kept to ask).
  const auto kept = scan.shared_from_this();
  driver_.tap(scan.backButton.get());
  EXPECT_TRUE(pump([&] { return nav_->top() == page_ && !camera_.latest()->running(); }));
}

// A camera that is there in name but does not start (none on this machine,
// or busy): the page says so and offers its ways on, back or a picture.
class CameraThatDoesNotStart : public media::FrameSource {
 public:
  // start fails and running stays false, so view_will_appear shows the no-camera alert.
  bool start(FrameHandler) override { return false; }
  void stop() override {}
  bool running() const override { return false; }
  void set_torch(bool) override {}
  bool torch() const override { return false; }
  std::optional<media::CaptureSize> capture_size() const override { return std::nullopt; }
};

TEST_F(ScanPage, WithoutACameraThePageSaysSoAndLeadsBackOrToAPicture) {
  // Every camera made from here on is one that does not start.
  media::set_frame_source_maker([] { return std::make_unique<CameraThatDoesNotStart>(); });
  // The first choice is the alert's cancel button (back); the second is its other button (a
  // picture from the library).
  for (const char* choice : {"返回", "从相册选取"}) {
    SCOPED_TRACE(choice);
    openPage();
    driver_.tap(driver_.find_tag(ZTDevicesManagerViewController::kAddDeviceButtonTag));
    driver_.advance(50);
    ASSERT_TRUE(driver_.answer("扫一扫"));
    ZTScanQRCodeViewController* scan = nullptr;
    ASSERT_TRUE(pump([&] { return (scan = dynamic_cast<ZTScanQRCodeViewController*>(nav_->top())) != nullptr; }));
    waitForSlide();
    EXPECT_TRUE(driver_.shows_text("没有可用的摄像头"));
    ASSERT_TRUE(driver_.answer(choice));
    driver_.advance(50);
    // Back returns to the device list; the rest of the loop checks the picture path only.
    if (std::string(choice) == "返回") {
      EXPECT_TRUE(pump([&] { return nav_->top() == page_; }));
      continue;
    }
    EXPECT_TRUE(pump([&] { return chooser_.waiting(); }));
    EXPECT_EQ(nav_->top(), scan);
  }
}

}  // namespace
}  // namespace pelora::app
