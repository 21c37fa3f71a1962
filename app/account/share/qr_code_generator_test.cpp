// The QR picture against libqrencode's own command-line encoder: the same
// matrix, module by module, in the drawing's module grid.
#include "app/account/share/qr_code_generator.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/ui/testing/driver.h"

namespace pelora::app {
namespace {

const std::string kShareText = R"({"type":"share","qrid":"AB12CD34"})";

// The reference matrix: "qrencode -l L -8 -t ASCII -m 0", two characters a module.
std::vector<std::vector<bool>> referenceMatrix(const std::string& text) {
  std::string out;
  if (pelora::testing::run({"qrencode", "-l", "L", "-8", "-t", "ASCII", "-m", "0", text}, &out) != 0) return {};
  std::vector<std::vector<bool>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    std::vector<bool> row;
    for (size_t i = 0; i < line.size(); i += 2) row.push_back(line[i] == '#');
    rows.push_back(row);
  }
  return rows;
}

class QRCodeGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pelora::testing::have_program("qrencode")) GTEST_SKIP() << "qrencode missing (scripts/deps)";
  }
  ui::Driver driver_;  // the headless application
};

bool dark(ui::Color c) { return c.a > 0.9 && c.r < 0.1 && c.g < 0.1 && c.b < 0.1; }

TEST_F(QRCodeGeneratorTest, ShareTextMatchesTheReferenceEncoderModuleByModule) {
  const auto ref = referenceMatrix(kShareText);
  ASSERT_EQ(ref.size(), 29u);  // version 3
  for (const auto& row : ref) ASSERT_EQ(row.size(), 29u);
  const ui::Image img = QRCodeGenerator::qrImageForString(kShareText, 300, 0, 0, ui::Color::black());
  ASSERT_EQ(img.pixel_width(), 300);
  ASSERT_EQ(img.pixel_height(), 300);
  const double m = static_cast<float>(300.0 / 35);
  for (int i = 0; i < 29; ++i)
    for (int j = 0; j < 29; ++j) {
      const ui::Color c = img.pixel(static_cast<int>(m * (j + 3.5)), static_cast<int>(m * (i + 3.5)));
      ASSERT_EQ(dark(c), ref[i][j]) << "row " << i << " column " << j;
      if (!ref[i][j]) {
        ASSERT_EQ(c, (ui::Color{1, 1, 1, 0})) << "row " << i << " column " << j;
      }
    }
  // The quiet zone: three modules of nothing on every side.
  for (int k = 0; k < 300; k += 7)
    for (int edge : {0, static_cast<int>(3 * m) - 1, 299, 300 - static_cast<int>(3 * m)}) {
      ASSERT_EQ(img.pixel(k, edge).a, 0) << k << "," << edge;
      ASSERT_EQ(img.pixel(edge, k).a, 0) << edge << "," << k;
    }
  // The short form draws the same picture.
  const ui::Image plain = QRCodeGenerator::qrImageForString(kShareText, 300);
  for (int y = 0; y < 300; y += 3)
    for (int x = 0; x < 300; x += 3) ASSERT_EQ(plain.pixel(x, y), img.pixel(x, y)) << x << "," << y;
}

// Shapes by point and position type: a finder module's corner and the
// corner of a dark timing module (row 6, column 8, between light ones)
// show squares or circles; a colour's own alpha never reaches the fill.
TEST_F(QRCodeGeneratorTest, ShapesAndColourByType) {
  const float m = static_cast<float>(300.0 / 35);
  auto corner = [&](int i, int j) {
    return std::pair<int, int>{static_cast<int>(m * static_cast<float>(j + 3)) + 1,
                               static_cast<int>(m * static_cast<float>(i + 3)) + 1};
  };
  auto centre = [&](int i, int j) {
    return std::pair<int, int>{static_cast<int>(m * (j + 3.5)), static_cast<int>(m * (i + 3.5))};
  };
  struct Case {
    int point, position;
    bool finderCornerDark, timingCornerDark, timingCentreDark;
  } cases[] = {
      {0, 0, true, true, true},     // squares
      {1, 0, false, false, true},   // circles everywhere
      {1, 1, true, false, true},    // square finders, circles elsewhere
      {0, 1, true, true, true},
      {2, 0, false, false, false},  // unknown shapes: nothing
      {0, 2, false, false, false},
      {2, 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "point " << c.point << " position " << c.position);
    const ui::Image img = QRCodeGenerator::qrImageForString(kShareText, 300, c.point, c.position, ui::Color::black());
    ASSERT_EQ(img.pixel_width(), 300);
    for (auto [i, j] : {std::pair{0, 0}, std::pair{0, 28}, std::pair{28, 0}}) {
      auto [x, y] = corner(i, j);
      EXPECT_EQ(dark(img.pixel(x, y)), c.finderCornerDark) << i << "," << j;
    }
    auto [tx, ty] = corner(6, 8);
    EXPECT_EQ(dark(img.pixel(tx, ty)), c.timingCornerDark);
    auto [cx, cy] = centre(6, 8);
    EXPECT_EQ(dark(img.pixel(cx, cy)), c.timingCentreDark);
    if (!c.timingCentreDark) {
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_EQ(img.pixel(x, y).a, 0) << x << "," << y;
    }
  }

  const ui::Image red = QRCodeGenerator::qrImageForString(kShareText, 300, 0, 0, ui::Color{1, 0, 0, 0.5});
  auto [x, y] = centre(0, 0);
  EXPECT_EQ(red.pixel(x, y), (ui::Color{1, 0, 0, 1}));
  const ui::Image none = QRCodeGenerator::qrImageForString(kShareText, 300, 0, 0, std::nullopt);
  EXPECT_EQ(none.pixel(x, y), ui::Color::black());
}

TEST_F(QRCodeGeneratorTest, NothingForAnEmptyTextATooLongOneOrNoPixels) {
  EXPECT_TRUE(QRCodeGenerator::qrImageForString("", 300).empty());
  EXPECT_TRUE(QRCodeGenerator::qrImageForString("", 300, 0, 0, ui::Color::black()).empty());
  EXPECT_TRUE(QRCodeGenerator::qrImageForString(std::string(3000, 'x'), 300).empty());  // beyond version 40 at level L
  EXPECT_TRUE(QRCodeGenerator::qrImageForString(kShareText, 0.5).empty());
  // A fraction of a pixel is dropped.
  EXPECT_EQ(QRCodeGenerator::qrImageForString(kShareText, 120.9).pixel_width(), 120);
}

}  // namespace
}  // namespace pelora::app
