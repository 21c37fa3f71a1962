#include "app/playback/record/zt_record_model.h"

#include <array>
#include <cstdio>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/live/media/zt_snapshot.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {

namespace {

std::mutex g_lock;  // the current model and the two hooks
std::shared_ptr<ZTRecordModel> g_currentModel;
PCMDataPlayer::DeviceMaker g_soundDeviceMaker;
ZTRecordModel::DeviceLookup g_deviceLookup;

enum class Kind { device = 0, vms = 1 };
std::array<ZTSnapshotGate, 2> g_snapshotGates;

constexpr int32_t kVmsDVRType = 2;

bool isVmsChannel(const ZTChannelInfoRef& channel) {
  const auto detail = channel ? channel->channelDetailInfo() : nullptr;
  return detail && detail->DVRType.load() == kVmsDVRType;
}

int32_t deviceHandleOf(const ZTChannelInfoRef& channel) {
  const auto p = channel ? channel->previewInfoBean() : nullptr;
  return p ? p->streamHandle.load() : 0;
}

// Whether the channel's handle of that kind is this one.
bool playsHandle(const ZTChannelInfoBean& channel, Kind kind, intptr_t handle) {
  const auto p = channel.previewInfoBean();
  if (!p) return false;
  return kind == Kind::device ? p->streamHandle.load() == handle : p->streamHandle2.load() == handle;
}

void decodedPicture(Kind kind, intptr_t handle, const ZTYUVPicture& picture) {
  const auto model = ZTRecordModel::currentModel();
  if (!model) return;
  ZTRecordingViewDataBean& holder = model->recordingViewData();
  const auto channel = holder.channelInfo();
  if (!channel) return;
  if (!playsHandle(*channel, kind, handle)) {
    PELORA_LOG_DEBUG("%s", kRecordPictureRefused);
    return;
  }
  // Nothing is copied from a picture that does not fit the holder or whose
  // rows are shorter than the picture is wide.
  if (!ZTYUVFrameStore::fits(picture)) {
    PELORA_LOG_WARN("playback callback: picture %dx%d with rows of %d/%d/%d bytes dropped", picture.width,
                    picture.height, picture.yStride, picture.uStride, picture.vStride);
    return;
  }
  // Taken whether or not the holder is free below.
  ztTakePendingSnapshot(model->captureNum, g_snapshotGates[static_cast<size_t>(kind)], picture,
                        [] { return ZTRecordModel::timeLocal(); });
  // A busy holder (the screen is copying) drops the picture.
  std::unique_lock<std::mutex> hold(holder.lock(), std::try_to_lock);
  if (!hold.owns_lock()) return;
  // The clip's size is the held picture's from the moment it is held.
  model->streamDataWidth = picture.width;
  model->streamDataHeight = picture.height;
  holder.holdPictureLocked(picture);
}

void parsedFrame(Kind kind, intptr_t handle, const uint8_t* data, uint32_t length, bool keyFrame, int32_t format,
                 uint64_t timeStamp, int32_t rate) {
  const auto model = ZTRecordModel::currentModel();
  if (!model) return;
  if (!model->isStartRecording.load()) {
    model->frameRate = rate;
    return;
  }
  // Only frames of the channel being played go into the clip, matched as its
  // pictures are. Not looked up in the app's channel list: a login of the
  // device while it plays (the demo device's first) rebuilds that list with
  // new records, whose handles are not the played one's.
  const auto channel = model->recordingViewData().channelInfo();
  if (!channel || !playsHandle(*channel, kind, handle)) return;
  model->mp4Util().writeMP4DataWhile(model->isStartRecording, data, length, format, keyFrame,
                                     static_cast<int64_t>(timeStamp));
}

void decodedSound(Kind kind, intptr_t handle, const uint8_t* data, uint32_t length) {
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(length);
  const auto model = ZTRecordModel::currentModel();
  if (!model || !model->isStartAudio.load() || !data) return;
  const auto channel = model->recordingViewData().channelInfo();
  if (!channel) return;
  if (!playsHandle(*channel, kind, handle)) {
    PELORA_LOG_DEBUG("%s", kRecordSoundRefused);
    return;
  }
  // Blocks longer than one of its buffers are split by the output.
  if (const auto player = model->player()) player->play(data, length);
}

}  // namespace

ZTRecordingViewDataBean::ZTRecordingViewDataBean() {
  keepsPictureOnRead_ = true;
  std::lock_guard<std::mutex> g(lock());
  pucDataY();
  pucDataU();
  pucDataV();
}

