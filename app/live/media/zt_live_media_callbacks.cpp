#include "app/live/media/zt_live_media_callbacks.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/live/media/vexo_jpeg.h"
#include "app/live/media/zt_mp4.h"
#include "app/live/model/zt_live_model.h"
#include "common/clock.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {

namespace {

enum class Kind { device = 0, vms = 1 };

// A stream's handle as its window's channel keeps it.
struct StreamKey {
  Kind kind;
  intptr_t handle;
  bool matches(const ZTChannelInfoBean& channel) const {
    const auto preview = channel.previewInfoBean();
    if (!preview) return false;
    return kind == Kind::device ? preview->streamHandle.load() == handle : preview->streamHandle2.load() == handle;
  }
};

// The current page's windows, copied into a fixed array (a page has at most
// 16), with the model and its selected window.
struct Page {
  std::shared_ptr<ZTLiveModel> model;
  ZTLiveCellRef selected;
  std::array<ZTLiveCellRef, 16> cells;
  size_t count = 0;
};

bool loadPage(Page& page) {
  page.model = ZTLiveModel::currentModel();
  if (!page.model) return false;
  page.selected = page.model->selectLiveCell();
  const size_t n = static_cast<size_t>(std::max(page.model->screenModel(), 1));
  page.model->liveCellList().readObjects([&](const std::vector<ZTLiveCellRef>& list) {
    size_t index = 0;  // a selection outside the list counts as the first window
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == page.selected) {
        index = i;
        break;
      }
    const size_t first = index / n * n;
    for (size_t i = first; i < list.size() && i < first + n && page.count < page.cells.size(); ++i)
      page.cells[page.count++] = list[i];
  });
  return true;
}

// Last snapshot time per kind (the clock's wall time, ms, as the snapshot
// names carry it); none yet at start.
constexpr int64_t kNoSnapshot = INT64_MIN;
constexpr int64_t kSnapshotGapMs = 500;
std::array<std::atomic<int64_t>, 2> g_lastSnapshot{kNoSnapshot, kNoSnapshot};

struct Picture {
  const uint8_t* plane[3];
  uint32_t lineSize[3];
  uint32_t width, height;
};

// Pictures that do not fit the window's buffers or whose rows are shorter
// than the picture is wide cannot be copied.
bool copyable(const Picture& p) {
  const uint64_t w = p.width, h = p.height;
  return w > 0 && h > 0 && w * h <= ZTYUVFrameStore::kYBufferSize && p.plane[0] && p.plane[1] && p.plane[2] &&
         p.lineSize[0] >= w && p.lineSize[1] >= w / 2 && p.lineSize[2] >= w / 2;
}

// Takes one pending snapshot when the kind's last one is at least 0.5 s old.
void maybeSnapshot(ZTLiveModel& model, Kind kind, const Picture& p) {
  if (model.captureNum.load() <= 0) return;
  const int64_t now = pelora::clock().wall_ms();
  std::atomic<int64_t>& last = g_lastSnapshot[static_cast<size_t>(kind)];
  int64_t before = last.load();
  if (before != kNoSnapshot && now - before < kSnapshotGapMs) return;
  if (!last.compare_exchange_strong(before, now)) return;  // another picture of this kind took it
  int32_t pending = model.captureNum.load();
  do {
    if (pending <= 0) return;
  } while (!model.captureNum.compare_exchange_weak(pending, pending - 1));

  const std::string path = KLORFileUtil::documentsPath() + "/Save/" + ZTLiveModel::timeLocal() + ".jpg";
  const size_t w = p.width, h = p.height, cw = w / 2, ch = h / 2;
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[w * h + 2 * cw * ch]);
  if (!packed) {
    PELORA_LOG_ERROR("live snapshot: no memory for %zux%zu", w, h);
    return;
  }
  uint8_t* out = packed.get();
  for (size_t r = 0; r < h; ++r, out += w) std::memcpy(out, p.plane[0] + r * p.lineSize[0], w);
  for (int c = 1; c <= 2; ++c)
    for (size_t r = 0; r < ch; ++r, out += cw) std::memcpy(out, p.plane[c] + r * p.lineSize[c], cw);
  if (vexo_write_JPEG_file(path.c_str(), packed.get(), 100, static_cast<int32_t>(w), static_cast<int32_t>(h)) != 1)
    PELORA_LOG_ERROR("live snapshot: %s not written", path.c_str());
}

