// The share QR picture as the user keeps it: exported to the album, then
// read back by the app's own picture reader and taken as a share code.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/account/share/testing/share_page_fixture.h"
#include "app/devices/scan/zt_scan_qr_code_view_controller.h"
#include "platform/media/album/album.h"
#include "platform/media/scan/picture_reader.h"

namespace pelora::app {
namespace {

class ShareQRAlbum : public ShareDevicePage {};

// Collects the picture reader's answer. answered is set on both success and failure so the wait
// ends either way, and symbols is filled only when the results key is present.
struct Reading : media::PictureReaderDelegate {
  bool answered = false;
  std::vector<media::Symbol> symbols;
  void imagePickerControllerDidFinishPickingMediaWithInfo(media::PictureReaderController&,
                                                          const media::PickedInfo& info) override {
    if (auto it = info.find(media::kReaderControllerResults); it != info.end()) symbols = it->second;
    answered = true;
  }
  void readerControllerDidFailToRead(media::PictureReaderController&, bool) override { answered = true; }
};

TEST_F(ShareQRAlbum, ExportedPictureIsReadBackAsTheShareId) {
  // The simulated service hands out "AB12CD34" as the next share ID, so the picture's file name is
  // known ahead.
  ASSERT_TRUE(sim_->configure(R"({"qrids":["AB12CD34"]})"));
  auto& page = open();
  // Segment 1 shows the QR form.
  page.switchViewControl->tap_segment(1);
  page.confirmPasswordTextField->set_text("abc123");
  tap(kShareGenerateButtonTag);
  // A generated and saved code puts another page over the share page, so the wait ends when the
  // page is no longer on top.
  ASSERT_TRUE(pump([&] { return nav_->top() != &page; }));

  const std::string folder = dir.path() + "/album";
  media::DesktopPhotoAlbum album(folder);
  bool saved = false;
  // Starts non-empty so a callback that never ran cannot pass as success; a successful save
  // reports "".
  std::string error = "unanswered";
  album.save_image(ui::Image::from_file(qrFolder() + "/AB12CD34.png"), [&](const std::string& e) {
    error = e;
    saved = true;
  });
  ASSERT_TRUE(pump([&] { return saved; }));
  ASSERT_EQ(error, "");
  std::string kept;
  // Keeps the last entry; the fresh album folder should hold just the exported picture.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) kept = entry.path().string();
  ASSERT_FALSE(kept.empty());

  Reading reading;
  auto reader = std::make_shared<media::PictureReaderController>();
  reader->readerDelegate = &reading;
  reader->readPicture(kept);
  ASSERT_TRUE(pump([&] { return reading.answered; }));
  // Exactly one code must be found in the picture.
  ASSERT_EQ(reading.symbols.size(), 1u);
  EXPECT_EQ(reading.symbols[0].data, shareQRCodeText("AB12CD34"));
  // The decoded text must also parse as a share code carrying the same ID.
  EXPECT_EQ(parseQRCodeText(reading.symbols[0].data),
            (ZTQRCodeContent{ZTQRCodeContent::Kind::Share, "AB12CD34"}));
}

}  // namespace
}  // namespace pelora::app