ZTChannelInfoRef ZTRecordingViewDataBean::channelInfo() const {
  std::lock_guard<std::mutex> g(fieldLock_);
  return channelInfo_;
}

void ZTRecordingViewDataBean::setChannelInfo(ZTChannelInfoRef channel) {
  std::lock_guard<std::mutex> g(fieldLock_);
  channelInfo_ = std::move(channel);
}

void ZTRecordingViewDataBean::holdPictureLocked(const ZTYUVPicture& picture) {
  writePictureLocked(picture);
  ++picturesHeld;
}

void ZTRecordModel::setSoundDeviceMaker(PCMDataPlayer::DeviceMaker maker) {
  std::lock_guard<std::mutex> g(g_lock);
  g_soundDeviceMaker = std::move(maker);
}

void ZTRecordModel::setDeviceLookup(DeviceLookup lookup) {
  std::lock_guard<std::mutex> g(g_lock);
  g_deviceLookup = std::move(lookup);
}

namespace {
std::shared_ptr<PCMDataPlayer> makePlayer() {
  PCMDataPlayer::DeviceMaker maker;
  {
    std::lock_guard<std::mutex> g(g_lock);
    maker = g_soundDeviceMaker;
  }
  return std::make_shared<PCMDataPlayer>(std::move(maker));
}
}  // namespace

ZTRecordModel::ZTRecordModel()
    : player_(makePlayer()),
      mp4Util_(std::make_unique<ZTMp4>()),
      recordingViewData_(std::make_shared<ZTRecordingViewDataBean>()) {}

ZTRecordModel::~ZTRecordModel() { stopRecording(); }

std::shared_ptr<ZTRecordModel> ZTRecordModel::initRecordModel() {
  std::shared_ptr<ZTRecordModel> model(new ZTRecordModel());
  std::shared_ptr<ZTRecordModel> previous;
  {
    std::lock_guard<std::mutex> g(g_lock);
    previous = std::move(g_currentModel);
    g_currentModel = model;
  }
  // The previous model may go here, outside the lock.
  return model;
}

std::shared_ptr<ZTRecordModel> ZTRecordModel::currentModel() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_currentModel;
}

void ZTRecordModel::clearCurrentModel() {
  std::shared_ptr<ZTRecordModel> previous;
  std::lock_guard<std::mutex> g(g_lock);
  previous = std::move(g_currentModel);
  g_currentModel.reset();
}

std::string ZTRecordModel::timeLocal() { return ztLocalTimeText("%Y-%m-%d %H-%M-%S"); }

std::string ZTRecordModel::formatStruDate(const tagSYRVEXTime& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", static_cast<int>(t.dwYear), static_cast<int>(t.dwMonth),
                static_cast<int>(t.dwDay), static_cast<int>(t.dwHour), static_cast<int>(t.dwMinute),
                static_cast<int>(t.dwSecond));
  return text;
}

std::vector<ZTFindData> ZTRecordModel::getRecordListWithChannelInfoBean(const ZTChannelInfoRef& channel,
                                                                        const ZTDeviceInfoRef& device,
                                                                        const tagSYRVEXTime& startTime,
                                                                        const tagSYRVEXTime& stopTime) {
  std::vector<ZTFindData> list;
  if (!channel) return list;
  if (device && device->DVRType() == kVmsDVRType)
    ZTVmsSDK::queryFindDataList(list, channel, device, startTime, stopTime);
  else
    ZTSDK::queryFindDataList(list, channel, device, startTime, stopTime);
  const int32_t code = channel->previewInfoBean()->lastErrorCode.load();
  if (code != 0) {
    // A complete VMS list ends with the SDK's end-of-list code: its
    // recordings come back all the same.
    PELORA_LOG_INFO("获取回放录像失败，错误码:%d", code);
  } else {
    PELORA_LOG_INFO("获取回放录像成功，录像文件个数:%lu", static_cast<unsigned long>(list.size()));
    for (const auto& f : list)
      PELORA_LOG_INFO("[录像文件名]%s [起始时间]%s [结束时间]%s [录像存储类型]%d", f.fileName.value_or("").c_str(),
                      formatStruDate(f.startTime).c_str(), formatStruDate(f.stopTime).c_str(), f.fileType);
  }
  return list;
}

