/*
 * Tests the scan pipeline from end to end. The image scanner is checked against zbarimg on
 * qrencode pictures, along with symbology settings and cropping. Capture-size choice and grey
 * conversion of captured formats are checked next. Then come the live reader with injected frames,
 * the picture reader with a fake chooser, and the desktop file dialog in Chinese. Main-queue work
 * is delivered only when the UI driver advances, so each test can check what has not arrived yet.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/media/album/album.h"
#include "platform/media/scan/frame_source.h"
#include "platform/media/scan/picture_reader.h"
#include "platform/media/scan/reader_view.h"
#include "platform/media/scan/scanner.h"
#include "platform/media/scan/testing/code_pictures.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/image.h"
#include "platform/ui/view/window.h"

namespace pelora::media {
namespace {

using scantest::frame_with;
using scantest::qrencode_png;
using scantest::zbarimg_raw;

// Keeps only each symbol's text, so results compare as plain lists of strings.
std::vector<std::string> texts(const std::vector<Symbol>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) out.push_back(s.data);
  return out;
}

TEST(ImageScanner, ReadsQrencodePicturesAsZbarimgDoes) {
  pelora::testing::TempDir dir;
  struct Case {
    std::string text;
    int scale;
  };
  // Scales from 2 to 5, plus texts with question marks, JSON and over 300 characters, cover small
  // modules and dense codes.
  const Case cases[] = {
      {"http://d.example/add?SN0123456789", 4},
      {"http://d.example/add?SN0123456789", 2},
      {R"({"type":"share","qrid":"AB12CD34"})", 3},
      {"a?b?SN-2", 5},
      {"SN0123456789?", 4},
      {std::string(300, 'x') + "?SN-LONG", 3},
  };
  ImageScanner scanner;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string png = qrencode_png(dir, "code" + std::to_string(n++) + ".png", c.text, c.scale);
    // The picture must first read correctly with zbarimg, so a failure here points at the fixture
    // rather than the scanner.
    ASSERT_EQ(zbarimg_raw(png), c.text);  // the oracle
    const auto grey = grey_from_file(png);
    ASSERT_TRUE(grey);
    const auto symbols = scanner.scan(*grey);
    EXPECT_EQ(texts(symbols), std::vector<std::string>{c.text});
    ASSERT_FALSE(symbols.empty());
    EXPECT_EQ(symbols[0].type, kSymbologyQrCode);
    EXPECT_EQ(symbols[0].type_name, "QR-Code");
  }
  // A missing file and a file that is not a picture both give no frame.
  EXPECT_FALSE(grey_from_file(dir.file("missing.png")));
  EXPECT_FALSE(grey_from_file("/etc/hostname"));
}

TEST(ImageScanner, BarCodesReadUnlessTheirSymbologyIsSwitchedOff) {
  std::string ean;
  const GreyFrame ean_picture = scantest::ean13("400638133393", &ean);
  const GreyFrame i25_picture = scantest::interleaved_2_of_5("12345670");
  ImageScanner defaults;
  EXPECT_EQ(texts(defaults.scan(i25_picture)), std::vector<std::string>{"12345670"});
  EXPECT_EQ(texts(defaults.scan(ean_picture)), std::vector<std::string>{ean});
  ImageScanner no_i25;
  // set_config returns true when ZBar accepts the setting. A value of 0 on kConfigEnable turns I25
  // off for this scanner only.
  ASSERT_TRUE(no_i25.set_config(kSymbologyI25, kConfigEnable, 0));
  EXPECT_TRUE(no_i25.scan(i25_picture).empty());
  // With I25 off, EAN-13 is still read.
  EXPECT_EQ(texts(no_i25.scan(ean_picture)), std::vector<std::string>{ean});
}

TEST(ImageScanner, LooksOnlyInsideTheCrop) {
  pelora::testing::TempDir dir;
  const std::string text = "http://d.example/add?SN0123456789";
  const auto code = grey_from_file(qrencode_png(dir, "c.png", text, 3, 2));
  ASSERT_TRUE(code);
  // On the 1280 × 720 frames below, the middle crop covers columns 320–960 and rows 180–540.
  const CropRect middle{0.25, 0.25, 0.5, 0.5};
  struct Case {
    int x, y;
    CropRect crop;
    bool read;
  };
  // The first three cases put the code in the middle, near the top-left corner and near the
  // bottom-right corner; only the middle one lies inside the crop. The overreaching crops clamp to
  // columns 0–640 and 640–1280. A zero width leaves nothing to look at.
  const Case cases[] = {
      {640 - code->width / 2, 360 - code->height / 2, middle, true},
      {10, 10, middle, false},
      {1280 - code->width - 10, 720 - code->height - 10, middle, false},
      // A crop reaching past the frame is cut at its edges.
      {10, 10, CropRect{-0.5, -0.5, 1.0, 1.0}, true},
      {640, 360, CropRect{0.5, 0.5, 2.0, 2.0}, true},
      {640, 360, CropRect{0.2, 0.2, 0.0, 0.5}, false},
  };
  ImageScanner scanner;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    const GreyFrame frame = frame_with(*code, 1280, 720, c.x, c.y);
    EXPECT_EQ(!scanner.scan(frame, c.crop).empty(), c.read);
  }
  // A default frame has no size and is rejected before ZBar sees it.
  EXPECT_TRUE(scanner.scan(GreyFrame{}).empty());
  EXPECT_TRUE(scanner.scan(GreyFrame{10, 10, std::vector<uint8_t>(50)}).empty());  // shorter than its size
}

TEST(FrameSource, CaptureSizePrefersFullHdThenHd) {
  struct Case {
    std::vector<CaptureSize> supported;
    std::optional<CaptureSize> chosen;
  };
  // A camera offering 640 × 480 and 3840 × 2160 gets no request, because only the two exact sizes
  // are ever chosen.
  const Case cases[] = {
      {{{640, 480}, {1280, 720}, {1920, 1080}}, CaptureSize{1920, 1080}},
      {{{640, 480}, {1280, 720}}, CaptureSize{1280, 720}},
      {{{640, 480}, {3840, 2160}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_capture_size(c.supported), c.chosen);
}

TEST(FrameSource, CapturedPicturesBecomeGrey) {
  // 4 x 2 pictures whose luminance is 10, 20, ... row by row.
  const std::vector<uint8_t> want = {10, 20, 30, 40, 50, 60, 70, 80};
  // Grey with 6 bytes per line: the last two bytes of each row are padding that must be skipped.
  std::vector<uint8_t> grey_padded = {10, 20, 30, 40, 0, 0, 50, 60, 70, 80, 0, 0};
  std::vector<uint8_t> yuyv;
  // YUYV puts a chroma byte after each luma byte, so 4 pixels take 8 bytes per line.
  for (uint8_t y : want) yuyv.insert(yuyv.end(), {y, 128});
  std::vector<uint8_t> nv12 = want;
  // NV12 follows the 8-byte luma plane with one row of interleaved chroma, which is 4 bytes for a
  // 4 × 2 picture.
  nv12.insert(nv12.end(), {128, 128, 128, 128});
  struct Case {
    const char* name;
    uint32_t fourcc;
    uint32_t bytes_per_line;
    std::vector<uint8_t> data;
    bool converts;
  };
  // The short case drops the last YUYV byte, leaving 15 of 16. RGB565 is a format the converter
  // does not handle.
  const Case cases[] = {
      {"grey, padded rows", V4L2_PIX_FMT_GREY, 6, grey_padded, true},
      {"YUYV", V4L2_PIX_FMT_YUYV, 8, yuyv, true},
      {"NV12", V4L2_PIX_FMT_NV12, 4, nv12, true},
      {"short", V4L2_PIX_FMT_YUYV, 8, std::vector<uint8_t>(yuyv.begin(), yuyv.end() - 1), false},
      {"unknown format", V4L2_PIX_FMT_RGB565, 8, yuyv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = grey_from_capture(c.fourcc, 4, 2, c.bytes_per_line, c.data.data(), c.data.size());
    ASSERT_EQ(frame.has_value(), c.converts);
    if (frame) {
      EXPECT_EQ(frame->pixels, want);
    }
  }
}

// The fixture is the delegate for both readers and only records what each reports. It does not
// override the cancel answer, so the default dismiss runs.
class ReaderTest : public ::testing::Test, public ReaderViewDelegate, public PictureReaderDelegate {
 protected:
  void readerViewDidReadSymbols(ReaderView&, const std::vector<Symbol>& symbols, const GreyFrame&) override {
    reads.push_back(texts(symbols));
  }
  void imagePickerControllerDidFinishPickingMediaWithInfo(PictureReaderController&, const PickedInfo& info) override {
    auto it = info.find(kReaderControllerResults);
    picked.push_back(it == info.end() ? std::vector<std::string>{} : texts(it->second));
  }
  void readerControllerDidFailToRead(PictureReaderController&, bool) override { ++failed; }

  ui::Driver driver;
  pelora::testing::TempDir dir;
  std::vector<std::vector<std::string>> reads, picked;
  int failed = 0;
};

TEST_F(ReaderTest, LiveReaderReportsOnTheMainQueueOnlyWhileRunning) {
  const std::string text = "http://d.example/add?SN0123456789";
  const auto code = grey_from_file(qrencode_png(dir, "c.png", text, 3, 2));
  ASSERT_TRUE(code);
  const GreyFrame with_code = frame_with(*code, 1280, 720, 600, 300);
  const GreyFrame blank = frame_with(GreyFrame{}, 1280, 720, 0, 0);

  auto source = std::make_unique<InjectedFrameSource>();
  InjectedFrameSource& frames = *source;
  auto reader = std::make_shared<ReaderView>(ui::Rect{0, 0, 320, 568}, std::move(source));
  reader->readerDelegate = this;
  // Before start(), injection reaches no handler and returns false.
  EXPECT_FALSE(frames.inject(with_code));  // not started
  reader->start();
  ASSERT_TRUE(frames.inject(blank));
  ASSERT_TRUE(frames.inject(with_code));
  // The scan already happened inside inject, but the delegate call waits for the main queue.
  EXPECT_TRUE(reads.empty());  // not on the frame's thread
  driver.advance(20);
  EXPECT_EQ(reads, (std::vector<std::vector<std::string>>{{text}}));
  // The preview keeps the frame's own size, not the view's width of 320.
  EXPECT_EQ(reader->preview().image().pixel_width(), 1280);

  // A frame read before stop() reports nothing after it.
  ASSERT_TRUE(frames.inject(with_code));
  // stop() bumps the generation, so the result task already queued is dropped when the driver runs
  // it.
  reader->stop();
  driver.advance(20);
  EXPECT_EQ(reads.size(), 1u);
  EXPECT_FALSE(frames.inject(with_code));
  // The torch is the source's flag.
  reader->setTorchMode(true);
  EXPECT_TRUE(frames.torch());
  EXPECT_TRUE(reader->torchMode());
  reader->setTorchMode(false);
  EXPECT_FALSE(frames.torch());
  // Started again it reads again.
  reader->start();
  ASSERT_TRUE(frames.inject(with_code));
  driver.advance(20);
  EXPECT_EQ(reads.size(), 2u);
  reader->stop();
}

TEST_F(ReaderTest, PictureReaderReadsThePickedPictureOrSaysItHasNoCode) {
  // Installs itself as the chooser for this test; its destructor puts the file dialog back.
  FakePictureChooser chooser;
  const std::string text = R"({"type":"share","qrid":"AB12CD34"})";
  const std::string code = qrencode_png(dir, "share.png", text);
  const std::string none = dir.file("none.png");
  ASSERT_TRUE(ui::Image::filled({200, 200}, ui::Color::white()).save_png(none));

  auto window = std::make_shared<ui::Window>();
  auto root = std::make_shared<ui::ViewController>();
  ui::set_root_view_controller(*window, root);
  window->make_key_and_visible();
  struct Case {
    std::string path;
    std::vector<std::vector<std::string>> picked;
    int failed;
  };
  // The cases are a picture with a code, a white picture without one, and a missing file. The last
  // two both count as one failed read.
  const Case cases[] = {{code, {{text}}, 0}, {none, {}, 1}, {dir.file("missing.png"), {}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    picked.clear();
    failed = 0;
    auto reader = std::make_shared<PictureReaderController>();
    reader->readerDelegate = this;
    root->present(reader, true);
    // Gives the presentation time to finish and view_did_appear time to ask the chooser.
    driver.advance(500);
    ASSERT_TRUE(chooser.waiting());
    ASSERT_TRUE(chooser.choose(c.path));
    driver.advance(20);
    EXPECT_EQ(picked, c.picked);
    EXPECT_EQ(failed, c.failed);
    // The recording delegate does not dismiss, so the reader stays presented until the test
    // dismisses it below.
    EXPECT_EQ(root->presented(), reader.get());  // the delegate dismisses it
    root->dismiss(false);
    driver.advance(20);
  }
  // Cancelled: dismissed by default.
  auto reader = std::make_shared<PictureReaderController>();
  reader->readerDelegate = this;
  root->present(reader, false);
  driver.advance(50);
  // The cancel reaches the default imagePickerControllerDidCancel, which dismisses with animation;
  // the 500 that follows lets the animation end.
  ASSERT_TRUE(chooser.cancel());
  driver.advance(500);
  EXPECT_EQ(root->presented(), nullptr);
  EXPECT_TRUE(picked.empty());
  ui::set_root_view_controller(*window, nullptr);
}

// Sets an environment variable for a scope, restoring what it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // If getenv returns null, old_ stays empty and the destructor unsets the variable instead.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // The name is held as given, so it must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Returns the first visible top-level file dialog, or null when none is shown.
QFileDialog* shownFileDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// The desktop's file dialog behind the picture reader, on a Chinese desktop:
// Qt's own texts in Chinese, the app's title, and a start in the album
// folder or, before it exists, in the pictures folder, with no file name
// typed in.
TEST_F(ReaderTest, FileDialogSpeaksTheDesktopsLanguageAndOpensInThePicturesFolder) {
  namespace fs = std::filesystem;
  // A private home makes the pictures and album folders start fresh in this test.
  ScopedEnv home("HOME", dir.file("home"));
  ScopedEnv config("XDG_CONFIG_HOME", dir.file("home/.config"));
  platform::set_preferred_languages({"zh-Hans-CN"});
  const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
  // Guards the checks below: without Qt's translations the dialog's own labels would stay in
  // English.
  EXPECT_NE(lookIn, "Look in:") << "Qt's own texts are not translated";

  auto window = std::make_shared<ui::Window>();
  auto root = std::make_shared<ui::ViewController>();
  ui::set_root_view_controller(*window, root);
  window->make_key_and_visible();
  const std::string pictures = dir.file("home/Pictures");
  // Folders made in one case remain for the later ones, so each case adds one level and the dialog
  // must open in the deepest folder that exists.
  struct Case {
    std::vector<std::string> made;
    std::string start;
  } cases[] = {
      {{dir.file("home")}, dir.file("home")},
      {{pictures}, pictures},
      {{album_folder()}, album_folder()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    for (const auto& d : c.made) fs::create_directories(d);
    auto reader = std::make_shared<PictureReaderController>();
    reader->readerDelegate = this;
    root->present(reader, false);
    driver.advance(100);
    QFileDialog* dialog = shownFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "从相册选取");
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), c.start);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // An empty name field shows the dialog was given an existing folder, not a path whose last
    // name it would type in.
    EXPECT_EQ(name->text().toStdString(), "");
    auto* label = dialog->findChild<QLabel*>("lookInLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), lookIn);
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    // A button showing the English Open or Cancel would mean the buttons were not translated.
    for (QAbstractButton* b : buttons->buttons())
      EXPECT_FALSE(b->text().contains("Open") || b->text().contains("Cancel")) << b->text().toStdString();
    // Rejecting goes through the rejected signal to the default cancel, which dismisses the
    // reader.
    dialog->reject();
    driver.advance(500);
    EXPECT_EQ(root->presented(), nullptr);
  }
  ui::set_root_view_controller(*window, nullptr);
  // Restores the default languages for the tests that follow.
  platform::set_preferred_languages({});
}

}  // namespace
}  // namespace pelora::media
