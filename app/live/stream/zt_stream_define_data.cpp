/*
 * Keeps the choices of a user-defined stream: the option lists for sections 1 to 3 (resolution,
 * frame rate, bit rate), the userDefined values, and the texts shown under the section headers.
 * chooseRow writes a picked text into both the values and the display list.
 * updateUserDefineStreamData rebuilds the display list from the values, but only when every value
 * is among the options offered. refreshUserDefineFrameRate narrows the frame-rate options to what
 * the remaining capacity allows, which then limits what updateUserDefineStreamData accepts.
 */
#include "app/live/stream/zt_stream_define_data.h"

#include <algorithm>
#include <cstdlib>

#include "app/live/model/zt_live_model.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {

namespace {

// One table serves the list, resolutionText and sizeOfResolution, so each text stays paired with
// its size.
struct Resolution {
  const char* text;
  int64_t width, height;
};
constexpr Resolution kResolutions[] = {
    {"CIF(352*288)", 352, 288}, {"2CIF(704*288)", 704, 288}, {"D1(720*576)", 720, 576}};

// At namespace scope so listOfSection can return a reference for any other section.
const std::vector<std::string> kNone;

}  // namespace

ZTStreamDefineData::ZTStreamDefineData()
    : _headTitleList{ui::localized("码流类型"), ui::localized("分辨率"), ui::localized("帧率"), ui::localized("码率")},
      _allFrameRateList{"1", "3", "5", "6", "8", "10", "12", "15", "20", "25", "30", "50", "60"},
      _bitRateList{"128K", "160K", "192K", "224K", "256K", "320K", "384K", "448K", "512K",
                   "640K", "768K", "896K", "1024K", "1280K", "1536K", "1792K", "2048K"} {
  for (const auto& r : kResolutions) _resolutionList.emplace_back(r.text);
  // All rates are offered until refreshUserDefineFrameRate narrows them.
  _frameRateList = _allFrameRateList;
}

const std::vector<std::string>& ZTStreamDefineData::listOfSection(int section) const {
  switch (section) {
    case 1:
      return _resolutionList;
    case 2:
      return _frameRateList;
    case 3:
      return _bitRateList;
    default:
      return kNone;
  }
}

std::string ZTStreamDefineData::displayOfSection(int section) const {
  // Section n reads entry n - 1; outside 1 to the list's size the result is empty.
  if (section < 1 || section > static_cast<int>(_headDisplayList.size())) return {};
  return _headDisplayList[static_cast<size_t>(section - 1)];
}

std::string ZTStreamDefineData::resolutionText(int64_t width, int64_t height) {
  for (const auto& r : kResolutions)
    if (r.width == width && r.height == height) return r.text;
  return {};
}

// On an unknown text, width and height stay as they were.
bool ZTStreamDefineData::sizeOfResolution(const std::string& text, int64_t& width, int64_t& height) {
  for (const auto& r : kResolutions) {
    if (text != r.text) continue;
    width = r.width;
    height = r.height;
    return true;
  }
  return false;
}

bool ZTStreamDefineData::updateUserDefineStreamData() {
  const std::string resolution = resolutionText(userDefinedWidth, userDefinedHeight);
  const std::string frameRate = std::to_string(static_cast<int32_t>(userDefinedFrameRate));
  const std::string bitRate = std::to_string(static_cast<int32_t>(userDefinedBitRate)) + "K";
  auto offered = [](const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  // For 720x576, 25 and 1024 the display becomes {"D1(720*576)", "25", "1024K"}; 704x576 or a rate
  // cut by the last refresh returns false and leaves the display unchanged.
  if (resolution.empty() || !offered(_frameRateList, frameRate) || !offered(_bitRateList, bitRate)) return false;
  _headDisplayList = {resolution, frameRate, bitRate};
  return true;
}

void ZTStreamDefineData::refreshUserDefineFrameRate(int64_t remainStreamCap, int64_t maxFrameRate) {
  size_t last = 0;  // "1" when no rate fits
  // Scans downwards and keeps the highest rate within maxFrameRate whose encode cost fits; with
  // maxFrameRate 25 the scan starts at "25". Lower rates are kept without their cost being
  // checked.
  for (size_t i = _allFrameRateList.size(); i-- > 0;) {
    const int64_t f = std::atoll(_allFrameRateList[i].c_str());
    if (f > maxFrameRate) continue;
    if (remainStreamCap >= ZTLiveModel::calculatorEncodeAbilityWithWidth(userDefinedWidth, userDefinedHeight, f)) {
      last = i;
      break;
    }
  }
  _frameRateList.assign(_allFrameRateList.begin(), _allFrameRateList.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

void ZTStreamDefineData::chooseRow(int section, const std::string& text) {
  if (section < 1 || section > 3) return;
  if (section == 2) userDefinedFrameRate = std::atoll(text.c_str());
  // "1024K" gives 1024; a text without 'K' is read whole.
  if (section == 3) userDefinedBitRate = std::atoll(text.substr(0, text.find('K')).c_str());
  // The display takes the text even when it names no known resolution.
  if (section == 1) sizeOfResolution(text, userDefinedWidth, userDefinedHeight);
  _headDisplayList[static_cast<size_t>(section - 1)] = text;
}

}  // namespace pelora::app
