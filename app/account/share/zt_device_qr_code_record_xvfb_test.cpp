// The records screen and the detail page in a real window on an X server,
// photographed through X: the records screen shows two cards side by side,
// and zbarimg reads the share text off the photograph of the detail page.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/account/share/testing/qr_records_fixture.h"
#include "app/account/share/zt_device_qr_code_detail_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb_environment.h"

namespace pelora::app {
namespace {

media::testing::Xvfb& server() { return media::testing::Xvfb::shared(); }

bool near(ui::Color a, ui::Color b, double tolerance) {
  return std::abs(a.r - b.r) < tolerance && std::abs(a.g - b.g) < tolerance && std::abs(a.b - b.b) < tolerance;
}

class QRRecordsOnX : public QRRecordsFixture {
 protected:
  void SetUp() override {
    if (!server().ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pelora::testing::have_program("import") || !pelora::testing::have_program("zbarimg"))
      GTEST_SKIP() << "ImageMagick or zbarimg missing (scripts/deps)";
    QRRecordsFixture::SetUp();
  }
};

TEST_F(QRRecordsOnX, TwoCardsSideBySideAndTheDetailPagesCodeReadsBack) {
  ASSERT_NO_FATAL_FAILURE(makeCodes({{"QRXAAA01", "SN-XA", "Door"}, {"QRXBBB02", "SN-XB", "Gate"}}));
  auto& page = openRecords();
  ASSERT_EQ(page.collectionView->number_of_items(0), 2);
  auto* left = dynamic_cast<ZTQRCodeCollectionViewCell*>(page.collectionView->cell_for_item({0, 0}));
  auto* right = dynamic_cast<ZTQRCodeCollectionViewCell*>(page.collectionView->cell_for_item({0, 1}));
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  const ui::Rect win = window_->frame();
  auto pixel = [&](const ui::Image& img, const ui::View& v, ui::Point p) {
    const ui::Point w = v.convert_point_to(p, nullptr);
    return img.pixel(ui::Screen::to_pixels(win.x() + w.x), ui::Screen::to_pixels(win.y() + w.y));
  };
  // Each card's QR code shows its dark modules and its white quiet zone,
  // the two on one row; the header is the page's blue.
  auto missing = [&](const ui::Image& img) {
    std::string out;
    if (!near(pixel(img, *page.header.bar, {5, 40}), ui::Color::rgb(74, 150, 225), 0.08)) out += " header";
    for (auto* cell : {left, right}) {
      const ui::Rect qr = cell->qrCodeImageView->bounds();
      bool dark = false;
      for (double y = qr.height() * 0.2; y < qr.height() * 0.8 && !dark; y += 1)
        dark = pixel(img, *cell->qrCodeImageView, {qr.width() * 0.5, y}).r < 0.3;
      if (!dark) out += cell == left ? " left-modules" : " right-modules";
      if (!near(pixel(img, *cell->qrCodeImageView, {1, 1}), ui::Color::white(), 0.1))
        out += cell == left ? " left-quiet-zone" : " right-quiet-zone";
    }
    const ui::Point a = left->convert_point_to({0, 0}, nullptr), b = right->convert_point_to({0, 0}, nullptr);
    if (a.y != b.y || b.x <= a.x + left->bounds().width()) out += " not-side-by-side";
    return out;
  };
  EXPECT_EQ(server().photograph_until(dir.file("records.png"), [&] { driver_.settle(); }, missing), "");

  tapItem(1);
  auto* detail = dynamic_cast<ZTDeviceQRCodeDetailViewController*>(nav_->top());
  ASSERT_NE(detail, nullptr);
  driver_.advance(600);
  const std::string shot = dir.file("detail.png");
  std::string read;
  auto unread = [&](const ui::Image&) {
    read.clear();
    pelora::testing::run({"zbarimg", "--raw", "-q", shot}, &read);
    return read == shareQRCodeText(detail->qrCodeBean->qrid.value_or("")) + "\n" ? "" : "unread:" + read;
  };
  EXPECT_EQ(server().photograph_until(shot, [&] { driver_.settle(); }, unread), "");
  EXPECT_EQ(read, shareQRCodeText(page.qrCodeArray[1]->qrid.value_or("")) + "\n");
}

}  // namespace
}  // namespace pelora::app