int32_t ZTRecordModel::startRecordWithFindData(const ZTFindData* findData, const ZTChannelInfoRef& channel,
                                               const std::function<void()>& compBlock) {
  if (!channel) {
    PELORA_LOG_INFO("开始回放失败，错误码:%d", -1);
    return -1;
  }
  DeviceLookup lookup;
  {
    std::lock_guard<std::mutex> g(g_lock);
    lookup = g_deviceLookup;
  }
  const std::string deviceId = channel->deviceId().value_or("");
  const ZTDeviceInfoRef device =
      lookup ? lookup(deviceId) : ZTDeviceInfoManager::sharedInstance().deviceInfoByDeviceId(deviceId);
  tagSYRVEXTime begin{}, end{};
  if (findData) {
    begin = findData->selectTime.dwYear != 0 ? findData->selectTime : findData->startTime;
    end = findData->stopTime;
  }
  const auto p = channel->previewInfoBean();
  if (device && device->DVRType() == kVmsDVRType) {
    ZTVmsSDK::startPlayBack(channel, device, begin, end, recordVmsParseVideoCallBack, recordVmsDecodeVideoCallBack,
                            recordVmsDecodeAudioCallBack, recordVmsRealDataCallBack);
  } else {
    ZTSDK::startPlayBack(channel, device, begin, end, recordDecodeVideoCallBack, recordDecodeAudioCallBack,
                         recordParseVideoCallBack, recordRealDataCallBack);
  }
  const int32_t code = p->lastErrorCode.load();
  if (code != 0) {
    PELORA_LOG_INFO("开始回放失败，错误码:%d", code);
    return code;
  }
  PELORA_LOG_INFO("开始回放成功，句柄:%d", p->streamHandle.load());
  if (compBlock) compBlock();
  return 0;
}

void ZTRecordModel::playbackControl_Start(const ZTChannelInfoRef& channel) {
  if (isVmsChannel(channel))
    ZTVmsSDK::playbackControl_Play(channel);
  else
    ZTSDK::playbackControl_Start(deviceHandleOf(channel));
}

void ZTRecordModel::playbackControl_Pause(const ZTChannelInfoRef& channel) {
  if (isVmsChannel(channel))
    ZTVmsSDK::playbackControl_Pause(channel);
  else
    ZTSDK::playbackControl_Pause(deviceHandleOf(channel));
}

void ZTRecordModel::playbackControl_Resume(const ZTChannelInfoRef& channel) {
  if (isVmsChannel(channel))
    ZTVmsSDK::playbackControl_Resume(channel);
  else
    ZTSDK::playbackControl_Resume(deviceHandleOf(channel));
}

void ZTRecordModel::playbackControl_SetSpeed(const ZTChannelInfoRef& channel, uint64_t speed) {
  if (isVmsChannel(channel))
    ZTVmsSDK::playbackControl_SetSpeed(channel, static_cast<int64_t>(speed));
  else
    ZTSDK::playbackControl_SetSpeed(deviceHandleOf(channel), static_cast<int64_t>(speed));
}

bool ZTRecordModel::playbackControl_Stop(const ZTChannelInfoRef& channel) {
  if (isVmsChannel(channel)) return ZTVmsSDK::stopPlayback(channel);
  return ZTSDK::playbackControl_Stop(deviceHandleOf(channel));
}

tagSYRVEXTime ZTRecordModel::playbackControl_GetProgess(const ZTChannelInfoRef& channel,
                                                        const std::function<void(bool)>& compBlock) {
  if (isVmsChannel(channel)) return ZTVmsSDK::playbackControl_GetProgess(channel, compBlock);
  return ZTSDK::playbackControl_GetProgess(deviceHandleOf(channel), compBlock);
}

bool ZTRecordModel::playbackControl_SetProgress(const ZTChannelInfoRef& channel, const tagSYRVEXTime& time) {
  if (isVmsChannel(channel)) return true;
  return ZTSDK::playbackControl_SetProgress(deviceHandleOf(channel), time);
}

void ZTRecordModel::playbackControl_GetSpeed(const ZTChannelInfoRef& channel, int64_t speed, int32_t len) {
  if (isVmsChannel(channel)) return;
  ZTSDK::playbackControl_GetSpeed(deviceHandleOf(channel), speed, len);
}

int32_t ZTRecordModel::playbackControl(const ZTChannelInfoRef& channel, uint32_t command, int64_t offset,
                                       int64_t speed, const tagSYRVEXTime* time) {
  if (isVmsChannel(channel)) return 0;
  return ZTSDK::playbackControl(deviceHandleOf(channel), static_cast<int32_t>(command), offset, speed, time);
}

bool ZTRecordModel::captureWithNum(int32_t num) {
  int32_t pending = captureNum.load();
  // A count still pending is left alone (a callback may be taking one now).
  if (pending > 0) return false;
  return captureNum.compare_exchange_strong(pending, num);
}

