// The live model's device settings: the capacity and configuration of a
// channel's streams with its user-defined stream, and the alarm outputs of
// the selected window's device, all through the device SDK bridge.
#include <algorithm>

#include "app/foundation/sdk/zt_sdk.h"
#include "app/live/model/zt_live_model.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {

namespace {

// Values compared with each stream entry's byIndex to tell the main, second and user-defined
// streams apart.
constexpr uint8_t kMainStream = 0;
constexpr uint8_t kSecondStream = 1;
constexpr uint8_t kUserDefinedStream = 3;

// Rounds up to the next multiple of 16 for non-negative v. For example, 1080 becomes (1080 + 15) /
// 16 * 16 = 1088.
int64_t ceil16(int64_t v) { return (v + 15) / 16 * 16; }

// Only the first `iStreamCnt` entries count, and the record holds five.
int32_t countedStreams(const tagSYRVEXVideoCfg& cfg) { return std::clamp(cfg.iStreamCnt, 0, 5); }

// Falls back to channel index 0 when the channel or its detail record is missing.
int32_t channelIndexOf(const ZTChannelInfoRef& channel) {
  const auto detail = channel ? channel->channelDetailInfo() : nullptr;
  return detail ? detail->channelIndex.load() : 0;
}

// Returns null when there is no selected window, it has no channel, the channel has no device id,
// or the directory lookup finds nothing.
ZTDeviceInfoRef selectedDevice(const ZTLiveModel& model) {
  const auto cell = model.selectLiveCell();
  const auto channel = cell ? cell->channelInfo() : nullptr;
  const auto id = channel ? channel->deviceId() : std::nullopt;
  return id ? ZTLiveModel::deviceDirectory()->deviceInfoByDeviceId(*id) : nullptr;
}

}  // namespace

// Counts 16x16 blocks per second. For 1920x1080 at 25, that is 120 * 68 * 25 = 204000.
int64_t ZTLiveModel::calculatorEncodeAbilityWithWidth(int64_t width, int64_t height, int64_t frameRate) {
  return ceil16(width) * ceil16(height) * frameRate / 256;
}

// Each of the four atomics is loaded on its own.
ZTLiveModel::UserDefinedStream ZTLiveModel::userDefinedStream() const {
  return {userDefinedWidth.load(), userDefinedHeight.load(), userDefinedFrameRate.load(), userDefinedBitRate.load()};
}

bool ZTLiveModel::getAllstreamInfoWithDevice(const ZTDeviceInfoRef& device, const ZTChannelInfoRef& channel) {
  if (!device || !channel) return false;
  // All three flags start true, and each failure below clears only the flag it concerns.
  channel->isNvrStreamCapSupport = true;
  channel->isIpcStreamCapSupport = true;
  channel->isThirdStreamSupport = true;
  device->lastErrorCode = 0;

  const int32_t index = channelIndexOf(channel);
  int32_t total = 0;
  if (!ZTSDK::getStreamCapWithDev(device, index, &total)) {
    channel->isNvrStreamCapSupport = false;
    return false;
  }
  tagSYRVEXVideoCfg cfg{};
  if (!ZTSDK::getStreamCfgWithDev(device, index, &cfg)) {
    channel->isNvrStreamCapSupport = false;
    return false;
  }
  // The configuration is stored on the channel before the total is checked, so it is kept even
  // when the method returns false at total 0.
  channel->setAllStreamInfo(cfg);
  channel->totalStreamCap = total;
  if (total == 0) {
    channel->isIpcStreamCapSupport = false;
    return false;
  }

  // Set back to true only if an entry with the user-defined index is found in the counted entries.
  channel->isThirdStreamSupport = false;
  for (int32_t i = 0; i < countedStreams(cfg); ++i) {
    const tagSYRVEXStreamCfg& s = cfg.astStreamInfo[i];
    if (s.byIndex == kUserDefinedStream) {
      userDefinedWidth = s.iWidth;
      userDefinedHeight = s.iHeight;
      userDefinedBitRate = s.iBitRate;
      userDefinedFrameRate = s.iFrameRate;
      userDefinedMaxFrameRate = cfg.iVinFrameRate;
      // Caps the frame rate at the input frame rate. For example, 30 with an input rate of 25
      // becomes 25.
      if (userDefinedFrameRate.load() >= userDefinedMaxFrameRate.load())
        userDefinedFrameRate = userDefinedMaxFrameRate.load();
      channel->isThirdStreamSupport = true;
    } else if (s.byIndex == kSecondStream) {
      channel->secondStreamCap = calculatorEncodeAbilityWithWidth(s.iWidth, s.iHeight, s.iFrameRate);
    } else if (s.byIndex == kMainStream) {
      channel->mainStreamCap = calculatorEncodeAbilityWithWidth(s.iWidth, s.iHeight, s.iFrameRate);
    }
  }
  if (!channel->isThirdStreamSupport) return false;
  // mainStreamCap and secondStreamCap are only written when their entries exist, so a missing
  // entry leaves the channel's earlier value in this sum. For example, 300000 - 204000 - 30000 =
  // 66000.
  channel->remainStreamCap =
      channel->totalStreamCap.load() - channel->mainStreamCap.load() - channel->secondStreamCap.load();
  // A remainder of exactly zero also fails.
  if (channel->remainStreamCap.load() < 1) {
    platform::log::write(platform::log::Level::info, "remainStreamCap < 0 !!");
    return false;
  }
  return true;
}

