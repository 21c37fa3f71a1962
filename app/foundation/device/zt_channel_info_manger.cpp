/*
 * Keeps one shared list of channel records behind a pointer that only its own mutex guards, and
 * answers every lookup by walking that list element by element. Each walk takes the pointer once,
 * so it sees a single list even if setChannelInfoList swaps it meanwhile. Replacement and deletion
 * first gather the device's records through a walk and then remove exactly those objects, so
 * records appended in between stay. Updates change the listed record in place instead of swapping
 * it, so anyone holding its shared pointer sees the new detail.
 */
#include "app/foundation/device/zt_channel_info_manger.h"

#include <algorithm>

#include "platform/runtime/log/log.h"

namespace pelora::app {

ZTChannelInfoManger& ZTChannelInfoManger::sharedInstance() {
  // Never destroyed: background tasks may still look channels up at exit.
  static ZTChannelInfoManger* manager = new ZTChannelInfoManger();
  return *manager;
}

ZTChannelInfoManger::ZTChannelInfoManger() : channelInfoList_(std::make_shared<ZTChannelList>()) {}

std::shared_ptr<ZTChannelList> ZTChannelInfoManger::channelInfoList() const {
  std::lock_guard<std::mutex> g(listLock_);
  return channelInfoList_;
}

// A walk already under way keeps the list it copied; only later calls see the new one.
void ZTChannelInfoManger::setChannelInfoList(std::shared_ptr<ZTChannelList> list) {
  std::lock_guard<std::mutex> g(listLock_);
  channelInfoList_ = std::move(list);
}

template <class F>
void ZTChannelInfoManger::walk(F visit) const {
  // The copy keeps this list alive for the whole walk even if the pointer is replaced meanwhile.
  const auto list = channelInfoList();
  if (!list) return;
  // The count is read anew each step: an index a removal left past the end
  // answers nothing and ends the walk.
  for (int64_t i = 0; i < list->count(); ++i) {
    const std::optional<ZTChannelInfoRef> channel = list->objectAtIndex(static_cast<size_t>(i));
    if (!channel) break;
    // Null entries are skipped without calling `visit`.
    if (*channel && !visit(*channel)) return;
  }
}

namespace {

// A channel without a device id matches no id at all.
bool ofDevice(const ZTChannelInfoBean& channel, const std::string& deviceId) {
  const auto id = channel.deviceId();
  return id && *id == deviceId;
}

}  // namespace

ZTChannelInfoRef ZTChannelInfoManger::channelInfoWithDeviceId(const std::string& deviceId,
                                                              int32_t channelIndex) const {
  ZTChannelInfoRef found;
  walk([&](const ZTChannelInfoRef& c) {
    const auto detail = c->channelDetailInfo();
    if (ofDevice(*c, deviceId) && detail && detail->channelIndex.load() == channelIndex) {
      found = c;
      return false;
    }
    return true;
  });
  return found;
}

std::vector<ZTChannelInfoRef> ZTChannelInfoManger::channelInfoListByDeviceId(const std::string& deviceId) const {
  std::vector<ZTChannelInfoRef> out;
  walk([&](const ZTChannelInfoRef& c) {
    if (ofDevice(*c, deviceId)) out.push_back(c);
    return true;
  });
  return out;
}

std::vector<ZTChannelInfoRef> ZTChannelInfoManger::onlineChannelInfoListByDeviceId(
    const std::string& deviceId) const {
  std::vector<ZTChannelInfoRef> out;
  walk([&](const ZTChannelInfoRef& c) {
    const auto detail = c->channelDetailInfo();
    // Status code 1 counts as online.
    if (ofDevice(*c, deviceId) && detail && detail->statusCode.load() == 1) out.push_back(c);
    return true;
  });
  return out;
}

// An empty list returns before logging, so nothing is written.
void ZTChannelInfoManger::addChannelInfoList(const std::vector<ZTChannelInfoRef>& list) {
  if (list.empty()) return;
  // Null entries are logged as "(null)" but appended all the same.
  for (const auto& c : list) PELORA_LOG_DEBUG("add channel %s", c ? c->description().c_str() : "(null)");
  channelInfoList()->addObjectsFromArray(list);
}

void ZTChannelInfoManger::deleteChannelInfoListByDeviceId(const std::string& deviceId) {
  const std::vector<ZTChannelInfoRef> gathered = channelInfoListByDeviceId(deviceId);
  if (gathered.empty()) return;
  channelInfoList()->removeObjectsInArray(gathered);
}

void ZTChannelInfoManger::replaceChannelInfoListByDeviceId(const std::string& deviceId,
                                                           const std::vector<ZTChannelInfoRef>& reported) {
  // Worked case: listed 1,2,3 and reported 2,1,4 give kept = listed 2 (updated), listed 1
  // (updated), new 4; removing 1,2,3 and then appending leaves 2,1,4 at the end of the list.
  const std::vector<ZTChannelInfoRef> listed = channelInfoListByDeviceId(deviceId);
  std::vector<ZTChannelInfoRef> kept;
  kept.reserve(reported.size());
  for (const auto& channel : reported) {
    // Null reports are dropped.
    if (!channel) continue;
    const auto same = std::find_if(listed.begin(), listed.end(),
                                   [&](const ZTChannelInfoRef& c) { return c->isSame(*channel); });
    if (same == listed.end()) {
      kept.push_back(channel);
      continue;
    }
    (*same)->updateWithNewChannelInfo(*channel);
    kept.push_back(*same);
  }
  const auto list = channelInfoList();
  // Removal has to come first: kept holds listed records, and removing after the append would take
  // them out again.
  if (!listed.empty()) list->removeObjectsInArray(listed);
  for (const auto& c : kept) PELORA_LOG_DEBUG("add channel %s", c->description().c_str());
  if (!kept.empty()) list->addObjectsFromArray(kept);
}

void ZTChannelInfoManger::addOrUpdateChannelInfo(const ZTChannelInfoRef& channel) {
  if (!channel) return;
  ZTChannelInfoRef listed;
  walk([&](const ZTChannelInfoRef& c) {
    if (c->isSame(*channel)) {
      listed = c;
      return false;
    }
    return true;
  });
  // Only the first same record found is updated.
  if (listed) {
    listed->updateWithNewChannelInfo(*channel);
    return;
  }
  PELORA_LOG_DEBUG("add channel %s", channel->description().c_str());
  channelInfoList()->addObject(channel);
}

void ZTChannelInfoManger::updateChannelWithDevice(const ZTDeviceInfoBean& device) {
  const auto deviceId = device.deviceId();
  if (!deviceId) return;
  const int32_t live = device.liveStreamType();
  const int32_t recording = device.recordingStreamType();
  // DVR type 0 is a camera; only then do its channels take the device's name, while recorders keep
  // their channel names.
  const bool camera = device.DVRType() == 0;
  const auto name = device.getDeviceName();
  for (const auto& c : channelInfoListByDeviceId(*deviceId)) {
    const auto preview = c->previewInfoBean();
    preview->liveStreamType = live;
    preview->recordingStreamType = recording;
    if (camera) c->channelDetailInfo()->setChannelName(name);
  }
}

}  // namespace pelora::app
