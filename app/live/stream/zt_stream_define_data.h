// What the user-defined stream sheet offers and shows, without its views:
// the option lists, the sections that are open, the texts shown in the
// section headers and the values being edited, with the rules that check
// the values against the lists and narrow the frame rates to what the
// remaining encoding capacity allows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelora::app {

struct ZTStreamDefineData {
  // Fills the lists; the header titles are localised here.
  ZTStreamDefineData();

  std::vector<std::string> _headTitleList;     // stream type, resolution, frame rate, bit rate
  std::vector<std::string> _resolutionList;    // 3
  std::vector<std::string> _allFrameRateList;  // 13
  std::vector<std::string> _frameRateList;     // the rates offered now
  std::vector<std::string> _bitRateList;       // 17
  std::vector<std::string> _headDisplayList = std::vector<std::string>(3);
  std::array<bool, 5> _sections{};

  int64_t userDefinedWidth = 0, userDefinedHeight = 0, userDefinedFrameRate = 0, userDefinedBitRate = 0;

  // The rows of section s (1 resolution, 2 frame rate, 3 bit rate; none for 0).
  const std::vector<std::string>& listOfSection(int section) const;
  // The header text of s (empty for section 0).
  std::string displayOfSection(int section) const;

  // "D1(720*576)", "2CIF(704*288)", "CIF(352*288)" for those sizes, else empty.
  static std::string resolutionText(int64_t width, int64_t height);
  // The size of a resolution text; false for any other text.
  static bool sizeOfResolution(const std::string& text, int64_t& width, int64_t& height);

  // True when the size, the frame rate and the bit rate are all in the lists
  // (the frame rate in the offered ones); then the headers show them.
  bool updateUserDefineStreamData();
  // Offers the rates from 1 up to the highest one, not above `maxFrameRate`,
  // whose capacity at the edited size fits into `remainStreamCap`; "1" alone
  // when none fits.
  void refreshUserDefineFrameRate(int64_t remainStreamCap, int64_t maxFrameRate);
  // A row of section s chosen: the edited values and the header follow.
  void chooseRow(int section, const std::string& text);
};

}  // namespace pelora::app