// Sends the user-defined values stored by the last successful getAllstreamInfoWithDevice or by
// other writes to those members.
bool ZTLiveModel::setAllstreamInfoWithDevice(const ZTDeviceInfoRef& device, const ZTChannelInfoRef& channel) {
  return setAllstreamInfoWithDevice(device, channel, userDefinedStream());
}

bool ZTLiveModel::setAllstreamInfoWithDevice(const ZTDeviceInfoRef& device, const ZTChannelInfoRef& channel,
                                             const UserDefinedStream& values) {
  if (!device) return false;
  // Without a channel, a zero-initialised configuration is sent. No entry can match it, so the
  // call returns false after the write.
  tagSYRVEXVideoCfg cfg = channel ? channel->allStreamInfo() : tagSYRVEXVideoCfg{};
  device->lastErrorCode = 0;

  // Remembers the slot that was changed, so the read-back can be compared at that same slot.
  int32_t place = -1;
  for (int32_t i = 0; i < countedStreams(cfg); ++i) {
    if (cfg.astStreamInfo[i].byIndex != kUserDefinedStream) continue;
    tagSYRVEXStreamCfg& s = cfg.astStreamInfo[i];
    // The 64-bit values are narrowed here. The comparison below uses the same casts, so it checks
    // against what was actually sent.
    s.iWidth = static_cast<int32_t>(values.width);
    s.iHeight = static_cast<int32_t>(values.height);
    s.iBitRate = static_cast<int32_t>(values.bitRate);
    s.iFrameRate = static_cast<int32_t>(values.frameRate);
    place = i;
    break;
  }
  const int32_t index = channelIndexOf(channel);
  if (!ZTSDK::setStreamCfgWithDev(device, index, &cfg)) return false;
  // The read-back overwrites cfg with what the device now holds.
  if (!ZTSDK::getStreamCfgWithDev(device, index, &cfg)) return false;

  bool kept = false;
  // True only if that slot still holds exactly the four sent values, so a device that adjusts any
  // of them yields false. The channel's stored configuration is not updated here.
  if (place >= 0 && place < countedStreams(cfg)) {
    const tagSYRVEXStreamCfg& s = cfg.astStreamInfo[place];
    kept = s.iWidth == static_cast<int32_t>(values.width) && s.iHeight == static_cast<int32_t>(values.height) &&
           s.iBitRate == static_cast<int32_t>(values.bitRate) && s.iFrameRate == static_cast<int32_t>(values.frameRate);
  }
  platform::log::write(platform::log::Level::info, kept ? "setStream ok" : "setStream error");
  return kept;
}

// The error code is kUserNotOnline without a selected device, 0 on success, and otherwise the
// device's lastErrorCode after the bridge call.
std::vector<ZTAlarmOutBean> ZTLiveModel::getAlarmOutList(int32_t* errorCode) {
  std::vector<ZTAlarmOutBean> list;
  int32_t code = kUserNotOnline;
  if (const auto device = selectedDevice(*this))
    code = ZTSDK::getAlarmOutCfgWithDev(device, list) ? 0 : device->lastErrorCode.load();
  if (errorCode) *errorCode = code;
  return list;
}

// Uses the same error-code convention as getAlarmOutList.
int32_t ZTLiveModel::setAlarmOutWithAlarmBean(const ZTAlarmOutBean& bean) {
  const auto device = selectedDevice(*this);
  if (!device) return kUserNotOnline;
  return ZTSDK::setAlarmOutCfgWithDev(device, bean) ? 0 : device->lastErrorCode.load();
}

}  // namespace pelora::app