void decodedPicture(const StreamKey& key, const Picture& p) {
  Page page;
  if (!loadPage(page)) return;
  ZTLiveCellBean* cell = nullptr;
  for (size_t i = 0; i < page.count && !cell; ++i) {
    const auto channel = page.cells[i]->channelInfo();
    if (channel && key.matches(*channel)) cell = page.cells[i].get();
  }
  if (!cell) {
    PELORA_LOG_DEBUG("实况回调 => 无法绑定数据");
    return;
  }
  if (!copyable(p)) {
    PELORA_LOG_WARN("live callback: picture %ux%u with rows of %u/%u/%u bytes dropped", p.width, p.height, p.lineSize[0], p.lineSize[1],
                    p.lineSize[2]);
    return;
  }
  ZTLiveModel& model = *page.model;
  if (cell == page.selected.get()) {
    model.selectedStreamDataWidth = static_cast<int32_t>(p.width);
    model.selectedStreamDataHeight = static_cast<int32_t>(p.height);
    maybeSnapshot(model, key.kind, p);
  }
  ZTYUVPicture picture;
  picture.y = p.plane[0];
  picture.u = p.plane[1];
  picture.v = p.plane[2];
  picture.yStride = static_cast<int32_t>(p.lineSize[0]);
  picture.uStride = static_cast<int32_t>(p.lineSize[1]);
  picture.vStride = static_cast<int32_t>(p.lineSize[2]);
  picture.width = static_cast<int32_t>(p.width);
  picture.height = static_cast<int32_t>(p.height);
  // A busy lock (the refresh is copying) drops the picture.
  if (!cell->writePicture(picture)) return;
  if (key.kind == Kind::vms) {
    uint32_t rate = 0;
    if (SURVMS_GetFrameRate(static_cast<SURVMS_PlayHandle>(key.handle), &rate)) cell->frameRate = static_cast<int32_t>(rate);
  }
}

void parsedFrame(const StreamKey& key, const uint8_t* data, uint32_t length, bool keyFrame, int32_t format,
                 uint64_t timeStamp, int32_t frameRate) {
  Page page;
  if (!loadPage(page)) return;
  for (size_t i = 0; i < page.count; ++i) {
    ZTLiveCellBean& cell = *page.cells[i];
    if (cell.cellStatus.load() == 0) continue;
    const auto channel = cell.channelInfo();
    if (!channel || !key.matches(*channel)) continue;
    cell.frameRate = frameRate;
    if (cell.isRecording) cell.writeMP4DataBytes(data, length, format, keyFrame, static_cast<int64_t>(timeStamp));
  }
}

void decodedSound(const StreamKey& key, const uint8_t* data, uint32_t length) {
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(length);
  auto model = ZTLiveModel::currentModel();
  if (!model || !model->isStartAudio.load() || !data) return;
  const auto selected = model->selectLiveCell();
  if (!selected || !selected->isPlayAudio.load() || selected->cellStatus.load() == 0) return;
  const auto channel = selected->channelInfo();
  if (!channel || !key.matches(*channel)) return;
  model->player().play(data, length);
}

Picture pictureOf(const uint8_t* const* planes, const uint32_t* lineSizes, uint32_t width, uint32_t height) {
  return Picture{{planes[0], planes[1], planes[2]}, {lineSizes[0], lineSizes[1], lineSizes[2]}, width, height};
}

}  // namespace

