/*
 * Routes the device SDK's and the VMS SDK's media callbacks to the live model's windows. Each
 * callback wraps its handle in a StreamKey of its SDK kind, copies the current page's windows with
 * loadPage and compares the key with each window's channel stream handle. A matching window
 * receives decoded pictures and parsed frames for recording. Only the selected window also takes
 * pending snapshots and plays sound. g_snapshotGates is shared by the picture path and
 * takeLiveSnapshotOfWindow, and none of this runs until installLiveMediaCallBacks hands the
 * callbacks to the model.
 */
#include "app/live/media/zt_live_media_callbacks.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/threading/thread_hops.h"
#include "app/live/media/zt_snapshot.h"
#include "app/live/media/zt_mp4.h"
#include "app/live/model/zt_live_model.h"
#include "common/clock.h"
#include "platform/runtime/log/log.h"

namespace pelora::app {

namespace {

enum class Kind { device = 0, vms = 1 };

// A stream's handle as its window's channel keeps it.
struct StreamKey {
  // The kind chooses which preview handle is compared: streamHandle for device streams,
  // streamHandle2 for VMS streams.
  Kind kind;
  intptr_t handle;
  // A channel without preview info never matches, whatever the handle.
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
  // A fixed array rather than a vector, so copying a page on a delivery thread needs no heap
  // storage.
  std::array<ZTLiveCellRef, 16> cells;
  size_t count = 0;
};

bool loadPage(Page& page) {
  page.model = ZTLiveModel::currentModel();
  if (!page.model) return false;
  page.selected = page.model->selectLiveCell();
  // screenModel is the number of windows per page. It is raised to at least 1 so the division
  // below never divides by zero.
  const size_t n = static_cast<size_t>(std::max(page.model->screenModel(), 1));
  page.model->liveCellList().readObjects([&](const std::vector<ZTLiveCellRef>& list) {
    size_t index = 0;  // a selection outside the list counts as the first window
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == page.selected) {
        index = i;
        break;
      }
    // Start of the selected window's page. With 4 windows per page and the selection at index 5,
    // first = 5/4*4 = 4, so windows 4..7 are copied.
    const size_t first = index / n * n;
    // The 16-entry cap also bounds the copy when a page is configured larger than the array.
    for (size_t i = first; i < list.size() && i < first + n && page.count < page.cells.size(); ++i)
      page.cells[page.count++] = list[i];
  });
  return true;
}

// Each kind's snapshots are timed on their own.
std::array<ZTSnapshotGate, 2> g_snapshotGates;

// Only the first matching window on the page takes the picture. Windows on other pages never match
// because they are not in the copied page.
void decodedPicture(const StreamKey& key, const ZTYUVPicture& p) {
  // Declared first, so that it still marks the thread when the page's model goes.
  const ZTLiveModel::MediaCallbackScope onLibraryThread;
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
  // Pictures the window's store cannot hold, such as rows shorter than the width, are dropped
  // before the selected size or a snapshot sees them.
  if (!ZTYUVFrameStore::fits(p)) {
    PELORA_LOG_WARN("live callback: picture %dx%d with rows of %d/%d/%d bytes dropped", p.width, p.height, p.yStride,
                    p.uStride, p.vStride);
    return;
  }
  ZTLiveModel& model = *page.model;
  // Only the selected window updates the model's stream size and may consume one of captureNum's
  // pending snapshots, paced by the gate of its own kind.
  if (cell == page.selected.get()) {
    model.selectedStreamDataWidth = p.width;
    model.selectedStreamDataHeight = p.height;
    // The snapshot comes before writePicture, so a busy window lock never costs a pending
    // snapshot.
    ztTakePendingSnapshot(model.captureNum, g_snapshotGates[static_cast<size_t>(key.kind)], p,
                          [] { return ZTLiveModel::timeLocal(); });
  }
  // A busy lock (the refresh is copying) drops the picture.
  if (!cell->writePicture(p)) return;
  // Only VMS streams ask their SDK for the rate here. If the query fails, the previous value
  // stays.
  if (key.kind == Kind::vms) {
    uint32_t rate = 0;
    if (SURVMS_GetFrameRate(static_cast<SURVMS_PlayHandle>(key.handle), &rate)) cell->frameRate = static_cast<int32_t>(rate);
  }
}

// Unlike decodedPicture, this visits every matching window on the page and skips those whose
// cellStatus is 0.
void parsedFrame(const StreamKey& key, const uint8_t* data, uint32_t length, bool keyFrame, int32_t format,
                 uint64_t timeStamp, int32_t frameRate) {
  // Declared first, so that it still marks the thread when the page's model goes.
  const ZTLiveModel::MediaCallbackScope onLibraryThread;
  Page page;
  if (!loadPage(page)) return;
  for (size_t i = 0; i < page.count; ++i) {
    ZTLiveCellBean& cell = *page.cells[i];
    if (cell.cellStatus.load() == 0) continue;
    const auto channel = cell.channelInfo();
    if (!channel || !key.matches(*channel)) continue;
    // The rate is stored even when the window is not recording. For VMS streams this is a fixed
    // 25, which the SDK query in decodedPicture may later overwrite.
    cell.frameRate = frameRate;
    if (cell.isRecording) cell.writeMP4DataBytes(data, length, format, keyFrame, static_cast<int64_t>(timeStamp));
  }
}

void decodedSound(const StreamKey& key, const uint8_t* data, uint32_t length) {
  // Counted before any check, so sound for an absent model, a silenced window or another window's
  // stream still counts as traffic.
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(length);
  const ZTLiveModel::MediaCallbackScope onLibraryThread;
  auto model = ZTLiveModel::currentModel();
  if (!model || !model->isStartAudio.load() || !data) return;
  const auto selected = model->selectLiveCell();
  if (!selected || !selected->isPlayAudio.load() || selected->cellStatus.load() == 0) return;
  const auto channel = selected->channelInfo();
  if (!channel || !key.matches(*channel)) return;
  model->player().play(data, length);
}


}  // namespace