bool ZTRecordModel::startRecording() {
  if (isStartRecording.load()) stopRecording();
  const std::string path = KLORFileUtil::documentsPath() + "/Save/" + timeLocal() + ".mp4";
  // Only an open file records: a clip flag over no file would tell the user
  // of a clip that is not there.
  if (mp4Util_->openMP4File(path, streamDataWidth.load(), streamDataHeight.load(), frameRate.load()) != 1)
    return false;
  clipPath_ = path;
  isStartRecording = true;
  return true;
}

bool ZTRecordModel::stopRecording() {
  // Cleared before the close: a frame that passed the flag inside the
  // writer's lock is written before the file closes, later ones not at all.
  isStartRecording = false;
  const bool saved = mp4Util_->finishMP4File();
  const std::string path = std::move(clipPath_);
  clipPath_.clear();
  // A clip without pictures, or one whose index could not be written, is no
  // recording: the files page would list it with another one's picture.
  if (!saved && !path.empty()) {
    PELORA_LOG_WARN("clip %s not saved", path.c_str());
    std::remove(path.c_str());
  }
  return saved;
}

std::shared_ptr<PCMDataPlayer> ZTRecordModel::player() const {
  std::lock_guard<std::mutex> g(playerLock_);
  return player_;
}

void ZTRecordModel::initPCMPlayer() {
  auto fresh = makePlayer();
  std::shared_ptr<PCMDataPlayer> old;
  {
    std::lock_guard<std::mutex> g(playerLock_);
    old = std::move(player_);
    player_ = std::move(fresh);
  }
  // A callback still playing into the old output keeps it until it returns.
}

void ZTRecordModel::startAudio() {
  if (isStartAudio.load()) stopAudio();
  isStartAudio = true;
  if (const auto p = player()) p->reset();
}

void ZTRecordModel::stopAudio() {
  isStartAudio = false;
  if (const auto p = player()) p->stop();
}

int32_t recordDecodeVideoCallBack(int32_t lPlayHandle, XP_PICTURE_DATA_S* pstPicture, uint32_t, uint32_t) {
  if (pstPicture) decodedPicture(Kind::device, lPlayHandle, ztPictureOf(*pstPicture));
  return 0;
}

int32_t recordDecodeAudioCallBack(int32_t lPlayHandle, XP_WAVE_DATA_S* pstWave, uint32_t, uint32_t) {
  if (pstWave) decodedSound(Kind::device, lPlayHandle, pstWave->pucData, pstWave->ulDataLen);
  return 0;
}

int32_t recordParseVideoCallBack(int32_t lPlayHandle, XP_PARSE_VIDEO_DATA_S* pstData, uint32_t, uint32_t) {
  if (!pstData) return 0;
  // The device SDK's format code goes to the writer as it is (4 H.265).
  parsedFrame(Kind::device, lPlayHandle, pstData->pucData, pstData->ulDataLen, pstData->ulFrameAttr == 0,
              static_cast<int32_t>(pstData->ulVideoFormat), pstData->ullTimeStamp,
              static_cast<int32_t>(pstData->ulFrameRate));
  return 0;
}

int32_t recordRealDataCallBack(int32_t, uint8_t*, uint32_t dwLen, uint32_t, void*, void*) {
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(dwLen);
  return 0;
}

void recordVmsParseVideoCallBack(SURVMS_PlayHandle play, tagSURVMSParseVideoData* frame, void*) {
  if (!frame) return;
  // The VMS SDK calls H.265 2; the writer knows it as 4. Its records carry
  // no frame rate.
  const int32_t format = frame->video_format == 2 ? ZTMp4::kVideoFormatH265 : 0;
  parsedFrame(Kind::vms, static_cast<intptr_t>(play), frame->data, frame->length, frame->frame_type == 0, format,
              frame->time_stamp, 25);
}

void recordVmsDecodeVideoCallBack(SURVMS_PlayHandle play, tagSURVMSPictureData* picture, void*) {
  if (picture) decodedPicture(Kind::vms, static_cast<intptr_t>(play), ztPictureOf(*picture));
}

void recordVmsDecodeAudioCallBack(SURVMS_PlayHandle play, tagSURVMSWaveData* wave, void*) {
  if (wave) decodedSound(Kind::vms, static_cast<intptr_t>(play), wave->data, wave->length);
}

void recordVmsRealDataCallBack(SURVMS_PlayHandle, const uint8_t*, uint32_t length, uint32_t, void*) {
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(length);
}

void resetRecordSnapshotTimes() {
  for (auto& gate : g_snapshotGates) gate.reset();
}

}  // namespace pelora::app