int32_t liveDecodeVideoCallBack(int32_t lPlayHandle, XP_PICTURE_DATA_S* pstPicture, uint32_t, uint32_t) {
  if (!pstPicture) return 0;
  const uint8_t* planes[3] = {pstPicture->apucData[0], pstPicture->apucData[1], pstPicture->apucData[2]};
  decodedPicture({Kind::device, lPlayHandle},
                 pictureOf(planes, pstPicture->aulLineSize, pstPicture->ulWidth, pstPicture->ulHeight));
  return 0;
}

int32_t liveParseVideoCallBack(int32_t lPlayHandle, XP_PARSE_VIDEO_DATA_S* pstData, uint32_t, uint32_t) {
  if (!pstData) return 0;
  // The device SDK's format code goes to the recorder as it is (4 H.265).
  parsedFrame({Kind::device, lPlayHandle}, pstData->pucData, pstData->ulDataLen, pstData->ulFrameAttr == 0,
              static_cast<int32_t>(pstData->ulVideoFormat), pstData->ullTimeStamp,
              static_cast<int32_t>(pstData->ulFrameRate));
  return 0;
}

int32_t liveDecodeAudioCallBack(int32_t lPlayHandle, XP_WAVE_DATA_S* pstWave, uint32_t, uint32_t) {
  if (pstWave) decodedSound({Kind::device, lPlayHandle}, pstWave->pucData, pstWave->ulDataLen);
  return 0;
}

int32_t liveRealDataCallBack(int32_t, uint8_t*, uint32_t dwLen, uint32_t, void*, void*) {
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(dwLen);
  return 0;
}

void liveVmsDecodeVideoCallBack(SURVMS_PlayHandle play, tagSURVMSPictureData* picture, void*) {
  if (!picture) return;
  const uint8_t* planes[3] = {picture->plane[0], picture->plane[1], picture->plane[2]};
  decodedPicture({Kind::vms, static_cast<intptr_t>(play)},
                 pictureOf(planes, picture->line_size, picture->width, picture->height));
}

void liveVmsParseVideoCallBack(SURVMS_PlayHandle play, tagSURVMSParseVideoData* frame, void*) {
  if (!frame) return;
  // The VMS SDK calls H.265 2; the recorder knows it as 4, and nothing else.
  const int32_t format = frame->video_format == 2 ? ZTMp4::kVideoFormatH265 : 0;
  parsedFrame({Kind::vms, static_cast<intptr_t>(play)}, frame->data, frame->length, frame->frame_type == 0, format,
              frame->time_stamp, 25);
}

void liveVmsDecodeAudioCallBack(SURVMS_PlayHandle play, tagSURVMSWaveData* wave, void*) {
  if (wave) decodedSound({Kind::vms, static_cast<intptr_t>(play)}, wave->data, wave->length);
}

void liveVmsRealDataCallBack(SURVMS_PlayHandle, const uint8_t*, uint32_t length, uint32_t, void*) {
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(length);
}

void installLiveMediaCallBacks() {
  ZTLiveMediaCallBacks callBacks;
  callBacks.liveDecodeVideoCallBack = liveDecodeVideoCallBack;
  callBacks.liveParseVideoCallBack = liveParseVideoCallBack;
  callBacks.liveDecodeAudioCallBack = liveDecodeAudioCallBack;
  callBacks.liveRealDataCallBack = liveRealDataCallBack;
  callBacks.liveVmsDecodeVideoCallBack = liveVmsDecodeVideoCallBack;
  callBacks.liveVmsParseVideoCallBack = liveVmsParseVideoCallBack;
  callBacks.liveVmsDecodeAudioCallBack = liveVmsDecodeAudioCallBack;
  callBacks.liveVmsRealDataCallBack = liveVmsRealDataCallBack;
  ZTLiveModel::setMediaCallBacks(callBacks);
  ZTLiveCellBean::setRecorderMaker([] { return std::make_unique<ZTMp4>(); });
}

void resetLiveSnapshotTimes() {
  for (auto& t : g_lastSnapshot) t = kNoSnapshot;
}

}  // namespace pelora::app