// Copies the window's planes under its lock into one packed buffer of w*h + 2*(w/2)*(h/2) bytes;
// for 640x360 that is 230400 + 2*57600 = 345600.
bool takeLiveSnapshotOfWindow(ZTLiveCellBean& window) {
  int32_t w = 0, h = 0;
  std::shared_ptr<uint8_t[]> packed;
  size_t luma = 0, chroma = 0;
  {
    std::lock_guard<std::mutex> g(window.lock());
    if (window.cellStatus.load() == 0 || !window.holdsPictureLocked()) return false;
    w = window.picWith;
    h = window.picHeight;
    // The products are taken in size_t so large sizes cannot overflow int before they are compared
    // with the luma buffer's capacity.
    if (w <= 0 || h <= 0 || static_cast<size_t>(w) * static_cast<size_t>(h) > ZTYUVFrameStore::kYBufferSize)
      return false;
    luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    chroma = static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2);
    // nothrow makes a failed allocation return false instead of throwing into the caller.
    packed.reset(new (std::nothrow) uint8_t[luma + 2 * chroma]);
    if (!packed) return false;
    std::memcpy(packed.get(), window.pucDataY(), luma);
    std::memcpy(packed.get() + luma, window.pucDataU(), chroma);
    std::memcpy(packed.get() + luma + chroma, window.pucDataV(), chroma);
  }
  const int64_t now = ztSnapshotNowMs();
  // Marking both gates means neither kind's pending snapshots fire within the pacing interval
  // after this one.
  for (auto& gate : g_snapshotGates) gate.mark(now);
  const std::string path = ztSnapshotPath(ZTLiveModel::timeLocal());
  // The compression is off the caller's (main) thread; the copy is its own.
  postBackgroundThread([packed, luma, chroma, w, h, path] {
    ZTYUVPicture p;
    p.y = packed.get();
    p.u = packed.get() + luma;
    p.v = packed.get() + luma + chroma;
    p.yStride = w;
    p.uStride = p.vStride = w / 2;
    p.width = w;
    p.height = h;
    ztWriteSnapshot(p, path);
  });
  return true;
}

// Every device callback returns 0 and ignores a null record.
int32_t liveDecodeVideoCallBack(int32_t lPlayHandle, XP_PICTURE_DATA_S* pstPicture, uint32_t, uint32_t) {
  if (!pstPicture) return 0;
  decodedPicture({Kind::device, lPlayHandle}, ztPictureOf(*pstPicture));
  return 0;
}

// A frame is treated as a key frame when ulFrameAttr is 0.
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

// Raw stream data is only counted as traffic. Its bytes are not read.
int32_t liveRealDataCallBack(int32_t, uint8_t*, uint32_t dwLen, uint32_t, void*, void*) {
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(dwLen);
  return 0;
}

void liveVmsDecodeVideoCallBack(SURVMS_PlayHandle play, tagSURVMSPictureData* picture, void*) {
  if (!picture) return;
  decodedPicture({Kind::vms, static_cast<intptr_t>(play)}, ztPictureOf(*picture));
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
  callBacks.snapshotOfWindow = takeLiveSnapshotOfWindow;
  ZTLiveModel::setMediaCallBacks(callBacks);
  // Every window created from now on gets its own ZTMp4 recorder.
  ZTLiveCellBean::setRecorderMaker([] { return std::make_unique<ZTMp4>(); });
}

void resetLiveSnapshotTimes() {
  // Clearing the gates lets the next pending snapshot of either kind be taken at once.
  for (auto& gate : g_snapshotGates) gate.reset();
}

}  // namespace pelora::app
